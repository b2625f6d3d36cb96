/*
 * Makes one small random change to a lane at a time and keeps it only if the lane still fits its
 * role's shape rule. mutateLane copies the lane, draws an edit number and hands it to applyEdit,
 * which works from the on and off step lists; laneChanged and laneShapeOk then judge the result
 * against the copy. The piece edit asks pickSimilarPiece for a close-sounding piece among the
 * role's candidates, and the recall edit reads the caller's LaneHistory, which mutateLane feeds
 * with each lane it replaces.
 */
#include "engine/Mutation.h"

#include "engine/MathUtil.h"

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
constexpr int maxAttempts = 5;

// A uniformly drawn entry of list, or -1 when list is empty; every caller tests for -1 before
// indexing a step.
int pickFrom (const std::vector<int>& list, juce::Random& rng)
{
    return list.empty() ? -1 : list[(size_t) rng.nextInt ((int) list.size())];
}

int countOn (const Lane& lane, int n) noexcept
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += lane.step[i].on ? 1 : 0;
    return count;
}

// Only the first n steps and only these six fields are compared, so an edit that alters other
// fields alone, such as condition or ratchet, counts as no change and is retried.
bool laneChanged (const Lane& a, const Lane& b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto& x = a.step[i];
        const auto& y = b.step[i];
        if (x.on != y.on || x.slot != y.slot || x.piece != y.piece || x.level != y.level || x.reverse != y.reverse
            || x.smear != y.smear)
            return true;
    }
    return false;
}

// on and off are collected once before the switch, so they describe the lane as it was when the
// edit began.
void applyEdit (int edit, Lane& lane, int n, int role, const LoopData* const loops[numLoopSlots],
                const bool use[numLoopSlots], const LaneHistory& history, juce::Random& rng)
{
    const auto on = collectOnSteps (n, lane);
    const auto off = collectOffSteps (n, lane);

    switch (edit)
    {
        case 0: // move a hit one step to a free neighbour
        {
            const int i = pickFrom (on, rng);
            if (i < 0)
                return;
            // Wraps around the lane: with n = 16, step 0 moving left lands on step 15. An occupied
            // neighbour leaves the lane unchanged, which mutateLane treats as a failed try.
            const int j = wrapMod (i + (rng.nextBool() ? 1 : -1), n);
            if (! lane.step[j].on)
                std::swap (lane.step[i], lane.step[j]);
            return;
        }
        case 1: // a similar piece, sometimes for every hit that shared the old one
        {
            const int i = pickFrom (on, rng);
            if (i < 0)
                return;
            const PieceRef old { lane.step[i].slot, lane.step[i].piece };
            const auto now = pickSimilarPiece (loops, use, role, old, rng);
            // With probability 0.4 every on step using the same slot and piece as step i is
            // switched too, so a repeated sound stays repeated.
            const bool all = rng.nextFloat() < 0.4f;
            for (int k : on)
            {
                auto& st = lane.step[k];
                if (k == i || (all && PieceRef { st.slot, st.piece } == old))
                {
                    st.slot = now.slot;
                    st.piece = now.piece;
                }
            }
            return;
        }
        case 2: // accent becomes ghost and the reverse
        {
            const int i = pickFrom (on, rng);
            if (i < 0)
                return;
            auto& st = lane.step[i];
            const float u = rng.nextFloat();
            // Below 0.45, the same quiet threshold laneShapeOk uses, a step becomes an accent of
            // 0.75 to 0.95; otherwise a ghost of 0.3 to 0.4.
            st.level = st.level < 0.45f ? 0.75f + 0.2f * u : 0.3f + 0.1f * u;
            return;
        }
        case 3: // a ghost copy of a hit on a free step; the kick's beats stay as they are
        {
            if (on.empty() || off.empty())
                return;
            const int i = pickFrom (off, rng);
            // For the kick a drawn free step on a multiple of four ends the edit, so no hit is
            // added there.
            if (role == 0 && i % 4 == 0)
                return;
            auto& st = lane.step[i];
            // The new hit copies a random existing hit whole, then gets a level of 0.3 to 0.55 and
            // a plain condition, ratchet and smear.
            st = lane.step[pickFrom (on, rng)];
            st.level = 0.3f + 0.25f * rng.nextFloat();
            st.condition = 0;
            st.ratchet = 1;
            st.smear = 1;
            return;
        }
        case 4: // drop a hit, never the last one and never a kick on the beat
        {
            std::vector<int> candidates;
            for (int i : on)
                if (role != 0 || i % 4 != 0)
                    candidates.push_back (i);
            // Requiring two hits keeps the lane from being emptied; a kick whose only hits lie on
            // the beat has no candidates and loses nothing.
            if (! candidates.empty() && on.size() >= 2)
                lane.step[pickFrom (candidates, rng)].on = false;
            return;
        }
        case 5: // smear, tonal lanes only
        {
            if (role != 4 && role != 5)
                return;
            const int i = pickFrom (on, rng);
            if (i < 0)
                return;
            auto& st = lane.step[i];
            // Toggles between unsmeared (1) and a smear of 2 to 7.
            st.smear = st.smear < 2 ? 2 + rng.nextInt (6) : 1;
            return;
        }
        case 6: // reverse
        {
            const int i = pickFrom (on, rng);
            if (i >= 0)
                lane.step[i].reverse = ! lane.step[i].reverse;
            return;
        }
        case 7: // an earlier version of the lane's steps, never the newest
        {
            if (history.size() > 1)
            {
                // The index runs 0 to size - 2, so the newest entry, pushed by the latest kept
                // edit, is never chosen. Only the steps are copied, not settings such as the lane
                // length.
                const auto& version = history[(size_t) rng.nextInt ((int) history.size() - 1)];
                std::copy (std::begin (version.step), std::end (version.step), std::begin (lane.step));
            }
            return;
        }
        default:
            return;
    }
}
} // namespace

