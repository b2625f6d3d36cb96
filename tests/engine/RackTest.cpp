#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace racktest;

namespace
{
enum { GATE, FILTER, KROSS, HACKA, GLITCH, TONHOJD, FRYS, STAMMA, BAKLANGES, TEJP, SCRATCH, DUBB };

std::vector<std::vector<float>> lockLanes (int n, int effect, float value)
{
    std::vector<std::vector<float>> fx ((size_t) tv::numEffects, std::vector<float> ((size_t) n, -1.0f));
    if (effect >= 0)
        std::fill (fx[(size_t) effect].begin(), fx[(size_t) effect].end(), value);
    return fx;
}

void setAllUp (RackDriver& d)
{
    for (auto& a : d.amounts)
        a = 0.6f;
    d.amounts[FILTER] = 0.25f;
    d.kaos = 1.0f;
}
} // namespace

TEST (ChaosRack, DefaultsAreTransparent)
{
    const int n = 48000;
    const auto in = noise (n);
    for (const int block : { 512, 333, 1 })
    {
        RackDriver d;
        d.position = -1.3; // pre-roll positions too
        auto l = in, r = noise (n, 7);
        const auto rIn = r;
        d.run (l.data(), r.data(), n, block);
        EXPECT_EQ (l, in) << "block " << block;
        EXPECT_EQ (r, rIn) << "block " << block;
        EXPECT_EQ (d.meters, defaultAmounts());

        RackDriver mono;
        auto m = in;
        mono.run (m.data(), nullptr, n, block);
        EXPECT_EQ (m, in) << "mono, block " << block;
    }
}

TEST (ChaosRack, GateClosesItsSlots)
{
    struct Case { float amount; int slots; std::set<int> closed; int closedCount; float closedGain; };
    const Case cases[] = {
        { 0.5f, 16, { 1, 4, 7, 10, 13 }, 5, 0.3f }, // 16ths, q = 5, 11 open
        { 1.0f, 32, {}, 19, 0.0f },                 // 32nds, q = 19, fully closed
    };
    for (const auto& c : cases)
    {
        RackDriver d;
        d.amounts[GATE] = c.amount;
        const int bar = 96000; // one 4/4 bar at 120 BPM, 48 kHz
        std::vector<float> l ((size_t) bar, 1.0f), r = l;
        d.run (l.data(), r.data(), bar);

        const int slotLength = bar / c.slots;
        int closed = 0;
        for (int j = 0; j < c.slots; ++j)
        {
            const float mid = l[(size_t) (j * slotLength + slotLength / 2)];
            const bool isClosed = std::abs (mid - c.closedGain) < 1e-4f;
            EXPECT_TRUE (isClosed || std::abs (mid - 1.0f) < 1e-4f) << "slot " << j << " gain " << mid;
            if (! c.closed.empty())
                EXPECT_EQ (isClosed, c.closed.count (j) == 1) << "amount " << c.amount << " slot " << j;
            closed += isClosed ? 1 : 0;
        }
        EXPECT_EQ (closed, c.closedCount) << "amount " << c.amount;
    }
}

TEST (ChaosRack, FilterEnds)
{
    // At its cutoff the filter's gain is 1 / k with k = 2 - 0.75 * 1.9 at both ends.
    const float peakGain = 1.0f / 0.575f;
    struct Case { float amount; double cutoff, pass, stop; };
    const Case cases[] = {
        { 0.0f, 150.0, 30.0, 3000.0 },   // 150 Hz low-pass
        { 1.0f, 5000.0, 15000.0, 250.0 }, // 5 kHz high-pass
    };
    for (const auto& c : cases)
    {
        const std::pair<double, std::pair<float, float>> probes[] = {
            { c.cutoff, { peakGain * 0.97f, peakGain * 1.03f } },
            { c.pass, { 0.9f, 1.1f } },
            { c.stop, { 0.0f, 0.01f } },
        };
        for (const auto& [hz, range] : probes)
        {
            RackDriver d;
            d.amounts[FILTER] = c.amount;
            const int n = 72000;
            auto l = sine (n, hz, 0.25f), r = l;
            d.run (l.data(), r.data(), n);
            const float gain = peak (l, n - 24000, n) / 0.25f;
            EXPECT_GE (gain, range.first) << "FILTER " << c.amount << " at " << hz << " Hz";
            EXPECT_LE (gain, range.second) << "FILTER " << c.amount << " at " << hz << " Hz";
        }
    }
}

