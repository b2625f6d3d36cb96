/*
 * Implements the lane and step edits on top of one helper, editLane, which fixes the order of
 * lock, snapshot, write and version bumps. The helpers in the anonymous namespace turn menu codes
 * into field writes on a tv::Step or tv::Lane. Each public entry point checks its indices, then
 * hands editLane a lambda and picks whether that edit takes an undo snapshot and whether
 * stateVersion moves. clickStepOnLane keeps the click rule free of locking, and clickStep wraps it
 * in editLane.
 */
#include "editor/LaneCommands.h"

#include "engine/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace
{
bool validLane (int lane) noexcept
{
    return lane >= 0 && lane < tv::numLanes;
}

bool validStep (int step) noexcept
{
    return step >= 0 && step < tv::maxSteps;
}

// Named flags rather than two bools, so a call site such as editLane (p, lane, Undo::yes,
// State::no, ...) cannot swap the snapshot and state choices unnoticed.
enum class Undo { no, yes };
enum class State { no, yes };

// The one order of every edit: lock, snapshot, write, patternVersion, unlock, stateVersion.
template <typename Edit>
void editLane (TorvaProcessor& p, int lane, Undo undo, State state, Edit&& edit)
{
    {
        // pushUndo runs inside the same lock as the write, so the snapshot holds the lane exactly
        // as it was just before this edit.
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        if (undo == Undo::yes)
            p.pushUndo();
        edit (p.livePattern.lanes[lane]);
        ++p.patternVersion;
    }
    // stateVersion moves only after the lock is released, so anything that reacts to it sees the
    // finished write and the new patternVersion.
    if (state == State::yes)
        ++p.stateVersion;
}

// Held to at least 1, so rotateLane never wraps an index by zero even when a lane's stored step
// count is 0 or out of range.
int laneLength (const tv::Lane& lane) noexcept
{
    return juce::jlimit (1, tv::maxSteps, (int) lane.steps);
}

void applyStepCode (tv::Step& s, int code) noexcept
{
    // Only toggle can switch a step off. Every other recognised code also switches the step on.
    if (code == StepCode::toggle)
        s.on = ! s.on;
    else if (code == StepCode::reverse)
    {
        s.on = true;
        s.reverse = ! s.reverse;
    }
    else if (code == StepCode::accent)
    {
        s.on = true;
        // Accent toggles between two levels: a step above 0.9 drops to 0.6, and anything else
        // rises to 1.0, so two accents in a row from 0.85 give 1.0 and then 0.6.
        s.level = s.level > 0.9f ? 0.6f : 1.0f;
    }
    else if (code >= StepCode::pieceFirst && code <= StepCode::pieceLast)
    {
        s.on = true;
        // Inverse of StepCode::forPiece. For example, code 2005 gives slot (2005 - 1000) / 1000 =
        // 1 and piece 1005 % 1000 = 5.
        s.slot = (code - 1000) / 1000;
        s.piece = (code - 1000) % 1000;
    }
    else if (code >= StepCode::semitoneFirst && code <= StepCode::semitoneLast)
    {
        s.on = true;
        // The offset is code - 100 over 80-112, so semitones run from -20 to +12.
        s.semitones = code - StepCode::semitoneZero;
    }

    // A sounding step always names a piece.
    if (s.on && s.piece < 0)
        s.piece = 0;
}

void applyLaneCode (tv::Lane& l, int code) noexcept
{
    using namespace LaneCode;
    // Clearing only switches steps off. Their pieces, levels and other fields stay, and so do the
    // lane's length and rules.
    if (code == clear)
    {
        for (auto& s : l.step)
            s.on = false;
    }
    else if (code > lengthZero && code <= lengthZero + tv::maxSteps)
        l.steps = code - lengthZero;
    else if (code >= kickLogicZero && code <= kickLogicZero + 5)
        l.kickLogic = code - kickLogicZero;
    else if (code >= pieceChoiceZero && code <= pieceChoiceZero + 2)
        l.pieceChoice = code - pieceChoiceZero;
    else if (code >= callResponseZero && code <= callResponseZero + 2)
        l.callResponse = code - callResponseZero;
    else if (code == echoFill)
        l.echoFill = ! l.echoFill;
    else if (code >= accentPitchZero - 24 && code <= accentPitchZero + 24)
        l.accentPitch = code - accentPitchZero;
    else if (code == reverseOffAccent)
        l.reverseOffAccent = ! l.reverseOffAccent;
    else if (code == resetRules)
    {
        // A default-constructed lane supplies the reset values. The step data, length, rate,
        // level, mute and lock are left alone.
        const tv::Lane fresh;
        l.kickLogic = fresh.kickLogic;
        l.pieceChoice = fresh.pieceChoice;
        l.callResponse = fresh.callResponse;
        l.echoFill = fresh.echoFill;
        l.accentPitch = fresh.accentPitch;
        l.reverseOffAccent = fresh.reverseOffAccent;
        l.sweep = fresh.sweep;
        l.filter = fresh.filter;
        l.drive = fresh.drive;
        l.echo = fresh.echo;
    }
}
} // namespace

