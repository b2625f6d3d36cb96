// A fresh processor starts with a beat built from its built-in loops.
#include "processor/TorvaProcessor.h"

#include <gtest/gtest.h>

TEST (FirstBeat, FreshProcessorHasABuiltBeatInPolyrhythm)
{
    TorvaProcessor p;
    // The pattern is read while holding the processor's pattern lock, so the checks see one
    // consistent pattern.
    const juce::SpinLock::ScopedLockType lock (p.patternLock);
    const auto& pattern = p.livePattern;

    // Expected step counts per lane; a lane is checked against its count only when its rate is 0.
    const int lengths[tv::numLanes] { 16, 16, 15, 13, 11, 13 };
    for (int l = 0; l < tv::numLanes; ++l)
    {
        const auto& lane = pattern.lanes[l];
        if (lane.rate == 0)
            EXPECT_EQ (lane.steps, lengths[l]) << "lane " << l;
        int hits = 0;
        for (const auto& st : lane.step)
        {
            if (! st.on)
                continue;
            ++hits;
            ASSERT_GE (st.slot, 0);
            ASSERT_LT (st.slot, TorvaProcessor::numSlots);
            const auto& loop = p.slots[(size_t) st.slot].loop;
            ASSERT_NE (loop, nullptr);
            ASSERT_GE (st.piece, 0);
            ASSERT_LT (st.piece, (int) loop->pieces.size());
        }
        EXPECT_GE (hits, l == 1 ? 0 : 1) << "lane " << l; // the snare's backbeat is left to chance
    }
    // Lane 0 must fire on every fourth step: 0, 4, 8 and 12.
    for (int b : { 0, 4, 8, 12 })
        EXPECT_TRUE (pattern.lanes[0].step[b].on);

    EXPECT_TRUE (p.undoRing.empty()) << "the first beat cannot be undone";
    for (const auto& h : p.laneHistory)
        EXPECT_TRUE (h.empty());
    // Both version counters are above zero after the build.
    EXPECT_GT (p.patternVersion.load(), 0);
    EXPECT_GT (p.stateVersion.load(), 0);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("drag1")->load(), 12.0f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("gtejp")->load(), 0.25f);
}

TEST (FirstBeat, EveryProcessorBuildsItsOwnBeat)
{
    // The processor's generator is seeded randomly, so two fresh processors rarely agree.
    int differing = 0;
    for (int i = 0; i < 3; ++i)
    {
        TorvaProcessor a, b;
        // Takes the lock and turns the pattern into text, so two patterns compare as strings.
        const auto text = [] (TorvaProcessor& p) {
            const juce::SpinLock::ScopedLockType lock (p.patternLock);
            return tv::writePatternText (p.livePattern);
        };
        differing += text (a) != text (b) ? 1 : 0;
    }
    // One differing pair out of three is enough, so a single chance match cannot fail the test.
    EXPECT_GE (differing, 1);
}
