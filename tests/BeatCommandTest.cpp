// Beat commands on the built-in loops: locks, undo snapshots, the Euclidean fills, recipes,
// SLUMPA KIT and the per-bar mutation of the processor timer.
#include "SlotTestSupport.h"

#include "engine/Builder.h"
#include "engine/Recipes.h"
#include "support/PatternCompare.h"

#include <gtest/gtest.h>

using librarytest::ScratchFolder;
using namespace slottest;

using testsupport::sameLane;
using testsupport::samePattern;
using testsupport::sameSteps;

// rebuildBeat in both modes must leave the locked lane untouched and keep lane settings on
// unlocked lanes. Each call pushes the old pattern onto the undo ring and raises patternVersion
// and stateVersion by exactly one.
TEST (BeatCommand, BuildKeepsLockedLanesAndLaneSettings)
{
    TorvaProcessor p;
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        auto& lane3 = p.livePattern.lanes[3];
        lane3.locked = true;
        // If the locked lane were rewritten, this odd step and its 0.123 level would vanish and
        // the lane comparison would fail.
        lane3.step[31].on = true;   // a mark no builder would make
        lane3.step[31].level = 0.123f;
        auto& lane1 = p.livePattern.lanes[1];
        lane1.level = 0.4f;
        lane1.muted = true;
        lane1.drive = 0.7f;
        lane1.kickLogic = 3;
    }
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        const auto before = p.copyLivePattern();
        const auto undo = p.undoRing.size();
        const int pv = p.patternVersion.load(), sv = p.stateVersion.load();
        p.rebuildBeat (mode);
        const auto after = p.copyLivePattern();
        EXPECT_TRUE (sameLane (after.lanes[3], before.lanes[3]));
        EXPECT_EQ (after.lanes[1].level, 0.4f);
        EXPECT_TRUE (after.lanes[1].muted);
        EXPECT_EQ (after.lanes[1].drive, 0.7f);
        EXPECT_EQ (after.lanes[1].kickLogic, 3);
        EXPECT_EQ (p.undoRing.size(), undo + 1);
        // The snapshot pushed is the pattern from before the rebuild.
        EXPECT_TRUE (samePattern (p.undoRing.back(), before));
        EXPECT_EQ (p.patternVersion.load(), pv + 1);
        EXPECT_EQ (p.stateVersion.load(), sv + 1);
    }

    // The lane dice rewrites a locked lane all the same.
    const auto before = p.copyLivePattern();
    bool changed = false;
    // rebuildLane is random, so up to five tries allow for a roll that happens to reproduce the
    // same steps.
    for (int i = 0; i < 5 && ! changed; ++i)
    {
        p.rebuildLane (3);
        changed = ! sameSteps (p.livePattern.lanes[3], before.lanes[3]);
    }
    EXPECT_TRUE (changed);
    // The dice rewrites only steps: the lock flag and the lane level survive.
    EXPECT_TRUE (p.livePattern.lanes[3].locked);
    EXPECT_EQ (p.livePattern.lanes[3].level, before.lanes[3].level);

    // The undo ring holds the last twenty.
    for (int i = 0; i < 25; ++i)
        p.rebuildBeat (0);
    // However many rebuilds run, the ring's size stops at 20.
    EXPECT_EQ (p.undoRing.size(), 20u);
}

// With every slot cleared, each beat command leaves the pattern, the undo ring and patternVersion
// unchanged, and euclidFromLoops returns false.
TEST (BeatCommand, WithoutLoopsNothingChangesAndNoUndoIsPushed)
{
    TorvaProcessor p;
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        p.clearSlot (s);
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        p.livePattern.lanes[2].step[5].on = true;   // a step left from earlier
    }
    const auto before = p.copyLivePattern();
    const auto undo = p.undoRing.size();
    const int pv = p.patternVersion.load();
    p.rebuildBeat (0);
    p.rebuildBeat (1);
    p.rebuildLane (2);
    p.rebuildLane (6);
    EXPECT_FALSE (p.euclidFromLoops (0));
    EXPECT_TRUE (samePattern (p.copyLivePattern(), before));
    EXPECT_EQ (p.undoRing.size(), undo);
    EXPECT_EQ (p.patternVersion.load(), pv);

    // A slot switched off counts as absent too.
    TorvaProcessor q;
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        q.setSlotUse (s, false);
    const auto qBefore = q.copyLivePattern();
    // Slots set to unused behave like empty ones: rebuildBeat changes nothing.
    q.rebuildBeat (0);
    EXPECT_TRUE (samePattern (q.copyLivePattern(), qBefore));
}

