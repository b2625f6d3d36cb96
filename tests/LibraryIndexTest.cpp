/*
 * Exercises the library's XML index on disk: writing it and reading it back, the defaults and
 * clamps applied on load, keeping an unreadable or foreign file as a numbered backup before the
 * first save, and failing when the file or its folder cannot be written. Saves take an flock on a
 * hidden lock file beside the index and wait a bounded time for another holder. They also merge
 * with what another writer saved, deciding each path by what each side changed since its own last
 * load or save. The last tests cover removeMissing and the process-wide shared library, which is
 * read once and lives until its last user lets go.
 */
#include "LibraryTestSupport.h"

#include "engine/TextUtil.h"
#include "library/Library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using tv::Library;
using tv::LibraryEntry;

using librarytest::makeEntry;

namespace
{
struct LibraryIndex : ::testing::Test
{
    // The index has a subfolder of its own, so tests can delete and remake that folder, and the
    // only files beside the index are the test's own.
    librarytest::ScratchFolder scratch { "index" };
    juce::File index = scratch.dir.getChildFile ("TORVA").getChildFile ("bibliotek.xml");

    void writeIndex (const juce::String& text)
    {
        index.getParentDirectory().createDirectory();
        ASSERT_TRUE (index.replaceWithText (text));
    }

    // Only *.xml files count, so the hidden lock file is never included while any backup is.
    juce::Array<juce::File> filesBesideIndex() const
    {
        return index.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.xml");
    }
};
} // namespace

