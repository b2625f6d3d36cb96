#include "engine/ChaosRack.h"

#include "engine/MathUtil.h"
#include "engine/StageMath.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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

inline bool sameBits (float a, float b) noexcept
{
    uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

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

// The quotient only has to land within one of the true one, since the remainder is checked and
// formed exactly: a product with b's inverse (taken once for many calls) serves as well as a
// division and gives the same remainder.
inline double modOf (double a, double b, double invB) noexcept
{
    if (! (a >= 0.0 && b > 0.0 && a < b * 1048576.0))
        return std::fmod (a, b);
    if (a < b)
        return a;
    double q = floorOf (a * invB);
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

// The inverse of a span for modOf, remembered while the span stays the same.
struct Inverse
{
    double of = 0.0, value = 0.0;
    double operator() (double b) noexcept
    {
        if (b != of)
        {
            of = b;
            value = 1.0 / b;
        }
        return value;
    }
};

inline double frac (double x) noexcept { return x - floorOf (x); }

// frac() of a value within one of [0, 1), as a phase that moves by less than a whole turn is:
// the same results (a zero comes out as +0 through frac() itself) without the conversions, which
// would otherwise lie on the phase's sample-to-sample path.
inline double fracNear (double x) noexcept
{
    if (x > 0.0 && x < 1.0)
        return x;
    if (x >= -1.0 && x < 0.0)
        return x + 1.0;
    if (x >= 1.0 && x < 2.0)
        return x - 1.0;
    return frac (x);
}

#if defined(__SSE2__)
// x - x is 0 for a finite x and NaN otherwise, so the compare keeps exactly the finite lanes
// (finiteOrZero on four lanes).
inline __m128 keepFinite (__m128 x) noexcept
{
    return _mm_and_ps (x, _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps()));
}
#endif

#if defined(__SSE2__)
// One filter section (Section::run) on both channels at once, left in lane 0 and right in lane 1,
// with shared coefficients.
struct SectionPair
{
    __m128 a, b, c, k, s1, s2;

    SectionPair (float s1L, float s1R, float s2L, float s2R) noexcept
        : s1 (_mm_setr_ps (s1L, s1R, 0.0f, 0.0f)), s2 (_mm_setr_ps (s2L, s2R, 0.0f, 0.0f))
    {
    }

    void setCoefficients (float aIn, float bIn, float cIn, float kIn) noexcept
    {
        a = _mm_set1_ps (aIn);
        b = _mm_set1_ps (bIn);
        c = _mm_set1_ps (cIn);
        k = _mm_set1_ps (kIn);
    }

    // The recursion alone. A state that is not finite stays so: a NaN or infinity in either
    // state leaves both NaN after the next sample, and NaN runs through every later one. So a
    // run of samples may go without the check of run() and look only at its final state: where
    // that is finite, no sample of it would have started a channel again.
    void runUnchecked (__m128 x, __m128& band, __m128& low) noexcept
    {
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 d = _mm_sub_ps (x, s2);
        band = _mm_add_ps (_mm_mul_ps (a, s1), _mm_mul_ps (b, d));
        low = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (b, s1)), _mm_mul_ps (c, d));
        s1 = _mm_sub_ps (_mm_mul_ps (two, band), s1);
        s2 = _mm_sub_ps (_mm_mul_ps (two, low), s2);
    }

    // Lanes where both states are finite.
    __m128 finiteLanes() const noexcept
    {
        const __m128 zero = _mm_setzero_ps();
        return _mm_and_ps (_mm_cmpeq_ps (_mm_sub_ps (s1, s1), zero), _mm_cmpeq_ps (_mm_sub_ps (s2, s2), zero));
    }

    bool finite() const noexcept { return _mm_movemask_ps (finiteLanes()) == 15; }

    void run (__m128 x, __m128& band, __m128& low) noexcept
    {
        runUnchecked (x, band, low);
        const __m128 finite = finiteLanes();
        if (_mm_movemask_ps (finite) != 15)
        {
            // A channel that blew up starts again from silence.
            s1 = _mm_and_ps (s1, finite);
            s2 = _mm_and_ps (s2, finite);
            band = _mm_and_ps (band, finite);
            low = _mm_and_ps (low, finite);
        }
    }

    // x - k band - low, the high-pass output.
    __m128 high (__m128 x, __m128 band, __m128 low) const noexcept { return _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, band)), low); }

    // Two sections in one vector: lanes 0, 1 of first in lanes 0, 1 and those of second in lanes 2, 3.
    static SectionPair stacked (const SectionPair& first, const SectionPair& second) noexcept
    {
        SectionPair p = first;
        p.a = _mm_movelh_ps (first.a, second.a);
        p.b = _mm_movelh_ps (first.b, second.b);
        p.c = _mm_movelh_ps (first.c, second.c);
        p.k = _mm_movelh_ps (first.k, second.k);
        p.s1 = _mm_movelh_ps (first.s1, second.s1);
        p.s2 = _mm_movelh_ps (first.s2, second.s2);
        return p;
    }

    // The states back from stacked(), the other lanes zero again.
    void unstack (SectionPair& first, SectionPair& second) const noexcept
    {
        const __m128 zero = _mm_setzero_ps();
        first.s1 = _mm_movelh_ps (s1, zero);
        first.s2 = _mm_movelh_ps (s2, zero);
        second.s1 = _mm_movehl_ps (zero, s1);
        second.s2 = _mm_movehl_ps (zero, s2);
    }

    // The bits of both states together: a value that compares equal to 0 exactly where both
    // states are zeros (of either sign), so one compare tells whether a lane rests.
    __m128 stateBits() const noexcept { return _mm_or_ps (s1, s2); }

    void store (float& s1L, float& s1R, float& s2L, float& s2R) const noexcept
    {
        alignas (16) float v[4];
        _mm_store_ps (v, s1);
        s1L = v[0];
        s1R = v[1];
        _mm_store_ps (v, s2);
        s2L = v[0];
        s2R = v[1];
    }
};
#endif

// out[i] = finiteOrZero (a[i] + scale * b[i]), or finiteOrZero (a[i]) without b.
inline void finiteSum (float* out, const float* a, const float* b, float scale, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps (scale);
    for (; i + 4 <= n; i += 4)
    {
        __m128 x = _mm_loadu_ps (a + i);
        if (b != nullptr)
            x = _mm_add_ps (x, _mm_mul_ps (s, _mm_loadu_ps (b + i)));
        _mm_storeu_ps (out + i, keepFinite (x));
    }
#endif
    for (; i < n; ++i)
        out[i] = finiteOrZero (b != nullptr ? a[i] + scale * b[i] : a[i]);
}

// KROSS's rounding: out[i] = roundOf (step[i] × held[i]) / step[i] where on[i], out[i] kept
// elsewhere. Two samples at a time in doubles, with the same operations as the scalar form.
inline void crushBlock (float* out, const float* held, const double* step, const bool* on, int n) noexcept
{
    const auto one = [=] (int i)
    {
        if (on[i])
            out[i] = (float) (roundOf (step[i] * (double) held[i]) / step[i]);
    };
    int i = 0;
#if defined(__SSE2__)
    const __m128d limit = _mm_set1_pd (2147483647.0), half = _mm_set1_pd (0.5), minusHalf = _mm_set1_pd (-0.5);
    const __m128d unit = _mm_set1_pd (1.0), sign = _mm_set1_pd (-0.0), zero = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2)
    {
        if (! (on[i] | on[i + 1]))
            continue;
        const __m128d s = _mm_loadu_pd (step + i);
        const __m128d x = _mm_mul_pd (s, _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (held + i)))));
        // Truncation through 32-bit integers is exact below 2^31; larger values and NaN take the
        // scalar path.
        if (_mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (sign, x), limit)) != 3)
        {
            one (i);
            one (i + 1);
            continue;
        }
        const __m128d t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (x));
        const __m128d f = _mm_sub_pd (x, t); // exact
        // t + 1 where f >= 0.5, t - 1 where f <= -0.5; a zero takes the sign of x.
        __m128d r = _mm_sub_pd (_mm_add_pd (t, _mm_and_pd (_mm_cmpge_pd (f, half), unit)), _mm_and_pd (_mm_cmple_pd (f, minusHalf), unit));
        r = _mm_or_pd (r, _mm_and_pd (_mm_cmpeq_pd (r, zero), _mm_and_pd (x, sign)));
        const __m128 y = _mm_cvtpd_ps (_mm_div_pd (r, s));
        alignas (16) float v[4];
        _mm_store_ps (v, y);
        if (on[i])
            out[i] = v[0];
        if (on[i + 1])
            out[i + 1] = v[1];
    }
#endif
    for (; i < n; ++i)
        one (i);
}

// gain[j] = edgeGain (pos[j], span[j], invFade) for j in [0, n), with spanAll for every sample
// where span is null. Two samples at a time, with the scalar form's operations and its results
// for NaN and signed zeros.
inline void edgeGains (const double* pos, const double* span, double spanAll, double invFade, float* gain, int n) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    const __m128d inv = _mm_set1_pd (invFade), zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), all = _mm_set1_pd (spanAll);
    for (; j + 2 <= n; j += 2)
    {
        const __m128d p = _mm_loadu_pd (pos + j);
        const __m128d d = _mm_sub_pd (span != nullptr ? _mm_loadu_pd (span + j) : all, p);
        // minpd (d, p) is d < p ? d : p, which is std::min (p, d).
        const __m128d x = _mm_mul_pd (_mm_min_pd (d, p), inv);
        // clamp01: 0 below, 1 above, x itself otherwise (NaN and -0 included).
        const __m128d below = _mm_cmplt_pd (x, zero), above = _mm_cmpgt_pd (x, one);
        const __m128d c = _mm_or_pd (_mm_and_pd (above, one), _mm_andnot_pd (_mm_or_pd (below, above), x));
        _mm_storel_pi (reinterpret_cast<__m64*> (gain + j), _mm_cvtpd_ps (c));
    }
#endif
    for (; j < n; ++j)
        gain[j] = edgeGain (pos[j], span != nullptr ? span[j] : spanAll, invFade);
}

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

