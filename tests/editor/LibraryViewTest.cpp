// The library view on a real processor with a library of its own: layout edges, tabs and search,
// slot buttons, the entry menu, drops, the folder dialog's result and the progress line.
#include "editor/EditorTestSupport.h"
#include "editor/LibraryView.h"
#include "editor/Style.h"
#include "SlotTestSupport.h"

using librarytest::ScratchFolder;
using slottest::pumpUntil;

namespace
{
// Compares red, green and blue within the tolerance and ignores alpha, so translucent drawing over
// a background can still match.
bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Takes one snapshot of the whole component and counts the pixels in the area that lie within 20
// of the colour on each channel.
int countNear (juce::Component& c, juce::Rectangle<int> area, juce::Colour colour)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, 20))
                ++n;
    return n;
}

// Each test gets its own library file in a scratch folder, with two drum files and one percussion
// file written to disk. Entries are added only through fill.
struct LibraryViewTest : editortest::ProcessorFixture
{
    void SetUp() override
    {
        editortest::ProcessorFixture::SetUp();
        // The processor gets the library before any view is made, so every view reads this one.
        processor->library = library;
        drums = scratch.dir.getChildFile ("Drum Loops");
        // The tab test expects "kick 2" before "kick 10", so the listing orders the numbers in
        // names by value.
        for (const auto* name : { "kick 10.wav", "kick 2.wav" })
            librarytest::writeWav (drums.getChildFile (name), librarytest::bursts (120.0, 2.0, true));
        perc = scratch.dir.getChildFile ("Perc");
        librarytest::writeWav (perc.getChildFile ("shaker.wav"), librarytest::bursts (100.0, 2.0, false));
    }

    void fill()
    {
        // Entries are replaced under the library's mutex, and changeCounter is raised after the
        // new list is in place.
        std::lock_guard<std::mutex> lock (library->mutex);
        library->entries = {
            { drums.getChildFile ("kick 10.wav").getFullPathName(), "kick 10", tv::catTrummor, 120.0f, 2.0f, false },
            { drums.getChildFile ("kick 2.wav").getFullPathName(), "kick 2", tv::catTrummor, 120.0f, 2.0f, false },
            { perc.getChildFile ("shaker.wav").getFullPathName(), "shaker", tv::catPerc, 100.0f, 2.0f, true },
        };
        ++library->changeCounter;
    }

    std::unique_ptr<LibraryView> makeView()
    {
        auto v = std::make_unique<LibraryView> (processor.get());
        v->setLookAndFeel (&lnf);
        // The 1256 width is the width the close-box cases are computed against.
        v->setSize (1256, 460);
        return v;
    }

    juce::StringArray rowNames (const LibraryView& v)
    {
        juce::StringArray names;
        // Listing rows are indices into the snapshot, in display order after tab and search
        // filtering.
        for (const int i : v.getListing().rows())
            names.add (v.getListing().snapshot()[(size_t) i].name);
        return names;
    }

    ScratchFolder scratch;
    // scratch is declared before library, so scratch.dir exists when this initialiser runs.
    std::shared_ptr<tv::Library> library = std::make_shared<tv::Library> (scratch.dir.getChildFile ("bibliotek.xml"));
    juce::File drums, perc;
    TvLnF lnf;
};
} // namespace

TEST_F (LibraryViewTest, CloseBoxEdges)
{
    struct Case { int dx, y; bool inside; };
    // With width 1256, the box spans dx 9..34 from the right edge (x 1222..1247) and y 6..31. The
    // pairs probe one pixel on each side of every edge.
    const Case cases[] = { { 9, 31, true }, { 8, 31, false }, { 34, 6, true }, { 35, 6, false },
                           { 9, 32, false }, { 9, 5, false }, { 20, 20, true } };
    for (const auto& c : cases)
        EXPECT_EQ (LibraryView::inCloseBox ({ 1256 - c.dx, c.y }, 1256), c.inside) << c.dx << "," << c.y;

    auto view = makeView();
    int closed = 0;
    view->onClose = [&] { ++closed; };
    // stop is cleared first, so the later check shows that the closing click set it.
    processor->preview.stop = false;
    editortest::click (*view, { 1256.0f - 8.0f, 31.0f });
    EXPECT_EQ (closed, 0);
    editortest::click (*view, { 1256.0f - 9.0f, 31.0f });
    EXPECT_EQ (closed, 1);
    EXPECT_TRUE (processor->preview.stop.load()) << "closing stops the audition";

    view->onClose = nullptr;
    editortest::click (*view, { 1256.0f - 9.0f, 31.0f }); // no callback set: nothing happens
}

