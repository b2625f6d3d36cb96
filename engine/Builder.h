#pragma once

#include "engine/LoopData.h"
#include "engine/Pattern.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tv
{
constexpr int numLoopSlots = 4;

// A piece of one loop slot: piece index in the high 32 bits, slot 0-3 in the low 32 bits.
using Candidate = uint64_t;

constexpr Candidate makeCandidate (int slot, int piece) noexcept
{
    return (uint64_t (uint32_t (piece)) << 32) | uint64_t (uint32_t (slot));
}
constexpr int candidateSlot (Candidate c) noexcept { return int (uint32_t (c & 0xffffffffu)); }
constexpr int candidatePiece (Candidate c) noexcept { return int (uint32_t (c >> 32)); }

// Semitone offsets of the TON lane; only the first five unless "galen" > 0.5.
constexpr int tonePitchSet[8] { 0, 3, 5, 7, 10, 12, -2, -5 };
// Step counts the PERC lane draws from.
constexpr int percLengths[7] { 16, 12, 13, 14, 15, 10, 11 };
// Effect locks the builder scatters: STAMMA, BAKLÄNGES, HACKA, GLITCH, TONHÖJD.
constexpr int builderEffects[5] { 7, 8, 3, 4, 5 };

// How well a piece suits a role (higher is better).
float roleScore (const Piece& piece, int role) noexcept;

// The loop's pieces of a role: its class list, or when that is empty its three best pieces by
// roleScore.
std::vector<int> roleCandidatesInLoop (const LoopData& loop, int role);

// Candidates of a role over the enabled slots that hold a loop with pieces, in slot order.
// Pieces classed in the role win over best-score fallbacks from loops without such pieces.
std::vector<Candidate> gatherRoleCandidates (const LoopData* const loops[numLoopSlots],
                                             const bool use[numLoopSlots], int role);

// BYGG BEAT (kors = false) or KORS (kors = true): a new six-lane pattern from the enabled loops.
// Every random choice comes from rng in a fixed order, so a seeded generator repeats the beat.
// Without any usable loop the result is a default pattern.
Pattern buildBeat (const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots], juce::Random& rng,
                   float galen, float tathet, bool kors);

// Puts a freshly built pattern in place of the live one: a locked (LÅS) lane is taken whole from
// the live pattern; the other lanes keep the live level, mute, sound values and lane rules, and
// take the built step count, rate and steps.
void mergeBuiltBeat (const Pattern& live, Pattern& built) noexcept;

// Shape rule numbers by role (see shapeRulesAccept).
int shapeRuleForRole (int role, int laneSteps) noexcept;

// Whether a lane's hit figure over its first `length` steps fits the rule of its role. `quiet`
// may be null: no rule reads it.
bool shapeRulesAccept (int rule, const bool* on, const bool* quiet, int length) noexcept;

// After a new loop went into `slot`: every step pointing at that slot gets a piece of the new
// loop. Equal old pieces within a lane stay equal. A loop without pieces changes nothing.
void remapSlotPieces (Pattern& pattern, int slot, const LoopData& loop, juce::Random& rng);
} // namespace tv