// The end of the run of equal values that starts at from: the first index in (from, n) whose
// value differs from v = value (from), or n. In order (values that never fall along the chunk) the
// run ends at the first larger value, and halving finds it; otherwise every index is looked at.
template <typename Value, typename T>
inline int runEnd (const Value& value, T v, int from, int n, bool inOrder) noexcept
{
    if (! inOrder)
    {
        int k = from + 1;
        while (k < n && value (k) == v)
            ++k;
        return k;
    }
    if (value (n - 1) == v)
        return n;
    int same = from, other = n - 1;
    while (other - same > 1)
    {
        const int mid = same + (other - same) / 2;
        (value (mid) == v ? same : other) = mid;
    }
    return other;
}

// x[j] = position + (start + j) × step for j in [0, n), formed as the sample loop forms it.
inline void beatPositions (double* x, double position, double step, int start, int n) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    const __m128d p = _mm_set1_pd (position), s = _mm_set1_pd (step), two = _mm_set1_pd (2.0);
    __m128d i = _mm_setr_pd ((double) start, (double) start + 1.0); // whole numbers: exact
    for (; j + 2 <= n; j += 2)
    {
        _mm_storeu_pd (x + j, _mm_add_pd (p, _mm_mul_pd (i, s)));
        i = _mm_add_pd (i, two);
    }
#endif
    for (; j < n; ++j)
        x[j] = position + (double) (start + j) * step;
}

// out[j] = (x[j] - base) × scale for j in [0, n).
inline void scaledOffsets (double* out, const double* x, double base, double scale, int n) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    const __m128d b = _mm_set1_pd (base), s = _mm_set1_pd (scale);
    for (; j + 2 <= n; j += 2)
        _mm_storeu_pd (out + j, _mm_mul_pd (_mm_sub_pd (_mm_loadu_pd (x + j), b), s));
#endif
    for (; j < n; ++j)
        out[j] = (x[j] - base) * scale;
}

// Count lanes out[m] = first + m and held lanes out[m] = value over a run of n samples, filled
// in one pass two samples at a time. Sample counts are whole numbers, so below 2^52 first + m is
// exactly what adding 1.0 sample by sample gives; beyond that the counts are added up one by one.
struct RunLanes
{
    static constexpr int numCounts = 3, numDoubles = 3, numFloats = 2;
    double* count[numCounts];
    double first[numCounts];
    double* heldDouble[numDoubles];
    double doubleValue[numDoubles];
    float* heldFloat[numFloats];
    float floatValue[numFloats];

    void fill (int n) const noexcept
    {
        bool small = true;
        for (const double f : first)
            small = small && std::abs (f) < 4.0e15;
        int m = 0;
#if defined(__SSE2__)
        if (small)
        {
            const __m128d two = _mm_set1_pd (2.0);
            __m128d c0 = _mm_setr_pd (first[0], first[0] + 1.0), c1 = _mm_setr_pd (first[1], first[1] + 1.0);
            __m128d c2 = _mm_setr_pd (first[2], first[2] + 1.0);
            const __m128d d0 = _mm_set1_pd (doubleValue[0]), d1 = _mm_set1_pd (doubleValue[1]), d2 = _mm_set1_pd (doubleValue[2]);
            const __m128 f0 = _mm_set1_ps (floatValue[0]), f1 = _mm_set1_ps (floatValue[1]);
            for (; m + 2 <= n; m += 2)
            {
                _mm_storeu_pd (count[0] + m, c0);
                _mm_storeu_pd (count[1] + m, c1);
                _mm_storeu_pd (count[2] + m, c2);
                c0 = _mm_add_pd (c0, two);
                c1 = _mm_add_pd (c1, two);
                c2 = _mm_add_pd (c2, two);
                _mm_storeu_pd (heldDouble[0] + m, d0);
                _mm_storeu_pd (heldDouble[1] + m, d1);
                _mm_storeu_pd (heldDouble[2] + m, d2);
                _mm_storel_pi ((__m64*) (heldFloat[0] + m), f0);
                _mm_storel_pi ((__m64*) (heldFloat[1] + m), f1);
            }
        }
#endif
        for (int k = 0; k < numCounts; ++k)
        {
            double v = first[k] + (double) m;
            for (int i = m; i < n; ++i, v += 1.0)
                count[k][i] = v;
        }
        for (int i = m; i < n; ++i)
        {
            for (int k = 0; k < numDoubles; ++k)
                heldDouble[k][i] = doubleValue[k];
            for (int k = 0; k < numFloats; ++k)
                heldFloat[k][i] = floatValue[k];
        }
    }
};

// -1 (no lock) for every sample of a chunk: the lane of an effect without locks.
template <int size>
struct NoLocks
{
    float v[size] {};
    constexpr NoLocks() noexcept
    {
        for (auto& x : v)
            x = -1.0f;
    }
};

#if defined(__SSE2__)
// The step locks of n samples as twelve lanes per sample (lock[j][k] = lanes[k][j]), four lanes
// and four samples at a time through a transpose. A null lane has no locks: none holds n values
// of -1 for it, and four such lanes are simply filled.
inline void layOutLocks (float (*lock)[numEffects], const float* const* lanes, const float* none, int n) noexcept
{
    static_assert (numEffects == 12, "three vectors of four lanes");
    for (int g = 0; g < numEffects; g += 4)
    {
        const float* p[4];
        bool any = false;
        for (int m = 0; m < 4; ++m)
        {
            any = any || lanes[g + m] != nullptr;
            p[m] = lanes[g + m] != nullptr ? lanes[g + m] : none;
        }
        int j = 0;
        if (! any)
        {
            const __m128 unlocked = _mm_loadu_ps (none);
            for (; j < n; ++j)
                _mm_storeu_ps (lock[j] + g, unlocked);
        }
        for (; j + 4 <= n; j += 4)
        {
            __m128 a = _mm_loadu_ps (p[0] + j), b = _mm_loadu_ps (p[1] + j);
            __m128 c = _mm_loadu_ps (p[2] + j), d = _mm_loadu_ps (p[3] + j);
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (lock[j] + g, a);
            _mm_storeu_ps (lock[j + 1] + g, b);
            _mm_storeu_ps (lock[j + 2] + g, c);
            _mm_storeu_ps (lock[j + 3] + g, d);
        }
        for (; j < n; ++j)
            for (int m = 0; m < 4; ++m)
                lock[j][g + m] = p[m][j];
    }
}
#endif
} // namespace

void ChaosRack::History::readRun (int position, double delay, int n, float* lr) const noexcept
{
    int j = 0;
#if defined(__SSE2__)
    // Four reads at a time with exactly the operations of readAt(), in doubles two by two; each
    // read loads its two neighbouring stereo slots as one vector.
    const double d = delay > 0.0 ? (delay < maxDelay ? delay : maxDelay) : 0.0; // NaN reads as 0
    const __m128d dV = _mm_set1_pd (d), zero = _mm_setzero_pd(), len = _mm_set1_pd ((double) length);
    const __m128i lastI = _mm_set1_epi32 (length - 1), beforeLastI = _mm_set1_epi32 (length - 2);
    const __m128i lengthI = _mm_set1_epi32 (length), four = _mm_set1_epi32 (4);
    const float* const buf = data.data();
    const auto pairAt = [this, buf] (int i) noexcept
    {
        return i + 1 < length ? _mm_loadu_ps (buf + (size_t) i * 2) : _mm_setr_ps (buf[(size_t) i * 2], buf[(size_t) i * 2 + 1], buf[0], buf[1]);
    };
    // position - 1 for each read, where position + j wraps round to the start of the buffer.
    __m128i before = _mm_add_epi32 (_mm_set1_epi32 (position - 1), _mm_setr_epi32 (0, 1, 2, 3));
    const auto weightOf = [] (__m128d p, __m128i i0) noexcept { return _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (i0))); };
    const auto placeOf = [&] (__m128i m) noexcept
    {
        const __m128d p = _mm_sub_pd (_mm_cvtepi32_pd (m), dV);
        const __m128d below = _mm_cmplt_pd (p, zero);
        return _mm_or_pd (_mm_and_pd (below, _mm_add_pd (p, len)), _mm_andnot_pd (below, p));
    };
    for (; j + 4 <= n; j += 4)
    {
        const __m128i m = _mm_sub_epi32 (before, _mm_and_si128 (_mm_cmpgt_epi32 (before, beforeLastI), lengthI));
        const __m128d p01 = placeOf (m), p23 = placeOf (_mm_shuffle_epi32 (m, _MM_SHUFFLE (3, 2, 3, 2)));
        __m128i i0 = _mm_unpacklo_epi64 (_mm_cvttpd_epi32 (p01), _mm_cvttpd_epi32 (p23));
        const __m128i over = _mm_cmpgt_epi32 (i0, lastI);
        i0 = _mm_or_si128 (_mm_and_si128 (over, lastI), _mm_andnot_si128 (over, i0));
        const __m128 w = _mm_movelh_ps (weightOf (p01, i0), weightOf (p23, _mm_shuffle_epi32 (i0, _MM_SHUFFLE (3, 2, 3, 2))));
        alignas (16) int index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), i0);
        const __m128 v0 = pairAt (index[0]), v1 = pairAt (index[1]), v2 = pairAt (index[2]), v3 = pairAt (index[3]);
        const __m128 a01 = _mm_movelh_ps (v0, v1), b01 = _mm_movehl_ps (v1, v0);
        const __m128 a23 = _mm_movelh_ps (v2, v3), b23 = _mm_movehl_ps (v3, v2);
        _mm_storeu_ps (lr + 2 * j, _mm_add_ps (a01, _mm_mul_ps (_mm_sub_ps (b01, a01), _mm_unpacklo_ps (w, w))));
        _mm_storeu_ps (lr + 2 * j + 4, _mm_add_ps (a23, _mm_mul_ps (_mm_sub_ps (b23, a23), _mm_unpackhi_ps (w, w))));
        before = _mm_add_epi32 (before, four);
    }
