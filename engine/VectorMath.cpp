#include "engine/VectorMath.h"

#include "engine/StageMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
 #define TORVA_VECTOR_MATH_X86 1
 #include <immintrin.h>
#else
 #define TORVA_VECTOR_MATH_X86 0
#endif

namespace tv
{
namespace
{
#if TORVA_VECTOR_MATH_X86
// The library's expf works in doubles: x / ln 2 × 32 = k + r with k whole, exp (x) = 2^(k / 32) ×
// p (r), 2^(k / 32) from a 32-entry table whose entries already carry the table index's share of
// the exponent, p a cubic. These are its constants.
alignas (64) const uint64_t expTable[32] {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

constexpr double invLn2Scaled = 0x1.71547652b82fep+5; // 32 / ln 2
constexpr double roundShift = 0x1.8p+52;                // adding it rounds to a whole number
constexpr double poly0 = 0x1.c6af84b912394p-20;
constexpr double poly1 = 0x1.ebfce50fac4f3p-13;
constexpr double poly2 = 0x1.62e42ff0c52d6p-6;

// The library's logf: x = 2^k z with z near one of 16 centres c, log (x) = k ln 2 + log (c) +
// log1p (z / c - 1), the last a polynomial in doubles; its log10f scales that logarithm of the mantissa
// in floats. Their constants: the centres' 1 / c and log (c), ln 2, the cubic, and log10 (2) in a
// high and a low part and 1 / ln 10 as floats.
alignas (64) const double logTable[16][2] {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 }, { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2 }, { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 }, { 0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 }, { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 }, { 0x1.0p+0, 0.0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },  { 0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },  { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },  { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
constexpr double ln2 = 0x1.62e42fefa39efp-1;
constexpr double logPoly0 = -0x1.00ea348b88334p-2;
constexpr double logPoly1 = 0x1.5575b0be00b6ap-2;
constexpr double logPoly2 = -0x1.ffffef20a4123p-2;
constexpr float log10Of2High = 0x1.3441p-2f;
constexpr float log10Of2Low = 0x1.a84fb6p-21f;
constexpr float invLn10 = 0x1.bcb7b2p-2f;

// The library's sinf and cosf: x = n π / 2 + r with |r| ≤ π / 4 (n = 0 below 0.75), then a sine
// or a cosine polynomial in r by the quadrant, in doubles. The cosine polynomial's coefficients
// change sign with the quadrant; the sine's sign comes from the quadrant alone.
constexpr double halfPiInvScaled = 0x1.45f306dc9c883p+23; // 2 / π × 2^24
constexpr double halfPi = 0x1.921fb54442d18p+0;
constexpr double cos1 = -0x1.ffffffd0c621cp-2, cos2 = 0x1.55553e1068f19p-5, cos3 = -0x1.6c087e89a359dp-10,
                 cos4 = 0x1.99343027bf8c3p-16;
constexpr double sin1 = -0x1.555545995a603p-3, sin2 = 0x1.1107605230bc4p-7, sin3 = -0x1.994eb3774cf24p-13;

// Arguments at or above this magnitude (and NaN) take the library's own path: its overflow,
// underflow and special values.
constexpr float vectorLimit = 88.0f;

// Two lanes, plain multiplies and adds: the library's kernel on machines without FMA.
inline __m128d expPairSse2 (__m128d xd) noexcept
{
    const __m128d z = _mm_mul_pd (xd, _mm_set1_pd (invLn2Scaled));
    __m128d kd = _mm_add_pd (_mm_set1_pd (roundShift), z);
    const __m128i ki = _mm_castpd_si128 (kd);
    kd = _mm_sub_pd (kd, _mm_set1_pd (roundShift));
    const __m128d r = _mm_sub_pd (z, kd);

    alignas (16) uint64_t k[2];
    _mm_store_si128 ((__m128i*) k, ki);
    const __m128i t = _mm_add_epi64 (_mm_set_epi64x ((int64_t) expTable[k[1] & 31], (int64_t) expTable[k[0] & 31]),
                                     _mm_slli_epi64 (ki, 47));
    const __m128d s = _mm_castsi128_pd (t);

    const __m128d y1 = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (poly2), r), _mm_set1_pd (1.0));
    const __m128d zz = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (poly0), r), _mm_set1_pd (poly1));
    const __m128d r2 = _mm_mul_pd (r, r);
    const __m128d y = _mm_add_pd (_mm_mul_pd (zz, r2), y1);
    return _mm_mul_pd (y, s);
}

