/*
 * Exercises the library's folder scan end to end. Each test writes synthetic WAV files, and where
 * needed FIFOs, symlinks and hard links, into a scratch folder under HOME. It then starts a scan
 * on a Library whose index lives in that folder, polls the atomic scanning flag until the
 * background thread ends, and checks snapshot() and the saved index. The tests read the shared
 * atomics scanning, foundCount, scannedCount and changeCounter from the test thread while the scan
 * runs. Direct calls to scanFolderJob and listAudioFiles check a scan's work without its thread.
 */
#include "LibraryTestSupport.h"

#include "engine/TextUtil.h"
#include "library/Library.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace librarytest;
using tv::Library;

namespace
{
// Waits for a running scan; false when it has not ended in time.
bool waitForScan (Library& lib, int timeoutMs = 30000)
{
    // The deadline lives in the unsigned millisecond counter; with the default 30000 ms the loop
    // polls every 2 ms for up to 30 s.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (lib.scanning.load())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// Keys the snapshot by entry name so tests can index it directly; a later entry with the same name
// replaces an earlier one, and operator[] on a missing name yields a default-constructed entry.
std::map<juce::String, tv::LibraryEntry> byName (Library& lib)
{
    std::map<juce::String, tv::LibraryEntry> out;
    for (const auto& e : lib.snapshot())
        out[e.name] = e;
    return out;
}

// Each test gets a fresh scratch folder, an index path inside a not-yet-created index sub-folder,
// and a Library bound to that path. Member order matters: scratch must exist before index and lib
// are built from it.
struct LibraryScan : ::testing::Test
{
    ScratchFolder scratch { "scan" };
    juce::File index = scratch.dir.getChildFile ("index").getChildFile ("bibliotek.xml");
    Library lib { index };
};
} // namespace

TEST_F (LibraryScan, ClassifiesByKeywordsBelowTheScannedFolderThenBySound)
{
    // The folders above the scanned one carry keywords; they must not count.
    const auto root = scratch.dir.getChildFile ("tom").getChildFile ("Hat Drum Pad").getChildFile ("Ljudfiler");
    // With no keyword below the root, sound decides: a 60 Hz sine is expected as catBas, a 440 Hz
    // sine as catTon, and noise bursts as catPerc.
    ASSERT_TRUE (writeWav (root.getChildFile ("a1.wav"), sine (60.0, 4.0)));
    ASSERT_TRUE (writeWav (root.getChildFile ("a2.wav"), sine (440.0, 4.0)));
    ASSERT_TRUE (writeWav (root.getChildFile ("a3.wav"), bursts (120.0, 8.0, false)));
    // Half a second of silence is expected to fall to catOvrigt with no tempo.
    ASSERT_TRUE (writeWav (root.getChildFile ("a4.wav"), std::vector<float> (44100 / 2, 0.0f)));
    // The 99 in the name is expected as the tempo although the file lasts only 1 s; a6 is the same
    // sound without a number in its name.
    ASSERT_TRUE (writeWav (root.getChildFile ("a5 99.wav"), bursts (120.0, 1.0, false)));
    ASSERT_TRUE (writeWav (root.getChildFile ("a6.wav"), bursts (120.0, 1.0, false)));
    // Bass is a folder below the root, so its keyword counts and wins over the 440 Hz sound that
    // alone would give catTon.
    ASSERT_TRUE (writeWav (root.getChildFile ("Bass").getChildFile ("loop 1.wav"), sine (440.0, 1.0)));

    lib.startScan (root.getFullPathName());
    ASSERT_TRUE (waitForScan (lib));
    EXPECT_EQ (lib.rootFolderName, "Ljudfiler");
    // foundCount is the files listed and scannedCount the files handled; both are 7 here.
    EXPECT_EQ (lib.foundCount.load(), 7);
    EXPECT_EQ (lib.scannedCount.load(), 7);

    auto got = byName (lib);
    ASSERT_EQ (got.size(), 7u);
    EXPECT_EQ (got["a1"].category, tv::catBas);
    EXPECT_EQ (got["a2"].category, tv::catTon);
    EXPECT_EQ (got["a3"].category, tv::catPerc);
    EXPECT_EQ (got["a3"].bpm, 120.0f);
    EXPECT_NEAR (got["a3"].seconds, 8.0f, 1e-3f);
    EXPECT_EQ (got["a4"].category, tv::catOvrigt);
    EXPECT_NEAR (got["a4"].seconds, 0.5f, 1e-3f);
    EXPECT_EQ (got["a4"].bpm, 0.0f);
    EXPECT_EQ (got["a5 99"].bpm, 99.0f);  // the name's tempo even for a short file
    EXPECT_EQ (got["a6"].bpm, 0.0f);      // under 1.5 s the measured tempo is not trusted
    EXPECT_EQ (got["loop 1"].category, tv::catBas);
    EXPECT_EQ (got["loop 1"].path, root.getChildFile ("Bass/loop 1.wav").getFullPathName());
    for (const auto& [name, e] : got)
        EXPECT_FALSE (e.favourite) << name;

    // The scan saved the index.
    Library back (index);
    back.loadIndex();
    EXPECT_EQ (back.entries.size(), 7u);

    // The scanned folder's own name counts.
    const auto drums = scratch.dir.getChildFile ("Drum Loops");
    // The same 440 Hz sine as a2, now expected as catTrummor because of the folder's name.
    ASSERT_TRUE (writeWav (drums.getChildFile ("b1.wav"), sine (440.0, 1.0)));
    lib.startScan (drums.getFullPathName());
    ASSERT_TRUE (waitForScan (lib));
    EXPECT_EQ (byName (lib)["b1"].category, tv::catTrummor);
}

TEST_F (LibraryScan, RescanAddsNothingAndBatchesArriveInTwoHundreds)
{
    const auto root = scratch.dir.getChildFile ("many");
    const auto tiny = sine (440.0, 0.01);
    ASSERT_TRUE (writeWav (root.getChildFile ("seed.wav"), tiny));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (root.getChildFile ("sub" + juce::String (i)).createDirectory());
    // 450 copies spread round-robin over three sub-folders: f0, f3, f6, … go to sub0 and f1, f4, …
    // to sub1, 150 per folder.
    for (int i = 0; i < 450; ++i)
        ASSERT_TRUE (root.getChildFile ("seed.wav").copyFileTo (root.getChildFile ("sub" + juce::String (i % 3) + "/f" + juce::String (i) + ".wav")));
    ASSERT_TRUE (root.getChildFile ("seed.wav").deleteFile());

    std::vector<int> sizesSeen;
    lib.startScan (root.getFullPathName());
    int lastCounter = 0;
    // The loop keeps running after scanning drops until the last counter change has been seen, so
    // no batch is missed.
    while (lib.scanning.load() || lib.changeCounter.load() != lastCounter)
    {
        const int c = lib.changeCounter.load();
        if (c != lastCounter)
        {
            lastCounter = c;
            // The snapshot may already be past the batch that moved the counter, so only the three
            // possible batch sizes are accepted.
            sizesSeen.push_back ((int) lib.snapshot().size());
        }
        juce::Thread::yield();
    }
    // Each published batch bumps changeCounter exactly once.
    EXPECT_EQ (lib.changeCounter.load(), 3) << "200 + 200 + 50";
    EXPECT_EQ (lib.snapshot().size(), 450u);
    for (int s : sizesSeen)
        EXPECT_TRUE (s == 200 || s == 400 || s == 450) << s;

    // Listing order: natural order within a folder, sub-folders after.
    const auto entries = lib.snapshot();
    // In natural order sub0's f0, f3, f6, … come first; entry 150 is the first file of sub1, f1.
    EXPECT_EQ (entries[0].name, "f0");
    EXPECT_EQ (entries[1].name, "f3");
    EXPECT_EQ (entries[150].name, "f1");

    // Rescanning the same folder finds every file in the index, so no batch is published and
    // changeCounter stays at 3. Skipped files still count as found and scanned.
    lib.startScan (root.getFullPathName());
    ASSERT_TRUE (waitForScan (lib));
    EXPECT_EQ (lib.snapshot().size(), 450u);
    EXPECT_EQ (lib.changeCounter.load(), 3);
    EXPECT_EQ (lib.scannedCount.load(), 450);
    EXPECT_EQ (lib.foundCount.load(), 450);
}

// The index names the paths a scan skips. JUCE's string hash (h * 101 + c, over characters) is a sum
// an index can make collide at will: "Aa" and "@Æ" hash alike, so every path made of k such
// pairs does, 2^k of them. A set keyed on it compares each such path with every other.
TEST_F (LibraryScan, AnIndexOfPathsWithOneJuceHashStartsAScanQuickly)
{
    const auto root = scratch.dir.getChildFile ("pack");
    // 15 pairs give 2^15 = 32768 paths that share one hash.
    constexpr int pairs = 15;
    const juce::String pieces[] { "Aa", tv::utf8 ("@\xc3\x86") };
    // Bit k of n picks the piece at position k, so n from 0 to 2^15 − 1 enumerates each path once.
    const auto pathOf = [&] (int n)
    {
        auto path = root.getFullPathName() + "/";
        for (int k = 0; k < pairs; ++k)
            path += pieces[(n >> k) & 1];
        return path + ".wav";
    };
    // If the hash ever stopped colliding, the timing below would measure nothing, so the collision
    // is checked first.
    ASSERT_EQ (pathOf (0).hashCode64(), pathOf ((1 << pairs) - 1).hashCode64()) << "the paths collide";
    // Only the path matters to the skip set; every entry gets the same name, category and length.
    for (int n = 0; n < 1 << pairs; ++n)
        lib.entries.push_back (makeEntry (pathOf (n), "x", tv::catPerc, 0.0f, 1.0f, false));
    ASSERT_TRUE (lib.saveIndex());

    // One file the index holds, which the scan passes over, and one it does not.
    ASSERT_TRUE (writeWav (juce::File (pathOf (12345)), sine (440.0, 0.1)));
    ASSERT_TRUE (writeWav (root.getChildFile ("new.wav"), sine (440.0, 0.1)));

    // A fresh Library loads the 32768 entries from disk, so the scan starts from an index it did
    // not build.
    Library fresh (index);
    fresh.loadIndex();
    {
        hostile::Watchdog watchdog ("scan");
        // scanFolderJob runs on this thread, inside the watchdog's scope, rather than through
        // startScan.
        fresh.scanFolderJob (root.getFullPathName());
    }
    // Both files on disk count as scanned, the one the index already holds included.
    EXPECT_EQ (fresh.scannedCount.load(), 2);
    const auto entries = fresh.snapshot();
    // Only new.wav is added, and it comes after all the loaded entries.
    ASSERT_EQ (entries.size(), (size_t) (1 << pairs) + 1);
    EXPECT_EQ (entries.back().path, root.getChildFile ("new.wav").getFullPathName());
}

TEST_F (LibraryScan, OddFilesNeitherBlockNorStopTheScan)
{
    const auto root = scratch.dir.getChildFile ("odd");
    ASSERT_TRUE (writeWav (root.getChildFile ("good.wav"), sine (440.0, 0.5)));
    ASSERT_TRUE (writeWav (root.getChildFile ("LOUD.WAV"), sine (440.0, 0.5)));
    ASSERT_TRUE (writeWav (root.getChildFile ("deep/er/inner.Wav"), sine (440.0, 0.5)));
    ASSERT_TRUE (root.getChildFile ("notes.txt").replaceWithText ("not audio"));
    // Text under a .wav name must be rejected by content, not extension; the same goes for the
    // empty .flac and the folder named .wav.
    ASSERT_TRUE (root.getChildFile ("fake.wav").replaceWithText ("not audio either"));
    ASSERT_TRUE (root.getChildFile ("empty.flac").create());
    ASSERT_TRUE (root.getChildFile ("folder.wav").createDirectory());

    // Headers that ask for an absurd rate, length or channel count.
    auto header = [] (juce::uint32 rate, juce::uint16 channels, juce::uint16 bits, juce::uint32 dataSize)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size counts the 36 header bytes after this field plus the 64 filler bytes.
        out.writeInt (36 + 64);
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        // Byte rate and block align follow from the other fields; with 0 bits both come out 0.
        out.writeInt ((int) (rate * channels * (bits / 8)));
        out.writeShort ((short) (channels * (bits / 8)));
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) dataSize);
        for (int i = 0; i < 64; ++i)
            out.writeByte ((char) (i * 7));
        return out.getMemoryBlock();
    };
    const std::pair<const char*, juce::MemoryBlock> absurd[] = {
        { "rate.wav", header (0xffffffffu, 1, 16, 64) },
        { "zero rate.wav", header (0, 2, 16, 64) },
        { "long.wav", header (44100, 2, 16, 0xfffffff0u) },
        { "channels.wav", header (44100, 65535, 16, 0xfffffff0u) },
        { "bits.wav", header (48000, 1, 0, 64) },
    };
    for (const auto& [name, data] : absurd)
        ASSERT_TRUE (root.getChildFile (name).replaceWithData (data.getData(), data.getSize()));

    // A FIFO named like audio would block any reader until someone writes to it.
    const auto fifo = root.getChildFile ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    // A link back up the tree, and one to a file.
    ASSERT_EQ (::symlink ("../..", root.getChildFile ("deep/er/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (root.getChildFile ("good.wav").getFullPathName().toRawUTF8(),
                          root.getChildFile ("linked.wav").getFullPathName().toRawUTF8()), 0);
    // A link whose target does not exist must be skipped.
    ASSERT_EQ (::symlink ("nowhere.wav", root.getChildFile ("dangling.wav").getFullPathName().toRawUTF8()), 0);

    lib.startScan (root.getFullPathName());
    const bool ended = waitForScan (lib);
    if (! ended)
    {
        // Unblock a reader stuck on the FIFO so the test fails instead of hanging.
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        waitForScan (lib);
    }
    // Asserted only after the cleanup above, so a failure does not leave the scan thread blocked.
    ASSERT_TRUE (ended) << "the scan must not block on a FIFO or loop through links";

    const auto got = byName (lib);
    // linked.wav is a symlink to a file and is expected as its own entry.
    for (const char* name : { "good", "LOUD", "inner", "linked" })
        EXPECT_EQ (got.count (name), 1u) << name;
    EXPECT_EQ (got.count ("x"), 0u);
    EXPECT_EQ (got.count ("notes"), 0u);
    EXPECT_EQ (got.count ("fake"), 0u);
    EXPECT_EQ (got.count ("folder"), 0u);
    EXPECT_EQ (got.count ("dangling"), 0u);
    // The four named files plus at most the five crafted headers, whichever of those the scan
    // keeps.
    EXPECT_LE (got.size(), 4u + std::size (absurd)) << "every file at most once, whatever the links";
    for (const auto& [name, e] : got)
    {
        // Whatever the headers claim, each kept entry's length and tempo must be finite.
        EXPECT_TRUE (std::isfinite (e.seconds)) << name;
        EXPECT_TRUE (std::isfinite (e.bpm)) << name;
    }
}

