#include "engine/ChaosRack.h"

#include "engine/MathUtil.h"
#include "engine/StageMath.h"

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
constexpr float glitchDivisors[4] { 4.0f, 8.0f, 16.0f, 32.0f };
constexpr float glitchRates[4] { 1.0f, 2.0f, 0.5f, -1.0f };
constexpr float tonRatios[6] { 0.5f, 2.0f, 0.75f, 1.5f, 0.25f, 0.667f };
constexpr float pi = 3.14159265358979f;

enum Effect { gate, filter, kross, hackaFx, glitchFx, tonhojdFx, frysFx, stammaFx, baklangesFx, tejpFx, scratchFx, dubbFx };

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline double clamp01 (double x) noexcept { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Fade-in/out gain at the edges of a span [0, span]; invFade = 1 / fade length in samples.
inline float edgeGain (double pos, double span, double invFade) noexcept
{
    return (float) clamp01 (std::min (pos, span - pos) * invFade);
}

// floor, lround and round exactly as the library gives them, without a library call on the
// common path (truncation through an integer is exact below 2^52; the library takes the rest).
inline double floorOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e15))
        return std::floor (x);
    const double t = (double) (int64_t) x;
    if (t == x)
        return x; // also keeps the sign of a zero
    return t > x ? t - 1.0 : t;
}

inline int roundToInt (float x) noexcept
{
    if (! (std::abs (x) < 8388608.0f))
        return (int) std::lround (x);
    const int t = (int) x;
    const float f = x - (float) t; // exact
    return f >= 0.5f ? t + 1 : (f <= -0.5f ? t - 1 : t);
}

inline double roundOf (double x) noexcept
{
    if (! (std::abs (x) < 4.0e15))
        return std::round (x);
    const double t = (double) (int64_t) x;
    const double f = x - t; // exact
    const double r = f >= 0.5 ? t + 1.0 : (f <= -0.5 ? t - 1.0 : t);
    return r == 0.0 ? std::copysign (0.0, x) : r;
}

// fmod for a non-negative position and a positive span, bit for bit the library's result: the
// quotient comes from a division (it can be one off near whole numbers, so it is checked) and the
// remainder a - q b is formed exactly, the product split into halves so no rounding enters.
inline double exactRemainder (double a, double q, double b) noexcept
{
    constexpr double splitter = 134217729.0; // 2^27 + 1
    const double p = q * b;
    const double cq = splitter * q, qh = cq - (cq - q), ql = q - qh;
    const double cb = splitter * b, bh = cb - (cb - b), bl = b - bh;
    const double err = ((qh * bh - p) + qh * bl + ql * bh) + ql * bl; // q b = p + err exactly
    return (a - p) - err;
}

inline double modOf (double a, double b) noexcept
{
    if (! (a >= 0.0 && b > 0.0 && a < b * 1048576.0))
        return std::fmod (a, b);
    if (a < b)
        return a;
    double q = floorOf (a / b);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const double r = exactRemainder (a, q, b);
        if (r < 0.0)
            q -= 1.0;
        else if (r >= b)
            q += 1.0;
        else
            return r;
    }
    return std::fmod (a, b);
}

inline double frac (double x) noexcept { return x - floorOf (x); }

// Whether a step-lock lane holds a lock (a value of 0 or more) anywhere in [0, n).
inline bool holdsLock (const float* lane, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 16 <= n; i += 16)
    {
        const __m128 a = _mm_cmpge_ps (_mm_loadu_ps (lane + i), zero);
        const __m128 b = _mm_cmpge_ps (_mm_loadu_ps (lane + i + 4), zero);
        const __m128 c = _mm_cmpge_ps (_mm_loadu_ps (lane + i + 8), zero);
        const __m128 d = _mm_cmpge_ps (_mm_loadu_ps (lane + i + 12), zero);
        if (_mm_movemask_ps (_mm_or_ps (_mm_or_ps (a, b), _mm_or_ps (c, d))) != 0)
            return true;
    }
#endif
    for (; i < n; ++i)
        if (lane[i] >= 0.0f)
            return true;
    return false;
}
} // namespace

