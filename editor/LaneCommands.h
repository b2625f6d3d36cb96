#pragma once

// Every edit a lane row makes to the processor's live pattern. Each one enters the pattern lock
// once, takes an undo snapshot where the edit rewrites a lane, writes, bumps patternVersion while
// still holding the lock, leaves it, and bumps stateVersion afterwards where the edit shows beyond
// the pattern. Single-value edits take no snapshot, so "Ångra" after them goes back to the last
// lane-wide change. Lane and step indices are checked before anything is touched: a bad index
// returns false and changes nothing, not even a version counter. Message thread only.
#include "engine/Builder.h"
#include "processor/TorvaProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Result codes of the piece menu (stepCommand).
namespace StepCode
{
constexpr int toggle = 1;          // on flag inverted
constexpr int reverse = 2;         // on, reverse inverted
constexpr int accent = 3;          // on, level 0.6 above 0.9, else 1.0
constexpr int semitoneZero = 100;  // 80-112: on, semitone offset = code - 100
constexpr int semitoneFirst = 80, semitoneLast = 112;
constexpr int pieceFirst = 1000, pieceLast = 4999;   // on, slot (code - 1000) / 1000, piece (code - 1000) % 1000

constexpr int forPiece (int slot, int piece) noexcept { return 1000 * (slot + 1) + piece; }
} // namespace StepCode

// Result codes of the lane menu (laneMenuCommand, laneCommand).
namespace LaneCode
{
constexpr int clear = 1;
constexpr int lengthZero = 100;       // 101-132: step count = code - 100
constexpr int euclidZero = 200;       // 201-232: Euclidean fill with code - 200 hits
constexpr int euclidFromLoops = 300;
constexpr int rotateLeft = 301;
constexpr int rotateRight = 302;
constexpr int kickLogicZero = 400;    // 400-405
constexpr int pieceChoiceZero = 500;  // 500-502
constexpr int callResponseZero = 600; // 600-602
constexpr int echoFill = 700;
constexpr int accentPitchZero = 824;  // 800-848: accent pitch = code - 824
constexpr int reverseOffAccent = 900;
constexpr int resetRules = 950;
} // namespace LaneCode

// A piece-menu code on step `step` of lane `lane`: no snapshot, patternVersion only. A code that
// matches no row changes nothing but the rule that an on step always names a piece.
bool stepCommand (TorvaProcessor& processor, int lane, int step, int code);

// A lane-menu code that rewrites lane `lane`: snapshot, patternVersion, then stateVersion. An
// unknown code changes nothing in the lane but still takes the snapshot and bumps the versions.
bool laneCommand (TorvaProcessor& processor, int lane, int code);

// Rotates the first step-count steps of a lane one place left (direction < 0) or right; the steps
// beyond the lane's length stay where they are. Snapshot, patternVersion, then stateVersion.
bool rotateLane (TorvaProcessor& processor, int lane, int direction);

enum class LaneMenuResult
{
    nothing,            // dismissed menu or bad lane: nothing touched
    done,
    noPiecesForEuclid   // "Euklid ur loopen" found no loop with pieces of the lane's role
};

// The whole lane menu: Euclidean fills, the fill from the loops, rotation, then laneCommand.
LaneMenuResult laneMenuCommand (TorvaProcessor& processor, int lane, int code);

// The click rule on a lane (no lock; the caller holds it): a click beyond the lane's length
// lengthens the lane to end there; shift accents the step; an off step gets the lane's most used
// piece (the default pair when none is used) at level 0.85; an on step is switched off when it was
// already selected or alt is held. Returns false for a step outside 0-31.
bool clickStepOnLane (tv::Lane& lane, int step, juce::ModifierKeys mods, int selectedStep,
                      int defaultSlot, int defaultPiece);

// The click rule on the live pattern, entering the pattern lock exactly once; patternVersion only.
bool clickStep (TorvaProcessor& processor, int lane, int step, juce::ModifierKeys mods, int selectedStep,
                tv::Candidate defaultPiece);

// The first piece candidate of a lane's role over the four slots' loops, all of them counted as in
// use; false when no slot holds a loop with pieces.
bool defaultPieceForLane (TorvaProcessor& processor, int lane, tv::Candidate& candidate);

// Direct lane settings, no snapshot, patternVersion only (the lock flag also stateVersion).
bool setLaneLength (TorvaProcessor& processor, int lane, int steps);   // 1-32, else false
bool setLaneRate (TorvaProcessor& processor, int lane, int rate);      // 0-7, else false
bool moveLaneLength (TorvaProcessor& processor, int lane, int delta);  // held to 1-32
bool moveLaneRate (TorvaProcessor& processor, int lane, int delta);    // wraps 0-7
bool setLaneLevel (TorvaProcessor& processor, int lane, float level);  // held to 0-1.5
bool setLaneMuted (TorvaProcessor& processor, int lane, bool muted);
bool setLaneLocked (TorvaProcessor& processor, int lane, bool locked);
