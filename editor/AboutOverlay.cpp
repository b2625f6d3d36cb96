/*
 * Draws the about card and hides the overlay on any click. The constructor keeps the title and
 * version line and starts the overlay hidden. paint dims the whole overlay, then places every
 * element at fixed offsets from the 680 by 520 card that cardBounds centres, so the card keeps its
 * size whatever the overlay's size is. Each string passes through sprak::tr before drawing, and on
 * every paint the story's runs are laid out into a TextLayout wrapped at 592 pixels.
 */
#include "editor/AboutOverlay.h"

#include "kit/Sprak.h"

AboutOverlay::AboutOverlay (const juce::String& productTitle, const juce::String& version)
    : title (productTitle), versionLine (version)
{
    setVisible (false);
}

void AboutOverlay::mouseDown (const juce::MouseEvent&)
{
    setVisible (false);
}

juce::Rectangle<int> AboutOverlay::cardBounds (int width, int height)
{
    // The card's size is fixed and only its position follows the overlay: a 1000 by 800 overlay
    // gives x = 160 and y = 140, and an overlay narrower than 680 gives a negative x.
    return { (width - 680) / 2, (height - 520) / 2, 680, 520 };
}

void AboutOverlay::paint (juce::Graphics& g)
{
    // An alpha of 0xe6 (230 of 255) leaves the panel faintly visible behind the card.
    g.fillAll (Palette::window.withAlpha ((juce::uint8) 0xe6));

    const auto card = cardBounds (getWidth(), getHeight());
    const int x0 = card.getX();
    const int y0 = card.getY();
    const auto fx = (float) x0;
    const auto fy = (float) y0;

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (card.toFloat(), 8.0f);
    g.setColour (Palette::accent);
    // The half-pixel offset and the width and height one less than the card's keep the 1.2-pixel
    // outline inside the card's bounds.
    g.drawRoundedRectangle (fx + 0.5f, fy + 0.5f, 679.0f, 519.0f, 8.0f, 1.2f);

    // Warning stripes along the top edge, ten pixels on, ten off.
    {
        juce::Graphics::ScopedSaveState clip (g);
        // The clip keeps the slanted stripes inside the card's rounded sides and within a band ten
        // pixels high.
        g.reduceClipRegion (x0 + 1, y0, 678, 10);
        juce::Path stripes;
        // Each parallelogram is ten pixels wide and repeats every 20. Starting one period left of
        // the card fills the corner with the right half of a stripe.
        for (int c = x0 - 19; c < x0 + 679; c += 20)
        {
            const auto fc = (float) c;
            stripes.startNewSubPath (fc, fy + 10.0f);
            stripes.lineTo (fc + 10.0f, fy);
            stripes.lineTo (fc + 20.0f, fy);
            stripes.lineTo (fc + 10.0f, fy + 10.0f);
            stripes.closeSubPath();
        }
        g.fillPath (stripes);
    }

    const auto text = [&] (const juce::String& s, juce::Rectangle<int> r, juce::Justification j) {
        g.drawText (s, r, j, true);
    };

    g.setColour (Palette::accent);
    g.setFont (tv::font (46.0f, true).withHorizontalScale (0.8f));
    // The series and maker names are names: the same in both languages.
    text (sprak::tr ("TORVA"), { x0 + 44, y0 + 38, 592, 48 }, juce::Justification::centredLeft);

    g.setColour (Palette::dim);
    g.setFont (tv::font (10.5f));
    text (sprak::tr ("KVARNSTORM · GJUTERIET"), { x0 + 44, y0 + 86, 592, 16 }, juce::Justification::centredLeft);

    g.setColour (Palette::text);
    g.setFont (tv::font (24.0f, true));
    text (sprak::tr (sprak::aboutHeadline()), { x0 + 44, y0 + 128, 592, 30 }, juce::Justification::centredLeft);

    juce::AttributedString story;
    story.setLineSpacing (5.0f);
    story.setWordWrap (juce::AttributedString::byWord);
    story.setJustification (juce::Justification::left);
    const auto& runs = sprak::aboutStory();
    for (size_t i = 0; i < runs.size(); ++i)
    {
        // Runs 1 and 3 of the story are drawn bold in the accent colour, and the others in plain
        // text colour.
        const bool highlighted = i == 1 || i == 3;
        story.append (sprak::tr (runs[i]), tv::font (14.5f, highlighted), highlighted ? Palette::accent : Palette::text);
    }
    juce::TextLayout layout;
    layout.createLayout (story, 592.0f);
    // A story longer than the box is cut at its bottom, never scrolled or shrunk.
    const juce::Rectangle<float> storyBox (fx + 44.0f, fy + 170.0f, 592.0f, juce::jmin (layout.getHeight() + 4.0f, 322.0f));
    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (storyBox.getSmallestIntegerContainer());
        layout.draw (g, storyBox);
    }

    g.setColour (Palette::dim);
    g.setFont (tv::font (10.5f));
    const juce::Rectangle<int> footer (x0 + 44, y0 + 480, 592, 18);
    // Both footer lines share one rectangle, with the title and version justified left and the
    // closing hint justified right.
    text (title + sprak::tr ("  ·  ") + versionLine, footer, juce::Justification::centredLeft);
    text (sprak::tr ("Klicka för att stänga"), footer, juce::Justification::centredRight);
}