//==============================================================================
void ChaosRack::prepareBuffer (History& buffer, double seconds, double rate)
{
    const int newLength = (int) (rate * seconds) + 4;
    if (newLength != buffer.length || buffer.data.size() != (size_t) newLength * 2)
    {
        // A new buffer arrives silent and committed, so it needs no clearing.
        decltype (buffer.data)().swap (buffer.data);
        buffer.data.resize ((size_t) newLength * 2);
        commitPages (buffer.data.data(), buffer.data.size() * sizeof (float));
        buffer.length = newLength;
        buffer.writeIndex = 0;
        return;
    }
    buffer.clear();
}

void ChaosRack::History::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    writeIndex = 0;
}

inline void ChaosRack::History::write (float l, float r) noexcept
{
    // A non-finite sample would otherwise be read back for seconds.
    data[(size_t) writeIndex * 2] = finiteOrZero (l);
    data[(size_t) writeIndex * 2 + 1] = finiteOrZero (r);
    if (++writeIndex >= length)
        writeIndex = 0;
}

inline void ChaosRack::History::read (double delay, float& l, float& r) const noexcept
{
    const double maxDelay = (double) (length - 3);
    const double d = delay > 0.0 ? (delay < maxDelay ? delay : maxDelay) : 0.0; // NaN reads as 0
    double p = (double) (writeIndex - 1) - d;
    while (p < 0.0)
        p += (double) length;
    int i0 = (int) p;
    if (i0 >= length)
        i0 = length - 1;
    const float t = (float) (p - (double) i0);
    const int i1 = i0 + 1 < length ? i0 + 1 : 0;
    const float* a = data.data() + (size_t) i0 * 2;
    const float* b = data.data() + (size_t) i1 * 2;
    l = a[0] + (b[0] - a[0]) * t;
    r = a[1] + (b[1] - a[1]) * t;
}

//==============================================================================
void ChaosRack::Section::set (float gIn, float kIn) noexcept
{
    g = gIn;
    k = kIn;
    a = 1.0f / (1.0f + g * (g + k));
    b = g * a;
    c = g * b;
}

inline void ChaosRack::Section::run (float x, float& band, float& low) noexcept
{
    const float d = x - s2;
    band = a * s1 + b * d;
    low = s2 + b * s1 + c * d;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
    if (! std::isfinite (s1) || ! std::isfinite (s2))
    {
        s1 = s2 = 0.0f;
        band = low = 0.0f;
    }
}

//==============================================================================
ChaosRack::ChaosRack()
{
    random.setSeedRandomly();
    resetState();
}

void ChaosRack::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;

    for (auto* h : { &hacka, &glitch, &tonhojd, &frys, &stamma, &baklanges, &tejp, &scratch })
        prepareBuffer (*h, 4.0, sampleRate);
    prepareBuffer (dubb, 3.0, sampleRate);

    amountCoef = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.003)));
    offsetCoef = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.03)));
    gateCoef = (float) (1.0 - std::exp (-1.0 / (sampleRate * 0.0015)));

    prepared = true;
    resetState();
}

void ChaosRack::reset() noexcept
{
    for (auto* h : { &hacka, &glitch, &tonhojd, &frys, &stamma, &baklanges, &tejp, &scratch, &dubb })
        h->clear();
    resetState();
}

void ChaosRack::resetState() noexcept
{
    hackaDistance = 0.0;
    glitchOn = false;
    frysOn = false;
    glitchSlice = 0.0;
    glitchRate = 1.0f;
    tonRatio = 1.0f;
    lastRatio = 1.0f;
    tonPhase = 0.0f;
    tonMix = 0.0f;
    frysGrain = 0.0;
    frysPosition = 0.0;
    sixteenthIndex = -1;
    samplesSinceSixteenth = 0.0;

    for (auto* s : { &filterL, &filterR, &dubbLowL, &dubbLowR, &dubbHighL, &dubbHighR })
        *s = Section();
    filterHighPass = false;

    // The echo filters never change with the amount; set them once per rate.
    const float lowG = std::tan (pi * (float) std::min (0.45 * sampleRate, 2800.0) / (float) sampleRate);
    const float highG = std::tan (pi * (float) std::min (0.45 * sampleRate, 200.0) / (float) sampleRate);
    dubbLowL.set (lowG, 1.81f);
    dubbLowR.set (lowG, 1.81f);
    dubbHighL.set (highG, 1.81f);
    dubbHighR.set (highG, 1.81f);

    samplesSinceBeat = 0.0;
    tejpPrevious = 0.0;
    tapePosition = 0.0;
    scratchPosition = 0.0;
    gateGain = 1.0f;
    krossCounter = 0;
    heldL = heldR = 0.0f;

    for (int k = 0; k < numEffects; ++k)
    {
        kaosTarget[k] = 0.0f;
        kaosOffset[k] = 0.0f;
        smoothed[k] = k == filter ? 0.5f : 0.0f;
    }
    beatIndex = -1;
}

