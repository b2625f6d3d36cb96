// The library view's model: search, tabs and their counts, the name order kept across changes,
// drops, the progress line and the entry menu's commands on a temporary index.
#include "SlotTestSupport.h"
#include "editor/LibraryBrowse.h"
#include "kit/Sprak.h"

#include "support/HostileFiles.h"

#include <gtest/gtest.h>

using librarytest::ScratchFolder;

namespace
{
// Builds an entry whose name comes from the path through nameFromPath, with the two float fields
// fixed at 0 and 1, so the tests vary only path, category and favourite; the category defaults to
// catOvrigt.
tv::LibraryEntry entry (const juce::String& path, int category = tv::catOvrigt, bool favourite = false)
{
    return { path, tv::nameFromPath (path), category, 0.0f, 1.0f, favourite };
}

// Turns the listing's shown rows, which are indices into its snapshot, into names in display
// order, so a test can compare the visible order with one StringArray.
juce::StringArray rowNames (const tv::LibraryListing& listing)
{
    juce::StringArray names;
    for (const int i : listing.rows())
        names.add (listing.snapshot()[(size_t) i].name);
    return names;
}

// Same as rowNames but with paths, for cases where several rows share a name and only the path
// tells them apart.
juce::StringArray rowPaths (const tv::LibraryListing& listing)
{
    juce::StringArray paths;
    for (const int i : listing.rows())
        paths.add (listing.snapshot()[(size_t) i].path);
    return paths;
}

// Seven entries over five categories with two favourites, mixed letter case and a folder name
// beyond ASCII; "Kick 1" sits under /m/x, so a name search for kick finds it while a folder search
// for "drum loops" does not.
std::vector<tv::LibraryEntry> smallLibrary()
{
    return {
        entry ("/m/Drum Loops/kick 10.wav", tv::catTrummor, true),
        entry ("/m/Drum Loops/kick 2.wav", tv::catTrummor),
        entry ("/m/Perc/Shaker 95.wav", tv::catPerc),
        entry ("/m/Perc/conga.wav", tv::catPerc, true),
        entry ("/m/Bas/sub 808.wav", tv::catBas),
        entry (tv::utf8 ("/m/Åska/Regn.wav"), tv::catTextur),
        entry ("/m/x/Kick 1.wav", tv::catOvrigt),
    };
}

} // namespace

TEST (LibraryBrowse, SearchFindsNamesAndFoldersIgnoringCase)
{
    tv::LibraryListing listing;
    listing.setSnapshot (smallLibrary(), 1);

    struct Case { const char* query; juce::StringArray names; };
    // The empty query and ".WAV" both list all seven, so the extension is part of what is
    // searched; every list is in natural order, "kick 2" before "kick 10", with case ignored so
    // "Kick 1" comes first of the three.
    const Case cases[] = {
        { "", { "conga", "Kick 1", "kick 2", "kick 10", "Regn", "Shaker 95", "sub 808" } },
        { "KICK", { "Kick 1", "kick 2", "kick 10" } },
        { "drum loops", { "kick 2", "kick 10" } },   // a folder finds every file below it
        { "  perc/ ", { "conga", "Shaker 95" } },    // trimmed
        { "åSKA", { "Regn" } },                      // letter case beyond ASCII
        { ".WAV", { "conga", "Kick 1", "kick 2", "kick 10", "Regn", "Shaker 95", "sub 808" } },
        { "snare", {} },
    };
    for (const auto& c : cases)
    {
        // Tab 0 takes every category, so only the query narrows the rows; each call replaces the
        // previous filter rather than narrowing it further, since "  perc/ " finds rows the "drum
        // loops" case before it had left out.
        listing.filter (0, juce::String::fromUTF8 (c.query));
        EXPECT_EQ (rowNames (listing), c.names) << c.query;
    }
}

