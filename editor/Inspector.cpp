/*
 * Edits the selected step and its lane in the processor's live pattern. Every control's change
 * handler goes through applyEdit, which writes under patternLock and raises patternVersion.
 * refresh copies the pattern back into the controls with notifications off and the loading flag
 * set, so filling the controls never writes back. selectedLane and selectedStep choose the target.
 * resized stacks ten rows of controls below a header holding the on and reverse buttons, and paint
 * draws the header text and a caption beside each labelled control.
 */
#include "editor/Inspector.h"

#include "editor/LaneRow.h"
#include "editor/Style.h"
#include "engine/EffectIds.h"
#include "kit/JuceCompat.h"
#include "kit/Sprak.h"

#include <algorithm>
#include <cmath>

using sprak::tr;

juce::String Inspector::filterText (double value)
{
    // Maps the 0 to 1 filter value to -100 to 100 around the centre: 0.5 gives "av", 0.25 gives
    // (0.25 - 0.5) * 200 = -50, shown as "LP 50", and 0.8 gives "HP 60".
    const int v = juce::roundToInt ((value - 0.5) * 200.0);
    if (v == 0)
        return "av";
    return v < 0 ? "LP " + juce::String (-v) : "HP " + juce::String (v);
}

namespace
{
// Reads what filterText writes, and plain numbers as values.
double filterValue (const juce::String& text)
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase ("av"))
        return 0.5;
    // Keeping only digits, the point and the minus sign turns "LP 50" into 50, which maps back to
    // 0.5 - 50 / 200 = 0.25, and "HP 60" into 0.8. Text with neither prefix is taken as the raw 0
    // to 1 value.
    const double n = t.retainCharacters ("0123456789.-").getDoubleValue();
    if (t.startsWithIgnoreCase ("LP"))
        return 0.5 - n / 200.0;
    if (t.startsWithIgnoreCase ("HP"))
        return 0.5 + n / 200.0;
    return n;
}
} // namespace

