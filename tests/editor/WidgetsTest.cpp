// The meter's bar, the dice button's die, the scene button's right click, the MIDI drag button's
// drag/click rule and the about card.
#include "editor/AboutOverlay.h"
#include "editor/EditorTestSupport.h"
#include "editor/Widgets.h"
#include "kit/Desktop.h"

namespace
{
using editortest::pixel;

TEST (Meter, BarHeightAndColourFollowTheLevel)
{
    // 100 px tall: the bar's top edge is at 100 - 100 f with f = (dB + 48) / 48.
    struct Case { float level; int litFromY; juce::Colour colour; };
    const Case cases[] = {
        { 0.0f, 101, {} },             // silence: no bar
        { -0.5f, 101, {} },            // nonsense below zero: no bar
        { 1.0f, 0, Palette::accent },   // 0 dB: full and orange
        { 0.5f, 13, Palette::cyan },    // about -6 dB: 87 % and cyan
        { 0.9f, 2, Palette::accent },   // above -1 dB: orange
    };
    std::atomic<float> level { 0.0f };
    Meter meter (&level);
    meter.setBounds (0, 0, 10, 100);
    for (const auto& c : cases)
    {
        level = c.level;
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds());
        if (c.litFromY > 100)
        {
            EXPECT_EQ (image.getPixelAt (5, 99), Palette::field) << c.level;
            continue;
        }
        EXPECT_EQ (image.getPixelAt (5, c.litFromY + 1), c.colour) << c.level;
        if (c.litFromY > 1)
            EXPECT_EQ (image.getPixelAt (5, c.litFromY - 2), Palette::field) << c.level;
    }
}

TEST (DiceButton, FaceInkAndNarrowDie)
{
    DiceButton big ("BYGG BEAT", true), small ("SLUMPA", false);
    for (auto* b : { &big, &small })
        b->setBounds (0, 0, 120, 40);
    // Face colour just inside the frame's bottom-right, away from the die and the caption.
    EXPECT_EQ (pixel (big, 116, 36), Palette::accent);
    EXPECT_EQ (pixel (small, 116, 36), Palette::field);
    small.setState (juce::Button::buttonDown);
    EXPECT_EQ (pixel (small, 116, 36), Palette::field.brighter (0.15f));

    // The die's centre pip (at 18, 20) is drawn in the ink: dark on the big face, orange on the small.
    small.setState (juce::Button::buttonNormal);
    EXPECT_LT (pixel (big, 18, 20).getBrightness(), Palette::accent.getBrightness() - 0.2f);
    EXPECT_GT (pixel (small, 18, 20).getRed(), Palette::field.getRed() + 60);

    // Narrower than half its height: a die of width 0, nothing but face between the frame lines.
    DiceButton narrow ("X", false);
    narrow.setBounds (0, 0, 15, 40);
    EXPECT_EQ (pixel (narrow, 7, 30), Palette::field);
}

