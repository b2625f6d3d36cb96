// The processor's block: transport, chain, MIDI map, LIVE buttons, preview, output stage and
// real-time safety, driven through an offline host.
#include "processor/TorvaProcessor.h"

#include "support/AllocCounter.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using testsupport::HostHarness;

namespace
{
// A loop of eight decaying noise hits, one piece per role, without running the analysis.
std::shared_ptr<tv::LoopData> makeHitLoop()
{
    auto loop = std::make_shared<tv::LoopData>();
    constexpr int pieceLength = 6000;
    loop->buffer.setSize (2, pieceLength * 8);
    juce::Random r (7);
    for (int k = 0; k < 8; ++k)
    {
        for (int i = 0; i < pieceLength; ++i)
        {
            // The envelope falls to e^-1 ≈ 0.37 at sample 1500 and to e^-4 ≈ 0.018 at the end of
            // each 6000-sample piece. The fixed seed 7 makes the noise the same on every run.
            const float env = std::exp (-(float) i / 1500.0f);
            for (int ch = 0; ch < 2; ++ch)
                loop->buffer.setSample (ch, k * pieceLength + i, (r.nextFloat() * 2.0f - 1.0f) * env * 0.7f);
        }
        tv::Piece piece;
        piece.start = k * pieceLength;
        piece.length = pieceLength;
        // k % tv::numRoles wraps the roles if there are fewer roles than pieces; byClass lists
        // each piece under its class.
        piece.cls = k % tv::numRoles;
        loop->pieces.push_back (piece);
        loop->byClass[piece.cls].push_back (k);
    }
    loop->sampleRate = 48000.0;
    loop->name = "hits";
    loop->path = "test:hits";
    return loop;
}

// Every lane plays every step of a 16-step bar with its own piece; some steps lock effects.
tv::Pattern densePattern()
{
    tv::Pattern pattern;
    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        auto& l = pattern.lanes[lane];
        l.steps = 16;
        for (int s = 0; s < 16; ++s)
        {
            auto& step = l.step[s];
            step.on = true;
            // Steps alternate between slots 0 and 1, and each lane plays the piece with its own
            // index.
            step.slot = s % 2;
            step.piece = lane;
            // Steps 0, 5, 10 and 15 ratchet three times.
            step.ratchet = s % 5 == 0 ? 3 : 1;
            if (s % 3 == 0)
            {
                // Steps 0, 3, …, 15 lock an effect chosen per lane and step; for example lane 1,
                // step 3 picks effect 6 % numEffects.
                step.fxA = (lane * 3 + s) % tv::numEffects;
                step.fxAmountA = 0.7f;
            }
        }
    }
    return pattern;
}

void resetParameters (TorvaProcessor& p)
{
    // Every parameter returns to its default, and the host is notified of each change.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue());
}

void setParam (TorvaProcessor& p, const char* id, float value)
{
    // The plain (unnormalised) value is set by id; the id is printed if the call fails.
    ASSERT_TRUE (p.setParameterPlain (id, value)) << id;
}

// No loops, an empty pattern and every parameter at its default: the engine is silent.
void makeQuiet (TorvaProcessor& p)
{
    resetParameters (p);
    {
        ScopedSpinFlag lock (p.loopsLock);
        // Clearing the audio-side loops under loopsLock leaves the lanes nothing to play.
        p.audioLoops.fill (nullptr);
    }
    const juce::SpinLock::ScopedLockType lock (p.patternLock);
    p.livePattern = tv::Pattern {};
    for (auto& b : p.bank)
        b = tv::Pattern {};
    // The bank bump makes the cleared bank and live pattern take effect like any other bank
    // change.
    ++p.bankVersion;
}

void installLoops (TorvaProcessor& p, const std::shared_ptr<tv::LoopData>& loop, const tv::Pattern& pattern)
{
    {
        ScopedSpinFlag lock (p.loopsLock);
        // The same loop goes into every audio slot, so every step's slot (0 or 1) finds it.
        p.audioLoops.fill (loop.get());
    }
    const juce::SpinLock::ScopedLockType lock (p.patternLock);
    p.livePattern = pattern;
    ++p.bankVersion;
}

void startPreview (TorvaProcessor& p, std::shared_ptr<juce::AudioBuffer<float>> buffer)
{
    ScopedSpinFlag lock (p.previewLock);
    p.preview.buffer = std::move (buffer);
    p.preview.rate = 1.0;
    p.preview.position = 0.0;
    p.preview.stop = false;
    // previewPlaying is set last, after the buffer, rate and position are in place.
    p.previewPlaying = true;
}