// Four values, each below vectorLimit in magnitude.
inline __m128 expQuadSse2 (__m128 x) noexcept
{
    const __m128d lo = expPairSse2 (_mm_cvtps_pd (x));
    const __m128d hi = expPairSse2 (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
    return _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi));
}

inline bool allBelowLimit (__m128 x) noexcept
{
    const __m128 a = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return _mm_movemask_ps (_mm_cmplt_ps (a, _mm_set1_ps (vectorLimit))) == 0xf;
}

void expSse2 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (in + i);
        if (allBelowLimit (x))
            _mm_storeu_ps (out + i, expQuadSse2 (x));
        else
            for (int j = i; j < i + 4; ++j)
                out[j] = std::exp (in[j]);
    }
    for (; i < n; ++i)
        out[i] = std::exp (in[i]);
}

// stageTanh on four values with no NaN among them.
inline __m128 tanhQuadSse2 (__m128 x) noexcept
{
    const __m128 sign = _mm_set1_ps (-0.0f);
    const __m128 a = _mm_andnot_ps (sign, x);
    const __m128 xs = _mm_and_ps (sign, x);

    const __m128 x2 = _mm_mul_ps (x, x);
    __m128 p = _mm_add_ps (_mm_set1_ps (2.0f / 15.0f), _mm_mul_ps (x2, _mm_set1_ps (-17.0f / 315.0f)));
    p = _mm_add_ps (_mm_set1_ps (-1.0f / 3.0f), _mm_mul_ps (x2, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (x2, p));
    const __m128 small = _mm_mul_ps (x, p);

    // Lanes above 9 are replaced below; clamping keeps their exponent in the vector range.
    const __m128 e = expQuadSse2 (_mm_mul_ps (_mm_set1_ps (2.0f), _mm_min_ps (a, _mm_set1_ps (9.0f))));
    const __m128 q = _mm_div_ps (_mm_sub_ps (e, _mm_set1_ps (1.0f)), _mm_add_ps (e, _mm_set1_ps (1.0f)));
    const __m128 mid = _mm_or_ps (_mm_andnot_ps (sign, q), xs);
    const __m128 big = _mm_or_ps (_mm_set1_ps (1.0f), xs);

    const __m128 isSmall = _mm_cmplt_ps (a, _mm_set1_ps (0.1f));
    const __m128 isBig = _mm_cmpgt_ps (a, _mm_set1_ps (9.0f));
    __m128 y = _mm_or_ps (_mm_and_ps (isBig, big), _mm_andnot_ps (isBig, mid));
    y = _mm_or_ps (_mm_and_ps (isSmall, small), _mm_andnot_ps (isSmall, y));
    return y;
}

void stageTanhSse2 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (in + i);
        if (_mm_movemask_ps (_mm_cmpunord_ps (x, x)) == 0)
            _mm_storeu_ps (out + i, tanhQuadSse2 (x));
        else
            for (int j = i; j < i + 4; ++j)
                out[j] = stageTanh (in[j]);
    }
    for (; i < n; ++i)
        out[i] = stageTanh (in[i]);
}

// The mantissa step of log10f on four positive normal floats: m in [0.5, 2) with x = 2^e m, and
// e as a float.
inline void splitMantissa (__m128i hx, __m128i& mantissaBits, __m128& exponent) noexcept
{
    const __m128i k = _mm_sub_epi32 (_mm_srai_epi32 (hx, 23), _mm_set1_epi32 (127));
    const __m128i below = _mm_srli_epi32 (k, 31); // 1 where the exponent is negative
    exponent = _mm_cvtepi32_ps (_mm_add_epi32 (k, below));
    mantissaBits = _mm_or_si128 (_mm_and_si128 (hx, _mm_set1_epi32 (0x7fffff)),
                                 _mm_slli_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (0x7f), below), 23));
}