std::vector<int> collectOnSteps (int n, const Lane& lane)
{
    std::vector<int> result;
    for (int i = 0; i < std::min (n, maxSteps); ++i)
        if (lane.step[i].on)
            result.push_back (i);
    return result;
}

std::vector<int> collectOffSteps (int n, const Lane& lane)
{
    std::vector<int> result;
    for (int i = 0; i < std::min (n, maxSteps); ++i)
        if (! lane.step[i].on)
            result.push_back (i);
    return result;
}

bool laneShapeOk (int role, const Lane& lane) noexcept
{
    // Entries past n stay false; quiet uses the same 0.45 threshold as the level edit.
    const int n = juce::jlimit (1, maxSteps, (int) lane.steps);
    bool on[maxSteps] {}, quiet[maxSteps] {};
    for (int i = 0; i < n; ++i)
    {
        on[i] = lane.step[i].on;
        quiet[i] = lane.step[i].level < 0.45f;
    }
    return shapeRulesAccept (shapeRuleForRole (role, lane.steps), on, quiet, n);
}

PieceRef pickSimilarPiece (const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots], int role,
                           PieceRef current, juce::Random& rng)
{
    // An invalid slot, empty slot or invalid piece leaves nothing to compare with, so current
    // comes back unchanged.
    if (current.slot < 0 || current.slot >= numLoopSlots || loops[current.slot] == nullptr)
        return current;
    const auto& pieces = loops[current.slot]->pieces;
    if (current.piece < 0 || current.piece >= (int) pieces.size())
        return current;
    const auto& ref = pieces[(size_t) current.piece];

    struct Scored
    {
        float distance;
        PieceRef piece;
    };
    std::vector<Scored> scored;
    for (auto c : gatherRoleCandidates (loops, use, role))
    {
        const PieceRef other { candidateSlot (c), candidatePiece (c) };
        if (other == current || other.piece < 0 || other.piece >= (int) loops[other.slot]->pieces.size())
            continue;
        const auto& p = loops[other.slot]->pieces[(size_t) other.piece];
        // Low and high energy shares weigh fully, zero-crossing rate and attack at 0.6:
        // differences of 0.1 (high), 0.2 (low), 0.5 (zcr) and 0 (attack) give 0.1 + 0.2 + 0.3 =
        // 0.6.
        const float d = std::abs (ref.high - p.high) + std::abs (ref.low - p.low) + 0.6f * std::abs (ref.zcr - p.zcr)
                        + 0.6f * std::abs (ref.attack - p.attack);
        scored.push_back ({ d, other });
    }
    if (scored.empty())
        return current;

    // The stable sort keeps equal distances in candidate order; one of the first three, or fewer
    // when fewer qualify, is then drawn with equal chance.
    std::stable_sort (scored.begin(), scored.end(),
                      [] (const Scored& a, const Scored& b) { return a.distance < b.distance; });
    return scored[(size_t) rng.nextInt (std::min ((int) scored.size(), 3))].piece;
}

bool mutateLane (Lane& lane, int role, const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots],
                 LaneHistory& history, juce::Random& rng)
{
    if (lane.locked)
        return false;

    const Lane before = lane;
    const int n = juce::jlimit (1, maxSteps, (int) lane.steps);

    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        // Each try restarts from the original lane, so rejected edits never stack.
        lane = before;

        // The kick only adds or removes (3 or 4, from the top bit of the generator state); the
        // other roles choose among all eight edits from the top three bits.
        const auto bits = (uint32_t) rng.nextInt();
        // bits >> 31 is 0 or 1 and bits >> 29 is 0 to 7, matching the cases of applyEdit.
        const int edit = role == 0 ? 3 + (int) (bits >> 31) : (int) (bits >> 29);
        applyEdit (edit, lane, n, role, loops, use, history, rng);

        if (! laneChanged (lane, before, n))
            continue;

        bool accepted = laneShapeOk (role, lane);
        if (! accepted && ! laneShapeOk (role, before))
            accepted = countOn (before, n) >= countOn (lane, n); // a lane already out of shape may still thin out

        if (accepted)
        {
            // History receives the lane as it was before this edit; entries past maxLaneHistory
            // are dropped from the oldest end.
            history.push_back (before);
            while (history.size() > maxLaneHistory)
                history.pop_front();
            return true;
        }
    }

    // The last try may have left an edited but rejected lane, so the original is put back.
    lane = before;
    return false;
}
} // namespace tv