std::shared_ptr<juce::AudioBuffer<float>> constantBuffer (int length, float left, float right)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (2, length);
    juce::FloatVectorOperations::fill (b->getWritePointer (0), left, length);
    juce::FloatVectorOperations::fill (b->getWritePointer (1), right, length);
    return b;
}
} // namespace

TEST (BlockProcess, OutputGainAtZeroDbAndAtPlusSixAndChunkedLongBlocks)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);
    EXPECT_FLOAT_EQ (p.outParam->load(), 0.0f);

    // The preview is the only sound: 0.5 x 0.8 (preview) x 0.8 (output) on both sides.
    startPreview (p, constantBuffer (48000, 0.5f, 0.25f));
    // The left side is 0.8 × (0.5 × 0.8) = 0.32 and the right side 0.8 × (0.25 × 0.8) = 0.16.
    const float expectedL = 0.8f * (0.5f * 0.8f);
    const float expectedR = 0.8f * (0.25f * 0.8f);

    // A block far longer than prepared (scratch 8192) is rendered in pieces, every sample of it.
    auto& out = host.renderBlock (20000);
    // Sampling every 997th sample, plus the last one, covers all three chunks of the 20000-sample
    // block.
    for (int i = 0; i < out.getNumSamples(); i += 997)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, i), expectedL) << i;
        ASSERT_FLOAT_EQ (out.getSample (1, i), expectedR) << i;
    }
    EXPECT_FLOAT_EQ (out.getSample (0, 19999), expectedL);
    // outputLevel tracks the 0.32 output, since nothing else sounds.
    EXPECT_NEAR (p.outputLevel.load(), expectedL, 1e-6);

    setParam (p, "out", 6.0f);
    // The level is checked in the second block after the change, not the first.
    host.renderBlock (512);
    const float g = std::pow (10.0f, 6.0f / 20.0f);
    // +6 dB is g ≈ 1.995, so the left side is expected near 0.8 × 1.995 × 0.4 ≈ 0.638.
    EXPECT_NEAR (host.renderBlock (512).getSample (0, 100), 0.8f * g * 0.4f, 1e-5);
}

TEST (BlockProcess, MonoBusAveragesAndTakesBothPreviewChannels)
{
    TorvaProcessor p;
    HostHarness host (p, 1);
    ASSERT_TRUE (host.prepare (48000.0, 256));
    makeQuiet (p);
    startPreview (p, constantBuffer (48000, 0.25f, 0.125f));
    const auto& out = host.renderBlock (256);
    ASSERT_EQ (out.getNumChannels(), 1);
    // On one channel the two preview sides are added, 0.25 × 0.8 + 0.125 × 0.8 = 0.3, then the
    // output gain of 0.8 gives 0.24.
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.8f * (0.25f * 0.8f + 0.125f * 0.8f));

    // The lanes render through scratch as the right side and are averaged into the one channel.
    auto loop = makeHitLoop();
    installLoops (p, loop, densePattern());
    host.playHead.playing = true;
    float peak = 0.0f;
    // 40 blocks of 256 samples cover 10240 samples of playing pattern.
    for (int i = 0; i < 40; ++i)
        peak = std::max (peak, testsupport::peak (host.renderBlock (256)));
    EXPECT_GT (peak, 0.01f);
    EXPECT_TRUE (testsupport::allFinite (host.renderBlock (256)));
}

