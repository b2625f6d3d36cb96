// The processor shell: what hosts ask of it, bus layouts, preparation, odd host values,
// the lock protocol and shutdown with background work still running.
#include "processor/TorvaProcessor.h"

#include "engine/Groove.h"
#include "support/AllocCounter.h"
#include "support/HostHarness.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>

using testsupport::HostHarness;

namespace
{
// NaN and positive infinity, fed in as rate, tempo and position by the odd-host-values cases.
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double pinf = std::numeric_limits<double>::infinity();
} // namespace

TEST (ProcessorShell, AnswersHostQueries)
{
    TorvaProcessor p;
    EXPECT_EQ (p.getName(), "TORVA DEMO");
    EXPECT_TRUE (std::isinf (p.getTailLengthSeconds()) && p.getTailLengthSeconds() > 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "TORVA DEMO");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // Output only: no input bus, and one stereo output bus named Output that is enabled from
    // construction.
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());

    // The processor runs a 33 ms timer from construction, before any prepare.
    EXPECT_TRUE (p.isTimerRunning());
    EXPECT_EQ (p.getTimerInterval(), 33);

    // createEditorIfNeeded hands ownership to the caller; the editor is reset while p still lives,
    // since a JUCE editor has to go before its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    EXPECT_NE (editor, nullptr);
    editor.reset();
}

TEST (ProcessorShell, StartsWithThePublishedInitialValues)
{
    TorvaProcessor p;
    // -1 marks "nothing yet" here and for the crossfade request, mutation bar, host position and
    // each live release below.
    EXPECT_EQ (p.lastMutatedLane.load(), -1);
    EXPECT_EQ (p.playingChainIndex.load(), -1);
    EXPECT_EQ (p.recipeIndex.load(), -1);
    EXPECT_DOUBLE_EQ (p.bpm.load(), 128.0);
    EXPECT_FLOAT_EQ (p.crossfadeRequest.load(), -1.0f);
    EXPECT_DOUBLE_EQ (p.lastMutationBar, -1.0);
    EXPECT_DOUBLE_EQ (p.transport.lastHostPpq, -1.0);
    EXPECT_DOUBLE_EQ (p.sampleRate, 48000.0);
    EXPECT_EQ (p.chainBars, 1);
    EXPECT_EQ (p.audioChain.bankVersion, -1);
    EXPECT_EQ (p.audioChain.bars, 1);
    for (double r : p.liveLatch.liveRelease)
        EXPECT_DOUBLE_EQ (r, -1.0);
    for (const auto& s : p.slots)
    {
        EXPECT_NE (s.loop, nullptr); // every empty slot gets its built-in loop
        EXPECT_EQ (s.position, -1);
        EXPECT_TRUE (s.use);
    }
    for (const auto& s : p.scenes)
        EXPECT_FALSE (s.stored.load());
    EXPECT_TRUE (p.undoRing.empty());
    EXPECT_DOUBLE_EQ (p.preview.rate, 1.0);
    ASSERT_NE (p.aliveToken, nullptr);
    // One background thread; loadSlotAsync in the destruction test runs its job on this pool.
    EXPECT_EQ (p.pool.getNumThreads(), 1);
    // Each listed extension must map to a registered format; the streamed text names the one that
    // failed.
    for (const char* ext : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (p.formatManager.findFormatForFileExtension (ext), nullptr) << ext;
}

TEST (ProcessorShell, OutputLayouts)
{
    struct Case
    {
        juce::AudioChannelSet set;
        bool accepted;
    };
    // Only mono and stereo outputs are accepted; 5.1, quad and a disabled bus are refused.
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), false },
    };
    TorvaProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set.getDescription());
        auto layout = p.getBusesLayout();
        // Only output bus 0 is swapped, and the rest of the current layout stays as it is.
        layout.outputBuses.getReference (0) = c.set;
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
    }

    // A one-channel harness really prepares and renders mono, not just passes the layout check.
    HostHarness mono (p, 1);
    ASSERT_TRUE (mono.prepare (44100.0, 512));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
    const auto& out = mono.renderBlock (512);
    EXPECT_TRUE (testsupport::allFinite (out));
}