bool stepCommand (TorvaProcessor& p, int lane, int step, int code)
{
    if (! validLane (lane) || ! validStep (step))
        return false;
    // No undo snapshot and no stateVersion: a piece-menu edit only moves patternVersion.
    editLane (p, lane, Undo::no, State::no, [&] (tv::Lane& l) { applyStepCode (l.step[step], code); });
    return true;
}

bool laneCommand (TorvaProcessor& p, int lane, int code)
{
    if (! validLane (lane))
        return false;
    // An unknown code still reaches editLane, so it takes a snapshot and bumps both versions even
    // though applyLaneCode changes nothing.
    editLane (p, lane, Undo::yes, State::yes, [&] (tv::Lane& l) { applyLaneCode (l, code); });
    return true;
}

bool rotateLane (TorvaProcessor& p, int lane, int direction)
{
    if (! validLane (lane))
        return false;
    editLane (p, lane, Undo::yes, State::yes,
              [&] (tv::Lane& l)
              {
                  const int n = laneLength (l);
                  // The lambda writes from a full copy, because writing into l.step in place would
                  // overwrite steps the loop has yet to read.
                  tv::Step copy[tv::maxSteps];
                  std::copy (std::begin (l.step), std::end (l.step), std::begin (copy));
                  // Any negative direction is one step left and anything else, zero included, is
                  // one step right. Only the first n steps move.
                  const int shift = direction < 0 ? -1 : 1;
                  for (int i = 0; i < n; ++i)
                      l.step[tv::wrapMod (i + shift, n)] = copy[i];
              });
    return true;
}

LaneMenuResult laneMenuCommand (TorvaProcessor& p, int lane, int code)
{
    // Code 0 is the dismissed-menu result, so it returns before any processor call.
    if (code == 0 || ! validLane (lane))
        return LaneMenuResult::nothing;

    // Euclidean codes 201-232 are handled here rather than in applyLaneCode. Any code that no
    // branch here takes falls through to laneCommand.
    if (code > LaneCode::euclidZero && code <= LaneCode::euclidZero + tv::maxSteps)
        p.fillLaneEuclid (lane, code - LaneCode::euclidZero, 0, 0);
    else if (code == LaneCode::euclidFromLoops)
    {
        if (! p.euclidFromLoops (lane))
            return LaneMenuResult::noPiecesForEuclid;
    }
    else if (code == LaneCode::rotateLeft || code == LaneCode::rotateRight)
        rotateLane (p, lane, code == LaneCode::rotateLeft ? -1 : 1);
    else
        laneCommand (p, lane, code);
    return LaneMenuResult::done;
}

bool clickStepOnLane (tv::Lane& lane, int i, juce::ModifierKeys mods, int selectedStep, int defaultSlot,
                      int defaultPiece)
{
    if (! validStep (i))
        return false;

    // A click past the lane's end only lengthens the lane so the click lands on its last step. For
    // example, with 8 steps a click on step 11 gives 12 steps, and step 11 itself is not changed.
    if (i >= lane.steps)
    {
        lane.steps = i + 1;
        return true;
    }

    auto& s = lane.step[i];
    if (mods.isShiftDown())
    {
        s.on = true;
        // A shift-click switches the step on and toggles between full level (1.0) and 0.5, with a
        // 0.8 threshold for which way it goes.
        s.level = s.level > 0.8f ? 0.5f : 1.0f;
    }
    else if (! s.on)
    {
        // The lane's most used piece; among pieces used equally often the first to get there.
        std::pair<int, int> best { defaultSlot, defaultPiece };
        int bestCount = 0;
        std::map<std::pair<int, int>, int> counts;
        // All 32 step entries are counted, including those past the lane's length. Because the
        // test is strictly greater, a tie keeps the pair that reached the count first: in A, B, A,
        // B, A reaches 2 before B does, so A wins.
        for (const auto& other : lane.step)
        {
            if (! other.on || other.piece < 0)
                continue;
            const std::pair<int, int> pair { other.slot, other.piece };
            const int n = ++counts[pair];
            if (n > bestCount)
            {
                best = pair;
                bestCount = n;
            }
        }
        // The step is reset to a default Step before the piece is written, so reverse, ratchet,
        // pitch and the other fields of an earlier use are wiped.
        s = tv::Step {};
        s.on = true;
        s.slot = best.first;
        s.piece = best.second;
        s.level = 0.85f;
    }
    else if (i == selectedStep || mods.isAltDown())
        s.on = false;
    return true;
}