#endif
    for (; j < n; ++j)
        readAt (position + j < length ? position + j : position + j - length, delay, lr[2 * j], lr[2 * j + 1]);
}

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
        buffer.maxDelay = (double) (newLength - 3);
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

void ChaosRack::History::writeBlock (const float* l, const float* r, int n) noexcept
{
    while (n > 0)
    {
        const int run = std::min (n, length - writeIndex);
        float* out = data.data() + (size_t) writeIndex * 2;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= run; i += 4)
        {
            const __m128 fa = keepFinite (_mm_loadu_ps (l + i));
            const __m128 fb = keepFinite (_mm_loadu_ps (r + i));
            _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (fa, fb));
            _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (fa, fb));
        }
#endif
        for (; i < run; ++i)
        {
            out[2 * i] = finiteOrZero (l[i]);
            out[2 * i + 1] = finiteOrZero (r[i]);
        }
        writeIndex += run;
        if (writeIndex >= length)
            writeIndex = 0;
        l += run;
        r += run;
        n -= run;
    }
#if defined(__SSE2__)
    // The next chunk writes the slots that follow, which were last touched seconds ago: their
    // lines are asked for now rather than missed one by one then.
    for (int k = 0; k < chunkSize; k += 8)
    {
        const int slot = writeIndex + k < length ? writeIndex + k : writeIndex + k - length;
        _mm_prefetch (reinterpret_cast<const char*> (data.data() + (size_t) slot * 2), _MM_HINT_T0);
    }
#endif
}

inline void ChaosRack::History::readAt (int position, double delay, float& l, float& r) const noexcept
{
    const double d = delay > 0.0 ? (delay < maxDelay ? delay : maxDelay) : 0.0; // NaN reads as 0
    double p = (double) (position - 1) - d;
    // d is at most length - 3, so one turn brings p back into the buffer.
    if (p < 0.0)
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

void ChaosRack::History::writeAndRead (const float* l, const float* r, int n, int heads, Reads& reads) noexcept
{
    // Every read position depends only on the delay and the write index, so all of them are
    // worked out first and the chunk is then written in one go. Only a read that reaches a slot
    // the chunk writes after the read's own sample (a delay of 0 reads the slot after its sample
    // with weight 0, and the longest delays wrap round to just after it) must see that slot's
    // earlier contents: such entries are listed and mended from a copy taken before the write.
    const int start = writeIndex;
    // The range of the delays as readAt() clamps them.
    double lo = maxDelay, hi = 0.0;
    // Entry e (sample j) as readAt() would work it out; the scalar form of the vector loop below.
    const auto place = [this, &reads, &lo, &hi, start] (int e, int j) noexcept
    {
        const int slot = start + j < length ? start + j : start + j - length;
        // The write index right after this sample's write, less one (-1 where it wrapped).
        const int newest = slot + 1 < length ? slot : -1;
        const double delay = reads.delay[e];
        const double d = delay > 0.0 ? (delay < maxDelay ? delay : maxDelay) : 0.0; // NaN reads as 0
        lo = std::min (lo, d);
        hi = std::max (hi, d);
        double p = (double) newest - d;
        // d is at most length - 3, so one turn brings p back into the buffer.
        if (p < 0.0)
            p += (double) length;
        int i0 = (int) p;
        if (i0 >= length)
            i0 = length - 1;
        reads.index[e] = i0;
        reads.weight[e] = (float) (p - (double) i0);
    };
    for (int h = 0; h < heads; ++h)
    {
        int j = 0;
#if defined(__SSE2__)
        // Two entries at a time in doubles, with exactly the operations of place().
        const __m128d zero = _mm_setzero_pd(), len = _mm_set1_pd ((double) length), maxD = _mm_set1_pd (maxDelay);
        const __m128d lastD = _mm_set1_pd ((double) (length - 1)), twoD = _mm_set1_pd (2.0);
        const __m128i lastI = _mm_set1_epi32 (length - 1);
        __m128d pos = _mm_setr_pd ((double) start, (double) start + 1.0); // start + j
        __m128d loV = _mm_set1_pd (lo), hiV = _mm_set1_pd (hi);
        for (; j + 2 <= n; j += 2)
        {
            const int e = h * n + j;
            const __m128d newest = _mm_sub_pd (pos, _mm_and_pd (_mm_cmpge_pd (pos, lastD), len));
            const __m128d delay = _mm_loadu_pd (reads.delay + e);
            // minpd (delay, max) is delay < max ? delay : max, as in place(), NaN included.
            const __m128d d = _mm_and_pd (_mm_cmpgt_pd (delay, zero), _mm_min_pd (delay, maxD));
            loV = _mm_min_pd (loV, d);
            hiV = _mm_max_pd (hiV, d);
            __m128d p = _mm_sub_pd (newest, d);
            const __m128d below = _mm_cmplt_pd (p, zero);
            p = _mm_or_pd (_mm_and_pd (below, _mm_add_pd (p, len)), _mm_andnot_pd (below, p));
            __m128i i0 = _mm_cvttpd_epi32 (p);
            const __m128i over = _mm_cmpgt_epi32 (i0, lastI);
            i0 = _mm_or_si128 (_mm_and_si128 (over, lastI), _mm_andnot_si128 (over, i0));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (reads.index + e), i0);
            _mm_storel_pi (reinterpret_cast<__m64*> (reads.weight + e), _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (i0))));
            pos = _mm_add_pd (pos, twoD);
        }
        loV = _mm_min_pd (loV, _mm_unpackhi_pd (loV, loV));
        hiV = _mm_max_pd (hiV, _mm_unpackhi_pd (hiV, hiV));
        lo = _mm_cvtsd_f64 (loV);
        hi = _mm_cvtsd_f64 (hiV);
#endif
        for (; j < n; ++j)
            place (h * n + j, j);
    }

    // A delay of at least 1 puts both slots of a read at or before its own sample's slot, and one
    // with a margin below length - n stays clear of the slots the chunk writes later. Only
    // chunks outside those bounds look at each entry.
    reads.numLate = 0;
    if (! (lo >= 1.0 && hi <= (double) (length - n - 8)))
        for (int e = 0; e < heads * n; ++e)
        {
            const int j = e < n ? e : e - n;
            const int slot = start + j < length ? start + j : start + j - length;
            // How many samples i0 lies behind this sample's slot; the chunk's later samples take
            // the n - 1 - j slots that would come last going back.
            int back = slot - reads.index[e];
            if (back < 0)
                back += length;
            if (back == 0 || back + (n - 1 - j) >= length)
                reads.late[reads.numLate++] = e;
        }

    if (reads.numLate > 0)
    {
        int slot = start;
        for (int k = 0; k < n; ++k)
        {
            reads.overwritten[2 * k] = data[(size_t) slot * 2];
            reads.overwritten[2 * k + 1] = data[(size_t) slot * 2 + 1];
            if (++slot >= length)
                slot = 0;
        }
    }
    writeBlock (l, r, n);

    const float* const buf = data.data();
    const int total = heads * n;
    int e = 0;
#if defined(__SSE2__)
    // Four entries at a time: each loads its two neighbouring stereo slots as one vector, and
    // a + (b - a) t runs on two entries per vector, left and right side by side.
    const auto pairOf = [this, buf] (int i) noexcept
    {
        return i + 1 < length ? _mm_loadu_ps (buf + (size_t) i * 2) : _mm_setr_ps (buf[(size_t) i * 2], buf[(size_t) i * 2 + 1], buf[0], buf[1]);
    };
    for (; e + 4 <= total; e += 4)
    {
        const __m128 v0 = pairOf (reads.index[e]), v1 = pairOf (reads.index[e + 1]);
        const __m128 v2 = pairOf (reads.index[e + 2]), v3 = pairOf (reads.index[e + 3]);
        const __m128 w = _mm_loadu_ps (reads.weight + e);
        const __m128 a01 = _mm_movelh_ps (v0, v1), b01 = _mm_movehl_ps (v1, v0);
        const __m128 a23 = _mm_movelh_ps (v2, v3), b23 = _mm_movehl_ps (v3, v2);
        const __m128 y01 = _mm_add_ps (a01, _mm_mul_ps (_mm_sub_ps (b01, a01), _mm_unpacklo_ps (w, w)));
        const __m128 y23 = _mm_add_ps (a23, _mm_mul_ps (_mm_sub_ps (b23, a23), _mm_unpackhi_ps (w, w)));
        _mm_storeu_ps (reads.l + e, _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (reads.r + e, _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (3, 1, 3, 1)));
    }
#endif
    for (; e < total; ++e)
    {
        const int i0 = reads.index[e];
        const int i1 = i0 + 1 < length ? i0 + 1 : 0;
        const float t = reads.weight[e];
        const float* a = buf + (size_t) i0 * 2;
        const float* b = buf + (size_t) i1 * 2;
        reads.l[e] = a[0] + (b[0] - a[0]) * t;
        reads.r[e] = a[1] + (b[1] - a[1]) * t;
    }

    for (int q = 0; q < reads.numLate; ++q)
    {
        const int late = reads.late[q];
        const int j = late < n ? late : late - n;
        // A slot as this entry's sample saw it.
        const auto slotAt = [&] (int i) noexcept
        {
            int k = i - start;
            if (k < 0)
                k += length;
            return k > j && k < n ? reads.overwritten + 2 * k : buf + (size_t) i * 2;
        };
        const int i0 = reads.index[late];
        const float t = reads.weight[late];
        const float* a = slotAt (i0);
        const float* b = slotAt (i0 + 1 < length ? i0 + 1 : 0);
        reads.l[late] = a[0] + (b[0] - a[0]) * t;
        reads.r[late] = a[1] + (b[1] - a[1]) * t;
    }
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
    dubbSilentRun = dubb.length; // every history is cleared with the state
    filterSetFrom = std::numeric_limits<float>::quiet_NaN();

    for (int k = 0; k < numEffects; ++k)
    {
        kaosTarget[k] = 0.0f;
        kaosOffset[k] = 0.0f;
        smoothed[k] = k == filter ? 0.5f : 0.0f;
    }
    beatIndex = -1;
}

