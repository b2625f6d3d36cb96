#pragma once

// The drawing vocabulary every view shares: the colour constants, the lane colours and names, the
// section frame, the look-and-feel the main panel installs for itself and its children, and the
// parameter knob.
#include "kit/JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace Palette
{
inline const juce::Colour panel { 0xff1a1c1e };
inline const juce::Colour text { 0xffd9d6cf };
inline const juce::Colour window { 0xff121314 };
inline const juce::Colour dim { 0xff8b8e91 };
inline const juce::Colour panelOutline { 0xff2c2f32 };
inline const juce::Colour field { 0xff232527 };
inline const juce::Colour accent { 0xffff8a1f };
inline const juce::Colour cyan { 0xff4fd1e0 };
inline const juce::Colour outline { 0xff34383b };
} // namespace Palette

// Lane order KICK, VIRVEL, HAT, PERC, TON, TEXTUR. Lanes outside 0..5 take the nearest end.
juce::Colour laneColour (int lane);

// The lane names, shown untranslated.
extern const std::array<const char*, 6> laneNames;

// One section frame: rounded panel, outline, and a title (left) and subtitle (right) on one line.
// An empty title draws the frame alone.
void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle);

// The background of one row of the program's lists: the selection, else every other row a shade
// darker, so long lists read across.
void drawListRowBackground (juce::Graphics& g, int row, int width, int height, bool selected);

class TvLnF : public juce::LookAndFeel_V4
{
public:
    TvLnF();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getPopupMenuFont() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;
};

// A rotary control bound to one parameter, with its caption and value text in a 26-pixel band
// below the dial. Usable unattached.
class Knob : public juce::Component
{
public:
    Knob();
    ~Knob() override;

    // Binds the knob to a parameter of the tree (replacing any earlier binding) and sets its
    // caption (Swedish; translated when drawn). Double-click or Alt-click returns to the default.
    void attach (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, const juce::String& caption);

    // The colour of the value arc.
    void setAccent (juce::Colour colour);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;
    juce::String label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    static constexpr int captionBand = 26;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
