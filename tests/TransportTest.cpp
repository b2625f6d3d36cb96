/*
 * Checks tv::Transport, which turns a host position (or none) and the SPELA flag into one block's
 * beat span, tempo and bar-line flag. Without a playing host, an internal clock supplies the
 * position and starts at beat 0 when SPELA turns on. A playing host is followed, including jumps
 * and negative pre-roll. Tempo is held to 30..300 BPM with 128 as the fallback, and the position
 * falls back from ppq to seconds to the internal clock.
 */
#include "processor/Transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// A host that reports its position, playing state, tempo and ppq. Seconds are left at their
// default, so the fallback test sets them itself.
tv::HostTransport hostAt (double ppq, bool playing = true, double bpm = 120.0)
{
    tv::HostTransport h;
    h.hasPosition = true;
    h.playing = playing;
    h.hasBpm = true;
    h.bpm = bpm;
    h.hasPpq = true;
    h.ppq = ppq;
    return h;
}
} // namespace

TEST (Transport, NoPlayHeadPlaysNothingUntilSpelaWhichStartsAtBeatZero)
{
    tv::Transport tr;
    auto t = tr.advance ({}, false, block, rate);
    EXPECT_DOUBLE_EQ (t.tempo, 128.0);
    EXPECT_FALSE (t.playing);
    EXPECT_FALSE (t.hostPlaying);
    EXPECT_DOUBLE_EQ (t.beatsPerSample, 128.0 / 60.0 / rate);
    tr.advance ({}, false, block, rate); // the internal clock runs on while stopped

    t = tr.advance ({}, true, block, rate);
    EXPECT_TRUE (t.playing);
    EXPECT_TRUE (tr.internalRunning);
    EXPECT_DOUBLE_EQ (t.start, 0.0);
    EXPECT_TRUE (t.barLine);

    const double b = t.beatsPerSample;
    t = tr.advance ({}, true, block, rate);
    EXPECT_DOUBLE_EQ (t.start, block * b);
    EXPECT_DOUBLE_EQ (t.end, 2 * block * b);

    // SPELA off and on again restarts at 0.
    tr.advance ({}, false, block, rate);
    EXPECT_FALSE (tr.internalRunning);
    t = tr.advance ({}, true, block, rate);
    EXPECT_DOUBLE_EQ (t.start, 0.0);
}

TEST (Transport, HostTempoIsHeldToRangeAndBadTempoMeansNone)
{
    struct Case { double bpm; double expected; };
    // Tempos below 30 are raised to 30 and tempos above 300 are lowered to 300. Zero, negative,
    // NaN and infinite tempos fall back to the 128 default.
    const Case cases[] { { 20.0, 30.0 }, { 400.0, 300.0 }, { 97.5, 97.5 }, { 0.0, 128.0 }, { -10.0, 128.0 },
                         { std::numeric_limits<double>::quiet_NaN(), 128.0 },
                         { std::numeric_limits<double>::infinity(), 128.0 } };
    for (const auto& c : cases)
    {
        tv::Transport tr;
        const auto t = tr.advance (hostAt (1.0, true, c.bpm), false, block, rate);
        EXPECT_DOUBLE_EQ (t.tempo, c.expected) << c.bpm;
        EXPECT_TRUE (std::isfinite (t.beatsPerSample) && t.beatsPerSample > 0.0) << c.bpm;
    }

    // A missing or broken sample rate never gives a zero or non-finite step.
    for (double r : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        tv::Transport tr;
        const auto t = tr.advance (hostAt (0.0), false, block, r);
        EXPECT_TRUE (std::isfinite (t.beatsPerSample) && t.beatsPerSample > 0.0);
        EXPECT_TRUE (std::isfinite (tr.internalPpq));
    }
}

TEST (Transport, HostPlayingIsFollowedIncludingJumpsAndPreRoll)
{
    tv::Transport tr;
    auto t = tr.advance (hostAt (8.0), true, block, rate); // SPELA is ignored while the host plays
    EXPECT_TRUE (t.playing);
    EXPECT_TRUE (t.hostPlaying);
    EXPECT_FALSE (tr.internalRunning);
    EXPECT_DOUBLE_EQ (t.start, 8.0);
    EXPECT_DOUBLE_EQ (t.tempo, 120.0);
    // At 120 BPM and 48 kHz a beat lasts 24000 samples, so 512 samples move the end on by
    // 512/24000, about 0.0213 beats.
    EXPECT_DOUBLE_EQ (t.end, 8.0 + block * 2.0 / rate);

    t = tr.advance (hostAt (0.5), false, block, rate); // a jump back is followed at once
    EXPECT_DOUBLE_EQ (t.start, 0.5);
    EXPECT_FALSE (t.barLine);

    t = tr.advance (hostAt (-2.0), false, block, rate); // pre-roll
    EXPECT_DOUBLE_EQ (t.start, -2.0);
    EXPECT_FALSE (t.barLine);
    t = tr.advance (hostAt (-0.01), false, block, rate); // crossing beat 0 is a bar line
    EXPECT_TRUE (t.barLine);
    t = tr.advance (hostAt (-4.0), false, block, rate);
    // -4.0 is itself a bar line, and a block that starts on a bar line counts, just as 4.0..4.1
    // does below.
    EXPECT_TRUE (t.barLine);

    // Host stopped, no SPELA: not playing, the internal clock goes on from the last position.
    t = tr.advance (hostAt (3.0, false), false, block, rate);
    EXPECT_FALSE (t.playing);
}