Inspector::Inspector (TorvaProcessor& p) : processor (&p)
{
    onButton.setButtonText (tr ("PÅ"));
    reverseButton.setButtonText (tr ("BAKLÄNGES"));
    onButton.setClickingTogglesState (true);
    reverseButton.setClickingTogglesState (true);
    onButton.onClick = [this]
    {
        const bool on = onButton.getToggleState();
        applyEdit ([on] (tv::Step& s, tv::Lane&) { s.on = on; });
    };
    reverseButton.onClick = [this]
    {
        const bool reverse = reverseButton.getToggleState();
        applyEdit ([reverse] (tv::Step& s, tv::Lane&) { s.reverse = reverse; });
    };
    addAndMakeVisible (onButton);
    addAndMakeVisible (reverseButton);

    for (int c = 0; c < tv::numStepConditions; ++c)
        conditionBox.addItem (tr (conditionName (c)), c + 1);
    conditionBox.onChange = [this]
    {
        // Combo ids are the condition plus one, and id 0 (nothing selected) clamps to condition 0.
        const int condition = std::max (0, conditionBox.getSelectedId() - 1);
        applyEdit ([condition] (tv::Step& s, tv::Lane&) { s.condition = condition; });
    };
    labels.emplace_back (tr ("VILLKOR"), &conditionBox);
    addAndMakeVisible (conditionBox);

    // Number items are composed from translated word parts, so an English panel shows no Swedish.
    ratchetBox.addItem (tr ("1 slag"), 1);
    for (int n = 2; n <= 4; ++n)
        ratchetBox.addItem (juce::String (n) + tr (" slag"), n);
    ratchetBox.onChange = [this]
    {
        // Ratchet ids equal the hit count, 1 to 4, and id 0 clamps to 1.
        const int ratchet = std::max (1, ratchetBox.getSelectedId());
        applyEdit ([ratchet] (tv::Step& s, tv::Lane&) { s.ratchet = ratchet; });
    };
    labels.emplace_back (tr ("RATCHET · SMET"), &ratchetBox);
    addAndMakeVisible (ratchetBox);

    smearBox.addItem (tr ("ingen smet"), 1);
    for (int n = 2; n <= 8; ++n)
        smearBox.addItem (tr ("smet ") + juce::String (n) + tr (" steg"), n);
    smearBox.setTooltip (tr ("SMET: biten spelar vidare i loopen i så här många steg, i stället för att klippas vid nästa "
                             "slag. Bra på ton och textur."));
    smearBox.onChange = [this]
    {
        // Smear ids equal the step count, so id 1 is "ingen smet"; out-of-range ids are held to 1
        // to 8.
        const int smear = juce::jlimit (1, 8, smearBox.getSelectedId());
        applyEdit ([smear] (tv::Step& s, tv::Lane&) { s.smear = smear; });
    };
    addAndMakeVisible (smearBox);

    labelledSlider (levelSlider, 0.1, 1.0, 0.01, "STYRKA");
    onSliderChange (levelSlider, [] (tv::Step& s, tv::Lane&, float v) { s.level = v; });
    labelledSlider (pitchSlider, -24.0, 24.0, 1.0, "TONHÖJD");
    onSliderChange (pitchSlider, [] (tv::Step& s, tv::Lane&, float v) { s.semitones = (int) v; });
    labelledSlider (startSlider, 0.0, 0.9, 0.01, "START I BITEN");
    onSliderChange (startSlider, [] (tv::Step& s, tv::Lane&, float v) { s.startOffset = v; });

    // There are two effect locks, each a combo with an amount slider; k picks fxA and fxAmountA,
    // or fxB and fxAmountB.
    for (int k = 0; k < 2; ++k)
    {
        auto& box = effectBoxes[k];
        box.addItem (tr ("inget lås"), 1);
        for (int e = 0; e < tv::numEffects; ++e)
            box.addItem (tr (tv::effectName (e)), e + 2);
        box.onChange = [this, k]
        {
            // Item 1 means no lock and effect e has id e + 2, so subtracting 2 gives -1 for no
            // lock. Id 0 (nothing selected) gives -2, which is clamped to -1 as well.
            const int effect = juce::jlimit (-1, tv::numEffects - 1, effectBoxes[k].getSelectedId() - 2);
            applyEdit ([k, effect] (tv::Step& s, tv::Lane&)
                       {
                           (k == 0 ? s.fxA : s.fxB) = effect;
                           auto& amount = k == 0 ? s.fxAmountA : s.fxAmountB;
                           // A lock chosen at no amount would do nothing audible.
                           if (effect >= 0 && amount < 0.05f)
                               amount = 0.8f;
                       });
            // Refreshing after the edit shows any amount raised to 0.8 and enables or disables the
            // amount slider along with the lock.
            refresh();
        };
        labels.emplace_back (tr (k == 0 ? "EFFEKTLÅS 1" : "EFFEKTLÅS 2"), &box);
        addAndMakeVisible (box);

        auto& amount = effectAmountSliders[k];
        amount.setSliderStyle (juce::Slider::LinearHorizontal);
        amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 20);
        amount.setRange (0.0, 1.0, 0.01);
        amount.setColour (juce::Slider::trackColourId, Palette::cyan);
        amount.setColour (juce::Slider::backgroundColourId, Palette::field);
        // k is captured by value so each slider writes its own lock's amount after the loop has
        // ended.
        onSliderChange (amount, [k] (tv::Step& s, tv::Lane&, float v) { (k == 0 ? s.fxAmountA : s.fxAmountB) = v; });
        addAndMakeVisible (amount);
    }

    labelledSlider (sweepSlider, 0.0, 1.0, 0.01, "SPÅRET: SVEP");
    sweepSlider.setColour (juce::Slider::trackColourId, Palette::cyan);
    // Sweep, filter, drive and echo write to the lane rather than the step, so they change what
    // every step of that lane plays.
    onSliderChange (sweepSlider, [] (tv::Step&, tv::Lane& l, float v) { l.sweep = v; });

    soundSlider (filterSlider, Palette::cyan);
    // A double-click returns the slider to 0.5, which filterText shows as "av".
    filterSlider.setDoubleClickReturnValue (true, 0.5);
    filterSlider.textFromValueFunction = [] (double v) { return filterText (v); };
    filterSlider.valueFromTextFunction = [] (const juce::String& t) { return filterValue (t); };
    filterSlider.setTooltip (tr ("Spårets filter. Vänster = mörkare, höger = tunnare, mitten = av. Dubbelklick nollar."));
    onSliderChange (filterSlider, [] (tv::Step&, tv::Lane& l, float v) { l.filter = v; });
    labels.emplace_back (tr ("FILTER"), &filterSlider);
    // Redraws the text box so that it shows filterText's form instead of the plain number set
    // before the text function existed.
    filterSlider.updateText();

    soundSlider (driveSlider, Palette::accent);
    driveSlider.setTooltip (tr ("Spårets drive: mättar bara det här spåret"));
    onSliderChange (driveSlider, [] (tv::Step&, tv::Lane& l, float v) { l.drive = v; });
    labels.emplace_back (tr ("DRIVE · EKO"), &driveSlider);

    soundSlider (echoSlider, juce::Colour (0xffffb066));
    echoSlider.setTooltip (tr ("Hur mycket av spåret som skickas till ekot (ping-pong på 3/16)"));
    onSliderChange (echoSlider, [] (tv::Step&, tv::Lane& l, float v) { l.echo = v; });

    // Fills every control from the live pattern once, before any user edit.
    refresh();
}

