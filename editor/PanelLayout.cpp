// The panel's layout on its fixed design size, its painting and the markers drawn over its children.
#include "editor/TorvaContent.h"

#include "engine/TextUtil.h"
#include "kit/Sprak.h"

#include <cmath>

using sprak::tr;

namespace
{
// Lays out the panel on fixed pixel coordinates of its design size and paints everything that is
// not a child: the section frames, the header titles, the fetch status, the hint texts and the
// captions under the knobs. resized stores rectangles such as statusArea, liveArea and
// frictionGroupAreas that paint reads later, so paint depends on resized having run.
// paintOverChildren then draws marks over the children: the shown pattern, the chain position, and
// arcs for effects whose running amount differs from the knob. The caption arrays are indexed by
// knob position and must stay in the order the knobs are built.
const char* const grooveKnobCaptions[] { "mönstret lever, varje takt", "spåren roterar mot kicken", "slag rullas i 2–4 delar",
                                          "fill i sista takten av 8", "steg vänds varannan takt", "svaga slag tystare, kortare",
                                          "kicken trycker ner resten", "alla spår börjar om på ettan",
                                          "variationerna kommer tillbaka", "hur mycket DNA:t svänger" };
// Twelve captions, one for each effect knob, in the order buildKnasigt creates the knobs.
const char* const effectKnobCaptions[] { "hackar volymen i takt", "vänster mörkt, höger tunt", "färre bitar, grövre ljud",
                                         "kastar om sextondelarna", "små korn som hakar upp sig", "hoppar oktaver och kvinter",
                                         "fryser ett korn till ett surr", "upprepar slaget, tätare", "vänder bitar, större och oftare",
                                         "bandet saktar in", "skivan dras fram och tillbaka", "dub-eko på 3/16" };
// One heading per knob group, indexed by the group argument of layoutKnobGroup.
const char* const frictionGroupCaptions[] { "SLÄP PER SPÅR", "RÖRELSE", "LIM-MASTER" };

// Section frames in design pixels: paint draws them, and resized copies them into the member
// areas.
const juce::Rectangle<int> headerFrame { 12, 12, 1256, 66 };
const juce::Rectangle<int> loopsFrame { 12, 90, 1256, 180 };
const juce::Rectangle<int> beatFrame { 12, 282, 864, 300 };
const juce::Rectangle<int> inspectorFrame { 888, 282, 380, 300 };
const juce::Rectangle<int> grooveFrame { 12, 594, 1256, 132 };
const juce::Rectangle<int> frictionFrame { 12, 738, 1256, 176 };
// guld sits well below the FRIKTION frame, and resized places the KNASIGT area relative to guld's
// top.
const juce::Rectangle<int> guldFrame { 12, 1188, 1256, 112 };

// A caption under a knob: fitted, centred at the top, never squeezed.
void drawCaption (juce::Graphics& g, const char* caption, juce::Rectangle<int> knob, int width, int height)
{
    const auto centre = knob.getCentreX();
    // The caption hangs from the knob's bottom edge, centred on the knob's x, in up to two lines
    // of the given width.
    g.drawFittedText (tr (caption), { centre - width / 2, knob.getBottom(), width, height },
                      juce::Justification::centredTop, 2, 1.0f);
}
} // namespace