TEST (ProcessorShell, PrepareSizesTheAudioBuffers)
{
    struct Case
    {
        double rate;
        int block;
        int scratch;
        int recorder;
    };
    // The expectations follow two rules: scratch is twice the block with a floor of 8192 (64 →
    // 8192, 5000 → 10000, 0 → 8192), and each recorder channel holds eight seconds plus 16 samples
    // (48000 → 384016, 44100 → 352816).
    const Case cases[] = {
        { 48000.0, 64, 8192, 384016 },
        { 48000.0, 8192, 16384, 384016 },
        { 44100.0, 4096, 8192, 352816 },
        { 96000.0, 5000, 10000, 768016 },
        { 44100.0, 0, 8192, 352816 },
    };
    // One processor is prepared again and again, so each case also checks the resize away from the
    // previous case's sizes.
    TorvaProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " / " + juce::String (c.block));
        p.prepareToPlay (c.rate, c.block);
        EXPECT_DOUBLE_EQ (p.sampleRate, c.rate);
        EXPECT_EQ ((int) p.scratch.size(), c.scratch);
        EXPECT_EQ (p.stepFxBuffer.getNumChannels(), 12);
        EXPECT_EQ (p.stepFxBuffer.getNumSamples(), c.scratch);
        // The twelve stepFx pointers have to be refreshed to the new channel memory after every
        // resize.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (p.stepFx[(size_t) i], p.stepFxBuffer.getWritePointer (i));
        EXPECT_EQ (p.recorderBuffer.getNumChannels(), 2);
        EXPECT_EQ (p.recorderBuffer.getNumSamples(), c.recorder);
    }
}

TEST (ProcessorShell, PrepareTakesEveryRealRateAndHoldsTheRest)
{
    struct Case
    {
        double rate, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Rates from 4000 to 768000 are taken; NaN, infinity, zero, a negative rate and 2000000 are
    // refused and leave 44100, the rate of the case before them.
    const Case cases[] = {
        { 768000.0, 768000.0 }, { 705600.0, 705600.0 }, { 4000.0, 4000.0 }, { 44100.0, 44100.0 },
        { nan, 44100.0 }, { inf, 44100.0 }, { 0.0, 44100.0 }, { -48000.0, 44100.0 }, { 2000000.0, 44100.0 },
    };
    TorvaProcessor p;
    p.capture.maxFramesForTesting = 1000; // no ten-minute ring at these rates
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        p.prepareToPlay (c.rate, 512);
        EXPECT_DOUBLE_EQ (p.sampleRate, c.expected);
        EXPECT_DOUBLE_EQ (p.engine.getSampleRate(), c.expected);
    }
}

TEST (ProcessorShell, PrepareKeepsAFullRecordedBarOnly)
{
    struct Case
    {
        int before, after;
    };
    // Only state 3 survives a prepare; states 1 and 2 drop to 0.
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 3 } };
    TorvaProcessor p;
    p.prepareToPlay (48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        p.recorderState = c.before;
        p.prepareToPlay (48000.0, 256);
        EXPECT_EQ (p.recorderState.load(), c.after);
    }

    // The bar itself survives too, also when a new rate resizes the buffer.
    p.recorderBuffer.setSample (0, 100, 0.5f);
    // 384000 samples exceed the 352816 that a 44100 Hz buffer gets, so the last check passes only
    // if the full bar's buffer is kept rather than shrunk.
    p.recorderLength = 384000;
    p.recorderState = 3;
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.recorderState.load(), 3);
    EXPECT_FLOAT_EQ (p.recorderBuffer.getSample (0, 100), 0.5f);
    EXPECT_LE (p.recorderLength, p.recorderBuffer.getNumSamples());
}