TEST_F (LibraryScan, StartIsIgnoredForMissingFoldersFilesAndDuringAScan)
{
    const auto file = scratch.dir.getChildFile ("file.wav");
    ASSERT_TRUE (writeWav (file, sine (440.0, 0.1)));
    // A missing folder, a plain file and a relative path are each refused without starting a
    // thread.
    lib.startScan (scratch.dir.getChildFile ("missing").getFullPathName());
    lib.startScan (file.getFullPathName());
    lib.startScan ("relative/folder");
    EXPECT_FALSE (lib.scanning.load());
    EXPECT_FALSE (lib.scanThread.joinable());

    const auto a = scratch.dir.getChildFile ("A");
    const auto b = scratch.dir.getChildFile ("B");
    ASSERT_TRUE (writeWav (a.getChildFile ("a.wav"), sine (440.0, 0.1)));
    ASSERT_TRUE (writeWav (b.getChildFile ("b.wav"), sine (440.0, 0.1)));
    // Setting the flag by hand shows the running-scan check comes before any thread starts.
    lib.scanning = true; // as if a scan were running
    lib.startScan (a.getFullPathName());
    EXPECT_FALSE (lib.scanThread.joinable());
    lib.scanning = false;

    lib.startScan (a.getFullPathName());
    // This call races the first scan; the following scan of B settles the result either way.
    lib.startScan (b.getFullPathName()); // either ignored (still running) or a second scan
    ASSERT_TRUE (waitForScan (lib));
    lib.startScan (b.getFullPathName());
    ASSERT_TRUE (waitForScan (lib));
    // Two entries, a from A and b from B: scanning B keeps what A added, and rescanning B adds
    // nothing. rootFolderName follows the latest scan.
    EXPECT_EQ (lib.snapshot().size(), 2u);
    EXPECT_EQ (lib.rootFolderName, "B");
}

