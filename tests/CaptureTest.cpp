// Capture store: sizes and fallbacks, ring wrap-around, notes, peaks and the block writer.
#include "kit/GuldCapture.h"
#include "processor/TorvaProcessor.h"
#include "support/AllocCounter.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <utility>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace
{
// A rate whose ten minutes round down to 4096 frames, so wrap-around is cheap to reach.
constexpr double tinyRate = 6.9;

float sampleFor (uint64_t n)
{
    return (float) ((int) (n % 60001) - 30000) / 32767.0f;
}
} // namespace

TEST (Capture, SizesAtCommonRatesAndPrepareKeepsOrEmpties)
{
    gj::GuldCapture c;
    EXPECT_EQ (c.capacity, 0u);
    EXPECT_DOUBLE_EQ (c.bpm.load(), 124.0);
    EXPECT_DOUBLE_EQ (c.sampleRate, 48000.0);
    c.appendFrame (0.5f, 0.5f);   // nothing while unprepared
    EXPECT_EQ (c.framesWritten.load(), 0u);

    c.prepare (48000.0);
    EXPECT_EQ (c.capacity, 28800000u);
    EXPECT_EQ (c.peaks.size(), 28125u);
    EXPECT_EQ (c.notes.size(), 65536u);
    EXPECT_EQ (c.audio.size(), 2u * 28800000u);

    c.appendFrame (0.25f, -0.25f);
    c.appendNote (36, 100);
    c.prepare (48000.0);   // same size: everything stays
    EXPECT_EQ (c.framesWritten.load(), 1u);
    EXPECT_EQ (c.notesWritten.load(), 1u);

    c.prepare (44100.0);   // new size: emptied
    EXPECT_EQ (c.capacity, 26459136u);
    EXPECT_EQ (c.peaks.size(), 25839u);
    EXPECT_EQ (c.framesWritten.load(), 0u);
    EXPECT_EQ (c.notesWritten.load(), 0u);
    c.appendFrame (0.25f, -0.25f);
    c.prepare (44100.0);
    EXPECT_EQ (c.framesWritten.load(), 1u);
}

#if defined(__linux__)
// Every page of the ring is backed once prepare returns, so the audio thread's first pass through
// it never faults; and the ring reads as silence although prepare no longer writes it.
TEST (Capture, PrepareCommitsAZeroRing)
{
    const auto residentAndZero = [] (const gj::GuldCapture& c)
    {
        const size_t page = (size_t) ::sysconf (_SC_PAGESIZE);
        const auto begin = (uintptr_t) c.audio.data() & ~(uintptr_t) (page - 1);
        const auto end = (uintptr_t) (c.audio.data() + c.audio.size());
        std::vector<unsigned char> resident ((end - begin + page - 1) / page);
        if (::mincore ((void*) begin, end - begin, resident.data()) != 0)
            return false;
        for (auto r : resident)
            if ((r & 1) == 0)
                return false;
        return std::all_of (c.audio.begin(), c.audio.end(), [] (int16_t v) { return v == 0; });
    };

    gj::GuldCapture c;
    c.prepare (48000.0);
    EXPECT_TRUE (residentAndZero (c));
    for (int i = 0; i < 5000; ++i)
        c.appendFrame (0.5f, -0.5f);
    c.prepare (44100.0);   // a new ring after one that was written
    EXPECT_TRUE (residentAndZero (c));
}
#endif

TEST (Capture, FallsBackToTwoMinutesThenToAnEmptyStore)
{
    gj::GuldCapture c;
    c.maxFramesForTesting = gj::GuldCapture::framesFor (1000.0, 2);
    c.prepare (1000.0);
    EXPECT_EQ (c.capacity, 119808u);   // 120000 rounded down to whole runs
    EXPECT_EQ (c.peaks.size(), 117u);

    c.maxFramesForTesting = 1000;   // not even two minutes
    c.prepare (1000.0);
    EXPECT_EQ (c.capacity, 0u);
    c.appendFrame (0.5f, 0.5f);
    c.appendNote (36, 100);
    EXPECT_EQ (c.framesWritten.load(), 0u);
    std::vector<float> l { 7.0f }, r { 7.0f };
    EXPECT_EQ (c.readAudio (0, 100, l, r), 0u);
    EXPECT_EQ (l.size(), 1u);

    c.maxFramesForTesting = UINT64_MAX;   // the next prepare at the same rate tries ten minutes again
    c.prepare (1000.0);
    EXPECT_EQ (c.capacity, 599040u);

    gj::GuldCapture bad;
    bad.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (bad.capacity, 0u);
}

