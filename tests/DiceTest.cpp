// Dice on the knobs, the POCKET pattern dice and the two undo stores.
#include "engine/Builder.h"
#include "engine/BuiltinLoops.h"
#include "processor/TorvaProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
// Converts the parameter's normalised value back into its own plain range, so the bounds below can
// be written in knob units. The id must name a parameter of the tree.
float plain (TorvaProcessor& p, const juce::String& id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

// The bounds of one knob's throw. When zeroAllowed is set, a throw may also leave the knob at
// exactly 0, outside [lo, hi].
struct Range
{
    const char* id;
    float lo, hi;
    bool zeroAllowed;
};

// Every value a throw may give, by group.
const std::map<int, std::vector<Range>>& ranges()
{
    // Keyed by the group number handed to randomiseGroup. Group 1 is left out because its effects
    // follow a pick-and-rest rule that the test checks on its own.
    static const std::map<int, std::vector<Range>> r {
        { 0, { { "svang", 0.05f, 0.45f, false }, { "drift", 1, 5, true }, { "ratchet", 0.05f, 0.3f, true },
               { "fyll", 0.1f, 0.5f, true }, { "mutera", 0.05f, 0.25f, true }, { "accent", 0.2f, 0.65f, true },
               { "pump", 0.1f, 0.5f, true }, { "dejavu", 0.3f, 0.9f, false }, { "rulle", 0.1f, 0.45f, true },
               { "dna", 1, 7, true }, { "dnamangd", 0.5f, 1.0f, false }, { "seed", 1, 9999, false } } },
        { 2, { { "lim", 0.2f, 0.7f, false }, { "band", 0.1f, 0.55f, true } } },
        { 3, { { "drag1", 0.0f, 45.0f, false }, { "drag2", 0.0f, 45.0f, false }, { "drag3", 6.0f, 44.0f, false },
               { "drag4", 0.0f, 45.0f, false }, { "drag5", 0.0f, 45.0f, false }, { "troghet", 0.25f, 0.85f, false },
               { "jitter", 0.5f, 2.5f, false }, { "interlock", 0.2f, 0.8f, false }, { "dwell", 0.04f, 0.25f, true },
               { "turing", 0.05f, 0.3f, true }, { "svans", 0.1f, 0.6f, false } } },
    };
    return r;
}

// The text of one lane of a pattern (the text form ends every lane with "/").
juce::String laneText (const tv::Pattern& p, int lane)
{
    // The lane's token is the text between its "/" separators, counted from 0.
    return juce::StringArray::fromTokens (tv::writePatternText (p), "/", "")[lane];
}

std::array<std::shared_ptr<tv::LoopData>, 4> builtinLoops()
{
    std::array<std::shared_ptr<tv::LoopData>, 4> loops;
    // Builds one synth loop for each of the four slots, so the pocket roll has all four loops to
    // draw pieces from.
    for (int i = 0; i < 4; ++i)
        loops[(size_t) i] = tv::makeSynthLoop (i, 0.5f, false);
    return loops;
}
} // namespace

TEST (Dice, ThrowsStayInTheirRangesOverManySeeds)
{
    TorvaProcessor p;
    // Absorbs the rounding of the plain-to-normalised-to-plain round trip.
    const float tol = 1e-3f;
    for (int seed = 1; seed <= 300; ++seed)
    {
        p.random.setSeed (seed);
        for (const auto& [group, list] : ranges())
        {
            p.randomiseGroup (group);
            for (const auto& r : list)
            {
                const float v = plain (p, r.id);
                // A knob that may rest at 0 is not held to its lower bound while it sits there.
                if (r.zeroAllowed && v == 0.0f)
                    continue;
                ASSERT_GE (v, r.lo - tol) << r.id << " seed " << seed;
                ASSERT_LE (v, r.hi + tol) << r.id << " seed " << seed;
            }
        }

        // Effect 1 rests at 0.5 and every other effect rests at 0. Only the marked effects move
        // away from their rest value.
        p.randomiseGroup (1);
        int marked = 0;
        for (int j = 0; j < tv::numEffects; ++j)
        {
            const float v = plain (p, tv::effectIds()[(size_t) j]);
            if (j == 1)
            {
                marked += v != 0.5f;
                ASSERT_TRUE (v == 0.5f || (v >= 0.3f - tol && v <= 0.7f + tol)) << v;
            }
            else
            {
                marked += v != 0.0f;
                ASSERT_TRUE (v == 0.0f || (v >= 0.1f - tol && v <= 0.55f + tol)) << v;
            }
        }
        // At least one effect and at most three are marked. With two or three picks, a repeated
        // index collapses, so a single marked effect is still a valid throw.
        ASSERT_GE (marked, 1);
        ASSERT_LE (marked, 3);
        const float kaos = plain (p, "kaos");
        ASSERT_TRUE (kaos == 0.0f || (kaos >= 0.05f - tol && kaos <= 0.35f + tol));
    }
}