TEST_F (LibraryViewTest, EmptyLibraryShowsItsTextsUntilAScanRuns)
{
    auto view = makeView();
    EXPECT_TRUE (view->getListing().snapshot().empty());
    const auto l = view->list.getBounds();
    // A 24-pixel band ending at the list's vertical middle, where the empty-library texts are
    // expected.
    const auto titleBand = juce::Rectangle<int> (l.getX(), l.getY() + l.getHeight() / 2 - 24, l.getWidth(), 24);
    EXPECT_GT (countNear (*view, titleBand, Palette::text), 30);

    library->scanning = true;
    // timerCallback is called directly, so the scanning state is taken at once without waiting for
    // the timer.
    view->timerCallback();
    EXPECT_EQ (countNear (*view, titleBand, Palette::text), 0);
    library->scanning = false;
    view->timerCallback();
    EXPECT_GT (countNear (*view, titleBand, Palette::text), 30);

    fill();
    view->timerCallback();
    EXPECT_EQ (view->getListing().snapshot().size(), 3u);
    // Once entries exist, the band beyond its first 300 pixels shows no text colour.
    EXPECT_EQ (countNear (*view, titleBand.withTrimmedLeft (300), Palette::text), 0);
}

TEST_F (LibraryViewTest, TabsAndSearchTogether)
{
    fill();
    auto view = makeView();
    EXPECT_EQ (rowNames (*view), (juce::StringArray { "kick 2", "kick 10", "shaker" }));

    // Category tabs sit at index 2 + category, and index 0 shows everything.
    editortest::click (*view, view->tabAreas[2 + tv::catPerc].getCentre().toFloat());
    EXPECT_EQ (view->getSelectedTab(), 2 + tv::catPerc);
    EXPECT_EQ (rowNames (*view), (juce::StringArray { "shaker" }));

    view->searchBox.setText ("DRUM", juce::sendNotification);
    // The text change is delivered asynchronously, so the message loop is pumped until the Perc
    // tab shows no rows.
    ASSERT_TRUE (pumpUntil ([&] { return rowNames (*view).isEmpty(); })) << "the text change refreshes";
    editortest::click (*view, view->tabAreas[0].getCentre().toFloat());
    EXPECT_EQ (view->searchBox.getText(), "DRUM") << "switching tab keeps the search";
    // The search matches both kicks, though neither name contains DRUM.
    EXPECT_EQ (rowNames (*view), (juce::StringArray { "kick 2", "kick 10" }));
    EXPECT_EQ (view->getListing().tabCount (0), 3) << "counts ignore the search";
}

TEST_F (LibraryViewTest, BecomingVisibleRefreshesWithoutTheTimer)
{
    auto view = makeView();
    view->setVisible (false);
    // With the timer stopped, only becoming visible can bring in the entries that fill adds.
    view->stopTimer();
    fill();
    EXPECT_TRUE (view->getListing().snapshot().empty());
    view->setVisible (true);
    EXPECT_EQ (view->getListing().snapshot().size(), 3u);
}

