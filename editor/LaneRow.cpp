/*
 * Draws and edits one lane of the live pattern as a row: a name area with an activity dot and rule
 * tags, length and rate buttons, the step grid, and mute, lock, dice and level controls. refresh()
 * copies the live pattern into the pattern member, and paint and the menu builders read only that
 * copy. Every edit goes through the LaneCommands functions or the processor, followed by
 * refresh(). Popup menus are asynchronous: their results reach applyLaneMenu, applyPieceMenu,
 * applyLengthMenu or applyRateMenu through menuResult, which drops the result when the row has
 * been deleted in the meantime. tickFlash reads the processor's hit counter to fade the activity
 * dot.
 */
#include "editor/LaneRow.h"

#include "editor/Style.h"
#include "engine/TextUtil.h"
#include "kit/JuceCompat.h"
#include "kit/Sprak.h"

#include <algorithm>
#include <cmath>

using sprak::tr;

// Indexed by a lane's rate 0-7, both for the rate button's text and for the rate menu's items.
const std::array<const char*, 8> rateNames { "1/16", "1/8", "1/16T", "1/8T", "1/32", "5-del", "7-del", "TAKT" };

// Looked up by hits and steps in euclidItemText. The first row whose pair matches supplies the
// name.
const std::array<EuclidName, 19> euclidNames { {
    { 3, 8, "tresillo" },     { 5, 8, "cinquillo" },        { 7, 16, "funk-hats" },  { 5, 16, "bossa" },
    { 7, 12, "bembé" },       { 5, 12, "afro" },            { 9, 16, "samba" },      { 4, 16, "fyra på golvet" },
    { 3, 4, "galopp" },       { 2, 5, "khafif" },           { 4, 9, "aksak" },       { 5, 9, "agsag" },
    { 4, 7, "bulgarisk" },    { 3, 7, "ruchenitza" },       { 11, 16, "rumlande" },  { 13, 16, "tät funk" },
    { 8, 16, "åttondelar" },  { 16, 16, "alla" },           { 1, 16, "ett slag" },
} };

juce::String conditionName (int condition)
{
    // The condition is held to the valid range before the label lookup, so an out-of-range stored
    // value shows the nearest label.
    return tv::stepConditionLabel (juce::jlimit (0, tv::numStepConditions - 1, condition));
}

juce::String euclidItemText (int hits, int steps)
{
    // For example, 3 hits over 8 steps gives "3 av 8 · tresillo" after translation. A pair missing
    // from the table is named "alla" when hits equal steps, "ett slag" for one hit, and otherwise
    // the name stays empty.
    juce::String name;
    for (const auto& row : euclidNames)
        if (row.hits == hits && row.steps == steps)
        {
            name = tr (row.name);
            break;
        }
    if (name.isEmpty() && hits == steps)
        name = tv::utf8 ("alla");
    else if (name.isEmpty() && hits == 1)
        name = tv::utf8 ("ett slag");
    return juce::String (hits) + tr (" av ") + juce::String (steps) + tr (" · ") + name;
}