TEST (BlockProcess, PreviewEndsAndIsFreedByTheTimerNotTheAudioThread)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);

    // 1000 samples: the fade starts at half level and the preview ends inside the second block.
    auto buffer = constantBuffer (1000, 1.0f, 1.0f);
    std::weak_ptr<juce::AudioBuffer<float>> watch = buffer;
    startPreview (p, std::move (buffer));
    host.renderBlock (8); // the harness sizes its buffers here
    ASSERT_TRUE (p.previewPlaying.load());

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Reserving midiOutCapacity first means events written into midi need no allocation.
    midi.ensureSize ((size_t) p.midiOutCapacity);
    {
        // Three 512-sample blocks run past the preview's end while counting, and neither an
        // allocation nor a free may happen.
        testsupport::ScopedAllocCounter counter;
        for (int i = 0; i < 3; ++i)
            p.processBlock (block, midi);
        const auto counts = counter.counts();
        EXPECT_EQ (counts.frees, 0);
        EXPECT_EQ (counts.allocations, 0);
    }
    EXPECT_FALSE (p.previewPlaying.load());
    EXPECT_FALSE (watch.expired()); // still held, by the hand-over slot
    p.timerCallback();
    // Only the processor's timer drops the last reference, so the buffer is freed off the audio
    // thread.
    EXPECT_TRUE (watch.expired());

    // The stop flag ends a playing preview at the next block.
    makeQuiet (p);
    startPreview (p, constantBuffer (48000, 0.5f, 0.5f));
    p.preview.stop = true;
    // With the stop flag set, the preview is silent from the first sample.
    EXPECT_EQ (testsupport::peak (host.renderBlock (512)), 0.0f);
    EXPECT_FALSE (p.previewPlaying.load());

    // Fade of a short preview: sample 0 of a 1000-sample preview plays at half level.
    startPreview (p, constantBuffer (1000, 1.0f, 1.0f));
    p.timerCallback();
    // The expected sample is output gain 0.8 × preview gain 0.8 × fade 0.5 = 0.32.
    EXPECT_NEAR (host.renderBlock (4).getSample (0, 0), 0.8f * 0.8f * 0.5f, 1e-6);
}

TEST (BlockProcess, TransportIsPublished)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 480));
    makeQuiet (p);

    // No tempo from the host: 128 and nothing plays until SPELA, which starts at beat 0.
    host.playHead.provideTempo = false;
    host.playHead.playing = false;
    host.renderBlock (480);
    // With no tempo from the host the processor publishes 128 BPM.
    EXPECT_DOUBLE_EQ (p.bpm.load(), 128.0);
    EXPECT_FALSE (p.hostPlaying.load());
    p.internalPlay = true;
    host.renderBlock (480);
    EXPECT_DOUBLE_EQ (p.ppqPosition.load(), 0.0);
    host.renderBlock (480);
    // One 480-sample block at 128 BPM is 480 / 48000 s × 128 / 60 beats per second ≈ 0.0213 beats.
    EXPECT_NEAR (p.ppqPosition.load(), 480 * 128.0 / 60.0 / 48000.0, 1e-12);

    // A playing host wins over SPELA, with its tempo held to 30-300.
    host.playHead.provideTempo = true;
    host.playHead.bpm = 400.0;
    host.playHead.ppq = 7.0;
    host.playHead.playing = true;
    const int before = p.blockCounter.load();
    host.renderBlock (480);
    // blockCounter advances once per processed block.
    EXPECT_EQ (p.blockCounter.load(), before + 1);
    EXPECT_TRUE (p.hostPlaying.load());
    // 400 BPM is held to 300, while the host's position of 7.0 is taken as it is.
    EXPECT_DOUBLE_EQ (p.bpm.load(), 300.0);
    EXPECT_DOUBLE_EQ (p.ppqPosition.load(), 7.0);

    // Pre-roll with negative positions plays through.
    host.playHead.bpm = 120.0;
    host.playHead.ppq = -1.0;
    for (int i = 0; i < 60; ++i)
        host.renderBlock (480);
    // At 120 BPM each 480-sample block is 0.02 beats, so after 60 blocks the published position is
    // that of the last block's start: -1 + 59 × 0.02 = 0.18.
    EXPECT_NEAR (p.ppqPosition.load(), -1.0 + 59 * 480 * 2.0 / 48000.0, 1e-9);
}

TEST (BlockProcess, ChainStepsAtBarLinesAndSelectionWaitsForTheBar)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 600));
    makeQuiet (p);
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        // The chain A, B, C plays two bars of each.
        p.chain = { 0, 1, 2 };
        p.chainLength = 3;
        p.chainBars = 2;
        p.chainOn = true;
        ++p.bankVersion;
    }
    host.playHead.playing = true;
    host.playHead.bpm = 120.0;
    host.playHead.ppq = 0.0;

    // Blocks of 600 samples are 1/40 beat; bar n starts at block 160 n.
    std::vector<int> playedAtBar;
    for (int b = 0; b < 160 * 7; ++b)
    {
        host.renderBlock (600);
        // Block 80 of each 160 is mid-bar, away from the bar lines.
        if (b % 160 == 80) // mid-bar
        {
            playedAtBar.push_back (p.playingPattern.load());
            // The chain index equals the pattern number only because this chain is {0, 1, 2}.
            EXPECT_EQ (p.playingChainIndex.load(), p.playingPattern.load());
        }
    }
    // Bars 0–1 play A, 2–3 play B, 4–5 play C and bar 6 wraps to A.
    EXPECT_EQ (playedAtBar, (std::vector<int> { 0, 0, 1, 1, 2, 2, 0 }));

    // Without the chain, a newly selected pattern waits for the next bar line while playing.
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        p.chainOn = false;
        p.currentPattern = 3;
        ++p.bankVersion;
    }
    host.playHead.ppq = 1.0;
    host.renderBlock (600);
    // At beat 1 the bar is not over, so pattern 0 keeps playing. Without the chain, the chain
    // index is -1.
    EXPECT_EQ (p.playingPattern.load(), 0);
    EXPECT_EQ (p.playingChainIndex.load(), -1);
    host.playHead.ppq = 3.99;
    host.renderBlock (600);
    // The block from beat 3.99 spans 0.025 beats and crosses beat 4.0, so pattern 3 takes over at
    // that bar line.
    EXPECT_EQ (p.playingPattern.load(), 3);
}

