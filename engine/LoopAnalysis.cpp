#include "engine/LoopData.h"

#include "engine/AnalysisDetail.h"
#include "engine/AudioFileCheck.h"
#include "engine/CommittedZeros.h"
#include "engine/ForcedUnwind.h"

#include <juce_dsp/juce_dsp.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// A loop plays at whatever rate it was made; only a header claiming more than any converter
// runs at is taken as damaged (it could make us size a buffer from a bogus length).
constexpr double maxFileRate = 1536000.0;

// Mono sum 0.5 (left + right) of count samples from start; a one-channel buffer counts as both.
void monoSum (const juce::AudioBuffer<float>& audio, int start, int count, float* out) noexcept
{
    const float* left = audio.getReadPointer (0, start);
    const float* right = audio.getNumChannels() > 1 ? audio.getReadPointer (1, start) : left;
    int i = 0;
#if defined(__SSE2__)
    // The same add and multiply per sample, four at a time.
    const __m128 half = _mm_set1_ps (0.5f);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (out + i, _mm_mul_ps (half, _mm_add_ps (_mm_loadu_ps (left + i), _mm_loadu_ps (right + i))));
#endif
    for (; i < count; ++i)
        out[i] = 0.5f * (left[i] + right[i]);
}

double energy (const float* x, int count) noexcept
{
    double e = 0.0;
    for (int i = 0; i < count; ++i)
        e += static_cast<double> (x[i]) * x[i];
    return e;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
 #define TORVA_X86_KERNELS 1
#endif

#if TORVA_X86_KERNELS
// What this processor offers the vector kernels, asked once.
struct CpuFeatures
{
    bool avx = false, avx2 = false, fma = false, avx512f = false;
};

const CpuFeatures& cpuFeatures() noexcept
{
    static const CpuFeatures features = []
    {
        __builtin_cpu_init();
        CpuFeatures f;
        f.avx = __builtin_cpu_supports ("avx") != 0;
        f.avx2 = __builtin_cpu_supports ("avx2") != 0;
        f.fma = __builtin_cpu_supports ("fma") != 0;
        f.avx512f = __builtin_cpu_supports ("avx512f") != 0;
        return f;
    }();
    return features;
}
#endif

// out[k] = energy of the k-th run of length samples from x, for k < runs. Each sum adds in order
// like energy(), but four runs go side by side: a single sum waits on its previous addition.
void runEnergiesScalar (const float* x, int length, int runs, double* out) noexcept
{
    int k = 0;
    for (; k + 4 <= runs; k += 4)
    {
        const float* p0 = x + static_cast<size_t> (k) * length;
        const float* p1 = p0 + length;
        const float* p2 = p1 + length;
        const float* p3 = p2 + length;
        double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
        for (int i = 0; i < length; ++i)
        {
            e0 += static_cast<double> (p0[i]) * p0[i];
            e1 += static_cast<double> (p1[i]) * p1[i];
            e2 += static_cast<double> (p2[i]) * p2[i];
            e3 += static_cast<double> (p3[i]) * p3[i];
        }
        out[k] = e0;
        out[k + 1] = e1;
        out[k + 2] = e2;
        out[k + 3] = e3;
    }
    for (; k < runs; ++k)
        out[k] = energy (x + static_cast<size_t> (k) * length, length);
}

#if TORVA_X86_KERNELS
// Adds sample i of the four runs at p (length apart) to the four sums in acc, squared.
__attribute__ ((target ("avx2"))) inline __m256d addSquaresAt (__m256d acc, const float* p, int length, int i) noexcept
{
    const __m256d v = _mm256_setr_pd (p[i], p[length + i], p[2 * length + i], p[3 * length + i]);
    return _mm256_add_pd (acc, _mm256_mul_pd (v, v));
}

// acc + the squares of samples i .. i + 3 of the four runs at q, q + stride, ..., added in order:
// the four samples of the four runs are loaded and turned so that each lane holds one run.
__attribute__ ((target ("avx2"))) inline __m256d addSquareBlock (__m256d acc, const float* q, size_t stride) noexcept
{
    __m128 r0 = _mm_loadu_ps (q), r1 = _mm_loadu_ps (q + stride);
    __m128 r2 = _mm_loadu_ps (q + 2 * stride), r3 = _mm_loadu_ps (q + 3 * stride);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    const __m256d v0 = _mm256_cvtps_pd (r0), v1 = _mm256_cvtps_pd (r1);
    const __m256d v2 = _mm256_cvtps_pd (r2), v3 = _mm256_cvtps_pd (r3);
    acc = _mm256_add_pd (acc, _mm256_mul_pd (v0, v0));
    acc = _mm256_add_pd (acc, _mm256_mul_pd (v1, v1));
    acc = _mm256_add_pd (acc, _mm256_mul_pd (v2, v2));
    return _mm256_add_pd (acc, _mm256_mul_pd (v3, v3));
}

// Sixteen runs at a time, four in the lanes of each of four sums, each lane adding its own run's
// squares in order. A float squared is exact in double, so every sum rounds as the scalar loop's.
__attribute__ ((target ("avx2"))) void runEnergiesAvx2 (const float* x, int length, int runs, double* out) noexcept
{
    const size_t stride = static_cast<size_t> (length);
    int k = 0;
    for (; k + 16 <= runs; k += 16)
    {
        const float* p0 = x + static_cast<size_t> (k) * stride;
        const float* p1 = p0 + 4 * stride;
        const float* p2 = p1 + 4 * stride;
        const float* p3 = p2 + 4 * stride;
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        int i = 0;
        for (; i + 4 <= length; i += 4)
        {
            a0 = addSquareBlock (a0, p0 + i, stride);
            a1 = addSquareBlock (a1, p1 + i, stride);
            a2 = addSquareBlock (a2, p2 + i, stride);
            a3 = addSquareBlock (a3, p3 + i, stride);
        }
        for (; i < length; ++i)
        {
            a0 = addSquaresAt (a0, p0, length, i);
            a1 = addSquaresAt (a1, p1, length, i);
            a2 = addSquaresAt (a2, p2, length, i);
            a3 = addSquaresAt (a3, p3, length, i);
        }
        _mm256_storeu_pd (out + k, a0);
        _mm256_storeu_pd (out + k + 4, a1);
        _mm256_storeu_pd (out + k + 8, a2);
        _mm256_storeu_pd (out + k + 12, a3);
    }
    // The compiler leaves the upper halves of the vector registers dirty when it makes the call
    // below a jump; the SSE code that runs after it would pay for that on every instruction.
    _mm256_zeroupper();
    runEnergiesScalar (x + static_cast<size_t> (k) * stride, length, runs - k, out + k);
}
#endif

using RunEnergies = void (*) (const float*, int, int, double*) noexcept;

RunEnergies runEnergiesFor (detail::EnergyKernel kernel) noexcept
{
    using K = detail::EnergyKernel;
#if TORVA_X86_KERNELS
    const bool hasAvx2 = cpuFeatures().avx2;
    if (kernel == K::best)
        kernel = hasAvx2 ? K::avx2 : K::scalar;
    if (kernel == K::avx2)
        return hasAvx2 ? runEnergiesAvx2 : nullptr;
#else
    if (kernel == K::avx2)
        return nullptr;
#endif
    return runEnergiesScalar;
}

void runEnergies (const float* x, int length, int runs, double* out) noexcept
{
    static const RunEnergies kernel = runEnergiesFor (detail::EnergyKernel::best);
    kernel (x, length, runs, out);
}

// Swaps count floats of a with those of b (the ranges do not overlap) through a small buffer, so
// that the moves run as block copies.
void swapBlocks (float* a, float* b, int count) noexcept
{
    constexpr int chunk = 1024;
    float buffer[chunk];
    for (int done = 0; done < count; done += chunk)
    {
        const auto n = static_cast<size_t> (std::min (chunk, count - done));
        std::memcpy (buffer, a + done, n * sizeof (float));
        std::memcpy (a + done, b + done, n * sizeof (float));
        std::memcpy (b + done, buffer, n * sizeof (float));
    }
}

// x[i] = old x[(i + offset) mod n], in place: the block-swap rotation. std::rotate moves floats
// one at a time; this moves whole blocks without a second buffer of the loop's size.
void rotateBlocks (float* x, int n, int offset) noexcept
{
    if (offset <= 0 || offset >= n)
        return;
    int i = offset, j = n - offset;
    while (i != j)
    {
        if (i < j)
        {
            swapBlocks (x + offset - i, x + offset + j - i, i);
            j -= i;
        }
        else
        {
            swapBlocks (x + offset - i, x + offset, j);
            i -= j;
        }
    }
    swapBlocks (x + offset - i, x + offset, i);
}

// Zeros the non-finite samples of x and returns the largest |x[i]| and start; four lanes give the
// same value as a running std::max (the maximum of a set does not depend on the order).
float sanitisedPeak (float* x, int count, float start) noexcept
{
    int i = 0;
#if TORVA_X86_KERNELS
    const __m128 signBits = _mm_set1_ps (-0.0f), infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128 peak = _mm_set1_ps (start);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        const __m128 magnitude = _mm_andnot_ps (signBits, v);
        const __m128 finite = _mm_cmplt_ps (magnitude, infinity); // false for infinities and NaNs
        _mm_storeu_ps (x + i, _mm_and_ps (v, finite));
        peak = _mm_max_ps (peak, _mm_and_ps (magnitude, finite));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peak);
    start = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
#endif
    for (; i < count; ++i)
    {
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        start = std::max (start, std::abs (x[i]));
    }
    return start;
}