namespace
{
juce::String signedNumber (int v)
{
    // Positive values get a plus sign and zero and negatives print as they are, giving "+7", "0"
    // and "-5".
    return (v > 0 ? "+" : "") + juce::String (v);
}

// A groove-rule item: name and description translated on their own, joined by a dash.
juce::String ruleItemText (const juce::String& name, const juce::String& description)
{
    return tr (name) + tr (tv::utf8 ("  –  ")) + tr (description);
}

// The piece and pitch lines of an on cell, centred. A line that cannot fit the cell even squeezed
// is left out: narrow cells of a 32-step view show their colour and marks, not broken text.
void drawCellText (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& piece, const juce::String& pitch)
{
    // A line is kept only if it fits the cell width at 60% of its size. Lines are stacked while
    // their combined font height fits the cell, so the pitch line is the one dropped when only one
    // line fits.
    constexpr float minimumScale = 0.6f;
    const auto font = tv::font (9.0f, true);
    g.setFont (font);
    auto fits = [&] (const juce::String& line)
    { return line.isNotEmpty() && font.getStringWidthFloat (line) * minimumScale <= (float) area.getWidth(); };

    juce::StringArray lines;
    for (const auto* line : { &piece, &pitch })
        if (fits (*line) && (float) (lines.size() + 1) * font.getHeight() <= (float) area.getHeight())
            lines.add (*line);
    const int lineHeight = (int) std::ceil (font.getHeight());
    // The block is as tall as the kept lines, but no taller than the cell, and it is centred
    // vertically in the cell.
    auto block = area.withSizeKeepingCentre (area.getWidth(), std::min (area.getHeight(), lineHeight * lines.size()));
    for (const auto& line : lines)
        g.drawFittedText (line, block.removeFromTop (lineHeight), juce::Justification::centred, 1, minimumScale);
}

bool rulesAtDefault (const tv::Lane& l) noexcept
{
    // Only the six rule fields are checked. The lane menu's reset item is enabled exactly when one
    // of them differs from zero or false.
    return l.kickLogic == 0 && l.pieceChoice == 0 && l.callResponse == 0 && l.accentPitch == 0 && ! l.echoFill
           && ! l.reverseOffAccent;
}

// Each channel moved towards white, as Colour::brighter does for the step grid's beat cells.
juce::Colour beatCellColour (juce::Colour c)
{
    // Each channel keeps (255 - v) / 1.07 of its distance to white. For example, a channel of 100
    // becomes 255 - 155 / 1.07 ≈ 110, and alpha is unchanged.
    auto up = [] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - v) / 1.07f); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}
} // namespace

void CompactTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    const bool on = getToggleState();
    lf.drawButtonBackground (g, *this, findColour (on ? buttonOnColourId : buttonColourId), highlighted, down);

    const auto area = getLocalBounds().reduced (3, 2);
    auto font = lf.getTextButtonFont (*this, getHeight());
    const float width = font.getStringWidthFloat (getButtonText());
    // Too-wide text scales the font height in proportion to the available width, with a floor of
    // 8. For example, text 40 px wide in a 30 px area at height 14 becomes 14 * 30 / 40 = 10.5.
    if (width > (float) area.getWidth() && width > 0.0f)
        font = font.withHeight (std::max (8.0f, font.getHeight() * (float) area.getWidth() / width));
    g.setFont (font);
    // A disabled button's text is drawn at half alpha.
    g.setColour (findColour (on ? textColourOnId : textColourOffId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText (getButtonText(), area, juce::Justification::centred, 1, 0.9f);
}

LaneRow::LaneRow (TorvaProcessor& p, int laneIndex)
    : processor (&p), lane (juce::jlimit (0, tv::numLanes - 1, laneIndex))
{
    // The default shows an asynchronous info box. Because the member is a std::function, an owner
    // can replace it or clear it, and applyLaneMenu then shows nothing.
    showMessage = [] (const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "TORVA", message); };

    levelKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    levelKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The knob sweeps from 1.25π to 2.75π radians, so the 0-1.5 range covers three quarters of a
    // turn.
    levelKnob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    levelKnob.setRange (0.0, 1.5, 0.01);
    levelKnob.setDoubleClickReturnValue (true, 1.0);
    levelKnob.setColour (juce::Slider::rotarySliderFillColourId, laneColour (lane));
    // refresh() sets this knob with dontSendNotification, so loading a value never writes it back
    // to the processor.
    levelKnob.onValueChange = [this] { setLaneLevel (*processor, lane, (float) levelKnob.getValue()); };
    addAndMakeVisible (levelKnob);

    lengthButton.setTooltip (tr ("Spårets längd i steg. Olika längder går i polyrytm. Klicka eller scrolla."));
    rateButton.setTooltip (tr ("Spårets takt. Trioler, 5- och 7-delar mot kickens fyra = polyrytm. Klicka eller scrolla."));
    lengthButton.onClick = [this] { showLengthMenu(); };
    rateButton.onClick = [this] { showRateMenu(); };
    addAndMakeVisible (lengthButton);
    addAndMakeVisible (rateButton);

    muteButton.setClickingTogglesState (true);
    muteButton.onClick = [this]
    {
        // The button has already toggled itself when onClick runs, so its new state is the value
        // written. refresh() then reloads it from the pattern.
        setLaneMuted (*processor, lane, muteButton.getToggleState());
        refresh();
    };
    addAndMakeVisible (muteButton);

    lockButton.setButtonText (tr ("LÅS"));
    lockButton.setClickingTogglesState (true);
    lockButton.setTooltip (tr ("LÅS: BYGG BEAT, KORS, tärningar och RULLEN lämnar spåret i fred."));
    lockButton.onClick = [this]
    {
        setLaneLocked (*processor, lane, lockButton.getToggleState());
        refresh();
    };
    addAndMakeVisible (lockButton);

    diceButton.setTooltip (tr ("Nytt mönster och nya bitar för bara det här spåret. Följer rytmreglerna. Ångra ångrar."));
    diceButton.onClick = [this]
    {
        // The dice button calls the processor directly rather than a LaneCommands function, then
        // refresh() picks up the rebuilt lane.
        processor->rebuildLane (lane);
        refresh();
    };
    addAndMakeVisible (diceButton);

    refresh();
}