TEST (BlockProcess, MidiMapDrivesFillButtonsAndRequests)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);

    juce::MidiBuffer in;
    in.addEvent (juce::MidiMessage::noteOn (2, 48, (juce::uint8) 90), 3);
    in.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 90), 5);
    in.addEvent (juce::MidiMessage::noteOn (2, 57, (juce::uint8) 90), 7);
    in.addEvent (juce::MidiMessage::controllerEvent (2, 1, 127), 9);
    host.renderBlock (512, in);
    EXPECT_TRUE (host.midiOut.isEmpty()); // not passed through
    EXPECT_TRUE (p.midiFill.load());
    EXPECT_EQ (p.midiButtons.load(), 1 << 1);
    EXPECT_EQ (p.latchedButtons.load(), 1 << 1);
    EXPECT_TRUE (p.buildRequest.load());
    EXPECT_FLOAT_EQ (p.crossfadeRequest.load(), 1.0f);
    // midiActivity counts the four mapped events.
    EXPECT_EQ (p.midiActivity.load(), 4);
    EXPECT_TRUE (p.asyncRequested.load());

    // The processor's timer hands the requests on.
    p.timerCallback();
    EXPECT_FALSE (p.asyncRequested.load());

    juce::MidiBuffer off;
    // The releases come on channel 1 after note-ons on channel 2, and they still clear the fill
    // and button state.
    off.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
    off.addEvent (juce::MidiMessage::allNotesOff (1), 1);
    host.renderBlock (512, off);
    EXPECT_FALSE (p.midiFill.load());
    EXPECT_EQ (p.midiButtons.load(), 0);
    EXPECT_EQ (p.latchedButtons.load(), 0); // stopped: lets go at once
    // The note-off and all-notes-off leave midiActivity at 4.
    EXPECT_EQ (p.midiActivity.load(), 4);
}

TEST (BlockProcess, LiveButtonReleasedWhilePlayingHoldsToTheNextSixteenth)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);
    host.playHead.playing = true;
    host.playHead.bpm = 120.0; // a sixteenth is 6000 samples

    p.liveButtons = 1 << 6; // MÖRKER
    host.renderBlock (512);
    EXPECT_EQ (p.latchedButtons.load(), 1 << 6);
    p.liveButtons = 0;
    // Ten more blocks reach sample 11 × 512 = 5632, still short of the sixteenth at 6000.
    for (int b = 1; b < 11; ++b) // up to sample 5632
    {
        host.renderBlock (512);
        EXPECT_EQ (p.latchedButtons.load(), 1 << 6) << b;
        // While the button is held, stepFx[1] keeps 0.08 up to the last sample of each block.
        EXPECT_FLOAT_EQ (p.stepFx[1][511], 0.08f);
    }
    host.renderBlock (512); // holds sample 6000 (368 in this block; exact to the sample in the unit test)
    EXPECT_EQ (p.latchedButtons.load(), 0);
    EXPECT_FLOAT_EQ (p.stepFx[1][366], 0.08f);
    // Index 366 still holds 0.08, while by index 370 the value is -1.0.
    EXPECT_FLOAT_EQ (p.stepFx[1][370], -1.0f);
}