bool clickStep (TorvaProcessor& p, int lane, int step, juce::ModifierKeys mods, int selectedStep,
                tv::Candidate defaultPiece)
{
    if (! validLane (lane) || ! validStep (step))
        return false;
    editLane (p, lane, Undo::no, State::no,
              [&] (tv::Lane& l)
              {
                  clickStepOnLane (l, step, mods, selectedStep, tv::candidateSlot (defaultPiece),
                                   tv::candidatePiece (defaultPiece));
              });
    return true;
}

bool defaultPieceForLane (TorvaProcessor& p, int lane, tv::Candidate& candidate)
{
    if (! validLane (lane))
        return false;
    // The infos keep their loops alive while the candidates are gathered.
    SlotInfo infos[TorvaProcessor::numSlots];
    const tv::LoopData* loops[tv::numLoopSlots] {};
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
    {
        infos[s] = p.getSlotInfo (s);
        loops[s] = infos[s].loop.get();
    }
    const bool all[tv::numLoopSlots] { true, true, true, true };
    const auto candidates = tv::gatherRoleCandidates (loops, all, lane);
    if (candidates.empty())
        return false;
    // Only the first candidate is kept, and the caller's candidate is written only when at least
    // one exists.
    candidate = candidates.front();
    return true;
}

bool setLaneLength (TorvaProcessor& p, int lane, int steps)
{
    if (! validLane (lane) || steps < 1 || steps > tv::maxSteps)
        return false;
    editLane (p, lane, Undo::no, State::no, [&] (tv::Lane& l) { l.steps = steps; });
    return true;
}

bool setLaneRate (TorvaProcessor& p, int lane, int rate)
{
    if (! validLane (lane) || rate < 0 || rate > 7)
        return false;
    editLane (p, lane, Undo::no, State::no, [&] (tv::Lane& l) { l.rate = rate; });
    return true;
}

bool moveLaneLength (TorvaProcessor& p, int lane, int delta)
{
    if (! validLane (lane))
        return false;
    editLane (p, lane, Undo::no, State::no,
              [&] (tv::Lane& l) { l.steps = juce::jlimit (1, tv::maxSteps, (int) l.steps + juce::jlimit (-1, 1, delta)); });
    return true;
}

bool moveLaneRate (TorvaProcessor& p, int lane, int delta)
{
    if (! validLane (lane))
        return false;
    editLane (p, lane, Undo::no, State::no,
              [&] (tv::Lane& l) { l.rate = tv::wrapMod (juce::jlimit (0, 7, (int) l.rate) + juce::jlimit (-1, 1, delta), 8); });
    return true;
}

bool setLaneLevel (TorvaProcessor& p, int lane, float level)
{
    // NaN or infinite levels are refused outright, since clamping cannot bring them into range.
    // Finite values are held to 0-1.5.
    if (! validLane (lane) || ! std::isfinite (level))
        return false;
    editLane (p, lane, Undo::no, State::no, [&] (tv::Lane& l) { l.level = juce::jlimit (0.0f, 1.5f, level); });
    return true;
}

bool setLaneMuted (TorvaProcessor& p, int lane, bool muted)
{
    if (! validLane (lane))
        return false;
    editLane (p, lane, Undo::no, State::no, [&] (tv::Lane& l) { l.muted = muted; });
    return true;
}

bool setLaneLocked (TorvaProcessor& p, int lane, bool locked)
{
    if (! validLane (lane))
        return false;
    // The lock flag goes through the processor's own method rather than editLane.
    p.setLaneFlag (lane, locked);   // patternVersion under the lock, then stateVersion
    return true;
}
