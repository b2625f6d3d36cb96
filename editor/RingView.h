#pragma once

#include "engine/Pattern.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TorvaProcessor;

// Bars until every sounding lane is back on its first step together: 1 when they line up every
// bar (or no lane takes part), 0 when they do not within 9999 bars. Muted lanes, lanes without an
// on step within their length and TAKT lanes (one cycle per bar by definition) take no part.
int laneCycleBars (const tv::Pattern& pattern);

// The lane-cycle sentence shown under RUNDGÅNG, translated. driftChoice and ettanChoice are the
// raw values of the "drift" and "ettan" choice parameters.
juce::String laneCycleText (const tv::Pattern& pattern, float driftChoice, float ettanChoice);

// The same with the processor's current "drift" and "ettan".
juce::String laneCycleText (const tv::Pattern& pattern, const TorvaProcessor& processor);

// The six lanes as concentric rings of step dots, KICK innermost, the sounding step lit while the
// beat plays. The panel copies the live pattern into `pattern` when it changes and repaints the
// view every tick; painting reads only that copy and the processor's published atomics.
class RingView : public juce::Component
{
public:
    explicit RingView (TorvaProcessor& processor);
    ~RingView() override;

    void paint (juce::Graphics& g) override;

    TorvaProcessor* processor;
    tv::Pattern pattern {};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingView)
};