TEST (LibraryBrowse, TabsFilterAndCountTheWholeCopy)
{
    tv::LibraryListing listing;
    listing.setSnapshot (smallLibrary(), 1);

    struct Case { int tab; const char* query; int count; juce::StringArray names; };
    // Tab 0 is everything, tab 1 the favourites and tab 2 + c the category c; with an empty query
    // the count and the number of rows agree, as the first eight cases show.
    const Case cases[] = {
        { 0, "", 7, { "conga", "Kick 1", "kick 2", "kick 10", "Regn", "Shaker 95", "sub 808" } },
        { 1, "", 2, { "conga", "kick 10" } },
        { 2 + tv::catTrummor, "", 2, { "kick 2", "kick 10" } },
        { 2 + tv::catPerc, "", 2, { "conga", "Shaker 95" } },
        { 2 + tv::catBas, "", 1, { "sub 808" } },
        { 2 + tv::catTon, "", 0, {} },
        { 2 + tv::catTextur, "", 1, { "Regn" } },
        { 2 + tv::catOvrigt, "", 1, { "Kick 1" } },
        // The counts ignore the search text; the rows take both.
        { 2 + tv::catPerc, "shaker", 2, { "Shaker 95" } },
        { 1, "kick", 2, { "kick 10" } },
    };
    for (const auto& c : cases)
    {
        listing.filter (c.tab, c.query);
        EXPECT_EQ (listing.tabCount (c.tab), c.count) << c.tab;
        EXPECT_EQ (rowNames (listing), c.names) << c.tab << " " << c.query;
    }
    // Tabs outside 0 to numLibraryTabs - 1 count zero, and rows outside the shown range give
    // nullptr instead of an entry.
    EXPECT_EQ (listing.tabCount (-1), 0);
    EXPECT_EQ (listing.tabCount (tv::numLibraryTabs), 0);
    EXPECT_EQ (listing.entryForRow (-1), nullptr);
    EXPECT_EQ (listing.entryForRow ((int) listing.rows().size()), nullptr);
}

TEST (LibraryBrowse, NamesSortNaturallyAndEqualNamesKeepLibraryOrder)
{
    tv::LibraryListing listing;
    // "/a/kick 2.wav", "/c/KICK 2.wav" and "/d/kick 2.aif" have names that are equal ignoring
    // case, so they keep their library positions 2, 3 and 5; "kick 10" follows them because 10 is
    // compared as a number.
    listing.setSnapshot ({ entry ("/a/kick 10.wav"), entry ("/b/loop 2.wav"), entry ("/a/kick 2.wav"),
                           entry ("/c/KICK 2.wav"), entry ("/b/loop 10.wav"), entry ("/d/kick 2.aif") },
                         1);
    listing.filter (0, {});
    EXPECT_EQ (rowPaths (listing), (juce::StringArray { "/a/kick 2.wav", "/c/KICK 2.wav", "/d/kick 2.aif",
                                                        "/a/kick 10.wav", "/b/loop 2.wav", "/b/loop 10.wav" }));
}

// Names come from the index file, of any length: ones sharing a long run of digits must still sort
// in time that grows with their length, not with its square.
TEST (LibraryBrowse, NamesSharingALongRunOfDigitsSortQuickly)
{
    // All four names start with the same 300000 digits, so any comparison must get through the
    // whole run before reaching the tail that differs; the paths 0 to 3 record the order of
    // insertion.
    const auto digits = juce::String::repeatedString ("4", 300000);
    std::vector<tv::LibraryEntry> entries;
    for (const char* tail : { " kick 10", " kick 2", " hat 3", " kick 1" })
        entries.push_back ({ "/m/" + juce::String (entries.size()) + ".wav", digits + tail, tv::catTrummor, 0.0f, 1.0f, false });
    tv::LibraryListing listing;
    {
        // Only setSnapshot sits inside the watchdog's scope, so the timing covers building the
        // copy and its order, not the filter that follows.
        hostile::Watchdog watchdog ("name sort");
        listing.setSnapshot (entries, 1);
    }
    listing.filter (0, {});
    // The shared digit run ties, so the tails decide: " hat 3", " kick 1", " kick 2", " kick 10",
    // which are entries 2, 3, 1 and 0.
    EXPECT_EQ (rowPaths (listing), (juce::StringArray { "/m/2.wav", "/m/3.wav", "/m/1.wav", "/m/0.wav" }));
}

