#pragma once

// The panel's small components: the output meter, the dice button, the scene button that also
// answers a right click, and the button that drags a MIDI file out or shows it.
#include "editor/Style.h"

#include <atomic>
#include <functional>

// A bar of the output level from -48 dB to 0 dB, cyan, orange above -1 dB. It only reads the
// processor's published level, which already decays, so it has no ballistics of its own.
class Meter : public juce::Component
{
public:
    explicit Meter (const std::atomic<float>* levelToShow) : level (levelToShow) {}

    void paint (juce::Graphics&) override;

    const std::atomic<float>* level;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

// A rounded button with a drawn die and its component name as caption, for every randomising or
// building action. Big ones are orange with dark ink.
class DiceButton : public juce::Button
{
public:
    DiceButton (const juce::String& name, bool isBig) : juce::Button (name), big (isBig) {}

    const bool big;

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiceButton)
};

// A text button whose right click (the popup-menu click) calls onRightClick instead of pressing it.
class SceneButton : public juce::TextButton
{
public:
    explicit SceneButton (const juce::String& text) : juce::TextButton (text) {}
    ~SceneButton() override { onRightClick = nullptr; }

    void mouseDown (const juce::MouseEvent&) override;

    std::function<void()> onRightClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SceneButton)
};

// "DRA MIDI": dragged six pixels or more, it drags out the file makeFile gives; clicked, it shows
// that file in the file manager.
class MidiDragButton : public juce::TextButton
{
public:
    MidiDragButton();
    ~MidiDragButton() override { makeFile = nullptr; }

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<juce::File()> makeFile;
    bool dragging = false;

    static constexpr int dragThreshold = 6;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDragButton)
};