// Whether all four are positive normal floats, the arguments log10f takes its main path for.
inline bool allPositiveNormal (__m128i hx) noexcept
{
    const __m128i low = _mm_cmplt_epi32 (hx, _mm_set1_epi32 (0x00800000));
    const __m128i high = _mm_cmpgt_epi32 (hx, _mm_set1_epi32 (0x7f7fffff));
    return _mm_movemask_epi8 (_mm_or_si128 (low, high)) == 0;
}

// log10f's last step from the logarithm of the mantissa and the exponent, in its order.
inline __m128 log10FromParts (__m128 logMantissa, __m128 exponent) noexcept
{
    const __m128 z = _mm_add_ps (_mm_mul_ps (logMantissa, _mm_set1_ps (invLn10)), _mm_mul_ps (exponent, _mm_set1_ps (log10Of2Low)));
    return _mm_add_ps (z, _mm_mul_ps (exponent, _mm_set1_ps (log10Of2High)));
}

// The library's logf of two floats near 1 (its main path), without fused steps.
inline __m128d logPairSse2 (__m128i ix) noexcept
{
    alignas (16) int32_t tmp[4], iz[4];
    const __m128i t = _mm_sub_epi32 (ix, _mm_set1_epi32 (0x3f330000));
    _mm_store_si128 ((__m128i*) tmp, t);
    _mm_store_si128 ((__m128i*) iz, _mm_sub_epi32 (ix, _mm_and_si128 (t, _mm_set1_epi32 ((int) 0xff800000))));
    const auto* c0 = logTable[((uint32_t) tmp[0] >> 19) & 15];
    const auto* c1 = logTable[((uint32_t) tmp[1] >> 19) & 15];
    const __m128d invc = _mm_setr_pd (c0[0], c1[0]), logc = _mm_setr_pd (c0[1], c1[1]);
    const __m128d kd = _mm_cvtepi32_pd (_mm_srai_epi32 (t, 23));
    const __m128d z = _mm_cvtps_pd (_mm_castsi128_ps (_mm_load_si128 ((const __m128i*) iz)));

    const __m128d r = _mm_sub_pd (_mm_mul_pd (z, invc), _mm_set1_pd (1.0));
    const __m128d r2 = _mm_mul_pd (r, r);
    __m128d y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (logPoly1), r), _mm_set1_pd (logPoly2));
    y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (logPoly0), r2), y);
    const __m128d y0 = _mm_add_pd (_mm_mul_pd (kd, _mm_set1_pd (ln2)), logc);
    return _mm_add_pd (_mm_add_pd (y0, r), _mm_mul_pd (y, r2));
}

void log10Sse2 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i hx = _mm_loadu_si128 ((const __m128i*) (in + i));
        if (! allPositiveNormal (hx))
        {
            for (int j = i; j < i + 4; ++j)
                out[j] = std::log10 (in[j]);
            continue;
        }
        __m128i m;
        __m128 e;
        splitMantissa (hx, m, e);
        const __m128 lo = _mm_cvtpd_ps (logPairSse2 (m));
        const __m128 hi = _mm_cvtpd_ps (logPairSse2 (_mm_srli_si128 (m, 8)));
        _mm_storeu_ps (out + i, log10FromParts (_mm_movelh_ps (lo, hi), e));
    }
    for (; i < n; ++i)
        out[i] = std::log10 (in[i]);
}