// Constants of one process() call.
struct ChaosRack::Shared
{
    double beatPosition, sr, beatsPerSample, B, quarter, invFade, invGlitchEdge, tonWindow;
};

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

        Shared c;
        c.beatPosition = beatPosition;
        c.sr = sr;
        c.beatsPerSample = beatsPerSample;
        c.B = 1.0 / beatsPerSample;
        c.quarter = c.B * 0.25;
        c.invFade = 1.0 / (sr * 0.003);
        c.invGlitchEdge = 1.0 / std::max (1.0, sr * 0.0007);
        c.tonWindow = sr * 0.045;

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);
            float* l = left + start;
            float* r = right != nullptr ? right + start : nullptr;

            // 3. Input.
            finiteSum (workL, l, nullptr, 0.0f, n);
            if (r != nullptr)
                finiteSum (workR, r, nullptr, 0.0f, n);
            else
                std::copy (workL, workL + n, workR);

            runControl (start, n, c, amount, kaos, lockedEffects, numLocked, stepFx);
            runEffects (n, c);

            finiteSum (l, workL, tapL, 0.8f, n);
            if (r != nullptr)
                finiteSum (r, workR, tapR, 0.8f, n);
        }
    }

    if (meters != nullptr)
        for (int k = 0; k < numEffects; ++k)
            meters[k] = smoothed[k];
}

// Steps 1, 2 and 7 of every sample of a chunk: everything that draws from the generator or feeds
// the effects' amounts. start is the chunk's offset in the block.
//
// The beat and sixteenth indices only change where a beat or a sixteenth starts, a few times a
// second, so the chunk goes in runs between those starts: the draws happen at a run's first
// sample, in the order the samples take them, and the per-sample values of a run are filled in
// whole. Only the smoothed amounts move sample by sample.
void ChaosRack::runControl (int start, int n, const Shared& c, const float* amount, float kaos,
                            const int* lockedEffects, int numLocked, const float* const* stepFx) noexcept
{
    const double B = c.B;
    const double quarter = c.quarter;
    Control& ctl = control;
    alignas (16) float target[numEffects], offset[numEffects], amounts[numEffects], sm[numEffects];
    std::copy (kaosTarget, kaosTarget + numEffects, target);
    std::copy (kaosOffset, kaosOffset + numEffects, offset);
    std::copy (amount, amount + numEffects, amounts);
    std::copy (smoothed, smoothed + numEffects, sm);
    std::fill (ctl.maxAmount, ctl.maxAmount + numEffects, 0.0f);

    // With a positive step the position only rises along the chunk, and so does each floor of it
    // below: a run ends at the first larger value. Past 4e15 the indices would leave the 64-bit
    // range somewhere, so there every sample is compared as it comes.
    beatPositions (ctl.x, c.beatPosition, c.beatsPerSample, start, n);
    const bool inOrder = std::abs (ctl.x[0]) < 4.0e15 && std::abs (ctl.x[n - 1]) < 4.0e15;
    const auto floorAt = [&ctl] (int k) { return floorOf (ctl.x[k]); };
    for (int j = 0; j < n;)
    {
        // No position is -0 (adding +0 gives +0), so equal floors are the same bits.
        const double f = floorAt (j);
        const int e = runEnd (floorAt, f, j, n, inOrder);
        scaledOffsets (ctl.inBeat + j, ctl.x + j, f, B, e - j);
        j = e;
    }

#if defined(__SSE2__)
    if (numLocked > 0)
    {
        static constexpr NoLocks<chunkSize> noLocks {};
        const float* lanes[numEffects] {};
        for (int q = 0; q < numLocked; ++q)
            lanes[lockedEffects[q]] = stepFx[lockedEffects[q]] + start;
        layOutLocks (ctl.lock, lanes, noLocks.v, n);
    }
    static_assert (filter == 1, "FILTER is lane 1 of the first vector");
    const __m128 filterLane = _mm_castsi128_ps (_mm_setr_epi32 (0, -1, 0, 0));
    const __m128 oc = _mm_set1_ps (offsetCoef), ac = _mm_set1_ps (amountCoef);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    __m128 tg[3], of[3], am[3], sv[3], mx[3];
    bool settled = false;
    #pragma GCC unroll 3
    for (int q = 0; q < 3; ++q)
    {
        tg[q] = _mm_load_ps (target + 4 * q);
        of[q] = _mm_load_ps (offset + 4 * q);
        am[q] = _mm_load_ps (amounts + 4 * q);
        sv[q] = _mm_load_ps (sm + 4 * q);
        mx[q] = zero;
    }
    // max (x, 0) gives +0 where std::max (x, 0.0f) keeps the -0 of a sum of -0s, and a raise by
    // a lock may then keep either zero; s + (v - s) × c is the same for v = 0 and v = -0 whatever
    // s is, so the amounts are too. min (x, 1) is std::min (x, 1.0f) for every x that is a number.
    const auto step = [&] (int k, const float* locks)
    {
        #pragma GCC unroll 3
        for (int q = 0; q < 3; ++q)
        {
            of[q] = _mm_add_ps (of[q], _mm_mul_ps (_mm_sub_ps (tg[q], of[q]), oc));
            __m128 v = _mm_min_ps (_mm_max_ps (_mm_add_ps (of[q], am[q]), zero), one);
            if (locks != nullptr)
            {
                // A lock of 0 or more raises its amount (max (lock, v) picks v on a tie, as
                // std::max (v, lock) does) and FILTER's replaces it. min (one, lock) keeps a
                // NaN, and the max then picks v for it as for any value below 0, where v is in
                // [0, 1]: only FILTER's lane needs the test.
                const __m128 lock = _mm_load_ps (locks + 4 * q);
                const __m128 l = _mm_min_ps (one, lock);
                const __m128 raised = _mm_max_ps (l, v);
                if (q == 0)
                {
                    const __m128 replace = _mm_and_ps (filterLane, _mm_cmpge_ps (lock, zero));
                    v = _mm_or_ps (_mm_and_ps (replace, l), _mm_andnot_ps (replace, raised));
                }
                else
                {
                    v = raised;
                }
            }
            sv[q] = _mm_add_ps (sv[q], _mm_mul_ps (_mm_sub_ps (v, sv[q]), ac));
            _mm_store_ps (ctl.amount[k] + 4 * q, sv[q]);
        }
    };
#else
    // A lock of 0 or more replaces the FILTER amount and raises every other one.
    const auto applyLocks = [lockedEffects, numLocked, stepFx] (float* v, int i)
    {
        for (int q = 0; q < numLocked; ++q)
        {
            const int k = lockedEffects[q];
            const float lock = stepFx[k][i];
            if (lock >= 0.0f)
            {
                const float l = std::min (lock, 1.0f);
                v[k] = k == filter ? l : std::max (v[k], l);
            }
        }
    };
#endif

    const auto beatAt = [&ctl] (int k) { return (int64_t) floorOf (ctl.x[k] + 1e-7); };
    const auto sixteenthAt = [&ctl] (int k) { return (int64_t) floorOf (ctl.x[k] * 4.0 + 1e-7); };
    for (int j = 0; j < n;)
    {
        const int64_t beat = beatAt (j);
        const int64_t t16 = sixteenthAt (j);
        const int e = std::min (runEnd (beatAt, beat, j, n, inOrder), runEnd (sixteenthAt, t16, j, n, inOrder));

        // 1. Beat: fresh KAOS targets.
        const bool newBeat = beat != beatIndex;
        if (newBeat)
        {
            beatIndex = beat;
            samplesSinceBeat = 0.0;
            for (int k = 0; k < numEffects; ++k)
            {
                const float r = random.nextFloat();
                target[k] = r < kaos * 0.7f ? (2.0f * random.nextFloat() - 1.0f) * kaos * 0.9f : 0.0f;
            }
        }
        else
        {
            samplesSinceBeat += 1.0;
        }
        ctl.newBeat[j] = newBeat;
        std::fill (ctl.newBeat + j + 1, ctl.newBeat + e, false);

        // 2. Amounts with KAOS offsets and step locks, twelve lanes side by side.
#if defined(__SSE2__)
        if (newBeat)
        {
            #pragma GCC unroll 3
            for (int q = 0; q < 3; ++q)
                tg[q] = _mm_load_ps (target + 4 * q);
            settled = false;
        }
        int stepped = e; // the samples from j to here took a step of their own
        if (numLocked > 0)
        {
            // Locks move the amounts sample by sample: no step is ever skipped.
            for (int k = j; k < e; ++k)
                step (k, ctl.lock[k]);
        }
        else
        {
            int k = j;
            while (k < e && ! settled)
            {
                // Steps go in fours and the last of each is compared with the one before it: a
                // step that changed no bit of the offsets or the amounts repeats itself until the
                // next beat draws new targets, so finding that a few steps late changes nothing.
                const int last = std::min (k + 3, e - 1);
                for (; k < last; ++k)
                    step (k, nullptr);
                const __m128 lastOf[3] { of[0], of[1], of[2] }, lastSv[3] { sv[0], sv[1], sv[2] };
                step (k++, nullptr);
                __m128i same = _mm_set1_epi32 (-1);
                #pragma GCC unroll 3
                for (int q = 0; q < 3; ++q)
                    same = _mm_and_si128 (same, _mm_and_si128 (_mm_cmpeq_epi32 (_mm_castps_si128 (of[q]), _mm_castps_si128 (lastOf[q])),
                                                               _mm_cmpeq_epi32 (_mm_castps_si128 (sv[q]), _mm_castps_si128 (lastSv[q]))));
                settled = _mm_movemask_epi8 (same) == 0xffff;
            }
            stepped = k;
            for (; k < e; ++k)
                #pragma GCC unroll 3
                for (int q = 0; q < 3; ++q)
                    _mm_store_ps (ctl.amount[k] + 4 * q, sv[q]);
        }
        // The largest amounts so far, in the order of the samples; a settled amount repeats one
        // already counted.
        for (int k = j; k < stepped; ++k)
            #pragma GCC unroll 3
            for (int q = 0; q < 3; ++q)
                mx[q] = _mm_max_ps (mx[q], _mm_load_ps (ctl.amount[k] + 4 * q));
#else
        for (int k = j; k < e; ++k)
        {
            float v[numEffects];
            for (int q = 0; q < numEffects; ++q)
            {
                offset[q] += (target[q] - offset[q]) * offsetCoef;
                v[q] = std::min (std::max (offset[q] + amount[q], 0.0f), 1.0f);
            }
            applyLocks (v, start + k);
            for (int q = 0; q < numEffects; ++q)
            {
                sm[q] += (v[q] - sm[q]) * amountCoef;
                ctl.amount[k][q] = sm[q];
                ctl.maxAmount[q] = std::max (ctl.maxAmount[q], sm[q]);
            }
        }
#endif

        // 7. Sixteenth: the draws of HACKA, GLITCH, TONHÖJD and (per beat) FRYS, from the amounts
        // of the run's first sample.
        const float* cur = ctl.amount[j];
        if (t16 != sixteenthIndex)
        {
            sixteenthIndex = t16;
            samplesSinceSixteenth = 0.0;
            const float hackaAmount = cur[hackaFx];
            const float glitchAmount = cur[glitchFx];
            const float tonAmount = cur[tonhojdFx];
            hackaDistance = random.nextFloat() < 0.85f * hackaAmount ? (double) (random.nextInt (15) + 1) * quarter : 0.0;
            glitchOn = random.nextFloat() < 0.75f * glitchAmount;
            glitchSlice = quarter / (double) glitchDivisors[random.nextInt (glitchAmount > 0.6f ? 4 : 2)];
            glitchRate = glitchRates[random.nextInt (glitchAmount > 0.4f ? 4 : 2)];
            tonRatio = random.nextFloat() < 0.8f * tonAmount ? tonRatios[random.nextInt (tonAmount > 0.6f ? 6 : 2)] : 1.0f;
            if (wrapMod (t16, (int64_t) 4) == 0)
            {
                frysOn = random.nextFloat() < 0.6f * cur[frysFx];
                frysGrain = (random.nextBool() ? 1.0 / 32.0 : 1.0 / 64.0) * B;
                frysPosition = 0.0;
            }
        }
        else
        {
            samplesSinceSixteenth += 1.0;
        }
        std::fill (ctl.glitchOn + j, ctl.glitchOn + e, glitchOn);
        std::fill (ctl.frysOn + j, ctl.frysOn + e, frysOn);
        const RunLanes perRun { { ctl.sinceBeat + j, ctl.sinceSixteenth + j, ctl.frysPosition + j },
                               { samplesSinceBeat, samplesSinceSixteenth, frysPosition + 1.0 },
                               { ctl.hackaDistance + j, ctl.glitchSlice + j, ctl.frysGrain + j },
                               { hackaDistance, glitchSlice, frysGrain },
                               { ctl.glitchRate + j, ctl.tonRatio + j },
                               { glitchRate, tonRatio } };
        perRun.fill (e - j);
        samplesSinceBeat = ctl.sinceBeat[e - 1];
        samplesSinceSixteenth = ctl.sinceSixteenth[e - 1];
        frysPosition = ctl.frysPosition[e - 1];
        j = e;
    }
#if defined(__SSE2__)
    #pragma GCC unroll 3
    for (int q = 0; q < 3; ++q)
    {
        _mm_store_ps (offset + 4 * q, of[q]);
        _mm_store_ps (sm + 4 * q, sv[q]);
        _mm_storeu_ps (ctl.maxAmount + 4 * q, mx[q]);
    }
#endif
    std::copy (target, target + numEffects, kaosTarget);
    std::copy (offset, offset + numEffects, kaosOffset);
    std::copy (sm, sm + numEffects, smoothed);
}

