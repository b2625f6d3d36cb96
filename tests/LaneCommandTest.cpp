// The lane row's edit commands on a real processor: the step and lane code tables, the click
// rule, rotation, the Euclid dispatch, index and code checks, undo snapshots and version counters.
#include "SlotTestSupport.h"

#include "editor/LaneCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace slottest;

namespace
{
// Compares the two patterns byte for byte, so a change to any field of any lane or step makes them
// differ. The tests use it to show that a command left the whole pattern alone, or that undo
// restored it exactly.
bool samePattern (const tv::Pattern& a, const tv::Pattern& b)
{
    return std::memcmp (&a, &b, sizeof (tv::Pattern)) == 0;
}

// What one command did to the undo ring and the two version counters.
struct Trace
{
    // Snapshots the command added to the undo ring; 1 means exactly one snapshot was pushed.
    size_t undo = 0;
    // How far the pattern and state version counters moved; 0 means the command bumped neither.
    int pattern = 0, state = 0;
};

// Reads the ring size and both atomic counters, runs the command, then returns the differences, so
// a test can assert how many snapshots and version bumps one call caused. For example, a pattern
// counter at 7 that reads 8 afterwards gives pattern 1.
Trace run (TorvaProcessor& p, const std::function<void()>& command)
{
    const auto undo = p.undoRing.size();
    const int pv = p.patternVersion.load(), sv = p.stateVersion.load();
    command();
    return { p.undoRing.size() - undo, p.patternVersion.load() - pv, p.stateVersion.load() - sv };
}

// Returns a reference straight into the processor's live pattern, so a test can plant a step
// before a command and read the result without a copy.
tv::Step& liveStep (TorvaProcessor& p, int lane, int step)
{
    return p.livePattern.lanes[lane].step[step];
}
} // namespace

// Each case plants a known step and applies one code. Accent takes 1.0 to 0.6 and 0.85 to 1.0. For
// 1000 to 4999 the slot is the thousands digit minus one and the piece is the rest, so 4007 gives
// slot 3, piece 7. Pitch codes set semitones to the code minus 100, so 88 gives -12.
TEST (LaneCommand, StepCodes)
{
    tv::Step off;                  // piece -1, level 1
    // An on step with a piece and a non-default level, so the cases show which fields a code
    // keeps.
    tv::Step on = off;
    on.on = true;
    on.piece = 3;
    on.slot = 2;
    on.level = 0.85f;

    struct Case
    {
        const char* what;
        tv::Step before;
        int code;
        bool on;
        int slot, piece;
        float level;
        int semitones;
        bool reverse;
    };
    // Every case plants its own before-step, so none depends on the one before it. An on step left
    // at piece -1 comes out with piece 0, even for the unknown code 999. An off step stays off for
    // 77 and 5000.
    const Case cases[] {
        { "toggle on names a piece", off, 1, true, 0, 0, 1.0f, 0, false },
        { "toggle off keeps the piece", on, 1, false, 2, 3, 0.85f, 0, false },
        { "reverse switches on", off, 2, true, 0, 0, 1.0f, 0, true },
        { "accent from 1.0", off, 3, true, 0, 0, 0.6f, 0, false },
        { "accent from 0.85", on, 3, true, 2, 3, 1.0f, 0, false },
        { "piece of slot 0", off, 1000, true, 0, 0, 1.0f, 0, false },
        { "piece 7 of slot 3", off, 4007, true, 3, 7, 1.0f, 0, false },
        { "last piece code", off, 4999, true, 3, 999, 1.0f, 0, false },
        { "past the last slot", off, 5000, false, 0, -1, 1.0f, 0, false },
        { "far past the slots", on, 123456, true, 2, 3, 0.85f, 0, false },
        { "pitch down an octave", off, 88, true, 0, 0, 1.0f, -12, false },
        { "pitch up an octave", on, 112, true, 2, 3, 0.85f, 12, false },
        { "lowest pitch code", off, 80, true, 0, 0, 1.0f, -20, false },
        { "unknown code on an off step", off, 77, false, 0, -1, 1.0f, 0, false },
        { "unknown code on an on step without piece", [] { tv::Step s; s.on = true; return s; }(), 999, true, 0, 0, 1.0f, 0, false },
    };

    TorvaProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        liveStep (p, 2, 5) = c.before;
        // The command's return value is checked inside the traced lambda, so a false return and
        // the counter deltas are reported under the same case.
        const auto t = run (p, [&] { EXPECT_TRUE (stepCommand (p, 2, 5, c.code)); });
        const auto& s = liveStep (p, 2, 5);
        EXPECT_EQ (s.on, c.on);
        EXPECT_EQ (s.slot, c.slot);
        EXPECT_EQ (s.piece, c.piece);
        EXPECT_FLOAT_EQ (s.level, c.level);
        EXPECT_EQ (s.semitones, c.semitones);
        EXPECT_EQ (s.reverse, c.reverse);
        // Step codes push no undo snapshot and bump only the pattern version, once per call.
        EXPECT_EQ (t.undo, 0u);
        EXPECT_EQ (t.pattern, 1);
        EXPECT_EQ (t.state, 0);
    }
}