// Four lanes with the fused multiply-adds of the library's FMA kernel, in its order: the rounding
// to k and the remainder r are each one fused step from x / ln 2 × 32.
__attribute__ ((target ("avx2,fma"))) inline __m256d expQuadFma (__m256d xd) noexcept
{
    const __m256d inv = _mm256_set1_pd (invLn2Scaled);
    const __m256d shift = _mm256_set1_pd (roundShift);
    __m256d kd = _mm256_fmadd_pd (inv, xd, shift);
    const __m256i ki = _mm256_castpd_si256 (kd);
    kd = _mm256_sub_pd (kd, shift);
    const __m256d r = _mm256_fmsub_pd (inv, xd, kd);

    const __m256i index = _mm256_and_si256 (ki, _mm256_set1_epi64x (31));
    const __m256i t = _mm256_add_epi64 (_mm256_i64gather_epi64 ((const long long*) expTable, index, 8),
                                        _mm256_slli_epi64 (ki, 47));
    const __m256d s = _mm256_castsi256_pd (t);

    const __m256d z = _mm256_fmadd_pd (r, _mm256_set1_pd (poly0), _mm256_set1_pd (poly1));
    const __m256d r2 = _mm256_mul_pd (r, r);
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (poly2), _mm256_set1_pd (1.0));
    y = _mm256_fmadd_pd (z, r2, y);
    return _mm256_mul_pd (y, s);
}

__attribute__ ((target ("avx2,fma"))) inline __m256 expOctFma (__m256 x) noexcept
{
    const __m256d lo = expQuadFma (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
    const __m256d hi = expQuadFma (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (lo)), _mm256_cvtpd_ps (hi), 1);
}

__attribute__ ((target ("avx2,fma"))) void expAvx2 (const float* in, float* out, int n) noexcept
{
    const __m256 sign = _mm256_set1_ps (-0.0f);
    const __m256 limit = _mm256_set1_ps (vectorLimit);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (in + i);
        if (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_andnot_ps (sign, x), limit, _CMP_LT_OQ)) == 0xff)
            _mm256_storeu_ps (out + i, expOctFma (x));
        else
            for (int j = i; j < i + 8; ++j)
                out[j] = std::exp (in[j]);
    }
    for (; i < n; ++i)
        out[i] = std::exp (in[i]);
}

// The library's logf with its FMA kernel's fusions, on four floats near 1 (its main path).
__attribute__ ((target ("avx2,fma"))) inline __m256d logQuadFma (__m128i ix) noexcept
{
    const __m128i t = _mm_sub_epi32 (ix, _mm_set1_epi32 (0x3f330000));
    const __m128i index = _mm_slli_epi32 (_mm_and_si128 (_mm_srli_epi32 (t, 19), _mm_set1_epi32 (15)), 1);
    const __m256d invc = _mm256_i32gather_pd (&logTable[0][0], index, 8);
    const __m256d logc = _mm256_i32gather_pd (&logTable[0][1], index, 8);
    const __m128i iz = _mm_sub_epi32 (ix, _mm_and_si128 (t, _mm_set1_epi32 ((int) 0xff800000)));
    const __m256d z = _mm256_cvtps_pd (_mm_castsi128_ps (iz));
    const __m256d kd = _mm256_cvtepi32_pd (_mm_srai_epi32 (t, 23));

    const __m256d y0 = _mm256_fmadd_pd (kd, _mm256_set1_pd (ln2), logc);
    const __m256d r = _mm256_fmadd_pd (z, invc, _mm256_set1_pd (-1.0));
    __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (logPoly1), _mm256_set1_pd (logPoly2));
    const __m256d r2 = _mm256_mul_pd (r, r);
    const __m256d s = _mm256_add_pd (r, y0);
    y = _mm256_fmadd_pd (r2, _mm256_set1_pd (logPoly0), y);
    return _mm256_fmadd_pd (r2, y, s);
}

__attribute__ ((target ("avx2,fma"))) void log10Avx2 (const float* in, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i hx = _mm_loadu_si128 ((const __m128i*) (in + i));
        if (! allPositiveNormal (hx))
        {
            for (int j = i; j < i + 4; ++j)
                out[j] = std::log10 (in[j]);
            continue;
        }
        __m128i m;
        __m128 e;
        splitMantissa (hx, m, e);
        _mm_storeu_ps (out + i, log10FromParts (_mm256_cvtpd_ps (logQuadFma (m)), e));
    }
    for (; i < n; ++i)
        out[i] = std::log10 (in[i]);
}