Inspector::~Inspector() = default;

void Inspector::labelledSlider (juce::Slider& slider, double low, double high, double interval, const char* caption)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 20);
    slider.setRange (low, high, interval);
    slider.setColour (juce::Slider::trackColourId, Palette::accent);
    slider.setColour (juce::Slider::backgroundColourId, Palette::field);
    slider.setColour (juce::Slider::thumbColourId, Palette::text);
    labels.emplace_back (tr (caption), &slider);
    addAndMakeVisible (slider);
}

void Inspector::soundSlider (juce::Slider& slider, juce::Colour track)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
    slider.setRange (0.0, 1.0, 0.01);
    slider.setColour (juce::Slider::trackColourId, track);
    slider.setColour (juce::Slider::backgroundColourId, Palette::field);
    slider.setColour (juce::Slider::thumbColourId, Palette::text);
    addAndMakeVisible (slider);
}

void Inspector::onSliderChange (juce::Slider& slider, std::function<void (tv::Step&, tv::Lane&, float)> write)
{
    // The slider is a member, so the reference lives as long as the handler. The inner lambda may
    // hold write by reference because applyEdit runs it before returning.
    slider.onValueChange = [this, &slider, write = std::move (write)]
    {
        const float v = (float) slider.getValue();
        applyEdit ([&write, v] (tv::Step& s, tv::Lane& l) { write (s, l, v); });
    };
}

void Inspector::applyEdit (const StepEdit& edit)
{
    // Edits are dropped while refresh fills the controls and whenever the selection is outside the
    // pattern, so an unset selection writes nothing.
    if (loading || ! edit || selectedLane < 0 || selectedLane >= tv::numLanes || selectedStep < 0
        || selectedStep >= tv::maxSteps)
        return;
    // The write and the version increase happen under the same lock, and each accepted edit raises
    // patternVersion exactly once.
    const juce::SpinLock::ScopedLockType lock (processor->patternLock);
    auto& lane = processor->livePattern.lanes[selectedLane];
    edit (lane.step[selectedStep], lane);
    ++processor->patternVersion;
}

void Inspector::refresh()
{
    const auto pattern = processor->copyLivePattern();
    // Restoring the earlier value instead of false keeps an outer refresh guarded when refresh
    // runs inside another.
    const bool wasLoading = loading;
    loading = true;

    // Clamped indices let refresh show a step even for an out-of-range selection, which applyEdit
    // still refuses to write to.
    const auto& l = pattern.lanes[juce::jlimit (0, tv::numLanes - 1, selectedLane)];
    const auto& s = l.step[juce::jlimit (0, tv::maxSteps - 1, selectedStep)];
    const auto quiet = juce::dontSendNotification;
    onButton.setToggleState (s.on, quiet);
    reverseButton.setToggleState (s.reverse, quiet);
    conditionBox.setSelectedId (s.condition + 1, quiet);
    ratchetBox.setSelectedId (s.ratchet, quiet);
    // The stored smear is held to the box's ids 1 to 8, so a stored 0 shows "ingen smet".
    smearBox.setSelectedId (juce::jlimit (1, 8, (int) s.smear), quiet);
    levelSlider.setValue (s.level, quiet);
    pitchSlider.setValue (s.semitones, quiet);
    startSlider.setValue (s.startOffset, quiet);
    const int effects[2] { s.fxA, s.fxB };
    const float amounts[2] { s.fxAmountA, s.fxAmountB };
    for (int k = 0; k < 2; ++k)
    {
        effectBoxes[k].setSelectedId (effects[k] + 2, quiet);
        effectAmountSliders[k].setValue (amounts[k], quiet);
        // An amount slider is enabled only while its lock selects an effect.
        effectAmountSliders[k].setEnabled (effects[k] >= 0);
    }
    sweepSlider.setValue (l.sweep, quiet);
    filterSlider.setValue (l.filter, quiet);
    driveSlider.setValue (l.drive, quiet);
    echoSlider.setValue (l.echo, quiet);

    repaint();
    loading = wasLoading;
}

