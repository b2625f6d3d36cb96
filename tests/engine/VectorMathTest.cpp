#include "engine/StageMath.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float fromBits (uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// Every 4099th float pattern (both signs, denormals, infinities and NaNs included), then values a
// stage really meets, then the special cases, in a length that leaves a tail after whole vectors.
std::vector<float> arguments()
{
    std::vector<float> v;
    for (uint64_t b = 0; b <= 0xffffffffu; b += 4099)
        v.push_back (fromBits ((uint32_t) b));
    juce::Random rng (7);
    for (int i = 0; i < 20000; ++i)
        v.push_back ((rng.nextFloat() * 2.0f - 1.0f) * (i % 3 == 0 ? 0.2f : (i % 3 == 1 ? 12.6f : 120.0f)));
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : { 0.0f, -0.0f, 0.1f, -0.1f, 9.0f, -9.0f, 88.0f, -88.0f, 88.7f, -87.4f, -103.9f, -104.0f, inf, -inf,
                     std::nanf (""), -std::nanf (""), 1.0e-40f, -1.0e-40f, std::nextafter (0.1f, 0.0f),
                     std::nextafter (9.0f, 10.0f), 0.75f, -0.75f, 119.5f, 3.1415927f, 1.5707964f, 0x1p-12f })
        v.push_back (x);
    v.push_back (0.5f); // an odd length
    return v;
}

// Same value and same bits; every NaN counts as the same.
bool sameResult (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || bitsOf (a) == bitsOf (b);
}

void expectBitExact (const char* what, void (*block) (const float*, float*, int), float (*scalar) (float))
{
    const auto in = arguments();
    std::vector<float> out (in.size());
    block (in.data(), out.data(), (int) in.size());
    int mismatches = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if (! sameResult (out[i], scalar (in[i])) && ++mismatches <= 5)
            ADD_FAILURE() << what << " (" << in[i] << ") = " << out[i] << ", scalar " << scalar (in[i]);
    EXPECT_EQ (mismatches, 0) << what;

    // In place, from an odd offset, and with the stages' no-denormal mode on.
    juce::ScopedNoDenormals noDenormals;
    std::vector<float> inPlace (in.begin() + 3, in.end());
    block (inPlace.data(), inPlace.data(), (int) inPlace.size());
    for (size_t i = 0; i < inPlace.size(); ++i)
        if (! sameResult (inPlace[i], scalar (in[i + 3])))
        {
            ADD_FAILURE() << what << " in place (" << in[i + 3] << ") = " << inPlace[i] << ", scalar " << scalar (in[i + 3]);
            break;
        }
}

float libraryExp (float x) { return std::exp (x); }
float libraryLog10 (float x) { return std::log10 (x); }
float librarySin (float x) { return std::sin (x); }
float libraryCos (float x) { return std::cos (x); }
} // namespace

TEST (VectorMath, ArraysGiveTheScalarBits)
{
    expectBitExact ("expBlock", tv::expBlock, libraryExp);
    expectBitExact ("stageTanhBlock", tv::stageTanhBlock, tv::stageTanh);
    expectBitExact ("log10Block", tv::log10Block, libraryLog10);
    expectBitExact ("sinBlock", tv::sinBlock, librarySin);
    expectBitExact ("cosBlock", tv::cosBlock, libraryCos);
}

#if defined(__x86_64__)
TEST (VectorMath, MatchesTheLibraryWithAVectorKernel)
{
    // A vector kernel that disagreed with the library would have been set aside: on this machine
    // the arrays must really run vectorised, or the stages lose their speed without any test failing.
    EXPECT_NE (tv::vectorMathKernel(), tv::VectorMathKernel::scalar);
}
#endif