// sinf (or cosf) of four floats whose magnitudes are all from 2^-12 up to below 119.5 (the
// library's polynomial paths), with its FMA kernel's fusions.
template <bool cosine>
__attribute__ ((target ("avx2,fma"))) inline __m128 sinCosQuadFma (__m128 x) noexcept
{
    const __m256d xd = _mm256_cvtps_pd (x);
    const __m128i n = _mm_srai_epi32 (_mm_add_epi32 (_mm256_cvttpd_epi32 (_mm256_mul_pd (xd, _mm256_set1_pd (halfPiInvScaled))),
                                                     _mm_set1_epi32 (0x800000)),
                                      24);
    const __m256d r = _mm256_fnmadd_pd (_mm256_cvtepi32_pd (n), _mm256_set1_pd (halfPi), xd);
    const __m256d r2 = _mm256_mul_pd (r, r);

    // Lane masks from the quadrant's two bits (a lambda would lose this function's target).
    const __m256i n64 = _mm256_cvtepi32_epi64 (n);
    const __m256i two = _mm256_set1_epi64x (2), one = _mm256_set1_epi64x (1);
    const __m256d negated = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (n64, two), two)); // quadrants 2, 3
    const __m256d odd = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (n64, one), one));
    const __m256d sineNegative = _mm256_xor_pd (negated, odd); // quadrants 1 and 2
#define TORVA_COEFFICIENT(c) _mm256_blendv_pd (_mm256_set1_pd (c), _mm256_set1_pd (-(c)), negated)

    const __m256d x1 = _mm256_mul_pd (r, _mm256_blendv_pd (_mm256_set1_pd (1.0), _mm256_set1_pd (-1.0), sineNegative));
    const __m256d s = _mm256_mul_pd (r2, x1);
    const __m256d t = _mm256_mul_pd (r2, s);
    const __m256d sa = _mm256_fmadd_pd (r2, _mm256_set1_pd (sin3), _mm256_set1_pd (sin2));
    const __m256d sb = _mm256_fmadd_pd (s, _mm256_set1_pd (sin1), x1);
    const __m256d sine = _mm256_fmadd_pd (sa, t, sb);

    const __m256d r4 = _mm256_mul_pd (r2, r2);
    const __m256d ca = _mm256_fmadd_pd (r2, TORVA_COEFFICIENT (cos1), TORVA_COEFFICIENT (1.0));
    const __m256d cb = _mm256_fmadd_pd (r2, TORVA_COEFFICIENT (cos4), TORVA_COEFFICIENT (cos3));
    const __m256d r6 = _mm256_mul_pd (r2, r4);
    const __m256d cc = _mm256_fmadd_pd (r4, TORVA_COEFFICIENT (cos2), ca);
#undef TORVA_COEFFICIENT
    const __m256d cosinePoly = _mm256_fmadd_pd (cb, r6, cc);

    // In odd quadrants the sine is the cosine polynomial and the cosine the sine polynomial.
    const __m256d y = cosine ? _mm256_blendv_pd (cosinePoly, sine, odd) : _mm256_blendv_pd (sine, cosinePoly, odd);
    return _mm256_cvtpd_ps (y);
}

template <bool cosine>
__attribute__ ((target ("avx2,fma"))) void sinCosAvx2 (const float* in, float* out, int n) noexcept
{
    const __m128i magnitude = _mm_set1_epi32 (0x7fffffff);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (in + i);
        const __m128i a = _mm_and_si128 (_mm_castps_si128 (x), magnitude);
        const __m128i outside = _mm_or_si128 (_mm_cmplt_epi32 (a, _mm_set1_epi32 (0x39800000)),
                                              _mm_cmpgt_epi32 (a, _mm_set1_epi32 (0x42efffff)));
        if (_mm_movemask_epi8 (outside) == 0)
            _mm_storeu_ps (out + i, sinCosQuadFma<cosine> (x));
        else
            for (int j = i; j < i + 4; ++j)
                out[j] = cosine ? std::cos (in[j]) : std::sin (in[j]);
    }
    for (; i < n; ++i)
        out[i] = cosine ? std::cos (in[i]) : std::sin (in[i]);
}

