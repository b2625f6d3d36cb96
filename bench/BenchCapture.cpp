// Capture append cost per 512-frame block with a few lane notes, and the store's memory per
// instance ("bytes" counter) at 44.1 and 48 kHz.
#include "kit/GuldCapture.h"
#include "processor/TorvaProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 512;

// Times writeCapture on one fixed 512-frame stereo block of sine and cosine, with the same six
// note-ons sent every call.
void BM_CaptureAppendBlock (benchmark::State& state)
{
    TorvaProcessor p;
    p.capture.prepare (48000.0);
    std::vector<float> left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        left[(size_t) i] = std::sin ((float) i * 0.05f) * 0.7f;
        right[(size_t) i] = std::cos ((float) i * 0.03f) * 0.7f;
    }
    juce::MidiBuffer midi;
    for (int lane = 0; lane < 6; ++lane)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + lane, (juce::uint8) 100), lane * 80);
    for (auto _ : state)
    {
        p.writeCapture (left.data(), right.data(), blockSize, midi);
        benchmark::ClobberMemory();
    }
    // Counting frames as items makes the reported rate frames per second.
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_CaptureAppendBlock);

void BM_CaptureMemoryPerInstance (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    size_t bytes = 0;
    for (auto _ : state)
    {
        gj::GuldCapture c;
        c.prepare (rate);
        // Uses capacity rather than size, so the figure is what prepare reserves before anything
        // is captured.
        bytes = c.audio.capacity() * sizeof (int16_t) + c.peaks.capacity() + c.notes.capacity() * sizeof (gj::CapturedNote);
        benchmark::DoNotOptimize (bytes);
    }
    state.counters["bytes"] = (double) bytes;
}
// Two iterations are enough because the counter keeps only the last instance's byte count.
BENCHMARK (BM_CaptureMemoryPerInstance)->Arg (44100)->Arg (48000)->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace
