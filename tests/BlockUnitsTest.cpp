// The block's standalone stages: LIVE button latching and the output gain with its soft clip.
#include "processor/LiveButtons.h"
#include "processor/OutputStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct Lanes
{
    explicit Lanes (int n) : data (12, std::vector<float> ((size_t) n, -1.0f))
    {
        for (size_t i = 0; i < 12; ++i)
            ptrs[i] = data[i].data();
    }
    void fill (float v)
    {
        for (auto& d : data)
            std::fill (d.begin(), d.end(), v);
    }
    std::vector<std::vector<float>> data;
    std::array<float*, 12> ptrs {};
};

int countAbove (const std::vector<float>& lane, float v)
{
    int c = 0;
    for (float x : lane)
        c += x >= v ? 1 : 0;
    return c;
}
} // namespace

TEST (LiveButtons, TableMatchesTheButtons)
{
    const auto& t = tv::liveButtons();
    const int effects[] { 7, 8, 9, 6, 4, 3, 1, 11 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (t[(size_t) i].effect, effects[i]);
    EXPECT_STREQ (t[1].label, "BAKL\xc3\x84NGES");
    EXPECT_FLOAT_EQ (t[6].amount, 0.08f);
}

TEST (LiveButtons, HeldButtonsRaiseLanesAndMorkerSetsFilterOutright)
{
    constexpr int n = 64;
    Lanes lanes (n);
    lanes.fill (-1.0f);
    lanes.data[7][3] = 0.4f; // a step lock under STAMMA
    lanes.data[1][5] = 0.9f; // a FILTER lock under MÖRKER
    lanes.data[3][0] = 1.0f;

    tv::LiveButtonLatch latch;
    const int mask = latch.apply (lanes.ptrs.data(), n, 0.0, 0.001, true, (1 << 0) | (1 << 6));
    EXPECT_EQ (mask, (1 << 0) | (1 << 6));
    EXPECT_EQ (countAbove (lanes.data[7], 1.0f), n);
    for (float v : lanes.data[1])
        EXPECT_FLOAT_EQ (v, 0.08f);
    EXPECT_EQ (countAbove (lanes.data[8], 0.0f), 0); // untouched lanes keep "no lock"
    EXPECT_FLOAT_EQ (lanes.data[3][0], 1.0f);

    // The others never lower a lock: HACKA over a lock of 1.0 leaves 1.0; at 0.3 raises to 1.
    lanes.fill (0.3f);
    latch.apply (lanes.ptrs.data(), n, 0.0, 0.001, true, 1 << 5);
    EXPECT_EQ (countAbove (lanes.data[3], 1.0f), n);
}

TEST (LiveButtons, ReleasedWhilePlayingActsUntilTheNextSixteenthExactly)
{
    constexpr int n = 512;
    const double b = 120.0 / 60.0 / 48000.0; // 6000 samples per sixteenth
    Lanes lanes (n);
    tv::LiveButtonLatch latch;

    double p = 0.0;
    latch.apply (lanes.ptrs.data(), n, p, b, true, 1 << 3); // FRYS pressed
    p += n * b;

    // Released at sample 512: lets go at beat 0.25, sample 6000 from the start.
    int active = 0;
    for (int blockIndex = 0; blockIndex < 20; ++blockIndex)
    {
        lanes.fill (-1.0f);
        latch.apply (lanes.ptrs.data(), n, p, b, true, 0);
        active += countAbove (lanes.data[6], 1.0f);
        p += n * b;
    }
    EXPECT_EQ (active, 6000 - n);
    EXPECT_EQ (latch.latchedMask, 0);

    // Released while stopped: lets go at once.
    latch.apply (lanes.ptrs.data(), n, p, b, false, 1 << 3);
    lanes.fill (-1.0f);
    EXPECT_EQ (latch.apply (lanes.ptrs.data(), n, p, b, false, 0), 0);
    EXPECT_EQ (countAbove (lanes.data[6], 0.0f), 0);
}

TEST (LiveButtons, ReleaseSurvivesHostLoopsAndPreRoll)
{
    constexpr int n = 512;
    const double b = 120.0 / 60.0 / 48000.0;
    Lanes lanes (n);

    // Released just before the end of a host loop that jumps back to 0 before the release point.
    {
        tv::LiveButtonLatch latch;
        double p = 3.9;
        latch.apply (lanes.ptrs.data(), n, p, b, true, 1);
        p += n * b;
        latch.apply (lanes.ptrs.data(), n, p, b, true, 0); // release aimed at 4.0
        for (int k = 0; k < 40 && latch.latchedMask != 0; ++k)
        {
            p = p + n * b >= 3.95 ? 0.0 : p + n * b; // loop 0 .. 3.95 never reaches 4.0
            latch.apply (lanes.ptrs.data(), n, p, b, true, 0);
        }
        EXPECT_EQ (latch.latchedMask, 0);
    }

    // Pre-roll: a release at a negative sixteenth still lets go on time.
    {
        tv::LiveButtonLatch latch;
        double p = -1.1;
        latch.apply (lanes.ptrs.data(), n, p, b, true, 1);
        p += n * b;
        int blocks = 0;
        for (; blocks < 40 && latch.latchedMask != 0; ++blocks)
        {
            latch.apply (lanes.ptrs.data(), n, p, b, true, 0);
            p += n * b;
        }
        EXPECT_LE (blocks, 12); // a sixteenth is under 12 blocks of 512
        EXPECT_LT (p, 0.0);
    }
}

TEST (OutputStage, GainKneeAndGuards)
{
    EXPECT_FLOAT_EQ (tv::OutputStage::gainFromDb (0.0f), 1.0f);

    float full[] { 1.0f, -1.0f, 0.5f, 0.0f };
    float peak = tv::OutputStage::process (full, 4, tv::OutputStage::gainFromDb (0.0f));
    EXPECT_EQ (full[0], 0.8f); // exactly the knee
    EXPECT_EQ (full[1], -0.8f);
    EXPECT_EQ (full[2], 0.4f);
    EXPECT_EQ (full[3], 0.0f);
    EXPECT_EQ (peak, 0.8f);

    float loud[] { 1.0f };
    tv::OutputStage::process (loud, 1, tv::OutputStage::gainFromDb (6.0f));
    const double g = std::pow (10.0, 6.0 / 20.0);
    EXPECT_NEAR (loud[0], 0.8 + 0.2 * std::tanh ((0.8 * g - 0.8) / 0.2), 1e-6);

    const float inf = std::numeric_limits<float>::infinity();
    float bad[] { 1.0e30f, -1.0e30f, std::numeric_limits<float>::quiet_NaN(), inf, -inf };
    peak = tv::OutputStage::process (bad, 5, tv::OutputStage::gainFromDb (24.0f));
    EXPECT_LT (bad[0], 1.0f);
    EXPECT_GT (bad[0], 0.999f);
    EXPECT_GT (bad[1], -1.0f);
    EXPECT_EQ (bad[2], 0.0f);
    EXPECT_EQ (bad[3], 0.0f);
    EXPECT_EQ (bad[4], 0.0f);
    EXPECT_LT (peak, 1.0f);
}

// The block path must give exactly the samples and peak of shaping each sample on its own, for
// any length and wherever in the block a sample passes the knee or is not a number.
TEST (OutputStage, BlockMatchesSampleBySample)
{
    uint32_t seed = 7;
    const auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    for (int n = 1; n <= 41; n += 4)
        for (const int odd : { -1, 0, n / 2, n - 1 })
            for (const float oddValue : { 1.3f, std::numeric_limits<float>::quiet_NaN() })
            {
                std::vector<float> x ((size_t) n);
                for (auto& v : x)
                    v = next();
                if (odd >= 0)
                    x[(size_t) odd] = oddValue;
                const float gain = 1.1f;
                float expectedPeak = 0.0f;
                std::vector<float> expected (x);
                for (auto& v : expected)
                {
                    v = tv::OutputStage::shape (0.8f * gain * v);
                    expectedPeak = std::fmax (expectedPeak, std::abs (v));
                }
                const float peak = tv::OutputStage::process (x.data(), n, gain);
                EXPECT_EQ (peak, expectedPeak) << n << " " << odd;
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (x[(size_t) i], expected[(size_t) i]) << n << " " << odd << " " << i;
            }
}

#include "processor/BlockSettings.h"

TEST (BlockSettings, GrooveAndFrictionSnapshotsFromRawValues)
{
    std::array<std::atomic<float>, 12> groove {};
    std::array<const std::atomic<float>*, 12> gp {};
    for (size_t i = 0; i < 12; ++i)
        gp[i] = &groove[i];
    float templates[8][48] {};

    const float values[12] { 2.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.0f, 3.4f, 0.6f, 0.7f, 0.0f, 0.8f };
    for (size_t i = 0; i < 12; ++i)
        groove[i] = values[i];
    auto g = tv::BlockSettings::groove (gp.data(), templates);
    EXPECT_EQ (g.drift, 2); // ties to even
    EXPECT_FLOAT_EQ (g.pump, 0.5f);
    EXPECT_EQ (g.ettanBars, 4);
    EXPECT_EQ (g.seed, 1); // at least 1
    EXPECT_EQ (g.grooveTemplate, nullptr);
    EXPECT_FLOAT_EQ (g.dnaAmount, 0.8f);

    groove[10] = 3.0f;
    groove[6] = 77.0f;
    groove[7] = 9.0f;
    g = tv::BlockSettings::groove (gp.data(), templates);
    EXPECT_EQ (g.grooveTemplate, templates[2]);
    EXPECT_EQ (g.seed, 77);
    EXPECT_EQ (g.ettanBars, 8);
    groove[10] = 12.0f;
    groove[0] = std::numeric_limits<float>::quiet_NaN();
    g = tv::BlockSettings::groove (gp.data(), templates);
    EXPECT_EQ (g.grooveTemplate, templates[7]);
    EXPECT_EQ (g.drift, 0);

    std::array<std::atomic<float>, 17> friction {};
    std::array<const std::atomic<float>*, 17> fp {};
    for (size_t i = 0; i < 17; ++i)
    {
        fp[i] = &friction[i];
        friction[i] = (float) i + 1.0f;
    }
    auto f = tv::BlockSettings::friction (fp.data());
    EXPECT_EQ (f.drag[0], 0.0f);
    EXPECT_EQ (f.drag[1], 1.0f);
    EXPECT_EQ (f.drag[5], 5.0f);
    EXPECT_EQ (f.troghet, 6.0f);
    EXPECT_EQ (f.svans, 11.0f);
    EXPECT_TRUE (f.lockGroove);
    friction[16] = 0.5f;
    EXPECT_FALSE (tv::BlockSettings::friction (fp.data()).lockGroove);
}

TEST (BlockSettings, SceneCrossfade)
{
    using tv::BlockSettings::crossfade;
    EXPECT_FLOAT_EQ (crossfade (0.3f, false, 0.9f, false, 0.1f, 0.7f), 0.3f); // no scenes: the knob
    EXPECT_FLOAT_EQ (crossfade (0.3f, true, 0.9f, false, 0.1f, 0.0f), 0.9f);
    EXPECT_FLOAT_EQ (crossfade (0.3f, true, 0.9f, false, 0.1f, 1.0f), 0.3f); // B side is the knob
    EXPECT_FLOAT_EQ (crossfade (0.3f, true, 0.2f, true, 0.6f, 0.5f), 0.4f);
}