TEST (ProcessorShell, OddHostValuesGiveFiniteSilence)
{
    struct Case
    {
        double rate;
        int prepared;
        int block;
        double bpm, ppq;
        bool playing;
        int channels;
    };
    // Covers NaN, zero, negative, huge and infinite rates and tempos, prepared sizes of 0 and -1,
    // a zero-length block and a 20000-sample block against 64 prepared.
    const Case cases[] = {
        { 48000.0, 512, 512, 120.0, 0.0, true, 2 },
        { qnan, 512, 512, qnan, qnan, true, 2 },
        { 0.0, 0, 64, 0.0, -4.0, true, 2 },
        { -44100.0, -1, 1, -120.0, -1e300, true, 1 },
        { 1e12, 1 << 30, 4097, 1e9, 1e18, true, 2 },
        { pinf, 256, 8191, pinf, -pinf, false, 1 },
        { 44100.0, 64, 20000, 1e-9, 3.5, true, 2 },   // a block beyond the prepared size
        { 44100.0, 64, 0, 120.0, 0.0, true, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " " + juce::String (c.block) + " " + juce::String (c.bpm));
        TorvaProcessor p;
        {
            // Without a beat the output must be silence whatever the host hands in.
            const juce::SpinLock::ScopedLockType lock (p.patternLock);
            // Replaced under patternLock and announced by bumping patternVersion, so the audio
            // side picks up the empty pattern.
            p.livePattern = tv::Pattern {};
            ++p.patternVersion;
        }
        HostHarness host (p, c.channels);
        // Prepare must succeed in every case and leave a finite, positive sampleRate whatever rate
        // was passed.
        ASSERT_TRUE (host.prepare (c.rate, c.prepared));
        EXPECT_TRUE (std::isfinite (p.sampleRate) && p.sampleRate > 0.0);
        host.playHead.bpm = c.bpm;
        host.playHead.ppq = c.ppq;
        host.playHead.playing = c.playing;
        juce::MidiBuffer midi;
        // A note-on and a controller at sample 0 go into every block, and the output must still be
        // silent.
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
        for (int i = 0; i < 3; ++i)
        {
            const auto& out = host.renderBlock (c.block, midi);
            EXPECT_TRUE (testsupport::allFinite (out));
            EXPECT_EQ (testsupport::peak (out), 0.0f);
            EXPECT_TRUE (host.midiOut.isEmpty());   // incoming MIDI is not passed through
        }
        // The last block runs with no playhead position at all.
        host.playHead.available = false;
        EXPECT_TRUE (testsupport::allFinite (host.renderBlock (c.block)));
    }
}

TEST (ProcessorShell, AudioThreadDoesNotAllocate)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    host.playHead.playing = true;
    host.renderBlock (512);   // the harness sizes its own buffers here

    testsupport::ScopedAllocCounter counter;
    // Sizes 1 and 37 are odd against the prepared 512, and every size here follows the warm-up
    // block.
    for (int n : { 512, 1, 37, 256 })
        host.renderBlock (n);
    EXPECT_EQ (counter.counts().allocations, 0);
    EXPECT_EQ (counter.counts().frees, 0);
}

TEST (ProcessorShell, StateRestoresIntoAnotherInstance)
{
    TorvaProcessor a;
    // Plain values, not normalised ones; they come back through the raw parameter values.
    a.setParameterPlain ("galen", 0.8f);
    a.setParameterPlain ("drag3", 27.0f);
    a.setParameterPlain ("ettan", 3.0f);
    juce::MemoryBlock state;
    a.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    // The state block is JUCE's binary-wrapped XML with the root tag TORVA.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TORVA"));

    TorvaProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (b.parameters.getRawParameterValue ("galen")->load(), 0.8f, 1e-6f);
    EXPECT_NEAR (b.parameters.getRawParameterValue ("drag3")->load(), 27.0f, 1e-4f);
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("ettan")->load(), 3.0f);

    // Foreign or damaged blocks change nothing.
    const char junk[] = "not a state at all";
    // Non-state bytes, a null pointer with size 0 and a block cut in half are each ignored, so
    // galen keeps 0.8.
    b.setStateInformation (junk, (int) sizeof (junk));
    b.setStateInformation (nullptr, 0);
    b.setStateInformation (state.getData(), (int) state.getSize() / 2);
    EXPECT_NEAR (b.parameters.getRawParameterValue ("galen")->load(), 0.8f, 1e-6f);
}