// Every code is applied to the same non-default lane, so a check can tell a field the code set
// from one it left alone. Codes 101 to 132 set the length to the code minus 100, while 100, 133
// and 199 keep 12. Accent pitch is the code minus 824 (812 gives -12). 849 and 406 keep the
// planted values.
TEST (LaneCommand, LaneCodes)
{
    tv::Lane start;
    start.steps = 12;
    start.kickLogic = 2;
    start.filter = 0.3f;
    start.drive = 0.6f;
    start.sweep = 0.2f;
    start.echo = 0.4f;
    start.echoFill = true;
    start.accentPitch = 7;
    start.pieceChoice = 1;
    start.callResponse = 2;
    start.level = 0.7f;
    start.muted = true;
    start.locked = true;
    start.rate = 3;
    // Every third step is switched on with piece 1. This gives code 1 on steps to clear, and it
    // lets code 950 be checked to keep step 3 on.
    for (int i = 0; i < tv::maxSteps; i += 3)
    {
        start.step[i].on = true;
        start.step[i].piece = 1;
    }

    using Check = std::function<void (const tv::Lane&)>;
    struct Case
    {
        int code;
        Check check;
    };
    // Code 950 puts the rule fields back to their defaults: filter 0.5, and 0 or false for the
    // others. Length, rate, level, mute, lock and the steps keep the planted values.
    const Case cases[] {
        { 1, [] (const tv::Lane& l) {
             for (const auto& s : l.step)
                 EXPECT_FALSE (s.on);
             EXPECT_EQ (l.step[3].piece, 1) << "other fields stay";
         } },
        { 101, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 1); } },
        { 107, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 7); } },
        { 132, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 32); } },
        { 100, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 12) << "no lane of 0 steps"; } },
        { 133, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 12) << "no lane past 32 steps"; } },
        { 199, [] (const tv::Lane& l) { EXPECT_EQ (l.steps, 12); } },
        { 405, [] (const tv::Lane& l) { EXPECT_EQ (l.kickLogic, 5); } },
        { 406, [] (const tv::Lane& l) { EXPECT_EQ (l.kickLogic, 2); } },
        { 502, [] (const tv::Lane& l) { EXPECT_EQ (l.pieceChoice, 2); } },
        { 600, [] (const tv::Lane& l) { EXPECT_EQ (l.callResponse, 0); } },
        { 700, [] (const tv::Lane& l) { EXPECT_FALSE (l.echoFill); } },
        { 812, [] (const tv::Lane& l) { EXPECT_EQ (l.accentPitch, -12); } },
        { 800, [] (const tv::Lane& l) { EXPECT_EQ (l.accentPitch, -24); } },
        { 848, [] (const tv::Lane& l) { EXPECT_EQ (l.accentPitch, 24); } },
        { 849, [] (const tv::Lane& l) { EXPECT_EQ (l.accentPitch, 7); } },
        { 900, [] (const tv::Lane& l) { EXPECT_TRUE (l.reverseOffAccent); } },
        { 950, [] (const tv::Lane& l) {
             EXPECT_EQ (l.kickLogic, 0);
             EXPECT_EQ (l.pieceChoice, 0);
             EXPECT_EQ (l.callResponse, 0);
             EXPECT_FALSE (l.echoFill);
             EXPECT_EQ (l.accentPitch, 0);
             EXPECT_FLOAT_EQ (l.filter, 0.5f);
             EXPECT_FLOAT_EQ (l.drive, 0.0f);
             EXPECT_FLOAT_EQ (l.sweep, 0.0f);
             EXPECT_FLOAT_EQ (l.echo, 0.0f);
             // What is not a rule stays.
             EXPECT_EQ (l.steps, 12);
             EXPECT_EQ (l.rate, 3);
             EXPECT_FLOAT_EQ (l.level, 0.7f);
             EXPECT_TRUE (l.muted);
             EXPECT_TRUE (l.locked);
             EXPECT_TRUE (l.step[3].on);
         } },
    };

    TorvaProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        // The lane is planted again every round, so a case whose undo fails cannot carry its
        // change into the next case.
        p.livePattern.lanes[4] = start;
        // The whole live pattern is copied before the command. It is compared with the snapshot
        // the command pushes, and with the result after undo.
        const auto before = p.copyLivePattern();
        const auto t = run (p, [&] { EXPECT_TRUE (laneCommand (p, 4, c.code)); });
        c.check (p.livePattern.lanes[4]);
        // Unlike step codes, every lane code here pushes one snapshot and bumps both versions.
        // This includes 199, 406 and 849, which change nothing.
        EXPECT_EQ (t.undo, 1u);
        EXPECT_EQ (t.pattern, 1);
        EXPECT_EQ (t.state, 1);
        // The newest ring entry must equal the pattern before the call, so the command has to take
        // its snapshot before it touches the lane.
        EXPECT_TRUE (samePattern (p.undoRing.back(), before)) << "snapshot taken before the change";
        EXPECT_TRUE (p.popUndo());
        EXPECT_TRUE (samePattern (p.copyLivePattern(), before)) << "undo brings the lane back";
    }
}

