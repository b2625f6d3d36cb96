/*
 * Pins the groove helpers. stepHash is checked against golden 24-bit values and for its range.
 * rateStepsPerBeat is checked across its rate table, the takt rate and clamping. The eight groove
 * templates are checked with their sixteen offset, level and third values per row, along with the
 * flat 48-float layout written by copyGrooveTemplate.
 */
#include "engine/Groove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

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
        // Scaling by 2^24 gives the exact integer, so every hash is a multiple of 2^-24.
        EXPECT_EQ (h * 16777216.0f, (float) c.expected24) << c.seed << "/" << c.lane << "/" << c.position << "/" << c.salt;
    }
}

TEST (StepHash, StaysInUnitRangeAndSpreads)
{
    double sum = 0.0;
    // Over 1000 positions the hash stays in [0, 1) and averages within 0.05 of one half.
    for (int64_t p = -500; p < 500; ++p)
    {
        const float h = tv::stepHash (3, 2, p, 31);
        ASSERT_GE (h, 0.0f);
        ASSERT_LT (h, 1.0f);
        sum += h;
    }
    EXPECT_NEAR (sum / 1000.0, 0.5, 0.05);
    // Changing only the seed or only the salt changes the value.
    EXPECT_NE (tv::stepHash (3, 2, 10, 31), tv::stepHash (4, 2, 10, 31));
    EXPECT_NE (tv::stepHash (3, 2, 10, 31), tv::stepHash (3, 2, 10, 32));
}

TEST (RateStepsPerBeat, TableTaktAndClamping)
{
    struct Case { int rate, steps; double expected; };
    // Rates 0 to 6 read a fixed table. Rate 7 gives steps / 4, with a floor of 0.25, so 5 steps
    // give 1.25. Rates are clamped into 0 to 7: -3 acts as rate 0, and 99 acts as rate 7, so 8
    // steps give 2.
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
    // The names must match in table order.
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
    // The flat copy holds the offsets at 0 to 15, the levels at 16 to 31 and the thirds at 32 to
    // 47.
    tv::copyGrooveTemplate (t[3], flat);
    EXPECT_EQ (std::memcmp (flat, t[3].offset, sizeof (t[3].offset)), 0);
    EXPECT_EQ (std::memcmp (flat + 16, t[3].level, sizeof (t[3].level)), 0);
    EXPECT_EQ (std::memcmp (flat + 32, t[3].third, sizeof (t[3].third)), 0);
}

