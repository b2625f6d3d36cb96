#include "engine/LimMaster.h"

#include "engine/StageMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
constexpr float pi = 3.14159265358979f;

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
inline float finiteOr (float x, float fallback) noexcept { return std::isfinite (x) ? x : fallback; }
} // namespace

void LimMaster::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    reset();
}

void LimMaster::updateTejp (float t) noexcept
{
    // Once the control has settled these stay put; recompute only when it moves.
    tejpCacheAmount = t;
    tejpDrive = 1.0f + 7.0f * t;
    tejpBias = 0.18f * t;
    tejpInvNorm = 1.0f / std::pow (tejpDrive, 0.62f);
    tejpBiasTanh = stageTanh (tejpBias);
}

void LimMaster::reset() noexcept
{
    s1L = s1R = s2L = s2R = 0.0f;
    toneL = toneR = 0.0f;
    envelope = 0.0f;
    smFilter = 1.0f;
    smReso = smForm = smEnv = smTejp = onMix = 0.0f;
    tejpCacheAmount = -1.0f;
    noise = 12345u;
    meterValue.store (0.0f, std::memory_order_relaxed);
}

float LimMaster::runFilter (float x, float& s1, float& s2) noexcept
{
    // A little noise keeps the states away from denormals.
    noise = noise * 1664525u + 1013904223u;
    const float u = x + ((float) (noise >> 9) * (1.0f / 8388608.0f) - 1.0f) * 1e-5f;
    const float d = u - s2;
    float band = a1 * s1 + a2 * d;
    float low = s2 + a2 * s1 + a3 * d;
    s1 = 2.0f * band - s1;
    const float mag = std::abs (s1);
    if (mag >= 1.5f)
        s1 = std::copysign (1.5f + stageTanh (mag - 1.5f), s1);
    s2 = 2.0f * low - s2;
    if (! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s1 = s2 = 0.0f;
        band = low = 0.0f;
    }

    const float m = juce::jlimit (0.0f, 1.0f, smForm);
    const float nb = std::max (0.35f, k) * band;
    float result;
    if (m < 0.5f)
    {
        result = low + (nb - low) * 2.0f * m;
    }
    else
    {
        const float high = u - k * band - low;
        result = nb + (high - nb) * (2.0f * m - 1.0f);
    }
    return x + (result - x) * onMix;
}

// Once every control has stopped moving (a smoothing step no longer changes it) the block runs
// without the smoothing, with the stage's branches decided once, and with the filter coefficients
// computed once when the envelope does not modulate them. The samples are those of the general
// loop: the same expressions in the same order.
template <bool filterOn, bool envMod, bool tejpOn>
void LimMaster::processSettled (float* left, float* right, int numSamples, float attack, float release,
                                float toneCoef, float maxCutoff) noexcept
{
    const float sr = (float) sampleRate;
    const float m = juce::jlimit (0.0f, 1.0f, smForm);
    const bool lowToBand = m < 0.5f;
    const float mix = std::min (1.4f * smTejp, 1.0f);
    const float mixOn = onMix;
    const float filterAmount = smFilter, envAmount = smEnv, resoAmount = smReso;
    const float drive = tejpDrive, bias = tejpBias, invNorm = tejpInvNorm, biasTanh = tejpBiasTanh;

    // The state lives in locals for the loop: the output stores could otherwise alias the members
    // and force a reload of every one per sample.
    float env = envelope;
    float cg = g, ck = k, c1 = a1, c2 = a2, c3 = a3;
    float sl1 = s1L, sl2 = s2L, sr1 = s1R, sr2 = s2R;
    float tl = toneL, tr = toneR;
    uint32_t state = noise;

    const auto updateCoefficients = [&]
    {
        const float v = juce::jlimit (0.0f, 1.0f, filterAmount + std::min (1.6f * env, 1.0f) * envAmount * 0.6f);
        const float cutoff = juce::jlimit (16.0f, maxCutoff, 20.0f * std::pow (1000.0f, v));
        cg = std::tan (pi * cutoff / sr);
        ck = 2.0f - juce::jlimit (0.0f, 1.0f, resoAmount) * 1.995f;
        c1 = 1.0f / (1.0f + cg * (cg + ck));
        c2 = cg * c1;
        c3 = cg * c2;
    };

    const auto filterOne = [&] (float x, float& s1, float& s2) noexcept
    {
        state = state * 1664525u + 1013904223u;
        const float u = x + ((float) (state >> 9) * (1.0f / 8388608.0f) - 1.0f) * 1e-5f;
        const float d = u - s2;
        float band = c1 * s1 + c2 * d;
        float low = s2 + c2 * s1 + c3 * d;
        s1 = 2.0f * band - s1;
        const float mag = std::abs (s1);
        if (mag >= 1.5f)
            s1 = std::copysign (1.5f + stageTanh (mag - 1.5f), s1);
        s2 = 2.0f * low - s2;
        if (! std::isfinite (s1) || ! std::isfinite (s2))
        {
            s1 = s2 = 0.0f;
            band = low = 0.0f;
        }
        const float nb = std::max (0.35f, ck) * band;
        float result;
        if (lowToBand)
            result = low + (nb - low) * 2.0f * m;
        else
            result = nb + ((u - ck * band - low) - nb) * (2.0f * m - 1.0f);
        return x + (result - x) * mixOn;
    };

    if (filterOn && ! envMod)
        updateCoefficients();

    for (int i = 0; i < numSamples; ++i)
    {
        float x = finiteOrZero (left[i]);
        float y = right != nullptr ? finiteOrZero (right[i]) : x;

        const float p = std::max (std::abs (x), std::abs (y));
        const float coef = p > env ? attack : release;
        env += (p - env) * (1.0f - coef);
        if (! std::isfinite (env))
            env = 0.0f;

        if constexpr (filterOn)
        {
            if (envMod && (i & 7) == 0)
                updateCoefficients();
            x = filterOne (x, sl1, sl2);
            y = filterOne (y, sr1, sr2);
        }

        if constexpr (tejpOn)
        {
            const float wl = (stageTanh (x * drive + bias) - biasTanh) * invNorm;
            const float wr = (stageTanh (y * drive + bias) - biasTanh) * invNorm;
            tl += (wl - tl) * (1.0f - toneCoef);
            tr += (wr - tr) * (1.0f - toneCoef);
            if (! std::isfinite (tl))
                tl = 0.0f;
            if (! std::isfinite (tr))
                tr = 0.0f;
            x += (tl - x) * mix;
            y += (tr - y) * mix;
        }

        left[i] = finiteOrZero (x);
        if (right != nullptr)
            right[i] = finiteOrZero (y);
    }

    envelope = env;
    g = cg, k = ck, a1 = c1, a2 = c2, a3 = c3;
    s1L = sl1, s2L = sl2, s1R = sr1, s2R = sr2;
    toneL = tl, toneR = tr;
    noise = state;
}

