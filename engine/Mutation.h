#pragma once

#include "engine/Builder.h"

#include <deque>
#include <vector>

namespace tv
{
// Earlier versions of one lane, oldest first; the recall edit draws from it.
using LaneHistory = std::deque<Lane>;
constexpr size_t maxLaneHistory = 12;

// A piece of a loop slot.
struct PieceRef
{
    int slot = 0;
    int piece = -1;
    bool operator== (const PieceRef& o) const noexcept { return slot == o.slot && piece == o.piece; }
    bool operator!= (const PieceRef& o) const noexcept { return ! (*this == o); }
};

// One small edit of a lane (move, piece, level, add, remove, smear, reverse or recall) that must
// change the lane and keep it within its role's shape rules; up to five tries. A kept edit stores
// the previous lane in history (at most 12) and returns true; otherwise the lane is restored
// exactly and false is returned. Locked lanes are never edited.
bool mutateLane (Lane& lane, int role, const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots],
                 LaneHistory& history, juce::Random& rng);

// One of the three role candidates most similar in sound to `current`, or `current` itself when it
// names no piece or nothing else qualifies.
PieceRef pickSimilarPiece (const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots], int role,
                           PieceRef current, juce::Random& rng);

// The role's shape rule applied to the lane's first steps.
bool laneShapeOk (int role, const Lane& lane) noexcept;

// Indices below n of the steps that are on / off, ascending.
std::vector<int> collectOnSteps (int n, const Lane& lane);
std::vector<int> collectOffSteps (int n, const Lane& lane);
} // namespace tv