void TorvaContent::resized()
{
    headerArea = headerFrame;
    loopsArea = loopsFrame;
    beatArea = beatFrame;
    inspectorArea = inspectorFrame;
    grooveArea = grooveFrame;
    frictionArea = frictionFrame;
    guld.setBounds (guldFrame);
    // guldFrame's top is 1188, so KNASIGT spans 926 to 1176, leaving 12 px above guld.
    knasigtArea = { 12, guld.getY() - 262, 1256, 250 };

    // Header.
    logoArea = { 28, 20, 150, 50 };
    buildButton.setBounds (188, 26, 150, 38);
    crossButton.setBounds (344, 28, 82, 34);
    undoButton.setBounds (434, 28, 64, 34);
    fillButton.setBounds (506, 28, 64, 34);
    statusArea = { 580, 20, 116, 50 };
    // The order here differs from the build table, with UT last beside the meter: i = 6 gives x
    // 1056 to 1116, and the meter starts at 1126. The loop count of 7 must match this array.
    Knob* headerKnobs[] { &galenKnob, &tathetKnob, &svangKnob, &sensKnob, &limKnob, &bandKnob, &outKnob };
    for (int i = 0; i < 7; ++i)
        headerKnobs[i]->setBounds (696 + 60 * i, 14, 60, 64);
    meter.setBounds (1126, 24, 12, 42);
    playButton.setBounds (1148, 28, 104, 34);

    // LOOPAR.
    libraryButton.setBounds (104, 96, 96, 22);
    randomKitButton.setBounds (208, 96, 124, 22);
    splitButton.setBounds (340, 96, 100, 22);
    fetchButton.setBounds (448, 96, 116, 22);
    // Slots step 310 px with a width of 300: slot 2 spans 644 to 944.
    for (int k = 0; k < (int) slotViews.size(); ++k)
        slotViews[(size_t) k]->setBounds (24 + 310 * k, 124, 300, 136);
    // Same x and width as the section frames; when shown, it covers LOOPAR and BEATET from y 122
    // to 582.
    libraryView.setBounds (12, 122, 1256, 460);

    // BEATET.
    for (int i = 0; i < (int) patternButtons.size(); ++i)
        patternButtons[(size_t) i]->setBounds (102 + 28 * i, 287, 26, 22);
    chainButton.setBounds (336, 287, 58, 22);
    chainEditor.setBounds (398, 287, 120, 22);
    barsBox.setBounds (522, 287, 80, 22);
    midiDragButton.setBounds (608, 287, 74, 22);
    beatHintArea = { 692, 287, 172, 22 };
    for (int i = 0; i < (int) laneRows.size(); ++i)
        laneRows[(size_t) i]->setBounds (26, 316 + 43 * i, 836, 43);
    // When shown, the sound map covers the whole BEATET frame.
    soundMap.setBounds (beatFrame);

    // INSPEKTÖR.
    inspector.setBounds (902, 316, 352, 256);
    soundMapButton.setBounds (1160, 287, 96, 22);

    // GROOVE.
    recipeBox.setBounds (104, 599, 230, 22);
    dnaBox.setBounds (342, 599, 150, 22);
    grooveDice.setBounds (500, 599, 92, 22);
    for (int i = 0; i < (int) grooveKnobs.size(); ++i)
        grooveKnobs[(size_t) i]->setBounds (39 + 88 * i, 626, 66, 70);
    seedButton.setBounds (932, 626, 180, 30);
    recordButton.setBounds (932, 662, 180, 30);
    cycleTextArea = { 932, 692, 180, 26 };
    ringView.setBounds (1132, 602, 116, 116);

    // FRIKTION: three knob groups along one row, the timing view between the second and third.
    pocketDice.setBounds (112, 743, 150, 22);
    lockGrooveButton.setBounds (270, 743, 116, 22);
    // Knob indices follow buildFriction's order: 0 to 4 for the lane drags, 5 to 10 for the
    // movement knobs, 11 to 15 for the LIM master.
    layoutKnobGroup (0, 5, 58, 0);
    layoutKnobGroup (5, 6, 64, 1);
    // Fills the gap between group 1, which ends at 718, and group 2, which starts at 962.
    weaveView.setBounds (734, 776, 212, 130);
    layoutKnobGroup (11, 5, 58, 2);

    // KNASIGT and LIVE.
    knasigtDice.setBounds (112, 931, 100, 22);
    bussDice.setBounds (220, 931, 84, 22);
    for (int i = 0; i < (int) effectKnobs.size(); ++i)
        effectKnobs[(size_t) i]->setBounds (56 + 127 * (i % 6), 962 + 103 * (i / 6), 70, 81);
    kaosKnob.setBounds (809, 1002, 90, 110);
    liveArea = { 922, 962, 330, 206 };
    sceneButtons[0].setBounds (922, 982, 161, 30);
    sceneButtons[1].setBounds (1091, 982, 161, 30);
    crossfader.setBounds (938, 1018, 298, 26);
    for (int j = 0; j < (int) liveButtonViews.size(); ++j)
        liveButtonViews[(size_t) j]->setBounds (922 + 84 * (j % 4), 1052 + 47 * (j / 4), 78, 41);

    about.setBounds (getLocalBounds());
}

