// Lane rows on a real processor: the cell count, clicks and the wheel through the mouse handlers,
// the menus as built and their result handlers, late menu results, the flash and a few pixels.
#include "tests/editor/EditorTestSupport.h"

#include "editor/LaneRow.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
// Rows are made per test from an empty live pattern; the fixture collects every selection and
// message that the rows report.
class LaneRowTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // The guard lives until SetUp returns, so the pattern assignment is the only work done
        // under the lock.
        const juce::SpinLock::ScopedLockType lock (processor->patternLock);
        processor->livePattern = tv::Pattern {};
    }

    // Each row is 900x48 and reports its selection to the fixture. It also copies the selection
    // back into selectedStep, which the second-click rules rely on: a click on the selected on
    // step behaves differently from a click on an unselected one.
    std::unique_ptr<LaneRow> makeRow (int lane)
    {
        auto row = std::make_unique<LaneRow> (*processor, lane);
        row->setBounds (0, 0, 900, 48);
        // The raw row pointer stays valid for as long as the callback can run, because the row
        // owns the callback.
        row->onSelect = [this, r = row.get()] (int l, int s)
        {
            selections.push_back ({ l, s });
            r->selectedStep = s;
        };
        row->showMessage = [this] (const juce::String& m) { messages.add (m); };
        return row;
    }

    // Centre of cell i of a row.
    static juce::Point<float> cellCentre (const LaneRow& row, int i)
    {
        // Cell width is the step area width divided by the cell count, and cell i is centred at i
        // + 0.5 widths. For example, an 800-wide area with 16 cells gives 50, so cell 3 is centred
        // at x + 175.
        const auto area = row.getStepArea().toFloat();
        const float c = area.getWidth() / (float) row.getCellCount();
        return { area.getX() + ((float) i + 0.5f) * c, area.getCentreY() };
    }

    tv::Lane& live (int lane) { return processor->livePattern.lanes[lane]; }

    std::vector<std::pair<int, int>> selections;
    juce::StringArray messages;
};

// Returns the first item with the given id, or nullopt; the optional converts to bool, which the
// presence checks use.
std::optional<editortest::MenuItem> item (const juce::PopupMenu& menu, int code)
{
    for (const auto& i : editortest::menuItems (menu))
        if (i.id == code)
            return i;
    return std::nullopt;
}
} // namespace

TEST_F (LaneRowTest, AllRowsShowThirtyTwoCellsOnceAnyLaneIsLonger)
{
    auto kick = makeRow (0);
    auto hat = makeRow (2);
    // An empty pattern has no lane longer than 16 steps, so 16 cells are shown.
    EXPECT_EQ (kick->getCellCount(), 16);
    live (5).steps = 17;
    // Rows do not notice a lane change on their own; each one takes the new cell count only on
    // refresh.
    kick->refresh();
    hat->refresh();
    EXPECT_EQ (kick->getCellCount(), 32);
    EXPECT_EQ (hat->getCellCount(), 32);

    // A cell beyond the lane's 16 steps is an outline only: its middle stays empty, while an off
    // cell inside the length is filled.
    const auto inside = cellCentre (*kick, 3).toInt(), beyond = cellCentre (*kick, 20).toInt();
    EXPECT_EQ (editortest::pixel (*kick, inside.x, inside.y), Palette::field);
    EXPECT_EQ (editortest::pixel (*kick, beyond.x, beyond.y).getAlpha(), 0);

    // A click there lengthens the lane to end at it without switching it on.
    editortest::click (*kick, cellCentre (*kick, 20));
    // The lane now ends at the clicked cell: index 20 gives a length of 21.
    EXPECT_EQ (live (0).steps, 21);
    EXPECT_FALSE (live (0).step[20].on);
}