TEST (Capture, RingWrapsAndReadsBackTheExactHeldFrames)
{
    gj::GuldCapture c;
    c.prepare (tinyRate);
    ASSERT_EQ (c.capacity, 4096u);
    const uint64_t total = 10000;
    for (uint64_t n = 0; n < total; ++n)
        c.appendFrame (sampleFor (n), -sampleFor (n + 7));

    std::vector<float> l, r;
    EXPECT_EQ (c.readAudio (0, total, l, r), 4096u);
    for (uint64_t k = 0; k < 4096; ++k)
    {
        const uint64_t n = total - 4096 + k;
        ASSERT_EQ (l[(size_t) k], sampleFor (n)) << n;
        ASSERT_EQ (r[(size_t) k], -sampleFor (n + 7)) << n;
    }

    // A middle range that straddles the ring's end.
    EXPECT_EQ (c.readAudio (8000, 8300, l, r), 300u);
    EXPECT_EQ (l.front(), sampleFor (8000));
    EXPECT_EQ (l.back(), sampleFor (8299));

    // Ranges outside the held frames leave the vectors as they were.
    l.assign (3, 9.0f);
    r.assign (3, 9.0f);
    EXPECT_EQ (c.readAudio (0, total - 4096, l, r), 0u);
    EXPECT_EQ (c.readAudio (total, total + 50, l, r), 0u);
    EXPECT_EQ (l, std::vector<float> (3, 9.0f));

    // Appending in blocks that straddle the ring's end and the peak runs stores the same ring,
    // peak bytes and counters as frame by frame.
    gj::GuldCapture b;
    b.prepare (tinyRate);
    std::vector<float> bl, br;
    for (uint64_t n = 0; n < total; ++n)
    {
        bl.push_back (sampleFor (n));
        br.push_back (-sampleFor (n + 7));
    }
    for (uint64_t at = 0; at < total; at += 333)
    {
        const int m = (int) std::min<uint64_t> (333, total - at);
        b.appendFrames (bl.data() + at, br.data() + at, m);
    }
    EXPECT_EQ (b.framesWritten.load(), total);
    EXPECT_EQ (b.peakFrames, c.peakFrames);
    EXPECT_EQ (b.runningPeak, c.runningPeak);
    EXPECT_TRUE (std::equal (b.audio.begin(), b.audio.end(), c.audio.begin(), c.audio.end()));
    for (size_t j = 0; j < c.peaks.size(); ++j)
        EXPECT_EQ (b.peaks[j].load(), c.peaks[j].load()) << j;
}

TEST (Capture, SamplesClampRoundAndPeakBytes)
{
    gj::GuldCapture c;
    c.prepare (tinyRate);
    c.appendFrame (1.5f, -2.0f);
    c.appendFrame (0.5f / 32767.0f, 1.5f / 32767.0f);   // ties go to even
    c.appendFrame (std::numeric_limits<float>::quiet_NaN(), 0.0f);
    EXPECT_EQ (c.audio[0], 32767);
    EXPECT_EQ (c.audio[1], -32767);
    EXPECT_EQ (c.audio[2], 0);
    EXPECT_EQ (c.audio[3], 2);
    EXPECT_EQ (c.audio[4], 0);
    for (int i = 3; i < 1024; ++i)
        c.appendFrame (0.0f, 0.0f);
    EXPECT_EQ (c.peaks[0], 255);
    for (int i = 0; i < 1024; ++i)
        c.appendFrame (i == 500 ? -0.5f : 0.1f, 0.0f);
    EXPECT_EQ (c.peaks[1], 127);
    EXPECT_EQ (c.peakFrames, 0);
}

namespace
{
// The store written one frame at a time, straight from the frame rule: what the block writer has
// to match bit for bit.
struct FrameByFrame
{
    explicit FrameByFrame (uint64_t frames) : audio ((size_t) (2 * frames)), peaks ((size_t) (frames / 1024)), capacity (frames) {}