void TorvaContent::layoutKnobGroup (int first, int count, int cellWidth, int group)
{
    // The groups follow one another along the row: 290, 384 (then the timing view), 290 pixels.
    static constexpr int groupX[] { 28, 334, 962 };
    const int rowY = 776, rowHeight = 130;
    const int x = groupX[group];
    // Capped so that no group runs past x 1252: group 2 gives min (5 × 58, 290) = 290, which
    // reaches the cap exactly.
    const int width = juce::jmin (count * cellWidth, 1252 - x);
    // A 14 px strip on top holds the group heading, which paint draws with a rule after the
    // caption.
    frictionGroupAreas[(size_t) group] = { x, rowY, width, 14 };
    // The second condition stops at the end of frictionKnobs even if count asks for more.
    for (int i = 0; i < count && first + i < (int) frictionKnobs.size(); ++i)
        frictionKnobs[(size_t) (first + i)]->setBounds (x + cellWidth * i + 2, rowY + 14, cellWidth - 4, rowHeight - 14);
}

void TorvaContent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::window);
    // The header frame gets no title or hint; the logo text is drawn by hand below.
    drawPanel (g, headerFrame, {}, {});

    g.setColour (Palette::accent);
    g.setFont (tv::font (40.0f, true).withHorizontalScale (0.8f));
    g.drawText ("TORVA", juce::Rectangle<int> (28, 20, 150, 36), juce::Justification::centredLeft, true);
    g.setFont (tv::font (9.5f));
    g.drawText (tr ("LOOP-KAOS · GJUTERIET"), juce::Rectangle<int> (28, 56, 150, 14), juce::Justification::topLeft, true);

    // A failed fetch shows in the accent colour and in bold; otherwise the text is dim and
    // regular.
    g.setColour (fetchFailed ? Palette::accent : Palette::dim);
    g.setFont (tv::font (9.5f, fetchFailed));
    g.drawFittedText (fetchStatus, statusArea, juce::Justification::centredLeft, 2);

    drawPanel (g, loopsFrame, "LOOPAR", tv::utf8 ("dra in filer eller hela mappar · scrolla för nästa fil · högerklick töm"));
    drawPanel (g, beatFrame, "BEATET", {});
    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f));
    g.drawFittedText (tr ("klick väljer, igen slår av · alt av/på · shift accent · högerklick: bit"), beatHintArea,
                      juce::Justification::centredRight, 2);

    drawPanel (g, grooveFrame, "GROOVE", {});
    paintCaptions (g);

    g.setColour (Palette::text);
    g.setFont (tv::font (10.0f, true));
    g.drawFittedText (cycleText, cycleTextArea, juce::Justification::centredLeft, 2);

    g.setColour (Palette::dim);
    g.setFont (tv::font (9.5f));
    // Derived from grooveFrame: x 596, y 602, width 1256 - 598 - 150 = 508, and height capped at
    // 16. Each term is floored at zero, so a smaller frame cannot give negative sizes.
    const juce::Rectangle<int> grooveHint (grooveFrame.getX() + 584, grooveFrame.getY() + 8,
                                           juce::jmax (juce::jmax (grooveFrame.getWidth() - 598, 0) - 150, 0),
                                           juce::jmin (juce::jmax (grooveFrame.getHeight() - 16, 0), 16));
    g.drawFittedText (tr ("allt på noll = som vanligt · spårets egna regler: klicka på namnet"), grooveHint,
                      juce::Justification::centredLeft, 1);

    // The dot fades with mutationFlash and is skipped below 0.02. Example: 0.5 gives alpha 128, at
    // the first groove knob's top-right corner.
    if (mutationFlash > 0.02f && ! grooveKnobs.empty())
    {
        const auto first = grooveKnobs.front()->getBounds();
        const auto alpha = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (mutationFlash * 255.0f));
        g.setColour (Palette::accent.withAlpha (alpha));
        g.fillEllipse ((float) first.getRight() - 10.0f, (float) first.getY() + 2.0f, 7.0f, 7.0f);
    }

    drawPanel (g, inspectorFrame, tv::utf8 ("INSPEKTÖR"), {});
    drawPanel (g, frictionFrame, "FRIKTION", tv::utf8 ("allt på noll = rakt rutnät · kicken är ankaret"));

    g.setFont (tv::font (9.5f, true));
    for (size_t i = 0; i < frictionGroupAreas.size(); ++i)
    {
        const auto s = frictionGroupAreas[i];
        const auto caption = tr (frictionGroupCaptions[i]);
        g.setColour (Palette::dim);
        g.drawText (caption, s, juce::Justification::centredLeft, false);
        // The rule starts 10 px after the measured caption and ends 4 px before the strip's right
        // edge, and is drawn only when there is room.
        const int x0 = s.getX() + (int) g.getCurrentFont().getStringWidthFloat (caption) + 10;
        const int x1 = s.getRight() - 4;
        if (x1 > x0)
        {
            g.setColour (Palette::outline);
            g.fillRect (x0, s.getY() + s.getHeight() / 2, x1 - x0, 1);
        }
    }

    drawPanel (g, knasigtArea, "KNASIGT", tv::utf8 ("allt går i takt · KAOS vrider på rattarna själv, en knuff per slag"));
    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f));
    for (int i = 0; i < (int) effectKnobs.size(); ++i)
    {
        // The width is the distance between neighbouring centres minus 4 (127 - 4 = 123); the last
        // knob of a row, or of the list, has no neighbour and gets 76.
        const bool hasRightNeighbour = i % 6 != 5 && i + 1 < (int) effectKnobs.size();
        const int width = hasRightNeighbour ? effectKnobs[(size_t) i + 1]->getBounds().getCentreX()
                                                  - effectKnobs[(size_t) i]->getBounds().getCentreX() - 4
                                            : 76;
        drawCaption (g, effectKnobCaptions[i], effectKnobs[(size_t) i]->getBounds(), width, 24);
    }
    const auto kaos = kaosKnob.getBounds();
    g.drawFittedText (tr ("vrider på allt"), { kaos.getX() - 6, kaos.getBottom(), kaos.getWidth() + 12, 22 },
                      juce::Justification::centredTop, 2);

    // The LIVE block starts with a 1 px divider 9 px to the left of liveArea.
    const auto r = liveArea;
    g.setColour (Palette::panelOutline);
    g.fillRect (r.getX() - 9, r.getY(), 1, r.getHeight());
    g.setColour (Palette::text);
    g.setFont (tv::font (11.0f, true));
    g.drawText ("LIVE", juce::Rectangle<int> (r.getX(), r.getY(), 60, 14), juce::Justification::centredLeft, true);
    // The MIDI light is cyan while midiLightTicks is at least 1, and dim at half alpha otherwise.
    g.setColour (midiLightTicks >= 1 ? Palette::cyan : Palette::dim.withAlpha ((juce::uint8) 0x80));
    g.fillEllipse ((float) r.getRight() - 52.0f, (float) r.getY() + 3.0f, 8.0f, 8.0f);
    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f));
    g.drawText ("MIDI IN", juce::Rectangle<int> (r.getRight() - 40, r.getY(), 40, 14), juce::Justification::centredRight, true);

    const auto fader = crossfader.getBounds();
    g.setColour (Palette::text);
    g.setFont (tv::font (10.0f, true));
    // A and B flank the crossfader, each in a 12 px box just outside one end.
    g.drawText ("A", juce::Rectangle<int> (fader.getX() - 14, fader.getY(), 12, fader.getHeight()), juce::Justification::centred, true);
    g.drawText ("B", juce::Rectangle<int> (fader.getRight() + 2, fader.getY(), 12, fader.getHeight()), juce::Justification::centred, true);

    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f));
    g.drawFittedText (tr ("håll inne · släpper på 16-delen · MIDI: 48 FILL · 49–56 knapparna · 57 BYGG BEAT · CC1 crossfadern"),
                      { r.getX(), r.getBottom() - 26, r.getWidth(), 26 }, juce::Justification::centredLeft, 2);
}

