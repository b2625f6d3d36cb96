#include "engine/BussStage.h"

#include "engine/StageMath.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// The clipper's saturation argument for a sample and its result from stageTanh of that argument.
inline float clipArgument (float x) noexcept { return (std::abs (x) - 0.6f) * (1.0f / 0.35f); }
inline float clipFinish (float x, float saturated) noexcept { return std::copysign (0.6f + 0.35f * saturated, x); }

inline float clipTo (float x) noexcept { return clipFinish (x, stageTanh (clipArgument (x))); }

// The compressor's detector for one sample of peak level p; returns the value whose logarithm
// gives the level.
forcedinline float detectorSum (float p, float& detector, float detectCoef) noexcept
{
    detector += (p - detector) * detectCoef;
    if (! std::isfinite (detector))
        detector = 0.0f;
    return detector + 1e-6f;
}

// The compressor's gain in dB from the detector's sum and its log10 (taken only where the sum is
// positive): level in dB, the soft-knee target reduction, its attack and release, the slow
// average and the make-up.
forcedinline float compressorDb (float sum, float log10Sum, float& reduction, float& average, float threshold,
                                 float slope, float makeUp, float attack, float release, float slow) noexcept
{
    const float level = sum > 0.0f ? std::max (-100.0f, 20.0f * log10Sum) : -100.0f;

    const float over = level - threshold;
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

    return 0.9f * average - reduction + makeUp;
}

// 10^(dB / 20), with silence below -100 dB: the exponential of expArgument, which a block can
// compute for many samples at once.
inline float expArgument (float gainDb) noexcept { return gainDb * 0.115129255f; }
inline float gainFinish (float gainDb, float exponential) noexcept { return gainDb <= -100.0f ? 0.0f : exponential; }

inline float compressorGain (float p, float& detector, float& reduction, float& average, float threshold, float slope,
                             float makeUp, float detectCoef, float attack, float release, float slow) noexcept
{
    const float sum = detectorSum (p, detector, detectCoef);
    const float gainDb = compressorDb (sum, sum > 0.0f ? std::log10 (sum) : 0.0f, reduction, average, threshold, slope,
                                       makeUp, attack, release, slow);
    return gainFinish (gainDb, std::exp (expArgument (gainDb)));
}

// The clipper blended in by c, for a sample above 0.6.
inline float clipBlend (float x, float c) noexcept
{
    return std::abs (x) > 0.6f ? x + (clipTo (x) - x) * c : x;
}

// BAND on one channel: the bass lift, the saturation, its tone filter and the blend.
inline float bassLift (float x, float& bass, float lift, float bassCoef) noexcept
{
    bass += (x - bass) * (1.0f - bassCoef);
    return x + lift * bass;
}

// saturated is stageTanh of x2 × drive + bias.
inline float tapeFinish (float x2, float saturated, float& bass, float& tone, float biasTanh, float invNorm,
                         float toneCoef, float mix) noexcept
{
    const float w = (saturated - biasTanh) * invNorm;
    tone += (w - tone) * (1.0f - toneCoef);
    if (! std::isfinite (bass) || ! std::isfinite (tone))
        bass = tone = 0.0f;
    return x2 + (tone - x2) * mix;
}

inline float tapeSample (float x, float& bass, float& tone, float lift, float drive, float bias, float biasTanh,
                         float invNorm, float bassCoef, float toneCoef, float mix) noexcept
{
    const float x2 = bassLift (x, bass, lift, bassCoef);
    return tapeFinish (x2, stageTanh (x2 * drive + bias), bass, tone, biasTanh, invNorm, toneCoef, mix);
}
} // namespace

void BussStage::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    reset();
}

void BussStage::updateBand (float b, float twoPiOverRate) noexcept
{
    // Once the control has settled these stay put; recompute only when it moves.
    bandCacheAmount = b;
    bandDrive = 1.0f + 4.0f * b;
    bandToneCoef = std::exp (-twoPiOverRate * (18000.0f - 10000.0f * b));
    bandBias = 0.08f * b;
    bandBiasTanh = stageTanh (bandBias);
    bandInvNorm = 1.0f / std::pow (bandDrive, 0.7f);
}

void BussStage::reset() noexcept
{
    detector = reduction = average = 0.0f;
    smLim = smBand = 0.0f;
    toneL = toneR = bassL = bassR = 0.0f;
    bandCacheAmount = -1.0f;
}

