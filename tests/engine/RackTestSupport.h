/*
 * Shared helpers for rack tests: a fixed 48 kHz rate, default effect amounts, a driver that feeds
 * a tv::ChaosRack block by block while advancing the host beat position, and deterministic test
 * signals with a peak measure.
 */
#pragma once

#include "engine/ChaosRack.h"

#include <array>
#include <cmath>
#include <vector>

namespace racktest
{
constexpr double rate = 48000.0;

inline std::array<float, tv::numEffects> defaultAmounts()
{
    std::array<float, tv::numEffects> a {};
    a[1] = 0.5f; // FILTER is neutral in the middle
    return a;
}

// Drives a rack through a long signal in blocks, advancing the beat position as a host would.
struct RackDriver
{
    tv::ChaosRack rack;
    std::array<float, tv::numEffects> amounts = defaultAmounts();
    std::array<float, tv::numEffects> meters {};
    float kaos = 0.0f;
    // At 120 BPM and 48 kHz one sample is 1/24000 of a beat, so a 512-sample block moves the
    // position by about 0.0213 beats.
    double beatsPerSample = 120.0 / 60.0 / rate;
    double position = 0.0;

    explicit RackDriver (juce::int64 seed = 1, int maxBlock = 512)
    {
        rack.setSeed (seed);
        rack.prepare (rate, maxBlock);
    }

    // fx: twelve lanes as long as the whole signal (or null).
    void run (float* left, float* right, int numSamples, int block = 512,
              const std::vector<std::vector<float>>* fx = nullptr)
    {
        for (int start = 0; start < numSamples; start += block)
        {
            // The last block is shorter when numSamples is not a multiple of block: 1000 samples
            // in blocks of 512 give 512, then 488.
            const int n = std::min (block, numSamples - start);
            const float* lanes[tv::numEffects] {};
            if (fx != nullptr)
                for (int k = 0; k < tv::numEffects; ++k)
                    lanes[k] = (*fx)[(size_t) k].data() + start;
            rack.process (left + start, right != nullptr ? right + start : nullptr, n, position, beatsPerSample,
                          amounts.data(), kaos, meters.data(), fx != nullptr ? lanes : nullptr);
            position += n * beatsPerSample;
        }
    }
};

// Deterministic broadband test signal in [-0.8, 0.8].
inline std::vector<float> noise (int n, uint32_t seed = 99)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
    {
        // A 32-bit linear congruential step that wraps by unsigned overflow; the top 24 bits over
        // 2^24 give [0, 1), which is mapped to [-1, 1) and scaled by 0.8.
        seed = seed * 1664525u + 1013904223u;
        x = ((float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f) * 0.8f;
    }
    return v;
}

inline std::vector<float> sine (int n, double hz, float amplitude = 0.5f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.141592653589793 * hz * i / rate);
    return v;
}

inline float peak (const std::vector<float>& v, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max (p, std::abs (v[(size_t) i]));
    return p;
}
} // namespace racktest
