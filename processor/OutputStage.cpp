#include "processor/OutputStage.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace tv
{
float OutputStage::gainFromDb (float db) noexcept
{
    const float g = std::pow (10.0f, db / 20.0f);
    return std::isfinite (g) ? g : 1.0f;
}

float OutputStage::shape (float y) noexcept
{
    const float a = std::abs (y);
    if (! (a > 0.8f))
        return std::isfinite (y) ? y : 0.0f;
    if (! std::isfinite (a))
        return 0.0f;
    // In float the knee's sum rounds to 1.0 for loud input; keep it just below full scale.
    constexpr float ceiling = 0.99999994f;
    const float k = std::fmin (0.8f + 0.2f * std::tanh ((a - 0.8f) / 0.2f), ceiling);
    return y < 0.0f ? -k : k;
}

float OutputStage::process (float* samples, int numSamples, float gain) noexcept
{
    if (samples == nullptr)
        return 0.0f;
    const float g = 0.8f * gain;
    float peak = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // Most blocks never reach the knee: scale four samples at a time and only go back through the
    // block sample by sample when one of them reached it (or is not a number).
    {
        const __m128 gv = _mm_set1_ps (g);
        const __m128 knee = _mm_set1_ps (0.8f);
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 peakV = _mm_setzero_ps();
        __m128 over = _mm_setzero_ps();
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 y = _mm_mul_ps (gv, _mm_loadu_ps (samples + i));
            _mm_storeu_ps (samples + i, y);
            const __m128 a = _mm_and_ps (y, absMask);
            over = _mm_or_ps (over, _mm_cmpnle_ps (a, knee)); // also true for NaN
            peakV = _mm_max_ps (a, peakV);
        }
        if (_mm_movemask_ps (over) != 0)
        {
            for (int k = 0; k < i; ++k)
            {
                const float y = shape (samples[k]);
                samples[k] = y;
                peak = std::fmax (peak, std::abs (y));
            }
        }
        else
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, peakV);
            peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
        }
    }
#endif
    for (; i < numSamples; ++i)
    {
        const float y = shape (g * samples[i]);
        samples[i] = y;
        peak = std::fmax (peak, std::abs (y));
    }
    return peak;
}
} // namespace tv