TEST_F (LibraryViewTest, ExactlyOneSlotButtonIsLitAndNamesTheTarget)
{
    fill();
    auto view = makeView();
    EXPECT_EQ (view->targetSlot(), 0);
    // Picking slot 2 twice shows that clicking the lit button keeps it lit, not unlit.
    for (const int pick : { 2, 2, 1, 3 })
    {
        editortest::click (view->slotButtons[(size_t) pick], view->slotButtons[(size_t) pick].getLocalBounds().getCentre().toFloat());
        int lit = 0;
        for (auto& b : view->slotButtons)
            lit += b.getToggleState() ? 1 : 0;
        EXPECT_EQ (lit, 1);
        EXPECT_EQ (view->targetSlot(), pick);
    }

    editortest::click (view->slotButtons[2], view->slotButtons[2].getLocalBounds().getCentre().toFloat());
    processor->preview.stop = false;
    // Row 0 is "kick 2" in display order. Loading it stops the audition and fills slot 2, the lit
    // target.
    view->loadRowIntoSlot (0); // kick 2
    EXPECT_TRUE (processor->preview.stop.load());
    EXPECT_TRUE (processor->getSlotInfo (2).hasStatus);
    EXPECT_EQ (processor->getSlotInfo (2).name, "kick 2");

    view->returnKeyPressed (2); // shaker
    EXPECT_EQ (processor->getSlotInfo (2).name, "shaker");
    // -1 and 3 are outside the three rows, so neither load changes slot 2.
    for (const int bad : { -1, 3 })
    {
        view->loadRowIntoSlot (bad);
        EXPECT_EQ (processor->getSlotInfo (2).name, "shaker");
    }
}

TEST_F (LibraryViewTest, EntryMenuTextsCodesAndTheFavouriteRoundTrip)
{
    fill();
    auto view = makeView();
    // Snapshot index 1 is "kick 2" in fill order, which is row 0 in the sorted display.
    const auto kick = view->getListing().snapshot()[1];

    for (const bool english : { false, true })
    {
        editortest::LanguageScope scope (english);
        const auto items = editortest::menuItems (view->buildEntryMenu (kick));
        std::vector<int> codes, ticked;
        for (const auto& item : items)
        {
            codes.push_back (item.id);
            if (item.ticked)
                ticked.push_back (item.id);
        }
        EXPECT_EQ (ticked, (std::vector<int> { 100 })) << "the entry's own category is ticked";
        // The order is the same in both languages; item 100 is ticked for the entry's category,
        // and 3 is the removal code used below.
        EXPECT_EQ (codes, (std::vector<int> { 10, 11, 12, 13, 1, 100, 101, 102, 103, 104, 105, 2, 3 }));
        EXPECT_EQ (items[0].text, english ? "Load into slot 1" : "Ladda i plats 1");
        EXPECT_EQ (items[4].text, juce::String::fromUTF8 (english ? "★ Favourite (picked more often by RANDOM KIT)"
                                                                    : "★ Favorit (väljs oftare av SLUMPA KIT)"));
        EXPECT_EQ (items[11].text, english ? "Show in Finder" : "Visa i Finder");
    }

    // ★ Favorit, then the timer: the menu now offers to remove it and the star is lit.
    view->entryMenuCallback ({ kick.path, kick.favourite, kick.category }) (1);
    view->timerCallback();
    const auto* row = view->getListing().entryForRow (0);
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (row->favourite);
    EXPECT_EQ (editortest::menuItems (view->buildEntryMenu (*row))[4].text, "Ta bort favorit");
    const auto l = view->list.getBounds();
    // Only the first row, the one marked as favourite, shows accent pixels where the star is
    // drawn; the second row shows none.
    EXPECT_GT (countNear (*view, { l.getX() + 8, l.getY() + 1, 18, 22 }, Palette::accent), 5);
    EXPECT_EQ (countNear (*view, { l.getX() + 8, l.getY() + 25, 18, 22 }, Palette::accent), 0);
}

TEST_F (LibraryViewTest, AMenuResultAfterTheViewIsGoneDoesNothing)
{
    fill();
    auto view = makeView();
    const auto e = view->getListing().snapshot()[0];
    // Both callbacks copy the entry's fields and are called only after the view is destroyed.
    auto favourite = view->entryMenuCallback ({ e.path, false, e.category });
    auto remove = view->entryMenuCallback ({ e.path, false, e.category });
    view.reset();

    const int counter = library->changeCounter.load();
    favourite (1);
    remove (3);
    // The favourite (1) and removal (3) results reach neither the counter nor the entries.
    EXPECT_EQ (library->changeCounter.load(), counter);
    EXPECT_EQ (library->snapshot().size(), 3u);
    EXPECT_FALSE (library->snapshot()[0].favourite);
}