TEST (ChaosRack, KrossHoldsTwentyNineSamplesAtThreeBits)
{
    RackDriver d;
    d.amounts[KROSS] = 1.0f;
    const int n = 48000;
    auto l = sine (n, 97.0, 0.9f);
    d.run (l.data(), nullptr, n);

    std::set<int> changePhases;
    for (int i = 24000; i < n; ++i)
    {
        const float eighths = l[(size_t) i] * 8.0f;
        EXPECT_NEAR (eighths, std::round (eighths), 2e-3f) << i;
        if (l[(size_t) i] != l[(size_t) i - 1])
            changePhases.insert (i % 29);
    }
    EXPECT_EQ (changePhases.size(), 1u);

    // Turned down while holding, it keeps sampling: a counter already past the shorter hold
    // still releases (whatever the phase of the hold when the knob moves).
    for (const int phase : { 0, 1, 5, 11 })
    {
        RackDriver e;
        e.amounts[KROSS] = 1.0f;
        auto first = sine (24000 + phase, 97.0, 0.9f);
        e.run (first.data(), nullptr, (int) first.size());
        e.amounts[KROSS] = 0.3f;
        auto more = sine (24000, 97.0, 0.9f);
        e.run (more.data(), nullptr, 24000);
        int changes = 0;
        for (size_t i = 12000; i + 1 < more.size(); ++i)
            changes += more[i] != more[i + 1] ? 1 : 0;
        EXPECT_GT (changes, 1000) << "phase " << phase;
    }
}

TEST (ChaosRack, StepLocks)
{
    // FILTER takes the lock outright; every other effect takes the larger of knob and lock.
    struct Case { int effect; float knob, lock, expected; };
    const Case cases[] = {
        { FILTER, 0.8f, 0.2f, 0.2f }, { FILTER, 0.2f, 0.9f, 0.9f }, { FILTER, 0.3f, -1.0f, 0.3f },
        { GATE, 0.8f, 0.2f, 0.8f },   { GATE, 0.2f, 0.8f, 0.8f },   { DUBB, 0.0f, 0.6f, 0.6f },
        { STAMMA, 0.4f, 0.0f, 0.4f },
    };
    for (const auto& c : cases)
    {
        RackDriver d;
        d.amounts[(size_t) c.effect] = c.knob;
        const int n = 4800;
        const auto fx = lockLanes (n, c.effect, c.lock);
        auto l = noise (n);
        d.run (l.data(), nullptr, n, 512, &fx);
        EXPECT_NEAR (d.meters[(size_t) c.effect], c.expected, 1e-4f)
            << "effect " << c.effect << " knob " << c.knob << " lock " << c.lock;
    }
}

TEST (ChaosRack, BaklangesReversesTheSameSegmentsEveryCycle)
{
    struct Case { float amount; int segment; bool allReversed; };
    const Case cases[] = {
        { 1.0f, 2400, true },  // whole beats, every one reversed
        { 0.5f, 1200, false }, // half beats, some reversed
    };
    const int beat = 2400; // 1200 BPM keeps the run short
    for (const auto& c : cases)
    {
        RackDriver d;
        d.amounts[BAKLANGES] = c.amount;
        d.beatsPerSample = 1.0 / beat;
        const int segments = 34, n = c.segment * segments;
        std::vector<float> in ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = 0.5f * (float) std::sin (i * 0.0021) + 0.3f * (float) std::sin (i * 0.00037);
        auto l = in;
        d.run (l.data(), nullptr, n);

        // In a reversed segment the sample t into it is the one t before its start.
        std::vector<bool> reversed;
        for (int j = 2; j < segments; ++j)
        {
            const int t = c.segment / 2 + 37, now = j * c.segment + t;
            const float out = l[(size_t) now];
            const bool backwards = std::abs (out - in[(size_t) (now - 2 * t)]) < 1e-3f;
            EXPECT_TRUE (backwards || std::abs (out - in[(size_t) now]) < 1e-3f) << "segment " << j;
            reversed.push_back (backwards);
        }
        for (size_t j = 0; j + 16 < reversed.size(); ++j)
            EXPECT_EQ (reversed[j], reversed[j + 16]) << "amount " << c.amount << " segment " << j + 2;
        const auto count = (size_t) std::count (reversed.begin(), reversed.end(), true);
        if (c.allReversed)
            EXPECT_EQ (count, reversed.size());
        else
            EXPECT_TRUE (count > 4 && count < reversed.size() - 4) << count;
    }
}