// One effect's smoothed amounts through a chunk.
struct ChaosRack::Amount
{
    const float* p;
    float operator[] (int j) const noexcept { return p[j * numEffects]; }
};

// Steps 4-6 and 8-16 over a chunk, each effect in turn on workL/workR; the DUBB tap goes to
// tapL/tapR for the output.
void ChaosRack::runEffects (int n, const Shared& c) noexcept
{
    const double sr = c.sr;
    const double B = c.B;
    const double quarter = c.quarter;
    const double invFade = c.invFade;
    const double beatsPerSample = c.beatsPerSample;
    const Control& ctl = control;
    float* const L = workL;
    float* const R = workR;

    // Whether an effect's amount rises above a threshold anywhere in the chunk.
    const auto anyAbove = [&ctl] (int effect, float threshold) { return ctl.maxAmount[effect] > threshold; };

    // 4. GATE. At unity gain with the amount at rest the gain stays exactly 1.
    {
        const Amount amt { ctl.amount[0] + gate };
        if (gateGain != 1.0f || anyAbove (gate, 0.01f))
        {
            // Each sample's target first: it depends on the amount and the position alone.
            float* const targets = reads.l;
            for (int j = 0; j < n; ++j)
            {
                const float g = amt[j];
                float target = 1.0f;
                if (g > 0.01f)
                {
                    const double x = ctl.x[j];
                    const bool fine = g > 0.75f;
                    const int N = fine ? 32 : 16;
                    const auto slotIndex = (int64_t) floorOf (x * (fine ? 8.0 : 4.0));
                    const int q = roundToInt ((float) N * g * 0.6f);
                    const int open = N - q < 3 ? 3 : N - std::max (1, q);
                    // N is a power of two, so both remainders are masks (the two's complement
                    // mask is the 0..N-1 remainder of a negative slot index too): no division
                    // per sample. open * slot is never negative.
                    const auto slot = (int) (slotIndex & (int64_t) (N - 1));
                    if (((open * slot) & (N - 1)) >= open)
                        target = 1.0f - std::min (1.4f * g, 1.0f);
                }
                targets[j] = target;
            }
            // The gain follows its targets sample by sample. A step that leaves every bit of the
            // gain as it was repeats itself for as long as the target stays the same, so such a
            // stretch (an open slot once the gain has arrived) only scales.
            float gain = gateGain;
            for (int j = 0; j < n;)
            {
                const float target = targets[j];
                const float next = gain + (target - gain) * gateCoef;
                const bool still = sameBits (next, gain);
                gain = next;
                int end = j + 1;
                if (still)
                    while (end < n && sameBits (targets[end], target))
                        ++end;
                for (; j < end; ++j)
                {
                    L[j] *= gain;
                    R[j] *= gain;
                }
            }
            gateGain = gain;
        }
    }

    // 5. FILTER. The sections always run, so that turning it away from the centre continues from
    // the signal's real state; their coefficients change only with the amount.
    //
    // The DUBB taps of a chunk read only what was written before the chunk (where the echo reaches
    // back further than the chunk is long), so they are read here. When no tap is silence, their
    // filters also run here, in the same loop as these sections: the recursions are independent,
    // and each waits on its own latency while the other works. dubbAhead then says that
    // dubbFiltered holds the filtered taps and the echo filters' states have moved on.
    const auto dubbAtRest = [this, &anyAbove]
    {
        const bool filtersResting = dubbHighL.s1 == 0.0f && dubbHighL.s2 == 0.0f && dubbLowL.s1 == 0.0f && dubbLowL.s2 == 0.0f
                                    && dubbHighR.s1 == 0.0f && dubbHighR.s2 == 0.0f && dubbLowR.s1 == 0.0f && dubbLowR.s2 == 0.0f;
        return filtersResting && ! anyAbove (dubbFx, 0.0f) && dubbSilentRun >= dubb.length;
    };
    const bool dubbReadsAhead = 0.75 * B >= (double) n && ! dubbAtRest();
    alignas (16) float dubbTaps[2 * chunkSize], dubbFiltered[2 * chunkSize];
    bool dubbAhead = false;
    if (dubbReadsAhead)
        dubb.readRun (dubb.writeIndex, 0.75 * B, n, dubbTaps);
    {
        const Amount amt { ctl.amount[0] + filter };
        const auto setFrom = [this, sr] (float amount)
        {
            filterSetFrom = amount;
            const float d = amount - 0.5f;
            const float e = 2.0f * std::abs (d);
            filterHighPass = d > 0.0f;
            const float cutoff = filterHighPass ? 20.0f * std::pow (250.0f, e) : 20000.0f * std::pow (0.0075f, e);
            const float k = 2.0f - juce::jlimit (0.0f, 1.0f, 0.3f + 0.45f * e) * 1.9f;
            const float hz = cutoff < 16.0f ? 16.0f : std::min (cutoff, (float) (0.45 * sr));
            const float g = std::tan (pi * hz / (float) sr);
            filterL.set (g, k);
            filterR.set (g, k);
        };
#if defined(__SSE2__)
        // The coefficients of each 16-sample group first, so that the recursion then runs through
        // the chunk without stopping.
        constexpr int groupSize = 16;
        const int numGroups = (n + groupSize - 1) / groupSize;
        float groupA[chunkSize / groupSize], groupB[chunkSize / groupSize], groupC[chunkSize / groupSize], groupK[chunkSize / groupSize];
        bool groupHigh[chunkSize / groupSize];
        for (int g = 0; g < numGroups; ++g)
        {
            if (amt[g * groupSize] != filterSetFrom)
                setFrom (amt[g * groupSize]);
            groupA[g] = filterL.a;
            groupB[g] = filterL.b;
            groupC[g] = filterL.c;
            groupK[g] = filterL.k;
            groupHigh[g] = filterHighPass;
        }

        SectionPair pair (filterL.s1, filterR.s1, filterL.s2, filterR.s2);
        SectionPair echoHigh (dubbHighL.s1, dubbHighR.s1, dubbHighL.s2, dubbHighR.s2);
        SectionPair echoLow (dubbLowL.s1, dubbLowR.s1, dubbLowL.s2, dubbLowR.s2);
        echoHigh.setCoefficients (dubbHighL.a, dubbHighL.b, dubbHighL.c, dubbHighL.k);
        echoLow.setCoefficients (dubbLowL.a, dubbLowL.b, dubbLowL.c, dubbLowL.k);
        const SectionPair pairBefore = pair;
        const auto tapAt = [&dubbTaps] (int i) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (dubbTaps + 2 * i))); };

        // Both channels' outputs, interleaved; they replace the input only where the amount is off
        // the centre. Without the finite check (see runUnchecked) unless checked; with the echo
        // filters stacked in one vector (lanes 0, 1 the high-pass on tap i + 1, lanes 2, 3 the
        // low-pass on the high-pass output of tap i), whose first high-pass has run before.
        alignas (16) float out[2 * chunkSize];
        const auto runChunk = [&] (auto checked, auto withEcho, SectionPair& both, __m128& echoY) __attribute__ ((always_inline))
        {
            for (int g = 0; g < numGroups; ++g)
            {
                pair.setCoefficients (groupA[g], groupB[g], groupC[g], groupK[g]);
                const bool high = groupHigh[g];
                const int end = std::min (n, (g + 1) * groupSize);
                for (int i = g * groupSize; i < end; ++i)
                {
                    const __m128 x = _mm_unpacklo_ps (_mm_load_ss (L + i), _mm_load_ss (R + i));
                    __m128 band, low;
                    if constexpr (decltype (checked)::value)
                        pair.run (x, band, low);
                    else
                        pair.runUnchecked (x, band, low);
                    _mm_storel_pi (reinterpret_cast<__m64*> (out + 2 * i), high ? pair.high (x, band, low) : low);
                    if constexpr (decltype (withEcho)::value)
                        if (i + 1 < n)
                        {
                            const __m128 ex = _mm_movelh_ps (tapAt (i + 1), echoY);
                            __m128 eb, el;
                            both.runUnchecked (ex, eb, el);
                            echoY = both.high (ex, eb, el);
                            _mm_storeh_pi (reinterpret_cast<__m64*> (dubbFiltered + 2 * i), el);
                        }
                }
            }
        };
        __m128 echoY = _mm_setzero_ps();
        SectionPair both = pair;
        const auto anySilentTap = [&dubbTaps, n]
        {
            const __m128 zero = _mm_setzero_ps();
            __m128 any = zero;
            int i = 0;
            for (; i + 2 <= n; i += 2)
            {
                const __m128 z = _mm_cmpeq_ps (_mm_load_ps (dubbTaps + 2 * i), zero);
                any = _mm_or_ps (any, _mm_and_ps (z, _mm_shuffle_ps (z, z, _MM_SHUFFLE (2, 3, 0, 1))));
            }
            return _mm_movemask_ps (any) != 0 || (i < n && dubbTaps[2 * i] == 0.0f && dubbTaps[2 * i + 1] == 0.0f);
        };
        // A silent tap may find the echo filters resting, which the stacked run does not look
        // for: such chunks leave the taps to DUBB.
        if (dubbReadsAhead && ! anySilentTap())
        {
            __m128 band, lp;
            const __m128 x = tapAt (0);
            echoHigh.runUnchecked (x, band, lp);
            echoY = echoHigh.high (x, band, lp);
            both = SectionPair::stacked (echoHigh, echoLow);
            runChunk (std::false_type {}, std::true_type {}, both, echoY);
            both.unstack (echoHigh, echoLow);
            echoLow.runUnchecked (_mm_movelh_ps (echoY, _mm_setzero_ps()), band, lp);
            _mm_storel_pi (reinterpret_cast<__m64*> (dubbFiltered + 2 * (n - 1)), lp);
            // Echo states that are not finite leave the whole echo to DUBB, which then runs its
            // filters with the check.
            dubbAhead = echoHigh.finite() && echoLow.finite();
            if (dubbAhead)
            {
                echoHigh.store (dubbHighL.s1, dubbHighR.s1, dubbHighL.s2, dubbHighR.s2);
                echoLow.store (dubbLowL.s1, dubbLowR.s1, dubbLowL.s2, dubbLowR.s2);
            }
        }
        else
            runChunk (std::false_type {}, std::false_type {}, both, echoY);
        if (! pair.finite())
        {
            pair = pairBefore;
            runChunk (std::true_type {}, std::false_type {}, both, echoY);
        }
        pair.store (filterL.s1, filterR.s1, filterL.s2, filterR.s2);

        // The outputs in where the amount is off the centre.
        int j = 0;
        const __m128 half = _mm_set1_ps (0.5f), limit = _mm_set1_ps (0.02f), sign = _mm_set1_ps (-0.0f);
        for (; j + 4 <= n; j += 4)
        {
            const __m128 d = _mm_sub_ps (_mm_setr_ps (amt[j], amt[j + 1], amt[j + 2], amt[j + 3]), half);
            const __m128 on = _mm_cmpgt_ps (_mm_andnot_ps (sign, d), limit);
            const __m128 y01 = _mm_load_ps (out + 2 * j), y23 = _mm_load_ps (out + 2 * j + 4);
            const __m128 yl = _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 yr = _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (3, 1, 3, 1));
            _mm_storeu_ps (L + j, _mm_or_ps (_mm_and_ps (on, yl), _mm_andnot_ps (on, _mm_loadu_ps (L + j))));
            _mm_storeu_ps (R + j, _mm_or_ps (_mm_and_ps (on, yr), _mm_andnot_ps (on, _mm_loadu_ps (R + j))));
        }
        for (; j < n; ++j)
            if (std::abs (amt[j] - 0.5f) > 0.02f)
            {
                L[j] = out[2 * j];
                R[j] = out[2 * j + 1];
            }