TEST_F (LibraryViewTest, DropsAndTheFolderDialogStartScans)
{
    auto view = makeView();
    struct Case { juce::StringArray dropped; juce::String root; size_t entries; };
    // A dropped file scans its own folder. With several folders dropped, the root takes the first
    // folder's name, and the files of the nested folders are still counted once each, three in
    // all.
    const Case cases[] = {
        { { perc.getChildFile ("shaker.wav").getFullPathName() }, "Perc", 1 },
        { { drums.getFullPathName(), perc.getFullPathName(), scratch.dir.getFullPathName() }, "Drum Loops", 3 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (view->isInterestedInFileDrag (c.dropped));
        view->filesDropped (c.dropped, 10, 10);
        // Scanning runs in the background, so the message loop is pumped until it ends, with 20000
        // as the limit.
        ASSERT_TRUE (pumpUntil ([&] { return ! library->scanning.load(); }, 20000));
        EXPECT_EQ (library->rootFolderName, c.root);
        EXPECT_EQ (library->snapshot().size(), c.entries);
    }

    // The dialog's result: a file starts nothing, a folder scans it.
    view->folderChosen (perc.getChildFile ("shaker.wav"));
    // Neither a file nor an empty File starts a scan, so the root from the last drop remains.
    view->folderChosen (juce::File());
    EXPECT_FALSE (library->scanning.load());
    EXPECT_EQ (library->rootFolderName, "Drum Loops");
    view->folderChosen (scratch.dir);
    ASSERT_TRUE (pumpUntil ([&] { return ! library->scanning.load(); }, 20000));
    EXPECT_EQ (library->rootFolderName, scratch.dir.getFileName());
    // The view only sees the new entries after a timer tick.
    view->timerCallback();
    EXPECT_EQ (view->getListing().snapshot().size(), 3u);
}

TEST_F (LibraryViewTest, ProgressBarCoversTheScannedShare)
{
    auto view = makeView();
    {
        std::lock_guard<std::mutex> lock (library->mutex);
        library->rootFolderName = "Loops";
    }
    // 250 of 1000 fills a quarter of the hint area. The pixel 6 left of the quarter mark is bar
    // colour, and the pixel 6 right of it is plain field.
    library->foundCount = 1000;
    library->scannedCount = 250;
    library->scanning = true;
    view->timerCallback();

    const auto h = view->hintArea;
    const int y = h.getY() + 3;
    // The bar is the accent colour at alpha 0xcc drawn over the field colour.
    const auto bar = Palette::field.overlaidWith (Palette::accent.withAlpha ((juce::uint8) 0xcc));
    EXPECT_TRUE (near (editortest::pixel (*view, h.getX() + h.getWidth() / 4 - 6, y), bar));
    EXPECT_TRUE (near (editortest::pixel (*view, h.getX() + h.getWidth() / 4 + 6, y), Palette::field));
    library->scanning = false;
    view->timerCallback();
    EXPECT_FALSE (near (editortest::pixel (*view, h.getX() + h.getWidth() / 4 - 6, y), bar));
}

TEST (LibraryViewText, ProgressLineAndBar)
{
    struct Case { bool english; int scanned, found; const char* text; float fraction; };
    // A found count of 0 shows "av 1" with fraction 0. A scanned count above the found count shows
    // the raw numbers, but the fraction is capped at 1.0.
    const Case cases[] = {
        { false, 250, 1000, "Läser Loops  250 av 1000", 0.25f },
        { true, 250, 1000, "Reading Loops  250 of 1000", 0.25f },
        { false, 0, 0, "Läser Loops  0 av 1", 0.0f },
        { false, 3, 2, "Läser Loops  3 av 2", 1.0f },
    };
    for (const auto& c : cases)
    {
        editortest::LanguageScope scope (c.english);
        EXPECT_EQ (tv::scanProgressText ("Loops", c.scanned, c.found), juce::String::fromUTF8 (c.text));
        EXPECT_FLOAT_EQ (tv::scanProgressFraction (c.scanned, c.found), c.fraction);
    }
}
