#pragma once

#include <cmath>
#include <cstdint>

namespace tv
{
// x mod n in 0..n-1, also for negative x (hosts report negative positions in pre-roll).
inline int wrapMod (int x, int n) noexcept
{
    if (n <= 0)
        return 0;
    const int r = x % n;
    return r < 0 ? r + n : r;
}

inline int64_t wrapMod (int64_t x, int64_t n) noexcept
{
    if (n <= 0)
        return 0;
    const int64_t r = x % n;
    return r < 0 ? r + n : r;
}

inline double wrapMod (double x, double n) noexcept
{
    if (! (n > 0.0) || ! std::isfinite (x))
        return 0.0;
    double r = std::fmod (x, n);
    if (r < 0.0)
        r += n;
    return r >= n ? 0.0 : r;
}
} // namespace tv