// The order kept across changes is the one a fresh copy sorted whole would have.
TEST (LibraryBrowse, KeptOrderMatchesAFreshSortAfterScansAndEdits)
{
    // A fixed seed makes the 40 rounds the same on every run, so a failing round can be replayed.
    juce::Random random (7);
    const char* stems[] = { "kick", "Kick", "hat", "loop", "pad", "bas" };
    auto makeEntry = [&]
    {
        const auto name = juce::String (stems[random.nextInt (6)]) + " " + juce::String (random.nextInt (30));
        // Six stems, with kick in two casings, and numbers below 30 give many names that tie
        // ignoring case or differ only in their number; five folders and a random category and
        // favourite spread the entries over every tab.
        return entry ("/lib/" + juce::String (random.nextInt (5)) + "/" + name + ".wav", random.nextInt (6),
                      random.nextBool());
    };

    std::vector<tv::LibraryEntry> library;
    tv::LibraryListing kept;
    for (int round = 0; round < 40; ++round)
    {
        // The four kinds of change take turns, so kept sees additions, removals, mark changes and
        // duplicates, each one between two comparisons.
        switch (round % 4)
        {
            case 0: // a scan batch
                for (int n = random.nextInt (30); --n >= 0;)
                    library.push_back (makeEntry());
                break;
            case 1: // removals
                for (int n = random.nextInt (4); --n >= 0 && ! library.empty();)
                    library.erase (library.begin() + random.nextInt ((int) library.size()));
                break;
            case 2: // marks
                for (auto& e : library)
                    if (random.nextInt (5) == 0)
                    {
                        e.favourite = ! e.favourite;
                        e.category = random.nextInt (6);
                    }
                break;
            default: // a duplicate path and a copy of a path already known
                if (! library.empty())
                    library.push_back (library[(size_t) random.nextInt ((int) library.size())]);
                break;
        }
        // kept is updated in place with a new counter each round while fresh is built from
        // nothing, so any drift in the order kept across changes shows up as a difference from
        // fresh.
        kept.setSnapshot (library, round);
        tv::LibraryListing fresh;
        fresh.setSnapshot (library, round);
        for (int tab = 0; tab < tv::numLibraryTabs; ++tab)
        {
            // The query "1" matches some names and paths and not others, so every tab is compared
            // on a partial set of rows, not only on the whole list.
            kept.filter (tab, "1");
            fresh.filter (tab, "1");
            ASSERT_EQ (kept.rows(), fresh.rows()) << "round " << round << " tab " << tab;
            ASSERT_EQ (kept.tabCount (tab), fresh.tabCount (tab));
        }
        kept.filter (0, {});
        // Every duplicate stays a row of its own; entries of one path are not folded together.
        ASSERT_EQ (kept.rows().size(), library.size());
    }
}

TEST (LibraryBrowse, CopiesTheLibraryOnlyWhenItsCounterMoves)
{
    ScratchFolder folder;
    tv::Library library (folder.dir.getChildFile ("index.xml"));
    tv::LibraryListing listing;

    EXPECT_TRUE (listing.update (library)) << "the first call always copies";
    // The counter stored is the library's at the time of the copy: 0 for a new library, 1 after
    // one appendEntries.
    EXPECT_EQ (listing.lastChangeCounter(), 0);
    // With no change the library's counter equals the stored one, so update returns false.
    EXPECT_FALSE (listing.update (library));

    std::vector<tv::LibraryEntry> batch { entry ("/a/one.wav"), entry ("/a/two.wav") };
    library.appendEntries (batch);
    EXPECT_TRUE (listing.update (library));
    EXPECT_EQ (listing.snapshot().size(), 2u);
    EXPECT_EQ (listing.lastChangeCounter(), 1);
    EXPECT_FALSE (listing.update (library));
}

