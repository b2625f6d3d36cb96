#pragma once

// One lane of the beat as a row of the BEATET section: name and activity dot, rule tags or piece
// count, length and rate buttons, the step cells, level knob, dice, LÅS and M. Every edit goes
// through the commands of LaneCommands.h; the row keeps only a display copy of the pattern, which
// refresh() reloads.
//
// For the owning panel:
//   - construct one row per lane 0-5 and set onSelect (lane, step) to the selection rule;
//   - set selectedStep (-1 none) and repaint when the selection moves;
//   - call refresh() whenever patternVersion or stateVersion moved, and tickFlash() every timer tick.
#include "editor/LaneCommands.h"
#include "editor/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// Lane rate names by rate 0-7, shown as they stand.
extern const std::array<const char*, 8> rateNames;

// Short name of a step condition 0-12 (UTF-8 decoded, untranslated); out-of-range values are held
// to 0-12.
juce::String conditionName (int condition);

// Named Euclidean figures of the fill menu, searched in order.
struct EuclidName
{
    int hits, steps;
    const char* name;   // UTF-8
};
extern const std::array<EuclidName, 19> euclidNames;

// The fill menu's item text for i hits over n steps: "i av n · name"; the separator is always there.
juce::String euclidItemText (int hits, int steps);

// A text button for a narrow cell: the look-and-feel's background and font, the font made smaller
// only as far as the text needs to fit between narrow margins (the English "LOCK" in 38 pixels).
class CompactTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

class LaneRow : public juce::Component
{
public:
    LaneRow (TorvaProcessor& processor, int lane);
    ~LaneRow() override;

    // Set by the owner: called when a step of this row was clicked (lane 0-5, step 0-31).
    std::function<void (int lane, int step)> onSelect;
    // The selected step of this row, -1 none. Set by the owner, who repaints the row after it.
    int selectedStep = -1;

    // Reloads the display copy and the controls from the live pattern and repaints.
    void refresh();
    // The activity flash, run by the panel timer every tick: lights on a new hit, else decays.
    void tickFlash();

    int getLane() const noexcept { return lane; }
    int getCellCount() const noexcept { return cellCount; }
    const tv::Pattern& displayPattern() const noexcept { return pattern; }
    juce::Rectangle<int> getNameArea() const noexcept { return nameArea; }
    juce::Rectangle<int> getStepArea() const noexcept { return stepArea; }
    // The cell under a point of the row, -1 outside the step cells.
    int stepAt (juce::Point<int> position) const noexcept;

    // The four menus, built from the display copy, and the handlers of their results (0 is a
    // dismissed menu and does nothing). Showing a menu only builds it and hands it to
    // showMenuAsync; the handlers are what the menus' callbacks run.
    juce::PopupMenu buildLaneMenu() const;
    juce::PopupMenu buildPieceMenu (int step) const;
    juce::PopupMenu buildLengthMenu() const;
    juce::PopupMenu buildRateMenu() const;
    void applyLaneMenu (int code);
    void applyPieceMenu (int step, int code);
    void applyLengthMenu (int code);
    void applyRateMenu (int code);

    // A menu callback that runs handler on the row, or nothing once the row is gone (the panel
    // rebuilt or the editor closed while the menu was open).
    static std::function<void (int)> menuResult (LaneRow& row, std::function<void (LaneRow&, int)> handler);

    // The click rule on step i of this row (enters the pattern lock once).
    void clickStep (int i, juce::ModifierKeys mods, tv::Candidate defaultPiece);

    // Shows an information message; by default an asynchronous alert box. Tests replace it.
    std::function<void (const juce::String& message)> showMessage;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider levelKnob;
    juce::TextButton muteButton { "M" };
    juce::TextButton lengthButton;
    juce::TextButton rateButton;
    CompactTextButton lockButton;
    DiceButton diceButton { {}, false };

    int lastHitCount = 0;
    float flash = 0.0f;

private:
    void showLaneMenu();
    void showPieceMenu (int step);
    void showLengthMenu();
    void showRateMenu();
    void showMenu (juce::PopupMenu menu, juce::Component& target, std::function<void (LaneRow&, int)> handler);
    int piecesAvailable() const;

    TorvaProcessor* processor;
    const int lane;
    juce::Rectangle<int> nameArea, stepArea;
    tv::Pattern pattern {};
    int cellCount = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneRow)
};