// The float arithmetic here is plain multiplies, adds and divides (the file is built without
// contraction), exactly as the scalar stageTanh.
__attribute__ ((target ("avx2,fma"))) void stageTanhAvx2 (const float* in, float* out, int n) noexcept
{
    const __m256 sign = _mm256_set1_ps (-0.0f);
    const __m256 one = _mm256_set1_ps (1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (in + i);
        if (_mm256_movemask_ps (_mm256_cmp_ps (x, x, _CMP_UNORD_Q)) != 0)
        {
            for (int j = i; j < i + 8; ++j)
                out[j] = stageTanh (in[j]);
            continue;
        }
        const __m256 a = _mm256_andnot_ps (sign, x);
        const __m256 xs = _mm256_and_ps (sign, x);

        const __m256 x2 = _mm256_mul_ps (x, x);
        __m256 p = _mm256_add_ps (_mm256_set1_ps (2.0f / 15.0f), _mm256_mul_ps (x2, _mm256_set1_ps (-17.0f / 315.0f)));
        p = _mm256_add_ps (_mm256_set1_ps (-1.0f / 3.0f), _mm256_mul_ps (x2, p));
        p = _mm256_add_ps (one, _mm256_mul_ps (x2, p));
        const __m256 small = _mm256_mul_ps (x, p);

        const __m256 e = expOctFma (_mm256_mul_ps (_mm256_set1_ps (2.0f), _mm256_min_ps (a, _mm256_set1_ps (9.0f))));
        const __m256 q = _mm256_div_ps (_mm256_sub_ps (e, one), _mm256_add_ps (e, one));
        const __m256 mid = _mm256_or_ps (_mm256_andnot_ps (sign, q), xs);
        const __m256 big = _mm256_or_ps (one, xs);

        const __m256 isSmall = _mm256_cmp_ps (a, _mm256_set1_ps (0.1f), _CMP_LT_OQ);
        const __m256 isBig = _mm256_cmp_ps (a, _mm256_set1_ps (9.0f), _CMP_GT_OQ);
        _mm256_storeu_ps (out + i, _mm256_blendv_ps (_mm256_blendv_ps (mid, big, isBig), small, isSmall));
    }
    for (; i < n; ++i)
        out[i] = stageTanh (in[i]);
}
#endif

void expScalar (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::exp (in[i]);
}

void stageTanhScalar (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = stageTanh (in[i]);
}

void log10Scalar (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::log10 (in[i]);
}

void sinScalar (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::sin (in[i]);
}

void cosScalar (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = std::cos (in[i]);
}

using Kernel = void (*) (const float*, float*, int) noexcept;

struct Kernels
{
    VectorMathKernel which = VectorMathKernel::scalar;
    Kernel exp = expScalar;
    Kernel tanh = stageTanhScalar;
    Kernel log10 = log10Scalar;
    // Only the FMA kernel of the library's sine and cosine has a vector twin: on other machines
    // these stay scalar while the others may not.
    Kernel sin = sinScalar;
    Kernel cos = cosScalar;
};