TEST_F (LibraryScan, ListingStopsWhenCancelled)
{
    const auto root = scratch.dir.getChildFile ("list");
    ASSERT_TRUE (writeWav (root.getChildFile ("a.wav"), sine (440.0, 0.1)));
    // c.ogg.WAV counts as audio: only the last extension matters, in any case.
    ASSERT_TRUE (writeWav (root.getChildFile ("b/c.ogg.WAV"), sine (440.0, 0.1)));
    std::atomic<bool> cancel { false };
    EXPECT_EQ (tv::listAudioFiles (root, 50000, cancel).size(), 2);
    // The second argument caps the list: with 1, a single file comes back.
    EXPECT_EQ (tv::listAudioFiles (root, 1, cancel).size(), 1);
    cancel = true;
    // A cancel flag already set yields an empty list.
    EXPECT_TRUE (tv::listAudioFiles (root, 50000, cancel).isEmpty());
}

TEST_F (LibraryScan, ListingNeverLeavesTheFolderThroughLinks)
{
    const auto root = scratch.dir.getChildFile ("kit");
    const auto outside = scratch.dir.getChildFile ("elsewhere");
    ASSERT_TRUE (writeWav (root.getChildFile ("a.wav"), sine (440.0, 0.1)));
    ASSERT_TRUE (writeWav (root.getChildFile ("sub/b.wav"), sine (440.0, 0.1)));
    ASSERT_TRUE (writeWav (outside.getChildFile ("far.wav"), sine (440.0, 0.1)));
    ASSERT_TRUE (writeWav (outside.getChildFile ("deeper/farther.wav"), sine (440.0, 0.1)));
    const auto link = [&] (const juce::String& target, const char* name)
    { return ::symlink (target.toRawUTF8(), root.getChildFile (name).getFullPathName().toRawUTF8()) == 0; };
    ASSERT_TRUE (link ("..", "sub/up"));                          // a cycle through the parent
    ASSERT_TRUE (link (root.getFullPathName(), "sub/self"));      // a cycle to the root itself
    ASSERT_TRUE (link ("/", "disk"));                             // the whole file system
    ASSERT_TRUE (link (outside.getFullPathName(), "away"));       // a folder outside
    ASSERT_TRUE (link ("sub", "again"));                          // a folder inside, seen anyway
    ASSERT_TRUE (link (outside.getChildFile ("far.wav").getFullPathName(), "linked far.wav"));

    std::atomic<bool> cancel { false };
    // No folder link is followed, even one pointing inside, so b.wav appears once under its real
    // path. The link to a file outside is kept under its own name.
    const auto files = tv::listAudioFiles (root, 50000, cancel);

    // Expected order: the root's files by name, then the sub-folder's.
    const juce::StringArray expected { root.getChildFile ("a.wav").getFullPathName(),
                                       root.getChildFile ("linked far.wav").getFullPathName(),
                                       root.getChildFile ("sub/b.wav").getFullPathName() };
    EXPECT_EQ (files.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST_F (LibraryScan, DestroyingTheLibraryCancelsJoinsAndSavesTheScan)
{
    const auto root = scratch.dir.getChildFile ("long");
    const auto seed = scratch.dir.getChildFile ("seed.wav");
    ASSERT_TRUE (writeWav (seed, bursts (120.0, 4.0, false)));
    ASSERT_TRUE (root.createDirectory());
    constexpr int files = 400;
    for (int i = 0; i < files; ++i)
        ASSERT_EQ (::link (seed.getFullPathName().toRawUTF8(), root.getChildFile ("l" + juce::String (i) + ".wav").getFullPathName().toRawUTF8()), 0);

    auto doomed = std::make_unique<Library> (index);
    doomed->startScan (root.getFullPathName());
    // Waiting for three scanned files gives the destructor something to save.
    while (doomed->scannedCount.load() < 3)
        juce::Thread::yield();
    doomed.reset(); // must return: cancels and waits for the thread

    Library back (index);
    back.loadIndex();
    EXPECT_GE (back.entries.size(), 2u) << "what the scan had is saved";
    EXPECT_LT (back.entries.size(), (size_t) files) << "the scan stopped early";
}

// JUCE's threads and a library's owner may cancel a thread that does not end in time; a cancelled
// thread unwinds with an exception of its own. The scan's catch-all around each file lets it pass,
// since swallowing it ends the program.
TEST (LibraryScanDeathTest, ACancelledScanEndsItsThreadAndNotTheProgram)
{
    // The threadsafe style re-runs the test binary for the child, so the child does not start from
    // a fork of a process that has other threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    ScratchFolder scratch { "cancelled" };
    // Enough files that the request comes while the scan reads them, not while it saves.
    const auto root = scratch.dir.getChildFile ("many");
    const auto seed = scratch.dir.getChildFile ("seed.wav");
    ASSERT_TRUE (writeWav (seed, bursts (120.0, 4.0, false)));
    ASSERT_TRUE (root.createDirectory());
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ (::link (seed.getFullPathName().toRawUTF8(), root.getChildFile ("l" + juce::String (i) + ".wav").getFullPathName().toRawUTF8()), 0);
    // The child cancels the scan thread at once and joins it. _Exit(0) skips destructors and
    // atexit handlers, so exit code 0 shows the cancellation ended the thread without terminating
    // the process.
    EXPECT_EXIT (
        {
            Library lib (scratch.dir.getChildFile ("index/bibliotek.xml"));
            lib.startScan (root.getFullPathName());
            ::pthread_cancel (lib.scanThread.native_handle());
            lib.scanThread.join();
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