// The largest |x[i]| and start, for x without NaNs. Four lanes of maxps give the same value as a
// running std::max, since the maximum of a set of numbers does not depend on the order.
float peakAbs (const float* x, int count, float start) noexcept
{
    int i = 0;
#if TORVA_X86_KERNELS
    const __m128 signBits = _mm_set1_ps (-0.0f);
    __m128 peak = _mm_set1_ps (start);
    for (; i + 4 <= count; i += 4)
        peak = _mm_max_ps (peak, _mm_andnot_ps (signBits, _mm_loadu_ps (x + i)));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peak);
    start = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
#endif
    for (; i < count; ++i)
        start = std::max (start, std::abs (x[i]));
    return start;
}

double loudnessOf (double totalEnergy, int windowLength) noexcept
{
    return std::clamp ((10.0 * std::log10 (totalEnergy / windowLength + 1e-9) + 50.0) / 50.0, 0.0, 1.0);
}

int featureWindow (const Piece& piece, double sampleRate) noexcept
{
    return std::min (static_cast<int> (sampleRate * 0.12), piece.length);
}

// Keeps a piece inside the audio it is measured on.
bool pieceFits (const Piece& piece, const juce::AudioBuffer<float>& audio) noexcept
{
    return audio.getNumChannels() > 0 && piece.start >= 0 && piece.length >= 0
           && static_cast<int64_t> (piece.start) + piece.length <= audio.getNumSamples();
}

constexpr int lagGroup = 64;

// xy[k] = the sum of even[m] * q[m + k] over m = 0 .. count - 1, for k = 0 .. 63, each sum in
// ascending m like a plain loop. The samples are floats held as doubles: products of two of them
// are exact in double, so fused and separate multiply-adds round alike and every variant below
// gives the same bits. Eight independent sums per pass keep the multiply-add units busy.
void correlateGroupScalar (const double* even, const double* q, int count, double* xy) noexcept
{
    for (int k = 0; k < lagGroup; ++k)
    {
        double a = 0.0;
        for (int m = 0; m < count; ++m)
            a += even[m] * q[m + k];
        xy[k] = a;
    }
}

#if TORVA_X86_KERNELS
// The eight sums of each kernel are named one by one: held in an array, they live on the stack.
void correlateGroupSse2 (const double* even, const double* q, int count, double* xy) noexcept
{
    for (int part = 0; part < lagGroup; part += 16)
    {
        const double* p = q + part;
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int m = 0; m < count; ++m, ++p)
        {
            const __m128d e = _mm_set1_pd (even[m]);
            a0 = _mm_add_pd (a0, _mm_mul_pd (e, _mm_loadu_pd (p)));
            a1 = _mm_add_pd (a1, _mm_mul_pd (e, _mm_loadu_pd (p + 2)));
            a2 = _mm_add_pd (a2, _mm_mul_pd (e, _mm_loadu_pd (p + 4)));
            a3 = _mm_add_pd (a3, _mm_mul_pd (e, _mm_loadu_pd (p + 6)));
            a4 = _mm_add_pd (a4, _mm_mul_pd (e, _mm_loadu_pd (p + 8)));
            a5 = _mm_add_pd (a5, _mm_mul_pd (e, _mm_loadu_pd (p + 10)));
            a6 = _mm_add_pd (a6, _mm_mul_pd (e, _mm_loadu_pd (p + 12)));
            a7 = _mm_add_pd (a7, _mm_mul_pd (e, _mm_loadu_pd (p + 14)));
        }
        double* out = xy + part;
        _mm_storeu_pd (out, a0); _mm_storeu_pd (out + 2, a1); _mm_storeu_pd (out + 4, a2); _mm_storeu_pd (out + 6, a3);
        _mm_storeu_pd (out + 8, a4); _mm_storeu_pd (out + 10, a5); _mm_storeu_pd (out + 12, a6); _mm_storeu_pd (out + 14, a7);
    }
}

