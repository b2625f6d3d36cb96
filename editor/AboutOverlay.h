#pragma once

// A card about the product and its maker over the dimmed panel. Created hidden; any click hides it.
#include "editor/Style.h"

class AboutOverlay : public juce::Component
{
public:
    AboutOverlay (const juce::String& productTitle, const juce::String& version);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Where the card lies in an overlay of this size.
    static juce::Rectangle<int> cardBounds (int width, int height);

    const juce::String title;
    const juce::String versionLine;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