TEST_F (LaneRowTest, ClicksThroughTheMouseHandler)
{
    auto row = makeRow (1);
    const int pv = processor->patternVersion.load();
    const auto undo = processor->undoRing.size();

    // An off step comes on with the first candidate at 0.85 and is selected. The row and the
    // command together take the pattern lock once (a second attempt would never return).
    editortest::click (*row, cellCentre (*row, 4));
    tv::Candidate first = 0;
    // The step is expected to take the slot and piece decoded from the candidate that
    // defaultPieceForLane picks for lane 1. ASSERT stops the test if no candidate exists, since
    // the comparisons would then mean nothing.
    ASSERT_TRUE (defaultPieceForLane (*processor, 1, first));
    EXPECT_TRUE (live (1).step[4].on);
    EXPECT_EQ (live (1).step[4].slot, tv::candidateSlot (first));
    EXPECT_EQ (live (1).step[4].piece, tv::candidatePiece (first));
    EXPECT_FLOAT_EQ (live (1).step[4].level, 0.85f);
    EXPECT_EQ (processor->patternVersion.load(), pv + 1);
    // tryEnter only succeeds if the click left the lock free; exit releases the lock taken here.
    EXPECT_TRUE (processor->patternLock.tryEnter());
    processor->patternLock.exit();
    ASSERT_EQ (selections.size(), 1u);
    EXPECT_EQ (selections[0], std::make_pair (1, 4));

    // The selected on step goes off on a second click; an unselected on step only gets selected.
    editortest::click (*row, cellCentre (*row, 4));
    EXPECT_FALSE (live (1).step[4].on);
    // Step 9 is switched on directly without selecting it, so the click that follows is the first
    // click on an unselected on step.
    live (1).step[9].on = true;
    live (1).step[9].piece = 0;
    editortest::click (*row, cellCentre (*row, 9));
    EXPECT_TRUE (live (1).step[9].on);
    EXPECT_EQ (row->selectedStep, 9);

    // A shift-click on the now selected step sets its level to 0.5.
    editortest::click (*row, cellCentre (*row, 9), juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (live (1).step[9].level, 0.5f);
    EXPECT_EQ (processor->undoRing.size(), undo) << "clicks take no snapshot";

    // Nothing to play: the click only selects.
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        processor->clearSlot (s);
    const int before = processor->patternVersion.load();
    editortest::click (*row, cellCentre (*row, 2));
    EXPECT_FALSE (live (1).step[2].on);
    EXPECT_EQ (processor->patternVersion.load(), before);
    EXPECT_EQ (selections.back(), std::make_pair (1, 2));
}

TEST_F (LaneRowTest, WheelOverLengthAndRate)
{
    auto row = makeRow (3);
    // Wheel positions are the button centres in row coordinates, so the row's own wheel handler
    // decides which button is hit.
    const auto length = row->lengthButton.getBounds().getCentre().toFloat();
    const auto rate = row->rateButton.getBounds().getCentre().toFloat();

    struct Case
    {
        const char* what;
        juce::Point<float> where;
        float delta;
        int steps, rateBefore;
        int stepsAfter, rateAfter;
    };
    // Length is clamped at 32 and moves by one step; a delta of 0 counts as down. Rate wraps
    // within 0..7, so 7 + 1 gives 0 and 0 - 1 gives 7. A point away from both buttons changes
    // nothing.
    const Case cases[] {
        { "length up at 32 stays", length, 1.0f, 32, 0, 32, 0 },
        { "length down", length, -1.0f, 16, 0, 15, 0 },
        { "no vertical movement counts as down", length, 0.0f, 16, 0, 15, 0 },
        { "rate up from TAKT wraps", rate, 1.0f, 16, 7, 16, 0 },
        { "rate down from 1/16 wraps", rate, -1.0f, 16, 0, 16, 7 },
        { "elsewhere nothing", { 5.0f, 5.0f }, 1.0f, 16, 2, 16, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        live (3).steps = c.steps;
        live (3).rate = c.rateBefore;
        // Each case writes its starting lane values and refreshes, so the button texts start from
        // that case and not from the previous one.
        row->refresh();
        editortest::wheel (*row, c.where, c.delta);
        EXPECT_EQ (live (3).steps, c.stepsAfter);
        EXPECT_EQ (live (3).rate, c.rateAfter);
        EXPECT_EQ (row->lengthButton.getButtonText(), juce::String (c.stepsAfter));
        // The rate button text comes from rateNames indexed by the rate; the length text is the
        // plain step count.
        EXPECT_EQ (row->rateButton.getButtonText(), juce::String (rateNames[(size_t) c.rateAfter]));
    }
}

TEST_F (LaneRowTest, ButtonTogglesFollowTheLane)
{
    auto row = makeRow (2);
    struct Case
    {
        int steps, rate;
        bool lengthOn, rateOn;
    };
    // In these cases the length button lights for 12 steps but not 16. The rate button lights for
    // rates 2 and 7 at 16 steps and for rate 1 at 12 steps, but not for rates 0, 1 or 4 at 16
    // steps.
    const Case cases[] {
        { 16, 0, false, false }, { 16, 1, false, false }, { 16, 4, false, false }, { 16, 2, false, true },
        { 16, 7, false, true },  { 12, 0, true, false },  { 12, 1, true, true },
    };
    for (const auto& c : cases)
    {
        live (2).steps = c.steps;
        live (2).rate = c.rate;
        row->refresh();
        EXPECT_EQ (row->lengthButton.getToggleState(), c.lengthOn) << c.steps << "/" << c.rate;
        EXPECT_EQ (row->rateButton.getToggleState(), c.rateOn) << c.steps << "/" << c.rate;
    }

    // M bumps the pattern version only, LÅS both.
    const int pv = processor->patternVersion.load(), sv = processor->stateVersion.load();
    row->muteButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (live (2).muted);
    EXPECT_EQ (processor->stateVersion.load(), sv);
    row->lockButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (live (2).locked);
    EXPECT_EQ (processor->stateVersion.load(), sv + 1);
    // One pattern bump comes from each button, while only the lock raised stateVersion.
    EXPECT_EQ (processor->patternVersion.load(), pv + 2);
}

TEST_F (LaneRowTest, LaneMenu)
{
    auto kick = makeRow (0);
    auto hat = makeRow (2);
    // Three of the hat's 16 steps are on, which is the count shown by fill item 203.
    for (int i : { 0, 5, 10 })
        live (2).step[i].on = true;
    hat->refresh();

    const auto kickMenu = kick->buildLaneMenu();
    // Item 400 is missing from lane 0's own menu.
    EXPECT_FALSE (item (kickMenu, 400)) << "the kick has no logic against itself";
    const auto menu = hat->buildLaneMenu();
    // Fill items run from 201 to 216, one per step, and 116 is the length item for the current 16
    // steps.
    for (int code : { 400, 405, 500, 502, 600, 602, 700, 836, 812, 900, 950, 1, 116, 103, 300, 301, 302, 201, 216 })
        EXPECT_TRUE (item (menu, code)) << code;
    EXPECT_FALSE (item (menu, 217)) << "one fill item per step of the lane";

    const auto three = item (menu, 203), four = item (menu, 204), eight = item (menu, 208);
    EXPECT_TRUE (three->ticked);
    // The expected text is built from UTF-8 bytes, so the comparison covers the exact characters,
    // including the trailing space.
    EXPECT_EQ (three->text, juce::String (juce::CharPointer_UTF8 ("3 av 16 \xc2\xb7 ")));
    EXPECT_FALSE (four->ticked);
    EXPECT_TRUE (four->text.endsWith ("fyra p\xc3\xa5 golvet") || four->text.contains ("golvet"));
    EXPECT_TRUE (eight->text.startsWith ("8 av 16"));
    EXPECT_TRUE (item (menu, 116)->ticked);
    EXPECT_TRUE (item (menu, 400)->ticked);
    // These codes fit 824 + accentPitch: the default 0 ticks 824 ("av") and 831 reads +7. After
    // accentPitch is set to -5, item 819 is ticked.
    EXPECT_TRUE (item (menu, 824)->ticked);
    EXPECT_EQ (item (menu, 824)->text, "av");
    EXPECT_EQ (item (menu, 831)->text, "+7 halvtoner");
    EXPECT_FALSE (item (menu, 950)->enabled) << "rules at their defaults";

    live (2).accentPitch = -5;
    hat->refresh();
    // The menu has to be built again after refresh to reflect the changed rule; item 950 is
    // enabled once a rule leaves its default.
    EXPECT_TRUE (item (hat->buildLaneMenu(), 950)->enabled);
    EXPECT_TRUE (item (hat->buildLaneMenu(), 819)->ticked);

    // Handler: a result is applied and refreshes the row; 0 does nothing at all.
    const int pv = processor->patternVersion.load();
    // A result of 0 leaves the version as it was.
    hat->applyLaneMenu (0);
    EXPECT_EQ (processor->patternVersion.load(), pv);
    hat->applyLaneMenu (108);
    EXPECT_EQ (live (2).steps, 8);
    // Code 108 sets 8 steps, and the length button text follows, so the handler refreshes the row.
    EXPECT_EQ (hat->lengthButton.getButtonText(), "8");

    // "Euklid ur loopen" without pieces: a message naming the lane, the pattern untouched.
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        processor->clearSlot (s);
    const auto before = processor->copyLivePattern();
    // With no pieces loaded, code 300 reports one message containing the lane name and changes no
    // byte of the pattern.
    hat->applyLaneMenu (300);
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].contains ("HAT"));
    EXPECT_EQ (std::memcmp (&before, &processor->livePattern, sizeof before), 0);
}