__attribute__ ((target ("avx2,fma")))
void correlateGroupAvx2 (const double* even, const double* q, int count, double* xy) noexcept
{
    for (int part = 0; part < lagGroup; part += 32)
    {
        const double* p = q + part;
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int m = 0; m < count; ++m, ++p)
        {
            const __m256d e = _mm256_broadcast_sd (even + m);
            a0 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p), a0);
            a1 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 4), a1);
            a2 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 8), a2);
            a3 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 12), a3);
            a4 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 16), a4);
            a5 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 20), a5);
            a6 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 24), a6);
            a7 = _mm256_fmadd_pd (e, _mm256_loadu_pd (p + 28), a7);
        }
        double* out = xy + part;
        _mm256_storeu_pd (out, a0); _mm256_storeu_pd (out + 4, a1); _mm256_storeu_pd (out + 8, a2); _mm256_storeu_pd (out + 12, a3);
        _mm256_storeu_pd (out + 16, a4); _mm256_storeu_pd (out + 20, a5); _mm256_storeu_pd (out + 24, a6); _mm256_storeu_pd (out + 28, a7);
    }
}

__attribute__ ((target ("avx512f")))
void correlateGroupAvx512 (const double* even, const double* q, int count, double* xy) noexcept
{
    const double* p = q;
    __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int m = 0; m < count; ++m, ++p)
    {
        const __m512d e = _mm512_set1_pd (even[m]);
        a0 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p), a0);
        a1 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 8), a1);
        a2 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 16), a2);
        a3 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 24), a3);
        a4 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 32), a4);
        a5 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 40), a5);
        a6 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 48), a6);
        a7 = _mm512_fmadd_pd (e, _mm512_loadu_pd (p + 56), a7);
    }
    _mm512_storeu_pd (xy, a0); _mm512_storeu_pd (xy + 8, a1); _mm512_storeu_pd (xy + 16, a2); _mm512_storeu_pd (xy + 24, a3);
    _mm512_storeu_pd (xy + 32, a4); _mm512_storeu_pd (xy + 40, a5); _mm512_storeu_pd (xy + 48, a6); _mm512_storeu_pd (xy + 56, a7);
}
#endif

using CorrelateGroup = void (*) (const double*, const double*, int, double*) noexcept;

CorrelateGroup correlateGroupFor (detail::CorrelationKernel kernel) noexcept
{
    using K = detail::CorrelationKernel;
#if TORVA_X86_KERNELS
    const bool hasAvx2 = cpuFeatures().avx2 && cpuFeatures().fma;
    const bool hasAvx512 = cpuFeatures().avx512f;
    if (kernel == K::best)
        kernel = hasAvx512 ? K::avx512 : (hasAvx2 ? K::avx2 : K::sse2);
    if (kernel == K::avx512)
        return hasAvx512 ? correlateGroupAvx512 : nullptr;
    if (kernel == K::avx2)
        return hasAvx2 ? correlateGroupAvx2 : nullptr;
    if (kernel == K::sse2)
        return correlateGroupSse2;
#else
    if (kernel == K::sse2 || kernel == K::avx2 || kernel == K::avx512)
        return nullptr;
#endif
    return correlateGroupScalar;
}

struct PeriodicityScratch
{
    std::vector<double> samples, prefix;
    std::vector<std::pair<int, double>> candidates; // lag, upper bound of its correlation
};

// Best normalised autocorrelation over the lags minLag, minLag + 2, ... below maxLag, each summed
// over every second sample, with exactly the bits of the plain double loop:
// - xy: 64 lags run side by side over the samples split into even and odd ones (held as doubles,
//   so the inner loop converts nothing), every sum in the plain loop's order;
// - xx: one running prefix of the squares gives every lag's sum in the plain loop's order;
// - yy: a difference of two prefix sums is within a known bound of the plain sum (all its terms
//   are positive), and the correlation falls as yy grows, however it is rounded. That brackets
//   every lag's correlation; only the lags whose upper end reaches the best lower end can be the
//   maximum, and only for them yy is summed in order (usually one or two lags of hundreds).
double periodicityOf (const float* x, int W, int minLag, int maxLag, PeriodicityScratch& scratch,
                      CorrelateGroup correlateGroup)
{
    if (minLag >= maxLag)
        return 0.0;

    // Padded with zeros so a group may read past the last real lag. Odd lags read the odd samples,
    // even ones the even samples again; only the arrays the lags need are made.
    const int half = (W + 1) / 2;
    const int oddCount = W / 2;
    const int stride = half + 2 * lagGroup;
    const bool oddLags = (minLag & 1) != 0;
    scratch.samples.resize (static_cast<size_t> (stride) * (oddLags ? 2 : 1));
    double* even = scratch.samples.data();
    double* odd = even + stride;
    scratch.prefix.resize (static_cast<size_t> (half + 1) + (oddLags ? static_cast<size_t> (oddCount + 1) : 0));
    double* evenPrefix = scratch.prefix.data();
    double* otherPrefix = oddLags ? evenPrefix + half + 1 : evenPrefix;
    // The samples as doubles with the running sums of their squares (prefix[c] = the sum for m < c,
    // in ascending m); the even and odd sums go side by side, as each waits on its own last addition.
    evenPrefix[0] = otherPrefix[0] = 0.0;
    int m = 0;
    double evenSum = 0.0;
    if (oddLags)
    {
        double oddSum = 0.0;
        for (; m < oddCount; ++m)
        {
            even[m] = x[2 * m];
            odd[m] = x[2 * m + 1];
            evenSum += even[m] * even[m];
            oddSum += odd[m] * odd[m];
            evenPrefix[m + 1] = evenSum;
            otherPrefix[m + 1] = oddSum;
        }
        std::fill (odd + oddCount, odd + stride, 0.0);
    }
    for (; m < half; ++m)
    {
        even[m] = x[2 * m];
        evenSum += even[m] * even[m];
        evenPrefix[m + 1] = evenSum;
    }
    std::fill (even + half, even + stride, 0.0);
    const double* other = oddLags ? odd : even;
    const int otherCount = oddLags ? oddCount : half;

    // A sum of n positive terms in order is within (n - 1) u of the exact sum, and so is each
    // prefix sum; the difference of two adds its own rounding: 3n + 2 units of the total at most.
    // The slack is twice that and more. Without a finite total every lag is summed in order.
    const double total = otherPrefix[otherCount];
    const bool bounded = std::isfinite (total) && std::isfinite (evenPrefix[half]);
    const double slack = 8.0 * (otherCount + 2) * std::numeric_limits<double>::epsilon() * total;

    auto countFor = [W] (int lag) { return std::max (0, (W - lag + 1) / 2); }; // j = 2m with j + lag < W
    const int lastLag = minLag + (maxLag - 1 - minLag) / 2 * 2;

    auto& candidates = scratch.candidates;
    candidates.clear();
    double bestLow = 0.0;
    for (int lag = minLag; lag < maxLag; lag += 2 * lagGroup)
    {
        const double* q = other + (lag >> 1);
        const int lags = std::min (lagGroup, (lastLag - lag) / 2 + 1);
        const int common = countFor (lag + 2 * (lags - 1));
        double xy[lagGroup];
        correlateGroup (even, q, common, xy);
        // The earlier lags of the group run longer, lag k up to its own count; the lags go side
        // by side here too (each still adds in ascending m), since one sum alone waits on itself.
        for (int m = common; m < countFor (lag); ++m)
        {
            const double e = even[m];
            const int active = std::min (lags, countFor (lag) - m); // lags k with m < countFor (lag + 2k)
            int k = 0;
#if TORVA_X86_KERNELS
            const __m128d e2 = _mm_set1_pd (e);
            for (; k + 2 <= active; k += 2)
                _mm_storeu_pd (xy + k, _mm_add_pd (_mm_loadu_pd (xy + k), _mm_mul_pd (e2, _mm_loadu_pd (q + m + k))));
#endif
            for (; k < active; ++k)
                xy[k] += e * q[m + k];
        }
        for (int k = 0; k < lags; ++k)
        {
            const int count = countFor (lag + 2 * k);
            const double sum = xy[k];
            // A correlation of zero or below (or not a number) never raises the best from 0.
            if (! (sum > 0.0))
                continue;
            double upper = std::numeric_limits<double>::infinity();
            if (bounded)
            {
                const int first = (lag >> 1) + k;
                const double yy = otherPrefix[first + count] - otherPrefix[first];
                const double xx = evenPrefix[count];
                upper = sum / std::sqrt (xx * std::max (0.0, yy - slack) + 1e-12);
                bestLow = std::max (bestLow, sum / std::sqrt (xx * (yy + slack) + 1e-12));
            }
            candidates.emplace_back (lag + 2 * k, upper);
        }
    }

    double best = 0.0;
    for (const auto& [lag, upper] : candidates)
    {
        if (! (upper >= bestLow))
            continue;
        const int count = countFor (lag);
        const double* q = other + (lag >> 1);
        double xy = 0.0, yy = 0.0;
        for (int m = 0; m < count; ++m)
        {
            xy += even[m] * q[m];
            yy += q[m] * q[m];
        }
        best = std::max (best, xy / std::sqrt (evenPrefix[count] * yy + 1e-12));
    }
    return best;
}

