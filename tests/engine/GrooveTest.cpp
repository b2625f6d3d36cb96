#include "engine/Groove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// Golden values from an independent 64-bit implementation of the hash (salt + 7 and
// lane + 1 sign-extended, seed zero-extended), as integers of 24 bits.
TEST (StepHash, GoldenValues)
{
    struct Case { uint32_t seed; int lane; int64_t position; int salt; uint32_t expected24; };
    const Case cases[] = {
        { 1, 0, 0, 77, 7348979 },
        { 1, 2, 15, 61, 7465726 },
        { 42, 5, 123456789012LL, 131, 3888172 },
        { 7, -1, -3, -7, 3917091 },
        { 0xffffffffu, 3, -1, 21, 12842816 },
        { 1, 0, 0, -8, 3686187 },
    };
    for (const auto& c : cases)
    {
        const float h = tv::stepHash (c.seed, c.lane, c.position, c.salt);
        EXPECT_EQ (h * 16777216.0f, (float) c.expected24) << c.seed << "/" << c.lane << "/" << c.position << "/" << c.salt;
    }
}

TEST (StepHash, StaysInUnitRangeAndSpreads)
{
    double sum = 0.0;
    for (int64_t p = -500; p < 500; ++p)
    {
        const float h = tv::stepHash (3, 2, p, 31);
        ASSERT_GE (h, 0.0f);
        ASSERT_LT (h, 1.0f);
        sum += h;
    }
    EXPECT_NEAR (sum / 1000.0, 0.5, 0.05);
    EXPECT_NE (tv::stepHash (3, 2, 10, 31), tv::stepHash (4, 2, 10, 31));
    EXPECT_NE (tv::stepHash (3, 2, 10, 31), tv::stepHash (3, 2, 10, 32));
}

TEST (RateStepsPerBeat, TableTaktAndClamping)
{
    struct Case { int rate, steps; double expected; };
    const Case cases[] = { { 0, 16, 4 }, { 1, 16, 2 }, { 2, 16, 6 }, { 3, 16, 3 }, { 4, 16, 8 }, { 5, 16, 5 },
                           { 6, 16, 7 }, { 7, 12, 3 }, { 7, 5, 1.25 }, { 7, 0, 0.25 }, { 7, 1, 0.25 },
                           { -3, 16, 4 }, { 99, 8, 2 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (tv::rateStepsPerBeat (c.rate, c.steps), c.expected) << c.rate << "," << c.steps;
}

TEST (GrooveTemplates, EightNamedTemplatesWithTheirRows)
{
    const auto& t = tv::grooveDnaTemplates();
    const char* names[] = { "909 RAK", "909 SHUFFLE", "MPC SLAPP", "PERLON GUNG", "MIKROHUS", "ROMINIMAL", "DETROIT", "EGEN" };
    for (int i = 0; i < tv::numGrooveTemplates; ++i)
        EXPECT_STREQ (t[(size_t) i].name, names[i]);

    EXPECT_FLOAT_EQ (t[1].offset[1], 0.16f);
    EXPECT_FLOAT_EQ (t[1].offset[2], 0.0f);
    EXPECT_FLOAT_EQ (t[3].offset[11], 0.26f);
    EXPECT_FLOAT_EQ (t[5].offset[14], -0.06f);
    EXPECT_FLOAT_EQ (t[6].level[0], 0.9f);
    EXPECT_FLOAT_EQ (t[6].offset[15], 0.1f);
    EXPECT_FLOAT_EQ (t[7].level[14], 0.8f);
    EXPECT_FLOAT_EQ (t[2].third[15], 0.12f);

    float flat[48];
    tv::copyGrooveTemplate (t[3], flat);
    EXPECT_EQ (std::memcmp (flat, t[3].offset, sizeof (t[3].offset)), 0);
    EXPECT_EQ (std::memcmp (flat + 16, t[3].level, sizeof (t[3].level)), 0);
    EXPECT_EQ (std::memcmp (flat + 32, t[3].third, sizeof (t[3].third)), 0);
}
