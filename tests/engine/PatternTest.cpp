#include "engine/LoopData.h"
#include "engine/Pattern.h"

#include <gtest/gtest.h>

TEST (PatternModel, DefaultsMatchTheRecords)
{
    const tv::Pattern p;
    for (const auto& lane : p.lanes)
    {
        EXPECT_EQ (lane.steps, 16);
        EXPECT_EQ (lane.rate, 0);
        EXPECT_EQ (lane.level, 1.0f);
        EXPECT_EQ (lane.filter, 0.5f);
        EXPECT_FALSE (lane.locked);
        for (const auto& s : lane.step)
        {
            EXPECT_FALSE (s.on);
            EXPECT_EQ (s.piece, -1);
            EXPECT_EQ (s.level, 1.0f);
            EXPECT_EQ (s.ratchet, 1);
            EXPECT_EQ (s.fxA, -1);
            EXPECT_EQ (s.fxB, -1);
            EXPECT_EQ (s.smear, 1);
        }
    }
    const tv::LoopData loop;
    EXPECT_EQ (loop.sampleRate, 48000.0);
    EXPECT_FALSE (loop.split);
}
