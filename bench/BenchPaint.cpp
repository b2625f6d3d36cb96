// Painting cost of the panel's components, at scale 1 and 2 (a high-DPI display). The panel
// repaints every 33 ms, so what it draws per tick must stay a small part of that.
#include "bench/BenchPaint.h"

#include "editor/Style.h"
#include "editor/Widgets.h"
#include "processor/TorvaProcessor.h"

#include <atomic>

namespace benchpaint
{
void paintFrames (benchmark::State& state, juce::Component& component)
{
    const float scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.SetLabel ("scale " + std::to_string (state.range (0)));
}
} // namespace benchpaint

namespace
{
void BM_PaintKnob (benchmark::State& state)
{
    TorvaProcessor processor;
    TvLnF lnf;
    Knob knob;
    knob.setLookAndFeel (&lnf);
    knob.attach (processor.parameters, "kaos", "KAOS");
    knob.slider.setValue (0.6);
    knob.setBounds (0, 0, 66, 84);
    benchpaint::paintFrames (state, knob);
    knob.setLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintKnob)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_PaintMeter (benchmark::State& state)
{
    std::atomic<float> level { 0.5f };
    Meter meter (&level);
    meter.setBounds (0, 0, 10, 84);
    benchpaint::paintFrames (state, meter);
}
BENCHMARK (BM_PaintMeter)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
