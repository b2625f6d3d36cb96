// CPU cost of the master chain (chaos rack, LIM, BUSS) per second of stereo audio at 48 kHz in
// 512-sample blocks. "core_pct" is the share of one core that one second of audio takes, in percent
// (Google Benchmark prints it with an "s" because it is an inverted rate).
#include "engine/BussStage.h"
#include "engine/ChaosRack.h"
#include "engine/LimMaster.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int secondLength = 48000;

struct ChainSettings
{
    std::array<float, tv::numEffects> amounts {};
    float kaos = 0.0f;
    float filter = 1.0f, reso = 0.1f, form = 0.0f, env = 0.0f, tejp = 0.0f;
    float lim = 0.0f, band = 0.0f;
};

ChainSettings defaults()
{
    ChainSettings s;
    s.amounts[1] = 0.5f;
    return s;
}

ChainSettings heavy()
{
    ChainSettings s;
    s.amounts.fill (0.7f);
    s.amounts[1] = 0.2f; // FILTER off centre
    s.kaos = 1.0f;
    s.filter = 0.45f, s.reso = 0.6f, s.form = 0.3f, s.env = 0.5f, s.tejp = 0.5f;
    s.lim = 0.7f, s.band = 0.6f;
    return s;
}

// A second of beat-like input: decaying noise bursts on every eighth at 128 BPM.
std::vector<float> input (uint32_t seed)
{
    std::vector<float> v ((size_t) secondLength);
    const int eighth = (int) (rate * 60.0 / 128.0 / 2.0);
    for (int i = 0; i < secondLength; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float n = (float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f;
        v[(size_t) i] = 0.7f * n * std::exp (-(float) (i % eighth) / 2000.0f);
    }
    return v;
}

void runChain (benchmark::State& state, const ChainSettings& s)
{
    tv::ChaosRack rack;
    tv::LimMaster lim;
    tv::BussStage buss;
    rack.setSeed (1); // the same draws every run, so runs compare
    rack.prepare (rate, blockSize);
    lim.prepare (rate, blockSize);
    buss.prepare (rate, blockSize);

    const auto inL = input (1), inR = input (2);
    std::vector<float> l ((size_t) secondLength), r ((size_t) secondLength);
    std::array<float, tv::numEffects> meters {};
    const double beatsPerSample = 128.0 / 60.0 / rate;
    double position = 0.0;

    for (auto _ : state)
    {
        l = inL;
        r = inR;
        for (int start = 0; start < secondLength; start += blockSize)
        {
            const int n = std::min (blockSize, secondLength - start);
            float* bl = l.data() + start;
            float* br = r.data() + start;
            rack.process (bl, br, n, position, beatsPerSample, s.amounts.data(), s.kaos, meters.data(), nullptr);
            lim.process (bl, br, n, s.filter, s.reso, s.form, s.env, s.tejp);
            buss.process (bl, br, n, s.lim, s.band);
            position += n * beatsPerSample;
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    state.counters["core_pct"] = benchmark::Counter ((double) state.iterations() / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MasterChainDefaults (benchmark::State& state) { runChain (state, defaults()); }
void BM_MasterChainHeavy (benchmark::State& state) { runChain (state, heavy()); }
} // namespace

BENCHMARK (BM_MasterChainDefaults)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MasterChainHeavy)->Unit (benchmark::kMillisecond);