LaneRow::~LaneRow() = default;

void LaneRow::refresh()
{
    // The copy is the only pattern that paint and the menu builders read, so the row shows what it
    // saw at its last refresh().
    pattern = processor->copyLivePattern();
    const auto& l = pattern.lanes[lane];

    levelKnob.setValue (l.level, juce::dontSendNotification);
    lengthButton.setButtonText (juce::String (l.steps));
    rateButton.setButtonText (rateNames[(size_t) juce::jlimit (0, 7, (int) l.rate)]);

    // The length button is lit for any length other than 16.
    lengthButton.setToggleState (l.steps != 16, juce::dontSendNotification);
    const bool plainRate = l.rate == 0 || l.rate == 1 || l.rate == 4;
    // With a length other than 16, every rate except 0 is lit. At 16 steps, only rates outside 0,
    // 1 and 4 (1/16, 1/8, 1/32) are lit.
    rateButton.setToggleState (l.steps != 16 ? l.rate != 0 : ! plainRate, juce::dontSendNotification);
    muteButton.setToggleState (l.muted, juce::dontSendNotification);
    lockButton.setToggleState (l.locked, juce::dontSendNotification);

    // The grid shows 32 cells as soon as any lane is longer than 16 steps. Rows refreshed from the
    // same pattern therefore draw the same grid width, and shorter lanes show outline-only cells
    // beyond their end.
    cellCount = 16;
    for (const auto& other : pattern.lanes)
        if (other.steps > 16)
            cellCount = 32;
    repaint();
}

void LaneRow::tickFlash()
{
    // A change in the lane's hit count, in either direction, relights the dot at full strength.
    // Otherwise the flash decays by 0.8 per call, to about 0.33 after five quiet calls.
    const int hits = processor->weaveValues.hitCount[(size_t) lane].load (std::memory_order_relaxed);
    if (hits == lastHitCount)
        flash *= 0.8f;
    else
    {
        lastHitCount = hits;
        flash = 1.0f;
    }
    repaint();
}

int LaneRow::stepAt (juce::Point<int> position) const noexcept
{
    if (! stepArea.contains (position) || stepArea.getWidth() <= 0)
        return -1;
    // Converts x to a cell by proportion. For example, with a 640 px wide area and 16 cells, an x
    // offset of 85 gives 85 * 16 / 640 = 2. The clamp keeps a point on the far right edge in the
    // last cell.
    const int i = (position.x - stepArea.getX()) * cellCount / stepArea.getWidth();
    return juce::jlimit (0, cellCount - 1, i);
}

//==============================================================================
void LaneRow::resized()
{
    const int h = getHeight();
    // place centres a control vertically in the row and horizontally in its layout cell.
    auto place = [h] (juce::Component& c, juce::Rectangle<int> cell, int width, int height)
    { c.setBounds (cell.getX() + (cell.getWidth() - width) / 2, (h - height) / 2, width, height); };

    auto r = getLocalBounds();
    // The left-to-right widths are: name 100, length 38, gap 4, rate 56, gap 8. The right block of
    // 162 gives mute 34, lock 40, dice 32 and the remaining 56 to the knob, and everything between
    // them is the step area.
    nameArea = r.removeFromLeft (100);
    place (lengthButton, r.removeFromLeft (38), 36, 26);
    r.removeFromLeft (4);
    place (rateButton, r.removeFromLeft (56), 54, 26);
    r.removeFromLeft (8);

    auto block = r.removeFromRight (162);
    place (muteButton, block.removeFromRight (34), 30, 26);
    place (lockButton, block.removeFromRight (40), 38, 26);
    place (diceButton, block.removeFromRight (32), 28, 26);
    place (levelKnob, block, 44, 44);
    r.removeFromRight (10);

    // The step area spans the full row height, and paint insets the cells from it.
    stepArea = r.withY (0).withHeight (h);
}

