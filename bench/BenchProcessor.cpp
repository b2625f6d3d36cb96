// Processor construction: hosts construct plug-ins while scanning, so it must stay quick
// (goal: under 200 ms), and the heap each live instance holds.
#include "processor/TorvaProcessor.h"

#include "engine/CommittedZeros.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace
{
size_t heapInUse()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd + tv::zeroPagesHeld();
}

void BM_ProcessorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<TorvaProcessor>();
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);

// Construction and prepareToPlay at 48 kHz / 512, as a host activating a fresh instance.
void BM_ProcessorConstructAndPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<TorvaProcessor>();
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ProcessorConstructAndPrepare)->Unit (benchmark::kMillisecond);

// prepareToPlay alone: the first one of a fresh instance, and a repeated one at the same rate
// (the host re-activating it), which keeps the capture.
void BM_ProcessorFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<TorvaProcessor>();
        state.ResumeTiming();
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ProcessorFirstPrepare)->Unit (benchmark::kMillisecond);

void BM_ProcessorRepeatedPrepare (benchmark::State& state)
{
    TorvaProcessor p;
    p.prepareToPlay (48000.0, 512);
    for (auto _ : state)
    {
        p.prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (&p);
    }
}
BENCHMARK (BM_ProcessorRepeatedPrepare)->Unit (benchmark::kMillisecond);

// Heap held by each live, prepared instance (averaged over several, so shared one-time
// allocations weigh little).
void BM_ProcessorMemoryPerInstance (benchmark::State& state)
{
    constexpr int instances = 8;
    double bytesPerInstance = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<TorvaProcessor>> live;
        const auto before = heapInUse();
        for (int i = 0; i < instances; ++i)
        {
            live.push_back (std::make_unique<TorvaProcessor>());
            live.back()->prepareToPlay (48000.0, 512);
        }
        const auto after = heapInUse();
        bytesPerInstance = ((double) after - (double) before) / instances;
        state.PauseTiming();
        live.clear();
        state.ResumeTiming();
    }
    state.counters["MiB_per_instance"] = bytesPerInstance / (1024.0 * 1024.0);
}
BENCHMARK (BM_ProcessorMemoryPerInstance)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
