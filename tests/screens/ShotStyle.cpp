// The knob and a section frame, as the panel draws them.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/Style.h"
#include "engine/TextUtil.h"

namespace
{
struct KnobRow : juce::Component
{
    explicit KnobRow (TorvaProcessor& p)
    {
        // The ids, captions and accent are matched by index across the three arrays.
        const char* ids[] = { "kaos", "genv", "mutera" };
        const char* captions[] = { "KAOS", "LIM KUVERT", "MUTERA" };
        for (int i = 0; i < 3; ++i)
        {
            // The captions are read as UTF-8 strings.
            knobs[i].attach (p.parameters, ids[i], juce::CharPointer_UTF8 (captions[i]));
            addAndMakeVisible (knobs[i]);
        }
        knobs[1].setAccent (Palette::cyan);
        // The values are set after attaching, and genv takes a negative value, so the knobs show
        // 0.7 and -0.4.
        params::setPlainValue (p.parameters, "kaos", 0.7f);
        params::setPlainValue (p.parameters, "genv", -0.4f);
    }
    void resized() override
    {
        for (int i = 0; i < 3; ++i)
            knobs[i].setBounds (8 + i * 74, 8, 66, 84);
    }
    Knob knobs[3];
};

struct PanelSample : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        // The frame is drawn 6 pixels inside the component on every side.
        drawPanel (g, getLocalBounds().reduced (6), tv::utf8 ("FRIKTION"), tv::utf8 ("mästring"));
    }
};

const screenshots::Registration knob { "knob", 238, 100,
    [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component> { return std::make_unique<KnobRow> (p); } };

const screenshots::Registration panel { "sectionframe", 260, 90,
    [] (TorvaProcessor&) -> std::unique_ptr<juce::Component> { return std::make_unique<PanelSample>(); } };
} // namespace
