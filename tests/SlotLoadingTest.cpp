// Loop slots: background loads, the newest request winning, folder lists and loop retirement.
#include "SlotTestSupport.h"
#include "processor/FolderListing.h"

#include "engine/BuiltinLoops.h"
#include "kit/Sprak.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using librarytest::ScratchFolder;
using namespace slottest;

namespace
{
// Where each piece of a loop lies and what it was taken for: what a second analysis must repeat.
std::vector<std::array<int, 4>> pieceList (const tv::LoopData& loop)
{
    std::vector<std::array<int, 4>> list;
    for (const auto& piece : loop.pieces)
        list.push_back ({ piece.start, piece.length, piece.cls, piece.band });
    return list;
}

using SlotLoops = std::array<const tv::LoopData*, TorvaProcessor::numSlots>;

SlotLoops slotLoops (const TorvaProcessor& p)
{
    SlotLoops loops;
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        loops[(size_t) s] = p.slots[(size_t) s].loop.get();
    return loops;
}

bool everySlotReplaced (const TorvaProcessor& p, const SlotLoops& before)
{
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        if (p.slots[(size_t) s].loop.get() == before[(size_t) s])
            return false;
    return true;
}

// Waits for the pool to run out of jobs without running the message loop: their results stay posted.
bool poolFinished (const TorvaProcessor& p)
{
    for (int i = 0; i < 20000 && p.pool.getNumJobs() > 0; ++i)
        juce::Thread::sleep (1);
    return p.pool.getNumJobs() == 0;
}

juce::StringArray relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getRelativePathFrom (root));
    return names;
}
} // namespace

TEST (SlotLoading, NewestRequestWinsAndAFailedLoadKeepsTheLoop)
{
    ScratchFolder folder;
    const auto a = folder.dir.getChildFile ("a.wav");
    const auto b = folder.dir.getChildFile ("other").getChildFile ("b.wav");
    writeLoop (a, 1);
    writeLoop (b, 2);

    TorvaProcessor p;
    p.loadFileIntoSlot (1, a);
    p.loadFileIntoSlot (1, b);
    EXPECT_EQ (p.getSlotInfo (1).name, "b") << "the name shown is the file's, without folder or extension";
    EXPECT_TRUE (p.getSlotInfo (1).hasStatus);
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
    pumpUntil ([] { return false; }, 200);   // A's result, if it still comes, must be dropped
    ASSERT_NE (p.slots[1].loop, nullptr);
    EXPECT_EQ (p.slots[1].loop->path, b.getFullPathName());
    EXPECT_EQ (p.audioLoops[1], p.slots[1].loop.get());
    EXPECT_EQ (p.getSlotInfo (1).name, "b");
    EXPECT_FALSE (p.getSlotInfo (1).hasStatus);

    // An unreadable file: the slot keeps its loop, the loading ends and the user is told.
    const auto broken = folder.dir.getChildFile ("broken.wav");
    writeGarbage (broken);
    const auto before = p.slots[1].loop;
    const int version = p.stateVersion.load();
    p.loadFileIntoSlot (1, broken);
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
    EXPECT_EQ (p.slots[1].loop, before);
    EXPECT_GT (p.stateVersion.load(), version);
    EXPECT_TRUE (p.pendingMessage.contains ("broken.wav"));

    // A clear before the result arrives leaves the slot empty.
    p.loadFileIntoSlot (2, a);
    p.clearSlot (2);
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (p.slots[2].loop, nullptr);
    EXPECT_EQ (p.audioLoops[2], nullptr);
    EXPECT_EQ (p.slots[2].position, -1);

    // A missing file or a folder is ignored.
    const int generation = p.slots[3].loadGeneration;
    p.loadFileIntoSlot (3, folder.dir.getChildFile ("missing.wav"));
    p.loadFileIntoSlot (3, folder.dir);
    EXPECT_EQ (p.slots[3].loadGeneration, generation);
}

