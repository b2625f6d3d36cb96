// Banks A-H, the chain, scenes with the crossfader and bookmarks.
#include "processor/TorvaProcessor.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

namespace
{
// Equality is judged on the text that writePatternText produces for each pattern, not by comparing
// the structs member by member.
bool samePattern (const tv::Pattern& a, const tv::Pattern& b)
{
    return tv::writePatternText (a) == tv::writePatternText (b);
}

// Builds a default pattern with one step on: step `step` of lane `lane`, piece 0, slot lane % 4
// (lane 4 gives slot 0), and lane level 0.9.
tv::Pattern patternWithStep (int lane, int step)
{
    tv::Pattern p {};
    p.lanes[lane].step[step].on = true;
    p.lanes[lane].step[step].piece = 0;
    p.lanes[lane].step[step].slot = lane % 4;
    p.lanes[lane].level = 0.9f;
    return p;
}
} // namespace

// Checks three things: selecting the current pattern does nothing, indices outside 0–7 are ignored
// by select and copy, and clearing an index that is too high is held to the last bank.
TEST (Bank, SelectCopyAndClearPatterns)
{
    TorvaProcessor p;
    const auto a = p.copyLivePattern();
    p.clearPattern (0);
    // Clearing the current pattern (0) takes exactly one undo snapshot.
    ASSERT_EQ (p.undoDepth(), 1);

    p.selectPattern (0);   // the selected one: nothing changes, not even the undo ring
    EXPECT_EQ (p.undoDepth(), 1);
    // -1, 8 and 1000 all fall outside banks 0–7. Select and copy must ignore them, and
    // patternHasSteps reports false for each.
    for (int bad : { -1, 8, 1000 })
    {
        p.selectPattern (bad);
        p.copyCurrentPatternTo (bad);
        EXPECT_FALSE (p.patternHasSteps (bad));
    }
    EXPECT_EQ (p.getCurrentPattern(), 0);

    // Popping the snapshot restores the live pattern to a, so the copy into bank 2 carries a's
    // steps.
    ASSERT_TRUE (p.popUndo());
    p.copyCurrentPatternTo (2);
    EXPECT_TRUE (samePattern (p.bank[2], a));
    EXPECT_TRUE (p.patternHasSteps (2));
    EXPECT_FALSE (p.patternHasSteps (1));

    // Clearing another pattern leaves the live pattern and the undo ring alone, and only the on flags change.
    p.clearPattern (2);
    // The depth is 0 because the only snapshot was popped above and clearing a non-current pattern
    // adds none.
    EXPECT_EQ (p.undoDepth(), 0);
    EXPECT_TRUE (samePattern (p.copyLivePattern(), a));
    EXPECT_FALSE (p.patternHasSteps (2));
    EXPECT_EQ (p.bank[2].lanes[1].steps, a.lanes[1].steps);

    // After switching to 2, bank[0] still holds a and the cleared bank 2 becomes current, so only
    // pattern 0 reports steps.
    p.selectPattern (2);
    EXPECT_EQ (p.getCurrentPattern(), 2);
    EXPECT_TRUE (samePattern (p.bank[0], a));
    EXPECT_FALSE (p.patternHasSteps (2));
    EXPECT_TRUE (p.patternHasSteps (0));
    p.clearPattern (99);   // held to H
    // Index 99 is held to 7, which clears bank H and leaves the selection at 2.
    EXPECT_EQ (p.getCurrentPattern(), 2);
}

// Chain letters are read case-insensitively and anything outside A–H is dropped, so "abXcH1a"
// becomes "ABCHA". The chain stops at 16 entries, and chainBars is held to 1–16.
TEST (Bank, ChainTextAndBars)
{
    TorvaProcessor p;
    EXPECT_EQ (p.chainToText(), "");
    p.chainFromText ("abXcH1a");
    EXPECT_EQ (p.chainToText(), "ABCHA");
    p.chainFromText ("ABCDEFGHABCDEFGHABCD");
    EXPECT_EQ (p.chainToText(), "ABCDEFGHABCDEFGH");
    p.chainFromText ("");
    EXPECT_EQ (p.chainLength, 0);
    p.setChainBars (40);
    EXPECT_EQ (p.chainBars, 16);
    p.setChainBars (0);
    EXPECT_EQ (p.chainBars, 1);
    const int bankVersion = p.bankVersion;
    p.setChainOn (true);
    EXPECT_TRUE (p.chainOn);
    // Turning the chain on bumps bankVersion, like the manual bump in the next test.
    EXPECT_GT (p.bankVersion, bankVersion);
}