    void append (float l, float r)
    {
        const auto stored = [] (float x)
        {
            const float c = std::min (1.0f, std::max (-1.0f, x));
            return x != x ? (int16_t) 0 : (int16_t) std::nearbyint (c * 32767.0f);
        };
        const uint64_t i = written % capacity;
        audio[(size_t) (2 * i)] = stored (l);
        audio[(size_t) (2 * i + 1)] = stored (r);
        if (std::abs (l) > peak)
            peak = std::abs (l);
        if (std::abs (r) > peak)
            peak = std::abs (r);
        if (++run == 1024)
        {
            peaks[(size_t) (i / 1024)] = (uint8_t) std::min (255.0f, peak * 255.0f);
            peak = 0.0f;
            run = 0;
        }
        ++written;
    }

    std::vector<int16_t> audio;
    std::vector<uint8_t> peaks;
    uint64_t capacity = 0, written = 0;
    float peak = 0.0f;
    int32_t run = 0;
};

uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}
} // namespace

TEST (Capture, BlockWriterMatchesTheFrameRuleBitForBit)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Values where clamping, rounding, the NaN rule or the peak's comparison could go astray.
    const std::vector<float> edges { nan, -nan, inf, -inf, 0.0f, -0.0f, 1.0f, -1.0f, std::nextafter (1.0f, 2.0f),
                                     -std::nextafter (1.0f, 2.0f), 1e30f, -1e30f, 0.5f / 32767.0f, 1.5f / 32767.0f,
                                     -2.5f / 32767.0f, 1e-40f, -1e-40f, 0.99999f, 254.5f / 255.0f, 2.0f };
    struct Case
    {
        const char* name;
        int rounding;
        std::vector<int> blocks;                  // block lengths, used in turn
        std::function<float (std::mt19937&)> sample;
    };
    const auto anyOf = [&edges] (std::mt19937& g) { return edges[g() % edges.size()]; };
    const auto loud = [] (std::mt19937& g) { return std::uniform_real_distribution<float> (-1.5f, 1.5f) (g); };
    // Mostly NaN and quiet values, with a rare loud frame that must still set its run's byte.
    const auto sparse = [] (std::mt19937& g)
    {
        const auto u = g() % 1000;
        return u < 500 ? std::numeric_limits<float>::quiet_NaN() : (u < 998 ? 0.001f : (u % 2 ? 0.8f : -0.6f));
    };
    const Case cases[] = {
        { "random, odd blocks", FE_TONEAREST, { 333, 1, 7, 1023, 15 }, loud },
        { "edges, odd blocks", FE_TONEAREST, { 9, 31, 1025, 3, 8 }, anyOf },
        { "edges, blocks of whole runs", FE_TONEAREST, { 1024, 2048, 8 }, anyOf },
        { "NaN-heavy, blocks past the ring", FE_TONEAREST, { 5000, 17, 4097 }, sparse },
        { "random, rounding up", FE_UPWARD, { 100, 513, 11 }, loud },
        { "edges, rounding toward zero", FE_TOWARDZERO, { 77, 1024, 5 }, anyOf },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.name);
        gj::GuldCapture c;
        c.prepare (tinyRate);
        ASSERT_EQ (c.capacity, 4096u);
        FrameByFrame ref (c.capacity);
        std::mt19937 gen (7);
        const int oldMode = std::fegetround();
        std::fesetround (t.rounding);
        bool same = true;
        // Three times round the ring, checking everything the writer keeps after every block.
        for (size_t b = 0; same && ref.written < 3 * c.capacity; ++b)
        {
            const int m = t.blocks[b % t.blocks.size()];
            std::vector<float> l ((size_t) m), r ((size_t) m);
            for (int k = 0; k < m; ++k)
            {
                l[(size_t) k] = t.sample (gen);
                r[(size_t) k] = t.sample (gen);
                ref.append (l[(size_t) k], r[(size_t) k]);
            }
            c.appendFrames (l.data(), r.data(), m);
            same = c.framesWritten.load() == ref.written && c.framesClaimed.load() == ref.written
                   && c.peakFrames == ref.run && bitsOf (c.runningPeak) == bitsOf (ref.peak)
                   && std::equal (c.audio.begin(), c.audio.end(), ref.audio.begin(), ref.audio.end())
                   && std::equal (c.peaks.begin(), c.peaks.end(), ref.peaks.begin(), ref.peaks.end(),
                                  [] (const auto& a, uint8_t e) { return a.load() == e; });
            EXPECT_TRUE (same) << "after block " << b << " of " << m << " frames";
        }
        std::fesetround (oldMode);
    }
}