TEST (SlotLoading, FolderListsAreNaturallySortedCappedAndSafeFromLinkCycles)
{
    ScratchFolder folder;
    for (auto name : { "x10.wav", "x2.WAV", "X1.flac", "sub/a.wav", "sub/deeper/b.ogg", "notes.txt", "Sub2/c.mp3" })
        writeGarbage (folder.dir.getChildFile (name));
    // A link back up the tree must not be walked round and round.
    ASSERT_EQ (::symlink (folder.dir.getFullPathName().toRawUTF8(),
                          folder.dir.getChildFile ("sub/deeper/up").getFullPathName().toRawUTF8()), 0);

    // Extensions match in any letter case: x2.WAV is a WAV file.
    const auto all = slotfiles::listFolderRecursive (folder.dir);
    EXPECT_EQ (relativeNames (all, folder.dir).joinIntoString ("|"), "sub/a.wav|sub/deeper/b.ogg|Sub2/c.mp3|X1.flac|x2.WAV|x10.wav");

    // The cap keeps the first files of the sorted tree, not whichever the file system listed first.
    const auto capped = slotfiles::listFolderRecursive (folder.dir, 3);
    EXPECT_EQ (relativeNames (capped, folder.dir).joinIntoString ("|"), "sub/a.wav|sub/deeper/b.ogg|Sub2/c.mp3");

    // A chosen file's folder is listed alone, by file name: 2 before 10.
    const auto flat = slotfiles::listFolderFlat (folder.dir);
    EXPECT_EQ (relativeNames (flat, folder.dir).joinIntoString ("|"), "X1.flac|x2.WAV|x10.wav");

    TorvaProcessor p;
    p.folderFileLimit = 4;
    EXPECT_EQ (p.listFolderIntoSlot (0, folder.dir, folder.dir.getChildFile ("Sub2/c.mp3")), 2);
    EXPECT_EQ (p.slots[0].files.size(), 4);
    EXPECT_EQ (p.slots[0].position, 2);
    EXPECT_EQ (p.listFolderIntoSlot (0, folder.dir, folder.dir.getChildFile ("x10.wav")), -1);
    EXPECT_EQ (p.slots[0].position, -1) << "a file the list leaves out has no place in it";

    // Dropping a file from the listed folder keeps the list; another folder's file rebuilds it.
    p.loadFileIntoSlot (0, folder.dir.getChildFile ("sub/a.wav"));
    EXPECT_EQ (p.slots[0].files.size(), 1) << "sub/ is listed alone, without its subfolders";
    EXPECT_EQ (p.slots[0].folder, folder.dir.getChildFile ("sub"));
    p.loadFileIntoSlot (0, folder.dir.getChildFile ("x10.wav"));
    ASSERT_EQ (p.slots[0].files.size(), 3);
    EXPECT_EQ (p.slots[0].position, 2);
    p.loadFileIntoSlot (0, folder.dir.getChildFile ("X1.flac"));
    EXPECT_EQ (p.slots[0].position, 0);
    EXPECT_EQ (p.slots[0].folder, folder.dir);
    pumpUntil ([&] { return noLoadPending (p); });
}

TEST (SlotLoading, SteppingWrapsRoundTheFolder)
{
    ScratchFolder folder;
    for (int i = 1; i <= 5; ++i)
        writeGarbage (folder.dir.getChildFile ("f" + juce::String (i) + ".wav"));

    TorvaProcessor p;
    const int generation = p.slots[0].loadGeneration;
    p.stepSlotFile (0, 1);
    EXPECT_EQ (p.slots[0].loadGeneration, generation) << "an empty list steps nowhere";

    p.loadPathIntoSlot (0, folder.dir);
    EXPECT_EQ (p.slots[0].position, 0);
    EXPECT_EQ (p.getSlotInfo (0).name, "f1");
    EXPECT_EQ (p.getSlotInfo (0).fileCount, 5);

    p.slots[0].position = 4;
    p.stepSlotFile (0, 1);
    EXPECT_EQ (p.slots[0].position, 0);
    p.stepSlotFile (0, -1);
    EXPECT_EQ (p.slots[0].position, 4);
    EXPECT_EQ (p.getSlotInfo (0).name, "f5");
    p.stepSlotFile (0, -11);
    EXPECT_EQ (p.slots[0].position, 3);
    pumpUntil ([&] { return noLoadPending (p); });

    // A folder without audio files empties the list and keeps the loop.
    ScratchFolder empty ("empty");
    const auto loop = p.slots[0].loop;
    p.loadPathIntoSlot (0, empty.dir);
    EXPECT_EQ (p.slots[0].files.size(), 0);
    EXPECT_EQ (p.slots[0].loop, loop);
}

