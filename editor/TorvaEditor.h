#pragma once

// The editor window's content: the main panel scaled as a whole to the window, and the language
// button above it. A language switch builds a fresh panel.
#include "editor/TorvaContent.h"
#include "kit/Sprak.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TorvaEditor : public juce::AudioProcessorEditor
{
public:
    explicit TorvaEditor (TorvaProcessor& processor);
    ~TorvaEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void rebuildContent();
    void toggleLanguage();

    // The first scale for a display whose user area is this many pixels high (none: 1).
    static float firstScale (std::optional<int> userAreaHeight);

    static constexpr int minWidth = 512, minHeight = 524, maxWidth = 1920, maxHeight = 1968;
    static constexpr int displayMargin = 140;
    static constexpr float smallestFirstScale = 0.45f;
    static inline const juce::Rectangle<int> languageButtonBounds { 138, 24, 38, 14 };

    TorvaProcessor& processor;
    std::unique_ptr<TorvaContent> content;
    sprak::Knapp languageButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvaEditor)
};
