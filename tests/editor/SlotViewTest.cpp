// Slot views: drops, the chooser, the wheel, the menu, their texts and the overview's classes.
#include "EditorTestSupport.h"
#include "SlotTestSupport.h"
#include "editor/SlotView.h"
#include "engine/TextUtil.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace
{
using librarytest::ScratchFolder;
using slottest::pumpUntil;
using slottest::writeLoop;

// Only the number of pieces matters to the texts; the pieces themselves stay default-constructed.
std::shared_ptr<tv::LoopData> loopWithPieces (int count)
{
    auto loop = std::make_shared<tv::LoopData>();
    loop->pieces.resize ((size_t) count);
    return loop;
}

tv::Piece piece (int start, int cls)
{
    tv::Piece p;
    p.start = start;
    p.cls = cls;
    return p;
}

// Each test gets a view on slot 1, a folder of three loops named loop1 to loop3, and a second
// folder holding one loop, single.wav, and a text file that is not audio.
class SlotViewTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        view = std::make_unique<SlotView> (*processor, slot);
        view->setSize (300, 136);
        for (int i = 0; i < 3; ++i)
            writeLoop (folder.dir.getChildFile ("loop" + juce::String (i + 1) + ".wav"), i + 1);
        writeLoop (other.dir.getChildFile ("single.wav"), 5);
        other.dir.getChildFile ("notes.txt").replaceWithText ("no audio");
    }

    void TearDown() override
    {
        // The view holds a reference to the processor, so it must go before the fixture tears the
        // processor down.
        view.reset();
        ProcessorFixture::TearDown();
    }

    // What the slot holds once nothing is loading any more.
    SlotInfo settled()
    {
        // Loads run in the background, so this pumps messages until the slot drops its status,
        // failing the test if that never happens.
        EXPECT_TRUE (pumpUntil ([this] { return ! processor->getSlotInfo (slot).hasStatus; }));
        return processor->getSlotInfo (slot);
    }

    static constexpr int slot = 1;
    ScratchFolder folder { "loops" }, other { "other" };
    std::unique_ptr<SlotView> view;
};
} // namespace

TEST (SlotViewText, DetailAndEmptyTextsInBothLanguages)
{
    struct Case
    {
        int pieces, fileCount, position;
        bool loaded, loading;
        const char* name;
        const char* swedish;
        const char* english;
    };
    // position is zero-based: 1 of 3 files reads "2 of 3"; -1 shows no place. With a single file
    // the scroll hint is left out.
    const Case cases[] {
        { 12, 1, 0, true, false, "", "12 bitar", "12 pieces" },
        { 12, 3, 1, true, false, "", "12 bitar  ·  2 av 3  ·  scrolla", "12 pieces  ·  2 of 3  ·  scroll" },
        // A built-in loop beside a listed folder is none of its files: no place to show.
        { 12, 3, -1, true, false, "", "12 bitar  ·  scrolla", "12 pieces  ·  scroll" },
        { 0, 0, -1, false, true, "trumloop", "laddar trumloop", "loading trumloop" },
        { 0, 0, -1, false, false, "", "Dra in en loop\neller en hel mapp", "Drop in a loop\nor a whole folder" },
    };
    for (const auto& c : cases)
    {
        SlotInfo info;
        // A null loop selects emptyText, which names the loop while hasStatus is set and otherwise
        // shows the drop prompt.
        info.loop = c.loaded ? loopWithPieces (c.pieces) : nullptr;
        info.fileCount = c.fileCount;
        info.position = c.position;
        info.hasStatus = c.loading;
        info.name = c.name;
        for (const bool english : { false, true })
        {
            editortest::LanguageScope language (english);
            const auto text = c.loaded ? SlotView::detailText (info) : SlotView::emptyText (info);
            EXPECT_EQ (text, tv::utf8 (english ? c.english : c.swedish));
        }
    }
}