TEST (Transport, HostRepeatingOnePositionIsFollowedSmoothlyByTheInternalClock)
{
    tv::Transport tr;
    const double b = 2.0 / rate;
    // The same ppq in every block counts as no movement, so the internal clock carries on from
    // 10.0 by about 0.0213 beats per call.
    for (int k = 0; k < 6; ++k)
    {
        const auto t = tr.advance (hostAt (10.0), false, block, rate);
        EXPECT_NEAR (t.start, 10.0 + k * block * b, 1e-9) << "block " << k;
    }
    // When the host moves again it is followed.
    EXPECT_DOUBLE_EQ (tr.advance (hostAt (12.0), false, block, rate).start, 12.0);
}

TEST (Transport, PositionFallsBackToSecondsThenToTheInternalClock)
{
    tv::Transport tr;
    auto h = hostAt (std::numeric_limits<double>::quiet_NaN());
    h.hasSeconds = true;
    h.seconds = 2.0;
    EXPECT_DOUBLE_EQ (tr.advance (h, false, block, rate).start, 4.0); // 2 s at 120 BPM

    // With infinite seconds there is no usable position, so the block starts where the internal
    // clock stands and still counts as playing.
    const double before = tr.internalPpq;
    h.seconds = std::numeric_limits<double>::infinity();
    const auto t = tr.advance (h, false, block, rate);
    EXPECT_DOUBLE_EQ (t.start, before);
    EXPECT_TRUE (t.playing);
    EXPECT_TRUE (std::isfinite (tr.internalPpq));
}

TEST (Transport, BarLinesAndChainIndex)
{
    struct Case { double p; double e; bool bar; };
    // A bar is 4 beats. A block is marked when it starts on a bar line or crosses one, so
    // 3.0..4.0, which only ends on beat 4, is not marked.
    const Case cases[] { { 3.99, 4.01, true }, { 4.0, 4.1, true }, { 1.0, 2.0, false }, { 3.0, 4.0, false },
                         { 5.0, 8.0 + 1.0 / 24000.0, true } };
    for (const auto& c : cases)
    {
        tv::Transport tr;
        // For example, 3.99..4.01 becomes 480 samples, and 5.0..8.0+1/24000 becomes 72001 samples,
        // whose last sample lands on beat 8.
        const int n = (int) std::lround ((c.e - c.p) * 24000.0); // 120 BPM at 48 kHz
        const auto t = tr.advance (hostAt (c.p), false, n, rate);
        ASSERT_NEAR (t.end, c.e, 1e-9);
        EXPECT_EQ (t.barLine, c.bar) << c.p << ".." << c.e;
    }

    // A, B, C with 2 bars each: bars 1-2 A, 3-4 B, 5-6 C, then A again.
    EXPECT_EQ (tv::Transport::chainIndex (8.0, 2, 3), 0);
    // Two 4-beat bars give each slot 8 beats. A position exactly on a boundary, such as 8.0 or
    // 24.0, still belongs to the earlier slot.
    EXPECT_EQ (tv::Transport::chainIndex (8.1, 2, 3), 1);
    EXPECT_EQ (tv::Transport::chainIndex (24.0, 2, 3), 2);
    EXPECT_EQ (tv::Transport::chainIndex (24.5, 2, 3), 0);
    EXPECT_EQ (tv::Transport::chainIndex (-0.5, 1, 3), 2); // pre-roll wraps into range
    // A far negative position still gives a non-negative index, NaN gives 0, and zero bars or zero
    // patterns give 0.
    EXPECT_EQ (tv::Transport::chainIndex (-1.0e300, 1, 3) >= 0, true);
    EXPECT_EQ (tv::Transport::chainIndex (std::numeric_limits<double>::quiet_NaN(), 1, 3), 0);
    EXPECT_EQ (tv::Transport::chainIndex (5.0, 0, 0), 0);
}
