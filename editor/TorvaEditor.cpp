/*
 * Builds a TorvaContent panel at its design size and scales it as one piece to the window's width,
 * with the language button laid over it at the same scale. The first size follows the primary
 * display's height, and resizing keeps the design aspect ratio. A language toggle rebuilds the
 * panel on a later message-thread pass.
 */
#include "editor/TorvaEditor.h"

TorvaEditor::TorvaEditor (TorvaProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    // Comes before the first rebuildContent, so its retranslateTree works in the stored language.
    sprak::applyStoredLanguage();
    rebuildContent();

    languageButton.onColour = Palette::accent;
    languageButton.onClick = [this] { toggleLanguage(); };
    addAndMakeVisible (languageButton);

    std::optional<int> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea.getHeight();
    const float e = firstScale (userArea);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // The fixed ratio lets resized() take its scale from the width alone.
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) TorvaContent::designWidth / (double) TorvaContent::designHeight);
    setSize (juce::roundToInt ((float) TorvaContent::designWidth * e), juce::roundToInt ((float) TorvaContent::designHeight * e));
}

TorvaEditor::~TorvaEditor()
{
    removeChildComponent (&languageButton);
    content.reset();
}

float TorvaEditor::firstScale (std::optional<int> userAreaHeight)
{
    if (! userAreaHeight.has_value())
        return 1.0f;
    // With a 1000-pixel user area this gives (1000 - 140) / designHeight, held between 0.45 and 1,
    // so the window never opens larger than the design.
    const float e = (float) (*userAreaHeight - displayMargin) / (float) TorvaContent::designHeight;
    return juce::jlimit (smallestFirstScale, 1.0f, e);
}

void TorvaEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::window);
}

void TorvaEditor::resized()
{
    const float s = (float) getWidth() / (float) TorvaContent::designWidth;
    const auto scale = juce::AffineTransform::scale (s);
    if (content != nullptr)
    {
        content->setTransform (scale);
        content->setBounds (0, 0, TorvaContent::designWidth, TorvaContent::designHeight);
    }
    languageButton.setTransform (scale);
    languageButton.setBounds (languageButtonBounds);
}

void TorvaEditor::rebuildContent()
{
    // The old panel is destroyed before the new one is made, so the two never exist together.
    content.reset();
    content = std::make_unique<TorvaContent> (&processor);
    sprak::retranslateTree (content.get());
    addAndMakeVisible (*content);
    // The new panel is added last and would otherwise cover the button.
    languageButton.toFront (false);
    languageButton.repaint();
    // While the constructor runs the width is still 0; its later setSize lays the panel out
    // instead.
    if (getWidth() > 0)
        resized();
}

void TorvaEditor::toggleLanguage()
{
    // Stores the choice at once; a failed write changes the panel all the same.
    sprak::toggleLanguage();
    // The rebuild runs later, and this pointer turns null if the editor is deleted before then.
    juce::Component::SafePointer<TorvaEditor> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->rebuildContent();
    });
}