TEST (SlotOverview, ClassesOfLongAndSplitLoops)
{
    struct Case
    {
        const char* what;
        std::vector<tv::Piece> pieces;
        int64_t length;
        int values, stride;
        std::function<void (const std::vector<int>&)> check;
    };
    // Value j samples position j * stride * length / values and takes the class of the piece whose
    // start comes last at or before that position. In the split case the positions 0, 500, 1000
    // and 1500 find pieces by their start, not by list order. With values 8 and stride 2 the
    // positions are 0, 200, 400 and 600; 200 lies before every piece and takes the first piece's
    // class, 4. Five values at stride 2 give three entries; with no pieces every entry is 3.
    const Case cases[] {
        { "a two-minute loop at 192 kHz: j * length passes 32 bits",
          { piece (0, 0), piece (20000000, 2) }, 23040000, 800, 1,
          [] (const std::vector<int>& c)
          {
              ASSERT_EQ (c.size(), 800u);
              EXPECT_EQ (c[694], 0);   // 694 * 28800 = 19987200
              EXPECT_EQ (c[695], 2);   // 695 * 28800 = 20016000
              EXPECT_EQ (c[799], 2);
          } },
        { "a split loop lists low pieces before high ones",
          { piece (0, 0), piece (1000, 0), piece (500, 2), piece (1500, 2) }, 2000, 4, 1,
          [] (const std::vector<int>& c) { EXPECT_EQ (c, (std::vector<int> { 0, 2, 0, 2 })); } },
        { "before the first piece the first piece's class",
          { piece (300, 4), piece (600, 1) }, 800, 8, 2,
          [] (const std::vector<int>& c) { EXPECT_EQ (c, (std::vector<int> { 4, 4, 4, 1 })); } },
        { "no pieces", {}, 800, 5, 2,
          [] (const std::vector<int>& c) { EXPECT_EQ (c, (std::vector<int> { 3, 3, 3 })); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // SCOPED_TRACE labels failures raised inside the check lambda with the case name.
        c.check (slotOverviewClasses (c.pieces, c.length, c.values, c.stride));
    }
}

TEST_F (SlotViewTest, DropsLoadTheFirstFolderOrAudioFile)
{
    // A loop and a folder of loops named with bytes that are no UTF-8, made through POSIX calls,
    // which take the bytes as they are; a drop hands them over the same way.
    const auto rawDir = other.dir.getFullPathName().toStdString() + "/raw";
    // Removes the raw folder however the test ends; the error_code overload does not throw.
    const juce::ScopeGuard removeRaw { [&] { std::error_code error; std::filesystem::remove_all (rawDir, error); } };
    const auto rawNames = [&] (const std::string& bytes)
    {
        const auto folder = rawDir + "/folder " + bytes, loop = rawDir + "/loop " + bytes + ".wav";
        ::mkdir (rawDir.c_str(), 0755);
        EXPECT_EQ (::mkdir (folder.c_str(), 0755), 0);
        for (const auto& target : { folder + "/a.wav", loop })
        {
            // The audio is written under a plain name through JUCE, then renamed with the raw byte
            // path, so the odd bytes reach the file system unchanged.
            const auto made = other.dir.getChildFile ("made.wav");
            writeLoop (made, 3);
            EXPECT_EQ (std::rename (made.getFullPathName().toRawUTF8(), target.c_str()), 0);
        }
        // The loop comes before the folder, so a drop that accepted either would load the WAV
        // first.
        return juce::StringArray { juce::String::fromUTF8 (loop.data(), (int) loop.size()),
                                   juce::String::fromUTF8 (folder.data(), (int) folder.size()) };
    };

    struct Case
    {
        const char* what;
        std::function<juce::StringArray()> paths;
        const char* expectedName;   // null: the drop changes nothing
        int expectedFiles;
    };
    // The first entry that is a folder or an audio file wins: a folder loads its first loop with
    // all three files counted, a WAV first loads only itself, and a text file is passed over. A
    // relative name loads nothing.
    const Case cases[] {
        { "a text file and a folder", [this] { return juce::StringArray { other.dir.getChildFile ("notes.txt").getFullPathName(), folder.dir.getFullPathName() }; },
          "loop1", 3 },
        { "a folder before a WAV", [this] { return juce::StringArray { folder.dir.getFullPathName(), other.dir.getChildFile ("single.wav").getFullPathName() }; },
          "loop1", 3 },
        { "a WAV before a folder", [this] { return juce::StringArray { other.dir.getChildFile ("single.wav").getFullPathName(), folder.dir.getFullPathName() }; },
          "single", 1 },
        { "a text file and a relative path", [this] { return juce::StringArray { other.dir.getChildFile ("notes.txt").getFullPathName(), "loop1.wav" }; },
          nullptr, 0 },
        // JUCE reads F8 as the lead of four bytes and a lone continuation byte as a NUL: a state
        // would name another file, or be refused.
        { "a WAV and a folder named with a byte that leads four", [&] { return rawNames ("\xf8\x88\x80\x80"); }, nullptr, 0 },
        { "a WAV and a folder named with a lone continuation byte", [&] { return rawNames ("\x80"); }, nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        // The processor starts with built-in loops, so each case empties the slot first; a null
        // loop afterwards shows the drop did nothing.
        processor->clearSlot (slot);
        const auto paths = c.paths();
        // The view shows interest in exactly the drops that go on to load.
        EXPECT_EQ (view->isInterestedInFileDrag (paths), c.expectedName != nullptr) << c.what;
        view->fileDragEnter (paths, 10, 10);
        // fileDragEnter sets the hover even for a drop the view will refuse; filesDropped clears
        // it in every case.
        EXPECT_TRUE (view->dragHover);
        view->filesDropped (paths, 10, 10);
        EXPECT_FALSE (view->dragHover) << c.what;
        const auto info = settled();
        if (c.expectedName == nullptr)
        {
            EXPECT_EQ (info.loop, nullptr) << c.what;
            continue;
        }
        ASSERT_NE (info.loop, nullptr) << c.what;
        EXPECT_EQ (info.name, c.expectedName) << c.what;
        EXPECT_EQ (info.fileCount, c.expectedFiles) << c.what;
    }
}

TEST_F (SlotViewTest, ChooserResultLoadsFoldersAndFilesAndIgnoresTheRest)
{
    view->chooserResult (other.dir.getChildFile ("single.wav"));
    EXPECT_EQ (settled().name, "single");

    // A default File and a missing file start no load and leave the slot's name as it was.
    for (const auto& ignored : { juce::File(), other.dir.getChildFile ("missing.wav") })
    {
        view->chooserResult (ignored);
        EXPECT_FALSE (processor->getSlotInfo (slot).hasStatus);
        EXPECT_EQ (processor->getSlotInfo (slot).name, "single");
    }

    view->chooserResult (folder.dir);
    const auto info = settled();
    EXPECT_EQ (info.name, "loop1");
    EXPECT_EQ (info.fileCount, 3);
}

TEST_F (SlotViewTest, WheelStepsThroughTheFolderAndKeepsTheRest)
{
    view->filesDropped ({ folder.dir.getFullPathName() }, 0, 0);
    settled();

    editortest::wheel (*view, view->loadArea.getCentre().toFloat(), 0.3f);   // up twice: 0 -> 2 -> 1
    // The numbers fit 0.12 of delta per step: 0.3 less two steps leaves 0.06 banked in the
    // accumulator.
    EXPECT_NEAR (view->wheelAccumulator, 0.06f, 1e-6f);
    EXPECT_EQ (processor->slots[slot].position, 1);
    EXPECT_EQ (settled().name, "loop2");

    // The banked 0.06 plus this 0.06 makes 0.12, one more step up, from 1 to 0.
    editortest::wheel (*view, view->loadArea.getCentre().toFloat(), 0.06f);
    EXPECT_EQ (processor->slots[slot].position, 0);
    // -0.25 passes two steps of -0.12; down moves 0 -> 1 -> 2, the other way from up.
    editortest::wheel (*view, view->loadArea.getCentre().toFloat(), -0.25f);   // down twice
    EXPECT_EQ (processor->slots[slot].position, 2);
    EXPECT_EQ (settled().name, "loop3");
}

TEST_F (SlotViewTest, ClicksOpenTheChooserOnlyOnAnEmptySlotAndTheMenuEmptiesIt)
{
    // A headless display has no window manager for the chooser's dialog: count the calls instead.
    struct CountingSlotView : SlotView
    {
        using SlotView::SlotView;
        // The override replaces the dialog and only counts the calls.
        void chooseFile() override { ++chooses; }
        int chooses = 0;
    } counting { *processor, slot };
    counting.setSize (300, 136);
    const auto inside = counting.loadArea.getCentre().toFloat();
    ASSERT_NE (processor->getSlotInfo (slot).loop, nullptr) << "the processor starts with built-in loops";

    editortest::click (counting, inside);
    EXPECT_EQ (counting.chooses, 0) << "a left click on a loaded slot does nothing";
    counting.loadButton.triggerClick();
    // triggerClick delivers its click through the message queue, so the count is checked after
    // pumping messages.
    testsupport::pumpMessages (20);
    EXPECT_EQ (counting.chooses, 1) << "LADDA always opens it";

    const auto items = editortest::menuItems (SlotView::slotMenu());
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, tv::utf8 ("Töm platsen"));
    // Result 0 is a dismissed menu; only id 1 empties the slot.
    counting.menuResult (0);
    EXPECT_NE (processor->getSlotInfo (slot).loop, nullptr) << "a dismissed menu keeps the loop";
    counting.menuResult (1);
    EXPECT_EQ (processor->getSlotInfo (slot).loop, nullptr);

    editortest::click (counting, { 2.0f, 2.0f });
    EXPECT_EQ (counting.chooses, 1) << "outside the load area nothing happens";
    editortest::click (counting, inside);
    editortest::click (counting, inside, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    // One call from LADDA plus one for each of the two clicks on the now-empty slot makes 3.
    EXPECT_EQ (counting.chooses, 3) << "a left or right click on an empty slot opens the chooser";
}

TEST_F (SlotViewTest, UseToggleSetsTheSlotAndRefreshFollowsIt)
{
    view->useToggle.triggerClick();
    // The toggle's click is also delivered through the message queue; it turns the slot's use off.
    testsupport::pumpMessages (20);
    EXPECT_FALSE (processor->getSlotInfo (slot).use);
    processor->setSlotUse (slot, true);
    // refresh reads use back from the processor into the toggle.
    view->refresh();
    EXPECT_TRUE (view->useToggle.getToggleState());
}
