#include "engine/LimMaster.h"

#include "engine/StageMath.h"
#include "engine/VectorMath.h"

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
// The filter coefficients for a cutoff control value moved by the envelope.
inline void limCoefficients (float filter, float envelope, float envAmount, float reso, float maxCutoff, float rate,
                             float& g, float& k, float& a1, float& a2, float& a3) noexcept
{
    const float v = juce::jlimit (0.0f, 1.0f, filter + std::min (1.6f * envelope, 1.0f) * envAmount * 0.6f);
    const float cutoff = juce::jlimit (16.0f, maxCutoff, 20.0f * std::pow (1000.0f, v));
    g = std::tan (pi * cutoff / rate);
    k = 2.0f - juce::jlimit (0.0f, 1.0f, reso) * 1.995f;
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

// One sample of one channel through the filter: the noise draw, the state-variable filter with its
// soft-limited integrator, the morph m from low-pass over band-pass to high-pass, and the on-mix.
forcedinline float limFilterSample (float x, float& s1, float& s2, uint32_t& noise, float a1, float a2, float a3, float k,
                              float m, float onMix) noexcept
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

// TEJP on one channel: the saturation, its tone filter and the blend. saturated is stageTanh of
// x × drive + bias, which a block can compute for many samples at once.
inline float tejpFinish (float x, float saturated, float& tone, float biasTanh, float invNorm, float toneCoef,
                         float mix) noexcept
{
    const float w = (saturated - biasTanh) * invNorm;
    tone += (w - tone) * (1.0f - toneCoef);
    if (! std::isfinite (tone))
        tone = 0.0f;
    return x + (tone - x) * mix;
}

inline float tejpSample (float x, float& tone, float drive, float bias, float biasTanh, float invNorm, float toneCoef,
                         float mix) noexcept
{
    return tejpFinish (x, stageTanh (x * drive + bias), tone, biasTanh, invNorm, toneCoef, mix);
}

// The envelope follower: 1 ms attack, 140 ms release.
inline void followEnvelope (float& envelope, float x, float y, float attack, float release) noexcept
{
    const float p = std::max (std::abs (x), std::abs (y));
    const float coef = p > envelope ? attack : release;
    envelope += (p - envelope) * (1.0f - coef);
    if (! std::isfinite (envelope))
        envelope = 0.0f;
}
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

// Once every control has stopped moving (a smoothing step no longer changes it) the block runs
// without the smoothing, with the stage's branches decided once, and with the filter coefficients
// computed once when the envelope does not modulate them. The samples are those of the general
// loop: the same steps in the same order.
template <bool filterOn, bool envMod, bool tejpOn>
void LimMaster::processSettled (float* left, float* right, int numSamples, float attack, float release,
                                float toneCoef, float maxCutoff) noexcept
{
    const float rate = (float) sampleRate;
    const float m = juce::jlimit (0.0f, 1.0f, smForm);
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

    if (filterOn && ! envMod)
        limCoefficients (filterAmount, env, envAmount, resoAmount, maxCutoff, rate, cg, ck, c1, c2, c3);

    // The envelope and the filter of sample i.
    const auto front = [&] (int i, float& x, float& y) __attribute__ ((always_inline))
    {
        x = finiteOrZero (left[i]);
        y = right != nullptr ? finiteOrZero (right[i]) : x;
        followEnvelope (env, x, y, attack, release);

        if constexpr (filterOn)
        {
            if (envMod && (i & 7) == 0)
                limCoefficients (filterAmount, env, envAmount, resoAmount, maxCutoff, rate, cg, ck, c1, c2, c3);
            x = limFilterSample (x, sl1, sl2, state, c1, c2, c3, ck, m, mixOn);
            y = limFilterSample (y, sr1, sr2, state, c1, c2, c3, ck, m, mixOn);
        }
    };

    if constexpr (! tejpOn)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float x, y;
            front (i, x, y);
            left[i] = finiteOrZero (x);
            if (right != nullptr)
                right[i] = finiteOrZero (y);
        }
    }
    else
    {
        // TEJP's saturation depends only on the filter's output, not on its own tone filter: each
        // span runs the envelope and the filter, then the saturation of the whole span at once,
        // then the tone filter.
        constexpr int span = 64;
        float xs[span], ys[span], satL[span], satR[span];
        for (int start = 0; start < numSamples; start += span)
        {
            const int n = std::min (span, numSamples - start);
            for (int j = 0; j < n; ++j)
            {
                front (start + j, xs[j], ys[j]);
                satL[j] = xs[j] * drive + bias;
                satR[j] = ys[j] * drive + bias;
            }
            stageTanhBlock (satL, satL, n);
            stageTanhBlock (satR, satR, n);
            for (int j = 0; j < n; ++j)
            {
                left[start + j] = finiteOrZero (tejpFinish (xs[j], satL[j], tl, biasTanh, invNorm, toneCoef, mix));
                const float y = tejpFinish (ys[j], satR[j], tr, biasTanh, invNorm, toneCoef, mix);
                if (right != nullptr)
                    right[start + j] = finiteOrZero (y);
            }
        }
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
        followEnvelope (envelope, x, y, attack, release);

        if (onMix > 0.0005f)
        {
            if ((i & 7) == 0)
                limCoefficients (smFilter, envelope, smEnv, smReso, maxCutoff, (float) sr, g, k, a1, a2, a3);
            const float m = juce::jlimit (0.0f, 1.0f, smForm);
            x = limFilterSample (x, s1L, s2L, noise, a1, a2, a3, k, m, onMix);
            y = limFilterSample (y, s1R, s2R, noise, a1, a2, a3, k, m, onMix);
        }

        const float t = smTejp;
        if (t > 0.001f)
        {
            if (t != tejpCacheAmount)
                updateTejp (t);
            const float mix = std::min (1.4f * t, 1.0f);
            x = tejpSample (x, toneL, tejpDrive, tejpBias, tejpBiasTanh, tejpInvNorm, toneCoef, mix);
            y = tejpSample (y, toneR, tejpDrive, tejpBias, tejpBiasTanh, tejpInvNorm, toneCoef, mix);
        }

        left[i] = finiteOrZero (x);
        if (right != nullptr)
            right[i] = finiteOrZero (y);
    }

    meterValue.store (envelope, std::memory_order_relaxed);
}
} // namespace tv
