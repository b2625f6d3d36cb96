/*
 * Tests the code that pulls recent stereo audio out of a sibling process's shared ring file and
 * saves whole bars of it as a wav. SiblingRing lays out the ring file byte by byte, with a header
 * and then frames at index k mod ring length for each channel, and saves it into the redirected
 * ring folder. The Snurran fixture calls fetchSiblingBars with a pinned clock and records every
 * file handed to the loader callback, and readWav reads saved files back so rate, depth, length
 * and samples can be checked. Other tests call the lower-level mapping, header, liveness and
 * bar-count functions directly, along with the free-name wav writer.
 */
#include "processor/Snurran.h"
#include "kit/FileSave.h"
#include "kit/Platform.h"
#include "engine/TextUtil.h"
#include "support/LanguageScope.h"
#include "support/RedirectedFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace sn = tv::snurran;

namespace
{
// Builds a ring file the way the sibling writes it: headers, frames at k mod ring length.
struct SiblingRing
{
    // Every byte starts at zero; the constructor then stamps a valid header on each channel, so
    // channels a test leaves alone look valid but empty.
    std::vector<char> bytes = std::vector<char> (sn::fileBytes, 0);

    SiblingRing()
    {
        // Magic and version with zero frames and time zero, which isLive never treats as live.
        for (int c = 0; c < sn::numChannels; ++c)
            header (c, 0, 0);
    }

    // Channels sit back to back, each channelBytes long; the size_t cast keeps the offset product
    // out of int arithmetic.
    char* channel (int c) { return bytes.data() + (size_t) c * sn::channelBytes; }

    // Header layout as the tests use it: 4-byte magic, 4-byte version fixed at 1, 8-byte
    // written-frame count and 8-byte last-write time in ms, each copied in host byte order.
    // Passing a different magic produces a damaged header for the repair test.
    void header (int c, std::uint64_t written, std::int64_t lastMs, std::uint32_t magic = sn::magic)
    {
        auto* p = channel (c);
        std::memcpy (p, &magic, 4);
        const std::uint32_t version = 1;
        std::memcpy (p + 4, &version, 4);
        std::memcpy (p + 8, &written, 8);
        std::memcpy (p + 16, &lastMs, 8);
    }

    // Frame number k holds (k, -k) for the last `count` frames up to written.
    void frames (int c, std::uint64_t written, std::uint64_t count)
    {
        // count must not exceed written, or written - count wraps as unsigned. Example: written =
        // ringFrames + 30000 and count = readableFrames fills frames whose slots end at index
        // 30000 after wrapping.
        for (std::uint64_t k = written - count; k < written; ++k)
            frame (c, k, (float) k, -(float) k);
    }

    void frame (int c, std::uint64_t k, float l, float r)
    {
        float lr[2] { l, r };
        // A frame is two floats, 8 bytes, left then right, placed after the header at slot k mod
        // ringFrames, so frames past ringFrames overwrite the oldest slots.
        std::memcpy (channel (c) + sn::headerBytes + (k % sn::ringFrames) * 8, lr, 8);
    }

    void save() const
    {
        // An ASSERT inside a void helper only returns from save, so a failed save stops writing
        // but the calling test carries on and its later checks fail.
        ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
        ASSERT_TRUE (sn::ringFile().replaceWithData (bytes.data(), bytes.size()));
    }
};

struct WavInfo
{
    double rate = 0;
    int channels = 0, bits = 0;
    juce::int64 length = 0;
    juce::AudioBuffer<float> audio;
};

// Returns a zeroed WavInfo when the file does not open as wav, so callers' rate and length checks
// fail instead of crashing.
WavInfo readWav (const juce::File& f)
{
    WavInfo info;
    juce::WavAudioFormat wav;
    // The true argument gives the reader ownership of the released input stream.
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    if (r == nullptr)
        return info;
    info.rate = r->sampleRate;
    info.channels = (int) r->numChannels;
    info.bits = (int) r->bitsPerSample;
    info.length = r->lengthInSamples;
    info.audio.setSize ((int) r->numChannels, (int) r->lengthInSamples);
    // Reads all frames into the buffer sized above; the two true flags fill both the left and
    // right channels.
    r->read (&info.audio, 0, (int) r->lengthInSamples, 0, true, true);
    return info;
}

// Inherits the folder redirection, so ring and music files land under a test root; fetch pins both
// the clock and the local time that names the saved file.
class Snurran : public testsupport::RedirectedFolders
{
protected:
    sn::FetchResult fetch (double bpm)
    {
        sn::FetchOptions o;
        o.nowMs = now;
        // juce::Time counts months from zero, which is why the month in the expected file name is
        // one more than the value passed here.
        o.localTime = juce::Time (2026, 11, 13, 21, 5, 9);
        // Cleared before each call so loads holds only what this fetch loaded.
        loads.clear();
        return sn::fetchSiblingBars (bpm, o, [this] (const juce::File& f) { loads.push_back (f); });
    }

