#include "processor/OutputStage.h"

#include <cmath>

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
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = shape (g * samples[i]);
        samples[i] = y;
        peak = std::fmax (peak, std::abs (y));
    }
    return peak;
}
} // namespace tv
