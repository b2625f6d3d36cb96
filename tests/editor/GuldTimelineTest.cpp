// The capture strip: default selection, strip mapping and mouse selection, bookmark recall, its
// texts, exports through its buttons, and the drag-out button's drag and click rules.
#include "kit/Desktop.h"
#include "kit/GuldExport.h"
#include "kit/GuldTimeline.h"
#include "support/RedirectedFolders.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Ten minutes at this rate round down to 4096 frames: a ring that wraps cheaply.
constexpr double tinyRate = 6.9;

const gj::GuldStyle style { juce::Colour (0xff101214), juce::Colour (0xff34383b), juce::Colour (0xffe0b040),
                            juce::Colour (0xff40c0e0), juce::Colour (0xffff4060), juce::Colour (0xffffffff),
                            juce::Colour (0xff8b8e91), juce::Colour (0xffffc030) };

juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}

// A gesture pressed at `down` and now at `at`.
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> down, juce::Point<float> at, int clicks = 1)
{
    return editortest::mouseEvent (c, at, {}, down, clicks);
}

// A timeline on a capture, with its exports going to a folder of the test's own, and the file
// manager and the system's drag replaced by lists of what they were asked to do.
class Timeline : public testsupport::RedirectedFolders
{
protected:
    void SetUp() override
    {
        testsupport::RedirectedFolders::SetUp();
        gj::setRevealHook ([this] (const juce::StringArray& command) { revealed.add (command[1]); return true; });
        gj::setDragHook ([this] (const juce::File& f, juce::Component*, std::function<void()> done)
        {
            dragged.add (f.getFullPathName());
            finishDrag = std::move (done);
            return dragStarts;
        });
    }

    void TearDown() override
    {
        gj::setRevealHook ({});
        gj::setDragHook ({});
        testsupport::RedirectedFolders::TearDown();
    }

    void make (double rate, uint64_t frames)
    {
        view.reset();
        capture = std::make_unique<gj::GuldCapture>();
        capture->prepare (rate);
        for (uint64_t n = 0; n < frames; ++n)
            capture->appendFrame (0.5f, -0.5f);
        view = std::make_unique<gj::GuldTimeline> (capture.get(), style);
        view->name = "TORVA";
        view->setSize (600, 120);
    }

    std::unique_ptr<gj::GuldCapture> capture = std::make_unique<gj::GuldCapture>();
    std::unique_ptr<gj::GuldTimeline> view;
    juce::StringArray revealed, dragged;   // folders shown, files dragged
    std::function<void()> finishDrag;
    bool dragStarts = true;
};
} // namespace

TEST_F (Timeline, DefaultSelectionIsTheLast32BarsOfWhatIsHeld)
{
    struct Case { double rate; uint64_t maxFrames; double bpm; uint64_t written; uint64_t start; };
    const Case cases[] = {
        { 48000.0, UINT64_MAX, 120.0, 10000000, 10000000 - 3072000 },   // 64 s
        { 48000.0, UINT64_MAX, 30.0, 10000000, 10000000 - 9216000 },    // below 40 BPM counts as 40: 192 s
        { 48000.0, UINT64_MAX, 120.0, 1920000, 0 },                     // 40 s captured
        { 48000.0, UINT64_MAX, 120.0, 40000000, 40000000 - 3072000 },   // wrapped ten-minute ring
        { 1000.0, 119808, 30.0, 500000, 500000 - 119808 },              // wrapped two-minute ring, shorter than 32 bars
        { 1000.0, 119808, 30.0, 100000, 0 },                            // two-minute ring not yet full
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        capture->maxFramesForTesting = c.maxFrames;
        capture->prepare (c.rate);
        capture->bpm = c.bpm;
        capture->framesWritten = c.written;
        gj::GuldTimeline view (capture.get(), style);
        view.selectDefault();
        EXPECT_EQ (view.selEnd, c.written);
        EXPECT_EQ (view.selStart, c.start);
    }
}