//==============================================================================
void LaneRow::clickStep (int i, juce::ModifierKeys mods, tv::Candidate defaultPiece)
{
    ::clickStep (*processor, lane, i, mods, selectedStep, defaultPiece);
}

void LaneRow::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getEventRelativeTo (this).getPosition();
    // The name area opens the lane menu, and a right-click on a cell opens the piece menu. Neither
    // path selects a step.
    if (nameArea.contains (position))
    {
        showLaneMenu();
        return;
    }
    const int i = stepAt (position);
    if (i < 0)
        return;
    if (e.mods.isRightButtonDown())
    {
        showPieceMenu (i);
        return;
    }

    // The click edit needs a default piece. Without any loop pieces of this lane's role, clickStep
    // is skipped entirely, including lengthening and shift accents.
    tv::Candidate first = 0;
    if (defaultPieceForLane (*processor, lane, first))
        clickStep (i, e.mods, first);
    // Only a selection without pieces to play: the pattern is left alone.
    if (onSelect)
        onSelect (lane, i);
    refresh();
}

void LaneRow::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Positive deltaY steps up by one, and any other value steps down by one, whatever the wheel's
    // magnitude.
    const int d = wheel.deltaY > 0.0f ? 1 : -1;
    const auto position = e.getEventRelativeTo (this).getPosition();
    if (lengthButton.getBounds().contains (position))
        moveLaneLength (*processor, lane, d);
    else if (rateButton.getBounds().contains (position))
        moveLaneRate (*processor, lane, d);
    else
        return;
    refresh();
}

//==============================================================================
juce::PopupMenu LaneRow::buildLengthMenu() const
{
    const int n = pattern.lanes[lane].steps;
    // Each item's ID is the step count itself, which applyLengthMenu passes straight to
    // setLaneLength. The current length is ticked.
    auto item = [n] (juce::PopupMenu& menu, int k) { menu.addItem (k, juce::String (k) + tr (" steg"), true, k == n); };

    juce::PopupMenu longer;
    for (int k : { 32, 28, 24, 20, 19, 17 })
        item (longer, k);
    juce::PopupMenu menu;
    // The "longer" submenu only offers some lengths above 16. It is shown ticked when the current
    // length is above 16.
    menu.addSubMenu (tr ("Längre (upp till 32)"), longer, true, nullptr, n > 16);
    for (int k = 16; k >= 1; --k)
        item (menu, k);
    return menu;
}

juce::PopupMenu LaneRow::buildRateMenu() const
{
    juce::PopupMenu menu;
    for (int r = 0; r < 8; ++r)
        menu.addItem (r + 1, rateNames[(size_t) r], true, r == pattern.lanes[lane].rate);
    return menu;
}

