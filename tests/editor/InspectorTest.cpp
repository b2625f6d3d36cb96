// The inspector on a real processor: every control writes its field through applyEdit, refresh
// loads them back, effect locks and their amounts, the filter text, undo and version rules.
#include "tests/editor/EditorTestSupport.h"

#include "editor/Inspector.h"
#include "editor/Style.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
// Each test starts from an empty live pattern with lane 3 and step 5 selected, so lane() and
// step() are exactly the cells the inspector writes to.
class InspectorTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        // The base fixture's SetUp must run first, because the lines below dereference processor.
        ProcessorFixture::SetUp();
        {
            // The pattern is reset under patternLock. The scope closes before the inspector is
            // built, so nothing here still holds the lock when refresh reads the pattern.
            const juce::SpinLock::ScopedLockType lock (processor->patternLock);
            processor->livePattern = tv::Pattern {};
        }
        // The inspector is built after the reset, so its first refresh loads default values. The
        // 340x420 bounds give its children the layout that the paint test samples.
        inspector = std::make_unique<Inspector> (*processor);
        inspector->setBounds (0, 0, 340, 420);
        inspector->selectedLane = 3;
        inspector->selectedStep = 5;
        // Setting the selection does not load anything by itself; refresh is what pulls step 5's
        // fields into the controls.
        inspector->refresh();
    }

    void TearDown() override
    {
        // The inspector was built from *processor, so it is destroyed before the base TearDown
        // runs.
        inspector.reset();
        ProcessorFixture::TearDown();
    }

    tv::Lane& lane() { return processor->livePattern.lanes[3]; }
    tv::Step& step() { return lane().step[5]; }

    std::unique_ptr<Inspector> inspector;
};

// With synchronous notification, each control's change callback runs before setValue or
// setToggleState returns, so the check right after a change already sees the written field.
const auto notify = juce::sendNotificationSync;
} // namespace