// Each entry point must return false with no snapshot and no version bump for these inputs: lanes
// -1, 6 and 7, steps -1 and 32, lengths 0 and 33, rates -1 and 8, a NaN level, and menu code 0 or
// lane 6.
TEST (LaneCommand, BadLaneOrStepTouchesNothing)
{
    TorvaProcessor p;
    const auto before = p.copyLivePattern();
    // Each command is wrapped to return bool. The menu commands count as having acted when they
    // report anything other than nothing, which then fails EXPECT_FALSE.
    const std::function<bool()> commands[] {
        [&] { return stepCommand (p, -1, 0, 1); },
        [&] { return stepCommand (p, 6, 0, 1); },
        [&] { return stepCommand (p, 0, -1, 1); },
        [&] { return stepCommand (p, 0, 32, 1000); },
        [&] { return laneCommand (p, 6, 1); },
        [&] { return laneCommand (p, -1, 950); },
        [&] { return rotateLane (p, 6, 1); },
        [&] { return clickStep (p, 0, 32, {}, -1, tv::makeCandidate (0, 0)); },
        [&] { return clickStep (p, 7, 0, {}, -1, tv::makeCandidate (0, 0)); },
        [&] { return setLaneLength (p, 0, 0); },
        [&] { return setLaneLength (p, 0, 33); },
        [&] { return setLaneLength (p, 6, 8); },
        [&] { return setLaneRate (p, 0, 8); },
        [&] { return setLaneRate (p, 0, -1); },
        [&] { return moveLaneRate (p, 6, 1); },
        [&] { return moveLaneLength (p, -2, 1); },
        [&] { return setLaneLevel (p, 0, std::numeric_limits<float>::quiet_NaN()); },
        [&] { return setLaneMuted (p, 6, true); },
        [&] { return setLaneLocked (p, 6, true); },
        [&] { return laneMenuCommand (p, 6, 203) != LaneMenuResult::nothing; },
        [&] { return laneMenuCommand (p, 0, 0) != LaneMenuResult::nothing; },
    };
    // The counters are checked per command. The byte compare after the loop shows that none of the
    // commands wrote to the pattern either.
    for (size_t i = 0; i < std::size (commands); ++i)
    {
        SCOPED_TRACE (i);
        const auto t = run (p, [&] { EXPECT_FALSE (commands[i]()); });
        EXPECT_EQ (t.undo, 0u);
        EXPECT_EQ (t.pattern, 0);
        EXPECT_EQ (t.state, 0);
    }
    EXPECT_TRUE (samePattern (p.copyLivePattern(), before));
}