// Whether a kernel gives the library's bits over a spread of arguments: every 97th float pattern
// of the vector range, both signs, plus the edges and the values next to them.
bool matchesLibrary (const Kernels& k) noexcept
{
    constexpr int count = 4096;
    float in[count], got[count];
    const uint32_t top = 0x42b00000; // 88.0f
    for (int i = 0; i < count - 16; ++i)
    {
        const uint32_t bits = (uint32_t) ((uint64_t) i * top / (uint64_t) (count - 16)) | (i & 1 ? 0x80000000u : 0u);
        std::memcpy (in + i, &bits, sizeof (float));
    }
    const float edges[16] { 0.0f, -0.0f, 0.1f, -0.1f, 9.0f, -9.0f, 18.0f, -18.0f, 87.99f, -87.99f, 88.0f, -88.0f,
                            std::nextafter (0.1f, 1.0f), std::nextafter (9.0f, 10.0f), 1.0e-30f, -1.0e-30f };
    std::memcpy (in + count - 16, edges, sizeof edges);

    k.exp (in, got, count);
    for (int i = 0; i < count; ++i)
    {
        const float want = std::exp (in[i]);
        if (std::memcmp (&want, got + i, sizeof (float)) != 0)
            return false;
    }
    // tanh arguments past the exponent's range are ordinary for it.
    for (int i = 0; i < count; ++i)
        in[i] *= 0.25f;
    k.tanh (in, got, count);
    for (int i = 0; i < count; ++i)
    {
        const float want = stageTanh (in[i]);
        if (std::memcmp (&want, got + i, sizeof (float)) != 0)
            return false;
    }
    // Positive arguments of every size for the logarithm.
    for (int i = 0; i < count; ++i)
    {
        const uint32_t bits = (uint32_t) ((uint64_t) i * 0x7f800000u / (uint64_t) count);
        std::memcpy (in + i, &bits, sizeof (float));
    }
    k.log10 (in, got, count);
    for (int i = 0; i < count; ++i)
    {
        const float want = std::log10 (in[i]);
        if (std::memcmp (&want, got + i, sizeof (float)) != 0)
            return false;
    }
    return true;
}

// The same for the sine and cosine, over both signs up to 128 (past the polynomial paths).
bool trigMatchesLibrary (const Kernels& k) noexcept
{
    constexpr int count = 4096;
    float in[count], gotSin[count], gotCos[count];
    const uint32_t top = 0x43000000; // 128.0f
    for (int i = 0; i < count; ++i)
    {
        const uint32_t bits = (uint32_t) ((uint64_t) i * top / (uint64_t) count) | (i & 1 ? 0x80000000u : 0u);
        std::memcpy (in + i, &bits, sizeof (float));
    }
    k.sin (in, gotSin, count);
    k.cos (in, gotCos, count);
    for (int i = 0; i < count; ++i)
    {
        const float s = std::sin (in[i]), c = std::cos (in[i]);
        if (std::memcmp (&s, gotSin + i, sizeof (float)) != 0 || std::memcmp (&c, gotCos + i, sizeof (float)) != 0)
            return false;
    }
    return true;
}

Kernels chooseKernels() noexcept
{
    Kernels k;
#if TORVA_VECTOR_MATH_X86
    __builtin_cpu_init();
    // The library's own choice between its two kernels follows the same two features.
    const bool fma = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    const Kernels avx2 { VectorMathKernel::avx2fma, expAvx2, stageTanhAvx2, log10Avx2, sinCosAvx2<false>, sinCosAvx2<true> };
    const Kernels sse2 { VectorMathKernel::sse2, expSse2, stageTanhSse2, log10Sse2 };
    if (fma && matchesLibrary (avx2))
        k = avx2;
    else if (matchesLibrary (sse2))
        k = sse2;
    if (fma && trigMatchesLibrary (avx2))
    {
        k.sin = avx2.sin;
        k.cos = avx2.cos;
    }
    else
    {
        k.sin = sinScalar;
        k.cos = cosScalar;
    }
#endif
    return k;
}

const Kernels& chosenKernels() noexcept
{
    static const Kernels k = chooseKernels();
    return k;
}

// Chosen when the library is loaded, so that no audio thread pays for the check.
[[maybe_unused]] const bool chosenAtLoad = (chosenKernels(), true);
} // namespace

void expBlock (const float* in, float* out, int n) noexcept { chosenKernels().exp (in, out, n); }
void stageTanhBlock (const float* in, float* out, int n) noexcept { chosenKernels().tanh (in, out, n); }
void log10Block (const float* in, float* out, int n) noexcept { chosenKernels().log10 (in, out, n); }
void sinBlock (const float* in, float* out, int n) noexcept { chosenKernels().sin (in, out, n); }
void cosBlock (const float* in, float* out, int n) noexcept { chosenKernels().cos (in, out, n); }
VectorMathKernel vectorMathKernel() noexcept { return chosenKernels().which; }
} // namespace tv
