/*
 * Checks the Euclidean rhythm helpers. euclidHit says whether step s is a hit of a figure that
 * spreads hits over length steps, shifted by rotation. fitEuclid16 finds the figure that best
 * matches a 16-step bitmask and reports its hits, rotation and mismatch count.
 */
#include "engine/Euclid.h"

#include <gtest/gtest.h>

TEST (Euclid, HitCountIsTheSaturatedHitNumberForEveryRotation)
{
    // Sweeps hit counts below zero and above the length, and rotations that are negative or longer
    // than the figure.
    for (int length = 1; length <= 32; ++length)
        for (int hits = -1; hits <= 34; ++hits)
            for (int rotation = -40; rotation <= 40; rotation += 7)
            {
                int count = 0;
                for (int s = 0; s < length; ++s)
                    count += tv::euclidHit (hits, length, rotation, s) ? 1 : 0;
                // The number of hits is the hit count clamped to between 0 and length, whatever
                // the rotation.
                ASSERT_EQ (count, std::clamp (hits, 0, length)) << hits << " of " << length << " rot " << rotation;
            }
}

TEST (Euclid, RotationShiftsTheFigureAndNegativeValuesWrap)
{
    // 3 of 8: steps 0, 3 and 6.
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ (tv::euclidHit (3, 8, 0, s), s == 0 || s == 3 || s == 6) << s;

    // Rotating by r is the same as reading step s + r of the unrotated figure, for negative values
    // too.
    for (int rotation = -20; rotation <= 20; ++rotation)
        for (int s = -20; s <= 20; ++s)
            ASSERT_EQ (tv::euclidHit (5, 13, rotation, s), tv::euclidHit (5, 13, 0, s + rotation));

    // A zero length or zero hits never hits.
    EXPECT_FALSE (tv::euclidHit (4, 0, 0, 0));
    EXPECT_FALSE (tv::euclidHit (0, 16, 0, 0));
}

TEST (Euclid, FitFindsTheFigureOfAMask)
{
    struct Case { uint32_t mask; int hits, rotation, mismatches; };
    const Case cases[] = {
        { 0x1111u, 4, 0, 0 },  // four on the floor
        { 0x2222u, 4, 3, 0 },  // the same, one step late
        { 0xffffu, 16, 0, 0 },
        { 0x0000u, 1, 0, 1 },  // nothing fits exactly: the fewest hits, smallest rotation wins
    };
    for (const auto& c : cases)
    {
        const auto fit = tv::fitEuclid16 (c.mask);
        EXPECT_EQ (fit.hits, c.hits) << std::hex << c.mask;
        EXPECT_EQ (fit.rotation, c.rotation) << std::hex << c.mask;
        EXPECT_EQ (fit.mismatches, c.mismatches) << std::hex << c.mask;
    }
}