TEST (BeatCommand, EuclideanFillsSpreadTheFirstCandidate)
{
    TorvaProcessor p;
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        auto& lane = p.livePattern.lanes[1];
        lane.steps = 8;
        for (auto& st : lane.step)
            st.on = false;
    }
    // The candidates are gathered the same way the processor does it, so the test knows which slot
    // and piece the fill must use.
    const tv::LoopData* loops[4];
    const bool all[4] { true, true, true, true };
    for (int i = 0; i < 4; ++i)
        loops[i] = p.slots[(size_t) i].loop.get();
    const auto candidates = tv::gatherRoleCandidates (loops, all, 1);
    ASSERT_FALSE (candidates.empty());

    const auto undo = p.undoRing.size();
    // Three hits with a length argument of 0 keep the lane's 8 steps and spread the hits to steps
    // 0, 3 and 6. The fill takes one undo snapshot.
    p.fillLaneEuclid (1, 3, 0, 0);
    const auto& lane = p.livePattern.lanes[1];
    EXPECT_EQ (lane.steps, 8);
    EXPECT_EQ (p.undoRing.size(), undo + 1);
    for (int x = 0; x < tv::maxSteps; ++x)
    {
        SCOPED_TRACE (x);
        const bool hit = x == 0 || x == 3 || x == 6;
        ASSERT_EQ (lane.step[x].on, hit);
        if (hit)
        {
            // Every hit uses the first candidate's slot and piece at level 0.85.
            EXPECT_EQ (lane.step[x].slot, tv::candidateSlot (candidates.front()));
            EXPECT_EQ (lane.step[x].piece, tv::candidatePiece (candidates.front()));
            EXPECT_FLOAT_EQ (lane.step[x].level, 0.85f);
        }
    }

    // A negative length is refused outright.
    const auto before = p.copyLivePattern();
    p.fillLaneEuclid (1, 3, 0, -4);
    // Lane 7 is refused as well.
    p.fillLaneEuclid (7, 3, 0, 8);
    EXPECT_TRUE (samePattern (p.copyLivePattern(), before));
    // Neither refused call pushes an undo snapshot.
    EXPECT_EQ (p.undoRing.size(), undo + 1);
}

TEST (BeatCommand, EuclidFromLoopsFindsTheLoopsOwnFigure)
{
    // Kick pieces on every fourth sixteenth at 120 BPM and 48 kHz (6000 samples a sixteenth).
    auto loop = std::make_shared<tv::LoopData>();
    // The buffer is 96000 samples, one bar at 120 BPM and 48 kHz, so the pieces at 40, 24040,
    // 48040 and 72040 fall on sixteenths 0, 4, 8 and 12.
    loop->sampleRate = 48000.0;
    loop->buffer.setSize (2, 96000);
    loop->buffer.clear();
    loop->path = "test:kicks";
    for (int k = 0; k < 4; ++k)
    {
        tv::Piece piece;
        piece.start = k * 4 * 6000 + 40;
        piece.length = 3000;
        loop->pieces.push_back (piece);
        // All four pieces are class 0. No other class gets pieces, which is why role 4 fails
        // below.
        loop->byClass[0].push_back (k);
    }

    TorvaProcessor p;
    // The tempo is set by hand so the conversion from samples to sixteenths uses 120 BPM.
    p.bpm.store (120.0);
    for (int s = 1; s < TorvaProcessor::numSlots; ++s)
        p.clearSlot (s);
    p.slots[0].loop = loop;
    // Publishing makes the replaced slot-0 loop visible to the commands.
    p.publishSlotLoops();
    clearPattern (p);

    ASSERT_TRUE (p.euclidFromLoops (0));
    const auto& lane = p.livePattern.lanes[0];
    // The lane takes the loop's length of 16 sixteenths, and the 40-sample lateness still lands
    // each piece on its own step.
    EXPECT_EQ (lane.steps, 16);
    for (int x = 0; x < tv::maxSteps; ++x)
        EXPECT_EQ (lane.step[x].on, x < 16 && x % 4 == 0) << x;
    EXPECT_FALSE (p.euclidFromLoops (4)) << "no TON pieces";
}