TEST (BlockProcess, AuditionStartsAVoiceAndBadRequestsAreDropped)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);
    auto loop = makeHitLoop();
    {
        ScopedSpinFlag lock (p.loopsLock);
        p.audioLoops[2] = loop.get();
    }
    host.renderBlock (512);

    // Requests are read as (slot << 16) | (piece + 1). These four name slot 5, a piece index of
    // 98, empty slot 1 and a piece field of 0. Each request is consumed (reset to 0) without
    // starting a voice.
    for (int request : { (5 << 16) | 1, (2 << 16) | 99, (1 << 16) | 1, (2 << 16) })
    {
        p.auditionRequest = request;
        host.renderBlock (512);
        EXPECT_EQ (p.auditionRequest.load(), 0);
        EXPECT_EQ (p.voiceCount.load(), 0) << request;
    }
    // Slot 2 holds the hit loop, and a piece field of 4 plays piece 3.
    p.auditionRequest = (2 << 16) | 4; // piece 3
    const auto& out = host.renderBlock (512);
    EXPECT_EQ (p.voiceCount.load(), 1);
    EXPECT_GT (testsupport::peak (out), 0.0f);
    // The test expects the loop recorded in loopsInUse entries 0 and 16 + 2 while its voice
    // sounds.
    EXPECT_EQ (p.loopsInUse[0].load(), loop.get());
    EXPECT_EQ (p.loopsInUse[16 + 2].load(), loop.get());
}

TEST (BlockProcess, ANonFiniteSampleDoesNotSilenceTheInstrument)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);
    for (const char* id : { "gate", "kross", "hacka", "glitch", "tonhojd", "frys", "stamma", "baklanges", "tejp",
                            "scratch", "dubb" })
        setParam (p, id, 0.5f);
    setParam (p, "lim", 0.8f);
    setParam (p, "band", 0.6f);
    setParam (p, "gfilter", 0.5f);
    setParam (p, "gtejp", 0.5f);

    auto loop = makeHitLoop();
    for (int i = 0; i < 64; ++i)
        loop->buffer.setSample (i % 2, (3 * 6000) + i * 10, std::numeric_limits<float>::quiet_NaN());
    installLoops (p, loop, densePattern());
    host.playHead.playing = true;
    // Lane 3 plays piece 3 through every effect set to 0.5.
    host.render (48000, 512); // the poisoned piece 3 plays on lane 3

    auto clean = makeHitLoop();
    installLoops (p, clean, densePattern());
    host.render (48000 * 4, 512); // DUBB and the rack histories hold up to 4 s
    // After four clean seconds the next second must be finite and still audible, above 0.01.
    const auto after = host.render (48000, 512);
    EXPECT_TRUE (testsupport::allFinite (after));
    EXPECT_GT (testsupport::peak (after), 0.01f);
}

