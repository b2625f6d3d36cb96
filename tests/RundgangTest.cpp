#include "processor/Rundgang.h"
#include "processor/TorvaProcessor.h"
#include "kit/Platform.h"
#include "SlotTestSupport.h"
#include "support/AllocCounter.h"
#include "support/HostHarness.h"
#include "support/LanguageScope.h"
#include "support/RedirectedFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace rg = tv::rundgang;

namespace
{
// A recorder driven block by block with output that counts absolute samples, so the recorded
// buffer shows where the bar started.
struct Rig
{
    std::atomic<int> state { rg::idle };
    juce::AudioBuffer<float> buffer;
    int length = 0, position = 0;
    double bpm = 128.0, rate = 0.0;
    double sampleRate = 48000.0;
    std::vector<float> left, right;
    long long absolute = 0;

    explicit Rig (double sr = 48000.0) : buffer (2, rg::bufferSamples (sr)), sampleRate (sr) {}

    bool block (int n, double ppq, double tempo, bool running, bool mono = false)
    {
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = (float) (absolute + i);
            right[(size_t) i] = -(float) (absolute + i);
        }
        absolute += n;
        return rg::recordBlock (state, { buffer, length, position, bpm, rate }, left.data(), mono ? nullptr : right.data(),
                                n, ppq, tempo, sampleRate, running);
    }

    // Plays blocks from beat ppq at tempo until the bar is full (or maxBlocks), returning how many
    // blocks completed it (must be exactly one).
    int play (double ppq, double tempo, int n, int maxBlocks)
    {
        int completions = 0;
        const double bps = tempo / 60.0 / sampleRate;
        for (int b = 0; b < maxBlocks && state.load() != rg::full; ++b)
        {
            completions += block (n, ppq, tempo, true) ? 1 : 0;
            ppq += n * bps;
        }
        return completions;
    }
};
} // namespace

TEST (Rundgang, StateMachine)
{
    // Armed while stopped: nothing happens until the beat runs.
    {
        Rig r;
        rg::click (r.state);
        EXPECT_EQ (r.state.load(), rg::armed);
        EXPECT_FALSE (r.block (512, 2.5, 120.0, false));
        EXPECT_EQ (r.state.load(), rg::armed);
        // Starting at beat 0 records from the first sample.
        EXPECT_FALSE (r.block (512, 0.0, 120.0, true));
        EXPECT_EQ (r.state.load(), rg::recording);
        EXPECT_EQ (r.buffer.getSample (0, 0), 512.0f);
    }
    // Armed at beat 2.5 at 120 BPM: the bar starts at beat 4 (36000 samples on) and lasts 96000.
    {
        Rig r;
        r.state = rg::armed;
        EXPECT_EQ (r.play (2.5, 120.0, 512, 1000), 1);
        EXPECT_EQ (r.state.load(), rg::full);
        EXPECT_EQ (r.length, 96000);
        EXPECT_EQ (r.position, 96000);
        EXPECT_EQ (r.bpm, 120.0);
        EXPECT_EQ (r.rate, 48000.0);
        EXPECT_NEAR (r.buffer.getSample (0, 0), 36000.0f, 1.0f);
        EXPECT_EQ (r.buffer.getSample (0, 95999) - r.buffer.getSample (0, 0), 95999.0f);
        EXPECT_EQ (r.buffer.getSample (1, 10), -r.buffer.getSample (0, 10));
        // Full stays full: no more blocks recorded, a click leaves it to the save.
        EXPECT_FALSE (r.block (512, 9.0, 120.0, true));
        rg::click (r.state);
        EXPECT_EQ (r.state.load(), rg::full);
    }
    // A block that starts exactly on a bar line starts at its sample 0.
    {
        Rig r;
        r.state = rg::armed;
        r.absolute = 1000;
        r.block (256, 8.0, 120.0, true);
        EXPECT_EQ (r.state.load(), rg::recording);
        EXPECT_EQ (r.buffer.getSample (0, 0), 1000.0f);
        EXPECT_EQ (r.position, 256);
    }
    // A second click while recording cancels; the bar never completes.
    {
        Rig r;
        r.state = rg::armed;
        r.block (512, 0.0, 120.0, true);
        rg::click (r.state);
        EXPECT_EQ (r.state.load(), rg::idle);
        for (int b = 0; b < 400; ++b)
            EXPECT_FALSE (r.block (512, 1.0, 120.0, true));
        EXPECT_EQ (r.position, 512);
        rg::click (r.state);
        EXPECT_EQ (r.state.load(), rg::armed);
        rg::click (r.state);
        EXPECT_EQ (r.state.load(), rg::idle);
    }
    // Slowest and fastest tempo; a mono output gives the same signal on both channels.
    {
        Rig r;
        r.state = rg::armed;
        EXPECT_EQ (r.play (0.0, 30.0, 4096, 200), 1);
        EXPECT_EQ (r.length, 384000);
        EXPECT_LE (r.length, r.buffer.getNumSamples());
        Rig fast;
        fast.state = rg::armed;
        EXPECT_EQ (fast.play (0.0, 300.0, 4096, 200), 1);
        EXPECT_EQ (fast.length, 38400);
        // A tempo far outside the block's range only ever fills the buffer.
        Rig crawl;
        crawl.state = rg::armed;
        crawl.block (64, 0.0, 1.0e-9, true);
        EXPECT_EQ (crawl.length, crawl.buffer.getNumSamples());
        Rig mono;
        mono.state = rg::armed;
        mono.block (64, 0.0, 120.0, true, true);
        EXPECT_EQ (mono.buffer.getSample (1, 63), mono.buffer.getSample (0, 63));
        EXPECT_EQ (mono.buffer.getSample (1, 63), 63.0f);
    }
}