    // Fixed millisecond clock that every header time in these tests is offset from.
    std::int64_t now = 1'800'000'000'000;
    std::vector<juce::File> loads;
};
} // namespace

// Writes past the end of the ring so the newest 30000 frames sit at the start, then checks they
// come back in order, oldest first, with a non-finite frame replaced by zeros.
TEST_F (Snurran, ReadsTheLastFramesOldestFirstAcrossTheWrap)
{
    SiblingRing ring;
    const std::uint64_t written = sn::ringFrames + 30000; // the newest frames have wrapped to the start
    ring.header (1, written, now);
    ring.frames (1, written, sn::readableFrames);
    ring.frame (1, written - 10, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    ring.save();

    std::unique_ptr<sn::RingMapping> map;
    ASSERT_TRUE (sn::openRingFile (map));
    std::vector<float> l, r;

    // A duration of 1.0 gives 48000 frames, the 48000 most recent before written.
    ASSERT_EQ (sn::readRingChannel (*map, 1, 1.0f, l, r), 48000);
    for (int k = 0; k < 48000; ++k)
    {
        // Output index k is ring frame written - 48000 + k, and its left value is its own frame
        // number; for k = 0 that is ringFrames + 30000 - 48000.
        const auto frame = (float) (written - 48000 + (std::uint64_t) k);
        if (k == 48000 - 10)
        {
            // The NaN and infinity pair written at frame written - 10 comes out as zeros in both
            // channels.
            EXPECT_EQ (l[(size_t) k], 0.0f);
            EXPECT_EQ (r[(size_t) k], 0.0f);
            continue;
        }
        ASSERT_EQ (l[(size_t) k], frame) << k;
        ASSERT_EQ (r[(size_t) k], -frame) << k;
    }

    // Never more than one second short of the ring, never more than was written.
    EXPECT_EQ (sn::readRingChannel (*map, 1, 60.0f, l, r), (int) sn::readableFrames);
    // Sixty seconds is capped at readableFrames, so the oldest sample returned is frame written -
    // readableFrames.
    EXPECT_EQ (l.front(), (float) (written - sn::readableFrames));
    EXPECT_EQ (sn::readRingChannel (*map, 9, 16.0f, l, r), 0);   // clamped to channel 3, empty
    // A NaN duration reads no frames.
    EXPECT_EQ (sn::readRingChannel (*map, 1, std::nanf (""), l, r), 0);
}

// A written count at the uint64 maximum still yields 768000 frames for 16 seconds, taken from
// inside the ring.
TEST_F (Snurran, HugeFrameCountFromThePeerStaysInsideTheRing)
{
    SiblingRing ring;
    const std::uint64_t written = std::numeric_limits<std::uint64_t>::max();
    ring.header (0, written, now);
    ring.save();
    std::unique_ptr<sn::RingMapping> map;
    ASSERT_TRUE (sn::openRingFile (map));
    std::vector<float> l, r;
    EXPECT_EQ (sn::readRingChannel (*map, 0, 16.0f, l, r), 768000);
}

// Live means the last write is less than 3000 ms old: 2999 is live and 3000 is not. A time in the
// future is live, and zero or a negative time never is.
TEST (SnurranClock, Liveness)
{
    const std::int64_t now = 1'800'000'000'000;
    struct Case { std::int64_t last; bool live; };
    const Case cases[] { { now, true }, { now - 2999, true }, { now - 3000, false }, { now - 60000, false },
                         { now + 10000, true }, { 0, false }, { -5, false } };
    for (const auto& c : cases)
        EXPECT_EQ (sn::isLive (c.last, now), c.live) << (now - c.last);
}

// barFrames scales inversely with bpm: 60 gives twice the 120 figure, and 200 gives 57600.
TEST (SnurranBars, At120Bpm)
{
    const int bar = sn::barFrames (120.0);
    EXPECT_EQ (bar, 96000);
    EXPECT_EQ (sn::barFrames (60.0), 192000);
    EXPECT_EQ (sn::barFrames (200.0), 57600);
    struct Case { int n, bars; };
    // barsAvailable counts only 4, 2, 1 or 0 bars: 383999 frames hold three full 96000-frame bars
    // but give 2, and 144000 gives 1.
    const Case cases[] { { 768000, 4 }, { 384000, 4 }, { 383999, 2 }, { 240000, 2 }, { 192000, 2 },
                         { 144000, 1 }, { 96000, 1 }, { 95999, 0 }, { 0, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (sn::barsAvailable (c.n, bar), c.bars) << c.n;
}

// Channel 0 is exactly 3000 ms old and so stale, which makes channel index 1 the first live one;
// the status shows it as channel 2. With 16 s plus 777 frames written, four 96000-frame bars are
// saved.
TEST_F (Snurran, FetchesFourBarsOfTheFirstLiveChannel)
{
    SiblingRing ring;
    const std::uint64_t written = 16 * 48000 + 777;
    ring.header (0, 5000000, now - 3000);      // stale
    ring.header (1, written, now - 100);
    ring.header (2, written, now - 100);
    for (std::uint64_t k = written - 768000; k < written; ++k)
        ring.frame (1, k, (float) ((k % 200) / 200.0), -0.25f);
    ring.save();

    const auto result = fetch (120.0);
    EXPECT_EQ (result.status, "SLUSS kanal 2: 4 takter");
    EXPECT_TRUE (result.failure.isEmpty());
    ASSERT_EQ (loads.size(), 1u);
    // The saved name joins the pinned local time with a fixed folder under the music folder.
    EXPECT_EQ (loads[0], gj::musicFolder().getChildFile ("Kvarnstorm/TORVA SLUSS/SLUSS 2026-12-13 21.05.09.wav"));

    const auto wav = readWav (loads[0]);
    EXPECT_EQ (wav.rate, 48000.0);
    EXPECT_EQ (wav.channels, 2);
    // Saved as 24 bits per sample, stereo, at 48000 Hz.
    EXPECT_EQ (wav.bits, 24);
    ASSERT_EQ (wav.length, 384000);
    // Four bars of 96000 make 384000 frames ending at written, so sample i is ring frame first +
    // i.
    const std::uint64_t first = written - 384000;
    for (int i : { 0, 1, 199, 383999 })
    {
        // The 1e-6 tolerance covers 24-bit quantisation of the ramp.
        EXPECT_NEAR (wav.audio.getSample (0, i), (float) (((first + (std::uint64_t) i) % 200) / 200.0), 1.0e-6) << i;
        EXPECT_NEAR (wav.audio.getSample (1, i), -0.25f, 1.0e-6);
    }

    // A second fetch in the same second never overwrites the first file.
    const auto again = fetch (30.0); // clamped to 60: 4 bars of 192000 fill the 16 s
    EXPECT_EQ (again.status, "SLUSS kanal 2: 4 takter");
    ASSERT_EQ (loads.size(), 1u);
    // loads[0] now holds the second file; its path differs from the first result's, so both files
    // coexist.
    EXPECT_NE (loads[0], result.loaded);
    EXPECT_EQ (readWav (result.loaded).length, 384000);
    // At the clamped 60 bpm a bar is 192000 frames, so four bars fill all 768000.
    EXPECT_EQ (readWav (loads[0]).length, 768000);
}

// A live channel with 95999 frames falls one frame short of a 96000-frame bar, so nothing is
// loaded or written.
TEST_F (Snurran, LiveChannelWithLessThanABar)
{
    SiblingRing ring;
    ring.header (3, 95999, now);
    ring.save();
    const auto result = fetch (120.0);
    EXPECT_EQ (result.status, tv::utf8 ("SLUSS spelar men har inte hunnit en hel takt än"));
    EXPECT_TRUE (loads.empty());
    // An empty output folder shows no partial wav was left behind.
    EXPECT_FALSE (gj::musicFolder().getChildFile ("Kvarnstorm/TORVA SLUSS").getNumberOfChildFiles (juce::File::findFiles) > 0);
}

// A header with the wrong magic is reset in place to the magic, version 1 and zeros, while a valid
// header on another channel keeps its values.
TEST_F (Snurran, HeaderRepairResetsOnlyDamagedChannels)
{
    SiblingRing ring;
    ring.header (0, 1234, now - 10);
    ring.header (2, 99999, now, 0xdeadbeef);
    ring.save();

    std::unique_ptr<sn::RingMapping> map;
    ASSERT_TRUE (sn::openRingFile (map));
    const auto repaired = sn::readHeader (*map, 2);
    EXPECT_EQ (repaired.magic, sn::magic);
    EXPECT_EQ (repaired.version, 1u);
    EXPECT_EQ (repaired.writtenFrames, 0u);
    EXPECT_EQ (repaired.lastWriteMs, 0);
    const auto kept = sn::readHeader (*map, 0);
    EXPECT_EQ (kept.writtenFrames, 1234u);
    EXPECT_EQ (kept.lastWriteMs, now - 10);
    // Channel 0, written 10 ms before now, stays live after the repair.
    EXPECT_EQ (sn::firstLiveChannel (*map, now), 0);
    // Releases the mapping before the file is read back with ordinary file reads.
    map.reset();

    // The repair reached the file, byte for byte as the sibling reads it.
    juce::MemoryBlock data;
    ASSERT_TRUE (sn::ringFile().loadFileAsData (data));
    // Skips to the start of channel 2's header.
    const auto* p = static_cast<const unsigned char*> (data.getData()) + 2 * sn::channelBytes;
    // The expected bytes are the magic's four bytes followed by version 1 as four bytes, low byte
    // first.
    EXPECT_EQ (std::vector<unsigned char> (p, p + 8), (std::vector<unsigned char> { 0x4E, 0x52, 0x4E, 0x53, 1, 0, 0, 0 }));
}

// A ring file of the wrong size is replaced by a full-size file under a new inode instead of being
// resized in place, so a process still mapping the old file keeps its old bytes.
TEST_F (Snurran, WrongSizeRingIsReplacedByRenameNotTruncated)
{
    ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
    const auto file = sn::ringFile();
    ASSERT_TRUE (file.replaceWithText ("a peer's old ring"));
    // A peer holding the old file mapped keeps readable pages.
    auto peer = sn::RingMapping::map (file);
    ASSERT_NE (peer, nullptr);
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);

    std::unique_ptr<sn::RingMapping> map;
    ASSERT_TRUE (sn::openRingFile (map));
    EXPECT_EQ (file.getSize(), (juce::int64) sn::fileBytes);
    struct stat after {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &after), 0);
    // A different inode shows a new file took the name.
    EXPECT_NE (before.st_ino, after.st_ino);
    // The peer's mapping still reads the original text.
    EXPECT_EQ (std::memcmp (peer->data(), "a peer's old ring", 17), 0);
    // The new ring has no live channel, which is reported as -1.
    EXPECT_EQ (sn::firstLiveChannel (*map, now), -1);
    EXPECT_EQ (sn::readHeader (*map, 3).magic, sn::magic);
    // Exactly one file remains, with or without hidden files counted, so the old file was not left
    // beside it under another name.
    EXPECT_EQ (sn::ringFolder().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (sn::ringFolder().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

// Fetch falls back to the first existing sibling channel file when there is no ring file or the
// ring has no live channel, and loads nothing when neither exists.
TEST_F (Snurran, FallsBackToTheSiblingsChannelFiles)
{
    // No ring file: it is never created, and channel 3's file is the first that exists.
    ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
    ASSERT_TRUE (sn::channelFile (3).replaceWithText ("x"));
    ASSERT_TRUE (sn::channelFile (4).replaceWithText ("x"));
    auto result = fetch (120.0);
    EXPECT_EQ (result.status, "Senaste SLUSS-filen (kanal 3)");
    ASSERT_EQ (loads.size(), 1u);
    EXPECT_EQ (loads[0], sn::channelFile (3));
    // Falling back must not create the ring file.
    EXPECT_FALSE (sn::ringFile().exists());

    // A ring with no live channel falls back the same way.
    SiblingRing ring;
    // Exactly 3000 ms old, so not live.
    ring.header (0, 500000, now - 3000);
    ring.save();
    result = fetch (120.0);
    EXPECT_EQ (result.status, "Senaste SLUSS-filen (kanal 3)");

    // Nothing at all.
    sn::channelFile (3).deleteFile();
    sn::channelFile (4).deleteFile();
    result = fetch (120.0);
    // With no ring and no channel file, the status is the not-found text.
    EXPECT_TRUE (result.status.startsWith ("Hittar"));
    EXPECT_EQ (result.status, tv::utf8 ("Hittar ingen SLUSS. Starta SLUSS och låt den spela en stund."));
    EXPECT_TRUE (loads.empty());
}

// Each case resets the ring folder, builds its files and checks the status text under both
// languages.
TEST_F (Snurran, StatusTextsInBothLanguages)
{
    // Each outcome of a fetch, with the text the panel shows in Swedish and in English. The word
    // parts that have a row are translated; "SLUSS kanal " has none and stays as it is.
    struct Case
    {
        const char* what;
        int liveChannel;          // -1: no live channel
        std::uint64_t written;    // frames in the live channel
        bool ring, siblingFile;   // which files lie in the ring folder
        const char *swedish, *english;
    };
    const Case cases[] {
        { "nothing", -1, 0, false, false, "Hittar ingen SLUSS. Starta SLUSS och låt den spela en stund.",
          "Can't find SLUSS. Start SLUSS and let it play for a while." },
        { "empty ring", -1, 0, true, false, "Hittar ingen SLUSS. Starta SLUSS och låt den spela en stund.",
          "Can't find SLUSS. Start SLUSS and let it play for a while." },
        { "less than a bar", 1, 95999, true, false, "SLUSS spelar men har inte hunnit en hel takt än",
          "SLUSS is playing but has not finished a whole bar yet" },
        { "one bar", 0, 96000, true, false, "SLUSS kanal 1: 1 takt", "SLUSS kanal 1: 1 bar" },
        { "four bars", 2, 400000, true, false, "SLUSS kanal 3: 4 takter", "SLUSS kanal 3: 4 bars" },
        { "sibling's file", -1, 0, false, true, "Senaste SLUSS-filen (kanal 3)", "Latest SLUSS file (channel 3)" },
    };

    // LanguageScope restores the language flags when each pass ends.
    for (const bool english : { false, true })
    {
        const testsupport::LanguageScope language (english);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Each case starts from an empty ring folder, so files from the previous case cannot
            // change its outcome.
            sn::ringFile().deleteFile();
            sn::channelFile (3).deleteFile();
            if (c.ring)
            {
                SiblingRing ring;
                // Channel 0 is always stale, so only liveChannel can be live.
                ring.header (0, 500000, now - 3000); // stale
                if (c.liveChannel >= 0)
                    ring.header (c.liveChannel, c.written, now);
                ring.save();
            }
            if (c.siblingFile)
            {
                ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
                ASSERT_TRUE (sn::channelFile (3).replaceWithText ("x"));
            }
            EXPECT_EQ (fetch (120.0).status, tv::utf8 (english ? c.english : c.swedish));
        }
    }
}

// A live channel with 200000 frames has two bars to save, but the output folder cannot be made:
// the error goes into failure, nothing is loaded, and since no channel file exists the status is
// the not-found text.
TEST_F (Snurran, FailedWriteIsReportedNotLoaded)
{
    SiblingRing ring;
    ring.header (0, 200000, now);
    ring.save();
    // The Music folder is a plain file, so no folder can be made under it.
    ASSERT_TRUE (root.getChildFile ("Music").replaceWithText ("not a folder"));

    const auto result = fetch (120.0);
    EXPECT_TRUE (result.failure.startsWith ("Kunde inte spara"));
    EXPECT_TRUE (loads.empty());
    EXPECT_TRUE (result.status.startsWith ("Hittar"));
}

// nextFreeFile adds " (2)" before the extension when the name is taken. writeStereoWav24 refuses
// to write over an existing file and leaves no temporary file, so the folder ends with exactly two
// files.
TEST_F (Snurran, WavWriterTakesTheNextFreeNameAndLeavesNoTemporaryFiles)
{
    const auto folder = root.getChildFile ("w");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("a.wav").replaceWithText ("keep"));
    const auto target = tv::nextFreeFile (folder, "a.wav");
    EXPECT_EQ (target.getFileName(), "a (2).wav");
    const float l[3] { 0.5f, -0.5f, 0.0f };
    // With a null right channel, the right side reads back equal to the left, as the -0.5 check at
    // sample 1 shows.
    EXPECT_TRUE (tv::writeStereoWav24 (target, l, nullptr, 3, 44100.0));
    EXPECT_FALSE (tv::writeStereoWav24 (target, l, nullptr, 3, 44100.0)); // never over an existing file
    EXPECT_EQ (folder.getChildFile ("a.wav").loadFileAsString(), "keep");
    const auto wav = readWav (target);
    EXPECT_EQ (wav.rate, 44100.0);
    ASSERT_EQ (wav.length, 3);
    EXPECT_NEAR (wav.audio.getSample (1, 1), -0.5f, 1.0e-6);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 2);
}