// clickStepOnLane works on a plain lane copy, so the click rule is tested without the processor.
// Its last two arguments are the slot and piece used when the lane has no on step to copy from.
TEST (LaneCommand, ClickRule)
{
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    // Pairs (1, 4) and (0, 2) used three times each; (0, 2) reaches three first.
    tv::Lane busy;
    // Steps 0, 2 and 5 hold (1, 4), and steps 1, 3 and 4 hold (0, 2). So (0, 2) reaches its third
    // use at step 4, one step before (1, 4) does.
    const int slots[] { 1, 0, 1, 0, 0, 1 };
    const int pieces[] { 4, 2, 4, 2, 2, 4 };
    for (int i = 0; i < 6; ++i)
    {
        busy.step[i].on = true;
        busy.step[i].slot = slots[i];
        busy.step[i].piece = pieces[i];
    }
    busy.step[20] = busy.step[0];   // beyond the length, switched off: not counted
    busy.step[20].on = false;

    tv::Lane onStep;
    onStep.step[5].on = true;
    onStep.step[5].piece = 2;
    onStep.step[5].level = 1.0f;
    onStep.step[5].condition = 4;

    tv::Lane quiet;   // an off step left at a ghost level
    quiet.step[4].level = 0.5f;

    tv::Lane shortLane;
    shortLane.steps = 8;

    struct Case
    {
        const char* what;
        tv::Lane lane;
        int step;
        juce::ModifierKeys mods;
        int selected;
        bool on;
        int slot, piece;
        float level;
        int steps;
    };
    // A step a click switches on gets level 0.85. Shift switches the step on and swaps its level
    // between 1.0 and 0.5, leaving the piece alone. A plain click turns an on step off only when
    // that step is the selected one. A click past the length only lengthens the lane to that step
    // plus one, so 12 gives 13 and 31 gives 32.
    const Case cases[] {
        { "off step takes the first pair to lead", busy, 10, {}, -1, true, 0, 2, 0.85f, 16 },
        { "empty lane takes the default pair", {}, 3, {}, -1, true, 2, 9, 0.85f, 16 },
        { "on step not selected stays on", onStep, 5, {}, 3, true, 0, 2, 1.0f, 16 },
        { "on step already selected goes off", onStep, 5, {}, 5, false, 0, 2, 1.0f, 16 },
        { "alt switches an on step off", onStep, 5, alt, -1, false, 0, 2, 1.0f, 16 },
        { "shift on an off step keeps piece -1", {}, 4, shift, -1, true, 0, -1, 0.5f, 16 },
        { "shift on a quiet step gives 1.0", quiet, 4, shift, -1, true, 0, -1, 1.0f, 16 },
        { "shift at 1.0 gives 0.5", onStep, 5, shift, 5, true, 0, 2, 0.5f, 16 },
        { "beyond the length lengthens only", shortLane, 12, {}, -1, false, 0, -1, 1.0f, 13 },
        { "last cell of a 32 view", shortLane, 31, {}, -1, false, 0, -1, 1.0f, 32 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto lane = c.lane;
        // The default pair (2, 9) shows only in the empty-lane case. Wherever the lane already has
        // on steps, its lead pair is used instead.
        ASSERT_TRUE (clickStepOnLane (lane, c.step, c.mods, c.selected, 2, 9));
        const auto& s = lane.step[c.step];
        EXPECT_EQ (s.on, c.on);
        EXPECT_EQ (s.slot, c.slot);
        EXPECT_EQ (s.piece, c.piece);
        EXPECT_FLOAT_EQ (s.level, c.level);
        EXPECT_EQ (lane.steps, c.steps);
    }

    // A step switched on starts fresh: the condition left in it is gone.
    auto lane = onStep;
    lane.step[5].on = false;
    // Condition 4 was planted on step 5, and switching the step back on must clear it to 0.
    clickStepOnLane (lane, 5, {}, -1, 0, 0);
    EXPECT_EQ (lane.step[5].condition, 0);

    // On the processor: one lock, pattern version only, and the lock is free afterwards.
    TorvaProcessor p;
    p.livePattern.lanes[1] = busy;
    // The candidate (3, 1) is not what lands here. The busy lane has on steps, so its lead pair
    // gives piece 2, as in the first case above.
    const auto t = run (p, [&] { EXPECT_TRUE (clickStep (p, 1, 10, {}, -1, tv::makeCandidate (3, 1))); });
    EXPECT_TRUE (liveStep (p, 1, 10).on);
    EXPECT_EQ (liveStep (p, 1, 10).piece, 2);
    EXPECT_EQ (t.undo, 0u);
    EXPECT_EQ (t.pattern, 1);
    EXPECT_EQ (t.state, 0);
    // tryEnter succeeding shows that clickStep released patternLock on the way out. The exit call
    // keeps the test from leaving the lock held.
    EXPECT_TRUE (p.patternLock.tryEnter());
    p.patternLock.exit();
}

// Left rotation of a 5-step lane turns 0 to 4 into 1, 2, 3, 4, 0, and right rotation gives 4, 0,
// 1, 2, 3. A 1-step lane rotates onto itself.
TEST (LaneCommand, RotationMovesOnlyTheLanesLength)
{
    TorvaProcessor p;
    tv::Lane l;
    l.steps = 5;
    // Pieces serve only as position markers and no step is switched on, so the rotation is checked
    // by where each marker lands.
    for (int i = 0; i < tv::maxSteps; ++i)
        l.step[i].piece = i;   // each step marked by its position

    struct Case
    {
        int code;
        int steps;
        int expected[6];   // pieces at positions 0-5 after the rotation
    };
    const Case cases[] {
        { LaneCode::rotateLeft, 5, { 1, 2, 3, 4, 0, 5 } },
        { LaneCode::rotateRight, 5, { 4, 0, 1, 2, 3, 5 } },
        { LaneCode::rotateLeft, 1, { 0, 1, 2, 3, 4, 5 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.code << " on " << c.steps);
        l.steps = c.steps;
        // The lane is planted again for each case, so every rotation starts from the identity
        // layout.
        p.livePattern.lanes[2] = l;
        const auto t = run (p, [&] { EXPECT_EQ (laneMenuCommand (p, 2, c.code), LaneMenuResult::done); });
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (liveStep (p, 2, i).piece, c.expected[i]) << i;
        for (int i = 6; i < tv::maxSteps; ++i)
            EXPECT_EQ (liveStep (p, 2, i).piece, i);
        EXPECT_EQ (t.undo, 1u) << "even a rotation that changes nothing keeps a snapshot";
        // Rotation through the menu counts as a lane edit: one snapshot and one bump of each
        // version.
        EXPECT_EQ (t.pattern, 1);
        EXPECT_EQ (t.state, 1);
    }
}

// Code 203 on an 8-step lane is expected to place three hits at 0, 3 and 6, with gaps of 3, 3 and
// 2, and nothing from step 8 on.
TEST (LaneCommand, EuclidDispatch)
{
    TorvaProcessor p;
    clearPattern (p);
    p.livePattern.lanes[1].steps = 8;

    auto t = run (p, [&] { EXPECT_EQ (laneMenuCommand (p, 1, 203), LaneMenuResult::done); });
    const auto& lane = p.livePattern.lanes[1];
    EXPECT_EQ (lane.steps, 8) << "the lane's length is kept";
    for (int x = 0; x < tv::maxSteps; ++x)
        EXPECT_EQ (lane.step[x].on, x == 0 || x == 3 || x == 6) << x;
    EXPECT_EQ (t.undo, 1u);
    EXPECT_EQ (t.pattern, 1);
    EXPECT_EQ (t.state, 1);

    // Codes past 232 are lane commands that change nothing.
    const auto before = p.copyLivePattern();
    // Code 233 is still reported done. Like other lane codes, it pushes a snapshot even though the
    // pattern stays the same.
    t = run (p, [&] { EXPECT_EQ (laneMenuCommand (p, 1, 233), LaneMenuResult::done); });
    EXPECT_TRUE (samePattern (p.copyLivePattern(), before));
    EXPECT_EQ (t.undo, 1u);

    // Without loops the fill from the loops reports it and writes nothing.
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        p.clearSlot (s);
    // The pattern is captured after the slots are cleared, so the compare below checks only what
    // code 300 did.
    const auto empty = p.copyLivePattern();
    // Code 300 fills from the loaded slots. With every slot cleared it returns its own result,
    // writes nothing and leaves the pattern version alone.
    t = run (p, [&] { EXPECT_EQ (laneMenuCommand (p, 1, 300), LaneMenuResult::noPiecesForEuclid); });
    EXPECT_TRUE (samePattern (p.copyLivePattern(), empty));
    EXPECT_EQ (t.pattern, 0);
    tv::Candidate c;
    // With no slot loaded, defaultPieceForLane also returns false.
    EXPECT_FALSE (defaultPieceForLane (p, 1, c));
}

// The direct setters share lane 3 and run in order, so each case starts where the one before left
// off. The rate wrap cases rely on "rate TAKT" having set 7: up goes to 0, then down returns to 7.
TEST (LaneCommand, DirectSettings)
{
    TorvaProcessor p;
    auto& lane = p.livePattern.lanes[3];

    struct Case
    {
        const char* what;
        std::function<bool()> command;
        std::function<bool()> holds;
        int stateBump;
    };
    // A move at either end of the length range still returns true, as the && in those commands
    // requires. The length is held at 32 or 1.
    const Case cases[] {
        { "length 7", [&] { return setLaneLength (p, 3, 7); }, [&] { return lane.steps == 7; }, 0 },
        { "length 32, scroll up stays", [&] { return setLaneLength (p, 3, 32) && moveLaneLength (p, 3, 1); },
          [&] { return lane.steps == 32; }, 0 },
        { "length 1, scroll down stays", [&] { return setLaneLength (p, 3, 1) && moveLaneLength (p, 3, -1); },
          [&] { return lane.steps == 1; }, 0 },
        { "rate TAKT", [&] { return setLaneRate (p, 3, 7); }, [&] { return lane.rate == 7; }, 0 },
        { "rate up from TAKT wraps", [&] { return moveLaneRate (p, 3, 1); }, [&] { return lane.rate == 0; }, 0 },
        { "rate down from 1/16 wraps", [&] { return moveLaneRate (p, 3, -1); }, [&] { return lane.rate == 7; }, 0 },
        { "level", [&] { return setLaneLevel (p, 3, 1.25f); }, [&] { return lane.level == 1.25f; }, 0 },
        { "level held to 1.5", [&] { return setLaneLevel (p, 3, 9.0f); }, [&] { return lane.level == 1.5f; }, 0 },
        { "mute", [&] { return setLaneMuted (p, 3, true); }, [&] { return lane.muted; }, 0 },
        { "lock shows beyond the pattern", [&] { return setLaneLocked (p, 3, true); }, [&] { return lane.locked; }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto undo = p.undoRing.size();
        const int sv = p.stateVersion.load(), pv = p.patternVersion.load();
        EXPECT_TRUE (c.command());
        EXPECT_TRUE (c.holds());
        EXPECT_EQ (p.undoRing.size(), undo);
        // The check is greater-than rather than equal because the two-call cases may bump the
        // pattern version twice. No setter pushes a snapshot.
        EXPECT_GT (p.patternVersion.load(), pv);
        // Of these setters only the lock moves the state version, and by exactly one.
        EXPECT_EQ (p.stateVersion.load() - sv, c.stateBump);
    }
}

// Lane codes take a snapshot but single edits do not. So one pop goes back past all three later
// edits, to the pattern before code 108.
TEST (LaneCommand, UndoAfterSingleEditsReturnsToTheLastSnapshot)
{
    TorvaProcessor p;
    clearPattern (p);
    // Code 108 sets the length to 8 and pushes a snapshot of the pattern at length 16.
    ASSERT_TRUE (laneCommand (p, 0, 108));
    const auto snapshot = p.copyLivePattern();
    ASSERT_TRUE (stepCommand (p, 0, 2, 1));
    ASSERT_TRUE (clickStep (p, 0, 4, {}, -1, tv::makeCandidate (0, 0)));
    ASSERT_TRUE (setLaneRate (p, 0, 2));
    ASSERT_TRUE (p.popUndo());
    const auto back = p.copyLivePattern();
    EXPECT_EQ (back.lanes[0].steps, 16) << "the snapshot was taken before the length change";
    EXPECT_FALSE (back.lanes[0].step[2].on);
    EXPECT_FALSE (back.lanes[0].step[4].on);
    EXPECT_EQ (back.lanes[0].rate, 0);
    // The copy taken after code 108 has length 8, so it must differ from what undo brought back.
    EXPECT_FALSE (samePattern (back, snapshot));
}
