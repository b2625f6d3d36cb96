#pragma once

#include "engine/MathUtil.h"

#include <algorithm>
#include <cstdint>

namespace tv
{
// Whether step s is a hit of an even (Euclidean) spread of `hits` over `length` steps, rotated so
// that step s plays what the plain figure has at s + rotation. Hits beyond the length saturate;
// negative positions wrap. No hits or no steps give no hit.
inline bool euclidHit (int hits, int length, int rotation, int s) noexcept
{
    if (hits <= 0 || length <= 0)
        return false;
    const int64_t m = std::min (hits, length);
    const int64_t x = wrapMod (int64_t { s } + rotation, int64_t { length });
    return (m * x) % length < m;
}

// The Euclidean figure on 16 steps that best matches a 16-bit hit mask (bit x = step x).
struct EuclidFit
{
    int hits = 1;
    int rotation = 0;
    int mismatches = 0;
};

// Tries hits 1-16 and, inside, rotations 0-15; among equal mismatch counts the fewest hits, then
// the smallest rotation, wins.
inline EuclidFit fitEuclid16 (uint32_t mask) noexcept
{
    EuclidFit best;
    best.mismatches = 1 << 30;
    for (int j = 1; j <= 16; ++j)
    {
        for (int k = 0; k < 16; ++k)
        {
            int mismatches = 0;
            for (int x = 0; x < 16; ++x)
                if (((mask >> x) & 1u) != (euclidHit (j, 16, k, x) ? 1u : 0u))
                    ++mismatches;
            if (mismatches < best.mismatches)
                best = { j, k, mismatches };
        }
    }
    return best;
}
} // namespace tv