TEST (ChaosRack, DubbEchoesThreeSixteenthsLaterAndDecays)
{
    RackDriver d;
    d.amounts[DUBB] = 1.0f;
    const int beat = 24000, delay = beat * 3 / 4, burst = 480;
    auto l = noise (beat * 8);
    std::fill (l.begin() + burst, l.end(), 0.0f);
    d.run (l.data(), nullptr, beat);
    EXPECT_EQ (peak (l, burst, delay), 0.0f);              // nothing before the tap
    EXPECT_GT (peak (l, delay, delay + 2 * burst), 0.05f); // the first echo

    // Back at 0 the echo keeps going but dies away.
    d.amounts[DUBB] = 0.0f;
    d.run (l.data() + beat, nullptr, beat * 7);
    const float second = peak (l, 2 * delay, 2 * delay + 2 * burst);
    const float later = peak (l, 5 * delay, 5 * delay + 2 * burst);
    EXPECT_GT (second, 1e-3f);
    EXPECT_LT (later, second * 0.1f);
    EXPECT_LT (peak (l, 7 * beat, 8 * beat), second * 1e-3f);
}

TEST (ChaosRack, KaosIsSeededAndOffsetsEachBeat)
{
    const int n = 96000;
    const auto in = noise (n);
    auto render = [&] (juce::int64 seed, std::array<float, tv::numEffects>& meters)
    {
        RackDriver d (seed);
        setAllUp (d);
        auto l = in, r = in;
        d.run (l.data(), r.data(), n);
        meters = d.meters;
        l.insert (l.end(), r.begin(), r.end());
        return l;
    };
    std::array<float, tv::numEffects> m1, m2, m3;
    const auto a = render (42, m1), b = render (42, m2), c = render (43, m3);
    EXPECT_TRUE (a == b);
    EXPECT_EQ (m1, m2);
    EXPECT_FALSE (a == c);

    // At kaos 1 about 70 % of the effects get an offset in +-0.9 at each beat.
    RackDriver d (5);
    d.amounts.fill (0.5f);
    d.kaos = 1.0f;
    const int beat = 9600;
    d.beatsPerSample = 1.0 / beat;
    std::vector<float> l ((size_t) beat);
    int offsets = 0, large = 0, total = 0;
    for (int b = 0; b < 100; ++b)
    {
        std::fill (l.begin(), l.end(), 0.1f);
        d.run (l.data(), nullptr, beat, beat); // meters at the end of the beat: offsets settled
        for (const float m : d.meters)
        {
            offsets += std::abs (m - 0.5f) > 0.005f ? 1 : 0;
            large += std::abs (m - 0.5f) > 0.45f ? 1 : 0;
            ++total;
        }
    }
    EXPECT_NEAR ((double) offsets / total, 0.7, 0.08);
    EXPECT_GT (large, total / 20);
}

TEST (ChaosRack, LongBlockEqualsChunks)
{
    const int n = 48000;
    const auto in = noise (n);
    RackDriver chunked (9, 512), whole (9, 512);
    for (auto* d : { &chunked, &whole })
    {
        setAllUp (*d);
        d->beatsPerSample = 1.0 / 16384.0; // exact positions, so both see the same boundaries
    }
    auto a = in, b = in;
    chunked.run (a.data(), nullptr, n, 512);
    whole.run (b.data(), nullptr, n, 4096);
    EXPECT_TRUE (a == b);
    EXPECT_EQ (chunked.meters, whole.meters);
}
