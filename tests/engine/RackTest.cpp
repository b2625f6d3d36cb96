#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// FNV-1a over the bits of the output samples (left and right interleaved) and the meters.
uint64_t outputHash (const std::vector<float>& l, const std::vector<float>* r, const std::array<float, tv::numEffects>& meters)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h] (float v)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    };
    for (size_t i = 0; i < l.size(); ++i)
    {
        mix (l[i]);
        if (r != nullptr)
            mix ((*r)[i]);
    }
    for (float m : meters)
        mix (m);
    return h;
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

    // Far too loud a signal for rounding through 32-bit integers (2^31 and more once scaled):
    // samples from 2^24 up are whole eighths already, so each output is a held input unchanged.
    {
        RackDriver e;
        e.amounts[KROSS] = 1.0f;
        const int m = 9600;
        auto loud = sine (m, 97.0, 1.0e9f);
        const auto in = loud;
        e.run (loud.data(), nullptr, m);
        for (int i = 0; i < m; ++i)
        {
            if (std::abs (in[(size_t) i]) < 16777216.0f)
                continue;
            bool held = false;
            for (int k = std::max (0, i - 40); k <= i && ! held; ++k)
                held = loud[(size_t) i] == in[(size_t) k];
            ASSERT_TRUE (held) << i << ": " << loud[(size_t) i];
        }
    }
}