TEST_F (LaneRowTest, PieceLengthAndRateMenus)
{
    auto row = makeRow (0);
    // step refers into the live pattern, so it sees every write made by the apply calls below.
    auto& step = live (0).step[6];
    step.on = true;
    step.slot = 1;
    step.piece = 0;
    step.semitones = -5;
    row->refresh();

    const auto menu = row->buildPieceMenu (6);
    EXPECT_EQ (item (menu, 1)->text, "Av");
    // The step was created with its default level, and the menu ticks item 3 for it.
    EXPECT_TRUE (item (menu, 3)->ticked) << "level 1.0 is an accent";
    // Item codes are 100 + semitones: the step's -5 ticks 95, and 100 is labelled as the unshifted
    // value.
    EXPECT_TRUE (item (menu, 95)->ticked);
    EXPECT_EQ (item (menu, 100)->text, "0 (original)");

    // "Byt bit": the pieces of every loaded slot, this lane's group and the others, coded
    // 1000 x (slot + 1) + piece and ticked on the step's own piece.
    int pieces = 0;
    // Every piece of every loaded slot must be offered, across all groups in byClass, and only
    // slot 1's piece 0 is ticked.
    for (int k = 0; k < TorvaProcessor::numSlots; ++k)
        if (const auto info = processor->getSlotInfo (k); info.loop != nullptr)
            for (const auto& group : info.loop->byClass)
                for (int p : group)
                {
                    const auto piece = item (menu, StepCode::forPiece (k, p));
                    ASSERT_TRUE (piece) << k << "/" << p;
                    EXPECT_EQ (piece->ticked, k == 1 && p == 0);
                    EXPECT_EQ (piece->text, "Bit " + juce::String (p + 1));
                    ++pieces;
                }
    EXPECT_GT (pieces, 0);

    // By the 1000 x (slot + 1) + piece coding, this is code 3003, which moves the step to slot 2,
    // piece 3.
    row->applyPieceMenu (6, StepCode::forPiece (2, 3));
    EXPECT_EQ (step.slot, 2);
    EXPECT_EQ (step.piece, 3);
    // Applying code 3 to the step at level 1.0 leaves it at 0.6, and the dismissed result 0 leaves
    // it there.
    row->applyPieceMenu (6, 3);
    EXPECT_FLOAT_EQ (step.level, 0.6f);
    row->applyPieceMenu (6, 0);
    EXPECT_FLOAT_EQ (step.level, 0.6f);

    // Length item ids equal step counts, so 16 is ticked for the kick's default length.
    const auto lengths = row->buildLengthMenu();
    EXPECT_TRUE (item (lengths, 16)->ticked);
    EXPECT_EQ (item (lengths, 19)->text, "19 steg");
    row->applyLengthMenu (19);
    EXPECT_EQ (live (0).steps, 19);
    // A length of 19 exceeds 16, so the row switches to 32 cells.
    EXPECT_EQ (row->getCellCount(), 32);
    row->applyLengthMenu (40);   // not a length the menu makes
    EXPECT_EQ (live (0).steps, 19);

    // Rate item ids are rate + 1: rate 0 ticks id 1, and id 8 stores rate 7, whose name is TAKT.
    EXPECT_TRUE (item (row->buildRateMenu(), 1)->ticked);
    row->applyRateMenu (8);
    EXPECT_EQ (live (0).rate, 7);
    EXPECT_EQ (row->rateButton.getButtonText(), "TAKT");
}