juce::PopupMenu LaneRow::buildLaneMenu() const
{
    using namespace LaneCode;
    const auto& l = pattern.lanes[lane];
    // The length is clamped for the Euclid list. Its items run from 1 hit up to this length.
    const int n = juce::jlimit (1, tv::maxSteps, (int) l.steps);

    juce::PopupMenu menu;
    juce::PopupMenu lengths;
    for (int k : { 16, 15, 14, 13, 12, 11, 10, 8, 7, 5, 3 })
        lengths.addItem (lengthZero + k, juce::String (k) + tr (" steg"), true, k == l.steps);
    menu.addSubMenu (tr ("Längd (udda längder går i polyrytm)"), lengths);

    menu.addSectionHeader (tr ("EUKLID"));
    int hits = 0;
    // Counts on steps within the lane's length only, so the Euclid item ticked is the one with the
    // same number of hits.
    for (int i = 0; i < n; ++i)
        hits += l.step[i].on ? 1 : 0;
    juce::PopupMenu fills;
    for (int i = 1; i <= n; ++i)
        fills.addItem (euclidZero + i, euclidItemText (i, n), true, i == hits);
    menu.addSubMenu (tr ("Fyll jämnt med slag"), fills);
    menu.addItem (euclidFromLoops, tr ("Euklid ur loopen (loopens eget mönster)"));
    menu.addItem (rotateLeft, tr ("Rotera ett steg åt vänster"));
    menu.addItem (rotateRight, tr ("Rotera ett steg åt höger"));

    menu.addSectionHeader (tr ("GROOVE-REGLER (spelas live, stegen ändras inte)"));
    // Each rule's item IDs are its LaneCode zero plus the option index, which applyLaneCode
    // decodes by the same ranges.
    auto rules = [] (int zero, int count, int value, juce::String (*label) (int), juce::String (*text) (int))
    {
        juce::PopupMenu sub;
        for (int k = 0; k < count; ++k)
            sub.addItem (zero + k, ruleItemText (label (k), text (k)), true, k == value);
        return sub;
    };
    // Lane 0 gets no kick-logic submenu.
    if (lane != 0)
        menu.addSubMenu (tr ("Logik mot kicken"),
                         rules (kickLogicZero, 6, l.kickLogic, tv::kickLogicLabel, tv::kickLogicDescription));
    menu.addSubMenu (tr ("Bitval"),
                     rules (pieceChoiceZero, 3, l.pieceChoice, tv::pieceChoiceLabel, tv::pieceChoiceDescription));
    menu.addSubMenu (tr ("Fråga / svar"),
                     rules (callResponseZero, 3, l.callResponse, tv::callResponseLabel, tv::callResponseDescription));
    menu.addItem (echoFill, tr ("Fyll hålen med eko"), true, l.echoFill);

    juce::PopupMenu pitches;
    for (int v : { 12, 7, 5, 0, -5, -7, -12 })
        pitches.addItem (accentPitchZero + v, v == 0 ? juce::String ("av") : signedNumber (v) + tr (" halvtoner"), true,
                         v == l.accentPitch);
    menu.addSubMenu (tr ("Tonhöjd på accenterna"), pitches);
    menu.addItem (reverseOffAccent, tr ("Baklänges där det inte är accent"), true, l.reverseOffAccent);
    // The reset item is disabled while the rules are at default, as decided by rulesAtDefault.
    menu.addItem (resetRules, tr ("Nollställ GROOVE-reglerna"), ! rulesAtDefault (l), false);
    menu.addSeparator();
    menu.addItem (clear, tr ("Rensa spåret"));
    return menu;
}

juce::PopupMenu LaneRow::buildPieceMenu (int s) const
{
    // The step index is clamped, so a piece menu for any cell reads a valid step.
    const auto& step = pattern.lanes[lane].step[juce::jlimit (0, tv::maxSteps - 1, s)];

    juce::PopupMenu menu;
    menu.addItem (StepCode::toggle, step.on ? juce::String ("Av") : tr ("På"));
    menu.addItem (StepCode::reverse, tr ("Baklänges"), true, step.reverse);
    menu.addItem (StepCode::accent, tr ("Accent"), true, step.level > 0.9f);

    juce::PopupMenu pitches;
    for (int v : { 12, 7, 5, 3, 0, -2, -5, -7, -12 })
        pitches.addItem (StepCode::semitoneZero + v, v == 0 ? juce::String ("0 (original)") : signedNumber (v) + tr (" halvtoner"),
                         true, v == step.semitones);
    menu.addSubMenu (tr ("Tonhöjd"), pitches);

    // One "Bit" item per piece of a role list; codes only reach piece 999 of a slot.
    auto pieceItems = [&step] (int slot, const std::vector<int>& list)
    {
        juce::PopupMenu sub;
        for (int p : list)
            if (p >= 0 && p <= StepCode::pieceLast - StepCode::forPiece (3, 0))
                sub.addItem (StepCode::forPiece (slot, p), tr ("Bit ") + juce::String (p + 1), true,
                             step.slot == slot && step.piece == p);
        return sub;
    };

    juce::PopupMenu swap;
    for (int k = 0; k < TorvaProcessor::numSlots; ++k)
    {
        const auto info = processor->getSlotInfo (k);
        // Empty slots get no submenu. "Byt bit" is disabled when no slot has a loop.
        if (info.loop == nullptr)
            continue;
        auto slotMenu = pieceItems (k, info.loop->byClass[lane]);
        juce::PopupMenu others;
        for (int c = 0; c < tv::numLanes; ++c)
            if (c != lane && ! info.loop->byClass[c].empty())
            {
                auto group = pieceItems (k, info.loop->byClass[c]);
                // Each other lane's group with pieces becomes a submenu. A group whose pieces are
                // all past index 999 is shown disabled.
                others.addSubMenu (laneNames[(size_t) c], group, group.getNumItems() > 0);
            }
        slotMenu.addSubMenu (tr ("Från andra grupper"), others, others.getNumItems() > 0);
        swap.addSubMenu (tr ("Loop ") + juce::String (k + 1) + tr (tv::utf8 ("  ·  ")) + info.loop->name, slotMenu);
    }
    menu.addSubMenu (tr ("Byt bit"), swap, swap.getNumItems() > 0);
    return menu;
}