// Loudness of each of count (at most four) pieces exactly as measurePiece computes it (the piece's
// own for one it would not measure), without the rest of the features, so that pieces about to be
// dropped as too quiet are not fully measured. The mono samples are made as monoSum makes them,
// straight from the audio, and four pieces' sums go side by side: one sum alone waits on its
// previous addition.
void pieceLoudnesses (const Piece* pieces, int count, const juce::AudioBuffer<float>& audio, double sampleRate,
                      float* loudness) noexcept
{
    constexpr int lanes = 4;
    const float* left[lanes] {};
    const float* right[lanes] {};
    int window[lanes] {};
    double sum[lanes] {};
    int common = std::numeric_limits<int>::max();
    for (int k = 0; k < lanes; ++k)
    {
        const Piece& piece = pieces[std::min (k, count - 1)]; // spare lanes repeat the last piece
        const bool measured = pieceFits (piece, audio) && featureWindow (piece, sampleRate) >= 32;
        window[k] = measured ? featureWindow (piece, sampleRate) : 0;
        if (measured)
        {
            left[k] = audio.getReadPointer (0, piece.start);
            right[k] = audio.getNumChannels() > 1 ? audio.getReadPointer (1, piece.start) : left[k];
        }
        common = std::min (common, window[k]);
    }
    const auto add = [&] (int k, int i)
    {
        const double v = 0.5f * (left[k][i] + right[k][i]);
        sum[k] += v * v;
    };
    for (int i = 0; i < common; ++i)
    {
        add (0, i);
        add (1, i);
        add (2, i);
        add (3, i);
    }
    for (int k = 0; k < count; ++k)
    {
        for (int i = common; i < window[k]; ++i)
            add (k, i);
        loudness[k] = window[k] > 0 ? static_cast<float> (loudnessOf (sum[k], window[k])) : pieces[k].loudness;
    }
}

constexpr double quietPiece = 0.12; // split pieces below this loudness are dropped

void measureInto (Piece& piece, const juce::AudioBuffer<float>& audio, double sr, std::vector<float>& x,
                  PeriodicityScratch& scratch)
{
    if (! pieceFits (piece, audio))
        return;
    const int W = featureWindow (piece, sr);
    if (W < 32)
        return;

    x.resize (static_cast<size_t> (piece.length));
    monoSum (audio, piece.start, piece.length, x.data());

    const double a150 = std::exp (-twoPi * 150.0 / sr);
    const double a5k = std::exp (-twoPi * 5000.0 / sr);
    const int A = std::min (static_cast<int> (sr * 0.025), W);

    double lowState = 0.0, highState = 0.0;
    double lowE = 0.0, highE = 0.0, totE = 0.0, headE = 0.0, tailE = 0.0;
    int crossings = 0;
    bool previousPositive = false;
    for (int i = 0; i < W; ++i)
    {
        const double v = x[static_cast<size_t> (i)];
        lowState = v + a150 * (lowState - v);
        highState = v + a5k * (highState - v);
        lowE += lowState * lowState;
        highE += (v - highState) * (v - highState);
        const double sq = v * v;
        totE += sq;
        if (i < A)
            headE += sq;
        else
            tailE += sq;
        const bool positive = v > 0.0;
        crossings += positive != previousPositive ? 1 : 0;
        previousPositive = positive;
    }

    piece.low = static_cast<float> (std::clamp (lowE / (totE + 1e-9), 0.0, 1.0));
    piece.high = static_cast<float> (std::clamp (2.0 * highE / (totE + 1e-9), 0.0, 1.0));
    piece.zcr = static_cast<float> (std::clamp (static_cast<double> (crossings) / W * sr / 6000.0, 0.0, 1.0));
    piece.attack = static_cast<float> (std::clamp (
        10.0 * std::log10 ((headE / std::max (1, A) + 1e-9) / (tailE / std::max (1, W - A) + 1e-9)) / 12.0, 0.0, 1.0));
    piece.loudness = static_cast<float> (loudnessOf (totE, W));

    const int minLag = static_cast<int> (sr / 1000.0);
    const int maxLag = std::min (static_cast<int> (sr / 70.0), W / 2);
    static const CorrelateGroup correlateGroup = correlateGroupFor (detail::CorrelationKernel::best);
    piece.periodicity = static_cast<float> (
        std::clamp (periodicityOf (x.data(), W, minLag, maxLag, scratch, correlateGroup), 0.0, 1.0));

    const int F = std::max (32, static_cast<int> (sr * 0.005));
    const int frames = piece.length / F;
    std::vector<double> frameEnergy (static_cast<size_t> (frames));
    runEnergies (x.data(), F, frames, frameEnergy.data());
    double peak = 0.0;
    for (int k = 0; k < frames; ++k)
        peak = std::max (peak, frameEnergy[static_cast<size_t> (k)]);
    int kLast = 0;
    for (int k = frames; --k >= 0;)
    {
        if (frameEnergy[static_cast<size_t> (k)] > 0.001 * peak)
        {
            kLast = k;
            break;
        }
    }
    piece.decay = static_cast<float> ((kLast + 1) * static_cast<double> (F) / sr);
}