TEST (BeatCommand, RecipeSetsItsControlsAndBuilds)
{
    TorvaProcessor p;
    const auto& table = tv::recipeTable();
    ASSERT_GT (table.size(), 2u);
    const auto undo = p.undoRing.size();
    p.applyRecipe (2);
    EXPECT_EQ (p.recipeIndex.load(), 2);
    // Each recipe writes its galen and kaos values into the parameters; they are compared with a
    // 1e-3 tolerance.
    EXPECT_NEAR (p.parameters.getRawParameterValue ("galen")->load(), table[2].galen, 1e-3f);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("kaos")->load(), table[2].kaos, 1e-3f);
    EXPECT_EQ (p.undoRing.size(), undo + 1);

    // -1 and table.size() are both out of range: recipeIndex stays 2 and no undo snapshot is
    // taken.
    p.applyRecipe (-1);
    p.applyRecipe ((int) table.size());
    EXPECT_EQ (p.recipeIndex.load(), 2);
    EXPECT_EQ (p.undoRing.size(), undo + 1);
}

TEST (BeatCommand, RandomKitWithAnUnreadableFileStillBuildsOneBeat)
{
    ScratchFolder folder;
    const auto drums = folder.dir.getChildFile ("drums.wav");
    const auto bass = folder.dir.getChildFile ("bass.wav");
    const auto broken = folder.dir.getChildFile ("perc.wav");
    writeLoop (drums, 1);
    writeLoop (bass, 2);
    writeGarbage (broken);

    TorvaProcessor p;
    p.library = std::make_shared<tv::Library> (folder.dir.getChildFile ("index.xml"));
    {
        std::lock_guard<std::mutex> lock (p.library->mutex);
        // Three library entries: two valid loops and one file of garbage bytes.
        p.library->entries.push_back ({ drums.getFullPathName(), "drums", tv::catTrummor, 0.0f, 2.0f, false });
        p.library->entries.push_back ({ broken.getFullPathName(), "perc", tv::catPerc, 0.0f, 2.0f, false });
        p.library->entries.push_back ({ bass.getFullPathName(), "bass", tv::catBas, 0.0f, 2.0f, false });
    }

    // loadRandomKit returns how many slots it started loading, and pendingLoads counts them down
    // as loads finish.
    const int found = p.loadRandomKit();
    ASSERT_GE (found, 2);
    EXPECT_EQ (p.pendingLoads, found);
    bool brokenPicked = false;
    for (const auto& slot : p.slots)
        brokenPicked = brokenPicked || (slot.status.isNotEmpty() && slot.files[slot.position] == broken);
    ASSERT_TRUE (brokenPicked) << "the kit must include the unreadable file for this test";
    // Until the loads finish the pattern stays empty; the build waits for the kit.
    EXPECT_FALSE (anyStepOn (p.copyLivePattern())) << "the pattern waits for the kit";
    // pumpUntil runs the message loop until every slot's load has settled and the count reaches 0.
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p) && p.pendingLoads == 0; }));
    EXPECT_TRUE (anyStepOn (p.copyLivePattern())) << "the unreadable file does not leave the kit silent";
    int kitSlots = 0;
    for (const auto& slot : p.slots)
        if (slot.loop != nullptr && slot.loop->path.startsWith (folder.dir.getFullPathName()))
            ++kitSlots;
    EXPECT_GE (kitSlots, 1);

    // A later ordinary load into a filled pattern only remaps: the kit no longer builds.
    const auto undo = p.undoRing.size();
    // Once the kit has been built, an ordinary load into a filled pattern must not rebuild, so the
    // undo ring keeps its size.
    p.loadFileIntoSlot (0, bass);
    ASSERT_TRUE (pumpUntil ([&] { return noLoadPending (p); }));
    EXPECT_EQ (p.undoRing.size(), undo);

    // A library with nothing that exists changes nothing.
    p.library = std::make_shared<tv::Library> (folder.dir.getChildFile ("index2.xml"));
    p.library->entries.push_back ({ "/nowhere/x.wav", "x", tv::catTrummor, 0.0f, 2.0f, false });
    const auto before = p.copyLivePattern();
    // No entry exists on disk, so no slot is loaded, 0 is returned and the pattern is unchanged.
    EXPECT_EQ (p.loadRandomKit(), 0);
    EXPECT_TRUE (samePattern (p.copyLivePattern(), before));
}