std::function<void (int)> LaneRow::menuResult (LaneRow& row, std::function<void (LaneRow&, int)> handler)
{
    // The SafePointer makes a menu that answers after its row was deleted do nothing. The handler
    // is moved into the callback so it lives as long as the menu.
    return [safe = juce::Component::SafePointer<LaneRow> (&row), handler = std::move (handler)] (int result)
    {
        if (auto* r = safe.getComponent())
            handler (*r, result);
    };
}

void LaneRow::showMenu (juce::PopupMenu menu, juce::Component& target, std::function<void (LaneRow&, int)> handler)
{
    // The target component positions the menu: the row itself for the lane and piece menus, and
    // the button for the length and rate menus.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), menuResult (*this, std::move (handler)));
}

void LaneRow::showLaneMenu()
{
    showMenu (buildLaneMenu(), *this, [] (LaneRow& row, int code) { row.applyLaneMenu (code); });
}

void LaneRow::showPieceMenu (int s)
{
    // The step index is captured when the menu opens, so the edit lands on that step even if the
    // selection changes before the menu answers.
    showMenu (buildPieceMenu (s), *this, [s] (LaneRow& row, int code) { row.applyPieceMenu (s, code); });
}

void LaneRow::showLengthMenu()
{
    showMenu (buildLengthMenu(), lengthButton, [] (LaneRow& row, int code) { row.applyLengthMenu (code); });
}

void LaneRow::showRateMenu()
{
    showMenu (buildRateMenu(), rateButton, [] (LaneRow& row, int code) { row.applyRateMenu (code); });
}

void LaneRow::applyLaneMenu (int code)
{
    if (code == 0)
        return;
    // Only the Euclid-from-loops failure is reported. Every other result just leads to the
    // refresh.
    if (laneMenuCommand (*processor, lane, code) == LaneMenuResult::noPiecesForEuclid && showMessage)
        showMessage (tr ("Ingen av looparna har några bitar i ") + laneNames[(size_t) lane]
                     + tr (". Ladda en loop som har det, eller välj antal slag själv."));
    refresh();
}

void LaneRow::applyPieceMenu (int s, int code)
{
    if (code == 0)
        return;
    stepCommand (*processor, lane, s, code);
    refresh();
}

void LaneRow::applyLengthMenu (int code)
{
    if (code <= 0)
        return;
    setLaneLength (*processor, lane, code);
    refresh();
}

void LaneRow::applyRateMenu (int code)
{
    if (code <= 0)
        return;
    // Undoes the +1 offset of the rate menu's item IDs.
    setLaneRate (*processor, lane, code - 1);
    refresh();
}

//==============================================================================
int LaneRow::piecesAvailable() const
{
    // Sums the lane's role pieces over every loaded slot. This number is shown under the name when
    // no rule tag is set.
    int total = 0;
    for (int k = 0; k < TorvaProcessor::numSlots; ++k)
        if (const auto info = processor->getSlotInfo (k); info.loop != nullptr)
            total += (int) info.loop->byClass[lane].size();
    return total;
}