TEST (Capture, VelocitiesAndTheLastNotesOfAFullRing)
{
    gj::GuldCapture c;
    c.prepare (tinyRate);
    const std::pair<int, int> table[] = { { 127, 127 }, { 1, 1 }, { 9, 8 }, { 13, 12 }, { 18, 17 }, { 26, 25 },
                                          { 36, 35 }, { 52, 51 }, { 72, 71 }, { 104, 103 }, { 100, 100 } };
    for (auto [in, out] : table)
    {
        c.appendNote (38, in);
        const auto notes = c.notesIn (0, 1);
        ASSERT_FALSE (notes.empty());
        EXPECT_EQ (notes.back().velocity, out) << in;
        EXPECT_EQ (notes.back().lane, 2);
        EXPECT_EQ (notes.back().note, 38);
        EXPECT_EQ (notes.back().lengthSixteenths, 1);
    }

    c.prepare (tinyRate + 20.0);
    for (int k = 0; k < 70000; ++k)
    {
        c.appendNote (36 + k % 6, 100);
        c.appendFrame (0.0f, 0.0f);
    }
    const auto notes = c.notesIn (0, UINT64_MAX);
    ASSERT_EQ (notes.size(), 65536u);
    EXPECT_EQ (notes.front().samplePos, 70000u - 65536u);
    EXPECT_EQ (notes.back().samplePos, 69999u);
    EXPECT_EQ (c.notesIn (69990, 69995).size(), 5u);
}

TEST (Capture, WriteCaptureSplitsTheBlockAtEventsAndNeverAllocates)
{
    TorvaProcessor p;
    p.capture.prepare (tinyRate);
    float left[64], right[64];
    for (int i = 0; i < 64; ++i)
    {
        left[i] = (float) i / 32767.0f;
        right[i] = -(float) i / 32767.0f;
    }
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (16, 41, (juce::uint8) 90), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8) 90), 12);   // not a lane note
    midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 0), 13);    // velocity 0
    midi.addEvent (juce::MidiMessage::noteOff (1, 38), 14);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 15);
    midi.addEvent (juce::MidiMessage::noteOn (2, 39, (juce::uint8) 64), 900);  // beyond the block

    p.capture.appendFrame (0.0f, 0.0f);   // the block starts at capture frame 1
    {
        testsupport::ScopedAllocCounter counter;
        p.writeCapture (left, right, 64, midi);
        EXPECT_EQ (counter.counts().allocations, 0);
        EXPECT_EQ (counter.counts().frees, 0);
    }
    EXPECT_EQ (p.capture.framesWritten.load(), 65u);
    const auto notes = p.capture.notesIn (0, 1000);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].samplePos, 1u);
    EXPECT_EQ (notes[1].samplePos, 11u);
    EXPECT_EQ (notes[1].lane, 5);
    EXPECT_EQ (notes[2].samplePos, 65u);
    std::vector<float> l, r;
    ASSERT_EQ (p.capture.readAudio (1, 65, l, r), 64u);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (l[(size_t) i], left[i]);
}

TEST (Capture, ProcessorCapturesOnlyWhileTheBeatRuns)
{
    TorvaProcessor p;
    testsupport::HostHarness host (p);
    host.prepare (48000.0, 512);
    EXPECT_EQ (p.capture.capacity, 28800000u);
    host.playHead.bpm = 97.0;
    host.render (4096, 512);
    EXPECT_EQ (p.capture.framesWritten.load(), 0u);
    EXPECT_DOUBLE_EQ (p.capture.bpm.load(), 97.0);

    host.playHead.playing = true;
    juce::MidiBuffer all;
    const auto out = host.render (48000, 700, {}, &all);
    EXPECT_EQ (p.capture.framesWritten.load(), 48000u);
    int laneNotes = 0;
    for (const auto m : all)
        if (m.getMessage().isNoteOn() && m.getMessage().getNoteNumber() >= 36 && m.getMessage().getNoteNumber() <= 41)
            ++laneNotes;
    EXPECT_EQ (p.capture.notesWritten.load(), (uint64_t) laneNotes);
    std::vector<float> l, r;
    ASSERT_EQ (p.capture.readAudio (0, 48000, l, r), 48000u);
    for (int i = 0; i < 48000; i += 97)
        ASSERT_NEAR (l[(size_t) i], juce::jlimit (-1.0f, 1.0f, out.getSample (0, i)), 1.0f / 32767.0f) << i;
}