TEST_F (InspectorTest, EveryControlWritesItsField)
{
    auto& in = *inspector;
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> holds;
    };
    // Combo ids are offsets of the stored value: condition id 11 stores 10, while ratchet and
    // smear ids equal their values. Float fields are compared within 1e-6 because the sliders pass
    // doubles into float fields. All cases edit the same step in order, so earlier edits stay in
    // place.
    const Case cases[] {
        { "on", [&] { in.onButton.setToggleState (true, notify); }, [&] { return step().on; } },
        { "reverse", [&] { in.reverseButton.setToggleState (true, notify); }, [&] { return step().reverse; } },
        { "condition", [&] { in.conditionBox.setSelectedId (11, notify); }, [&] { return step().condition == 10; } },
        { "ratchet", [&] { in.ratchetBox.setSelectedId (3, notify); }, [&] { return step().ratchet == 3; } },
        { "smear", [&] { in.smearBox.setSelectedId (6, notify); }, [&] { return step().smear == 6; } },
        { "level", [&] { in.levelSlider.setValue (0.42, notify); }, [&] { return std::abs (step().level - 0.42f) < 1e-6f; } },
        { "pitch", [&] { in.pitchSlider.setValue (-7.0, notify); }, [&] { return step().semitones == -7; } },
        { "start", [&] { in.startSlider.setValue (0.3, notify); }, [&] { return std::abs (step().startOffset - 0.3f) < 1e-6f; } },
        { "second lock amount", [&] { in.effectAmountSliders[1].setValue (0.25, notify); },
          [&] { return std::abs (step().fxAmountB - 0.25f) < 1e-6f; } },
        { "sweep", [&] { in.sweepSlider.setValue (0.5, notify); }, [&] { return lane().sweep == 0.5f; } },
        { "filter", [&] { in.filterSlider.setValue (0.2, notify); }, [&] { return std::abs (lane().filter - 0.2f) < 1e-6f; } },
        { "drive", [&] { in.driveSlider.setValue (0.6, notify); }, [&] { return std::abs (lane().drive - 0.6f) < 1e-6f; } },
        { "echo", [&] { in.echoSlider.setValue (0.7, notify); }, [&] { return std::abs (lane().echo - 0.7f) < 1e-6f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Counts are taken again before every case, so each case is judged only on its own change.
        const auto undo = processor->undoRing.size();
        const int pv = processor->patternVersion.load(), sv = processor->stateVersion.load();
        c.change();
        EXPECT_TRUE (c.holds());
        EXPECT_EQ (processor->undoRing.size(), undo) << "step edits take no snapshot";
        // Exactly one pattern version bump per control change; a callback that wrote twice would
        // show as pv + 2.
        EXPECT_EQ (processor->patternVersion.load(), pv + 1);
        // These edits leave stateVersion alone, unlike the lane row's lock button, which raises
        // it.
        EXPECT_EQ (processor->stateVersion.load(), sv);
    }

    // The sound values belong to the lane, not to the step: another step shows them too.
    in.selectedStep = 9;
    // Step 9 was never edited, so the off button shows that step fields reload, while echo at 0.7
    // still comes from the lane.
    in.refresh();
    EXPECT_DOUBLE_EQ (in.echoSlider.getValue(), 0.7);
    EXPECT_FALSE (in.onButton.getToggleState());

    // refresh loads without sending anything back.
    const int pv = processor->patternVersion.load();
    in.selectedStep = 5;
    // If refresh fired the controls' callbacks, each write would raise patternVersion. The
    // selected ids 11 and 6 and pitch -7 come back from the values the loop wrote.
    in.refresh();
    EXPECT_EQ (processor->patternVersion.load(), pv);
    EXPECT_EQ (in.conditionBox.getSelectedId(), 11);
    EXPECT_EQ (in.smearBox.getSelectedId(), 6);
    EXPECT_DOUBLE_EQ (in.pitchSlider.getValue(), -7.0);
}

TEST_F (InspectorTest, EffectLocks)
{
    auto& in = *inspector;
    // With no lock chosen, the amount slider for the first effect is disabled.
    EXPECT_FALSE (in.effectAmountSliders[0].isEnabled());

    in.effectBoxes[0].setSelectedId (2 + 7, notify);   // STAMMA at amount 0
    // Item 1 means no lock, so effect index = id - 2: id 9 stores fxA 7. Because the amount was 0,
    // choosing an effect raises it to 0.8.
    EXPECT_EQ (step().fxA, 7);
    EXPECT_FLOAT_EQ (step().fxAmountA, 0.8f);
    EXPECT_TRUE (in.effectAmountSliders[0].isEnabled());
    EXPECT_DOUBLE_EQ (in.effectAmountSliders[0].getValue(), 0.8);

    in.effectBoxes[0].setSelectedId (1, notify);   // "inget lås"
    // Removing the lock sets fxA to -1 and disables the slider, but leaves the stored amount
    // untouched.
    EXPECT_EQ (step().fxA, -1);
    EXPECT_FLOAT_EQ (step().fxAmountA, 0.8f) << "the amount is kept";
    EXPECT_FALSE (in.effectAmountSliders[0].isEnabled());

    // A nonzero amount is written directly, then refresh shows it. Choosing GATE (id 2, index 0)
    // keeps 0.3 instead of replacing it with 0.8.
    step().fxAmountB = 0.3f;
    in.refresh();
    in.effectBoxes[1].setSelectedId (2, notify);   // GATE
    EXPECT_EQ (step().fxB, 0);
    EXPECT_FLOAT_EQ (step().fxAmountB, 0.3f);
}

TEST_F (InspectorTest, FilterTextAndDefault)
{
    // The cases fit LP (0.5 - v) x 200 below the centre and HP (v - 0.5) x 200 above it. For
    // example, 0.4 gives LP 20 and 0.62 gives HP 24, while exactly 0.5 reads "av".
    const std::pair<double, const char*> cases[] { { 0.5, "av" }, { 0.0, "LP 100" }, { 1.0, "HP 100" }, { 0.4, "LP 20" },
                                                   { 0.62, "HP 24" } };
    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ (Inspector::filterText (value), text);
        // Parsing each text must give back its value within 1e-9, so the slider's text entry
        // inverts filterText.
        EXPECT_NEAR (inspector->filterSlider.getValueFromText (text), value, 1e-9) << text;
        // The value is set without notification, so checking the slider's own text conversion
        // writes nothing into the pattern.
        inspector->filterSlider.setValue (value, juce::dontSendNotification);
        EXPECT_EQ (inspector->filterSlider.getTextFromValue (value), text);
    }
    // A double-click returns the filter to 0.5, the value whose text is "av".
    EXPECT_TRUE (inspector->filterSlider.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (inspector->filterSlider.getDoubleClickReturnValue(), 0.5);
}

TEST_F (InspectorTest, SelectionRules)
{
    // A step beyond the lane's length is still edited.
    lane().steps = 8;
    // Lane 3 is shortened to 8 steps, yet a pitch change on step 12 still lands in step[12].
    inspector->selectedStep = 12;
    inspector->refresh();
    inspector->pitchSlider.setValue (5.0, notify);
    EXPECT_EQ (lane().step[12].semitones, 5);

    // A selection out of range edits nothing.
    inspector->selectedLane = 6;
    const auto before = processor->copyLivePattern();
    const int pv = processor->patternVersion.load();
    // applyEdit is called directly, so the out-of-range lane 6 is tested without any control in
    // between. The version stays unchanged and the whole pattern matches its earlier bytes.
    inspector->applyEdit ([] (tv::Step& s, tv::Lane&) { s.on = true; });
    EXPECT_EQ (processor->patternVersion.load(), pv);
    EXPECT_EQ (std::memcmp (&before, &processor->livePattern, sizeof before), 0);

    // Undo after step edits returns to the last snapshot.
    inspector->selectedLane = 3;
    {
        const juce::SpinLock::ScopedLockType lock (processor->patternLock);
        // A snapshot is pushed by hand, because the step edits that follow take none of their own.
        processor->pushUndo();
    }
    const auto snapshot = processor->copyLivePattern();
    inspector->onButton.setToggleState (true, notify);
    inspector->levelSlider.setValue (0.3, notify);
    // ASSERT stops the test if no snapshot could be popped, before the comparison reads a pattern
    // that was never restored.
    ASSERT_TRUE (processor->popUndo());
    EXPECT_EQ (std::memcmp (&snapshot, &processor->livePattern, sizeof snapshot), 0);
}

TEST_F (InspectorTest, TitleAndCaptionsArePainted)
{
    // The title in the lane's colour at the top left, the captions dim in the left column.
    const auto image = inspector->createComponentSnapshot (inspector->getLocalBounds(), true, 1.0f);
    // found needs an exact colour match somewhere in the area; it returns on the first hit and
    // scans every pixel only when there is none.
    auto found = [&image] (juce::Rectangle<int> area, juce::Colour colour)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) == colour)
                    return true;
        return false;
    };
    // The top-left 60x22 area must contain lane 3's colour, the colour of the selected lane.
    EXPECT_TRUE (found ({ 0, 0, 60, 22 }, laneColour (3)));
    const auto row = inspector->conditionBox.getBounds();
    // The caption column is sampled across the condition box's row only, so it checks the caption
    // next to that control.
    EXPECT_TRUE (found ({ 0, row.getY(), 60, row.getHeight() }, Palette::dim));
    EXPECT_EQ (inspector->labels.size(), 10u);
}