TEST (BlockProcess, LongRenderOfEveryPathNeverAllocates)
{
    TorvaProcessor p;
    HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    makeQuiet (p);
    auto loop = makeHitLoop();
    installLoops (p, loop, densePattern());
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        p.bank[1] = densePattern();
        // Bank B gives lane 0 rate 7 and the other lanes rate 4 with four-fold ratchets; the chain
        // alternates A and B.
        p.bank[1].lanes[0].rate = 7;
        for (int lane = 1; lane < tv::numLanes; ++lane)
        {
            p.bank[1].lanes[lane].rate = 4; // 1/32 with four-fold ratchets: the busiest MIDI there is
            for (auto& step : p.bank[1].lanes[lane].step)
                step.ratchet = 4;
        }
        p.chain = { 0, 1 };
        p.chainLength = 2;
        p.chainOn = true;
        ++p.bankVersion;
    }
    for (int j = 0; j < tv::numEffects; ++j)
        setParam (p, tv::effectIds()[(size_t) j], 0.75f);
    for (auto [id, v] : { std::pair { "kaos", 1.0f }, { "lim", 0.8f }, { "band", 0.6f }, { "gfilter", 0.4f },
                          { "greso", 0.6f }, { "gform", 0.3f }, { "genv", 0.5f }, { "gtejp", 0.5f },
                          { "ratchet", 0.6f }, { "fyll", 0.7f }, { "mutera", 0.5f }, { "svang", 0.4f },
                          { "dwell", 0.5f }, { "turing", 0.5f }, { "interlock", 0.8f }, { "svans", 0.5f },
                          { "dna", 3.0f }, { "dnamangd", 0.8f } })
        setParam (p, id, v);
    {
        auto& a = p.scenes[0];
        // Scene 0 is filled with 0.2 and marked stored, so scene code runs during the render.
        for (int j = 0; j < Scene::numValues; ++j)
            a.values[(size_t) j] = 0.2f;
        a.stored = true;
    }
    // The preview buffer is made here, outside the counted section, and handed over at block 150.
    auto previewBuffer = constantBuffer (3000, 0.1f, 0.1f);

    host.playHead.playing = true;
    host.playHead.bpm = 133.0;

    juce::AudioBuffer<float> block;
    block.setSize (2, 65536); // setSize's own sizing, so that shrinking and growing back never reallocates
    juce::MidiBuffer midi;
    midi.ensureSize (2048); // what JUCE's VST3 wrapper hands over
    auto runBlock = [&] (int k, int n)
    {
        midi.clear();
        // Every block carries a CC 1 sweep. A note-on arrives every seventh block with its
        // note-off three blocks later, and an all-notes-off every fiftieth.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, k % 128), 0);
        if (k % 7 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (k / 7) % 9, (juce::uint8) 100), 1);
        if (k % 7 == 3)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (k / 7) % 9), 2);
        if (k % 50 == 25)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 3);
        // Live buttons cycle through bits 0–7 in spans of 11 blocks, and fillHeld toggles every 40
        // blocks.
        p.liveButtons = (k / 11) % 3 == 0 ? 1 << ((k / 33) % 8) : 0;
        p.fillHeld = (k / 40) % 2 == 1;
        if (k % 90 == 10)
            p.auditionRequest = (1 << 16) | (1 + k % 8);
        // At block 300 the host stops and SPELA takes over the transport.
        if (k == 300)
            p.internalPlay = true;
        if (k == 300)
            host.playHead.playing = false;
        // The resize keeps the 65536-sample allocation made above, so no block size reallocates.
        block.setSize (2, n, false, false, true);
        p.processBlock (block, midi);
        host.playHead.advance (n, 48000.0);
    };

    {
        testsupport::ScopedAllocCounter counter;
        for (int k = 0; k < 600; ++k)
        {
            if (k == 150)
                startPreview (p, previewBuffer); // made before counting; ends inside the render
            // The sizes mix 20000-sample blocks (every 97th, block 0 among them), single samples
            // (every 13th) and 512.
            runBlock (k, k % 97 == 0 ? 20000 : (k % 13 == 0 ? 1 : 512));
        }
        // The longest blocks at the fastest tempo.
        host.playHead.playing = true;
        host.playHead.bpm = 300.0;
        for (int k = 600; k < 604; ++k)
            runBlock (k, 65536);
        const auto counts = counter.counts();
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
    }
    EXPECT_GT (p.midiActivity.load(), 100);
    EXPECT_TRUE (testsupport::allFinite (block));
    int hits = 0;
    for (int lane = 0; lane < tv::numLanes; ++lane)
        hits += p.weaveValues.hitCount[(size_t) lane].load();
    // Over 200 weave hits across all lanes show the patterns actually played.
    EXPECT_GT (hits, 200);

    // The notes of a long block's later pieces land at their place in the whole block.
    host.playHead.playing = true;
    midi.clear();
    block.setSize (2, 20000, false, false, true);
    p.processBlock (block, midi);
    int last = -1, count = 0;
    for (const auto meta : midi)
    {
        EXPECT_GE (meta.samplePosition, last);
        EXPECT_LT (meta.samplePosition, 20000);
        last = meta.samplePosition;
        ++count;
    }
    // A last position past 16384 shows that events from the third 8192-sample chunk are placed at
    // their offset in the whole block.
    EXPECT_GT (last, 8192 * 2);
    EXPECT_GT (count, 10);

    // The same on a mono bus.
    TorvaProcessor m;
    HostHarness monoHost (m, 1);
    ASSERT_TRUE (monoHost.prepare (48000.0, 512));
    makeQuiet (m);
    installLoops (m, loop, densePattern());
    setParam (m, "dubb", 0.7f);
    setParam (m, "lim", 0.7f);
    monoHost.playHead.playing = true;
    juce::AudioBuffer<float> monoBlock;
    monoBlock.setSize (1, 20000);
    // The mono block is sized to 20000 first and then shrunk, so the later 20000-sample blocks
    // reuse that memory. The first call runs outside the counter.
    monoBlock.setSize (1, 512, false, false, true);
    m.processBlock (monoBlock, midi);
    {
        testsupport::ScopedAllocCounter counter;
        for (int k = 1; k < 200; ++k)
        {
            midi.clear();
            // Every fiftieth block is 20000 samples and the rest are 512.
            monoBlock.setSize (1, k % 50 == 0 ? 20000 : 512, false, false, true);
            m.processBlock (monoBlock, midi);
            monoHost.playHead.advance (monoBlock.getNumSamples(), 48000.0);
        }
        const auto counts = counter.counts();
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.frees, 0);
    }
}