// A slot whose loop is none of its listed files names no place in the list: next loads the first
// file and previous the last. A loop that is one of them names its own place.
TEST (SlotLoading, ASlotPlayingNoneOfItsFilesHasNoPlaceInTheList)
{
    ScratchFolder folder;
    const auto b = folder.dir.getChildFile ("b.wav");
    writeLoop (folder.dir.getChildFile ("a.wav"), 1);
    writeLoop (b, 2);

    struct Case
    {
        const char* name;
        juce::String loopText;
        bool playsB;   // the slot plays b.wav before the restore
        int position;
        const char* next;
        const char* previous;
    };
    const Case cases[] = {
        { "a built-in loop beside a listed folder", "synth:3", false, -1, "a", "b" },
        { "a missing loop beside one", folder.dir.getChildFile ("gone/x.wav").getFullPathName(), false, -1, "a", "b" },
        { "a loop of the folder", b.getFullPathName(), false, 1, "a", "a" },
        { "an empty loop text beside a file of the folder", "", true, 1, "a", "a" },
    };
    for (const auto& c : cases)
        for (const int delta : { 1, -1 })
        {
            SCOPED_TRACE (juce::String (c.name) + (delta > 0 ? ", next" : ", previous"));
            TorvaProcessor p;
            if (c.playsB)
            {
                p.loadFileIntoSlot (1, b);
                ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
            }
            juce::MemoryBlock block;
            p.getStateInformation (block);
            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            ASSERT_NE (xml, nullptr);
            xml->setAttribute ("loop1", c.loopText);
            xml->setAttribute ("folder1", folder.dir.getFullPathName());
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
            const int version = p.stateVersion.load();
            p.setStateInformation (block.getData(), (int) block.getSize());
            ASSERT_TRUE (pumpUntil ([&] { return p.stateVersion.load() != version; }));

            EXPECT_EQ (p.getSlotInfo (1).fileCount, 2);
            EXPECT_EQ (p.getSlotInfo (1).position, c.position);
            p.stepSlotFile (1, delta);
            EXPECT_EQ (p.getSlotInfo (1).name, delta > 0 ? c.next : c.previous);
            ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
        }
}

TEST (SlotLoading, ReplacedLoopLivesUntilOldAndUnused)
{
    TorvaProcessor p;
    double now = 100.0;
    p.monotonicClock = [&] { return now; };

    std::weak_ptr<tv::LoopData> old = p.slots[0].loop;
    p.installLoop (0, tv::makeSynthLoop (1, 0.6f, false));
    EXPECT_EQ (p.audioLoops[0], p.slots[0].loop.get());

    now = 100.9;
    p.installLoop (1, tv::makeSynthLoop (2, 0.6f, false));
    EXPECT_FALSE (old.expired()) << "younger than a second";

    now = 101.0;
    p.loopsInUse[7].store (old.lock().get());
    p.installLoop (1, tv::makeSynthLoop (2, 0.6f, false));
    EXPECT_FALSE (old.expired()) << "the audio thread still lists it";

    p.loopsInUse[7].store (nullptr);
    p.clearSlot (3);   // retires, frees nothing
    EXPECT_FALSE (old.expired());
    p.installLoop (2, tv::makeSynthLoop (3, 0.6f, false));
    EXPECT_TRUE (old.expired());
    EXPECT_EQ (p.retiredLoops.size(), 4u) << "only the loop retired at 100.0 went";
}

TEST (SlotLoading, InstallBuildsOnAnEmptyPatternAndRemapsOtherwise)
{
    TorvaProcessor p;
    clearPattern (p);
    p.installLoop (2, tv::makeSynthLoop (0, 0.6f, false));
    EXPECT_TRUE (anyStepOn (p.copyLivePattern()));

    const int undo = (int) p.undoRing.size();
    p.installLoop (2, tv::makeSynthLoop (1, 0.6f, false));
    EXPECT_EQ ((int) p.undoRing.size(), undo) << "a remap is no new beat";
    for (const auto& lane : p.livePattern.lanes)
        for (int x = 0; x < tv::maxSteps; ++x)
            if (lane.step[x].on && lane.step[x].slot == 2)
                EXPECT_LT (lane.step[x].piece, (int) p.slots[2].loop->pieces.size());
}