void Inspector::resized()
{
    auto r = getLocalBounds();
    // The header is 22 pixels high, or less on a shorter component. Reverse sits 96 pixels wide at
    // the right edge, then a 6-pixel gap, then the 44-pixel on button.
    auto top = r.removeFromTop (std::min (r.getHeight(), 22));
    auto place = [] (juce::Component& c, juce::Rectangle<int> cell, int width, int height)
    { c.setBounds (cell.getX() + (cell.getWidth() - width) / 2, cell.getY() + (cell.getHeight() - height) / 2, width, height); };
    place (reverseButton, top.removeFromRight (96), 96, 22);
    top.removeFromRight (6);
    place (onButton, top.removeFromRight (44), 44, 22);
    r.removeFromTop (6);

    // Ten rows share the remaining height after nine 3-pixel gaps, with rows at least 20 pixels
    // high. For example, a remaining height of 257 gives (257 - 27) / 10 = 23; a shorter inspector
    // pushes the last rows past its bottom edge.
    const int rh = std::max (20, (r.getHeight() - 27) / 10);
    // Controls start at x 96, which leaves the 90 pixels that paint uses for captions plus a
    // 6-pixel gap.
    const int cw = std::max (0, getWidth() - 96);
    // Paired rows split the control width with an 8-pixel gap: a width of 400 gives cw 304 and hw
    // 148, so the right control starts at 252 and is 148 wide.
    const int hw = std::min (cw, cw / 2 - 4);

    struct Row
    {
        juce::Component* left;
        juce::Component* right;   // null: the left control takes the whole width
    };
    const Row rows[] {
        { &conditionBox, nullptr },      { &ratchetBox, &smearBox },
        { &levelSlider, nullptr },       { &pitchSlider, nullptr },
        { &startSlider, nullptr },       { &effectBoxes[0], &effectAmountSliders[0] },
        { &effectBoxes[1], &effectAmountSliders[1] }, { &sweepSlider, nullptr },
        { &filterSlider, nullptr },      { &driveSlider, &echoSlider },
    };
    for (const auto& row : rows)
    {
        auto band = r.removeFromTop (rh);
        r.removeFromTop (3);
        // Each band is inset one pixel at its top and bottom.
        const int y = band.getY() + 1, h = std::max (0, band.getHeight() - 2);
        if (row.right == nullptr)
            row.left->setBounds (96, y, cw, h);
        else
        {
            row.left->setBounds (96, y, std::max (0, hw), h);
            const int rx = 96 + hw + 8;
            row.right->setBounds (rx, y, std::max (0, 96 + cw - rx), h);
        }
    }
}

void Inspector::paint (juce::Graphics& g)
{
    const int lane = juce::jlimit (0, tv::numLanes - 1, selectedLane);
    g.setColour (laneColour (lane));
    g.setFont (tv::font (14.0f, true));
    // The header names the lane and counts steps from 1.
    g.drawText (laneNames[(size_t) lane] + tr ("  ·  steg ") + juce::String (selectedStep + 1),
                juce::Rectangle<int> (0, 0, getWidth(), std::min (getHeight(), 22)), juce::Justification::centredLeft, true);

    g.setColour (Palette::dim);
    g.setFont (tv::font (9.5f, true));
    // Captions follow each labelled control's current y and height, so they line up only after
    // resized has placed the controls. Controls without a caption, such as smear and echo, share
    // the caption of the control on their row.
    for (const auto& [text, control] : labels)
        g.drawText (tr (text), juce::Rectangle<int> (0, control->getY(), 90, control->getHeight()),
                    juce::Justification::centredLeft, true);
}
