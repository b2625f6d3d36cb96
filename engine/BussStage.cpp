#include "engine/BussStage.h"

#include "engine/StageMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline float clipTo (float x) noexcept
{
    const float mag = std::abs (x);
    return std::copysign (0.6f + 0.35f * stageTanh ((mag - 0.6f) * (1.0f / 0.35f)), x);
}
} // namespace

void BussStage::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    reset();
}

void BussStage::reset() noexcept
{
    detector = reduction = average = 0.0f;
    smLim = smBand = 0.0f;
    toneL = toneR = bassL = bassR = 0.0f;
    bandCacheAmount = -1.0f;
}

void BussStage::process (float* left, float* right, int numSamples, float lim, float band) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    lim = finiteOrZero (lim);
    band = finiteOrZero (band);

    const double sr = sampleRate;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const float smooth = (float) (1.0 - std::exp (-1.0 / (sr * 0.02)));
    const float detectCoef = (float) (1.0 - std::exp (-1.0 / (sr * 0.004)));
    const float attack = (float) std::exp (-1.0 / (sr * 0.006));
    const float release = (float) std::exp (-1.0 / (sr * 0.15));
    const float slow = (float) (1.0 - std::exp (-1.0 / (sr * 0.6)));
    const float bassCoef = (float) std::exp (-twoPi * 90.0 / sr);
    const float twoPiOverRate = (float) (twoPi / sr);


    for (int i = 0; i < numSamples; ++i)
    {
        smLim += (lim - smLim) * smooth;
        smBand += (band - smBand) * smooth;

        float x = finiteOrZero (left[i]);
        float y = right != nullptr ? finiteOrZero (right[i]) : x;

        const float l = smLim;
        if (l > 0.001f)
        {
            detector += (std::max (std::abs (x), std::abs (y)) - detector) * detectCoef;
            if (! std::isfinite (detector))
                detector = 0.0f;
            const float sum = detector + 1e-6f;
            const float level = sum > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (sum)) : -100.0f;

            const float over = level - (-4.0f - 20.0f * l);
            const float ratio = 2.0f + 2.0f * l;
            const float slope = 1.0f - 1.0f / ratio;
            float target = 0.0f;
            if (over > 3.0f)
                target = slope * over;
            else if (over > -3.0f)
                target = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;

            const float coef = target > reduction ? attack : release;
            reduction += (target - reduction) * (1.0f - coef);
            average += (reduction - average) * slow;
            if (! std::isfinite (reduction) || ! std::isfinite (average))
                reduction = average = 0.0f;

            const float gainDb = 0.9f * average - reduction + 6.0f * l;
            const float gain = gainDb <= -100.0f ? 0.0f : std::exp (gainDb * 0.115129255f); // 10^(dB / 20)
            x *= gain;
            y *= gain;

            const float c = std::min (3.0f * l, 1.0f);
            if (std::abs (x) > 0.6f)
                x += (clipTo (x) - x) * c;
            if (std::abs (y) > 0.6f)
                y += (clipTo (y) - y) * c;
        }
        else
        {
            detector = reduction = average = 0.0f;
        }

        const float b = smBand;
        if (b > 0.001f)
        {
            if (b != bandCacheAmount)
            {
                // Once the control has settled these stay put; recompute only when it moves.
                bandCacheAmount = b;
                bandDrive = 1.0f + 4.0f * b;
                bandToneCoef = std::exp (-twoPiOverRate * (18000.0f - 10000.0f * b));
                bandBias = 0.08f * b;
                bandBiasTanh = stageTanh (bandBias);
                bandInvNorm = 1.0f / std::pow (bandDrive, 0.7f);
            }
            const float drive = bandDrive, toneCoef = bandToneCoef, bias = bandBias, tb = bandBiasTanh;
            const float mix = std::min (1.5f * b, 1.0f);

            bassL += (x - bassL) * (1.0f - bassCoef);
            bassR += (y - bassR) * (1.0f - bassCoef);
            const float xl = x + 0.35f * b * bassL;
            const float xr = y + 0.35f * b * bassR;
            const float wl = (stageTanh (xl * drive + bias) - tb) * bandInvNorm;
            const float wr = (stageTanh (xr * drive + bias) - tb) * bandInvNorm;
            toneL += (wl - toneL) * (1.0f - toneCoef);
            toneR += (wr - toneR) * (1.0f - toneCoef);
            if (! std::isfinite (bassL) || ! std::isfinite (toneL))
                bassL = toneL = 0.0f;
            if (! std::isfinite (bassR) || ! std::isfinite (toneR))
                bassR = toneR = 0.0f;
            x = xl + (toneL - xl) * mix;
            y = xr + (toneR - xr) * mix;
        }
        else
        {
            toneL = toneR = bassL = bassR = 0.0f;
        }

        left[i] = finiteOrZero (x);
        if (right != nullptr)
            right[i] = finiteOrZero (y);
    }
}
} // namespace tv