TEST (BeatCommand, KitLoadSupersededByTheUserStillCountsDown)
{
    ScratchFolder folder;
    const auto drums = folder.dir.getChildFile ("drums.wav");
    writeLoop (drums, 1);

    TorvaProcessor p;
    p.library = std::make_shared<tv::Library> (folder.dir.getChildFile ("index.xml"));
    p.library->entries.push_back ({ drums.getFullPathName(), "drums", tv::catTrummor, 0.0f, 2.0f, false });
    ASSERT_EQ (p.loadRandomKit(), 1);
    EXPECT_EQ (p.pendingLoads, 1);
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        if (p.slots[(size_t) s].status.isNotEmpty())
            p.clearSlot (s);   // the user empties the kit's slot before its load arrives
    // Clearing the slot drops the pending count at once.
    EXPECT_EQ (p.pendingLoads, 0);
    // The condition never holds, so this pumps for the whole limit of 300 and lets the superseded
    // load arrive. The count must stay 0 and not go below it.
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (p.pendingLoads, 0);
}

TEST (BeatCommand, RullenMutatesAtMostTwoUnlockedLanesPerBar)
{
    TorvaProcessor p;
    // A rulle of 0.5 turns mutation on.
    ASSERT_TRUE (p.setParameterPlain ("rulle", 0.5f));
    // Lane 2 is flagged, and the test expects it to come through every bar unchanged.
    p.setLaneFlag (2, true);
    const auto locked = p.copyLivePattern().lanes[2];
    p.internalPlay.store (true);

    int previous = p.mutationCount.load();
    p.ppqPosition.store (0.0);
    p.timerCallback();
    // The first bar seen only sets the reference and mutates nothing.
    EXPECT_EQ (p.mutationCount.load(), previous) << "the first bar seen mutates nothing";
    const auto undo = p.undoRing.size();
    for (int bar = 1; bar < 60; ++bar)
    {
        // Each pass moves the position four beats on, into a new bar.
        p.ppqPosition.store (bar * 4.0 - 0.5);   // just before the bar line
        p.timerCallback();
        p.timerCallback();   // the same bar again changes nothing more
        const int now = p.mutationCount.load();
        // Each new bar adds at most two mutations.
        EXPECT_LE (now - previous, 2);
        previous = now;
    }
    EXPECT_GT (p.mutationCount.load(), 0);
    EXPECT_TRUE (sameLane (p.copyLivePattern().lanes[2], locked));
    EXPECT_EQ (p.undoRing.size(), undo) << "mutation takes no undo snapshot";

    // LÅS GROOVE stops it all.
    ASSERT_TRUE (p.setParameterPlain ("lasgroove", 1.0f));
    const int stopped = p.mutationCount.load();
    for (int bar = 60; bar < 90; ++bar)
    {
        p.ppqPosition.store (bar * 4.0);
        p.timerCallback();
    }
    EXPECT_EQ (p.mutationCount.load(), stopped);
    // Once stopped, lastMutationBar is reset to -1.
    EXPECT_EQ (p.lastMutationBar, -1.0);
}