TEST (Rundgang, AudioThreadNeverAllocates)
{
    Rig r;
    r.state = rg::armed;
    r.left.assign (512, 0.5f);
    r.right.assign (512, 0.5f);
    testsupport::ScopedAllocCounter counter;
    double ppq = 3.9;
    for (int b = 0; b < 300; ++b, ppq += 512 * 120.0 / 60.0 / 48000.0)
        rg::recordBlock (r.state, { r.buffer, r.length, r.position, r.bpm, r.rate }, r.left.data(), r.right.data(), 512, ppq,
                         120.0, 48000.0, true);
    EXPECT_EQ (r.state.load(), rg::full);
    EXPECT_EQ (counter.counts().allocations, 0);
}

TEST (Rundgang, FileNameAndTempoRounding)
{
    const juce::Time t (2026, 11, 3, 7, 5, 9);
    EXPECT_EQ (rg::fileName (t, 120.0), "rundgang-20261203-070509-120bpm.wav");
    struct Case { double bpm; int rounded; };
    const Case cases[] { { 124.5, 124 }, { 125.5, 126 }, { 126.0, 126 }, { 126.49, 126 }, { 30.0, 30 }, { 299.7, 300 } };
    for (const auto& c : cases)
        EXPECT_EQ (rg::roundedTempo (c.bpm), c.rounded) << c.bpm;
}

namespace
{
class RundgangProcessor : public testsupport::RedirectedFolders
{
protected:
    // The messages are checked in Swedish, whatever an earlier test in this process left settled.
    testsupport::LanguageScope swedish { false };

    // Arms, plays at 120 BPM from beat 0 until the bar is full.
    void recordBar (TorvaProcessor& p, testsupport::HostHarness& host)
    {
        host.playHead.bpm = 120.0;
        host.playHead.playing = true;
        p.clickRecorder();
        for (int b = 0; b < 400 && p.recorderState.load() != rg::full; ++b)
            host.renderBlock (512);
        ASSERT_EQ (p.recorderState.load(), rg::full);
    }
};
} // namespace

TEST_F (RundgangProcessor, FullBarSurvivesPrepareAndIsSavedAtItsRecordedRate)
{
    TorvaProcessor p;
    testsupport::HostHarness host (p);
    ASSERT_TRUE (host.prepare (44100.0, 512));
    recordBar (p, host);
    EXPECT_EQ (p.recorderLength, 88200);
    const float* before = p.recorderBuffer.getReadPointer (0);
    const float probe = p.recorderBuffer.getSample (0, 44100);

    ASSERT_TRUE (host.prepare (96000.0, 512));
    EXPECT_EQ (p.recorderState.load(), rg::full);
    EXPECT_EQ (p.recorderBuffer.getReadPointer (0), before);
    EXPECT_EQ (p.recorderBuffer.getSample (0, 44100), probe);

    const int version = p.stateVersion.load();
    p.handleAsyncUpdate();
    EXPECT_EQ (p.recorderState.load(), rg::idle);
    EXPECT_GT (p.stateVersion.load(), version);
    EXPECT_TRUE (p.pendingMessage.isEmpty());
    EXPECT_EQ (p.recorderBuffer.getNumSamples(), rg::bufferSamples (96000.0));

    const auto files = rg::folder().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().startsWith ("rundgang-"));
    EXPECT_TRUE (files[0].getFileName().endsWith ("-120bpm.wav"));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->sampleRate, 44100.0);
    EXPECT_EQ (r->numChannels, 2u);
    EXPECT_EQ (r->bitsPerSample, 24u);
    EXPECT_EQ (r->lengthInSamples, 88200);

    // Slot 4 lists the Rundgang folder and loads the new bar.
    EXPECT_EQ (p.slots[3].folder, rg::folder());
    ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }));
    ASSERT_NE (p.slots[3].loop, nullptr);
    EXPECT_EQ (p.slots[3].loop->path, files[0].getFullPathName());
}

TEST_F (RundgangProcessor, FailedSaveLeavesSlotFourAndTellsTheUser)
{
    // The Music folder is a plain file: no Rundgang folder can be made.
    ASSERT_TRUE (root.getChildFile ("Music").replaceWithText ("not a folder"));
    TorvaProcessor p;
    testsupport::HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    const auto loop = p.slots[3].loop;
    const auto folder = p.slots[3].folder;
    recordBar (p, host);

    p.handleAsyncUpdate();
    EXPECT_EQ (p.recorderState.load(), rg::idle);
    EXPECT_EQ (p.pendingMessage, "Kunde inte spara takten i " + rg::folder().getFullPathName());
    EXPECT_EQ (p.slots[3].loop, loop);
    EXPECT_EQ (p.slots[3].folder, folder);
    EXPECT_TRUE (p.slots[3].status.isEmpty());
}

TEST_F (RundgangProcessor, PrepareCancelsArmingAndRecordingAndTheAsyncUpdateServesMidiRequests)
{
    TorvaProcessor p;
    testsupport::HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 512));
    for (int s : { rg::armed, rg::recording })
    {
        p.recorderState = s;
        ASSERT_TRUE (host.prepare (48000.0, 256));
        EXPECT_EQ (p.recorderState.load(), rg::idle);
    }

    p.crossfadeRequest = 0.75f;
    p.handleAsyncUpdate();
    EXPECT_NEAR (p.parameters.getParameter ("xfade")->getValue(), 0.75f, 1.0e-6);
    EXPECT_EQ (p.crossfadeRequest.load(), -1.0f);
    EXPECT_EQ (p.recorderState.load(), rg::idle);
    EXPECT_FALSE (rg::folder().exists());
}
