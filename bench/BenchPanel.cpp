// The whole panel: painting at scale 1 and 2, one timer tick with every view visible, building a
// panel (every editor and every language switch builds one) and the language switch itself.
#include "bench/BenchPaint.h"

#include "editor/TorvaEditor.h"

#include <memory>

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
} // namespace