TEST (ChaosRack, StepLocks)
{
    // FILTER takes the lock outright; every other effect takes the larger of knob and lock.
    struct Case { int effect; float knob, lock, expected; };
    const Case cases[] = {
        { FILTER, 0.8f, 0.2f, 0.2f }, { FILTER, 0.2f, 0.9f, 0.9f }, { FILTER, 0.3f, -1.0f, 0.3f },
        { GATE, 0.8f, 0.2f, 0.8f },   { GATE, 0.2f, 0.8f, 0.8f },   { DUBB, 0.0f, 0.6f, 0.6f },
        { STAMMA, 0.4f, 0.0f, 0.4f }, { GATE, 0.2f, 1.5f, 1.0f },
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
    // Exact beat positions, so that both see the same boundaries. At 128 samples per beat the
    // echo reads closer back than a 256-sample chunk: whole blocks take the sample-by-sample echo
    // path while 32-sample blocks take the chunked one, and both must agree.
    struct Case { double samplesPerBeat; int smallBlock; };
    for (const auto& c : { Case { 16384.0, 512 }, Case { 128.0, 32 } })
    {
        const int n = 48000;
        const auto in = noise (n);
        RackDriver chunked (9, 512), whole (9, 512);
        for (auto* d : { &chunked, &whole })
        {
            setAllUp (*d);
            d->beatsPerSample = 1.0 / c.samplesPerBeat;
        }
        auto a = in, b = in;
        chunked.run (a.data(), nullptr, n, c.smallBlock);
        whole.run (b.data(), nullptr, n, 4096);
        EXPECT_TRUE (a == b) << c.samplesPerBeat;
        EXPECT_EQ (chunked.meters, whole.meters) << c.samplesPerBeat;
    }
}

// The buffered effects work out a chunk's reads after writing the whole chunk; each read must
// still give what it gave right after its own sample's write, as in one-sample blocks. Reads at a
// delay of 0 (grain, slice and tape starts) and at the history's longest delay (slow tempos) reach
// the slots the chunk writes after them.
TEST (ChaosRack, ChunkReadsEqualSampleBySampleReads)
{
    const int n = 5 * 48000;
    const auto inL = noise (n, 7), inR = noise (n, 8);
    struct Case
    {
        double samplesPerBeat; // powers of two: every beat position is exact in both runs
        float amount;
    };
    for (const Case c : { Case { 16384.0, 0.9f }, Case { 131072.0, 0.5f }, Case { 262144.0, 0.9f } })
    {
        SCOPED_TRACE (c.samplesPerBeat);
        RackDriver chunked (3, 512), single (3, 1);
        for (auto* d : { &chunked, &single })
        {
            d->beatsPerSample = 1.0 / c.samplesPerBeat;
            for (const int k : { HACKA, GLITCH, TONHOJD, FRYS, STAMMA, BAKLANGES, TEJP, SCRATCH })
                d->amounts[(size_t) k] = c.amount;
        }
        auto al = inL, ar = inR, bl = inL, br = inR;
        chunked.run (al.data(), ar.data(), n, 512);
        single.run (bl.data(), br.data(), n, 1);
        EXPECT_EQ (outputHash (al, &ar, chunked.meters), outputHash (bl, &br, single.meters));
    }
}

namespace
{
// What the seeded generator decides at the start of each sixteenth, drawn in the rack's order
// (kaos 0: one draw per effect at each beat, then the sixteenth's draws) for one effect whose
// amount has settled at 1 after the very first sample.
struct SixteenthDraws
{
    double hackaDistance = 0.0;
    bool glitchOn = false;
    double glitchSlice = 0.0;
    float glitchRate = 1.0f;
    float tonRatio = 1.0f;
    bool frysOn = false;
    double frysGrain = 0.0;
};

std::vector<SixteenthDraws> drawsFor (juce::int64 seed, int effect, int sixteenths, double B)
{
    juce::Random random (seed);
    const float firstSample = 1.0f - std::exp (-1.0f / (48000.0f * 0.003f)); // one smoothing step from 0
    std::vector<SixteenthDraws> result;
    SixteenthDraws d;
    for (int k = 0; k < sixteenths; ++k)
    {
        const float amount = k == 0 ? firstSample : 1.0f;
        const auto a = [&] (int e) { return e == effect ? amount : 0.0f; };
        if (k % 4 == 0)
            for (int e = 0; e < tv::numEffects; ++e)
                random.nextFloat();
        const float divisors[] { 4, 8, 16, 32 }, rates[] { 1, 2, 0.5f, -1 }, ratios[] { 0.5f, 2, 0.75f, 1.5f, 0.25f, 0.667f };
        d.hackaDistance = random.nextFloat() < 0.85f * a (HACKA) ? (random.nextInt (15) + 1) * B / 4 : 0.0;
        d.glitchOn = random.nextFloat() < 0.75f * a (GLITCH);
        d.glitchSlice = B / 4 / divisors[random.nextInt (a (GLITCH) > 0.6f ? 4 : 2)];
        d.glitchRate = rates[random.nextInt (a (GLITCH) > 0.4f ? 4 : 2)];
        d.tonRatio = random.nextFloat() < 0.8f * a (TONHOJD) ? ratios[random.nextInt (a (TONHOJD) > 0.6f ? 6 : 2)] : 1.0f;
        if (k % 4 == 0)
        {
            d.frysOn = random.nextFloat() < 0.6f * a (FRYS);
            d.frysGrain = (random.nextBool() ? 1.0 / 32.0 : 1.0 / 64.0) * B;
        }
        result.push_back (d);
    }
    return result;
}
} // namespace

// Each buffer effect alone at amount 1 on a rising ramp (so a read d samples back gives the input
// of d samples ago), against values worked out from the effect's own rule and the seeded draws.
TEST (ChaosRack, BufferEffectsReadWhereTheirRulesSay)
{
    constexpr double B = 32768.0; // a power of two: every beat position is exact
    constexpr double slope = 1e-5;
    constexpr int n = 3 * 32768;
    constexpr juce::int64 seed = 42;
    const auto ramp = [] (double i) { return i > 0.0 ? i * slope : 0.0; };
    const auto edge = [] (double pos, double span, double fade) { return std::clamp (std::min (pos, span - pos) / fade, 0.0, 1.0); };
    const double fade = 48000.0 * 0.003;

    double settled = 1.0;
    auto run = [&] (int effect)
    {
        RackDriver d (seed);
        d.beatsPerSample = 1.0 / B;
        d.amounts[(size_t) effect] = 1.0f;
        std::vector<float> l ((size_t) n);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = (float) ramp (i);
        auto r = l;
        d.run (l.data(), r.data(), n);
        EXPECT_EQ (l, r);
        settled = d.meters[(size_t) effect]; // a hair under 1: where the smoothing stops in floats
        return l;
    };

    const auto draws = [&] (int effect) { return drawsFor (seed, effect, 12, B); };

    {
        SCOPED_TRACE ("HACKA");
        const auto out = run (HACKA);
        const auto dr = draws (HACKA);
        int moved = 0;
        for (int k = 1; k < 12; ++k)
        {
            const int i = 8192 * k + 4096;
            const double D = dr[(size_t) k].hackaDistance;
            moved += D > 0.0 ? 1 : 0;
            EXPECT_NEAR (out[(size_t) i], ramp (i - D), 1e-6) << "sixteenth " << k;
        }
        EXPECT_GT (moved, 3);
    }
    {
        SCOPED_TRACE ("GLITCH");
        const auto out = run (GLITCH);
        const auto dr = draws (GLITCH);
        int looped = 0;
        for (int k = 1; k < 12; ++k)
        {
            const double t = 4196.0;
            const int i = 8192 * k + (int) t;
            const auto& g = dr[(size_t) k];
            double expected = ramp (i);
            if (g.glitchOn && g.glitchSlice > 8.0)
            {
                double p = std::fmod (std::abs ((double) g.glitchRate) * t, g.glitchSlice);
                if (g.glitchRate < 0.0f)
                    p = g.glitchSlice - p;
                expected = ramp (i - std::max (0.0, t - p)) * std::clamp (std::min (p, g.glitchSlice - p) / 33.6, 0.0, 1.0);
                ++looped;
            }
            EXPECT_NEAR (out[(size_t) i], expected, 1e-6) << "sixteenth " << k;
        }
        EXPECT_GT (looped, 3);
    }
    {
        SCOPED_TRACE ("FRYS");
        const auto out = run (FRYS);
        const auto dr = draws (FRYS);
        int frozen = 0;
        for (int beat = 1; beat < 3; ++beat)
        {
            const auto& f = dr[(size_t) beat * 4];
            for (const int t : { 5000, 12100, 20001 })
            {
                const int i = beat * 32768 + t;
                const double P = t + 1.0;
                const double expected = f.frysOn ? ramp (i - std::max (0.0, P - std::fmod (P, f.frysGrain))) * edge (std::fmod (P, B), B, fade)
                                                 : ramp (i);
                frozen += f.frysOn ? 1 : 0;
                EXPECT_NEAR (out[(size_t) i], expected, 1e-6) << "beat " << beat << " at " << t;
            }
        }
        EXPECT_GT (frozen, 0);
    }
    {
        SCOPED_TRACE ("TONHOJD");
        const auto out = run (TONHOJD);
        const auto dr = draws (TONHOJD);
        // The two read heads, followed sample by sample from the start.
        const double W = 48000.0 * 0.045;
        const float coef = 1.0f - std::exp (-1.0f / (48000.0f * 0.003f));
        float amount = 0.0f, mix = 0.0f, last = 1.0f, phase = 0.0f;
        int pitched = 0;
        for (int i = 0; i < 8192 * 12; ++i)
        {
            amount += (1.0f - amount) * coef;
            const float ratio = dr[(size_t) (i / 8192)].tonRatio;
            mix += ((amount > 0.01f && ratio != 1.0f ? 1.0f : 0.0f) - mix) * 0.004f;
            if (ratio != 1.0f)
                last = ratio;
            double expected = ramp (i);
            if (mix > 0.001f)
            {
                phase = (float) (((double) phase + (1.0 - last) / W) - std::floor ((double) phase + (1.0 - last) / W));
                const double phase2 = phase + 0.5 - std::floor (phase + 0.5);
                const double y = (ramp (i - phase * W) * std::sin (juce::MathConstants<double>::pi * phase)
                                  + ramp (i - phase2 * W) * std::sin (juce::MathConstants<double>::pi * phase2)) * 0.75;
                expected += (y - expected) * mix;
            }
            if (i % 8192 == 4096 && i > 8192)
            {
                pitched += ratio != 1.0f ? 1 : 0;
                EXPECT_NEAR (out[(size_t) i], expected, 2e-6) << "at " << i;
            }
        }
        EXPECT_GT (pitched, 3);
    }
    {
        SCOPED_TRACE ("STAMMA");
        const auto out = run (STAMMA);
        // Grains of an eighth of a beat: the beat's first 4096 samples repeat.
        for (const int t : { 1500, 6144, 10400, 30000 })
        {
            const int i = 32768 + t;
            const double u = std::fmod ((double) t, 4096.0);
            EXPECT_NEAR (out[(size_t) i], ramp (32768 + u) * edge (u, 4096.0, fade), 1e-6) << t;
        }
        EXPECT_NEAR (out[32768 + 6144], ramp (32768 + 2048), 1e-6);
    }
    {
        SCOPED_TRACE ("TEJP");
        const auto out = run (TEJP);
        // Two-beat periods; the tape has moved sum(1 - 0.92 t / 2B) samples t samples in.
        for (const int t : { 3000, 12000, 30000 })
        {
            double tape = 0.0;
            for (int j = 0; j <= t; ++j)
                tape += 1.0 - j / (2.0 * B) * settled * 0.92;
            const int i = 65536 + t;
            EXPECT_NEAR (out[(size_t) i], ramp (i - std::max (0.0, t - tape)) * edge (t, 2.0 * B, fade), 1e-6) << t;
        }
        // 12000 samples in, the tape lags by 12000 × 12001 / 2 × 0.92 / 65536 - 1 samples.
        EXPECT_NEAR (out[65536 + 12000], ramp (65536 + 12000 - (12000.0 * 12001.0 / 2.0 * 0.92 / 65536.0 - 1.0)), 1e-6);
    }
    {
        SCOPED_TRACE ("SCRATCH");
        const auto out = run (SCRATCH);
        for (const int s : { 3000, 8192, 12000, 24000 })
        {
            double position = 0.0;
            for (int j = 0; j <= s; ++j)
                position += 1.0 - (1.0 - std::cos (4.0 * juce::MathConstants<double>::pi * j / B)) * settled * 1.7;
            const int i = 32768 + s;
            EXPECT_NEAR (out[(size_t) i], ramp (i - std::max (0.0, s - position)) * edge (s, B, fade), 1e-6) << s;
        }
    }
}

// Runs of samples so large that the FILTER sections overflow, starting in the middle of chunks and
// at other places on each channel: the channel that overflows starts again from silence at exactly
// that sample, with the other channel and every later effect going on as before.
TEST (ChaosRack, OverflowKeepsItsFingerprint)
{
    const auto fingerprint = [] (float filter, float kaos)
    {
        const int n = 48000;
        RackDriver d (5, 512);
        setAllUp (d);
        d.amounts[FILTER] = filter;
        d.kaos = kaos;
        auto l = noise (n, 3), r = noise (n, 4);
        const float big = std::numeric_limits<float>::max();
        for (int i = 0; i < 12; ++i)
            for (const int at : { 9037, 14011, 17323 })
            {
                l[(size_t) (at + i)] = i % 2 ? big : -big;
                r[(size_t) (at + 12000 + i)] = i % 2 ? -big : big;
                l[(size_t) (at + 24000 + i)] = r[(size_t) (at + 24000 + i)] = i % 2 ? big : -big;
            }
        d.run (l.data(), r.data(), n, 512);
        return outputHash (l, &r, d.meters);
    };
    EXPECT_EQ (fingerprint (0.2f, 0.0f), 11651387404214822179ull);
    EXPECT_EQ (fingerprint (0.85f, 0.0f), 14227105541978644039ull);
    EXPECT_EQ (fingerprint (0.2f, 1.0f), 4865813087893389981ull);
}

// A fingerprint of the rack's exact output with every effect working, KAOS moving the amounts and
// step locks coming and going, and at rest: any change to the arithmetic of any stage changes it.
TEST (ChaosRack, OutputKeepsItsFingerprint)
{
    const auto fingerprint = [] (bool stereo, float filter, float kaos, float amount, bool locks)
    {
        const int n = 4 * 48000;
        RackDriver d (5, 512);
        for (auto& a : d.amounts)
            a = amount;
        d.amounts[FILTER] = filter;
        d.kaos = kaos;
        d.beatsPerSample = 126.0 / 60.0 / rate;
        d.position = 0.37;
        std::vector<std::vector<float>> fx ((size_t) tv::numEffects, std::vector<float> ((size_t) n, -1.0f));
        for (int k = 0; k < tv::numEffects && locks; ++k)
            for (int i = 0; i < n; ++i)
                if ((i / 2900 + k) % 5 == 0)
                    fx[(size_t) k][(size_t) i] = 0.15f + 0.07f * (float) k;
        auto l = noise (n, 3), r = noise (n, 4);
        for (int i = 0; i < n; ++i)
        {
            const float env = std::exp (-(float) (i % 11428) / 2500.0f);
            l[(size_t) i] *= env;
            r[(size_t) i] *= env;
        }
        d.run (l.data(), stereo ? r.data() : nullptr, n, 512, &fx);
        return outputHash (l, stereo ? &r : nullptr, d.meters);
    };
    EXPECT_EQ (fingerprint (true, 0.2f, 1.0f, 0.7f, true), 1606571585017669975ull);
    EXPECT_EQ (fingerprint (true, 0.85f, 1.0f, 0.7f, true), 15367175800538410106ull);
    EXPECT_EQ (fingerprint (false, 0.2f, 1.0f, 0.7f, true), 8023652473688526797ull);
    EXPECT_EQ (fingerprint (true, 1.0f, 0.5f, 1.0f, true), 2342379646076163675ull);
    EXPECT_EQ (fingerprint (true, 0.5f, 0.0f, 0.0f, false), 11288975064520025626ull); // at rest
}

// The same through effects switching between rest and work at different times, odd block lengths,
// KAOS coming and going, a mono stretch and a reset: the paths an effect takes while it rests
// must give exactly the samples of the full computation.
TEST (ChaosRack, FingerprintHoldsThroughRestAndWork)
{
    const auto fingerprint = [] (bool stereo)
    {
        const int n = 6 * 48000;
        RackDriver d (9, 512);
        d.beatsPerSample = 131.0 / 60.0 / rate;
        auto l = noise (n, 21), r = noise (n, 22);
        std::vector<std::vector<float>> fx ((size_t) tv::numEffects, std::vector<float> ((size_t) n, -1.0f));
        for (int i = 0; i < n; ++i)
            if ((i / 7000) % 6 == 4)
                fx[(size_t) ((i / 7000) % tv::numEffects)][(size_t) i] = 0.5f;

        int start = 0;
        for (int b = 0; start < n; ++b)
        {
            const int len = std::min (1 + (b * 37) % 700, n - start);
            for (int k = 0; k < tv::numEffects; ++k)
            {
                // Each effect works through its own stretches of blocks and rests between them.
                const bool on = ((b + 11 * k) / (25 + 3 * k)) % 3 == 1;
                d.amounts[(size_t) k] = k == FILTER ? (on ? 0.15f : 0.5f) : (on ? 0.45f + 0.04f * (float) k : 0.0f);
            }
            d.kaos = (b / 60) % 3 == 2 ? 0.6f : 0.0f;
            if (b == 700)
                d.rack.reset();
            std::vector<std::vector<float>> lanes ((size_t) tv::numEffects);
            for (int k = 0; k < tv::numEffects; ++k)
                lanes[(size_t) k].assign (fx[(size_t) k].begin() + start, fx[(size_t) k].begin() + start + len);
            d.run (l.data() + start, stereo ? r.data() + start : nullptr, len, len, &lanes);
            start += len;
        }
        return outputHash (l, stereo ? &r : nullptr, d.meters);
    };
    EXPECT_EQ (fingerprint (true), 3396112907803591699ull);
    EXPECT_EQ (fingerprint (false), 13285243252965538239ull);
}
