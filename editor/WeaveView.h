#pragma once

#include "engine/Pattern.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

class TorvaProcessor;

// What the timing view remembers of one lane between ticks.
struct WeaveLane
{
    static constexpr int historySize = 8;
    std::array<float, historySize> drags {};   // ms, a ring; writeIndex is the next slot to write
    int writeIndex = 0;
    int recorded = 0;                          // drags written so far, at most historySize
    int seenHits = 0, seenDwells = 0, seenBursts = 0, seenFlams = 0;
    float hitFlash = 0.0f, dwellFlash = 0.0f, burstFlash = 0.0f, flamFlash = 0.0f;
    float duckPeak = 0.0f;

    void record (float dragMs) noexcept;
};

// One drag dot of a lane row: its x in the view, diameter and alpha.
struct WeaveDot
{
    float x = 0.0f;
    float size = 0.0f;
    float alpha = 0.0f;
};

// The dots of a lane in drawing order, the older drags (one step back first) and then the newest
// on top; only drags that were recorded. gridWidth is the width of the 0-80 ms axis, which starts
// at x 54.
std::vector<WeaveDot> weaveDots (const WeaveLane& lane, float gridWidth);

// VÄVEN: how the FRIKTION rules bend each lane's timing. For every lane the drag of its last
// eight hits on a 0-80 ms axis, a flash on each hit, D, B and S marks for dwell bursts, follow-up
// bursts and interlock flams, a tint while the lane is ducked, and the LIM envelope along the
// bottom. It polls the processor's published values on its own 33 ms timer.
class WeaveView : public juce::Component,
                  private juce::Timer
{
public:
    explicit WeaveView (TorvaProcessor& processor);
    ~WeaveView() override;

    void paint (juce::Graphics& g) override;
    // One poll of the published values; the view's own timer calls it every 33 ms.
    void timerCallback() override;

    // The width of the drag axis for the current view width.
    float gridWidth() const noexcept;

    TorvaProcessor* processor;
    std::array<WeaveLane, tv::numLanes> lanes {};
    float limPeak = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WeaveView)
};
