// The library preview: a file's first ten seconds on top of the output, stopped on request.
#include "SlotTestSupport.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using librarytest::ScratchFolder;
using namespace slottest;

namespace
{
// Returns the largest absolute sample of one channel over start up to but not including end, since
// getMagnitude takes a start and a count.
float peakOf (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    return b.getMagnitude (channel, start, end - start);
}

struct SlotPreview : ::testing::Test
{
    SlotPreview()
    {
        // The pattern is emptied so that no steps play beside the preview.
        clearPattern (p);
        host.prepare (rate, 500);
    }

    // A low rate keeps the long renders small: twelve seconds are 12 * 8000 = 96000 samples per
    // channel.
    static constexpr double rate = 8000.0;
    ScratchFolder folder;
    TorvaProcessor p;
    testsupport::HostHarness host { p };
};
} // namespace

TEST_F (SlotPreview, PlaysTheFirstTenSecondsOfAMonoFileOnBothSides)
{
    const auto file = folder.dir.getChildFile ("long.wav");
    // A thirty-second mono sine at amplitude 0.5, three times longer than the preview is meant to
    // play.
    librarytest::writeWav (file, librarytest::sine (200.0, 30.0, rate, 0.5f), rate, 1);
    p.previewFile (file);
    ASSERT_TRUE (pumpUntil ([&] { return p.previewPlaying.load(); }));

    // With s = 8000 samples to a second, 9 * s to 9.7 * s lies inside the tenth second and must
    // still sound, while everything from 10.1 * s to the end must be near silent, on the left as
    // well as the right.
    const auto out = host.render ((int) (12 * rate), 500);
    const int s = (int) rate;
    EXPECT_GT (peakOf (out, 0, 0, s), 0.2f);
    EXPECT_GT (peakOf (out, 1, 0, s), 0.2f);
    EXPECT_GT (peakOf (out, 1, 9 * s, (int) (9.7 * s)), 0.2f);
    EXPECT_LT (peakOf (out, 0, (int) (10.1 * s), 12 * s), 0.01f);
    EXPECT_FALSE (p.previewPlaying.load());
}

TEST_F (SlotPreview, StopsOnRequestAndANewerRequestWins)
{
    const auto file = folder.dir.getChildFile ("a.wav");
    librarytest::writeWav (file, librarytest::sine (200.0, 3.0, rate, 0.5f), rate, 2);
    p.previewFile (file);
    ASSERT_TRUE (pumpUntil ([&] { return p.previewPlaying.load(); }));
    host.renderBlock (500);
    p.stopPreview();
    host.renderBlock (500);
    EXPECT_FALSE (p.previewPlaying.load());
    // After the stop, a quarter second of output (2000 samples) must be near silent.
    EXPECT_LT (host.render (2000, 500).getMagnitude (0, 2000), 0.01f);

    // Two requests in a row: only the second result is taken.
    const auto quiet = folder.dir.getChildFile ("quiet.wav");
    librarytest::writeWav (quiet, librarytest::sine (200.0, 3.0, rate, 0.01f), rate, 1);
    p.previewFile (file);
    p.previewFile (quiet);
    ASSERT_TRUE (pumpUntil ([&] { return p.previewPlaying.load(); }));
    pumpUntil ([] { return false; }, 200);
    // The quiet file peaks near 0.01, so a peak under 0.05 shows that the 0.5 file from the first
    // request was not the one that played.
    EXPECT_LT (host.render (2000, 500).getMagnitude (0, 2000), 0.05f);
}

TEST_F (SlotPreview, UnreadableOrAbsurdFilesAreRefused)
{
    const auto garbage = folder.dir.getChildFile ("garbage.wav");
    writeGarbage (garbage);

    // A WAV header that claims some two billion samples per second.
    const auto absurd = folder.dir.getChildFile ("absurd.wav");
    librarytest::writeWav (absurd, librarytest::sine (200.0, 1.0, rate, 0.5f), rate, 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (absurd.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    // Finds the "fmt " chunk, searching past the 12-byte RIFF header; the sample rate sits 12
    // bytes into the chunk, after its id, size, format tag and channel count.
    const int fmt = [&]
    {
        for (int i = 12; i + 16 < (int) bytes.getSize(); ++i)
            if (std::memcmp (data + i, "fmt ", 4) == 0)
                return i;
        return -1;
    }();
    ASSERT_GT (fmt, 0);
    // Checks that the offset really holds the written rate of 8000 before it is overwritten.
    ASSERT_EQ (juce::ByteOrder::littleEndianInt (data + fmt + 12), (juce::uint32) rate);
    const juce::uint32 absurdRate = 0x7fffffff;
    std::memcpy (data + fmt + 12, &absurdRate, 4);   // little-endian machines only, like the test host
    ASSERT_TRUE (absurd.replaceWithData (bytes.getData(), bytes.getSize()));

    for (const auto& f : { garbage, absurd, folder.dir.getChildFile ("missing.wav") })
    {
        SCOPED_TRACE (f.getFileName());
        p.previewFile (f);
        // Each refused file gets 300 ms for any background result to arrive, and must leave
        // neither playback nor a kept buffer behind.
        pumpUntil ([] { return false; }, 300);
        EXPECT_FALSE (p.previewPlaying.load());
        EXPECT_EQ (p.preview.buffer, nullptr);
    }
}