TEST (SceneButton, RightClickCallsOnlyItsHandler)
{
    SceneButton button ("A");
    button.setBounds (0, 0, 40, 20);
    button.setVisible (true); // an invisible button never goes down
    int clicks = 0, rightClicks = 0;
    button.onClick = [&] { ++clicks; };

    editortest::click (button, { 5, 5 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (clicks, 0); // without a handler a right click does nothing at all

    button.onRightClick = [&] { ++rightClicks; };
    editortest::click (button, { 5, 5 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (clicks, 0);

    editortest::click (button, { 5, 5 });
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (rightClicks, 1);
}

// Records what the button asked of the desktop instead of asking it.
class MidiDragTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = juce::File::createTempFile (".mid");
        ASSERT_TRUE (file.replaceWithText ("MThd"));
        gj::setRevealHook ([this] (const juce::StringArray& command) { reveals.add (command.joinIntoString ("|")); return true; });
        gj::setDragHook ([this] (const juce::File& f, juce::Component*, std::function<void()> done) {
            drags.add (f.getFullPathName());
            pendingDone = std::move (done);
            return dragStarts;
        });
        button.setBounds (0, 0, 80, 24);
        button.makeFile = [this] { return made; };
    }
    void TearDown() override
    {
        gj::setRevealHook ({});
        gj::setDragHook ({});
        file.deleteFile();
    }

    // A press at (10, 10), a drag by dx, then a release there.
    void gesture (float dx)
    {
        const juce::Point<float> start (10, 10), end (10 + dx, 10);
        const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
        juce::Component& c = button; // the mouse handlers are public on Component
        c.mouseDown (editortest::mouseEvent (button, start, left));
        if (dx != 0)
            c.mouseDrag (editortest::mouseEvent (button, end, left, start));
        c.mouseUp (editortest::mouseEvent (button, end, {}, start));
    }

    juce::File file, made;
    juce::StringArray reveals, drags;
    std::function<void()> pendingDone;
    bool dragStarts = true;
    MidiDragButton button;
};

TEST_F (MidiDragTest, FivePixelsIsAClickSixIsADrag)
{
    made = file;
    gesture (5.0f);
    EXPECT_EQ (reveals, juce::StringArray ("xdg-open|" + file.getParentDirectory().getFullPathName()));
    EXPECT_TRUE (drags.isEmpty());

    gesture (6.0f);
    EXPECT_EQ (drags, juce::StringArray (file.getFullPathName()));
    EXPECT_EQ (reveals.size(), 1);
    EXPECT_TRUE (button.dragging);

    // A second gesture while the first drag is under way does nothing; its completion frees it.
    gesture (20.0f);
    EXPECT_EQ (drags.size(), 1);
    pendingDone();
    EXPECT_FALSE (button.dragging);
}

TEST_F (MidiDragTest, NothingToDragOrShowStartsNothing)
{
    made = file.getSiblingFile ("missing.mid");
    gesture (30.0f);
    gesture (0.0f);
    EXPECT_TRUE (drags.isEmpty());
    EXPECT_TRUE (reveals.isEmpty());
    EXPECT_FALSE (button.dragging);

    // A drag the desktop refuses to start leaves the button free at once.
    made = file;
    dragStarts = false;
    gesture (30.0f);
    EXPECT_EQ (drags.size(), 1);
    EXPECT_FALSE (button.dragging);
}

TEST_F (MidiDragTest, CompletionAfterTheButtonIsGoneDoesNothing)
{
    auto owned = std::make_unique<MidiDragButton>();
    owned->setBounds (0, 0, 80, 24);
    owned->makeFile = [this] { return file; };
    static_cast<juce::Component&> (*owned).mouseDrag (editortest::mouseEvent (*owned, { 40, 10 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                              juce::Point<float> (10, 10)));
    ASSERT_TRUE (pendingDone);
    owned.reset();
    pendingDone(); // must not touch the deleted button
}

TEST (AboutOverlay, CardPlacementAndClickToClose)
{
    editortest::LanguageScope swedish (false);
    AboutOverlay about ("TORVA", "loop-kaos · bygge 1");
    EXPECT_FALSE (about.isVisible());
    about.setBounds (0, 0, 1280, 1312);
    EXPECT_EQ (AboutOverlay::cardBounds (1280, 1312), juce::Rectangle<int> (300, 396, 680, 520));

    // Outside the card: the dimmed panel; inside, below the story: the card; the first stripe
    // starts at the card's left edge.
    const auto image = about.createComponentSnapshot (about.getLocalBounds());
    const auto dimmed = image.getPixelAt (100, 100);
    EXPECT_EQ (dimmed.getAlpha(), 0xe6);
    EXPECT_NEAR (dimmed.getRed(), Palette::window.getRed(), 1); // premultiplied storage rounds
    EXPECT_NEAR (dimmed.getBlue(), Palette::window.getBlue(), 1);
    EXPECT_EQ (image.getPixelAt (640, 860), Palette::panel);
    EXPECT_EQ (image.getPixelAt (310, 400), Palette::accent);

    about.setVisible (true);
    editortest::click (about, { 640, 600 }); // on the card itself
    EXPECT_FALSE (about.isVisible());
}
} // namespace