TEST_F (Timeline, StripEndsAtTheLiveEndAndTheMouseMarksAStretch)
{
    make (tinyRate, 10000);   // wrapped: frames 5904..9999 held
    ASSERT_EQ (view->strip, juce::Rectangle<int> (10, 36, 580, 76));
    EXPECT_EQ (view->frameAtX (10), 5904u);
    EXPECT_EQ (view->frameAtX (0), 5904u);
    EXPECT_EQ (view->frameAtX (300), 10000u - 2048u);
    EXPECT_EQ (view->frameAtX (590), 10000u);
    EXPECT_EQ (view->frameAtX (900), 10000u);
    EXPECT_FLOAT_EQ (view->xForFrame (10000, 10000, 4096), 590.0f);
    EXPECT_FLOAT_EQ (view->xForFrame (5904, 10000, 4096), 10.0f);

    // Outside the strip a press changes nothing.
    view->mouseDown (mouseEvent (*view, { 300, 10 }, { 300, 10 }));
    EXPECT_FALSE (view->userSelection);
    view->mouseDown (mouseEvent (*view, { 300, 50 }, { 300, 50 }));
    EXPECT_TRUE (view->userSelection);
    view->mouseDrag (mouseEvent (*view, { 300, 50 }, { 155, 50 }));
    EXPECT_EQ (view->selStart, 10000u - 3072u);
    EXPECT_EQ (view->selEnd, 10000u - 2048u);

    // A fixed selection stays while the capture runs on; a double click follows the live end again.
    for (int i = 0; i < 500; ++i)
        capture->appendFrame (0.1f, 0.1f);
    view->timerCallback();
    EXPECT_EQ (view->selEnd, 10000u - 2048u);
    view->mouseDoubleClick (mouseEvent (*view, { 300, 50 }, { 300, 50 }, 2));
    EXPECT_FALSE (view->userSelection);
    EXPECT_EQ (view->selEnd, 10500u);

    // Before the ring is full, what is held sits at the right, against the live end.
    make (tinyRate, 1024);
    EXPECT_EQ (view->frameAtX (10), 0u);
    EXPECT_EQ (view->frameAtX (590), 1024u);
    EXPECT_FLOAT_EQ (view->xForFrame (0, 1024, 4096), 590.0f - 145.0f);
}