#else
        for (int j = 0; j < n; ++j)
        {
            const float d = amt[j] - 0.5f;
            if ((j & 15) == 0 && amt[j] != filterSetFrom)
                setFrom (amt[j]);
            float bandL, lowL, bandR, lowR;
            const float inL = L[j], inR = R[j];
            filterL.run (inL, bandL, lowL);
            filterR.run (inR, bandR, lowR);
            if (std::abs (d) > 0.02f)
            {
                if (filterHighPass)
                {
                    L[j] = inL - filterL.k * bandL - lowL;
                    R[j] = inR - filterR.k * bandR - lowR;
                }
                else
                {
                    L[j] = lowL;
                    R[j] = lowR;
                }
            }
        }
#endif
    }

    // 6. KROSS: sample-and-hold plus bit rounding. Nothing moves while it rests.
    {
        const Amount amt { ctl.amount[0] + kross };
        if (anyAbove (kross, 0.01f))
        {
            // First the hold counter and the rounding step of every sample, in order; then the
            // rounding itself, which no longer depends on the samples before it, over the chunk.
            // The amount often holds still between samples: its step is recomputed only when it moves.
            float cacheAmount = -1.0f;
            double step = 1.0;
            double* const steps = reads.delay;
            float* const holdL = reads.l;
            float* const holdR = reads.r;
            bool* const on = reads.on;
            for (int j = 0; j < n; ++j)
            {
                const float a = amt[j];
                on[j] = a > 0.01f;
                steps[j] = 1.0;
                holdL[j] = holdR[j] = 0.0f;
                if (on[j])
                {
                    // ">=": the hold length shrinks while the knob comes down, and a counter
                    // already past it must still release the held sample.
                    if (++krossCounter >= roundToInt (a * a * 28.0f) + 1)
                    {
                        heldL = L[j];
                        heldR = R[j];
                        krossCounter = 0;
                    }
                    if (a != cacheAmount)
                    {
                        cacheAmount = a;
                        step = (double) std::exp2 (15.0f - 12.0f * a);
                    }
                    steps[j] = step;
                    holdL[j] = heldL;
                    holdR[j] = heldR;
                }
            }
            crushBlock (L, holdL, steps, on, n);
            crushBlock (R, holdR, steps, on, n);
        }
    }

    // The buffered effects below first work out every read of the chunk (delays, gains), then
    // write their history and read it in one pass, then mix the reads in.
    Reads& rd = reads;
    // Marks where a per-sample condition holds in rd.on; whether it holds anywhere in the chunk.
    const auto markOn = [&rd, n] (const auto& holds)
    {
        bool any = false;
        for (int j = 0; j < n; ++j)
        {
            rd.on[j] = holds (j);
            any |= rd.on[j];
        }
        return any;
    };

    // 8. HACKA: the audio of 1-15 sixteenths ago.
    {
        const Amount amt { ctl.amount[0] + hackaFx };
        const auto on = [&ctl, amt] (int j) { return amt[j] > 0.01f && ctl.hackaDistance[j] > 0.0; };
        if (! markOn (on))
            hacka.writeBlock (L, R, n);
        else
        {
            for (int j = 0; j < n; ++j)
                rd.delay[j] = rd.on[j] ? ctl.hackaDistance[j] : 1.0;
            hacka.writeAndRead (L, R, n, 1, rd);
            edgeGains (ctl.sinceSixteenth, nullptr, quarter, invFade, rd.gain, n);
            for (int j = 0; j < n; ++j)
                if (rd.on[j])
                {
                    L[j] = rd.l[j] * rd.gain[j];
                    R[j] = rd.r[j] * rd.gain[j];
                }
        }
    }

    // 9. GLITCH: the start of the sixteenth loops at a rate.
    {
        const Amount amt { ctl.amount[0] + glitchFx };
        const auto on = [&ctl, amt] (int j) { return amt[j] > 0.01f && ctl.glitchOn[j] && ctl.glitchSlice[j] > 8.0; };
        if (! markOn (on))
            glitch.writeBlock (L, R, n);
        else
        {
            Inverse invSlice;
            for (int j = 0; j < n; ++j)
            {
                rd.delay[j] = 1.0;
                rd.edge[j] = 0.0;
                if (rd.on[j])
                {
                    const double t = ctl.sinceSixteenth[j];
                    const double slice = ctl.glitchSlice[j];
                    const float rate = ctl.glitchRate[j];
                    double p = modOf (std::abs ((double) rate) * t, slice, invSlice (slice));
                    if (rate < 0.0f)
                        p = slice - p;
                    // The loop's own edge has the form of a fade too.
                    rd.edge[j] = p;
                    rd.edgeSpan[j] = slice;
                    rd.delay[j] = std::max (0.0, t - p);
                }
            }
            edgeGains (ctl.sinceSixteenth, nullptr, quarter, invFade, rd.gain, n);
            edgeGains (rd.edge, rd.edgeSpan, 0.0, c.invGlitchEdge, rd.gain2, n);
            glitch.writeAndRead (L, R, n, 1, rd);
            for (int j = 0; j < n; ++j)
                if (rd.on[j])
                {
                    // The read times the sixteenth's fade times the loop's own edge.
                    L[j] = rd.l[j] * rd.gain[j] * rd.gain2[j];
                    R[j] = rd.r[j] * rd.gain[j] * rd.gain2[j];
                }
        }
    }

    // 10. TONHÖJD: two crossfaded read heads.
    {
        const Amount amt { ctl.amount[0] + tonhojdFx };
        // A mix this far up stays above the threshold through its first step whatever the target.
        bool active = tonMix >= 0.002f;
        if (! active)
        {
            // The mix is a control of its own: run it ahead to see whether the heads sound at all.
            float mix = tonMix;
            for (int j = 0; j < n; ++j)
            {
                const float target = amt[j] > 0.01f && ctl.tonRatio[j] != 1.0f ? 1.0f : 0.0f;
                mix += (target - mix) * 0.004f;
                active |= mix > 0.001f;
            }
            if (! active)
            {
                tonMix = mix;
                for (int j = n - 1; j >= 0; --j)
                    if (ctl.tonRatio[j] != 1.0f)
                    {
                        lastRatio = ctl.tonRatio[j];
                        break;
                    }
                tonhojd.writeBlock (L, R, n);
            }
        }
        if (active)
        {
            const double tonWindow = c.tonWindow;
            // The phase step changes only with the ratio.
            float stepRatio = lastRatio;
            double step = (1.0 - (double) lastRatio) / tonWindow;
            for (int j = 0; j < n; ++j)
            {
                const float ratio = ctl.tonRatio[j];
                const float target = amt[j] > 0.01f && ratio != 1.0f ? 1.0f : 0.0f;
                tonMix += (target - tonMix) * 0.004f;
                if (ratio != 1.0f)
                    lastRatio = ratio;
                rd.on[j] = tonMix > 0.001f;
                rd.delay[j] = rd.delay[n + j] = 1.0;
                // The heads' gains are sines, taken for the whole chunk below: a resting sample
                // gets an ordinary argument whose result goes unused.
                rd.gain[j] = rd.gain2[j] = 1.0f;
                if (rd.on[j])
                {
                    if (lastRatio != stepRatio)
                    {
                        stepRatio = lastRatio;
                        step = (1.0 - (double) lastRatio) / tonWindow;
                    }
                    tonPhase = (float) fracNear ((double) tonPhase + step);
                    const float phase2 = (float) fracNear ((double) tonPhase + 0.5);
                    rd.delay[j] = (double) tonPhase * tonWindow;
                    rd.delay[n + j] = (double) phase2 * tonWindow;
                    rd.gain[j] = pi * tonPhase;
                    rd.gain2[j] = pi * phase2;
                    rd.mix[j] = tonMix;
                }
            }
            sinBlock (rd.gain, rd.gain, n);
            sinBlock (rd.gain2, rd.gain2, n);
            tonhojd.writeAndRead (L, R, n, 2, rd);
            for (int j = 0; j < n; ++j)
                if (rd.on[j])
                {
                    const float w1 = rd.gain[j], w2 = rd.gain2[j];
                    const float yl = (rd.l[j] * w1 + rd.l[n + j] * w2) * 0.75f;
                    const float yr = (rd.r[j] * w1 + rd.r[n + j] * w2) * 0.75f;
                    L[j] += (yl - L[j]) * rd.mix[j];
                    R[j] += (yr - R[j]) * rd.mix[j];
                }
        }
    }

    // Mixes each sample's read, faded by its gain, in by its mix where it is on.
    const auto blendReads = [&rd, L, R, n]
    {
        int j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= n; j += 4)
        {
            int flags;
            std::memcpy (&flags, rd.on + j, sizeof flags);
            if (flags == 0)
                continue;
            // One byte per sample spread to one lane per sample: all ones where it is on.
            const __m128i bytes = _mm_cvtsi32_si128 (flags);
            const __m128i lanes = _mm_unpacklo_epi16 (_mm_unpacklo_epi8 (bytes, bytes), _mm_unpacklo_epi8 (bytes, bytes));
            const __m128 on = _mm_castsi128_ps (_mm_cmpgt_epi32 (lanes, _mm_setzero_si128()));
            const __m128 gain = _mm_loadu_ps (rd.gain + j), mix = _mm_loadu_ps (rd.mix + j);
            const __m128 l = _mm_loadu_ps (L + j), r = _mm_loadu_ps (R + j);
            const __m128 yl = _mm_add_ps (l, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_load_ps (rd.l + j), gain), l), mix));
            const __m128 yr = _mm_add_ps (r, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_load_ps (rd.r + j), gain), r), mix));
            _mm_storeu_ps (L + j, _mm_or_ps (_mm_and_ps (on, yl), _mm_andnot_ps (on, l)));
            _mm_storeu_ps (R + j, _mm_or_ps (_mm_and_ps (on, yr), _mm_andnot_ps (on, r)));
        }