TEST (Bank, ChainPlaysBankPatternsBarByBarThroughProcessBlock)
{
    TorvaProcessor p;
    testsupport::HostHarness host (p);
    // The harness renders 500-sample blocks at 48 kHz.
    ASSERT_TRUE (host.prepare (48000.0, 500));
    {
        // The loops are published to the audio-side array under loopsLock so the lanes have pieces
        // to play.
        ScopedSpinFlag lock (p.loopsLock);
        for (int i = 0; i < 4; ++i)
            p.audioLoops[(size_t) i] = p.slots[(size_t) i].loop.get();
    }
    {
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        p.livePattern = patternWithStep (0, 0);        // A: kick on the downbeat
        p.bank[1] = patternWithStep (2, 0);            // B: hat
        p.bank[2] = patternWithStep (4, 0);            // C: tone
        // Bumping bankVersion by hand does what setChainOn does after a bank change.
        ++p.bankVersion;
    }
    p.chainFromText ("ABC");
    p.setChainBars (1);
    p.setChainOn (true);

    host.playHead.playing = true;
    host.playHead.bpm = 120.0;   // one bar is 96000 samples
    juce::MidiBuffer all;
    // Renders four bars, enough to see A, B, C and then A again.
    host.render (96000 * 4, 500, {}, &all);
    std::vector<std::pair<int, int>> notes;   // bar, note
    for (const auto m : all)
        if (m.getMessage().isNoteOn())
            notes.emplace_back (m.samplePosition / 96000, m.getMessage().getNoteNumber());
    ASSERT_FALSE (notes.empty());
    for (auto [bar, note] : notes)
        EXPECT_EQ (note, 36 + (bar % 3) * 2) << "bar " << bar;
    std::set<int> bars;
    for (auto [bar, note] : notes)
        bars.insert (bar);
    // Every one of the four bars must sound, so the chain neither stalls nor skips a bar.
    EXPECT_EQ (bars.size(), 4u);
}

TEST (Bank, ScenesStoreClearAndTheControllerMovesTheCrossfader)
{
    TorvaProcessor p;
    params::setPlainValue (p.parameters, "gate", 0.5f);
    params::setPlainValue (p.parameters, "kaos", 0.25f);
    p.storeScene (1);
    EXPECT_TRUE (p.scenes[1].stored.load());
    EXPECT_FALSE (p.scenes[0].stored.load());
    // Slot 0 of the stored values holds gate and slot 12 holds kaos.
    EXPECT_FLOAT_EQ (p.scenes[1].values[0].load(), 0.5f);
    EXPECT_FLOAT_EQ (p.scenes[1].values[12].load(), 0.25f);
    p.storeScene (2);   // no such scene
    // clearScene reports whether a stored scene was cleared. It drops only the stored flag and
    // keeps the values, as the check below shows.
    EXPECT_FALSE (p.clearScene (0));
    EXPECT_TRUE (p.clearScene (1));
    EXPECT_FALSE (p.scenes[1].stored.load());
    EXPECT_FLOAT_EQ (p.scenes[1].values[0].load(), 0.5f);

    testsupport::HostHarness host (p);
    ASSERT_TRUE (host.prepare (48000.0, 256));
    juce::MidiBuffer midi;
    // CC 1 at value 127 on channel 1, at sample 3 of the block.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 3);
    host.renderBlock (256, midi);
    // The crossfader only moves when handleAsyncUpdate runs: 127 reaches xfade as 1.0, and the
    // request is reset to -1 once it is consumed.
    p.handleAsyncUpdate();
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("xfade")->load(), 1.0f);
    EXPECT_FLOAT_EQ (p.crossfadeRequest.load(), -1.0f);
}

TEST (Bank, BookmarksRingRecallAndBadIndices)
{
    TorvaProcessor p;
    // Five appended frames put the capture position at 5, which storeBookmark returns and records.
    p.capture.prepare (100.0);
    for (int k = 0; k < 5; ++k)
        p.capture.appendFrame (0.0f, 0.0f);
    const auto first = p.copyLivePattern();
    EXPECT_EQ (p.storeBookmark(), 5u);
    // getBookmark returns (position, filled). Empty entries and index 16, past the sixteen
    // entries, both give (0, false).
    EXPECT_EQ (p.getBookmark (0), std::make_pair (uint64_t { 5 }, true));
    EXPECT_EQ (p.getBookmark (1), std::make_pair (uint64_t { 0 }, false));
    EXPECT_EQ (p.getBookmark (16), std::make_pair (uint64_t { 0 }, false));

    // A recall of an empty or out-of-range entry fails and takes no undo snapshot.
    EXPECT_FALSE (p.recallBookmark (1));
    EXPECT_FALSE (p.recallBookmark (16));
    EXPECT_FALSE (p.recallBookmark (-1));
    EXPECT_EQ (p.undoDepth(), 0);

    p.clearPattern (0);
    ASSERT_TRUE (p.recallBookmark (0));
    EXPECT_TRUE (samePattern (p.copyLivePattern(), first));
    // The depth is two: one snapshot from clearPattern and one from the recall.
    EXPECT_EQ (p.undoDepth(), 2);
    ASSERT_TRUE (p.popUndo());
    // Popping the recall's snapshot returns to the cleared pattern, which has no steps.
    EXPECT_FALSE (p.patternHasSteps (0));

    // These fifteen stores fill entries 1–15, all at position 5. The sixth frame then makes the
    // next store record 6.
    for (int k = 1; k < 16; ++k)
        p.storeBookmark();
    p.capture.appendFrame (0.0f, 0.0f);
    EXPECT_EQ (p.storeBookmark(), 6u);   // the seventeenth overwrites entry 0
    EXPECT_EQ (p.getBookmark (0).first, 6u);
    EXPECT_TRUE (samePattern (p.bookmarks[0].pattern, p.copyLivePattern()));
}