TEST (SlotLoading, DelaRechopsOnceAndARestoredValueDoesNotRechopAgain)
{
    TorvaProcessor p;
    const auto first = slotLoops (p);
    ASSERT_TRUE (p.setParameterPlain ("dela", 1.0f));
    p.timerCallback();
    EXPECT_EQ (slotLoops (p), first) << "the pool chops them";
    ASSERT_TRUE (pumpUntil ([&] { return everySlotReplaced (p, first); }));
    for (const auto& slot : p.slots)
        EXPECT_TRUE (slot.loop->split);
    const auto second = p.slots[0].loop;
    p.timerCallback();
    EXPECT_EQ (p.pool.getNumJobs(), 0);
    EXPECT_EQ (p.slots[0].loop, second);

    // A restore that loaded the slots with its own "dela" takes it as applied.
    ASSERT_TRUE (p.setParameterPlain ("dela", 0.0f));
    p.syncSplitFlag();
    p.timerCallback();
    EXPECT_EQ (p.pool.getNumJobs(), 0);
    pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (p.slots[0].loop, second);
}

TEST (SlotLoading, RechopWhileAFileLoadsReadsThatFile)
{
    ScratchFolder folder;
    const auto a = folder.dir.getChildFile ("a.wav");
    const auto b = folder.dir.getChildFile ("b.wav");
    writeLoop (a, 1);
    writeLoop (b, 2);

    TorvaProcessor p;
    p.loadFileIntoSlot (0, a);
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));

    // "dela" changes while b is still loading into a slot that holds a, and while a loads into
    // an empty slot: each slot gets the file it asked for, chopped with the new setting.
    p.loadFileIntoSlot (0, b);
    p.clearSlot (1);
    p.loadFileIntoSlot (1, a);
    ASSERT_TRUE (p.setParameterPlain ("dela", 1.0f));
    p.timerCallback();
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
    pumpUntil ([] { return false; }, 200);

    for (const auto& [slot, file] : { std::pair { 0, b }, std::pair { 1, a } })
    {
        SCOPED_TRACE (slot);
        ASSERT_NE (p.slots[(size_t) slot].loop, nullptr);
        EXPECT_EQ (p.slots[(size_t) slot].loop->path, file.getFullPathName());
        EXPECT_TRUE (p.slots[(size_t) slot].loop->split);
        EXPECT_EQ (p.slots[(size_t) slot].files[p.slots[(size_t) slot].position], file);
    }
}

TEST (SlotLoading, AFailedLoadIsReportedInTheChosenLanguage)
{
    ScratchFolder folder;
    const auto broken = folder.dir.getChildFile ("broken.wav");
    writeGarbage (broken);

    const bool savedEnglish = sprak::englishActive(), savedSettled = sprak::languageSettled;
    sprak::englishActive() = true;
    sprak::languageSettled = true;
    TorvaProcessor p;
    p.loadFileIntoSlot (0, broken);
    pumpUntil ([&] { return noLoadPending (p); });
    sprak::englishActive() = savedEnglish;
    sprak::languageSettled = savedSettled;

    EXPECT_EQ (p.pendingMessage, "Could not read " + broken.getFullPathName());
}

TEST (SlotLoading, NamesThatDifferOnlyInCaseSortTheSameWhateverTheirCreationOrder)
{
    const juce::StringArray names { "kick.wav", "KICK.wav", "b10.wav", "Kick.wav", "b2.WAV", "B2.wav", "drums/x.wav", "Drums/x.wav" };
    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "created back to front" : "created in order");
        ScratchFolder folder;
        for (int i = 0; i < names.size(); ++i)
            writeGarbage (folder.dir.getChildFile (names[reversed ? names.size() - 1 - i : i]));

        EXPECT_EQ (relativeNames (slotfiles::listFolderFlat (folder.dir), folder.dir).joinIntoString ("|"),
                   "B2.wav|b2.WAV|b10.wav|KICK.wav|Kick.wav|kick.wav");
        EXPECT_EQ (relativeNames (slotfiles::listFolderRecursive (folder.dir), folder.dir).joinIntoString ("|"),
                   "B2.wav|b2.WAV|b10.wav|Drums/x.wav|drums/x.wav|KICK.wav|Kick.wav|kick.wav");
    }
}