void LimMaster::process (float* left, float* right, int numSamples, float filter, float reso, float form, float env,
                         float tejp) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    filter = finiteOr (filter, 1.0f);
    reso = finiteOrZero (reso);
    form = finiteOrZero (form);
    env = finiteOrZero (env);
    tejp = finiteOrZero (tejp);

    const double sr = sampleRate;
    const float smooth = (float) (1.0 - std::exp (-1.0 / (sr * 0.015)));
    const float attack = (float) std::exp (-1.0 / (sr * 0.001));
    const float release = (float) std::exp (-1.0 / (sr * 0.14));
    const float onTarget = (filter <= 0.995f || form >= 0.01f || std::abs (env) >= 0.005f) ? 1.0f : 0.0f;
    const float toneCoef = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 12000.0 / sr);
    const float maxCutoff = (float) (0.46 * sr);

    const auto still = [smooth] (float y, float target) { return y + (target - y) * smooth == y; };
    if (still (smFilter, filter) && still (smReso, reso) && still (smForm, form) && still (smEnv, env)
        && still (smTejp, tejp) && still (onMix, onTarget))
    {
        const float t = smTejp;
        const bool tejpOn = t > 0.001f;
        if (tejpOn && t != tejpCacheAmount)
            updateTejp (t);
        // With no envelope amount the cutoff cannot move within the block.
        const bool envMod = smEnv != 0.0f;
        using Fn = void (LimMaster::*) (float*, float*, int, float, float, float, float) noexcept;
        Fn fn;
        if (onMix > 0.0005f)
            fn = envMod ? (tejpOn ? &LimMaster::processSettled<true, true, true> : &LimMaster::processSettled<true, true, false>)
                        : (tejpOn ? &LimMaster::processSettled<true, false, true> : &LimMaster::processSettled<true, false, false>);
        else
            fn = tejpOn ? &LimMaster::processSettled<false, false, true> : &LimMaster::processSettled<false, false, false>;
        (this->*fn) (left, right, numSamples, attack, release, toneCoef, maxCutoff);
        meterValue.store (envelope, std::memory_order_relaxed);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        smFilter += (filter - smFilter) * smooth;
        smReso += (reso - smReso) * smooth;
        smForm += (form - smForm) * smooth;
        smEnv += (env - smEnv) * smooth;
        smTejp += (tejp - smTejp) * smooth;
        onMix += (onTarget - onMix) * smooth;

        float x = finiteOrZero (left[i]);
        float y = right != nullptr ? finiteOrZero (right[i]) : x;

        const float p = std::max (std::abs (x), std::abs (y));
        const float coef = p > envelope ? attack : release;
        envelope += (p - envelope) * (1.0f - coef);
        if (! std::isfinite (envelope))
            envelope = 0.0f;

        if (onMix > 0.0005f)
        {
            if ((i & 7) == 0)
            {
                const float v = juce::jlimit (0.0f, 1.0f, smFilter + std::min (1.6f * envelope, 1.0f) * smEnv * 0.6f);
                const float cutoff = juce::jlimit (16.0f, maxCutoff, 20.0f * std::pow (1000.0f, v));
                g = std::tan (pi * cutoff / (float) sr);
                k = 2.0f - juce::jlimit (0.0f, 1.0f, smReso) * 1.995f;
                a1 = 1.0f / (1.0f + g * (g + k));
                a2 = g * a1;
                a3 = g * a2;
            }
            x = runFilter (x, s1L, s2L);
            y = runFilter (y, s1R, s2R);
        }

        const float t = smTejp;
        if (t > 0.001f)
        {
            if (t != tejpCacheAmount)
                updateTejp (t);
            const float mix = std::min (1.4f * t, 1.0f);
            const float wl = (stageTanh (x * tejpDrive + tejpBias) - tejpBiasTanh) * tejpInvNorm;
            const float wr = (stageTanh (y * tejpDrive + tejpBias) - tejpBiasTanh) * tejpInvNorm;
            toneL += (wl - toneL) * (1.0f - toneCoef);
            toneR += (wr - toneR) * (1.0f - toneCoef);
            if (! std::isfinite (toneL))
                toneL = 0.0f;
            if (! std::isfinite (toneR))
                toneR = 0.0f;
            x += (toneL - x) * mix;
            y += (toneR - y) * mix;
        }

        left[i] = finiteOrZero (x);
        if (right != nullptr)
            right[i] = finiteOrZero (y);
    }

    meterValue.store (envelope, std::memory_order_relaxed);
}
} // namespace tv
