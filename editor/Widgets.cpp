/*
 * Paint and mouse handling for the panel's small widgets. A meter maps the published linear level
 * onto a dB scale. A dice button draws its face, a die and a translated caption from its size
 * alone. A scene button sends popup-menu clicks to a callback instead of pressing. A MIDI button
 * chooses by pointer travel between dragging a file out and revealing it, with a dragging flag
 * that blocks a second drag until the first completes.
 */
#include "editor/Widgets.h"

#include "kit/Desktop.h"
#include "kit/Sprak.h"

#include <cmath>

void Meter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    g.setColour (Palette::field);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 2.0f);

    const float v = level != nullptr ? level->load (std::memory_order_relaxed) : 0.0f;
    // Zero, negative or very quiet levels sit at the -48 dB floor; 0.5 gives about -6 dB, a bar
    // 42/48 ≈ 0.875 high.
    const float db = v > 0.0f ? juce::jmax (20.0f * std::log10 (v), -48.0f) : -48.0f;
    const float f = juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 48.0f);
    // Above -1 dB means a level above about 0.891.
    g.setColour (db > -1.0f ? Palette::accent : Palette::cyan);
    g.fillRoundedRectangle (0.0f, h - h * f, w, h * f, 2.0f);
}

void DiceButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // One pixel smaller and set off by 0.5, so the 1-px outline falls on pixel centres.
    const float w = (float) juce::jmax (getWidth() - 1, 0);
    const float h = (float) juce::jmax (getHeight() - 1, 0);

    auto face = big ? Palette::accent : Palette::field;
    if (down)
        face = face.brighter (0.15f);
    else if (highlighted)
        face = face.brighter (0.07f);

    const juce::Rectangle<float> frame (0.5f, 0.5f, w, h);
    g.setColour (face);
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (Palette::accent);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    const auto ink = big ? Palette::window : Palette::accent;
    g.setColour (ink);

    // The die is inset h/4 and is s - h/2 wide; the caption starts at s. For 200 × 41 (w 200, h
    // 40): s = 36, die 16 × 20 at 10.5, caption from 36.5.
    const float s = juce::jmin (w, 0.9f * h);
    const juce::Rectangle<float> die (0.5f + h / 4.0f, 0.5f + h / 4.0f, juce::jmax (s - h / 2.0f, 0.0f), juce::jmax (h / 2.0f, 0.0f));
    g.drawRoundedRectangle (die, 2.5f, 1.4f);

    // The face of a three: corner, centre, corner.
    const float pip = 0.16f * die.getWidth();
    const juce::Point<float> pips[] = {
        { die.getX() + 0.28f * die.getWidth(), die.getY() + 0.28f * die.getHeight() },
        die.getCentre(),
        { die.getRight() - 0.28f * die.getWidth(), die.getBottom() - 0.28f * die.getHeight() },
    };
    for (auto p : pips)
        g.fillEllipse (p.x - pip / 2.0f, p.y - pip / 2.0f, pip, pip);

    g.setFont (tv::font (13.0f, true));
    // The name is translated on every paint, so a language switch shows on the next repaint.
    g.drawText (sprak::tr (getName()), juce::Rectangle<float> (s + 0.5f, 0.5f, juce::jmax (w - s - 4.0f, 0.0f), h),
                juce::Justification::centredLeft, false);
}

void SceneButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // Not a press: no state change and no click follows.
        if (onRightClick)
            onRightClick();
        return;
    }
    // Every other button goes to TextButton, which presses as usual.
    juce::TextButton::mouseDown (e);
}

MidiDragButton::MidiDragButton() : juce::TextButton (sprak::tr ("DRA MIDI")) {}

void MidiDragButton::mouseDrag (const juce::MouseEvent& e)
{
    juce::TextButton::mouseDrag (e);
    // Each gesture starts at most one drag-out, and only after 6 px of travel; dragging stays set
    // until the drag's completion callback clears it.
    if (dragging || e.getDistanceFromDragStart() < dragThreshold || ! makeFile)
        return;

    dragging = true;
    const auto file = makeFile();
    // The completion may arrive after the button is gone; the pointer is then null and nothing is
    // written.
    juce::Component::SafePointer<MidiDragButton> safe (this);
    const bool started = file.existsAsFile()
                         && gj::dragFileOut (file, this, [safe] {
                                if (safe != nullptr)
                                    safe->dragging = false;
                            });
    // A drag that never started has no completion to wait for.
    if (! started)
        dragging = false;
}

void MidiDragButton::mouseUp (const juce::MouseEvent& e)
{
    juce::Component::SafePointer<MidiDragButton> safe (this);
    juce::TextButton::mouseUp (e); // the button's own click comes first, and may delete it
    if (safe == nullptr)
        return;

    // Under 6 px of travel the release counts as a click and reveals the file instead; exists()
    // also accepts a directory here, unlike the drag's existsAsFile().
    if (e.getDistanceFromDragStart() < dragThreshold && makeFile)
    {
        // With nothing to show, nothing is started.
        const auto file = makeFile();
        if (file.exists())
            gj::revealInFileManager (file);
        dragging = false;
    }
}