// One second-order section computed exactly like juce::dsp::IIR::Filter<float>::processSample
// (c holds its five raw coefficients), so whole cascades can run sample by sample side by side.
struct Section
{
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    float s0 = 0, s1 = 0;

    explicit Section (const float* c) noexcept : c0 (c[0]), c1 (c[1]), c2 (c[2]), c3 (c[3]), c4 (c[4]) {}

    inline float process (float sample) noexcept
    {
        const float output = (c0 * sample) + s0;
        s0 = (c1 * sample) - (c3 * output) + s1;
        s1 = (c2 * sample) - (c4 * output);
        return output;
    }
};

// The band split's input and outputs, and the raw coefficients of its four kinds of section.
struct BandJob
{
    const float* in[2];
    float* low[2];
    float* mid[2];
    float* high[2];
    int n;
    const float* lowPass150;
    const float* highPass150;
    const float* lowPass5500;
    const float* highPass5500;
};

// Each channel through low = lp150 lp150 x, t = hp150 hp150 x, mid = lp5500 lp5500 t and
// high = hp5500 hp5500 t, one sample at a time.
void splitBandsScalar (const BandJob& job) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        Section lp1 (job.lowPass150), lp2 (job.lowPass150);
        Section hp1 (job.highPass150), hp2 (job.highPass150);
        Section mid1 (job.lowPass5500), mid2 (job.lowPass5500);
        Section high1 (job.highPass5500), high2 (job.highPass5500);
        for (int i = 0; i < job.n; ++i)
        {
            const float x = job.in[ch][i];
            job.low[ch][i] = lp2.process (lp1.process (x));
            const float t = hp2.process (hp1.process (x));
            job.mid[ch][i] = mid2.process (mid1.process (t));
            job.high[ch][i] = high2.process (high1.process (t));
        }
    }
}

#if TORVA_X86_KERNELS
// Four sections in the lanes of one vector: lanes 0 and 1 with the coefficients a, lanes 2 and 3
// with b. Multiplies, adds and subtractions in the same order as Section::process, lane by lane,
// so every lane rounds as the scalar section does.
struct SectionLanes
{
    __m128 c0, c1, c2, c3, c4;
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();

    SectionLanes (const float* a, const float* b) noexcept
        : c0 (_mm_setr_ps (a[0], a[0], b[0], b[0])), c1 (_mm_setr_ps (a[1], a[1], b[1], b[1])),
          c2 (_mm_setr_ps (a[2], a[2], b[2], b[2])), c3 (_mm_setr_ps (a[3], a[3], b[3], b[3])),
          c4 (_mm_setr_ps (a[4], a[4], b[4], b[4]))
    {
    }

    inline __m128 process (__m128 sample) noexcept
    {
        const __m128 output = _mm_add_ps (_mm_mul_ps (c0, sample), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, sample), _mm_mul_ps (c3, output)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (c2, sample), _mm_mul_ps (c4, output));
        return output;
    }
};

// The stages of the split in lanes: the first two as [low L, low R, t L, t R], the last two as
// [mid L, mid R, high L, high R].
struct SplitStages
{
    SectionLanes first, second, third, fourth;

    explicit SplitStages (const BandJob& job) noexcept
        : first (job.lowPass150, job.highPass150), second (job.lowPass150, job.highPass150),
          third (job.lowPass5500, job.highPass5500), fourth (job.lowPass5500, job.highPass5500)
    {
    }
};

inline __m128 stereoTwice (const BandJob& job, int i) noexcept
{
    return _mm_setr_ps (job.in[0][i], job.in[1][i], job.in[0][i], job.in[1][i]);
}

inline void storeLow (const BandJob& job, int i, __m128 lowAndT) noexcept
{
    job.low[0][i] = _mm_cvtss_f32 (lowAndT);
    job.low[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (lowAndT, lowAndT, _MM_SHUFFLE (1, 1, 1, 1)));
}

inline void storeMidHigh (const BandJob& job, int i, __m128 bands) noexcept
{
    job.mid[0][i] = _mm_cvtss_f32 (bands);
    job.mid[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (bands, bands, _MM_SHUFFLE (1, 1, 1, 1)));
    job.high[0][i] = _mm_cvtss_f32 (_mm_movehl_ps (bands, bands));
    job.high[1][i] = _mm_cvtss_f32 (_mm_shuffle_ps (bands, bands, _MM_SHUFFLE (3, 3, 3, 3)));
}

// Samples from .. n - 1 through all four stages, one sample at a time.
void splitBandsSse2 (const BandJob& job, SplitStages& stages, int from) noexcept
{
    // A copy of its own keeps the state in registers: the stores to the bands might otherwise
    // alias the caller's.
    SplitStages local = stages;
    for (int i = from; i < job.n; ++i)
    {
        const __m128 lowAndT = local.second.process (local.first.process (stereoTwice (job, i)));
        storeLow (job, i, lowAndT);
        storeMidHigh (job, i, local.fourth.process (local.third.process (_mm_movehl_ps (lowAndT, lowAndT))));
    }
    stages = local;
}

// A section pair in the two halves of one vector, the same lanes as two SectionLanes.
struct SectionPair
{
    __m256 c0, c1, c2, c3, c4, s0, s1;
};

__attribute__ ((target ("avx"))) inline SectionPair pairOf (const SectionLanes& a, const SectionLanes& b) noexcept
{
    return { _mm256_set_m128 (b.c0, a.c0), _mm256_set_m128 (b.c1, a.c1), _mm256_set_m128 (b.c2, a.c2),
             _mm256_set_m128 (b.c3, a.c3), _mm256_set_m128 (b.c4, a.c4), _mm256_set_m128 (b.s0, a.s0),
             _mm256_set_m128 (b.s1, a.s1) };
}

__attribute__ ((target ("avx"))) inline void unpair (const SectionPair& p, SectionLanes& a, SectionLanes& b) noexcept
{
    a.s0 = _mm256_castps256_ps128 (p.s0);
    a.s1 = _mm256_castps256_ps128 (p.s1);
    b.s0 = _mm256_extractf128_ps (p.s0, 1);
    b.s1 = _mm256_extractf128_ps (p.s1, 1);
}

// SectionLanes::process in both halves. Only "avx" is enabled here, never "fma": a fused
// multiply-add would round differently.
__attribute__ ((target ("avx"))) inline __m256 processPair (SectionPair& p, __m256 sample) noexcept
{
    const __m256 output = _mm256_add_ps (_mm256_mul_ps (p.c0, sample), p.s0);
    p.s0 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (p.c1, sample), _mm256_mul_ps (p.c3, output)), p.s1);
    p.s1 = _mm256_sub_ps (_mm256_mul_ps (p.c2, sample), _mm256_mul_ps (p.c4, output));
    return output;
}