// Once lim and band have stopped moving (a smoothing step no longer changes them) the block runs
// without the smoothing and with each stage's switch and constants decided once. The samples are
// those of the general loop: the same expressions in the same order.
template <bool limOn, bool bandOn>
void BussStage::processSettled (float* left, float* right, int numSamples, float detectCoef, float attack,
                                float release, float slow, float bassCoef) noexcept
{
    const float l = smLim, b = smBand;
    const float threshold = -4.0f - 20.0f * l;
    const float ratio = 2.0f + 2.0f * l;
    const float slope = 1.0f - 1.0f / ratio;
    const float makeUp = 6.0f * l;
    const float c = std::min (3.0f * l, 1.0f);
    const float drive = bandDrive, toneCoef = bandToneCoef, bias = bandBias, tb = bandBiasTanh;
    const float mix = std::min (1.5f * b, 1.0f);
    const float lift = 0.35f * b;

    // The state lives in locals for the loop: the output stores could otherwise alias the members
    // and force a reload of every one per sample.
    float det = limOn ? detector : 0.0f, red = limOn ? reduction : 0.0f, avg = limOn ? average : 0.0f;
    float tnL = bandOn ? toneL : 0.0f, tnR = bandOn ? toneR : 0.0f;
    float bsL = bandOn ? bassL : 0.0f, bsR = bandOn ? bassR : 0.0f;
    const float invNorm = bandInvNorm;

    if constexpr (! limOn && ! bandOn)
    {
        // Both at rest: only non-numbers are cleaned.
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = finiteOrZero (left[i]);
            const float y = right != nullptr ? finiteOrZero (right[i]) : x;
            left[i] = x;
            if (right != nullptr)
                right[i] = y;
        }
    }
    else
    {
        // Each span runs the recursive parts sample by sample and the library maths between them, the
        // exponentials and saturations of the whole span at once; every sample is computed with the
        // same steps as the plain loop.
        constexpr int span = 64;
        float xs[span], ys[span], ex[span], ey[span];
        // The detector's sums of the span ahead. The detector and the compressor are recursions of
        // their own, each bound by its latency: the detector of the next span runs in the loop of
        // this span's compressor, in the same order of samples, so the two overlap.
        float nextSums[span];
        const auto peakAt = [left, right] (int i)
        {
            const float x = finiteOrZero (left[i]);
            const float y = right != nullptr ? finiteOrZero (right[i]) : x;
            return std::max (std::abs (x), std::abs (y));
        };
        if constexpr (limOn)
            for (int j = 0; j < std::min (span, numSamples); ++j)
                nextSums[j] = detectorSum (peakAt (j), det, detectCoef);
        for (int start = 0; start < numSamples; start += span)
        {
            const int n = std::min (span, numSamples - start);
            for (int j = 0; j < n; ++j)
            {
                xs[j] = finiteOrZero (left[start + j]);
                ys[j] = right != nullptr ? finiteOrZero (right[start + j]) : xs[j];
            }

            if constexpr (limOn)
            {
                std::copy (nextSums, nextSums + n, ey);
                log10Block (ey, ex, n);
                const int ahead = std::min (span, numSamples - (start + span)); // 0 or less after the last
                for (int j = 0; j < n; ++j)
                {
                    ey[j] = compressorDb (ey[j], ex[j], red, avg, threshold, slope, makeUp, attack, release, slow);
                    ex[j] = expArgument (ey[j]);
                    if (j < ahead)
                        nextSums[j] = detectorSum (peakAt (start + span + j), det, detectCoef);
                }
                expBlock (ex, ex, n);
                bool clips = false;
                for (int j = 0; j < n; ++j)
                {
                    const float gain = gainFinish (ey[j], ex[j]);
                    xs[j] *= gain;
                    ys[j] *= gain;
                    clips |= std::abs (xs[j]) > 0.6f || std::abs (ys[j]) > 0.6f;
                }
                // The clipper mostly rests: its saturation is computed only for spans that reach it.
                if (clips)
                {
                    for (int j = 0; j < n; ++j)
                    {
                        ex[j] = clipArgument (xs[j]);
                        ey[j] = clipArgument (ys[j]);
                    }
                    stageTanhBlock (ex, ex, n);
                    stageTanhBlock (ey, ey, n);
                    for (int j = 0; j < n; ++j)
                    {
                        if (std::abs (xs[j]) > 0.6f)
                            xs[j] += (clipFinish (xs[j], ex[j]) - xs[j]) * c;
                        if (std::abs (ys[j]) > 0.6f)
                            ys[j] += (clipFinish (ys[j], ey[j]) - ys[j]) * c;
                    }
                }
            }

            if constexpr (bandOn)
            {
                // The bass filter runs ahead of the saturation. That is exact while neither filter can
                // overflow and reset both: they only average and shape values below this bound.
                // (A NaN fails the comparison and takes the plain loop too.)
                bool bounded = std::abs (bsL) < 1.0e30f && std::abs (bsR) < 1.0e30f;
                for (int j = 0; j < n; ++j)
                    bounded &= std::abs (xs[j]) < 1.0e30f && std::abs (ys[j]) < 1.0e30f;
                if (bounded)
                {
                    for (int j = 0; j < n; ++j)
                    {
                        xs[j] = bassLift (xs[j], bsL, lift, bassCoef);
                        ys[j] = bassLift (ys[j], bsR, lift, bassCoef);
                        ex[j] = xs[j] * drive + bias;
                        ey[j] = ys[j] * drive + bias;
                    }
                    stageTanhBlock (ex, ex, n);
                    stageTanhBlock (ey, ey, n);
                    for (int j = 0; j < n; ++j)
                    {
                        xs[j] = tapeFinish (xs[j], ex[j], bsL, tnL, tb, invNorm, toneCoef, mix);
                        ys[j] = tapeFinish (ys[j], ey[j], bsR, tnR, tb, invNorm, toneCoef, mix);
                    }
                }
                else
                {
                    for (int j = 0; j < n; ++j)
                    {
                        xs[j] = tapeSample (xs[j], bsL, tnL, lift, drive, bias, tb, invNorm, bassCoef, toneCoef, mix);
                        ys[j] = tapeSample (ys[j], bsR, tnR, lift, drive, bias, tb, invNorm, bassCoef, toneCoef, mix);
                    }
                }
            }

            for (int j = 0; j < n; ++j)
                left[start + j] = finiteOrZero (xs[j]);
            if (right != nullptr)
                for (int j = 0; j < n; ++j)
                    right[start + j] = finiteOrZero (ys[j]);
        }
    }

    detector = det, reduction = red, average = avg;
    toneL = tnL, toneR = tnR, bassL = bsL, bassR = bsR;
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

    if (smLim + (lim - smLim) * smooth == smLim && smBand + (band - smBand) * smooth == smBand)
    {
        const bool limOn = smLim > 0.001f, bandOn = smBand > 0.001f;
        if (bandOn && smBand != bandCacheAmount)
            updateBand (smBand, twoPiOverRate);
        using Fn = void (BussStage::*) (float*, float*, int, float, float, float, float, float) noexcept;
        const Fn fn = limOn ? (bandOn ? &BussStage::processSettled<true, true> : &BussStage::processSettled<true, false>)
                            : (bandOn ? &BussStage::processSettled<false, true> : &BussStage::processSettled<false, false>);
        (this->*fn) (left, right, numSamples, detectCoef, attack, release, slow, bassCoef);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        smLim += (lim - smLim) * smooth;
        smBand += (band - smBand) * smooth;

        float x = finiteOrZero (left[i]);
        float y = right != nullptr ? finiteOrZero (right[i]) : x;

        const float l = smLim;
        if (l > 0.001f)
        {
            const float ratio = 2.0f + 2.0f * l;
            const float gain = compressorGain (std::max (std::abs (x), std::abs (y)), detector, reduction, average,
                                               -4.0f - 20.0f * l, 1.0f - 1.0f / ratio, 6.0f * l, detectCoef, attack,
                                               release, slow);
            const float c = std::min (3.0f * l, 1.0f);
            x = clipBlend (x * gain, c);
            y = clipBlend (y * gain, c);
        }
        else
        {
            detector = reduction = average = 0.0f;
        }

        const float b = smBand;
        if (b > 0.001f)
        {
            if (b != bandCacheAmount)
                updateBand (b, twoPiOverRate);
            const float mix = std::min (1.5f * b, 1.0f);
            const float lift = 0.35f * b;
            x = tapeSample (x, bassL, toneL, lift, bandDrive, bandBias, bandBiasTanh, bandInvNorm, bassCoef, bandToneCoef,
                            mix);
            y = tapeSample (y, bassR, toneR, lift, bandDrive, bandBias, bandBiasTanh, bandInvNorm, bassCoef, bandToneCoef,
                            mix);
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
