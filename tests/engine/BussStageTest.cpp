#include "RackTestSupport.h"
#include "engine/BussStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace racktest;

namespace
{
void runBuss (tv::BussStage& buss, std::vector<float>& l, std::vector<float>* r, float lim, float band)
{
    for (int i = 0; i < (int) l.size(); i += 512)
        buss.process (l.data() + i, r != nullptr ? r->data() + i : nullptr, std::min (512, (int) l.size() - i), lim,
                      band);
}

// Where a steady level settles: compressor with its slow average caught up, clipper, then tape.
double settled (double x, double lim, double band)
{
    if (lim > 0.0)
    {
        const double over = 20.0 * std::log10 (std::abs (x) + 1e-6) + 4.0 + 20.0 * lim;
        const double slope = 1.0 - 1.0 / (2.0 + 2.0 * lim);
        const double reduction = over > 3.0 ? slope * over : (over > -3.0 ? slope * (over + 3) * (over + 3) / 12.0 : 0.0);
        x *= std::pow (10.0, (-0.1 * reduction + 6.0 * lim) / 20.0);
        if (std::abs (x) > 0.6)
        {
            const double clipped = std::copysign (0.6 + 0.35 * std::tanh ((std::abs (x) - 0.6) / 0.35), x);
            x += (clipped - x) * std::min (3.0 * lim, 1.0);
        }
    }
    if (band > 0.0)
    {
        const double drive = 1.0 + 4.0 * band;
        const double x2 = x * (1.0 + 0.35 * band);
        const double w = (std::tanh (x2 * drive + 0.08 * band) - std::tanh (0.08 * band)) / std::pow (drive, 0.7);
        x = x2 + (w - x2) * std::min (1.5 * band, 1.0);
    }
    return x;
}
} // namespace

TEST (BussStage, ZeroIsTransparent)
{
    tv::BussStage buss;
    buss.prepare (rate, 512);
    const auto in = noise (48000), inR = noise (48000, 8);
    auto l = in, r = inR;
    runBuss (buss, l, &r, 0.0f, 0.0f);
    EXPECT_TRUE (l == in);
    EXPECT_TRUE (r == inR);
}

TEST (BussStage, SteadyLevels)
{
    struct Case { float lim, band, in; };
    const Case cases[] = {
        { 1.0f, 0.0f, 0.5f },   // threshold -24 dB, 4:1, clipper fully in
        { 1.0f, 0.0f, 0.01f },  // below the knee: only the +6 dB make-up
        { 1.0f, 0.0f, 0.07f },  // inside the 6 dB knee
        { 0.3f, 0.0f, -0.4f },  // threshold -10 dB, 2.6:1, clipper 90 % in
        { 0.0f, 1.0f, 0.1f },   // tape: bass lift, saturation
        { 0.5f, 0.5f, 0.3f },
    };
    for (const auto& c : cases)
    {
        tv::BussStage buss;
        buss.prepare (rate, 512);
        std::vector<float> l (480000, c.in);
        runBuss (buss, l, nullptr, c.lim, c.band);
        // Single-precision smoothing stalls a few hundredths of a dB short of the exact level.
        EXPECT_NEAR (l.back(), settled (c.in, c.lim, c.band), 2e-3)
            << "lim " << c.lim << " band " << c.band << " in " << c.in;
    }
}

TEST (BussStage, FullLimNeverPassesTheClipper)
{
    tv::BussStage buss;
    buss.prepare (rate, 512);
    auto l = noise (48000);
    for (auto& x : l)
        x *= 5.0f;
    auto warm = l;
    runBuss (buss, warm, nullptr, 1.0f, 0.0f); // lim smoothed fully in
    runBuss (buss, l, nullptr, 1.0f, 0.0f);
    EXPECT_LT (peak (l, 0, (int) l.size()), 0.9501f); // 0.6 + 0.35, give or take the last bit
}

TEST (BussStage, BlockLengthsDoNotChangeTheSamples)
{
    // The settled paths work in spans and look one span ahead; blocks shorter than a span, one
    // over, several spans and a remainder give exactly the samples of 512-sample blocks.
    struct Case { bool stereo; float lim, band, gain; };
    for (const auto& c : { Case { true, 0.8f, 0.6f, 1.0f }, Case { false, 1.0f, 0.0f, 3.0f }, Case { true, 0.4f, 1.0f, 0.5f } })
    {
        SCOPED_TRACE (c.lim);
        auto l = noise (30000, 31), r = noise (30000, 32);
        for (size_t i = 0; i < l.size(); ++i)
        {
            const float env = c.gain * std::exp (-(float) (i % 9000) / 2000.0f);
            l[i] *= env;
            r[i] *= env;
        }
        const auto render = [&] (const std::vector<int>& lengths)
        {
            tv::BussStage buss;
            buss.prepare (rate, 512);
            auto a = l, b = r;
            for (int i = 0, k = 0; i < (int) a.size(); ++k)
            {
                const int n = std::min (lengths[(size_t) k % lengths.size()], (int) a.size() - i);
                buss.process (a.data() + i, c.stereo ? b.data() + i : nullptr, n, c.lim, c.band);
                i += n;
            }
            return std::make_pair (a, b);
        };
        const auto whole = render ({ 512 });
        const auto uneven = render ({ 1, 7, 63, 64, 65, 130, 97, 200, 2 });
        EXPECT_EQ (std::memcmp (whole.first.data(), uneven.first.data(), l.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (whole.second.data(), uneven.second.data(), r.size() * sizeof (float)), 0);
    }
}