__attribute__ ((target ("avx"))) inline __m256 halves (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

// The pipelined split's state between samples: both pairs and the outputs of the first and third
// stage that the second and fourth take next.
struct SplitPipe
{
    SectionPair early, late;
    __m128 firstOut, thirdOut;
};

// Takes sample at in and gives [low L, low R, t L, t R] of sample at - 1 and (in bands)
// [mid L, mid R, high L, high R] of sample at - 2.
__attribute__ ((target ("avx"))) inline __m128 advance (SplitPipe& pipe, const BandJob& job, int at, __m128& bands) noexcept
{
    const __m256 e = processPair (pipe.early, halves (stereoTwice (job, at), pipe.firstOut));
    pipe.firstOut = _mm256_castps256_ps128 (e);
    const __m128 lowAndT = _mm256_extractf128_ps (e, 1);
    const __m256 l = processPair (pipe.late, halves (_mm_movehl_ps (lowAndT, lowAndT), pipe.thirdOut));
    pipe.thirdOut = _mm256_castps256_ps128 (l);
    bands = _mm256_extractf128_ps (l, 1);
    return lowAndT;
}

// The SSE2 split with each stage a sample behind the one before it: the first and second stage
// run in one vector, as do the third and fourth, so that a sample costs two vector steps instead
// of four. Every section still sees its own inputs in order, so every lane gives the same bits.
__attribute__ ((target ("avx"))) void splitBandsAvx (const BandJob& job) noexcept
{
    SplitStages stages (job);
    if (job.n < 3)
    {
        splitBandsSse2 (job, stages, 0);
        return;
    }
    // Fills the pipeline: the first stage takes samples 0 and 1, the second sample 0, the third
    // sample 0's t.
    const __m128 first0 = stages.first.process (stereoTwice (job, 0));
    SplitPipe pipe;
    pipe.firstOut = stages.first.process (stereoTwice (job, 1));
    const __m128 lowAndT0 = stages.second.process (first0);
    storeLow (job, 0, lowAndT0);
    pipe.thirdOut = stages.third.process (_mm_movehl_ps (lowAndT0, lowAndT0));
    pipe.early = pairOf (stages.first, stages.second);
    pipe.late = pairOf (stages.third, stages.fourth);

    // Four samples a turn, each band channel stored four samples at a time.
    int i = 2;
    for (; i + 4 <= job.n; i += 4)
    {
        __m128 b0, b1, b2, b3;
        const __m128 a0 = advance (pipe, job, i, b0);
        const __m128 a1 = advance (pipe, job, i + 1, b1);
        const __m128 a2 = advance (pipe, job, i + 2, b2);
        const __m128 a3 = advance (pipe, job, i + 3, b3);
        const __m128 a01 = _mm_unpacklo_ps (a0, a1), a23 = _mm_unpacklo_ps (a2, a3);
        _mm_storeu_ps (job.low[0] + i - 1, _mm_movelh_ps (a01, a23));
        _mm_storeu_ps (job.low[1] + i - 1, _mm_movehl_ps (a23, a01));
        _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
        _mm_storeu_ps (job.mid[0] + i - 2, b0);
        _mm_storeu_ps (job.mid[1] + i - 2, b1);
        _mm_storeu_ps (job.high[0] + i - 2, b2);
        _mm_storeu_ps (job.high[1] + i - 2, b3);
    }
    for (; i < job.n; ++i)
    {
        __m128 bands;
        storeLow (job, i - 1, advance (pipe, job, i, bands));
        storeMidHigh (job, i - 2, bands);
    }
    unpair (pipe.early, stages.first, stages.second);
    unpair (pipe.late, stages.third, stages.fourth);

    // Drains it: the second stage still owes sample n - 1, the fourth n - 2 and n - 1.
    const __m128 lowAndT = stages.second.process (pipe.firstOut);
    storeLow (job, i - 1, lowAndT);
    storeMidHigh (job, i - 2, stages.fourth.process (pipe.thirdOut));
    storeMidHigh (job, i - 1, stages.fourth.process (stages.third.process (_mm_movehl_ps (lowAndT, lowAndT))));
}
#endif

using SplitKernel = void (*) (const BandJob&) noexcept;

SplitKernel splitKernelFor (detail::BandSplitKernel kernel) noexcept
{
    using K = detail::BandSplitKernel;
#if TORVA_X86_KERNELS
    const bool hasAvx = cpuFeatures().avx;
    if (kernel == K::best)
        kernel = hasAvx ? K::avx : K::sse2;
    if (kernel == K::avx)
        return hasAvx ? splitBandsAvx : nullptr;
    if (kernel == K::sse2)
        return [] (const BandJob& job) noexcept
        {
            SplitStages stages (job);
            splitBandsSse2 (job, stages, 0);
        };
#else
    if (kernel == K::sse2 || kernel == K::avx)
        return nullptr;
#endif
    return splitBandsScalar;
}

std::vector<int> sortedKeptFrames (std::vector<std::pair<int, double>>& accepted, int keep)
{
    if (static_cast<int> (accepted.size()) > keep)
    {
        std::stable_sort (accepted.begin(), accepted.end(),
                          [] (const auto& a, const auto& b) { return a.second > b.second; });
        accepted.resize (static_cast<size_t> (std::max (0, keep)));
        std::sort (accepted.begin(), accepted.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::vector<int> frames;
    frames.reserve (accepted.size());
    for (const auto& a : accepted)
        frames.push_back (a.first);
    return frames;
}

// Pieces between consecutive onsets (the last one up to n), at least 64 samples long.
template <typename Handle>
void forEachPiece (const std::vector<int>& onsets, int n, Handle&& handle)
{
    for (size_t k = 0; k < onsets.size(); ++k)
    {
        const int start = onsets[k];
        const int end = k + 1 < onsets.size() ? onsets[k + 1] : n;
        if (end - start >= minPieceSamples)
            handle (start, end - start);
    }
}

// forEachPiece for the pieces whose loudness reaches quietPiece, in order; the loudness is worked
// out four pieces at a time.
template <typename Handle>
void forEachLoudPiece (const std::vector<int>& onsets, int n, const juce::AudioBuffer<float>& audio, double sampleRate,
                       Handle&& handle)
{
    Piece batch[4];
    int count = 0;
    const auto flush = [&]
    {
        float loudness[4];
        pieceLoudnesses (batch, count, audio, sampleRate, loudness);
        for (int k = 0; k < count; ++k)
            if (! (loudness[k] < quietPiece))
                handle (batch[k].start, batch[k].length);
        count = 0;
    };
    forEachPiece (onsets, n, [&] (int start, int length)
    {
        batch[count].start = start;
        batch[count].length = length;
        if (++count == 4)
            flush();
    });
    if (count > 0)
        flush();
}

// Non-finite samples become 0, so normalising cannot turn the whole loop into NaN.
float sanitiseAndPeak (juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = sanitisedPeak (buffer.getWritePointer (ch), buffer.getNumSamples(), peak);
    return peak;
}

juce::String loopNameFromPath (const juce::String& fullPath)
{
    const auto afterSeparator = fullPath.substring (fullPath.lastIndexOfChar (juce::File::getSeparatorChar()) + 1);
    const int dot = afterSeparator.lastIndexOfChar ('.');
    return dot >= 1 ? afterSeparator.substring (0, dot) : afterSeparator;
}

std::shared_ptr<LoopData> analyseChecked (std::shared_ptr<LoopData> loop, float sensitivity, bool split,
                                          bool turnToFirstKick)
{
    auto& buffer = loop->buffer;
    const int n = buffer.getNumSamples();
    if (n < minLoopSamples || buffer.getNumChannels() < 1)
        return {};
    if (buffer.getNumChannels() == 1)
    {
        buffer.setSize (2, n, true);
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    }

    const float peak = sanitiseAndPeak (buffer);
    if (peak > 0.0001f)
        buffer.applyGain (0.89f / peak);

    const double sr = loop->sampleRate;
    loop->offset = turnToFirstKick ? findFirstKick (*loop, sr) : 0;
    if (loop->offset > 0 && loop->offset < n / 2)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            detail::rotateLeft (buffer.getWritePointer (ch), n, loop->offset);

    loop->pieces.clear();
    std::vector<float> x;
    PeriodicityScratch scratch;
    if (! split)
    {
        const auto onsets = detectOnsets (buffer, sr, sensitivity, 256);
        loop->pieces.reserve (onsets.size());
        forEachPiece (onsets, n, [&] (int start, int length)
        {
            Piece p;
            p.start = start;
            p.length = length;
            p.band = 0;
            measureInto (p, buffer, sr, x, scratch);
            p.cls = classifyPiece (p, sr);
            loop->pieces.push_back (p);
        });
    }
    else
    {
        splitBands (*loop, sr);
        loop->split = true;
        chopBand (*loop, loop->bands[0], 1, sensitivity, 96);

        const auto& mid = loop->bands[1];
        const auto onsets = detectOnsets (mid, sr, sensitivity, 128);
        forEachLoudPiece (onsets, n, mid, sr, [&] (int start, int length)
        {
            Piece p;
            p.start = start;
            p.length = length;
            p.band = 2;
            measureInto (p, mid, sr, x, scratch);
            const int cls = classifyPiece (p, sr);
            p.cls = cls == roleKick ? rolePerc : cls;
            loop->pieces.push_back (p);
        });

        chopBand (*loop, loop->bands[2], 3, sensitivity, 96);
    }

    for (auto& list : loop->byClass)
        list.clear();
    for (size_t i = 0; i < loop->pieces.size(); ++i)
        loop->byClass[std::clamp (loop->pieces[i].cls, 0, numRoles - 1)].push_back (static_cast<int> (i));

    loop->overview.assign (numOverviewPoints, 0.0f);
    for (int i = 0; i < numOverviewPoints; ++i)
    {
        const auto from = static_cast<int> (static_cast<int64_t> (n) * i / numOverviewPoints);
        const auto to = static_cast<int> (static_cast<int64_t> (n) * (i + 1) / numOverviewPoints);
        float value = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            value = peakAbs (buffer.getReadPointer (ch) + from, to - from, value);
        loop->overview[static_cast<size_t> (i)] = value;
    }
    return loop;
}
} // namespace

std::shared_ptr<LoopData> analyseLoop (std::shared_ptr<LoopData> loop, float sensitivity, bool split,
                                       bool turnToFirstKick)
{
    if (loop == nullptr)
        return {};
    try
    {
        return analyseChecked (std::move (loop), sensitivity, split, turnToFirstKick);
    }
    catch (const std::bad_alloc&)
    {
        return {}; // a loop too large for the memory at hand is no loop
    }
}

std::shared_ptr<LoopData> loadLoopFile (const juce::File& file, juce::AudioFormatManager& formats, float sensitivity,
                                        bool split)
{
    try
    {
        auto reader = CheckedReader::open (formats, file);
        if (! reader)
            return {};

        // A damaged header must not make us allocate gigabytes.
        const double rate = reader->sampleRate;
        if (! (rate > 0.0 && rate <= maxFileRate) || reader->numChannels < 1)
            return {};

        // Never more than the file holds, whatever length its header declares.
        auto loop = std::make_shared<LoopData>();
        if (! reader.readFrames (reader.framesToRead (maxLoopSeconds), loop->buffer)
            || loop->buffer.getNumSamples() < minLoopSamples)
            return {};
        reader = {};

        loop->sampleRate = rate;
        loop->path = file.getFullPathName();
        loop->name = loopNameFromPath (loop->path);
        return analyseLoop (std::move (loop), sensitivity, split, true);
    }
    catch (...)
    {
        tv::rethrowIfCancelled();
        return {}; // never let a bad file throw out of the loading thread
    }
}

std::vector<int> detectOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, float sensitivity,
                               int maxOnsets)
{
    std::vector<int> result { 0 };
    const int N = audio.getNumSamples();
    const int hop = std::max (64, static_cast<int> (sampleRate * 0.005));
    const int frames = N / hop;
    if (frames < 4)
        return result;

    // Every frame's energy is 0 plus each channel's sum in turn, as a plain loop would add them.
    std::vector<double> level (static_cast<size_t> (frames), 0.0), channelEnergy (static_cast<size_t> (frames));
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        runEnergies (audio.getReadPointer (ch), hop, frames, channelEnergy.data());
        for (int j = 0; j < frames; ++j)
            level[static_cast<size_t> (j)] += channelEnergy[static_cast<size_t> (j)];
    }
    for (auto& e : level)
        e = 10.0 * std::log10 (e / hop + 1e-9);

    const int minGap = std::max (1, static_cast<int> (sampleRate * 0.05 / hop));
    const double threshold = 12.0 - 10.0 * static_cast<double> (sensitivity);

    std::vector<std::pair<int, double>> accepted;
    int lastAccepted = 0;
    for (int k = 2; k < frames; ++k)
    {
        const double rise = level[static_cast<size_t> (k)]
                            - std::min (level[static_cast<size_t> (k) - 2], level[static_cast<size_t> (k) - 1]);
        if (rise > threshold && level[static_cast<size_t> (k)] > -50.0
            && (accepted.empty() || k - lastAccepted >= minGap))
        {
            accepted.emplace_back (k, rise);
            lastAccepted = k;
        }
    }

    for (const int frame : sortedKeptFrames (accepted, maxOnsets - 1))
    {
        const int pos = std::max (0, hop * frame - hop / 2);
        if (pos - result.back() > 4 * hop)
            result.push_back (pos);
    }

    if (result.size() < 4)
    {
        result.clear();
        for (int i = 0; i < 16; ++i)
            result.push_back (static_cast<int> (static_cast<int64_t> (N) * i / 16));
    }
    return result;
}

