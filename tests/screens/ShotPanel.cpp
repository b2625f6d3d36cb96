// The whole panel with the built-in loops and a built beat, and the editor window at a first size.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/TorvaEditor.h"

namespace
{
const screenshots::Registration panel { "panel", 1280, 1312, [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component> {
    p.rebuildBeat (0);
    auto content = std::make_unique<TorvaContent> (&p);
    sprak::retranslateTree (content.get());
    content->timerCallback();
    return content;
} };

// The editor as a window shows it: scaled to the size a 1040-pixel display gives.
const screenshots::Registration window { "window", 878, 900, [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component> {
    p.rebuildBeat (0);
    // The editor applies the stored language, so store the one this shot is for.
    if (auto settings = sprak::openLanguageSettings())
    {
        settings->setValue ("sprak", sprak::englishActive() ? "en" : "sv");
        settings->saveIfNeeded();
    }
    auto editor = std::make_unique<TorvaEditor> (p);
    editor->setSize (878, 900);
    editor->content->timerCallback();
    return editor;
} };
} // namespace
