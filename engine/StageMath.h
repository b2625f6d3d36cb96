#pragma once

#include <cmath>

namespace tv
{
// Single-precision tanh for the master stages, within a few float ulps of std::tanh but several
// times faster than the C library's (which goes through expm1). Exactly 0 at 0; NaN stays NaN.
inline float stageTanh (float x) noexcept
{
    const float a = std::abs (x);
    if (a < 0.1f)
    {
        const float x2 = x * x;
        return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f))));
    }
    if (a > 9.0f)
        return std::copysign (1.0f, x);
    const float e = std::exp (2.0f * a);
    return std::copysign ((e - 1.0f) / (e + 1.0f), x);
}
} // namespace tv