#endif
        for (; j < n; ++j)
            if (rd.on[j])
            {
                L[j] += (rd.l[j] * rd.gain[j] - L[j]) * rd.mix[j];
                R[j] += (rd.r[j] * rd.gain[j] - R[j]) * rd.mix[j];
            }
    };

    // 11. FRYS: the beat's first grain repeats.
    {
        const Amount amt { ctl.amount[0] + frysFx };
        const auto on = [&ctl, amt] (int j) { return amt[j] > 0.01f && ctl.frysOn[j] && ctl.frysGrain[j] > 8.0; };
        if (! markOn (on))
            frys.writeBlock (L, R, n);
        else
        {
            Inverse invGrain;
            const double invB = 1.0 / B;
            for (int j = 0; j < n; ++j)
            {
                rd.delay[j] = 1.0;
                rd.edge[j] = 0.0;
                if (rd.on[j])
                {
                    const double P = ctl.frysPosition[j];
                    rd.delay[j] = std::max (0.0, P - modOf (P, ctl.frysGrain[j], invGrain (ctl.frysGrain[j])));
                    rd.edge[j] = modOf (P, B, invB);
                    rd.mix[j] = std::min (2.0f * amt[j], 1.0f);
                }
            }
            edgeGains (rd.edge, nullptr, B, invFade, rd.gain, n);
            frys.writeAndRead (L, R, n, 1, rd);
            blendReads();
        }
    }

    // 12. STAMMA.
    {
        const Amount amt { ctl.amount[0] + stammaFx };
        if (! anyAbove (stammaFx, 0.02f))
            stamma.writeBlock (L, R, n);
        else
        {
            Inverse invGrain;
            for (int j = 0; j < n; ++j)
            {
                const float st = amt[j];
                rd.on[j] = st > 0.02f;
                rd.delay[j] = 1.0;
                rd.edge[j] = rd.edgeSpan[j] = 0.0;
                if (rd.on[j])
                {
                    const double s = ctl.inBeat[j];
                    const double grain = (st < 0.4f ? 0.5 : (st < 0.75f ? 0.25 : 0.125)) * B;
                    const double u = modOf (s, grain, invGrain (grain));
                    rd.delay[j] = ctl.sinceBeat[j] - u;
                    rd.edge[j] = u;
                    rd.edgeSpan[j] = grain;
                    rd.mix[j] = std::min (3.0f * st, 1.0f);
                }
            }
            edgeGains (rd.edge, rd.edgeSpan, 0.0, invFade, rd.gain, n);
            stamma.writeAndRead (L, R, n, 1, rd);
            blendReads();
        }
    }

    // 13. BAKLÄNGES: which segments reverse repeats every 16 segments.
    {
        const Amount amt { ctl.amount[0] + baklangesFx };
        if (! anyAbove (baklangesFx, 0.01f))
            baklanges.writeBlock (L, R, n);
        else
        {
            for (int j = 0; j < n; ++j)
            {
                const float bk = amt[j];
                rd.on[j] = false;
                rd.delay[j] = 1.0;
                rd.edge[j] = rd.edgeSpan[j] = 0.0;
                if (bk > 0.01f)
                {
                    const double x = ctl.x[j];
                    // The segment is a power of two, so dividing by it is multiplying by its
                    // inverse, exactly.
                    const double perBeat = bk < 0.4f ? 4.0 : (bk < 0.75f ? 2.0 : 1.0);
                    const double segment = 1.0 / perBeat;
                    const auto m = (int64_t) floorOf (x * perBeat);
                    const auto hashed = (uint32_t) ((uint64_t) wrapMod (m, (int64_t) 16) * 2654435761ull);
                    const float h = (float) (hashed >> 22) * (1.0f / 1024.0f);
                    if (h < std::min (1.2f * bk, 0.95f))
                    {
                        const double tb = (x - (double) m * segment) * B;
                        rd.on[j] = true;
                        rd.edge[j] = tb;
                        rd.edgeSpan[j] = segment * B;
                        rd.delay[j] = 2.0 * tb;
                    }
                }
            }
            edgeGains (rd.edge, rd.edgeSpan, 0.0, invFade, rd.gain, n);
            baklanges.writeAndRead (L, R, n, 1, rd);
            for (int j = 0; j < n; ++j)
                if (rd.on[j])
                {
                    L[j] = rd.l[j] * rd.gain[j];
                    R[j] = rd.r[j] * rd.gain[j];
                }
        }
    }

    // 14. TEJP: the tape slows through each period and jumps back; the tape moves at rest too.
    {
        const Amount amt { ctl.amount[0] + tejpFx };
        const bool active = anyAbove (tejpFx, 0.01f);
        for (int j = 0; j < n; ++j)
        {
            const float tj = amt[j];
            const bool twoBeats = tj > 0.66f;
            const double P = twoBeats ? 2.0 : 1.0;
            // Over one beat the period position is the position in the beat (x * 1 and a floor
            // times 1 are exact).
            const double tt = twoBeats ? (ctl.x[j] - floorOf (ctl.x[j] * 0.5) * P) * B : ctl.inBeat[j];
            if (tt < tejpPrevious)
                tapePosition = 0.0;
            tejpPrevious = tt;
            // Dividing by 1 or 2 is exactly multiplying by 1 or 0.5.
            tapePosition += 1.0 - tt * beatsPerSample * (twoBeats ? 0.5 : 1.0) * (double) tj * 0.92;
            if (! active)
                continue; // the tape moves at rest, but nothing is read
            rd.on[j] = tj > 0.01f;
            rd.delay[j] = 1.0;
            rd.edge[j] = tt;
            rd.edgeSpan[j] = P * B;
            if (rd.on[j])
            {
                rd.delay[j] = std::max (0.0, tt - tapePosition);
                rd.mix[j] = std::min (4.0f * tj, 1.0f);
            }
        }
        if (! active)
            tejp.writeBlock (L, R, n);
        else
        {
            edgeGains (rd.edge, rd.edgeSpan, 0.0, invFade, rd.gain, n);
            tejp.writeAndRead (L, R, n, 1, rd);
            blendReads();
        }
    }

    // 15. SCRATCH: twice per beat the speed swings down.
    {
        const Amount amt { ctl.amount[0] + scratchFx };
        const bool active = anyAbove (scratchFx, 0.01f);
        // The speed's cosines depend on the position in the beat alone: taken for the whole chunk
        // whenever any sample needs one.
        float swing[chunkSize];
        if (anyAbove (scratchFx, 0.0f))
        {
            for (int j = 0; j < n; ++j)
                swing[j] = (float) (4.0 * juce::MathConstants<double>::pi * ctl.inBeat[j] * beatsPerSample);
            cosBlock (swing, swing, n);
        }
        for (int j = 0; j < n; ++j)
        {
            if (ctl.newBeat[j])
                scratchPosition = 0.0;
            const float sc = amt[j];
            rd.on[j] = false;
            rd.delay[j] = 1.0;
            if (sc == 0.0f)
            {
                scratchPosition += 1.0;
                continue;
            }
            const double s = ctl.inBeat[j];
            scratchPosition += 1.0 - (1.0 - (double) swing[j]) * (double) sc * 1.7;
            if (active && sc > 0.01f)
            {
                rd.on[j] = true;
                rd.delay[j] = std::max (0.0, s - scratchPosition);
                rd.mix[j] = std::min (4.0f * sc, 1.0f);
            }
        }
        if (! active)
            scratch.writeBlock (L, R, n);
        else
        {
            edgeGains (ctl.inBeat, nullptr, B, invFade, rd.gain, n);
            scratch.writeAndRead (L, R, n, 1, rd);
            blendReads();
        }
    }

    // 16. DUBB: filtered echo three sixteenths back; it reads before it writes.
    {
        const Amount amt { ctl.amount[0] + dubbFx };
        if (dubbAtRest())
        {
            // A silent echo with nothing fed in: every tap reads 0 and every write is 0.
            std::fill (tapL, tapL + n, 0.0f);
            std::fill (tapR, tapR + n, 0.0f);
            dubb.writeIndex = (int) (((int64_t) dubb.writeIndex + n) % dubb.length);
            return;
        }
#if defined(__SSE2__)
        SectionPair high (dubbHighL.s1, dubbHighR.s1, dubbHighL.s2, dubbHighR.s2);
        SectionPair low (dubbLowL.s1, dubbLowR.s1, dubbLowL.s2, dubbLowR.s2);
        high.setCoefficients (dubbHighL.a, dubbHighL.b, dubbHighL.c, dubbHighL.k);
        low.setCoefficients (dubbLowL.a, dubbLowL.b, dubbLowL.c, dubbLowL.k);
        // One tap (left in lane 0, right in lane 1, the other lanes 0) through the echo filters,
        // with or without their finite check. Silence through filters at rest stays silence: skip
        // them then.
        const auto filterTap = [&high, &low] (__m128 x, auto checked) __attribute__ ((always_inline))
        {
            const __m128 bits = _mm_or_ps (x, _mm_or_ps (high.stateBits(), low.stateBits()));
            if (_mm_movemask_ps (_mm_cmpeq_ps (bits, _mm_setzero_ps())) == 15)
                return x;
            __m128 band, lp;
            if constexpr (decltype (checked)::value)
                high.run (x, band, lp);
            else
                high.runUnchecked (x, band, lp);
            const __m128 y = high.high (x, band, lp);
            if constexpr (decltype (checked)::value)
                low.run (y, band, lp);
            else
                low.runUnchecked (y, band, lp);
            return lp;
        };
#else
        const auto filterTap = [this] (float& tl, float& tr)
        {
            const bool resting = tl == 0.0f && tr == 0.0f
                                 && dubbHighL.s1 == 0.0f && dubbHighL.s2 == 0.0f && dubbLowL.s1 == 0.0f && dubbLowL.s2 == 0.0f
                                 && dubbHighR.s1 == 0.0f && dubbHighR.s2 == 0.0f && dubbLowR.s1 == 0.0f && dubbLowR.s2 == 0.0f;
            if (! resting)
            {
                float band, low;
                dubbHighL.run (tl, band, low);
                tl = tl - dubbHighL.k * band - low;
                dubbLowL.run (tl, band, low);
                tl = low;
                dubbHighR.run (tr, band, low);
                tr = tr - dubbHighR.k * band - low;
                dubbLowR.run (tr, band, low);
                tr = low;
            }
        };
#endif

        if (0.75 * B >= (double) n)
        {
            // Every tap of the chunk reads what was written before the chunk, so all of them were
            // read with FILTER (and maybe filtered there); then come the saturation of the whole
            // chunk and the writes.
            alignas (16) float argL[chunkSize], argR[chunkSize];
            int j = 0;
#if defined(__SSE2__)
            // The filters go through the chunk without their per-sample check, from copies of
            // their states; a chunk that ends with a state that is not finite runs again with it.
            const auto filterChunk = [&] (auto checked)
            {
                for (int i = 0; i < n; ++i)
                {
                    const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (dubbTaps + 2 * i)));
                    _mm_storel_pi (reinterpret_cast<__m64*> (dubbFiltered + 2 * i), filterTap (x, checked));
                }
            };
            if (! dubbAhead)
            {
                const SectionPair highBefore = high, lowBefore = low;
                filterChunk (std::false_type {});
                if (! (high.finite() && low.finite()))
                {
                    high = highBefore;
                    low = lowBefore;
                    filterChunk (std::true_type {});
                }
            }
            const __m128 feedbackBase = _mm_set1_ps (0.45f), feedbackScale = _mm_set1_ps (0.42f);
            for (; j + 4 <= n; j += 4)
            {
                const __m128 y01 = _mm_load_ps (dubbFiltered + 2 * j), y23 = _mm_load_ps (dubbFiltered + 2 * j + 4);
                const __m128 tl = _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (2, 0, 2, 0));
                const __m128 tr = _mm_shuffle_ps (y01, y23, _MM_SHUFFLE (3, 1, 3, 1));
                _mm_storeu_ps (tapL + j, tl);
                _mm_storeu_ps (tapR + j, tr);
                const __m128 db = _mm_setr_ps (amt[j], amt[j + 1], amt[j + 2], amt[j + 3]);
                const __m128 feedback = _mm_add_ps (feedbackBase, _mm_mul_ps (feedbackScale, db));
                _mm_store_ps (argL + j, _mm_add_ps (_mm_mul_ps (db, _mm_loadu_ps (L + j)), _mm_mul_ps (tl, feedback)));
                _mm_store_ps (argR + j, _mm_add_ps (_mm_mul_ps (db, _mm_loadu_ps (R + j)), _mm_mul_ps (tr, feedback)));
            }
            for (int i = j; i < n; ++i)
            {
                tapL[i] = dubbFiltered[2 * i];
                tapR[i] = dubbFiltered[2 * i + 1];
            }
