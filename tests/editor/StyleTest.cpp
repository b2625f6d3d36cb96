// The shared drawing vocabulary: lane colours, the section frame, the look-and-feel's buttons and
// combo boxes, and the knob's arcs, band and default reset.
#include "editor/EditorTestSupport.h"
#include "editor/Style.h"

namespace
{
using editortest::pixel;

TEST (Style, LaneColoursClampAndNamesStayUntranslated)
{
    struct Case { int lane; juce::uint32 argb; };
    for (auto c : { Case { -3, 0xffff8a1f }, Case { 0, 0xffff8a1f }, Case { 2, 0xff4fd1e0 }, Case { 3, 0xffc96a16 },
                    Case { 5, 0xff2ea7b5 }, Case { 9, 0xff2ea7b5 } })
        EXPECT_EQ (laneColour (c.lane).getARGB(), c.argb) << c.lane;
    EXPECT_STREQ (laneNames[1], "VIRVEL");
}

struct PanelPainter : juce::Component
{
    juce::String title, subtitle;
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        drawPanel (g, getLocalBounds().reduced (4), title, subtitle);
    }
};

TEST (Style, PanelFrameWithAndWithoutTitle)
{
    PanelPainter p;
    p.setBounds (0, 0, 200, 60);
    p.subtitle = "undertitel";
    EXPECT_EQ (pixel (p, 2, 30), juce::Colours::black);
    EXPECT_EQ (pixel (p, 100, 40), Palette::panel);
    EXPECT_EQ (pixel (p, 4, 30), Palette::panelOutline);

    // No title: the frame alone, even with a subtitle, so the title row stays empty.
    const auto image = p.createComponentSnapshot (p.getLocalBounds());
    for (int x = 16; x < 190; ++x)
        for (int y = 12; y < 28; ++y)
            ASSERT_EQ (image.getPixelAt (x, y), Palette::panel) << x << "," << y;

    p.title = "BEATET";
    const auto titled = p.createComponentSnapshot (p.getLocalBounds());
    int lit = 0;
    for (int x = 16; x < 60; ++x)
        for (int y = 12; y < 28; ++y)
            lit += titled.getPixelAt (x, y) != Palette::panel ? 1 : 0;
    EXPECT_GT (lit, 10);
}

struct LnFHost : juce::Component
{
    TvLnF lnf;
    LnFHost() { setLookAndFeel (&lnf); }
    ~LnFHost() override { setLookAndFeel (nullptr); }
};

TEST (Style, ButtonFillAndOutlineFollowToggleAndHover)
{
    LnFHost host;
    juce::TextButton button ("");
    host.addAndMakeVisible (button);
    host.setBounds (0, 0, 80, 30);
    button.setBounds (0, 0, 80, 30);

    struct Case { bool on; juce::Button::ButtonState state; juce::Colour fill, outline; };
    const Case cases[] = {
        { false, juce::Button::buttonNormal, Palette::field, Palette::outline },
        { false, juce::Button::buttonOver, Palette::field.brighter (0.06f), {} }, // translucent orange outline
        { true, juce::Button::buttonNormal, Palette::accent, Palette::accent },
        { true, juce::Button::buttonDown, Palette::accent.brighter (0.15f), Palette::accent.brighter (0.15f) },
    };
    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setState (c.state);
        EXPECT_EQ (pixel (button, 40, 20), c.fill) << c.on << " " << (int) c.state;
        if (c.state != juce::Button::buttonOver)
            EXPECT_EQ (pixel (button, 0, 15), c.outline) << c.on << " " << (int) c.state;
        else
            EXPECT_NE (pixel (button, 0, 15), Palette::outline);
    }
    EXPECT_FLOAT_EQ (host.lnf.getTextButtonFont (button, 40).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (host.lnf.getTextButtonFont (button, 20).getHeight(), 10.0f);
    EXPECT_TRUE (host.lnf.getTextButtonFont (button, 20).isBold());
}

// A knob drawn by the panel's look-and-feel, as in the panel.
class KnobTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        knob.setLookAndFeel (&lnf);
        knob.setBounds (0, 0, 100, 126); // a 100 x 100 dial above the band
    }
    void TearDown() override
    {
        knob.setLookAndFeel (nullptr);
        knob.attachment.reset(); // the binding goes before the processor that owns its parameter
        ProcessorFixture::TearDown();
    }

    // The colour on the middle of the arc's stroke at an angle (clockwise from twelve o'clock).
    juce::Colour onArc (float angle)
    {
        const float r = (96.0f - 96.0f * 0.09f) / 2.0f;
        return pixel (knob, juce::roundToInt (50.0f + r * std::sin (angle)), juce::roundToInt (50.0f - r * std::cos (angle)));
    }

    static constexpr float pi = juce::MathConstants<float>::pi;
    TvLnF lnf;
    Knob knob;
};

TEST_F (KnobTest, ValueArcStartsAtTheTopForBipolarRanges)
{
    // genv spans -1..1: its arc grows from the top centre towards the value; a 0..1 knob's arc
    // grows from the start angle. Unlit track shows the track colour.
    struct Case { const char* id; float plain; bool leftLit; bool upperRightLit; };
    for (auto c : { Case { "genv", 0.8f, false, true }, Case { "genv", -0.8f, true, false },
                    Case { "kaos", 0.8f, true, true }, Case { "kaos", 0.05f, false, false } })
    {
        knob.attach (processor->parameters, c.id, "KNOB");
        knob.slider.setValue (c.plain, juce::sendNotificationSync);
        EXPECT_EQ (onArc (1.5f * pi), c.leftLit ? Palette::accent : Palette::panelOutline) << c.id << " " << c.plain;
        EXPECT_EQ (onArc (2.1f * pi), c.upperRightLit ? Palette::accent : Palette::panelOutline) << c.id << " " << c.plain;
    }
}

TEST_F (KnobTest, DisabledArcIsDimAndShortKnobIsAllBand)
{
    knob.attach (processor->parameters, "kaos", "KAOS");
    knob.slider.setValue (1.0, juce::sendNotificationSync);
    knob.setAccent (Palette::cyan);
    EXPECT_EQ (onArc (1.5f * pi), Palette::cyan);
    knob.setEnabled (false);
    EXPECT_EQ (onArc (1.5f * pi), Palette::dim);

    knob.setBounds (0, 0, 60, 20);
    EXPECT_EQ (knob.slider.getHeight(), 0);
}

TEST_F (KnobTest, DoubleClickReturnsToTheParameterDefault)
{
    knob.attach (processor->parameters, "genv", "GENV");
    auto* parameter = processor->parameters.getParameter ("genv");
    const auto defaultPlain = parameter->convertFrom0to1 (parameter->getDefaultValue());

    knob.slider.setValue (0.9, juce::sendNotificationSync);
    EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (knob.slider.getDoubleClickReturnValue(), (double) defaultPlain);

    // Attaching again replaces the binding and its caption.
    knob.attach (processor->parameters, "kaos", "KAOS");
    EXPECT_EQ (knob.label, "KAOS");
    knob.slider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("kaos")->load(), 0.25f, 1e-6f);
}
} // namespace