TEST (LockProtocol, SpinFlagExcludesAndTheAudioSideNeverWaits)
{
    SpinFlag flag;
    // The first tryEnter takes the flag; the second fails at once instead of waiting.
    EXPECT_TRUE (flag.tryEnter());
    EXPECT_FALSE (flag.tryEnter());
    {
        // A failed scoped try does not release the flag when it ends, so the test thread still
        // holds it.
        ScopedTrySpinFlag attempt (flag);
        EXPECT_FALSE (attempt.isLocked());
    }
    EXPECT_TRUE (flag.isHeld());

    // A waiting thread gets in once the holder leaves.
    std::atomic<bool> entered { false };
    // The waiter blocks inside ScopedSpinFlag until the exit below; the 20 ms sleep shows it has
    // not got in before then.
    std::thread waiter ([&]
    {
        ScopedSpinFlag hold (flag);
        entered = true;
    });
    juce::Thread::sleep (20);
    EXPECT_FALSE (entered.load());
    // Releases the hold taken by the first tryEnter; the waiter's own hold ends with its scope, so
    // the flag is free after the join.
    flag.exit();
    waiter.join();
    EXPECT_TRUE (entered.load());
    EXPECT_FALSE (flag.isHeld());

    ScopedTrySpinFlag attempt (flag);
    EXPECT_TRUE (attempt.isLocked());
}

TEST (ProcessorShell, DestroyingDuringAPoolJobDiscardsItsResult)
{
    librarytest::ScratchFolder folder;
    const auto file = folder.dir.getChildFile ("late.wav");
    slottest::writeLoop (file);

    // The processor lives in memory of the test's own, so whatever a late result writes through
    // the gone processor shows (or crashes).
    using Storage = std::aligned_storage_t<sizeof (TorvaProcessor), alignof (TorvaProcessor)>;
    // Placement new into owned storage lets the destructor run while the bytes stay readable; the
    // unique_ptr frees the storage without running the destructor a second time.
    auto storage = std::make_unique<Storage>();
    auto* p = new (storage.get()) TorvaProcessor();
    p->loadSlotAsync (0, file);
    // The load finishes and posts its result before the processor goes; nothing has run it yet.
    for (int waited = 0; p->pool.getNumJobs() > 0 && waited < 10000; ++waited)
        juce::Thread::sleep (1);
    ASSERT_EQ (p->pool.getNumJobs(), 0);
    p->~TorvaProcessor();

    auto* bytes = reinterpret_cast<unsigned char*> (storage.get());
    // Every byte gets one fill pattern, so any write through the destroyed processor changes a
    // byte.
    std::memset (bytes, 0xa5, sizeof (TorvaProcessor));
    // Pumping messages runs the result the job posted, which now meets a destroyed processor.
    testsupport::pumpMessages (100);
    size_t touched = 0;
    for (size_t i = 0; i < sizeof (TorvaProcessor); ++i)
        touched += bytes[i] != 0xa5 ? 1 : 0;
    EXPECT_EQ (touched, 0u);
}

TEST (ProcessorShell, KeepsItsOwnCopyOfTheGrooveTemplates)
{
    TorvaProcessor p;
    const auto& templates = tv::grooveDnaTemplates();
    // Eight templates, each stored as a row of 48 floats: 16 offsets, then 16 levels, then 16
    // third values.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (p.grooveTemplates[t][i], templates[(size_t) t].offset[i]);
            EXPECT_EQ (p.grooveTemplates[t][16 + i], templates[(size_t) t].level[i]);
            EXPECT_EQ (p.grooveTemplates[t][32 + i], templates[(size_t) t].third[i]);
        }
    EXPECT_FLOAT_EQ (p.grooveTemplates[0][16], 1.0f);      // "909 RAK" level of the first 16th
    EXPECT_FLOAT_EQ (p.grooveTemplates[1][1], 0.16f);      // "909 SHUFFLE" offset of the second
}
