#include "engine/LimMaster.h"

#include "engine/StageMath.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

// The envelope follower: 1 ms attack, 140 ms release. The steps are 1 - the attack and release
// coefficients, taken once per block rather than after the choice in every sample, where they
// would lengthen the recursion.
inline void followEnvelope (float& envelope, float x, float y, float attackStep, float releaseStep) noexcept
{
    const float p = std::max (std::abs (x), std::abs (y));
    const float step = p > envelope ? attackStep : releaseStep;
    envelope += (p - envelope) * step;
    // A branch, not a select (the empty asm keeps the compiler from turning it into one): it is
    // never taken in practice and so stays off the recursion.
    if (__builtin_expect (! std::isfinite (envelope), 0))
    {
        envelope = 0.0f;
        asm volatile ("");
    }
}

#if defined(__SSE2__)
// The two channels side by side in the two low lanes of a vector (the upper two lanes carry
// nothing). Every lane takes exactly the steps of its scalar counterpart above, in the same order,
// so the samples are the same; the rare branches (the soft limit, a non-finite state) are taken
// for the whole pair when either lane needs them and then act on that lane alone.
inline __m128 absPair (__m128 v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }
inline __m128 finiteMask (__m128 v) noexcept { return _mm_cmplt_ps (absPair (v), _mm_set1_ps (INFINITY)); }
inline bool bothFinite (__m128 mask) noexcept { return (_mm_movemask_ps (mask) & 3) == 3; }
inline __m128 finiteOrZeroPair (__m128 v) noexcept { return _mm_and_ps (finiteMask (v), v); }
inline __m128 loadPair (const float* p) noexcept { return _mm_loadl_pi (_mm_setzero_ps(), (const __m64*) p); }
inline void storePair (float* p, __m128 v) noexcept { _mm_storel_pi ((__m64*) p, v); }

// The filter's terms that stay put while its coefficients do.
struct LimPairCoefs
{
    __m128 a1, a2, a3, k, bandScale, mixOn, morph;
    bool lowSide;

    LimPairCoefs() noexcept = default;
    LimPairCoefs (float c1, float c2, float c3, float ck, float m, float onMix) noexcept
        : a1 (_mm_set1_ps (c1)), a2 (_mm_set1_ps (c2)), a3 (_mm_set1_ps (c3)), k (_mm_set1_ps (ck)),
          bandScale (_mm_set1_ps (std::max (0.35f, ck))), mixOn (_mm_set1_ps (onMix)),
          morph (_mm_set1_ps (m < 0.5f ? m : 2.0f * m - 1.0f)), lowSide (m < 0.5f)
    {
    }
};

// limFilterSample on both channels: xy holds left and right, the left channel draws its noise first.
forcedinline __m128 limFilterPair (__m128 xy, __m128& s1, __m128& s2, uint32_t& noise, const LimPairCoefs& c) noexcept
{
    const uint32_t drawL = noise * 1664525u + 1013904223u;
    noise = drawL * 1664525u + 1013904223u;
    const __m128i draws = _mm_unpacklo_epi32 (_mm_cvtsi32_si128 ((int) (drawL >> 9)), _mm_cvtsi32_si128 ((int) (noise >> 9)));
    const __m128 dither = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_cvtepi32_ps (draws), _mm_set1_ps (1.0f / 8388608.0f)),
                                                  _mm_set1_ps (1.0f)),
                                      _mm_set1_ps (1e-5f));
    const __m128 u = _mm_add_ps (xy, dither);
    const __m128 d = _mm_sub_ps (u, s2);
    __m128 band = _mm_add_ps (_mm_mul_ps (c.a1, s1), _mm_mul_ps (c.a2, d));
    __m128 low = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (c.a2, s1)), _mm_mul_ps (c.a3, d));
    s1 = _mm_sub_ps (_mm_add_ps (band, band), s1);
    if ((_mm_movemask_ps (_mm_cmpge_ps (absPair (s1), _mm_set1_ps (1.5f))) & 3) != 0)
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, s1);
        for (int i = 0; i < 2; ++i)
        {
            const float mag = std::abs (lanes[i]);
            if (mag >= 1.5f)
                lanes[i] = std::copysign (1.5f + stageTanh (mag - 1.5f), lanes[i]);
        }
        s1 = _mm_load_ps (lanes);
    }
    s2 = _mm_sub_ps (_mm_add_ps (low, low), s2);
    const __m128 finite = _mm_and_ps (finiteMask (s1), finiteMask (s2));
    if (! bothFinite (finite))
    {
        s1 = _mm_and_ps (finite, s1);
        s2 = _mm_and_ps (finite, s2);
        band = _mm_and_ps (finite, band);
        low = _mm_and_ps (finite, low);
    }

    const __m128 nb = _mm_mul_ps (c.bandScale, band);
    __m128 result;
    if (c.lowSide)
    {
        const __m128 toBand = _mm_sub_ps (nb, low);
        result = _mm_add_ps (low, _mm_mul_ps (_mm_add_ps (toBand, toBand), c.morph));
    }
    else
    {
        const __m128 high = _mm_sub_ps (_mm_sub_ps (u, _mm_mul_ps (c.k, band)), low);
        result = _mm_add_ps (nb, _mm_mul_ps (_mm_sub_ps (high, nb), c.morph));
    }
    return _mm_add_ps (xy, _mm_mul_ps (_mm_sub_ps (result, xy), c.mixOn));
}