TEST (Capture, ReadersDuringPrepareNeverSeeReplacedStorage)
{
    // The writer only ever writes 0.1 and note 36 at velocity 100: a reader that sees anything
    // else read storage that prepare was replacing or clearing.
    gj::GuldCapture c;
    c.prepare (tinyRate);
    const float written = std::round (0.1f * 32767.0f) / 32767.0f;
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 }, reads { 0 };
    std::thread reader ([&]
    {
        std::vector<float> l, r;
        while (! done.load())
        {
            const auto n = c.readAudio (0, UINT64_MAX, l, r);
            for (size_t i = 0; i < n; ++i)
                if (std::abs (l[i] - written) > 1.0f / 32767.0f || std::abs (r[i] - written) > 1.0f / 32767.0f)
                    ++wrong;
            for (const auto& note : c.notesIn (0, UINT64_MAX))
                if (note.note != 36 || note.velocity != 100)
                    ++wrong;
            c.copyPeaks();
            if (n > 0)
                ++reads;
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        c.prepare (tinyRate + (i % 2) * 10.0);
        for (int k = 0; k < 3000; ++k)
            c.appendFrame (0.1f, 0.1f);
        c.appendNote (36, 100);
    }
    // The reader has had its turn at least once before the end.
    for (int waited = 0; reads.load() == 0 && waited < 5000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    done = true;
    reader.join();
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (wrong.load(), 0);
}

TEST (Capture, ReadersLeaveOutWhatTheWriterOverwroteDuringTheCopy)
{
    // A ring that has wrapped: frame n holds sampleFor (n); note k was appended after frame k.
    const auto filled = [] (gj::GuldCapture& c)
    {
        c.prepare (tinyRate);
        for (uint64_t n = 0; n < 65546; ++n)
        {
            c.appendFrame (sampleFor (n), 0.0f);
            c.appendNote (36, 100);
        }
    };
    // The writer runs on by 100 frames and 5 notes while a reader copies.
    const auto runOnOnce = [] (gj::GuldCapture& c)
    {
        c.afterCopyForTesting = [&c, done = false]() mutable
        {
            if (std::exchange (done, true))
                return;
            for (int k = 0; k < 100; ++k)
                c.appendFrame (sampleFor (c.framesWritten.load()), 0.0f);
            for (int k = 0; k < 5; ++k)
                c.appendNote (37, 100);
        };
    };

    // The writer is part-way through a block while a reader copies: it has claimed 100 frames and
    // stored them over the oldest, but not yet counted them.
    const auto midBlockOnce = [] (gj::GuldCapture& c)
    {
        c.afterCopyForTesting = [&c, done = false]() mutable
        {
            if (std::exchange (done, true))
                return;
            const uint64_t n = c.framesWritten.load();
            c.framesClaimed.store (n + 100);
            for (uint64_t k = 0; k < 100; ++k)
                c.audio[(size_t) (2 * ((n + k) % c.capacity))] = -1;
        };
    };

    struct Case { void (*writer) (gj::GuldCapture&); uint64_t from, to, first, count; };
    for (const auto t : { Case { runOnOnce, 0, 65546, 65646 - 4096 + 1, 4096 - 101 },      // the oldest 101 went
                          Case { runOnOnce, 65000, 65500, 65000, 500 },                    // untouched by the writer
                          Case { midBlockOnce, 0, 65546, 65646 - 4096 + 1, 4096 - 101 } })
    {
        gj::GuldCapture c;
        filled (c);
        t.writer (c);
        std::vector<float> l, r;
        uint64_t first = 0;
        EXPECT_EQ (c.readAudio (t.from, t.to, l, r, &first), t.count);
        EXPECT_EQ (first, t.first);
        ASSERT_EQ (l.size(), t.count);
        for (uint64_t k = 0; k < t.count; ++k)
            ASSERT_EQ (l[(size_t) k], sampleFor (first + k)) << k;
    }

    // Notes 10..65545 were held; the writer's five overwrote the slots of notes 10..14 and was
    // running, so 15 may have been changing too.
    gj::GuldCapture c;
    filled (c);
    runOnOnce (c);
    const auto notes = c.notesIn (0, UINT64_MAX);
    ASSERT_EQ (notes.size(), 65546u - 16u);
    EXPECT_EQ (notes.front().samplePos, 17u);
    for (const auto& n : notes)
        ASSERT_EQ (n.note, 36);
}
