// Properties every master stage shares: bad samples never stick, mono follows stereo, and
// process() never touches the heap.
#include "RackTestSupport.h"
#include "engine/BussStage.h"
#include "engine/LimMaster.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace racktest;

namespace
{
// Common interface so each test drives all three stages through one loop; a null r means a mono
// call, and n samples are handed over in pieces of at most block.
struct Stage
{
    virtual ~Stage() = default;
    virtual void process (float* l, float* r, int n, int block) = 0;
};

// Everything working: all effects up with KAOS 1 and step locks, LIM filtering with envelope and
// TEJP, BUSS compressing and saturating.
struct RackStage : Stage
{
    RackDriver d { 3 };
    std::vector<std::vector<float>> fx;
    RackStage()
    {
        d.amounts.fill (0.6f);
        d.amounts[1] = 0.25f;
        d.kaos = 1.0f;
        // Lanes of 288000 samples, more than the longest run here; -1 leaves the knob in charge.
        // The loop below sets a 0.9 lock in every third 3000-sample stretch, moving to the next
        // effect each stretch: samples 0 to 2999 lock effect 0, 9000 to 11999 lock effect 3 %
        // numEffects.
        fx.assign (tv::numEffects, std::vector<float> (96000 * 3, -1.0f));
        for (size_t i = 0; i < fx[0].size(); ++i)
            if ((i / 3000) % 3 == 0)
                fx[i / 3000 % tv::numEffects][i] = 0.9f;
    }
    void process (float* l, float* r, int n, int block) override { d.run (l, r, n, block, &fx); }
};

struct LimStage : Stage
{
    tv::LimMaster lim;
    LimStage() { lim.prepare (rate, 512); }
    void process (float* l, float* r, int n, int block) override
    {
        // The last piece is shorter: 24000 samples at block 2048 make eleven full calls and one of
        // 1472.
        for (int s = 0; s < n; s += block)
            lim.process (l + s, r != nullptr ? r + s : nullptr, std::min (block, n - s), 0.4f, 0.9f, 0.3f, 0.8f, 0.7f);
    }
};

struct BussStageUnderTest : Stage
{
    tv::BussStage buss;
    BussStageUnderTest() { buss.prepare (rate, 512); }
    void process (float* l, float* r, int n, int block) override
    {
        for (int s = 0; s < n; s += block)
            buss.process (l + s, r != nullptr ? r + s : nullptr, std::min (block, n - s), 1.0f, 0.8f);
    }
};

struct StageCase
{
    const char* name;
    std::function<std::unique_ptr<Stage>()> make;
};

// Factories rather than instances, so every check starts from a fresh stage and two stages made by
// one factory start alike.
const StageCase stages[] = {
    { "ChaosRack", [] { return std::unique_ptr<Stage> (new RackStage()); } },
    { "LimMaster", [] { return std::unique_ptr<Stage> (new LimStage()); } },
    { "BussStage", [] { return std::unique_ptr<Stage> (new BussStageUnderTest()); } },
};

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}
} // namespace

TEST (MasterStages, NonFiniteSamplesNeverStick)
{
    const int n = 96000, burstStart = 20000, burstEnd = 21000;
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf };
    for (const auto& stage : stages)
    {
        // The left burst cycles NaN, +inf and -inf over samples 20000 to 20999; the right channel
        // gets a single NaN at 20007.
        auto withBurst = noise (n), withZeros = withBurst, right = noise (n, 5);
        for (int i = burstStart; i < burstEnd; ++i)
        {
            withBurst[(size_t) i] = bad[i % 3];
            withZeros[(size_t) i] = 0.0f;
        }
        auto rightBurst = right, rightZeros = right;
        rightBurst[burstStart + 7] = bad[0];
        rightZeros[burstStart + 7] = 0.0f;

        // A non-finite sample counts exactly as silence.
        auto a = stage.make(), b = stage.make();
        a->process (withBurst.data(), rightBurst.data(), n, 512);
        b->process (withZeros.data(), rightZeros.data(), n, 512);
        // Exact vector equality also fails on any NaN left in the output, because NaN never
        // compares equal to itself.
        EXPECT_TRUE (withBurst == withZeros) << stage.name;
        EXPECT_TRUE (rightBurst == rightZeros) << stage.name;
        EXPECT_TRUE (allFinite (withBurst)) << stage.name;

        // Finite samples so large that the states overflow: they reset and the sound comes back.
        auto huge = noise (n);
        for (int i = burstStart; i < burstEnd; ++i)
            huge[(size_t) i] = (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        auto c = stage.make();
        c->process (huge.data(), nullptr, n, 512);
        EXPECT_TRUE (allFinite (huge)) << stage.name;
        // A peak above 1e-3 over the last 12000 samples shows the stage came back instead of
        // staying silent.
        EXPECT_GT (peak (huge, n - 12000, n), 1e-3f) << stage.name;
    }
}

TEST (MasterStages, MonoCallFollowsStereoLeft)
{
    const int n = 48000;
    for (const auto& stage : stages)
    {
        auto mono = noise (n), left = mono, right = mono;
        // Both runs use identical left and right input, so a mono call must give exactly the
        // stereo left channel.
        stage.make()->process (mono.data(), nullptr, n, 512);
        stage.make()->process (left.data(), right.data(), n, 512);
        EXPECT_TRUE (mono == left) << stage.name;
    }
}

TEST (MasterStages, ProcessNeverAllocates)
{
    const int n = 96000;
    for (const auto& stage : stages)
    {
        auto s = stage.make();
        auto l = noise (n), r = noise (n, 3);
        // Blocks of 1 and 17 give odd piece lengths; 2048 is longer than the 512 passed to
        // prepare.
        for (const int block : { 512, 1, 17, 2048 }) // 2048: longer than prepared
        {
            // The counter spans both calls, so the mono call that follows the stereo one must not
            // allocate either.
            testsupport::ScopedAllocCounter counter;
            s->process (l.data(), r.data(), 24000, block);
            s->process (l.data() + 24000, nullptr, 24000, block);
            EXPECT_EQ (counter.counts().allocations, 0) << stage.name << " block " << block;
            EXPECT_EQ (counter.counts().frees, 0) << stage.name << " block " << block;
        }
    }
}