void TorvaContent::paintCaptions (juce::Graphics& g)
{
    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f));
    for (int i = 0; i < (int) grooveKnobs.size(); ++i)
    {
        const bool last = i + 1 == (int) grooveKnobs.size();
        // 80 px for the last groove knob, otherwise the distance between neighbouring centres
        // minus 4, which is 84 with 88 px spacing.
        const int width = last ? 80
                               : grooveKnobs[(size_t) i + 1]->getBounds().getCentreX() - grooveKnobs[(size_t) i]->getBounds().getCentreX() - 4;
        drawCaption (g, grooveKnobCaptions[i], grooveKnobs[(size_t) i]->getBounds(), width, 22);
    }
}

void TorvaContent::paintOverChildren (juce::Graphics& g)
{
    // The about card and an open loop chooser cover the whole panel, marks and all.
    if (about.isVisible() || LoopChooser::isOpenOver (*this))
        return;

    // The library view would cover the pattern and chain marks, so they are drawn only while it is
    // hidden.
    if (! libraryView.isVisible())
    {
        // A 2.5 px cyan bar under the shown pattern's button, inset 3 px from each side.
        if (shownPattern >= 0 && shownPattern < (int) patternButtons.size())
        {
            const auto b = patternButtons[(size_t) shownPattern]->getBounds();
            g.setColour (Palette::cyan);
            g.fillRoundedRectangle ((float) b.getX() + 3.0f, (float) b.getBottom() + 1.0f, (float) b.getWidth() - 6.0f, 2.5f, 1.0f);
        }
        // One byte the message thread itself writes; read without the lock.
        if (shownChainIndex >= 0 && processor->chainOn)
        {
            // getTextBounds for the one-character range gives the box of the letter being played;
            // an empty box, as when the index lies past the text, draws nothing.
            const auto box = chainEditor.getTextBounds ({ shownChainIndex, shownChainIndex + 1 }).getBounds();
            if (box.getWidth() > 0 && box.getHeight() > 0)
            {
                g.setColour (Palette::cyan);
                // The box's x and width are offset by the editor's position, and the line sits 3
                // px above the editor's bottom.
                g.fillRect (chainEditor.getX() + box.getX(), chainEditor.getBottom() - 3, box.getWidth(), 2);
            }
        }
    }

    const float pi = juce::MathConstants<float>::pi;
    // Bounded by both counts because liveAmounts is indexed by the same i.
    for (int i = 0; i < (int) effectKnobs.size() && i < tv::numEffects; ++i)
    {
        const auto& knob = *effectKnobs[(size_t) i];
        const float a = liveAmounts[(size_t) i];
        const float v = (float) knob.slider.getValue();
        // Only effects whose running amount differs from the knob by 0.01 or more get an arc.
        if (std::abs (a - v) < 0.01f)
            continue;
        const auto bounds = knob.getBounds().toFloat();
        // Arc geometry for a 70 × 81 knob: sh = 55, d = min (55, 70) - 4 = 51 and s = 59, giving a
        // 29.5 px radius centred 27.5 px below the knob's top.
        const float sh = juce::jmax (bounds.getHeight() - 26.0f, 0.0f);
        const float d = juce::jmin (sh, bounds.getWidth()) - 4.0f;
        const float s = juce::jmax (d + 8.0f, 0.0f);
        juce::Path arc;
        // The arc starts at 1.25π and sweeps a × 1.5π, so a = 0.5 draws three eighths of the
        // circle.
        arc.addCentredArc (bounds.getX() + bounds.getWidth() / 2.0f, bounds.getY() + sh / 2.0f, s / 2.0f, s / 2.0f, 0.0f,
                           1.25f * pi, 1.25f * pi + a * 1.5f * pi, true);
        g.setColour (Palette::cyan.withAlpha ((juce::uint8) 0xd9));
        g.strokePath (arc, juce::PathStrokeType (2.0f));
    }
}