void measurePiece (Piece& piece, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<float> x;
    PeriodicityScratch scratch;
    measureInto (piece, audio, sampleRate, x, scratch);
}

int classifyPiece (const Piece& p, double sampleRate)
{
    const double dur = std::min (static_cast<double> (p.decay), p.length / sampleRate);
    const double attack = p.attack, low = p.low, high = p.high, zcr = p.zcr, periodicity = p.periodicity;

    const double scores[numRoles] {
        0.6 * attack + 2.2 * low - 1.5 * high - 0.6 * zcr,
        0.9 * zcr + 0.5 * attack + 0.6 * (1.0 - 3.0 * std::abs (high - 0.2)) - 0.8 * low + (dur > 0.08 ? 0.2 : -0.2),
        2.6 * high + 0.6 * zcr - 2.0 * low + (dur < 0.12 ? 0.4 : 0.0),
        0.3 * attack + 0.6 - std::abs (low - 0.3) - std::abs (high - 0.2),
        2.0 * periodicity - 1.2 * zcr - 0.4 * attack + (dur > 0.15 ? 0.3 : 0.0),
        (dur > 0.5 ? 0.8 : 0.0) - 1.2 * attack + 0.3 * zcr,
    };

    int role = roleKick;
    for (int r = 1; r < numRoles; ++r)
        if (scores[r] > scores[role])
            role = r;
    return role;
}

