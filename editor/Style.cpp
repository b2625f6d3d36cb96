/*
 * Implements the shared drawing helpers declared in Style.h. Lane colours and names are two
 * parallel six-entry tables indexed by lane. drawPanel and drawListRowBackground paint frames and
 * rows straight into a Graphics. TvLnF sets the palette as default colour ids in its constructor
 * and overrides button, combo box and rotary drawing to use it. Knob hosts a slider that resized
 * keeps above a 26-pixel band. attach binds the slider to a parameter and gives it the parameter's
 * default for double-click, and paint fills the band with the caption and the current value text.
 */
#include "editor/Style.h"

#include "kit/Sprak.h"

juce::Colour laneColour (int lane)
{
    // Built on first use; static initialisation is thread-safe.
    static const std::array<juce::Colour, 6> laneColours { juce::Colour (0xffff8a1f), juce::Colour (0xffb9b6ae),
                                                           juce::Colour (0xff4fd1e0), juce::Colour (0xffc96a16),
                                                           juce::Colour (0xffffb066), juce::Colour (0xff2ea7b5) };
    // Clamping makes out-of-range lanes safe: lane -1 draws as lane 0 and lane 9 as lane 5.
    return laneColours[(size_t) juce::jlimit (0, 5, lane)];
}

// Same order as the colour table, so one lane index picks both.
const std::array<const char*, 6> laneNames { "KICK", "VIRVEL", "HAT", "PERC", "TON", "TEXTUR" };

void drawListRowBackground (juce::Graphics& g, int row, int width, int height, bool selected)
{
    // Selection wins over the stripe. Even unselected rows are left unpainted and show the list's
    // own background.
    if (selected)
    {
        g.setColour (Palette::field.brighter (0.12f));
        g.fillRect (0, 0, width, height);
    }
    else if (row % 2 == 1)
    {
        g.setColour (Palette::panel.withAlpha ((juce::uint8) 0x99));
        g.fillRect (0, 0, width, height);
    }
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle)
{
    const auto x = (float) area.getX();
    const auto y = (float) area.getY();
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (area.toFloat(), 6.0f);
    g.setColour (Palette::panelOutline);
    // The half-pixel inset keeps the 1-pixel stroke inside the area, and jmax stops a tiny area
    // from giving a negative size.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 1.0f);

    if (title.isEmpty())
        return;

    const juce::Rectangle<int> line (area.getX() + 12, area.getY() + 8, juce::jmax (area.getWidth() - 24, 0),
                                     juce::jmin (juce::jmax (area.getHeight() - 16, 0), 16));
    g.setColour (Palette::text);
    g.setFont (tv::font (13.0f, true));
    g.drawText (sprak::tr (title), line, juce::Justification::centredLeft, true);

    if (subtitle.isEmpty())
        return;
    g.setColour (Palette::dim);
    g.setFont (tv::font (10.0f));
    // The subtitle shares the title's rectangle, right-justified, so a long title and subtitle can
    // overlap.
    g.drawText (sprak::tr (subtitle), line, juce::Justification::centredRight, true);
}

//==============================================================================
TvLnF::TvLnF()
{
    // These are look-and-feel defaults; a colour set on a component itself takes precedence when
    // it is looked up with findColour.
    setColour (juce::ResizableWindow::backgroundColourId, Palette::window);
    setColour (juce::TextButton::buttonColourId, Palette::field);
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::window);
    setColour (juce::ComboBox::backgroundColourId, Palette::field);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::ComboBox::arrowColourId, Palette::accent);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::window);
    setColour (juce::PopupMenu::headerTextColourId, Palette::dim);
    setColour (juce::Slider::rotarySliderFillColourId, Palette::accent);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxBackgroundColourId, Palette::field);
    setColour (juce::Slider::textBoxOutlineColourId, Palette::outline);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::ListBox::backgroundColourId, Palette::panel);
    setColour (juce::ScrollBar::thumbColourId, Palette::outline);
    setColour (juce::ToggleButton::textColourId, Palette::text);
    setColour (juce::ToggleButton::tickColourId, Palette::accent);
}

void TvLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                  bool highlighted, bool down)
{
    const auto w = (float) juce::jmax (button.getWidth() - 1, 0);
    const auto h = (float) juce::jmax (button.getHeight() - 1, 0);
    const juce::Rectangle<float> frame (0.5f, 0.5f, w, h);

    const bool on = button.getToggleState();
    // findColour, so a colour set on the button itself wins over the look-and-feel's.
    auto fill = on ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;
    // Pressed outranks hover, so a held button shows the stronger brightening.
    if (down)
        fill = fill.brighter (0.15f);
    else if (highlighted)
        fill = fill.brighter (0.06f);

    g.setColour (fill);
    g.fillRoundedRectangle (frame, 4.0f);

    // A toggled-on button gets an outline in its own fill colour, so it shows no edge. A hovered
    // button gets a translucent accent edge, and any other button gets the plain outline.
    const auto outlineColour = on ? fill : highlighted ? Palette::accent.withAlpha ((juce::uint8) 0x99) : Palette::outline;
    g.setColour (outlineColour);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);
}

juce::Font TvLnF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Half the button height, capped at 13. A 20-pixel button gets 10, and a 40-pixel one gets 13.
    return tv::font (juce::jmin ((float) buttonHeight * 0.5f, 13.0f), true);
}