TEST (GrooveTemplates, EveryValueOfTheTable)
{
    struct Row
    {
        // Row repeats the template's fields, so the whole table can be written out literally
        // below.
        const char* name;
        float offset[16], level[16], third[16];
    };
    const Row rows[] = {
        { "909 RAK",
          { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          { 1.0f, 0.62f, 0.78f, 0.6f, 0.95f, 0.62f, 0.78f, 0.6f, 1.0f, 0.62f, 0.78f, 0.6f, 0.95f, 0.62f, 0.78f, 0.6f },
          { 0.0f, 0.02f, 0.02f, 0.03f, 0.0f, 0.02f, 0.02f, 0.03f, 0.0f, 0.02f, 0.02f, 0.03f, 0.0f, 0.02f, 0.02f, 0.05f } },
        { "909 SHUFFLE",
          { 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f, 0.0f, 0.16f },
          { 1.0f, 0.55f, 0.85f, 0.58f, 0.95f, 0.55f, 0.85f, 0.6f, 1.0f, 0.55f, 0.85f, 0.58f, 0.95f, 0.55f, 0.85f, 0.62f },
          { 0.0f, 0.05f, 0.02f, 0.06f, 0.0f, 0.05f, 0.02f, 0.06f, 0.0f, 0.05f, 0.02f, 0.06f, 0.0f, 0.05f, 0.02f, 0.08f } },
        { "MPC SLAPP",
          { 0.0f, 0.12f, 0.01f, 0.14f, -0.01f, 0.12f, 0.02f, 0.13f, 0.0f, 0.11f, 0.01f, 0.14f, -0.01f, 0.13f, 0.02f, 0.12f },
          { 1.0f, 0.5f, 0.82f, 0.56f, 0.92f, 0.52f, 0.8f, 0.58f, 0.98f, 0.5f, 0.84f, 0.55f, 0.9f, 0.53f, 0.8f, 0.6f },
          { 0.0f, 0.08f, 0.03f, 0.09f, 0.0f, 0.08f, 0.03f, 0.09f, 0.0f, 0.08f, 0.03f, 0.09f, 0.0f, 0.08f, 0.03f, 0.12f } },
        { "PERLON GUNG",
          { 0.0f, 0.22f, 0.04f, 0.18f, -0.02f, 0.24f, 0.06f, 0.14f, 0.0f, 0.2f, 0.02f, 0.26f, -0.03f, 0.18f, 0.08f, 0.12f },
          { 1.0f, 0.45f, 0.72f, 0.5f, 0.88f, 0.48f, 0.7f, 0.55f, 0.96f, 0.44f, 0.74f, 0.5f, 0.86f, 0.47f, 0.68f, 0.58f },
          { 0.0f, 0.12f, 0.05f, 0.14f, 0.0f, 0.12f, 0.06f, 0.12f, 0.0f, 0.13f, 0.05f, 0.14f, 0.0f, 0.12f, 0.06f, 0.16f } },
        { "MIKROHUS",
          { 0.0f, 0.08f, -0.03f, 0.1f, 0.0f, 0.07f, -0.02f, 0.11f, 0.0f, 0.08f, -0.03f, 0.1f, 0.0f, 0.07f, -0.02f, 0.12f },
          { 1.0f, 0.58f, 0.74f, 0.62f, 0.94f, 0.6f, 0.72f, 0.64f, 1.0f, 0.58f, 0.74f, 0.62f, 0.94f, 0.6f, 0.72f, 0.66f },
          { 0.0f, 0.1f, 0.04f, 0.1f, 0.0f, 0.1f, 0.04f, 0.1f, 0.0f, 0.1f, 0.04f, 0.1f, 0.0f, 0.1f, 0.04f, 0.12f } },
        { "ROMINIMAL",
          { 0.0f, 0.06f, -0.05f, 0.1f, 0.0f, 0.05f, -0.06f, 0.12f, 0.0f, 0.06f, -0.04f, 0.09f, 0.0f, 0.05f, -0.06f, 0.13f },
          { 1.0f, 0.52f, 0.66f, 0.58f, 0.9f, 0.54f, 0.64f, 0.6f, 0.97f, 0.52f, 0.66f, 0.58f, 0.9f, 0.54f, 0.64f, 0.62f },
          { 0.0f, 0.09f, 0.06f, 0.08f, 0.0f, 0.09f, 0.06f, 0.08f, 0.0f, 0.09f, 0.06f, 0.08f, 0.0f, 0.09f, 0.06f, 0.1f } },
        { "DETROIT",
          { 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f },
          { 0.9f, 0.55f, 0.7f, 0.6f, 1.0f, 0.55f, 0.7f, 0.62f, 0.9f, 0.55f, 0.7f, 0.6f, 1.0f, 0.55f, 0.72f, 0.64f },
          { 0.0f, 0.04f, 0.02f, 0.05f, 0.0f, 0.04f, 0.02f, 0.05f, 0.0f, 0.04f, 0.02f, 0.05f, 0.0f, 0.04f, 0.02f, 0.06f } },
        { "EGEN",
          { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
          { 1.0f, 0.6f, 0.8f, 0.6f, 1.0f, 0.6f, 0.8f, 0.6f, 1.0f, 0.6f, 0.8f, 0.6f, 1.0f, 0.6f, 0.8f, 0.6f },
          { 0.0f, 0.04f, 0.02f, 0.04f, 0.0f, 0.04f, 0.02f, 0.04f, 0.0f, 0.04f, 0.02f, 0.04f, 0.0f, 0.04f, 0.02f, 0.04f } },
    };
    const auto& t = tv::grooveDnaTemplates();
    // There must be exactly one row per template, eight in all.
    ASSERT_EQ (std::size (rows), t.size());
    for (size_t i = 0; i < t.size(); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        EXPECT_STREQ (t[i].name, rows[i].name);
        for (int k = 0; k < 16; ++k)
        {
            // Exact equality holds because both sides come from the same float literals.
            EXPECT_EQ (t[i].offset[k], rows[i].offset[k]) << "offset " << k;
            EXPECT_EQ (t[i].level[k], rows[i].level[k]) << "level " << k;
            EXPECT_EQ (t[i].third[k], rows[i].third[k]) << "third " << k;
        }
        // Every template leaves the first sixteenth of the bar in place.
        EXPECT_EQ (rows[i].offset[0], 0.0f);
    }
}
