// The whole panel: painting at scale 1 and 2, one timer tick with every view visible, building a
// panel (every editor and every language switch builds one), the language switch itself and a
// drag of KÄNSLIGHET.
#include "bench/BenchPaint.h"

#include "editor/TorvaEditor.h"

#include <array>
#include <memory>

namespace juce
{
// JUCE's own one-message dispatch (juce_events); modal loops are off, so the bench pumps with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct PanelBench
{
    PanelBench()
    {
        processor.prepareToPlay (48000.0, 512);
        processor.rebuildBeat (0);
    }
    TorvaProcessor processor;
};

void BM_PaintPanel (benchmark::State& state)
{
    PanelBench bench;
    TorvaContent panel (&bench.processor);
    panel.timerCallback();
    benchpaint::paintFrames (state, panel);
}
BENCHMARK (BM_PaintPanel)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A tick that finds everything changed: both versions moved, every lane flashing.
void BM_PanelTimerTick (benchmark::State& state)
{
    PanelBench bench;
    TorvaContent panel (&bench.processor);
    panel.soundMap.setVisible (true);
    for (auto _ : state)
    {
        ++bench.processor.stateVersion;
        ++bench.processor.patternVersion;
        panel.timerCallback();
    }
}
BENCHMARK (BM_PanelTimerTick)->Unit (benchmark::kMicrosecond);

void BM_PanelConstruction (benchmark::State& state)
{
    PanelBench bench;
    for (auto _ : state)
    {
        auto panel = std::make_unique<TorvaContent> (&bench.processor);
        benchmark::DoNotOptimize (panel.get());
    }
}
BENCHMARK (BM_PanelConstruction)->Unit (benchmark::kMillisecond);

// The switch's own work: a fresh panel, translated, laid out in the editor.
void BM_LanguageSwitchRebuild (benchmark::State& state)
{
    PanelBench bench;
    TorvaEditor editor (bench.processor);
    for (auto _ : state)
        editor.rebuildContent();
}
BENCHMARK (BM_LanguageSwitchRebuild)->Unit (benchmark::kMillisecond);

// A one-second drag of KÄNSLIGHET: 60 value changes on the knob, then the delivery of the new loops.
// The time is the message thread's: the wait while the pool analyses the loops is left out, the
// posted results' installation is counted. Arg: "dela" off or on (DELA FÖRST analyses three bands).
void BM_SensitivityDrag (benchmark::State& state)
{
    constexpr int changes = 60;
    PanelBench bench;
    bench.processor.setParameterPlain ("dela", state.range (0) != 0 ? 1.0f : 0.0f);
    bench.processor.syncSplitFlag();
    TorvaContent panel (&bench.processor);
    auto& slider = panel.sensKnob.slider;
    bool upwards = true;
    for (auto _ : state)
    {
        std::array<const tv::LoopData*, TorvaProcessor::numSlots> before {};
        for (int s = 0; s < TorvaProcessor::numSlots; ++s)
            before[(size_t) s] = bench.processor.slots[(size_t) s].loop.get();

        for (int i = 1; i <= changes; ++i)
            slider.setValue (upwards ? 0.2 + 0.01 * i : 0.8 - 0.01 * i, juce::sendNotificationSync);
        upwards = ! upwards;

        state.PauseTiming();
        while (bench.processor.pool.getNumJobs() > 0)
            juce::Thread::sleep (1);
        state.ResumeTiming();

        auto replaced = [&]
        {
            for (int s = 0; s < TorvaProcessor::numSlots; ++s)
                if (bench.processor.slots[(size_t) s].loop.get() == before[(size_t) s])
                    return false;
            return true;
        };
        while (! replaced())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::yield();
    }
    state.counters["per_change"] = benchmark::Counter ((double) changes * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_SensitivityDrag)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