void LaneRow::paint (juce::Graphics& g)
{
    const auto& l = pattern.lanes[lane];
    const auto colour = laneColour (lane);

    // Name area: activity dot, lane name, then the rule tags or the number of pieces.
    const int x0 = nameArea.getX() + 6, y0 = nameArea.getY() + 4;
    // Both sizes are kept non-negative so a very narrow name area lays out empty boxes instead of
    // negative ones.
    const int wn = std::max (0, nameArea.getWidth() - 12), hn = std::max (0, nameArea.getHeight() - 8);
    const int d = std::min (10, wn);
    // The dot's alpha runs from 0.25 at rest to 1.0 right after a hit.
    g.setColour (colour.withAlpha (juce::jlimit (0.0f, 1.0f, 0.25f + 0.75f * flash)));
    g.fillEllipse ((float) x0 + (float) (d - 10) / 2.0f, (float) y0 + (float) (hn - 10) / 2.0f, 10.0f, 10.0f);

    const int gap = std::min (8, wn - d);
    const int x1 = x0 + d + gap, wt = wn - d - gap;
    // The name takes the top half plus 4 px. For example, with hn = 32 the name gets 20 px and the
    // tags or piece count get 12.
    const int ht = std::min (hn, hn / 2 + 4);
    const juce::Rectangle<int> top (x1, y0, wt, ht), bottom (x1, y0 + ht, wt, hn - ht);

    g.setFont (tv::font (14.0f, true));
    g.setColour (l.muted ? Palette::dim : Palette::text);
    g.drawText (laneNames[(size_t) lane], top, juce::Justification::bottomLeft, true);

    // Every word tag goes through the translation, so an English panel mixes no Swedish into them.
    juce::StringArray tags;
    auto word = [&tags] (const char* utf8Tag) { tags.add (tr (utf8Tag)); };
    // Index kickLogic - 1, so the values 1-5 name a tag and 0 shows none.
    static const char* const kickTags[] { "OCH", "ELLER", "XOR", "INTE", "EKO" };
    if (l.kickLogic >= 1 && l.kickLogic <= 5)
        word (kickTags[l.kickLogic - 1]);
    if (l.pieceChoice == 1 || l.pieceChoice == 2)
        word (l.pieceChoice == 1 ? "PEK" : "HOPP");
    if (l.callResponse == 1 || l.callResponse == 2)
        word (l.callResponse == 1 ? "FRÅGA" : "SVAR");
    if (l.echoFill)
        word ("HÅL");
    if (l.accentPitch != 0)
        tags.add (signedNumber (l.accentPitch));
    if (l.reverseOffAccent)
        word ("REV");

    if (tags.isEmpty())
    {
        const int pieces = piecesAvailable();
        g.setFont (tv::font (10.0f));
        g.setColour (Palette::dim);
        g.drawText (juce::String (pieces) + tr (pieces == 1 ? " bit" : " bitar"), bottom, juce::Justification::topLeft,
                    true);
    }
    else
    {
        g.setFont (tv::font (9.5f, true));
        g.setColour (Palette::cyan);
        g.drawFittedText (tags.joinIntoString (tr (tv::utf8 (" · "))), bottom, juce::Justification::topLeft, 1, 0.8f);
    }

    // Step cells.
    const auto area = stepArea.toFloat();
    const float c = area.getWidth() / (float) cellCount;
    // When the transport is stopped, playStep is -1, which matches no cell, so no play outline is
    // drawn.
    const bool playing = processor->internalPlay.load() || processor->hostPlaying.load();
    const int playStep = playing ? processor->weaveValues.laneStep[(size_t) lane].load (std::memory_order_relaxed) : -1;
    const int length = juce::jlimit (1, tv::maxSteps, (int) l.steps);

    // Smear bars are drawn first, so the cells painted afterwards cover them where they overlap. A
    // bar spans from its step over smear cells, cut at the grid's end, so smear 3 at step 5 covers
    // cells 5-7.
    for (int i = 0; i < std::min (cellCount, length); ++i)
    {
        const auto& s = l.step[i];
        if (! s.on || s.smear <= 1)
            continue;
        const float left = area.getX() + (float) i * c + 3.0f;
        const float right = area.getX() + (float) std::min (i + (int) s.smear, cellCount) * c - 3.0f;
        g.setColour (colour.withAlpha (l.muted ? 0.12f : 0.30f));
        g.fillRoundedRectangle (left, area.getBottom() - 9.0f, std::max (0.0f, right - left), 4.0f, 2.0f);
    }

    for (int i = 0; i < cellCount; ++i)
    {
        const float x = area.getX() + (float) i * c + 1.5f, y = area.getY() + 6.0f;
        const float w = std::max (0.0f, c - 3.0f), h = std::max (0.0f, area.getHeight() - 12.0f);
        const juce::Rectangle<float> cell (x, y, w, h);
        // The outline is inset half a pixel so a 1 px stroke stays inside the cell's bounds.
        const auto outline = cell.reduced (0.5f).withSize (std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));

        // Cells past the lane's length show only an outline and skip the play and selection marks.
        if (i >= l.steps)
        {
            g.setColour (Palette::panelOutline);
            g.drawRoundedRectangle (outline, 3.0f, 1.0f);
            continue;
        }

        const auto& s = l.step[i];
        if (! s.on)
        {
            // Every fourth off cell is drawn lighter so beats stand out.
            g.setColour (i % 4 == 0 ? beatCellColour (Palette::field) : Palette::field);
            g.fillRoundedRectangle (cell, 3.0f);
        }
        else
        {
            // Brightness follows level. For example, level 0.85 gives 0.85 * 0.65 + 0.35 ≈ 0.90
            // alpha, and a muted lane draws every on cell at 0.25.
            g.setColour (colour.withAlpha (l.muted ? 0.25f : juce::jlimit (0.0f, 1.0f, s.level * 0.65f + 0.35f)));
            g.fillRoundedRectangle (cell, 3.0f);

            g.setColour (Palette::window.withAlpha (0.85f));
            // Slot and piece are shown 1-based, so slot 0 piece 4 reads "1.5". The second line is
            // left empty when there is no pitch offset.
            drawCellText (g, cell.toNearestInt().reduced (1), juce::String (s.slot + 1) + "." + juce::String (s.piece + 1),
                          s.semitones != 0 ? signedNumber (s.semitones) : juce::String());

            if (s.reverse)
            {
                juce::Path triangle;
                triangle.addTriangle (x + w - 3.0f, y + 3.0f, x + w - 9.0f, y + 6.0f, x + w - 3.0f, y + 9.0f);
                g.fillPath (triangle);
            }
            // One dot per repeat beyond the first, so ratchet 3 draws two dots and ratchet 1 or 0
            // draws none.
            for (int j = 0; j < (int) s.ratchet - 1; ++j)
                g.fillEllipse (x + 2.0f + 5.0f * (float) j, y + 2.5f, 3.5f, 3.5f);
            if (s.condition != 0)
            {
                g.setFont (tv::font (8.0f, true));
                g.drawText (tr (conditionName (s.condition)), juce::Rectangle<float> (x, y + h - 11.0f, w, 11.0f),
                            juce::Justification::centred, false);
            }
            if (s.startOffset > 0.01f)
                g.fillRect (x + 1.0f, y + h - 3.0f - (h - 6.0f) * s.startOffset, 2.0f, 2.0f);

            // One cyan bar under the cell marks that either effect slot is set, without telling
            // which.
            if (s.fxA >= 0 || s.fxB >= 0)
            {
                g.setColour (Palette::cyan);
                g.fillRoundedRectangle (x + 3.0f, y + h + 1.5f, std::max (0.0f, w - 6.0f), 2.5f, 1.0f);
            }
        }

        if (i == playStep)
        {
            g.setColour (Palette::text);
            g.drawRoundedRectangle (outline, 3.0f, 1.6f);
        }
        // The selection frame is drawn last and 1 px outside the cell, so it shows over the play
        // outline when both fall on the same step.
        if (i == selectedStep)
        {
            g.setColour (Palette::accent);
            g.drawRoundedRectangle (x - 1.0f, y - 1.0f, w + 2.0f, h + 2.0f, 4.0f, 2.0f);
        }
    }
}
