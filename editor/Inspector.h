#pragma once

// The INSPEKTÖR section: every field of the selected step and the four sound values of its lane.
// Each control's callback builds a StepEdit from its value and hands it to applyEdit, which runs
// it on the live pattern inside the pattern lock. Step edits take no undo snapshot.
//
// For the owning panel:
//   - set selectedLane (0-5) and selectedStep (0-31) from the lane rows' selection, then refresh();
//   - call refresh() whenever patternVersion moved.
#include "processor/TorvaProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

// One edit of the selected step and its lane, run once inside the pattern lock.
using StepEdit = std::function<void (tv::Step&, tv::Lane&)>;

class Inspector : public juce::Component
{
public:
    explicit Inspector (TorvaProcessor& processor);
    ~Inspector() override;

    int selectedLane = 0;   // 0-5
    int selectedStep = 0;   // 0-31; the lane's length does not limit it

    // Loads every control from a locked copy of the live pattern, without notifications.
    void refresh();
    // Runs an edit on the selected step and lane under the pattern lock and bumps patternVersion.
    // Dropped while refresh loads the controls, or when the selection is out of range.
    void applyEdit (const StepEdit& edit);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TextButton onButton;
    juce::TextButton reverseButton;
    juce::ComboBox conditionBox;
    juce::ComboBox ratchetBox;
    juce::ComboBox smearBox;
    juce::ComboBox effectBoxes[2];
    juce::Slider levelSlider;
    juce::Slider pitchSlider;
    juce::Slider startSlider;
    juce::Slider effectAmountSliders[2];
    juce::Slider sweepSlider;
    juce::Slider filterSlider;
    juce::Slider driveSlider;
    juce::Slider echoSlider;

    // The row captions (already translated) with the control each row starts with, in row order.
    std::vector<std::pair<juce::String, juce::Component*>> labels;

    // The filter slider's value text: "av" in the middle, "LP n" below, "HP n" above.
    static juce::String filterText (double value);

private:
    void labelledSlider (juce::Slider& slider, double low, double high, double interval, const char* caption);
    void soundSlider (juce::Slider& slider, juce::Colour track);
    void onSliderChange (juce::Slider& slider, std::function<void (tv::Step&, tv::Lane&, float)> write);

    TorvaProcessor* processor;
    bool loading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Inspector)
};