void splitBandsWith (LoopData& loop, double sampleRate, SplitKernel kernel)
{
    const auto& input = loop.buffer;
    const int n = input.getNumSamples();
    // Nine megabytes of fresh memory for an 8 s loop, in one block backed at once (mostly by 2 MB
    // pages): faulting it in a 4 KB page at a time costs more than filtering the loop. Channels
    // start on 16-byte boundaries as in a buffer of their own.
    const size_t stride = std::max (size_t { 4 }, (static_cast<size_t> (n) + 3) & ~size_t { 3 });
    auto samples = std::make_shared<CommittedBlock> (6 * stride * sizeof (float));
    auto* base = static_cast<float*> (samples->data());
    for (int b = 0; b < 3; ++b)
    {
        float* channels[2] { base + (2 * b) * stride, base + (2 * b + 1) * stride };
        loop.bands[b] = juce::AudioBuffer<float> (channels, 2, n);
    }
    loop.bandSamples = std::move (samples);

    // A cut-off at or above half the rate is no filter (its section would be unstable), so only
    // there it is held at 0.45 x the rate; below that the bands are cut where they are meant to be.
    const auto cutoff = [sampleRate] (double hz) { return static_cast<float> (hz < 0.5 * sampleRate ? hz : 0.45 * sampleRate); };
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    const auto lowPass150 = Coefficients::makeLowPass (sampleRate, cutoff (150.0), 0.7071f);
    const auto highPass150 = Coefficients::makeHighPass (sampleRate, cutoff (150.0), 0.7071f);
    const auto lowPass5500 = Coefficients::makeLowPass (sampleRate, cutoff (5500.0), 0.7071f);
    const auto highPass5500 = Coefficients::makeHighPass (sampleRate, cutoff (5500.0), 0.7071f);

    BandJob job {};
    job.in[0] = input.getReadPointer (0);
    job.in[1] = input.getReadPointer (std::min (1, input.getNumChannels() - 1));
    for (int ch = 0; ch < 2; ++ch)
    {
        job.low[ch] = loop.bands[0].getWritePointer (ch);
        job.mid[ch] = loop.bands[1].getWritePointer (ch);
        job.high[ch] = loop.bands[2].getWritePointer (ch);
    }
    job.n = n;
    job.lowPass150 = lowPass150->getRawCoefficients();
    job.highPass150 = highPass150->getRawCoefficients();
    job.lowPass5500 = lowPass5500->getRawCoefficients();
    job.highPass5500 = highPass5500->getRawCoefficients();
    juce::ScopedNoDenormals noDenormals;
    kernel (job);
}

void splitBands (LoopData& loop, double sampleRate)
{
    static const SplitKernel kernel = splitKernelFor (detail::BandSplitKernel::best);
    splitBandsWith (loop, sampleRate, kernel);
}

int findFirstKick (const LoopData& loop, double sampleRate)
{
    const auto& buffer = loop.buffer;
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 1)
        return 0;
    const int L = std::min (std::max (static_cast<int> (sampleRate * 0.05), n / 4), n);
    const double a150 = std::exp (-twoPi * 150.0 / sampleRate);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;

    double lp = 0.0, env = 0.0, bestRise = -std::numeric_limits<double>::infinity();
    int best = 0;
    for (int i = 0; i < L; ++i)
    {
        const double x = 0.5f * (left[i] + right[i]);
        lp = x + a150 * (lp - x);
        const double newEnv = std::max (env * 0.9995, std::abs (lp));
        const double rise = newEnv - env;
        env = newEnv;
        if (rise > bestRise)
        {
            bestRise = rise;
            best = i;
        }
    }
    return best < static_cast<int> (sampleRate * 0.03) ? 0 : best;
}

void chopBand (LoopData& loop, const juce::AudioBuffer<float>& band, int bandType, float sensitivity, int maxOnsets)
{
    const double sr = loop.sampleRate;
    const int n = loop.buffer.getNumSamples();
    const auto onsets = detectOnsets (band, sr, sensitivity, maxOnsets);
    std::vector<float> x;
    PeriodicityScratch scratch;
    forEachLoudPiece (onsets, n, band, sr, [&] (int start, int length)
    {
        Piece p;
        p.start = start;
        p.length = length;
        p.band = bandType;
        measureInto (p, band, sr, x, scratch);
        if (bandType == 1)
            p.cls = p.attack > 0.35 ? roleKick : (p.periodicity > 0.4 ? roleTon : roleTextur);
        else
            p.cls = p.decay > 0.4 ? roleTextur : roleHat;
        loop.pieces.push_back (p);
    });
}

namespace detail
{
bool correlationKernelAvailable (CorrelationKernel kernel) noexcept
{
    return correlateGroupFor (kernel) != nullptr;
}

void rotateLeft (float* x, int n, int offset) noexcept
{
    rotateBlocks (x, n, offset);
}

bool energyKernelAvailable (EnergyKernel kernel) noexcept
{
    return runEnergiesFor (kernel) != nullptr;
}

void runEnergies (const float* x, int length, int runs, double* out, EnergyKernel kernel) noexcept
{
    if (const auto energies = runEnergiesFor (kernel))
        energies (x, length, runs, out);
}

bool bandSplitKernelAvailable (BandSplitKernel kernel) noexcept
{
    return splitKernelFor (kernel) != nullptr;
}

void splitBands (LoopData& loop, double sampleRate, BandSplitKernel kernel)
{
    if (const auto split = splitKernelFor (kernel))
        splitBandsWith (loop, sampleRate, split);
}

double periodicity (const float* x, int W, int minLag, int maxLag, CorrelationKernel kernel)
{
    const auto group = correlateGroupFor (kernel);
    if (group == nullptr)
        return 0.0;
    PeriodicityScratch scratch;
    return periodicityOf (x, W, minLag, maxLag, scratch, group);
}
} // namespace detail

void registerLoopFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}
} // namespace tv