// Replays each throw with a juce::Random seeded the same way, which pins the exact order and count
// of draws as well as the ranges.
TEST (Dice, DrawOrderOfTheBussAndKnasigtThrows)
{
    TorvaProcessor p;
    for (int seed : { 3, 77, 1234, 99999 })
    {
        p.random.setSeed (seed);
        juce::Random ref (seed);
        p.randomiseGroup (2);
        const float r0 = ref.nextFloat();
        // One draw scales straight into the range. For example, r0 = 0.4 gives 0.2 + 0.5 * 0.4 =
        // 0.4.
        EXPECT_NEAR (plain (p, "lim"), 0.2f + 0.5f * r0, 1e-3f);
        // The first draw decides whether band is set, with a 70% chance. The value then takes a
        // second draw, so when the band stays off, that second draw is never made.
        const float band = ref.nextFloat() < 0.7f ? 0.1f + 0.45f * ref.nextFloat() : 0.0f;
        EXPECT_NEAR (plain (p, "band"), band, 1e-3f);

        p.randomiseGroup (1);
        // One draw chooses between three picks and two.
        const int picks = ref.nextFloat() >= 0.5f ? 3 : 2;
        bool marked[tv::numEffects] {};
        for (int k = 0; k < picks; ++k)
            marked[ref.nextInt (tv::numEffects)] = true;
        for (int j = 0; j < tv::numEffects; ++j)
        {
            // Value draws are made in effect order, and only for marked effects. Unmarked effects
            // keep their rest value and consume nothing.
            float v = j == 1 ? 0.5f : 0.0f;
            if (marked[j])
                v = j == 1 ? 0.3f + 0.4f * ref.nextFloat() : 0.1f + 0.45f * ref.nextFloat();
            EXPECT_NEAR (plain (p, tv::effectIds()[(size_t) j]), v, 1e-3f) << j;
        }
        const float kaos = ref.nextFloat() < 0.5f ? 0.05f + 0.3f * ref.nextFloat() : 0.0f;
        EXPECT_NEAR (plain (p, "kaos"), kaos, 1e-3f);

        // Same generator state afterwards: nothing else was drawn.
        EXPECT_EQ (p.random.nextInt(), ref.nextInt());
    }
}

TEST (Dice, ParameterUndoKeepsTwentyThrowsAndStepsBackInOrder)
{
    TorvaProcessor p;
    EXPECT_FALSE (p.popParameterUndo());
    p.random.setSeed (5);
    std::vector<float> before;
    // 21 throws against a store that keeps 20 records, so the oldest record must fall out.
    for (int k = 0; k < 21; ++k)
    {
        before.push_back (p.parameters.getParameter ("svang")->getValue());
        p.randomiseGroup (0);
        // Each group-0 throw records all 12 knobs of that group, one (id, old value) pair per
        // knob.
        ASSERT_EQ (p.parameterUndo.back().size(), 12u);
    }
    EXPECT_EQ (p.parameterUndo.size(), 20u);
    // The oldest surviving record holds svang's value from before the second throw, so its first
    // pair is svang.
    EXPECT_EQ (p.parameterUndo.front().front().second, before[1]);   // the first throw's entry was dropped

    const int version = p.stateVersion.load();
    // An id that names no parameter must not stop the pop. The other pairs of that record are
    // still restored and the pop reports success.
    p.parameterUndo.back().insert (p.parameterUndo.back().begin(), { "nothing-by-this-id", 0.3f });
    EXPECT_TRUE (p.popParameterUndo());
    // The newest record restores the values from before the 21st throw.
    EXPECT_EQ (p.parameters.getParameter ("svang")->getValue(), before[20]);
    EXPECT_GT (p.stateVersion.load(), version);
    // Nineteen more pops empty the store. The last one lands on before[1], because before[0] left
    // with the dropped record.
    for (int k = 19; k >= 1; --k)
        EXPECT_TRUE (p.popParameterUndo());
    EXPECT_EQ (p.parameters.getParameter ("svang")->getValue(), before[1]);
    EXPECT_FALSE (p.popParameterUndo());
}