TEST_F (Timeline, RecallTakesTheNewestBookmarkInTheSelectionElseTheNewestOfAll)
{
    make (tinyRate, 0);
    struct Case { std::vector<std::pair<uint64_t, bool>> marks; uint64_t from, to; int recalled; };
    const Case cases[] = {
        { { { 100, true }, { 500, true }, { 900, true } }, 400, 1000, 2 },
        { { { 100, true }, { 500, true }, { 900, true } }, 0, 50, 2 },
        { { { 100, true }, { 500, true }, { 900, true } }, 450, 600, 1 },
        { { { 100, true }, { 500, true }, { 900, true } }, 500, 500, 1 },   // both ends count
        { { { 900, false }, { 500, true }, { 700, true }, { 500, true } }, 400, 600, 1 },   // ties: lowest index
        { { { 900, false }, { 0, false } }, 0, 1000, -1 },
        { {}, 0, 1000, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        int recalled = -1;
        view->message.clear();
        view->numBookmarks = (int) c.marks.size();
        view->getBookmark = [&c] (int i) { return c.marks[(size_t) i]; };
        view->onRecall = [&recalled] (int i) { recalled = i; };
        view->selStart = c.from;
        view->selEnd = c.to;
        view->recallButton.onClick();
        EXPECT_EQ (recalled, c.recalled);
        EXPECT_EQ (view->message, recalled >= 0 ? utf8 ("\xc3\x85terkallat bokm\xc3\xa4rke") : juce::String());
    }
}

TEST_F (Timeline, TextsInBothLanguages)
{
    struct Case { bool english; const char* status; const char* label; const char* saved; const char* recall; };
    const Case cases[] = {
        { false, "alltid p\xc3\xa5 \xc2\xb7 senaste 10 min \xc2\xb7 markera och dra ut", "64.0 s  \xc2\xb7  32.0 takter",
          "Sparad: TORVA GULD x.wav", "\xc3\x85TERKALLA" },
        { true, "always on \xc2\xb7 last 10 min \xc2\xb7 select and drag out", "64.0 s  \xc2\xb7  32.0 bars",
          "Saved: TORVA GULD x.wav", "RECALL" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.english);
        editortest::LanguageScope scope (c.english);
        capture->prepare (48000.0);
        capture->bpm = 120.0;
        gj::GuldTimeline view (capture.get(), style);
        EXPECT_EQ (view.statusText(), utf8 (c.status));
        EXPECT_EQ (view.recallButton.getButtonText(), utf8 (c.recall));
        view.selStart = 1000;
        view.selEnd = 1000 + 3072000;
        EXPECT_EQ (view.selectionLabel(), utf8 (c.label));
        view.showSaved (root.getChildFile ("a folder").getChildFile ("TORVA GULD x.wav"));
        EXPECT_EQ (view.statusText(), utf8 (c.saved));
        view.messageTime -= gj::GuldTimeline::messageMillis;   // the message has had its time
        EXPECT_EQ (view.statusText(), utf8 (c.status));
    }

    // The held length after the fallback to two minutes.
    capture->maxFramesForTesting = gj::GuldCapture::framesFor (48000.0, 2);
    capture->prepare (44100.0);
    capture->prepare (48000.0);
    gj::GuldTimeline view (capture.get(), style);
    EXPECT_EQ (view.statusText(), utf8 ("alltid p\xc3\xa5 \xc2\xb7 senaste 2 min \xc2\xb7 markera och dra ut"));
}

TEST_F (Timeline, ClicksSaveNewFilesAndFailedWritesShowNothing)
{
    make (48000.0, 4800);
    capture->appendNote (38, 100);
    for (int i = 0; i < 4800; ++i)
        capture->appendFrame (0.25f, 0.25f);
    view->selectDefault();
    const auto folder = root.getChildFile ("Music/Kvarnstorm/TORVA GULD");

    // Two clicks in one second (or a click after a drag) keep both files.
    for (auto* button : { &view->wavButton, &view->wavButton, &view->midiButton })
        button->mouseUp (mouseEvent (*button, { 5, 5 }, { 5, 5 }));
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 3);
    ASSERT_EQ (revealed.size(), 3);
    for (const auto& shown : revealed)
        EXPECT_EQ (shown, folder.getFullPathName());
    // The message names the file, not its path.
    ASSERT_TRUE (view->message.startsWith ("Sparad: TORVA GULD ") && view->message.endsWith (".mid"));
    EXPECT_TRUE (folder.getChildFile (view->message.fromFirstOccurrenceOf ("Sparad: ", false, false)).existsAsFile());
    // A drag after the clicks writes a fourth file beside them.
    view->wavButton.mouseDrag (mouseEvent (view->wavButton, { 5, 5 }, { 25, 5 }));
    ASSERT_EQ (dragged.size(), 1);
    EXPECT_TRUE (juce::File (dragged[0]).existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 4);
    finishDrag();

    // Nothing selected, or no notes: no file and no message.
    view->message.clear();
    view->userSelection = true;
    view->selStart = view->selEnd = 100;
    EXPECT_EQ (view->exportWav(), juce::File());
    view->selStart = 2000;
    view->selEnd = 4000;
    EXPECT_EQ (view->exportMidi(), juce::File());
    view->midiButton.mouseUp (mouseEvent (view->midiButton, { 5, 5 }, { 5, 5 }));
    EXPECT_TRUE (view->message.isEmpty());

    // The export folder cannot be made: no file, no "Sparad:", nothing half-written.
    ASSERT_TRUE (root.getChildFile ("Music/Kvarnstorm").deleteRecursively());
    ASSERT_TRUE (root.getChildFile ("Music/Kvarnstorm").replaceWithText ("in the way"));
    view->wavButton.mouseUp (mouseEvent (view->wavButton, { 5, 5 }, { 5, 5 }));
    EXPECT_TRUE (view->message.isEmpty());
    EXPECT_EQ (revealed.size(), 3);
    EXPECT_EQ (root.getChildFile ("Music/Kvarnstorm").loadFileAsString(), "in the way");
}

