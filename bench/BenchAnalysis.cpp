// Loop analysis speed: seconds of audio analysed per second of one core, and peak memory.
#include "engine/BuiltinLoops.h"
#include "engine/CommittedZeros.h"
#include "engine/LoopData.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
// A busy stereo beat at 48 kHz: three built-in loops mixed, repeated to the wanted length.
std::shared_ptr<tv::LoopData> benchLoop (double seconds)
{
    static const juce::AudioBuffer<float> beat = []
    {
        auto mix = tv::renderSynthLoop (0)->buffer;
        for (int n = 1; n < 3; ++n)
        {
            const auto other = tv::renderSynthLoop (n);
            for (int ch = 0; ch < 2; ++ch)
                mix.addFrom (ch, 0, other->buffer, ch, 0, mix.getNumSamples());
        }
        return mix;
    }();

    auto loop = std::make_shared<tv::LoopData>();
    loop->sampleRate = 48000.0;
    loop->name = "bench";
    const int n = static_cast<int> (seconds * 48000.0);
    loop->buffer.setSize (2, n);
    for (int at = 0; at < n; at += beat.getNumSamples())
        for (int ch = 0; ch < 2; ++ch)
            loop->buffer.copyFrom (ch, at, beat, ch, 0, std::min (beat.getNumSamples(), n - at));
    return loop;
}

// Heap bytes in use (small blocks, mmapped ones and the committed blocks that bypass malloc),
// sampled every 50 us on a watcher thread while one analysis runs: the peak above the level before
// it. RSS high-water marks are useless here because freed memory stays resident in the allocator's
// arenas.
class HeapPeak
{
public:
    HeapPeak() : base (inUse()), peak (base)
    {
        watcher = std::thread ([this]
        {
            while (! done.load())
            {
                note();
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });
    }

    double finishMB()
    {
        done = true;
        watcher.join();
        note();
        return static_cast<double> (peak.load() - std::min (base, peak.load())) / (1024.0 * 1024.0);
    }

private:
    static size_t inUse()
    {
#if defined(__GLIBC__)
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd + tv::CommittedBlock::bytesHeld();
#else
        return tv::CommittedBlock::bytesHeld();
#endif
    }

    void note()
    {
        const size_t now = inUse();
        size_t seen = peak.load();
        while (now > seen && ! peak.compare_exchange_weak (seen, now)) {}
    }

    size_t base;
    std::atomic<size_t> peak;
    std::atomic<bool> done { false };
    std::thread watcher;
};

void BM_AnalyseLoop (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0));
    const bool split = state.range (1) != 0;
    const auto source = benchLoop (seconds);
    size_t pieces = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto loop = std::make_shared<tv::LoopData> (*source);
        state.ResumeTiming();
        auto result = tv::analyseLoop (std::move (loop), 0.6f, split, true);
        benchmark::DoNotOptimize (result);
        pieces = result->pieces.size();
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }

    // Audio seconds per second of (single-threaded) CPU time.
    state.counters["xRealtime"] = benchmark::Counter (seconds * static_cast<double> (state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["pieces"] = static_cast<double> (pieces);

    // Peak heap of one analysis beyond the input loop, which exists before it.
    auto loop = std::make_shared<tv::LoopData> (*source);
    HeapPeak heap;
    auto result = tv::analyseLoop (std::move (loop), 0.6f, split, true);
    state.counters["heapPeakMB"] = heap.finishMB();
    state.counters["inputMB"] = sizeof (float) * 2.0 * static_cast<double> (source->buffer.getNumSamples()) / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (BM_AnalyseLoop)
    ->ArgNames ({ "seconds", "split" })
    ->Args ({ 8, 0 })
    ->Args ({ 8, 1 })
    ->Args ({ 120, 0 })
    ->Args ({ 120, 1 })
    ->Unit (benchmark::kMillisecond);
