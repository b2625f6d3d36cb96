#pragma once

// Paints a component into an image once per iteration, at the scale given as the benchmark's
// argument (1 or 2), children included, the way a repaint of the window would.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace benchpaint
{
void paintFrames (benchmark::State& state, juce::Component& component);
}