TEST_F (Timeline, DragOutButtonDragsBeyondFivePixelsAndClicksWithin)
{
    struct Case { float downX, move; bool release; bool canStart; int written; int dragged; int saved; bool draggingAfter; };
    const Case cases[] = {
        { 10, 5, false, true, 0, 0, 0, false },   // exactly 5 pixels: nothing yet
        { 10, 6, false, true, 1, 1, 0, true },    // 6: written and dragged, until the drag ends
        { 10, 6, false, false, 1, 1, 0, false },  // a drag that cannot start is over at once
        { 10, 5, true, true, 1, 0, 1, false },    // a release within 5 pixels is a click
        { 10, 6, true, true, 0, 0, 0, false },    // a release further away is not
        { 82, 5, true, true, 0, 0, 0, false },    // nor one off the button
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.move) + (c.release ? " release" : " drag"));
        const auto file = root.getChildFile ("x.wav");
        file.replaceWithText ("x");
        int written = 0, saved = 0;
        dragged.clear();
        dragStarts = c.canStart;
        gj::DragOutButton button ("DRA UT WAV");
        button.setBounds (0, 0, 86, 22);
        button.makeFile = [&] { ++written; return file; };
        button.onSaved = [&] (const juce::File& f) { saved += f == file ? 1 : 100; };
        const juce::Point<float> down { c.downX, 10.0f };
        const auto at = down + juce::Point<float> (c.move, 0.0f);
        if (c.release)
            button.mouseUp (mouseEvent (button, down, at));
        else
            button.mouseDrag (mouseEvent (button, down, at));
        EXPECT_EQ (written, c.written);
        EXPECT_EQ (dragged.size(), c.dragged);
        if (c.dragged > 0)
            EXPECT_EQ (dragged[0], file.getFullPathName());
        EXPECT_EQ (saved, c.saved);
        EXPECT_EQ (button.dragging, c.draggingAfter);
    }
}

TEST_F (Timeline, DragOutButtonRefusesMissingFilesAndOutlivesItsDrag)
{
    {
        gj::DragOutButton button ("DRA UT MIDI");
        button.setBounds (0, 0, 86, 22);
        button.makeFile = [] { return juce::File(); };
        button.mouseDrag (mouseEvent (button, { 10, 10 }, { 30, 10 }));
        EXPECT_FALSE (button.dragging);
        button.makeFile = [this] { return root.getChildFile ("gone.mid"); };
        button.mouseDrag (mouseEvent (button, { 10, 10 }, { 30, 10 }));
        EXPECT_FALSE (button.dragging);
        EXPECT_TRUE (dragged.isEmpty());

        const auto file = root.getChildFile ("there.mid");
        file.replaceWithText ("x");
        button.makeFile = [file] { return file; };
        button.mouseDrag (mouseEvent (button, { 10, 10 }, { 30, 10 }));
        EXPECT_TRUE (button.dragging);
        button.mouseDrag (mouseEvent (button, { 10, 10 }, { 40, 10 }));   // one drag at a time
        EXPECT_EQ (dragged.size(), 1);
        finishDrag();
        EXPECT_FALSE (button.dragging);
        button.mouseDrag (mouseEvent (button, { 10, 10 }, { 30, 10 }));
        EXPECT_EQ (dragged.size(), 2);
    }
    finishDrag();   // the drag ends after the button is gone
}

TEST_F (Timeline, LayoutAndPaint)
{
    make (tinyRate, 1024);
    for (int i = 0; i < 2048; ++i)
        capture->appendFrame (i < 1024 ? 0.0f : 0.9f, 0.0f);
    // The button block ends 8 pixels from the right: GULD, ÅTERKALLA, DRA UT WAV, DRA UT MIDI.
    EXPECT_EQ (view->bookmarkButton.getBounds(), juce::Rectangle<int> (232, 8, 86, 22));
    EXPECT_EQ (view->recallButton.getBounds(), juce::Rectangle<int> (322, 8, 86, 22));
    EXPECT_EQ (view->wavButton.getBounds(), juce::Rectangle<int> (412, 8, 86, 22));
    EXPECT_EQ (view->midiButton.getBounds(), juce::Rectangle<int> (502, 8, 86, 22));
    view->midiEnabled = false;
    view->setSize (200, 40);
    EXPECT_FALSE (view->midiButton.isVisible());
    EXPECT_EQ (view->bookmarkButton.getBounds(), juce::Rectangle<int> (12, 8, 86, 22));
    EXPECT_EQ (view->wavButton.getBounds(), juce::Rectangle<int> (192, 8, 0, 22));
    EXPECT_EQ (view->strip, juce::Rectangle<int> (10, 36, 180, 0));

    view->midiEnabled = true;
    view->setSize (600, 120);
    view->numBookmarks = 1;
    view->getBookmark = [] (int) { return std::pair<uint64_t, bool> { 2048, true }; };
    // 3072 frames held of 4096: the loud run is the newest, at the right; the bookmark at frame
    // 2048 sits 1024 frames (145 pixels) before the live end.
    const int centre = 36 + 38;
    EXPECT_EQ (editortest::pixel (*view, 580, centre), style.wave);
    EXPECT_NE (editortest::pixel (*view, 100, centre), style.wave);   // not captured yet
    EXPECT_EQ (editortest::pixel (*view, 445, 36 + 2), style.bookmark);
}