TEST (SlotLoading, FolderListingStaysInsideTheFolderAndLooksAtABoundedNumberOfEntries)
{
    ScratchFolder folder, outside ("outside");
    writeGarbage (folder.dir.getChildFile ("in.wav"));
    writeGarbage (folder.dir.getChildFile ("sub/s.wav"));
    writeGarbage (outside.dir.getChildFile ("o.wav"));
    const std::pair<juce::String, juce::String> links[] = {
        { "/", "root" },
        { "/proc/self", "self" },
        { outside.dir.getFullPathName(), "away" },
        { outside.dir.getChildFile ("o.wav").getFullPathName(), "linked.wav" },
        { folder.dir.getChildFile ("in.wav").getFullPathName(), "sub/near.wav" },
    };
    for (const auto& [target, name] : links)
        ASSERT_EQ (::symlink (target.toRawUTF8(), folder.dir.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name;

    EXPECT_EQ (relativeNames (slotfiles::listFolderRecursive (folder.dir), folder.dir).joinIntoString ("|"),
               "in.wav|sub/near.wav|sub/s.wav")
        << "links out of the folder are not followed; a link to a file inside it is listed";

    // Entries that are no audio files count as well: a folder full of other files ends the walk.
    ScratchFolder busy ("busy");
    for (int i = 0; i < 30; ++i)
        busy.dir.getChildFile ("notes " + juce::String (i) + ".txt").create();
    writeGarbage (busy.dir.getChildFile ("zz/late.wav"));
    EXPECT_EQ (slotfiles::listFolderRecursive (busy.dir, 100, 1000).size(), 1);
    EXPECT_EQ (slotfiles::listFolderRecursive (busy.dir, 100, 20).size(), 0);
}

// File names sharing a long run of digits (a sample pack numbered with a long serial, say): every
// listing sorts them in time that grows with the names, not with the square of their runs.
TEST (SlotLoading, ListingsOfNamesSharingLongRunsOfDigitsEndQuickly)
{
    constexpr int count = 20000;
    ScratchFolder folder;
    const auto digits = juce::String::repeatedString ("3", 230);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE (folder.dir.getChildFile (digits + " " + juce::String (i) + ".wav").create());

    const auto check = [&] (const juce::StringArray& names)
    {
        ASSERT_EQ (names.size(), count);
        EXPECT_EQ (names[2], digits + " 2.wav");
        EXPECT_EQ (names[10], digits + " 10.wav");
    };
    juce::StringArray flat, recursive, scanned;
    {
        hostile::Watchdog watchdog ("slot listing");
        flat = relativeNames (slotfiles::listFolderFlat (folder.dir), folder.dir);
        recursive = relativeNames (slotfiles::listFolderRecursive (folder.dir), folder.dir);
    }
    {
        hostile::Watchdog watchdog ("scan listing");
        for (const auto& path : tv::listAudioFiles (folder.dir, count, std::atomic<bool> { false }))
            scanned.add (juce::File (path).getFileName());
    }
    check (flat);
    check (recursive);
    check (scanned);
}

// A folder's path is resolved once and its subfolders' paths follow from it: resolving every path of
// a deep chain anew costs far more than its depth squared.
TEST (SlotLoading, AChainOfFoldersNearlyAsDeepAsAPathCanGoIsListedQuickly)
{
    ScratchFolder folder;
    juce::String chain;
    auto deepest = folder.dir;
    while (deepest.getFullPathName().length() < 3900)
    {
        deepest = deepest.getChildFile ("a");
        ASSERT_EQ (::mkdir (deepest.getFullPathName().toRawUTF8(), 0755), 0) << deepest.getFullPathName().length();
        chain += "a/";
    }
    writeGarbage (deepest.getChildFile ("x.wav"));
    writeGarbage (folder.dir.getChildFile ("top.wav"));

    juce::Array<juce::File> files;
    {
        hostile::Watchdog watchdog ("deep listing");
        files = slotfiles::listFolderRecursive (folder.dir);
    }
    EXPECT_EQ (relativeNames (files, folder.dir), (juce::StringArray { chain + "x.wav", "top.wav" }));
}

// A drag of KÄNSLIGHET asks for a re-chop at every step. The message thread only asks: built-in
// loops are rendered and analysed on the pool like files, a newer request takes the place of one
// still queued, and the loops the slots end with are those of the last value.
TEST (SlotRechop, RunsOnThePoolAndTheLastValueWins)
{
    ScratchFolder folder;
    const auto a = folder.dir.getChildFile ("a.wav");
    writeLoop (a, 1);

    for (const bool split : { false, true })
    {
        SCOPED_TRACE (split ? "dela on" : "dela off");
        juce::WaitableEvent gate;   // outlives the processor, whose pool job waits on it
        TorvaProcessor p;
        p.monotonicClock = [] { return 100.0; };   // every replaced loop stays among the retired
        p.loadFileIntoSlot (1, a);
        ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
        ASSERT_TRUE (p.setParameterPlain ("dela", split ? 1.0f : 0.0f));
        p.syncSplitFlag();
        const auto before = slotLoops (p);

        p.pool.addJob ([&gate] { gate.wait (10000); });   // keeps the pool busy while the drag asks
        const float values[] = { 0.2f, 0.45f, 0.9f };
        for (const float value : values)
        {
            EXPECT_TRUE (p.setParameterPlain ("sens", value));
            p.rechopAllSlots();
            EXPECT_EQ (slotLoops (p), before) << value;
            EXPECT_EQ (p.pool.getNumJobs(), 1 + TorvaProcessor::numSlots) << "one request per slot waits, the newest";
        }
        EXPECT_TRUE (p.getSlotInfo (1).hasStatus) << "the file slot shows that it loads";
        EXPECT_FALSE (p.getSlotInfo (0).hasStatus) << "a built-in slot keeps its name";

        // The pool's results wait for the message thread; only then do they replace the loops.
        gate.signal();
        ASSERT_TRUE (poolFinished (p));
        EXPECT_EQ (slotLoops (p), before);
        ASSERT_TRUE (pumpUntil ([&] { return everySlotReplaced (p, before) && noLoadPending (p); }));
        pumpUntil ([] { return false; }, 200);

        const float sensitivity = p.parameters.getRawParameterValue ("sens")->load();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        {
            SCOPED_TRACE (s);
            const auto& loop = p.slots[(size_t) s].loop;
            ASSERT_NE (loop, nullptr);
            const auto direct = s == 1 ? tv::loadLoopFile (a, formats, sensitivity, split)
                                       : tv::makeSynthLoop (s, sensitivity, split);
            ASSERT_NE (direct, nullptr);
            EXPECT_EQ (loop->path, direct->path);
            EXPECT_EQ (loop->split, split);
            EXPECT_EQ (pieceList (*loop), pieceList (*direct));
            EXPECT_EQ (p.audioLoops[(size_t) s], loop.get());
            const bool retired = std::any_of (p.retiredLoops.begin(), p.retiredLoops.end(),
                                              [&] (const RetiredLoop& r) { return r.loop.get() == before[(size_t) s]; });
            EXPECT_TRUE (retired) << "the audio thread may still read the old loop";
        }
        const auto first = tv::makeSynthLoop (0, values[0], split);
        EXPECT_NE (pieceList (*first), pieceList (*p.slots[0].loop)) << "the values chop differently";
    }
}

TEST (SlotRechop, AProcessorDestroyedWithARechopUnderWayIsSafe)
{
    for (const bool waitForThePool : { false, true })
    {
        SCOPED_TRACE (waitForThePool ? "results posted" : "jobs queued");
        auto p = std::make_unique<TorvaProcessor>();
        const auto before = slotLoops (*p);
        p->rechopAllSlots();
        EXPECT_EQ (slotLoops (*p), before);
        if (waitForThePool)
            ASSERT_TRUE (poolFinished (*p));
        p.reset();
        pumpUntil ([] { return false; }, 300);   // posted results find the processor gone
    }
}