// tejpFinish on both channels.
forcedinline __m128 tejpFinishPair (__m128 xy, __m128 saturated, __m128& tone, __m128 biasTanh, __m128 invNorm,
                                     __m128 toneStep, __m128 mix) noexcept
{
    const __m128 w = _mm_mul_ps (_mm_sub_ps (saturated, biasTanh), invNorm);
    tone = _mm_add_ps (tone, _mm_mul_ps (_mm_sub_ps (w, tone), toneStep));
    const __m128 finite = finiteMask (tone);
    if (! bothFinite (finite))
        tone = _mm_and_ps (finite, tone);
    return _mm_add_ps (xy, _mm_mul_ps (_mm_sub_ps (tone, xy), mix));
}
#endif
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
void LimMaster::processSettled (float* left, float* right, int numSamples, float attackStep, float releaseStep,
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

#if defined(__SSE2__)
    // Both channels of sample i in the two low lanes, the envelope followed and the filter run.
    __m128 s1 = _mm_setr_ps (sl1, sr1, 0.0f, 0.0f), s2 = _mm_setr_ps (sl2, sr2, 0.0f, 0.0f);
    LimPairCoefs pair (c1, c2, c3, ck, m, mixOn);
    const auto inputPair = [&] (int i) __attribute__ ((always_inline))
    {
        const float inL = left[i];
        return finiteOrZeroPair (_mm_unpacklo_ps (_mm_set_ss (inL), _mm_set_ss (right != nullptr ? right[i] : inL)));
    };
    // The input of sample i with the envelope followed through it.
    const auto inputFollowed = [&] (int i) __attribute__ ((always_inline))
    {
        const __m128 xy = inputPair (i);
        followEnvelope (env, _mm_cvtss_f32 (xy), _mm_cvtss_f32 (_mm_shuffle_ps (xy, xy, _MM_SHUFFLE (1, 1, 1, 1))),
                        attackStep, releaseStep);
        return xy;
    };
    const auto front = [&] (int i) __attribute__ ((always_inline))
    {
        const __m128 xy = inputFollowed (i);
        if constexpr (filterOn)
        {
            if (envMod && (i & 7) == 0)
            {
                limCoefficients (filterAmount, env, envAmount, resoAmount, maxCutoff, rate, cg, ck, c1, c2, c3);
                pair = LimPairCoefs (c1, c2, c3, ck, m, mixOn);
            }
            return limFilterPair (xy, s1, s2, state, pair);
        }
        else
        {
            return xy;
        }
    };
    const auto storeOut = [&] (int i, __m128 out) __attribute__ ((always_inline))
    {
        out = finiteOrZeroPair (out);
        _mm_store_ss (left + i, out);
        if (right != nullptr)
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    };

    if constexpr (! tejpOn)
    {
        for (int i = 0; i < numSamples; ++i)
            storeOut (i, front (i));
    }
    else
    {
        // TEJP's saturation depends only on the filter's output, not on its own tone filter, and the
        // envelope (with the coefficients it moves) only on the input. So the block runs in spans as a
        // pipeline of three recursions that do not wait for each other: one loop filters span s, runs
        // the tone filter of span s - 1 (saturated as a whole between the two) and follows the
        // envelope through span s + 1, whose coefficients are then ready well before they are
        // needed. Each recursion keeps its own order of steps, so every sample is the same. Both
        // channels lie interleaved in the span's buffers.
        constexpr int span = 64, groups = span / 8;
        alignas (16) float buffers[2][2][2 * span]; // per span in flight: the filter's output, its saturation
        float(*now)[2 * span] = buffers[0];
        float(*done)[2 * span] = buffers[1];
        LimPairCoefs coefBuffers[2][groups];
        LimPairCoefs* coefsNow = coefBuffers[0];
        LimPairCoefs* coefsNext = coefBuffers[1];
        const __m128 driveV = _mm_set1_ps (drive), biasV = _mm_set1_ps (bias);
        const __m128 biasTanhV = _mm_set1_ps (biasTanh), invNormV = _mm_set1_ps (invNorm);
        const __m128 toneStep = _mm_set1_ps (1.0f - toneCoef), mixV = _mm_set1_ps (mix);
        __m128 tone = _mm_setr_ps (tl, tr, 0.0f, 0.0f);

        // The envelope through sample i, kept at the first sample of each group of eight for the
        // group's coefficients.
        float envAt[groups];
        const auto follow = [&] (int i) __attribute__ ((always_inline))
        {
            inputFollowed (i);
            if (filterOn && envMod && (i & 7) == 0)
                envAt[(i & (span - 1)) >> 3] = env;
        };
        // The coefficients of a span's groups, computed between the loops: the library's pow and
        // tan then neither hold up the recursions nor make the loop keep its state on the stack.
        const auto coefsFor = [&] (int length, LimPairCoefs* into)
        {
            if constexpr (filterOn && envMod)
                for (int g = 0; g * 8 < length; ++g)
                {
                    limCoefficients (filterAmount, envAt[g], envAmount, resoAmount, maxCutoff, rate, cg, ck, c1, c2, c3);
                    into[g] = LimPairCoefs (c1, c2, c3, ck, m, mixOn);
                }
        };
        // The filter of sample i, the j-th of the current span, and the argument of its saturation.
        const auto filter = [&] (int i, int j) __attribute__ ((always_inline))
        {
            __m128 v = inputPair (i);
            if constexpr (filterOn)
                v = limFilterPair (v, s1, s2, state, envMod ? coefsNow[j >> 3] : pair);
            storePair (now[0] + 2 * j, v);
            storePair (now[1] + 2 * j, _mm_add_ps (_mm_mul_ps (v, driveV), biasV));
        };
        // The tone filter and the output of sample i, the j-th of the previous span.
        const auto finish = [&] (int i, int j) __attribute__ ((always_inline))
        {
            storeOut (i, tejpFinishPair (loadPair (done[0] + 2 * j), loadPair (done[1] + 2 * j), tone, biasTanhV,
                                         invNormV, toneStep, mixV));
        };

        const int spans = (numSamples + span - 1) / span;
        for (int i = 0; i < std::min (span, numSamples); ++i)
            follow (i);
        coefsFor (std::min (span, numSamples), coefsNext);
        for (int s = 0; s < spans; ++s)
        {
            std::swap (coefsNow, coefsNext);
            const int start = s * span;
            const int n = std::min (span, numSamples - start);
            const int nNext = std::clamp (numSamples - start - span, 0, span); // never more than n
            int j = 0;
            if (s > 0)
            {
                const int before = start - span; // the previous span is a whole one
                for (; j < nNext; ++j)
                {
                    filter (start + j, j);
                    finish (before + j, j);
                    follow (start + span + j);
                }
                for (; j < n; ++j)
                {
                    filter (start + j, j);
                    finish (before + j, j);
                }
                for (; j < span; ++j)
                    finish (before + j, j);
            }
            else
            {
                for (; j < nNext; ++j)
                {
                    filter (start + j, j);
                    follow (start + span + j);
                }
                for (; j < n; ++j)
                    filter (start + j, j);
            }
            coefsFor (nNext, coefsNext);
            stageTanhBlock (now[1], now[1], 2 * n);
            std::swap (now, done);
        }
        const int last = (spans - 1) * span;
        for (int j = 0; j < numSamples - last; ++j)
            finish (last + j, j);
        tl = _mm_cvtss_f32 (tone);
        tr = _mm_cvtss_f32 (_mm_shuffle_ps (tone, tone, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    sl1 = _mm_cvtss_f32 (s1);
    sr1 = _mm_cvtss_f32 (_mm_shuffle_ps (s1, s1, _MM_SHUFFLE (1, 1, 1, 1)));
    sl2 = _mm_cvtss_f32 (s2);
    sr2 = _mm_cvtss_f32 (_mm_shuffle_ps (s2, s2, _MM_SHUFFLE (1, 1, 1, 1)));
#else
    // The envelope and the filter of sample i.
    const auto front = [&] (int i, float& x, float& y) __attribute__ ((always_inline))
    {
        x = finiteOrZero (left[i]);
        y = right != nullptr ? finiteOrZero (right[i]) : x;
        followEnvelope (env, x, y, attackStep, releaseStep);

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

#endif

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
    const float attackStep = 1.0f - (float) std::exp (-1.0 / (sr * 0.001));
    const float releaseStep = 1.0f - (float) std::exp (-1.0 / (sr * 0.14));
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
        (this->*fn) (left, right, numSamples, attackStep, releaseStep, toneCoef, maxCutoff);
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
        followEnvelope (envelope, x, y, attackStep, releaseStep);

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