void TvLnF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The button geometry passed in is ignored; the arrow is always drawn 14 pixels from the right
    // edge.
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (Palette::field);
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (box.hasKeyboardFocus (true) ? Palette::accent : Palette::outline);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    const float x = (float) width - 14.0f;
    const float y = (float) height * 0.5f;
    juce::Path arrow;
    // A downward triangle 8 pixels wide and 5 high, centred on x.
    arrow.addTriangle (x - 4.0f, y - 2.0f, x + 4.0f, y - 2.0f, x, y + 3.0f);
    g.setColour (Palette::accent);
    g.fillPath (arrow);
}

juce::Font TvLnF::getComboBoxFont (juce::ComboBox&)
{
    return tv::font (13.0f, true);
}

void TvLnF::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 18 pixels from the right edge, which leaves room for the arrow drawn at width
    // - 18 to width - 10.
    label.setBounds (6, 1, box.getWidth() - 24, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font TvLnF::getPopupMenuFont()
{
    return tv::font (14.0f);
}

void TvLnF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                              float startAngle, float endAngle, juce::Slider& slider)
{
    // A 2-pixel margin all round, with the dial drawn in the largest square, of side d, centred in
    // what is left.
    const float wi = (float) juce::jmax (width - 4, 0);
    const float hi = (float) juce::jmax (height - 4, 0);
    const float d = juce::jmin (wi, hi);
    const float left = (float) x + 2.0f + wi / 2.0f - d / 2.0f;
    const float top = (float) y + 2.0f + hi / 2.0f - d / 2.0f;

    // Example: d = 60 gives a line width of 5.4 and a radius of 27.3. Below d of about 28, the 2.5
    // floor takes over.
    const float lw = juce::jmax (d * 0.09f, 2.5f);
    const float r = juce::jmax (d - lw, 0.0f) / 2.0f;
    const float cx = left + lw / 2.0f + r;
    const float cy = top + lw / 2.0f + r;
    const float a = startAngle + sliderPos * (endAngle - startAngle);
    const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (Palette::panelOutline);
    g.strokePath (track, stroke);

    // A range that spans zero reads as bipolar: its arc grows from the top centre.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // jmin and jmax let the arc run either way from its start. For a range of -1 to 1, a value of
    // 0 puts a on the midpoint and draws no arc, and negative values draw to the left.
    const float arcStart = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, juce::jmin (a, arcStart), juce::jmax (a, arcStart), true);
    g.setColour (slider.isEnabled() ? slider.findColour (juce::Slider::rotarySliderFillColourId) : Palette::dim);
    g.strokePath (value, stroke);

    // The centre disc is inset 1.7 line widths, which clears the arc's stroke.
    const float k = 1.7f * lw;
    const float b = juce::jmax (d - 2.0f * k, 0.0f);
    g.setColour (Palette::field);
    g.fillEllipse (left + k, top + k, b, b);
    g.setColour (Palette::outline);
    g.drawEllipse (left + k, top + k, b, b, 1.0f);

    juce::Path pointer;
    // The pointer is built upright about the origin, from 3 pixels inside the disc's top down 32%
    // of the disc. It is then rotated to the value angle and moved to the disc centre.
    pointer.addRoundedRectangle (-1.5f, 3.0f - b / 2.0f, 3.0f, b * 0.32f, 1.5f);
    pointer.applyTransform (juce::AffineTransform::rotation (a).translated (left + k + b / 2.0f, top + k + b / 2.0f));
    g.setColour (juce::Colour (0xfff2efe8));
    g.fillPath (pointer);
}

//==============================================================================
Knob::Knob()
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // A 1.5 pi (270-degree) sweep from 1.25 pi to 2.75 pi, which stops at both ends.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    // Double-click does nothing until attach supplies a parameter default.
    slider.setDoubleClickReturnValue (false, 0.0);
    // The caption band shows the value text, so the whole knob repaints with the value.
    slider.onValueChange = [this] { repaint(); };
    addAndMakeVisible (slider);
}

Knob::~Knob()
{
    // The binding to slider is released in the destructor body, while every member still exists.
    attachment.reset();
}

void Knob::attach (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, const juce::String& caption)
{
    // The old attachment goes first, so two attachments never drive the slider at once.
    attachment.reset();
    label = caption;
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, slider);

    if (auto* parameter = tree.getParameter (parameterId))
    {
        // The default is clamped to 0-1 and then converted to the parameter's own range, which is
        // the unit the attached slider shows.
        const auto normalised = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
        const auto plain = parameter->convertFrom0to1 (normalised);
        // Passing the Alt modifier makes an Alt-click reset as well as a double-click.
        slider.setDoubleClickReturnValue (true, (double) plain, juce::ModifierKeys::altModifier);
    }
    repaint();
}

void Knob::setAccent (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
}

void Knob::resized()
{
    slider.setBounds (0, 0, getWidth(), juce::jmax (getHeight() - captionBand, 0));
}

void Knob::paint (juce::Graphics& g)
{
    // t is the band, shrunk when the knob is shorter than 26 pixels. The caption takes at most its
    // top 12 pixels and the value the rest. A 100-pixel knob gives a caption at 74-86 and a value
    // at 86-100.
    const int t = juce::jmin (getHeight(), captionBand);
    const int yb = getHeight() - t;
    const int captionHeight = juce::jmin (t, 12);

    g.setColour (Palette::dim);
    g.setFont (tv::font (9.5f));
    g.drawText (sprak::tr (label), 0, yb, getWidth(), captionHeight, juce::Justification::centred, true);

    g.setColour (Palette::text);
    g.setFont (tv::font (11.0f, true));
    g.drawText (slider.getTextFromValue (slider.getValue()), 0, yb + captionHeight, getWidth(), t - captionHeight,
                juce::Justification::centred, true);
}