TEST (Dice, PocketPatternKeepsItsRulesOverManySeeds)
{
    const auto keep = builtinLoops();
    const tv::LoopData* loops[4] { keep[0].get(), keep[1].get(), keep[2].get(), keep[3].get() };
    const bool use[4] { true, true, true, true };
    // Step counts each lane may be given. Lane 0 has none because the roll leaves it untouched.
    const std::set<int> lengths[tv::numLanes] { {}, { 16, 15, 13 }, { 15, 13, 11, 16 }, { 13, 11, 15, 7 },
                                                { 11, 13, 7, 15 }, { 11, 7, 13, 5 } };
    // Minimum and maximum hits per lane. Both are capped at the lane's length minus one below, so
    // a lane is never fully on.
    const int hitRange[tv::numLanes][2] { { 0, 0 }, { 2, 4 }, { 4, 8 }, { 3, 5 }, { 2, 4 }, { 1, 3 } };

    for (int seed = 1; seed <= 400; ++seed)
    {
        juce::Random random (seed);
        tv::Pattern pattern {};
        for (auto& lane : pattern.lanes)
        {
            // Every field starts at a value the roll must change: muted, rate 3 and semitones 5.
            // Whatever is still at these values shows what the roll left alone.
            lane.muted = true;
            lane.rate = 3;
            for (int s = 0; s < tv::maxSteps; ++s)
            {
                lane.step[s].on = true;
                lane.step[s].semitones = 5;
            }
        }
        // Every third seed locks lane 2, which must then come through the roll unchanged.
        const bool hatLocked = seed % 3 == 0;
        pattern.lanes[2].locked = hatLocked;
        const tv::Pattern before = pattern;
        TorvaProcessor::rollPocketPattern (random, loops, use, pattern);

        EXPECT_EQ (laneText (pattern, 0), laneText (before, 0));
        if (hatLocked)
            EXPECT_EQ (laneText (pattern, 2), laneText (before, 2));

        int elevens = 0;
        for (int l = 1; l < tv::numLanes; ++l)
        {
            if (l == 2 && hatLocked)
                continue;
            const auto& lane = pattern.lanes[l];
            ASSERT_TRUE (lengths[l].count (lane.steps)) << l << " " << lane.steps;
            // At most one lane may be 11 steps long.
            elevens += lane.steps == 11;
            EXPECT_EQ (lane.rate, 0);
            EXPECT_FALSE (lane.muted);
            int hits = 0;
            for (int s = 0; s < tv::maxSteps; ++s)
            {
                const auto& step = lane.step[s];
                // Steps past the lane's length are switched off but otherwise kept.
                if (s >= lane.steps)
                {
                    ASSERT_FALSE (step.on);
                    ASSERT_EQ (step.semitones, 5);   // only switched off
                    continue;
                }
                if (! step.on)
                    continue;
                ++hits;
                ASSERT_EQ (step.semitones, 0);
                ASSERT_GE (step.piece, 0);
                // A hit is either a ghost, with level 0.4 and condition 8, or a plain hit with a
                // level from 0.65 to 1 and condition 0.
                const bool ghost = step.level == 0.4f && step.condition == 8;
                ASSERT_TRUE (ghost || (step.level >= 0.65f && step.level <= 1.0f && step.condition == 0));
            }
            ASSERT_GE (hits, std::min (hitRange[l][0], lane.steps - 1));
            ASSERT_LE (hits, std::min (hitRange[l][1], lane.steps - 1));
            // The hits are an even spread over the lane, at some rotation.
            bool matches = false;
            // Checks that the hits form an even spread at some rotation q: step s is on when (hits
            // * ((q + s) mod n)) mod n < hits. For n = 8, hits = 3 and q = 0, this turns on steps
            // 0, 3 and 6.
            for (int q = 0; q < lane.steps && ! matches; ++q)
            {
                matches = true;
                for (int s = 0; s < lane.steps; ++s)
                    matches = matches && lane.step[s].on == ((hits * ((q + s) % lane.steps)) % lane.steps < hits);
            }
            ASSERT_TRUE (matches) << "lane " << l << " seed " << seed;
        }
        ASSERT_LE (elevens, 1);
    }
}

TEST (Dice, UndoRingHoldsTwentyAndAPatternSwitchEmptiesIt)
{
    TorvaProcessor p;
    EXPECT_EQ (p.undoDepth(), 0);   // the first beat cannot be undone
    EXPECT_FALSE (p.popUndo());

    std::vector<tv::Pattern> seen;
    for (int k = 0; k < 25; ++k)
    {
        {
            const juce::SpinLock::ScopedLockType lock (p.patternLock);
            // Giving lane 0 k + 1 steps makes every snapshot distinct, so each pop can be matched
            // to the right one.
            p.livePattern.lanes[0].steps = k + 1;
            p.livePattern.lanes[0].step[0].on = true;
        }
        seen.push_back (p.copyLivePattern());
        p.clearPattern (0);   // undoable
    }
    // 25 clears were pushed, but the ring keeps only the newest 20.
    EXPECT_EQ (p.undoDepth(), 20);
    // Pops come back newest first, from seen[24] down to seen[5]. seen[0] to seen[4] were pushed
    // out of the ring.
    for (int k = 24; k >= 5; --k)
    {
        ASSERT_TRUE (p.popUndo());
        const auto live = p.copyLivePattern();
        EXPECT_EQ (tv::writePatternText (live), tv::writePatternText (seen[(size_t) k])) << k;
    }
    EXPECT_FALSE (p.popUndo());

    // One pocket roll pushes one pattern record and one parameter record.
    p.rollPocket();
    EXPECT_EQ (p.undoDepth(), 1);
    EXPECT_EQ (p.parameterUndo.size(), 1u);
    // Switching to another pattern empties the pattern undo ring.
    p.selectPattern (1);
    EXPECT_FALSE (p.popUndo());
}