TEST_F (LibraryIndex, RoundTripKeepsOrderAndAwkwardText)
{
    const auto longName = juce::String::repeatedString ("lång väg & \"citat\" ", 120);
    // Covers XML's special characters, quotes, tabs and newlines, non-ASCII text, a long path of
    // many folders, Windows separators and floats that need more than one decimal.
    std::vector<LibraryEntry> written {
        makeEntry ("/home/a b/Loops/kick 01.wav", "kick 01", 0, 120.0f, 8.0f, true),
        makeEntry (tv::utf8 ("/home/å ä ö/Ljud & \"Brus\" <x>/'snö'.wav"), tv::utf8 ("'snö' & <x>"), 4, 0.1f, 0.333f, false),
        // A long path of many folders: no name in a path may be longer than the file system's limit.
        makeEntry ("/x/" + juce::String::repeatedString (tv::utf8 ("lång väg & \"citat\"/"), 120) + "loop.flac", longName, 3,
                   127.5f, 1234.5678f, false),
        makeEntry ("C:\\Loops\\tab\there\nline.aif", "tab\there\nline", 5, 0.0f, 0.0f, true),
        // A name of 128 Cyrillic letters: 260 bytes, more than ext4 takes, as an exFAT or NTFS drive holds it.
        makeEntry ("/media/x/" + juce::String::repeatedString (tv::utf8 ("д"), 128) + ".wav",
                   juce::String::repeatedString (tv::utf8 ("д"), 128), 2, 98.0f, 4.0f, true),
    };

    {
        Library lib (index);
        lib.entries = written;
        ASSERT_TRUE (lib.saveIndex());
    }

    // The raw text is checked before reading it back: XML header, root element, CRLF line ends,
    // whole floats written with one decimal, and fav written only where true, since the first and
    // the last fav attribute are both fav="1".
    const auto text = index.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE (text.contains ("<TORVABIBLIOTEK>"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.contains ("bpm=\"120.0\""));
    EXPECT_TRUE (text.contains ("sek=\"8.0\""));
    EXPECT_EQ (text.indexOf ("fav="), text.indexOf ("fav=\"1\""));
    EXPECT_EQ (text.lastIndexOf ("fav="), text.lastIndexOf ("fav=\"1\""));
    EXPECT_EQ (filesBesideIndex().size(), 1) << "no temporary file is left behind";

    Library back (index);
    back.loadIndex();
    // Loading a file that exists raises the counter from 0 to 1.
    EXPECT_EQ (back.changeCounter.load(), 1);
    ASSERT_EQ (back.entries.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (back.entries[i].path, written[i].path);
        EXPECT_EQ (back.entries[i].name, written[i].name);
        EXPECT_EQ (back.entries[i].category, written[i].category);
        EXPECT_FLOAT_EQ (back.entries[i].bpm, written[i].bpm);
        EXPECT_FLOAT_EQ (back.entries[i].seconds, written[i].seconds);
        EXPECT_EQ (back.entries[i].favourite, written[i].favourite);
    }
    EXPECT_FALSE (back.indexNeedsBackup());
}

TEST_F (LibraryIndex, LoadDefaultsClampsAndDrops)
{
    // Each element tests one load rule: a missing cat, values below and above the range, text, and
    // leading spaces with a sign before a digit.
    writeIndex (R"(<?xml version="1.0" encoding="UTF-8"?>
<TORVABIBLIOTEK>
  <LJUD path="/a/nocat.wav" name="nocat" bpm="90" sek="2"/>
  <LJUD path="/a/neg.wav" name="neg" cat="-3"/>
  <LJUD path="/a/big.wav" name="big" cat="9"/>
  <LJUD path="/a/abc.wav" name="abc" cat="abc"/>
  <LJUD path="/a/ws.wav" name="ws" cat="  +2x"/>
  <LJUD name="no path"/>
  <LJUD path="" name="empty path"/>
  <LJUD path="C:\Loops\kick 01.wav" cat="0"/>
  <LJUD path="C:\Loops\break" cat="0"/>
  <LJUD path="/home/u/My.Loops/hat" cat="1"/>
  <LJUD path="/f/true.wav" fav="true"/>
  <LJUD path="/f/yes.wav" fav="yes"/>
  <LJUD path="/f/zero.wav" fav="0"/>
  <OTHER path="/a/dup.wav"/>
  <LJUD path="/a/dup.wav" bpm="nan" sek="inf"/>
</TORVABIBLIOTEK>
)");

    Library lib (index);
    lib.loadIndex();
    EXPECT_EQ (lib.changeCounter.load(), 1);
    EXPECT_FALSE (lib.indexNeedsBackup());

    struct Want { const char* path; const char* name; int cat; float bpm; float sec; bool fav; };
    // A missing cat gives 5 and out-of-range values are clamped, so -3 gives 0 and 9 gives 5;
    // "abc" reads as 0 and "  +2x" as 2. Elements with no path or an empty one are dropped, a
    // missing name comes from the path, fav takes "true" and "yes", non-finite floats become 0,
    // and the OTHER element is read like the rest, so "/a/dup.wav" appears twice.
    const Want want[] = {
        { "/a/nocat.wav", "nocat", 5, 90.0f, 2.0f, false },
        { "/a/neg.wav", "neg", 0, 0, 0, false },
        { "/a/big.wav", "big", 5, 0, 0, false },
        { "/a/abc.wav", "abc", 0, 0, 0, false },
        { "/a/ws.wav", "ws", 2, 0, 0, false },
        { "C:\\Loops\\kick 01.wav", "kick 01", 0, 0, 0, false },
        { "C:\\Loops\\break", "break", 0, 0, 0, false },
        { "/home/u/My.Loops/hat", "hat", 1, 0, 0, false },
        { "/f/true.wav", "true", 5, 0, 0, true },
        { "/f/yes.wav", "yes", 5, 0, 0, true },
        { "/f/zero.wav", "zero", 5, 0, 0, false },
        { "/a/dup.wav", "dup", 5, 0, 0, false },
        { "/a/dup.wav", "dup", 5, 0, 0, false },
    };
    // 13 entries: the 15 elements less the two without a usable path.
    ASSERT_EQ (lib.entries.size(), std::size (want));
    for (size_t i = 0; i < std::size (want); ++i)
    {
        SCOPED_TRACE (want[i].path);
        EXPECT_EQ (lib.entries[i].path, juce::String (want[i].path));
        EXPECT_EQ (lib.entries[i].name, juce::String (want[i].name));
        EXPECT_EQ (lib.entries[i].category, want[i].cat);
        EXPECT_EQ (lib.entries[i].bpm, want[i].bpm);
        EXPECT_EQ (lib.entries[i].seconds, want[i].sec);
        EXPECT_EQ (lib.entries[i].favourite, want[i].fav);
    }
}

TEST_F (LibraryIndex, MissingAndEmptyFilesGiveAnEmptyLibrary)
{
    {
        // No file: nothing loaded and the counter stays at 0.
        Library lib (index);
        lib.loadIndex();
        EXPECT_TRUE (lib.entries.empty());
        EXPECT_EQ (lib.changeCounter.load(), 0);
    }
    // An empty file does exist, so loading it counts as a change even though it holds nothing.
    writeIndex ({});
    Library lib (index);
    lib.loadIndex();
    EXPECT_TRUE (lib.entries.empty());
    EXPECT_EQ (lib.changeCounter.load(), 1);
    EXPECT_FALSE (lib.indexNeedsBackup()) << "an empty file holds nothing worth keeping";
}

TEST_F (LibraryIndex, CorruptOrForeignIndexIsKeptAsABackupBeforeTheFirstSave)
{
    struct Case { const char* what; std::string text; size_t entries; };
    // Truncated or binary text yields no entries; the foreign root still yields its one element
    // with a path, because element names are not checked, yet the file is marked for backup, as it
    // is when a path of maxPathBytes + 1 bytes is left out.
    const Case cases[] = {
        { "truncated", "<?xml version=\"1.0\"?>\n<TORVABIBLIOTEK>\n  <LJUD path=\"/a/one.wav\" name=\"one\"/>\n  <LJUD path=\"/a/tw", 0 },
        { "binary", "\x01\x02garbage\xff\xfe", 0 },
        { "foreign root", "<html><LJUD path=\"/a/one.wav\"/><body/></html>", 1 },
        // Read, but an entry is left out: the next save would lose it.
        { "an entry whose path no open takes",
          "<TORVABIBLIOTEK><LJUD path=\"/a/one.wav\"/><LJUD path=\"/" + std::string (tv::maxPathBytes, 'a') + "\" fav=\"1\"/></TORVABIBLIOTEK>", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starting every case from an empty folder keeps backups from the previous case out of the
        // numbered names.
        index.getParentDirectory().deleteRecursively();
        index.getParentDirectory().createDirectory();
        ASSERT_TRUE (index.replaceWithData (c.text.data(), c.text.size()));
        // A backup name already taken gets the next free one.
        const auto taken = index.getSiblingFile ("bibliotek-trasig.xml");
        ASSERT_TRUE (taken.replaceWithText ("older backup"));

        Library lib (index);
        lib.loadIndex();
        EXPECT_EQ (lib.entries.size(), c.entries);
        // Even unreadable content raises the counter once, as any existing file does.
        EXPECT_EQ (lib.changeCounter.load(), 1);
        EXPECT_TRUE (lib.indexNeedsBackup());

        lib.entries.push_back (makeEntry ("/new/file.wav", "file", 0, 0, 1, false));
        ASSERT_TRUE (lib.saveIndex());
        EXPECT_FALSE (lib.indexNeedsBackup());

        // The older backup stays as it was and the copy goes to "(2)", byte for byte as the
        // damaged file was.
        EXPECT_EQ (taken.loadFileAsString(), "older backup");
        const auto backup = index.getSiblingFile ("bibliotek-trasig(2).xml");
        ASSERT_TRUE (backup.existsAsFile());
        juce::MemoryBlock kept;
        ASSERT_TRUE (backup.loadFileAsData (kept));
        EXPECT_EQ (kept, juce::MemoryBlock (c.text.data(), c.text.size()));

        Library reread (index);
        reread.loadIndex();
        // The new index holds what was read plus the one added entry; the damaged content lives
        // only in the backup.
        EXPECT_EQ (reread.entries.size(), c.entries + 1);
        EXPECT_FALSE (reread.indexNeedsBackup());

        // Only the first save after the load copies the file aside.
        ASSERT_TRUE (lib.saveIndex());
        // Three XML files: the index, the older backup and the new backup; the second save adds
        // none.
        EXPECT_EQ (filesBesideIndex().size(), 3);
    }
}

TEST_F (LibraryIndex, FailedSaveKeepsEntriesAndReportsIt)
{
    // The index's folder cannot be made: a plain file sits where it should be.
    index.getParentDirectory().deleteRecursively();
    // The folder's path is now a plain file, so making the index's folder must fail.
    ASSERT_TRUE (index.getParentDirectory().replaceWithText ("in the way"));
    Library lib (index);
    lib.entries.push_back (makeEntry ("/a.wav", "a", 0, 0, 0, false));
    EXPECT_FALSE (lib.saveIndex());
    EXPECT_EQ (lib.entries.size(), 1u);
    // The failed save leaves the blocking file and the entries in memory as they were.
    EXPECT_EQ (index.getParentDirectory().loadFileAsString(), "in the way");
}

TEST_F (LibraryIndex, SavesWaitForAnotherProcessAndNeverInterleave)
{
    index.getParentDirectory().createDirectory();
    // The name starts with a dot and ends in .lock, so filesBesideIndex never counts the lock
    // file.
    const auto lockFile = index.getSiblingFile (".bibliotek.xml.lock");
    // A second open file description behaves like another process holding the lock.
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE (fd, 0);
    // Nothing else holds the lock yet, so this blocking call returns at once.
    ASSERT_EQ (::flock (fd, LOCK_EX), 0);

    Library lib (index);
    for (int i = 0; i < 3000; ++i)
        lib.entries.push_back (makeEntry ("/loops/" + juce::String (i) + ".wav", juce::String (i), i % 6, 100, 2, i % 7 == 0));

    std::atomic<int> saved { 0 };
    std::vector<std::thread> savers;
    for (int t = 0; t < 4; ++t)
        savers.emplace_back ([&] { saved += lib.saveIndex() ? 1 : 0; });

    // The sleep must be shorter than the default lockWaitMs, since a save gives up waiting and
    // writes anyway once the wait runs out, as the case with a 50 ms wait below shows.
    juce::Thread::sleep (200);
    EXPECT_FALSE (index.exists()) << "no save while another process holds the lock";
    ::flock (fd, LOCK_UN);
    ::close (fd);
    for (auto& t : savers)
        t.join();

    // All four return true and leave one complete file of 3000 entries, no backup flag and no
    // leftover file.
    EXPECT_EQ (saved.load(), 4);
    Library back (index);
    back.loadIndex();
    EXPECT_EQ (back.entries.size(), 3000u);
    EXPECT_FALSE (back.indexNeedsBackup());
    EXPECT_EQ (filesBesideIndex().size(), 1);
}

TEST_F (LibraryIndex, OverlappingSavesOfDifferentEditsKeepBoth)
{
    // A scan's final save racing a favourite or category edit: whichever lands last must hold both.
    constexpr int count = 5000;
    Library lib (index);
    for (int i = 0; i < count; ++i)
        lib.entries.push_back (makeEntry ("/loops/" + juce::String (i) + ".wav", juce::String (i), 0, 100, 2, false));

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        // Each thread counts itself ready and spins until the other has too, so the two edits and
        // saves start as close together as they can.
        std::atomic<int> ready { 0 };
        auto edit = [&] (std::function<void (std::vector<LibraryEntry>&)> change)
        {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            {
                // Each edit holds lib.mutex, so the two threads never change the shared vector at
                // once.
                std::lock_guard<std::mutex> lock (lib.mutex);
                change (lib.entries);
            }
            // The save's result is ignored; the reread below decides whether both edits reached
            // the file.
            lib.saveIndex();
        };
        // round and count - 1 - round pick a fresh pair of entries each round, so an edit that
        // reached the file in an earlier round cannot hide one lost now.
        std::thread favourite (edit, [round] (auto& e) { e[(size_t) round].favourite = true; });
        std::thread category (edit, [round] (auto& e) { e[(size_t) (count - 1 - round)].category = 3; });
        favourite.join();
        category.join();

        Library back (index);
        back.loadIndex();
        ASSERT_EQ (back.entries.size(), (size_t) count);
        EXPECT_TRUE (back.entries[(size_t) round].favourite);
        EXPECT_EQ (back.entries[(size_t) (count - 1 - round)].category, 3);
    }
}

TEST_F (LibraryIndex, TwoWritersOnOneIndexMergeByPath)
{
    // Two libraries on one file, each with its own entries in memory: two hosts, or a host and the
    // standalone program.
    writeIndex (R"(<TORVABIBLIOTEK>
  <LJUD path="/s/0.wav" name="0" cat="0"/>
  <LJUD path="/s/1.wav" name="1" cat="0"/>
  <LJUD path="/s/2.wav" name="2" cat="0"/>
  <LJUD path="/s/3.wav" name="3" cat="0"/>
  <LJUD path="/s/4.wav" name="4" cat="0"/>
</TORVABIBLIOTEK>)");
    // Both load the same five entries, so each one's later changes are judged against that shared
    // start.
    Library a (index), b (index);
    a.loadIndex();
    b.loadIndex();
    auto drop = [] (Library& lib, const char* path)
    {
        lib.entries.erase (std::remove_if (lib.entries.begin(), lib.entries.end(), [&] (auto& e) { return e.path == path; }),
                           lib.entries.end());
    };

    // A scans 500 files, recategorises two entries and removes one.
    for (int i = 0; i < 500; ++i)
        a.entries.push_back (makeEntry ("/new/" + juce::String (i) + ".wav", juce::String (i), 1, 0, 1, false));
    a.entries[0].category = 1;
    a.entries[1].category = 2;
    drop (a, "/s/2.wav");
    ASSERT_TRUE (a.saveIndex());

    // B, which has not seen any of that, marks a favourite, renames, removes and recategorises.
    b.entries[0].category = 4;
    b.entries[1].favourite = true;
    b.entries[3].name = "renamed";
    drop (b, "/s/4.wav");
    const int changes = b.changeCounter.load();
    // b's save merges a's saved work into b's memory: the 5 base entries less /s/2 and /s/4, plus
    // a's 500, give 503.
    ASSERT_TRUE (b.saveIndex());
    EXPECT_GT (b.changeCounter.load(), changes) << "the merged entries reach the library in memory";
    EXPECT_EQ (b.entries.size(), 503u);

    // A saves again after another edit: B's work stays too.
    a.entries[2].favourite = true; // /s/3.wav
    // a's second save merges as well, so b's category on /s/0, favourite on /s/1 and rename of
    // /s/3 survive, although a never loaded them.
    ASSERT_TRUE (a.saveIndex());

    struct Want { const char* path; const char* name; int cat; bool fav; };
    const Want want[] = {
        { "/s/0.wav", "0", 4, false },       // both changed it: the later save wins
        { "/s/1.wav", "1", 2, true },        // different fields changed on each side
        { "/s/3.wav", "renamed", 0, true },
        // /s/2.wav removed by A, /s/4.wav by B: both stay removed.
    };
    Library back (index);
    back.loadIndex();
    // The 3 base entries left come first, in their order, then the 500 added ones.
    ASSERT_EQ (back.entries.size(), std::size (want) + 500);
    for (size_t i = 0; i < std::size (want); ++i)
    {
        SCOPED_TRACE (want[i].path);
        const auto& e = back.entries[i];
        EXPECT_EQ (e.path, juce::String (want[i].path));
        EXPECT_EQ (e.name, juce::String (want[i].name));
        EXPECT_EQ (e.category, want[i].cat);
        EXPECT_EQ (e.favourite, want[i].fav);
    }
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ (back.entries[std::size (want) + (size_t) i].path, "/new/" + juce::String (i) + ".wav");
}

TEST_F (LibraryIndex, MergeDecidesEachPathByWhatEachSideDidToIt)
{
    // Both libraries start from `base`; the other saves its lists first, then this one's save
    // merges. Every row is one path's story; fields differ from the base only where noted.
    auto entry = [] (const char* path, const char* name, int cat = 0, float bpm = 120.0f, float sec = 2.0f, bool fav = false)
    { return makeEntry (path, name, cat, bpm, sec, fav); };
    // The entry lambda's defaults are base's values, so every row below names only the fields that
    // differ from it.
    const std::vector<LibraryEntry> base {
        entry ("/same", "same"),
        entry ("/edited here", "edited here"),
        entry ("/edited there", "edited there"),
        entry ("/same field both", "same field both"),
        entry ("/other fields", "other fields"),
        entry ("/removed here", "removed here"),
        entry ("/removed here, edited there", "removed here, edited there"),
        entry ("/removed there", "removed there"),
        entry ("/removed there, edited here", "removed there, edited here"),
        entry ("/removed both", "removed both"),
        entry ("/twice", "first"), // a path listed twice: each copy keeps what it holds
        entry ("/twice", "second"),
    };
    const std::vector<LibraryEntry> here {
        entry ("/added here", "added here", 4),
        entry ("/same", "same"),
        entry ("/edited here", "edited here", 0, 90.0f),
        entry ("/edited there", "edited there"),
        entry ("/same field both", "same field both", 2),
        entry ("/other fields", "other fields", 0, 120.0f, 2.0f, true),
        entry ("/removed there", "removed there"),
        entry ("/removed there, edited here", "renamed here"),
        entry ("/twice", "first"),
        entry ("/twice", "second"),
        entry ("/added both", "added both here", 1),
    };
    const std::vector<LibraryEntry> there {
        entry ("/same", "same"),
        entry ("/edited here", "edited here"),
        entry ("/edited there", "renamed there"),
        entry ("/same field both", "same field both", 3),
        entry ("/other fields", "other fields", 0, 120.0f, 7.5f),
        entry ("/removed here", "removed here"),
        entry ("/removed here, edited there", "removed here, edited there", 5),
        entry ("/twice", "first"),
        entry ("/twice", "second"),
        entry ("/added there", "added there", 3),
        entry ("/added both", "added both there", 2),
        entry ("/added there twice", "one"),
        entry ("/added there twice", "two"),
    };
    // This side's order is kept, and paths only the other side added follow in its order. A path
    // this side removed stays removed even if the other side edited it; one the other side removed
    // stays removed unless this side edited it. Each changed field is taken from the side that
    // changed it, this side winning where both changed the same field, and a path both sides added
    // keeps only this side's copy.
    const std::vector<LibraryEntry> want {
        entry ("/added here", "added here", 4),
        entry ("/same", "same"),
        entry ("/edited here", "edited here", 0, 90.0f),
        entry ("/edited there", "renamed there"),
        entry ("/same field both", "same field both", 2), // this save is the later one
        entry ("/other fields", "other fields", 0, 120.0f, 7.5f, true),
        entry ("/removed there, edited here", "renamed here"),
        entry ("/twice", "first"),
        entry ("/twice", "second"),
        entry ("/added both", "added both here", 1),
        entry ("/added there", "added there", 3),
        entry ("/added there twice", "one"),
        entry ("/added there twice", "two"),
    };

    Library lib (index), other (index);
    // lib saves base first, making base the state its later changes are judged against; other
    // loads that same file, so both share it.
    lib.entries = base;
    ASSERT_TRUE (lib.saveIndex());
    other.loadIndex();
    other.entries = there;
    ASSERT_TRUE (other.saveIndex());
    lib.entries = here;
    ASSERT_TRUE (lib.saveIndex());

    Library back (index);
    back.loadIndex();
    // Both the saving library's memory and a fresh read must hold the merged list.
    for (const auto* got : { &lib.entries, &back.entries })
    {
        ASSERT_EQ (got->size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
        {
            SCOPED_TRACE (want[i].path);
            const auto& e = (*got)[i];
            EXPECT_EQ (e.path, want[i].path);
            EXPECT_EQ (e.name, want[i].name);
            EXPECT_EQ (e.category, want[i].category);
            EXPECT_EQ (e.bpm, want[i].bpm);
            EXPECT_EQ (e.seconds, want[i].seconds);
            EXPECT_EQ (e.favourite, want[i].favourite);
        }
    }
}

TEST_F (LibraryIndex, SavesGoAheadWhereLockingCannotWorkAndCountWhatFails)
{
    const auto lockFile = index.getSiblingFile (".bibliotek.xml.lock");
    // holder keeps the descriptor from the held-lock case so it can be closed after that save.
    int holder = -1;
    struct Case { const char* what; std::function<void()> arrange; bool saves; };
    // A dangling symlink means the lock file cannot be made, and a lock held past lockWaitMs times
    // out; in both cases the save goes ahead without the lock. Only a folder at the index's own
    // path makes the save fail, counted once in saveFailures.
    const Case cases[] = {
        { "the lock file cannot be made",
          [&] { ASSERT_EQ (::symlink ("missing-folder/lock", lockFile.getFullPathName().toRawUTF8()), 0); }, true },
        { "another writer holds the lock past the wait",
          [&]
          {
              holder = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
              ASSERT_EQ (::flock (holder, LOCK_EX), 0);
          },
          true },
        { "the index's name is taken by a folder", [&] { ASSERT_TRUE (index.getChildFile ("x").create()); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        index.getParentDirectory().deleteRecursively();
        index.getParentDirectory().createDirectory();
        c.arrange();

        Library lib (index);
        lib.loadIndex();
        // A 50 ms wait keeps the held-lock case short.
        lib.lockWaitMs = 50;
        lib.entries.push_back (makeEntry ("/a.wav", "a", 0, 0, 0, false));
        EXPECT_EQ (lib.saveIndex(), c.saves);
        EXPECT_EQ (lib.saveFailures.load(), c.saves ? 0 : 1);
        EXPECT_EQ (index.existsAsFile(), c.saves);
        // Only the held-lock case sets holder; closing it after the save keeps the lock held for
        // the whole save.
        if (holder >= 0)
            ::close (holder);
        holder = -1;
    }
}

TEST_F (LibraryIndex, AnIndexThisProcessCannotReadIsMovedAsideNotInTheWay)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root from reading the index";

    writeIndex ("<TORVABIBLIOTEK><LJUD path=\"/kept.wav\"/></TORVABIBLIOTEK>");
    // With mode 0 the file cannot be read by this user, so loadIndex gets nothing from it.
    ASSERT_EQ (::chmod (index.getFullPathName().toRawUTF8(), 0), 0);
    Library lib (index);
    lib.loadIndex();
    EXPECT_TRUE (lib.entries.empty());
    lib.entries.push_back (makeEntry ("/new.wav", "new", 0, 0, 0, false));
    // The save succeeds instead of failing on the unreadable file; the second save shows that the
    // moved file no longer gets in the way.
    EXPECT_TRUE (lib.saveIndex());
    EXPECT_TRUE (lib.saveIndex());

    const auto backup = index.getSiblingFile ("bibliotek-trasig.xml");
    // The backup kept mode 0, so it is made readable again before checking that it holds the old
    // entry.
    ASSERT_EQ (::chmod (backup.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_TRUE (backup.loadFileAsString().contains ("/kept.wav"));
    Library back (index);
    back.loadIndex();
    // The index itself holds only the new entry; the old one survives only in the backup.
    ASSERT_EQ (back.entries.size(), 1u);
    EXPECT_EQ (back.entries[0].path, "/new.wav");
}

TEST_F (LibraryIndex, RemoveMissingDropsGoneFilesAndSavesOnlyWhenSomethingWent)
{
    // The entries cover a file that exists, a folder with a file-like name, a missing path and a
    // relative path.
    const auto present = scratch.dir.getChildFile ("present.wav");
    ASSERT_TRUE (present.replaceWithText ("x"));
    const auto folder = scratch.dir.getChildFile ("now a folder.wav");
    ASSERT_TRUE (folder.createDirectory());

    Library lib (index);
    lib.entries = { makeEntry (present.getFullPathName(), "present", 0, 0, 0, false) };
    // Nothing is missing, so no change is counted and no index is written.
    lib.removeMissing();
    EXPECT_EQ (lib.entries.size(), 1u);
    EXPECT_EQ (lib.changeCounter.load(), 0);
    EXPECT_FALSE (index.exists()) << "nothing written when nothing went";

    lib.entries = { makeEntry ("/gone/a.wav", "a", 0, 0, 0, false),
                    makeEntry (present.getFullPathName(), "present", 1, 0, 0, false),
                    makeEntry (folder.getFullPathName(), "folder", 0, 0, 0, false),
                    makeEntry ("relative/b.wav", "b", 0, 0, 0, false),
                    makeEntry (present.getFullPathName(), "present again", 2, 0, 0, false) };
    // The missing path, the folder and the relative path go; both entries of the present file
    // stay, in order and each with its own marks, and the one change raises the counter to 1.
    lib.removeMissing();
    ASSERT_EQ (lib.entries.size(), 2u);
    EXPECT_EQ (lib.entries[0].category, 1);
    EXPECT_EQ (lib.entries[1].name, "present again");
    EXPECT_EQ (lib.changeCounter.load(), 1);

    Library back (index);
    back.loadIndex();
    // The removal was saved, so a new reader finds the same two entries.
    EXPECT_EQ (back.entries.size(), 2u);
}

TEST (LibraryShared, ProcessesShareOneLibraryUntilTheLastUserGoes)
{
    // This is the real index under the home folder, TORVA/bibliotek.xml, and the test writes to
    // it.
    const auto index = tv::libraryIndexFile();
    EXPECT_TRUE (index.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
    EXPECT_EQ (index.getFileName(), "bibliotek.xml");
    EXPECT_EQ (index.getParentDirectory().getFileName(), "TORVA");

    index.getParentDirectory().createDirectory();
    ASSERT_TRUE (index.replaceWithText ("<TORVABIBLIOTEK><LJUD path=\"/a/one.wav\"/></TORVABIBLIOTEK>"));

    std::weak_ptr<Library> watch;
    {
        auto first = tv::sharedLibrary();
        auto second = tv::sharedLibrary();
        // Both calls return one object, read from the file once, while either of them lives.
        EXPECT_EQ (first, second);
        EXPECT_EQ (first->entries.size(), 1u);
        watch = first;

        // Read once: a change on disk is not seen while the library lives.
        ASSERT_TRUE (index.replaceWithText ("<TORVABIBLIOTEK><LJUD path=\"/a/one.wav\"/><LJUD path=\"/a/two.wav\"/></TORVABIBLIOTEK>"));
        // second still holds the library, so the next call returns the same object with the one
        // entry it read before the file changed.
        first.reset();
        EXPECT_EQ (tv::sharedLibrary()->entries.size(), 1u);
    }
    // Once the last holder is gone the library is freed, and the next call reads the file again,
    // finding two entries.
    EXPECT_TRUE (watch.expired());
    auto third = tv::sharedLibrary();
    EXPECT_EQ (third->entries.size(), 2u);

    // Libraries made on many threads at once are still one.
    std::vector<std::shared_ptr<Library>> got (8);
    std::vector<std::thread> threads;
    // third stays alive, so every thread must get that same object rather than build its own.
    for (auto& g : got)
        threads.emplace_back ([&g] { g = tv::sharedLibrary(); });
    for (auto& t : threads)
        t.join();
    for (auto& g : got)
        EXPECT_EQ (g, third);
}
