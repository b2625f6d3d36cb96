// The small widgets and the about card.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/AboutOverlay.h"
#include "editor/Widgets.h"
#include "kit/Sprak.h"

namespace
{
struct WidgetRow : juce::Component
{
    WidgetRow()
    {
        // The two meters read these values through pointers: half level and full.
        level = 0.5f;
        hot = 1.0f;
        for (auto* c : std::initializer_list<juce::Component*> { &meter, &hotMeter, &build, &dice, &scene, &sceneOn, &drag })
            addAndMakeVisible (c);
        // This is set without notification, so no click handler runs for the B button.
        sceneOn.setToggleState (true, juce::dontSendNotification);
        // Runs after the children are added, so their captions are translated too.
        sprak::retranslateTree (this);
    }
    void resized() override
    {
        // The two meters stand side by side, the two buttons are stacked beside them, and the
        // scene and drag buttons are on the right, ending at x = 290.
        meter.setBounds (8, 8, 10, 84);
        hotMeter.setBounds (22, 8, 10, 84);
        build.setBounds (44, 8, 150, 40);
        dice.setBounds (44, 54, 150, 38);
        scene.setBounds (204, 8, 40, 28);
        sceneOn.setBounds (250, 8, 40, 28);
        drag.setBounds (204, 54, 86, 28);
    }
    // These are declared before the meters that point at them, so they are constructed first and
    // destroyed last.
    std::atomic<float> level, hot;
    Meter meter { &level }, hotMeter { &hot };
    DiceButton build { "BYGG BEAT", true }, dice { "KORS", false };
    SceneButton scene { "A" }, sceneOn { "B" };
    MidiDragButton drag;
};

const screenshots::Registration widgets { "widgets", 300, 100,
    [] (TorvaProcessor&) -> std::unique_ptr<juce::Component> { return std::make_unique<WidgetRow>(); } };

const screenshots::Registration about { "about", 1280, 1312, [] (TorvaProcessor&) -> std::unique_ptr<juce::Component> {
    // The card's text is the translated phrase with "1" appended.
    auto overlay = std::make_unique<AboutOverlay> ("TORVA", sprak::tr ("loop-kaos · bygge ") + "1");
    // The overlay is made visible explicitly before it is returned.
    overlay->setVisible (true);
    return overlay;
} };
} // namespace