#else
            for (int i = 0; i < n; ++i)
            {
                tapL[i] = dubbTaps[2 * i];
                tapR[i] = dubbTaps[2 * i + 1];
                filterTap (tapL[i], tapR[i]);
            }
#endif
            for (; j < n; ++j)
            {
                const float db = amt[j];
                const float feedback = 0.45f + 0.42f * db;
                argL[j] = db * L[j] + tapL[j] * feedback;
                argR[j] = db * R[j] + tapR[j] * feedback;
            }
            stageTanhBlock (argL, argL, n);
            stageTanhBlock (argR, argR, n);
            dubb.writeBlock (argL, argR, n); // writes finiteOrZero of each, as write() does

            // The silent run goes on through a chunk of zeros and otherwise counts the zeros the chunk ends with.
            int last = n - 1;
            while (last >= 0 && finiteOrZero (argL[last]) == 0.0f && finiteOrZero (argR[last]) == 0.0f)
                --last;
            dubbSilentRun = last < 0 ? std::min (dubbSilentRun + n, dubb.length) : std::min (n - 1 - last, dubb.length);
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                float tl, tr;
                dubb.readAt (dubb.writeIndex, 0.75 * B, tl, tr);
#if defined(__SSE2__)
                alignas (16) float v[4];
                _mm_store_ps (v, filterTap (_mm_setr_ps (tl, tr, 0.0f, 0.0f), std::true_type {}));
                tl = v[0];
                tr = v[1];
#else
                filterTap (tl, tr);
#endif
                const float db = amt[j];
                const float feedback = 0.45f + 0.42f * db;
                const float wl = finiteOrZero (stageTanh (db * L[j] + tl * feedback));
                const float wr = finiteOrZero (stageTanh (db * R[j] + tr * feedback));
                dubb.write (wl, wr);
                dubbSilentRun = wl == 0.0f && wr == 0.0f ? std::min (dubbSilentRun + 1, dubb.length) : 0;
                tapL[j] = tl;
                tapR[j] = tr;
            }
        }
#if defined(__SSE2__)
        high.store (dubbHighL.s1, dubbHighR.s1, dubbHighL.s2, dubbHighR.s2);
        low.store (dubbLowL.s1, dubbLowR.s1, dubbLowL.s2, dubbLowR.s2);
#endif
    }
}
} // namespace tv