TEST_F (LaneRowTest, MenuResultAfterTheRowIsGoneDoesNothing)
{
    auto row = makeRow (2);
    // menuResult wraps the handler so that it runs only while the row still exists.
    const auto handler = LaneRow::menuResult (*row, [] (LaneRow& r, int code) { r.applyLaneMenu (code); });
    row.reset();
    const auto before = processor->copyLivePattern();
    const int pv = processor->patternVersion.load();
    // LaneCode::clear would change the lane if the row were still alive; here both the version and
    // the pattern bytes stay the same.
    handler (LaneCode::clear);
    EXPECT_EQ (processor->patternVersion.load(), pv);
    EXPECT_EQ (std::memcmp (&before, &processor->livePattern, sizeof before), 0);
}

TEST_F (LaneRowTest, FlashAndMarks)
{
    auto row = makeRow (4);
    // With three hits recorded for lane 4, the first tick sets flash to 1.0; the second tick, with
    // the count unchanged, brings it to 0.8.
    processor->weaveValues.hitCount[4].store (3);
    row->tickFlash();
    EXPECT_FLOAT_EQ (row->flash, 1.0f);
    row->tickFlash();
    EXPECT_FLOAT_EQ (row->flash, 0.8f);

    // A loud on step is drawn near the lane colour; muted, the same step is faint.
    live (4).step[1].on = true;
    live (4).step[1].piece = 0;
    row->refresh();
    // Sampled 8 pixels below the centre of cell 1.
    const auto at = cellCentre (*row, 1).toInt() + juce::Point<int> (0, 8);
    const auto loud = editortest::pixel (*row, at.x, at.y);
    EXPECT_EQ (loud, laneColour (4));
    live (4).muted = true;
    row->refresh();
    const auto faint = editortest::pixel (*row, at.x, at.y);
    // Muting keeps the same mark but at an alpha of about 64.
    EXPECT_NEAR (faint.getAlpha(), 64, 2);

    // The selection frame is drawn in the accent colour just outside the cell.
    row->selectedStep = 1;
    row->repaint();
    const auto area = row->getStepArea().toFloat();
    const float c = area.getWidth() / (float) row->getCellCount();
    // frameX is floor(left edge of cell 1 + 0.5). For example, a left edge at 100.0 checks pixel
    // column 100.
    const int frameX = (int) std::floor (area.getX() + c + 1.5f - 1.0f);
    EXPECT_EQ (editortest::pixel (*row, frameX, at.y), Palette::accent);
}