TEST (LibraryBrowse, DropScansTheFirstItemOrTheFolderHoldingIt)
{
    ScratchFolder scratch;
    const auto a = scratch.dir.getChildFile ("A"), b = scratch.dir.getChildFile ("B");
    const auto file = a.getChildFile ("loop.wav");
    ASSERT_TRUE (b.createDirectory());
    ASSERT_TRUE (a.createDirectory() && file.replaceWithText ("x"));

    struct Case { juce::StringArray dropped; juce::String folder; };
    // A file gives the folder holding it and a folder gives itself; only the first dropped item
    // counts, whatever follows it; an empty drop or a relative name gives an empty string.
    const Case cases[] = {
        { { file.getFullPathName() }, a.getFullPathName() },
        { { a.getFullPathName() }, a.getFullPathName() },
        { { b.getFullPathName(), a.getFullPathName(), file.getFullPathName() }, b.getFullPathName() },
        { { file.getFullPathName(), b.getFullPathName() }, a.getFullPathName() },
        { {}, {} },
        { { "loop.wav" }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::folderToScanForDrop (c.dropped), c.folder) << c.dropped.joinIntoString (",");
}

//==============================================================================
namespace
{
// Each test starts with a cleared pattern, two real loop files in a Loops folder and three entries
// in which wav appears twice with different marks, so commands are checked against a duplicated
// path.
struct EntryMenu : ::testing::Test
{
    EntryMenu()
    {
        slottest::clearPattern (p);
        wav = folder.dir.getChildFile ("Loops").getChildFile ("kick 2.wav");
        slottest::writeLoop (wav);
        other = folder.dir.getChildFile ("Loops").getChildFile ("pad.wav");
        slottest::writeLoop (other, 2);
        // p.library and the fixture share one Library, so whatever applyEntryCommand changes
        // through p can be read back here.
        p.library = library;
        // The entries are written under the library's own mutex, as the tests below also do when
        // they reset them.
        std::lock_guard<std::mutex> lock (library->mutex);
        library->entries = { entry (wav.getFullPathName(), tv::catTrummor, false),
                             entry (other.getFullPathName(), tv::catTextur, false),
                             entry (wav.getFullPathName(), tv::catPerc, true) };
    }

    // (category, favourite) of every entry, in order, as the saved index has them.
    std::vector<std::pair<int, bool>> savedMarks()
    {
        // A second Library on the same file reads what was saved, so the marks checked come from
        // disk, not from the library in memory.
        tv::Library reread (index);
        reread.loadIndex();
        std::vector<std::pair<int, bool>> marks;
        for (const auto& e : reread.entries)
            marks.push_back ({ e.category, e.favourite });
        return marks;
    }

    ScratchFolder folder;
    juce::File index = folder.dir.getChildFile ("bibliotek.xml");
    std::shared_ptr<tv::Library> library = std::make_shared<tv::Library> (index);
    TorvaProcessor p;
    juce::File wav, other;
    juce::Array<juce::File> revealed;
    // Records each file it is given and reports success instead of showing the file, so tests can
    // count reveals.
    std::function<bool (const juce::File&)> reveal = [this] (const juce::File& f) { revealed.add (f); return true; };
};
} // namespace

TEST_F (EntryMenu, LibraryEditsApplyToEveryEntryOfThePathAndSave)
{
    using Marks = std::vector<std::pair<int, bool>>;
    struct Case { int id; bool shownFavourite; Marks after; int entries; };
    // Read against the entries, the marks give catTrummor, catPerc and catTextur as 0, 1 and 4; id
    // 1 sets the favourite on both wav entries, 100 + c sets category c on both (103 gives 3), and
    // id 3 removes both, leaving only the pad entry.
    const Case cases[] = {
        // The favourite becomes the opposite of what the menu showed, for duplicates alike.
        { 1, false, { { 0, true }, { 4, false }, { 1, true } }, 3 },
        { 1, true, { { 0, false }, { 4, false }, { 1, false } }, 3 },
        { 100, false, { { 0, false }, { 4, false }, { 0, true } }, 3 },
        { 103, false, { { 3, false }, { 4, false }, { 3, true } }, 3 },
        { 105, false, { { 5, false }, { 4, false }, { 5, true } }, 3 },
        { 3, false, { { 4, false } }, 1 },
    };
    const auto start = library->snapshot();
    for (const auto& c : cases)
    {
        {
            std::lock_guard<std::mutex> lock (library->mutex);
            // Every case starts from the same three entries, so one case's edits cannot carry into
            // the next.
            library->entries = start;
        }
        // Deleting the index first makes savedMarks read only the file this command wrote.
        index.deleteFile();
        const int counter = library->changeCounter.load();
        tv::applyEntryCommand (p, c.id, { wav.getFullPathName(), c.shownFavourite, 0 }, reveal);

        // One command raises the counter exactly once, although it touches two entries.
        EXPECT_EQ (library->changeCounter.load(), counter + 1) << c.id;
        ASSERT_EQ (library->snapshot().size(), (size_t) c.entries) << c.id;
        EXPECT_EQ (savedMarks(), c.after) << c.id;
    }
    EXPECT_TRUE (revealed.isEmpty());
}

TEST_F (EntryMenu, APathNoLongerListedStillRaisesTheCounterAndSaves)
{
    const auto before = library->snapshot();
    // For a path not in the library, the favourite, remove and category commands each still count
    // one change and write the index, while the entries stay as they were.
    for (const int id : { 1, 3, 102 })
    {
        index.deleteFile();
        const int counter = library->changeCounter.load();
        tv::applyEntryCommand (p, id, { "/gone/kick.wav", false, 0 }, reveal);
        EXPECT_EQ (library->changeCounter.load(), counter + 1);
        EXPECT_TRUE (index.existsAsFile());
    }
    EXPECT_EQ (library->snapshot().size(), before.size());
}

TEST_F (EntryMenu, OtherCodesChangeNothing)
{
    // These ids lie between or just past the ranges the other tests use, or below zero; none may
    // touch the library, the preview, the slots or the reveal callback, and no index file may
    // appear.
    for (const int id : { 0, 4, 9, 14, 99, 106, -1 })
    {
        const int counter = library->changeCounter.load();
        const int previews = p.preview.generation;
        tv::applyEntryCommand (p, id, { wav.getFullPathName(), false, 0 }, reveal);
        EXPECT_EQ (library->changeCounter.load(), counter) << id;
        EXPECT_EQ (p.preview.generation, previews) << id;
        EXPECT_TRUE (slottest::noLoadPending (p)) << id;
    }
    EXPECT_TRUE (revealed.isEmpty());
    EXPECT_FALSE (index.existsAsFile());
}

TEST_F (EntryMenu, LoadsAndRevealsOnlyRegularFilesByAbsolutePath)
{
    // Ids 10 + slot load the file into that slot; preview.stop is reset before every call, so each
    // check sees only that load's effect.
    for (int slot = 0; slot < TorvaProcessor::numSlots; ++slot)
    {
        p.preview.stop = false;
        tv::applyEntryCommand (p, 10 + slot, { wav.getFullPathName(), false, 0 }, reveal);
        EXPECT_TRUE (p.preview.stop.load()) << "loading stops the preview";
        EXPECT_TRUE (p.getSlotInfo (slot).hasStatus) << slot;
        EXPECT_EQ (p.getSlotInfo (slot).name, "kick 2");
    }
    // Id 2 reveals the path through the callback.
    tv::applyEntryCommand (p, 2, { wav.getFullPathName(), false, 0 }, reveal);
    EXPECT_EQ (revealed, juce::Array<juce::File> { wav });
    // Waiting until no load is pending keeps the loads above from still reading files that the
    // checks below delete.
    ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }));

    // Every entry refused says so: among them a file deleted since the scan and one on a drive
    // that is away.
    ASSERT_TRUE (other.deleteFile());
    // Besides the deleted file and the one on an absent drive, a relative path, a folder, a device
    // node and an empty string must all be refused; only a regular file named by an absolute path
    // is read.
    const juce::String refused[] = { other.getFullPathName(),
                                     folder.dir.getChildFile ("unplugged/Loops/kick.wav").getFullPathName(),
                                     "Loops/kick 2.wav", folder.dir.getFullPathName(), "/dev/null", "" };
    for (const auto& path : refused)
    {
        SCOPED_TRACE (path);
        // The expected message is the translated prefix followed by the path exactly as given, an
        // empty path included.
        const auto message = sprak::tr ("Kunde inte läsa ") + path;
        const int previews = p.preview.generation;
        p.pendingMessage.clear();
        EXPECT_FALSE (tv::previewEntry (p, path));
        EXPECT_EQ (p.pendingMessage, message) << "a preview";
        EXPECT_EQ (p.preview.generation, previews);
        // Ids 10 and 13 are the first and last slots tried here, printed as slots 1 and 4.
        for (const int id : { 10, 13 })
        {
            p.pendingMessage.clear();
            tv::applyEntryCommand (p, id, { path, false, 0 }, reveal);
            EXPECT_EQ (p.pendingMessage, message) << "a load into slot " << id - 9;
        }
        tv::applyEntryCommand (p, 2, { path, false, 0 }, reveal);
        EXPECT_TRUE (slottest::noLoadPending (p));
    }
    // The one reveal is the wav from above; none of the refused paths reached the callback.
    EXPECT_EQ (revealed.size(), 1);

    // A readable file, by contrast, previews and raises the generation by exactly one.
    const int previews = p.preview.generation;
    EXPECT_TRUE (tv::previewEntry (p, wav.getFullPathName()));
    EXPECT_EQ (p.preview.generation, previews + 1);
}