//==============================================================================
void ChaosRack::process (float* left, float* right, int numSamples, double beatPosition, double beatsPerSample,
                         const float* amounts, float kaos, float* meters, const float* const* stepFx) noexcept
{
    if (left != nullptr && numSamples > 0 && prepared)
    {
        juce::ScopedNoDenormals noDenormals;

        const double sr = sampleRate;
        // A caller without a usable tempo gets the program's fallback tempo rather than a division by zero.
        if (! std::isfinite (beatPosition))
            beatPosition = 0.0;
        if (! (beatsPerSample > 0.0) || ! std::isfinite (beatsPerSample))
            beatsPerSample = 128.0 / 60.0 / sr;

        // Only the lanes that lock anything in this block take part in the per-sample work.
        int lockedEffects[numEffects];
        int numLocked = 0;
        if (stepFx != nullptr)
            for (int k = 0; k < numEffects; ++k)
                if (stepFx[k] != nullptr && holdsLock (stepFx[k], numSamples))
                    lockedEffects[numLocked++] = k;

        float amount[numEffects];
        for (int k = 0; k < numEffects; ++k)
        {
            const float neutral = k == filter ? 0.5f : 0.0f;
            amount[k] = amounts != nullptr && std::isfinite (amounts[k]) ? amounts[k] : neutral;
        }
        if (! std::isfinite (kaos))
            kaos = 0.0f;

        // The KROSS amount often holds still between samples: its step is recomputed only when it moves.
        float krossCacheAmount = -1.0f;
        double krossStep = 1.0;

        const double B = 1.0 / beatsPerSample;
        const double quarter = B * 0.25;
        const double invFade = 1.0 / (sr * 0.003);
        const double invGlitchEdge = 1.0 / std::max (1.0, sr * 0.0007);
        const double tonWindow = sr * 0.045;

        for (int i = 0; i < numSamples; ++i)
        {
            const double x = beatPosition + (double) i * beatsPerSample;

            // 1. Beat: fresh KAOS targets.
            const auto beat = (int64_t) floorOf (x + 1e-7);
            if (beat != beatIndex)
            {
                beatIndex = beat;
                samplesSinceBeat = 0.0;
                for (int k = 0; k < numEffects; ++k)
                {
                    const float r = random.nextFloat();
                    kaosTarget[k] = r < kaos * 0.7f ? (2.0f * random.nextFloat() - 1.0f) * kaos * 0.9f : 0.0f;
                }
                scratchPosition = 0.0;
            }
            else
            {
                samplesSinceBeat += 1.0;
            }
            const double s = (x - floorOf (x)) * B;

            // 2. Amounts with KAOS offsets and step locks.
            float v[numEffects];
            for (int k = 0; k < numEffects; ++k)
            {
                kaosOffset[k] += (kaosTarget[k] - kaosOffset[k]) * offsetCoef;
                v[k] = std::min (std::max (kaosOffset[k] + amount[k], 0.0f), 1.0f);
            }
            for (int j = 0; j < numLocked; ++j)
            {
                const int k = lockedEffects[j];
                const float lock = stepFx[k][i];
                if (lock >= 0.0f)
                {
                    const float l = std::min (lock, 1.0f);
                    v[k] = k == filter ? l : std::max (v[k], l);
                }
            }
            for (int k = 0; k < numEffects; ++k)
                smoothed[k] += (v[k] - smoothed[k]) * amountCoef;

            // 3. Input.
            float l = finiteOrZero (left[i]);
            float r = right != nullptr ? finiteOrZero (right[i]) : l;

            // 4. GATE.
            {
                const float g = smoothed[gate];
                float target = 1.0f;
                if (g > 0.01f)
                {
                    const bool fine = g > 0.75f;
                    const int N = fine ? 32 : 16;
                    const auto n = (int64_t) floorOf (x * (fine ? 8.0 : 4.0));
                    const int q = roundToInt ((float) N * g * 0.6f);
                    const int open = N - q < 3 ? 3 : N - std::max (1, q);
                    const auto slot = (int) wrapMod (n, (int64_t) N);
                    if ((open * slot) % N >= open)
                        target = 1.0f - std::min (1.4f * g, 1.0f);
                }
                gateGain += (target - gateGain) * gateCoef;
                l *= gateGain;
                r *= gateGain;
            }

            // 5. FILTER.
            {
                const float d = smoothed[filter] - 0.5f;
                if ((i & 15) == 0)
                {
                    const float e = 2.0f * std::abs (d);
                    filterHighPass = d > 0.0f;
                    const float cutoff = filterHighPass ? 20.0f * std::pow (250.0f, e) : 20000.0f * std::pow (0.0075f, e);
                    const float k = 2.0f - juce::jlimit (0.0f, 1.0f, 0.3f + 0.45f * e) * 1.9f;
                    const float hz = cutoff < 16.0f ? 16.0f : std::min (cutoff, (float) (0.45 * sr));
                    const float g = std::tan (pi * hz / (float) sr);
                    filterL.set (g, k);
                    filterR.set (g, k);
                }
                float bandL, lowL, bandR, lowR;
                const float inL = l, inR = r;
                filterL.run (inL, bandL, lowL);
                filterR.run (inR, bandR, lowR);
                if (std::abs (d) > 0.02f)
                {
                    if (filterHighPass)
                    {
                        l = inL - filterL.k * bandL - lowL;
                        r = inR - filterR.k * bandR - lowR;
                    }
                    else
                    {
                        l = lowL;
                        r = lowR;
                    }
                }
            }

            // 6. KROSS: sample-and-hold plus bit rounding.
            {
                const float c = smoothed[kross];
                if (c > 0.01f)
                {
                    // ">=": the hold length shrinks while the knob comes down, and a counter
                    // already past it must still release the held sample.
                    if (++krossCounter >= roundToInt (c * c * 28.0f) + 1)
                    {
                        heldL = l;
                        heldR = r;
                        krossCounter = 0;
                    }
                    if (c != krossCacheAmount)
                    {
                        krossCacheAmount = c;
                        krossStep = (double) std::exp2 (15.0f - 12.0f * c);
                    }
                    const double q = krossStep;
                    l = (float) (roundOf (q * (double) heldL) / q);
                    r = (float) (roundOf (q * (double) heldR) / q);
                }
            }

            // 7. Sixteenth: the draws of HACKA, GLITCH, TONHÖJD and (per beat) FRYS.
            {
                const auto t16 = (int64_t) floorOf (x * 4.0 + 1e-7);
                if (t16 != sixteenthIndex)
                {
                    sixteenthIndex = t16;
                    samplesSinceSixteenth = 0.0;
                    const float hackaAmount = smoothed[hackaFx];
                    const float glitchAmount = smoothed[glitchFx];
                    const float tonAmount = smoothed[tonhojdFx];
                    hackaDistance = random.nextFloat() < 0.85f * hackaAmount ? (double) (random.nextInt (15) + 1) * quarter : 0.0;
                    glitchOn = random.nextFloat() < 0.75f * glitchAmount;
                    glitchSlice = quarter / (double) glitchDivisors[random.nextInt (glitchAmount > 0.6f ? 4 : 2)];
                    glitchRate = glitchRates[random.nextInt (glitchAmount > 0.4f ? 4 : 2)];
                    tonRatio = random.nextFloat() < 0.8f * tonAmount ? tonRatios[random.nextInt (tonAmount > 0.6f ? 6 : 2)] : 1.0f;
                    if (wrapMod (t16, (int64_t) 4) == 0)
                    {
                        frysOn = random.nextFloat() < 0.6f * smoothed[frysFx];
                        frysGrain = (random.nextBool() ? 1.0 / 32.0 : 1.0 / 64.0) * B;
                        frysPosition = 0.0;
                    }
                }
                else
                {
                    samplesSinceSixteenth += 1.0;
                }
                frysPosition += 1.0;
            }
            const double t = samplesSinceSixteenth;
            const float env16 = edgeGain (t, quarter, invFade);

            // 8. HACKA: the audio of 1-15 sixteenths ago.
            hacka.write (l, r);
            if (smoothed[hackaFx] > 0.01f && hackaDistance > 0.0)
            {
                float hl, hr;
                hacka.read (hackaDistance, hl, hr);
                l = hl * env16;
                r = hr * env16;
            }

            // 9. GLITCH: the start of the sixteenth loops at a rate.
            glitch.write (l, r);
            if (smoothed[glitchFx] > 0.01f && glitchOn && glitchSlice > 8.0)
            {
                double p = modOf (std::abs ((double) glitchRate) * t, glitchSlice);
                if (glitchRate < 0.0f)
                    p = glitchSlice - p;
                const float edge = (float) clamp01 (std::min (p, glitchSlice - p) * invGlitchEdge);
                float gl, gr;
                glitch.read (std::max (0.0, t - p), gl, gr);
                l = gl * env16 * edge;
                r = gr * env16 * edge;
            }

            // 10. TONHÖJD: two crossfaded read heads.
            tonhojd.write (l, r);
            {
                const float target = smoothed[tonhojdFx] > 0.01f && tonRatio != 1.0f ? 1.0f : 0.0f;
                tonMix += (target - tonMix) * 0.004f;
                if (tonRatio != 1.0f)
                    lastRatio = tonRatio;
                if (tonMix > 0.001f)
                {
                    tonPhase = (float) frac ((double) tonPhase + (1.0 - (double) lastRatio) / tonWindow);
                    const float phase2 = (float) frac ((double) tonPhase + 0.5);
                    float al, ar, bl, br;
                    tonhojd.read ((double) tonPhase * tonWindow, al, ar);
                    tonhojd.read ((double) phase2 * tonWindow, bl, br);
                    const float w1 = std::sin (pi * tonPhase);
                    const float w2 = std::sin (pi * phase2);
                    const float yl = (al * w1 + bl * w2) * 0.75f;
                    const float yr = (ar * w1 + br * w2) * 0.75f;
                    l += (yl - l) * tonMix;
                    r += (yr - r) * tonMix;
                }
            }

            // 11. FRYS: the beat's first grain repeats.
            frys.write (l, r);
            if (smoothed[frysFx] > 0.01f && frysOn && frysGrain > 8.0)
            {
                const double P = frysPosition;
                const double d = std::max (0.0, P - modOf (P, frysGrain));
                const double u = modOf (P, B);
                const float edge = edgeGain (u, B, invFade);
                const float mix = std::min (2.0f * smoothed[frysFx], 1.0f);
                float fl, fr;
                frys.read (d, fl, fr);
                l += (fl * edge - l) * mix;
                r += (fr * edge - r) * mix;
            }

            // 12. STAMMA.
            stamma.write (l, r);
            {
                const float st = smoothed[stammaFx];
                if (st > 0.02f)
                {
                    const double grain = (st < 0.4f ? 0.5 : (st < 0.75f ? 0.25 : 0.125)) * B;
                    const double u = modOf (s, grain);
                    const double d = samplesSinceBeat - u;
                    const float edge = edgeGain (u, grain, invFade);
                    const float mix = std::min (3.0f * st, 1.0f);
                    float sl, sr2;
                    stamma.read (d, sl, sr2);
                    l += (sl * edge - l) * mix;
                    r += (sr2 * edge - r) * mix;
                }
            }

            // 13. BAKLÄNGES: which segments reverse repeats every 16 segments.
            baklanges.write (l, r);
            {
                const float bk = smoothed[baklangesFx];
                if (bk > 0.01f)
                {
                    const double segment = bk < 0.4f ? 0.25 : (bk < 0.75f ? 0.5 : 1.0);
                    const auto m = (int64_t) floorOf (x / segment);
                    const auto hashed = (uint32_t) ((uint64_t) wrapMod (m, (int64_t) 16) * 2654435761ull);
                    const float h = (float) (hashed >> 22) * (1.0f / 1024.0f);
                    if (h < std::min (1.2f * bk, 0.95f))
                    {
                        const double tb = (x - (double) m * segment) * B;
                        const float edge = edgeGain (tb, segment * B, invFade);
                        float bl, br;
                        baklanges.read (2.0 * tb, bl, br);
                        l = bl * edge;
                        r = br * edge;
                    }
                }
            }

            // 14. TEJP: the tape slows through each period and jumps back.
            tejp.write (l, r);
            {
                const float tj = smoothed[tejpFx];
                const double P = tj > 0.66f ? 2.0 : 1.0;
                const double tt = (x - floorOf (x * (tj > 0.66f ? 0.5 : 1.0)) * P) * B;
                if (tt < tejpPrevious)
                    tapePosition = 0.0;
                tejpPrevious = tt;
                tapePosition += 1.0 - tt * beatsPerSample / P * (double) tj * 0.92;
                if (tj > 0.01f)
                {
                    const double d = std::max (0.0, tt - tapePosition);
                    const float edge = edgeGain (tt, P * B, invFade);
                    const float mix = std::min (4.0f * tj, 1.0f);
                    float tl, tr;
                    tejp.read (d, tl, tr);
                    l += (tl * edge - l) * mix;
                    r += (tr * edge - r) * mix;
                }
            }

            // 15. SCRATCH: twice per beat the speed swings down.
            scratch.write (l, r);
            {
                const float sc = smoothed[scratchFx];
                if (sc == 0.0f)
                    scratchPosition += 1.0;
                else
                    scratchPosition += 1.0 - (1.0 - (double) std::cos ((float) (4.0 * juce::MathConstants<double>::pi * s * beatsPerSample))) * (double) sc * 1.7;
                if (sc > 0.01f)
                {
                    const double d = std::max (0.0, s - scratchPosition);
                    const float edge = edgeGain (s, B, invFade);
                    const float mix = std::min (4.0f * sc, 1.0f);
                    float xl, xr;
                    scratch.read (d, xl, xr);
                    l += (xl * edge - l) * mix;
                    r += (xr * edge - r) * mix;
                }
            }

            // 16. DUBB: filtered echo three sixteenths back; it reads before it writes.
            {
                const float db = smoothed[dubbFx];
                float tapL, tapR;
                dubb.read (0.75 * B, tapL, tapR);
                // Silence through filters at rest stays silence: skip them then.
                const bool resting = tapL == 0.0f && tapR == 0.0f
                                     && dubbHighL.s1 == 0.0f && dubbHighL.s2 == 0.0f && dubbLowL.s1 == 0.0f && dubbLowL.s2 == 0.0f
                                     && dubbHighR.s1 == 0.0f && dubbHighR.s2 == 0.0f && dubbLowR.s1 == 0.0f && dubbLowR.s2 == 0.0f;
                if (! resting)
                {
                    float band, low;
                    dubbHighL.run (tapL, band, low);
                    tapL = tapL - dubbHighL.k * band - low;
                    dubbLowL.run (tapL, band, low);
                    tapL = low;
                    dubbHighR.run (tapR, band, low);
                    tapR = tapR - dubbHighR.k * band - low;
                    dubbLowR.run (tapR, band, low);
                    tapR = low;
                }

                const float feedback = 0.45f + 0.42f * db;
                const float inL = db * l + tapL * feedback;
                const float inR = db * r + tapR * feedback;
                dubb.write (stageTanh (inL), stageTanh (inR));

                left[i] = finiteOrZero (l + 0.8f * tapL);
                if (right != nullptr)
                    right[i] = finiteOrZero (r + 0.8f * tapR);
            }
        }
    }

    if (meters != nullptr)
        for (int k = 0; k < numEffects; ++k)
            meters[k] = smoothed[k];
}
} // namespace tv
