#include "RackTestSupport.h"
#include "engine/LimMaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

using namespace racktest;

namespace
{
struct LimSettings { float filter = 1.0f, reso = 0.1f, form = 0.0f, env = 0.0f, tejp = 0.0f; };

void runLim (tv::LimMaster& lim, std::vector<float>& l, std::vector<float>* r, const LimSettings& s, int from = 0,
             int to = -1)
{
    if (to < 0)
        to = (int) l.size();
    for (int i = from; i < to; i += 512)
        lim.process (l.data() + i, r != nullptr ? r->data() + i : nullptr, std::min (512, to - i), s.filter, s.reso,
                     s.form, s.env, s.tejp);
}
} // namespace

TEST (LimMaster, DefaultsAreTransparent)
{
    tv::LimMaster lim;
    lim.prepare (rate, 512);
    const auto in = noise (48000), inR = noise (48000, 4);
    auto l = in, r = inR;
    runLim (lim, l, &r, {});
    EXPECT_TRUE (l == in);
    EXPECT_TRUE (r == inR);
}

TEST (LimMaster, BypassesItselfOnceOpenAgain)
{
    tv::LimMaster lim;
    lim.prepare (rate, 512);
    const auto in = noise (48000);
    auto l = in;
    runLim (lim, l, nullptr, { 0.3f, 0.5f, 0.0f, 0.0f, 0.0f }, 0, 14848);
    EXPECT_FALSE (std::equal (l.begin(), l.begin() + 14848, in.begin()));
    // Filter open, form LP, no envelope: after the fade the stage passes the input untouched
    // (reso alone does not switch it on).
    runLim (lim, l, nullptr, { 1.0f, 0.5f, 0.0f, 0.0f, 0.0f }, 14848, 48000);
    EXPECT_TRUE (std::equal (l.begin() + 30000, l.end(), in.begin() + 30000));
}

TEST (LimMaster, ResonantLowPassStaysBounded)
{
    // filter 0.5 with reso 1: a low-pass at 20 * 1000^0.5 Hz with damping 0.005.
    const double cutoff = 20.0 * std::sqrt (1000.0);
    struct Case { double hz; float amplitude, minGain, maxGain; };
    const Case cases[] = {
        { cutoff, 0.001f, 180.0f, 220.0f }, // gain 1 / k at the cutoff
        { 60.0, 0.25f, 0.95f, 1.05f },      // passes well below it
        { 8000.0, 0.25f, 0.0f, 0.01f },     // stops well above it
    };
    for (const auto& c : cases)
    {
        tv::LimMaster lim;
        lim.prepare (rate, 512);
        auto l = sine (96000, c.hz, c.amplitude);
        runLim (lim, l, nullptr, { 0.5f, 1.0f, 0.0f, 0.0f, 0.0f });
        const float gain = peak (l, 72000, 96000) / c.amplitude;
        EXPECT_GE (gain, c.minGain) << c.hz << " Hz";
        EXPECT_LE (gain, c.maxGain) << c.hz << " Hz";
    }

    // Driven hard at resonance the integrator's soft limit keeps the output in bounds.
    tv::LimMaster lim;
    lim.prepare (rate, 512);
    auto loud = sine (96000, cutoff, 0.9f);
    runLim (lim, loud, nullptr, { 0.5f, 1.0f, 0.0f, 0.0f, 0.0f });
    EXPECT_LT (peak (loud, 0, 96000), 4.0f);
}

TEST (LimMaster, MeterFollowsTheEnvelope)
{
    tv::LimMaster lim;
    lim.prepare (rate, 512);
    std::vector<float> l (4800, 0.5f);
    runLim (lim, l, nullptr, {});
    EXPECT_NEAR (lim.meter(), 0.5f, 1e-3f); // 1 ms attack
    std::vector<float> silence (48000, 0.0f);
    runLim (lim, silence, nullptr, {});
    EXPECT_LT (lim.meter(), 1e-3f); // 140 ms release
    lim.prepare (rate, 512);
    EXPECT_EQ (lim.meter(), 0.0f);
}

TEST (LimMaster, TejpSaturatesSteadily)
{
    // A steady level settles at the tone filter's input: (tanh(x d + b) - tanh(b)) / d^0.62.
    for (const float x : { 0.05f, 0.2f, -0.6f })
    {
        tv::LimMaster lim;
        lim.prepare (rate, 512);
        std::vector<float> l (9600, x);
        runLim (lim, l, nullptr, { 1.0f, 0.1f, 0.0f, 0.0f, 1.0f });
        const double drive = 8.0, bias = 0.18;
        const double expected = (std::tanh (x * drive + bias) - std::tanh (bias)) / std::pow (drive, 0.62);
        EXPECT_NEAR (l.back(), expected, 1e-4) << x;
    }
}

TEST (LimMaster, KeepsItsExactOutputForUnevenBlocks)
{
    // The settled paths split blocks into spans; blocks of any length (shorter than a span, one
    // over, several spans and a remainder) must give exactly the samples they always gave.
    struct Case { bool stereo; LimSettings s; float gain; uint64_t expected; };
    const Case cases[] = {
        { true, { 0.45f, 0.6f, 0.3f, 0.5f, 0.5f }, 1.0f, 10815415853157635047ull },  // the heavy state
        { true, { 0.3f, 1.0f, 0.8f, -0.4f, 0.3f }, 4.0f, 10901937881653818430ull },  // loud and resonant: the soft limit
        { false, { 0.6f, 0.2f, 0.0f, 0.0f, 0.7f }, 1.0f, 10646704552083456907ull },  // a fixed cutoff, mono
        { true, { 1.0f, 0.5f, 0.0f, 0.0f, 0.25f }, 1.0f, 17769769952682157719ull },  // TEJP alone
    };
    const int lengths[] = { 1, 7, 63, 64, 65, 130, 97, 512, 200, 2 };
    for (const auto& c : cases)
    {
        tv::LimMaster lim;
        lim.prepare (rate, 512);
        auto l = noise (40000, 21), r = noise (40000, 22);
        for (size_t i = 0; i < l.size(); ++i)
        {
            const float env = c.gain * std::exp (-(float) (i % 11000) / 2500.0f);
            l[i] *= env;
            r[i] *= env;
        }
        uint64_t h = 1469598103934665603ull;
        for (int i = 0, b = 0; i < (int) l.size(); ++b)
        {
            const int n = std::min (lengths[(size_t) b % std::size (lengths)], (int) l.size() - i);
            lim.process (l.data() + i, c.stereo ? r.data() + i : nullptr, n, c.s.filter, c.s.reso, c.s.form, c.s.env,
                         c.s.tejp);
            i += n;
        }
        for (const auto* v : { &l, &r })
            for (float x : *v)
            {
                uint32_t bits;
                std::memcpy (&bits, &x, sizeof bits);
                h = (h ^ bits) * 1099511628211ull;
            }
        EXPECT_EQ (h, c.expected) << c.s.filter;
    }
}
