/*
 * Builds a random drum pattern from the pieces of the loaded loop slots, plus helpers used around
 * it. buildBeat collects candidate pieces for each role (the lane index doubles as the role),
 * draws a primary and an alternate piece per lane, and then writes each lane's figure through
 * Builder::place, which only touches lanes that received a pick. Every random choice comes from
 * the one juce::Random passed in, so the order of draws shapes the whole result. mergeBuiltBeat
 * carries live lane settings onto a built pattern, shapeRulesAccept checks hit counts and runs
 * against the rule picked by shapeRuleForRole, and remapSlotPieces redraws the pieces used from
 * one slot.
 */
#include "engine/Builder.h"

#include "engine/Euclid.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tv
{
namespace
{
bool slotUsable (const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots], int slot) noexcept
{
    // A slot counts only if it is enabled, loaded and holds at least one piece.
    return use[slot] && loops[slot] != nullptr && ! loops[slot]->pieces.empty();
}

const Piece* pieceOf (const LoopData* const loops[numLoopSlots], Candidate c) noexcept
{
    const int slot = candidateSlot (c), piece = candidatePiece (c);
    // A slot or piece index outside the loaded data gives null instead of a bad reference.
    if (slot < 0 || slot >= numLoopSlots || loops[slot] == nullptr)
        return nullptr;
    const auto& pieces = loops[slot]->pieces;
    return piece >= 0 && piece < (int) pieces.size() ? &pieces[(size_t) piece] : nullptr;
}

// Nearest integer, halves to the even one.
int nearestEven (float x) noexcept
{
    // std::nearbyint in the default rounding mode breaks ties to even, so 2.5 gives 2 and 3.5
    // gives 4.
    return (int) std::nearbyint ((double) x);
}

struct Builder
{
    const LoopData* const* loops;
    juce::Random& rng;
    float galen;
    Pattern pattern;
    // Set only for lanes whose candidate list was non-empty; place relies on it.
    bool hasPick[numLanes] {};
    Candidate primary[numLanes] {};
    Candidate alternate[numLanes] {};

    float r() { return rng.nextFloat(); }

    // One hit: the alternate piece with chance galen x 0.35, then (unless the figure forbids it)
    // reverse with chance galen x 0.12.
    Step* place (int lane, int s, float level, int semitones, bool mayReverse)
    {
        if (! hasPick[lane])
            return nullptr; // no piece for this role: the lane stays as it was

        auto& st = pattern.lanes[lane].step[s];
        st.on = true;
        // With galen 1 the alternate is used about 35% of the time; with galen 0 it is never used.
        const Candidate pick = galen * 0.35f > r() ? alternate[lane] : primary[lane];
        st.slot = candidateSlot (pick);
        st.piece = candidatePiece (pick);
        st.level = juce::jlimit (0.2f, 1.0f, level);
        st.semitones = semitones;
        // Short-circuit: when mayReverse is false no random number is drawn, which changes every
        // later draw.
        st.reverse = mayReverse && galen * 0.12f > r();
        return &st;
    }
};

// One of the list at random; nothing is drawn from an empty list.
bool drawFrom (const std::vector<Candidate>& list, juce::Random& rng, Candidate& out)
{
    if (list.empty())
        return false;
    // nextInt(size) gives an index in [0, size), so any candidate may come out.
    out = list[(size_t) rng.nextInt ((int) list.size())];
    return true;
}
} // namespace

float roleScore (const Piece& p, int role) noexcept
{
    switch (role)
    {
        case 0: return 0.6f * p.low + 0.8f * p.attack + 0.5f * p.loudness;
        case 1: return p.attack + p.zcr;
        case 2: return 0.5f * p.zcr + p.high;
        // Role 3 and any other role fall through to the default score (attack).
        case 4: return p.periodicity;
        case 5: return p.decay;
        default: return p.attack;
    }
}

std::vector<int> roleCandidatesInLoop (const LoopData& loop, int role)
{
    // A loop's own class list for the role wins; otherwise the three highest-scoring pieces are
    // used, with stable_sort keeping the original order on ties.
    if (role >= 0 && role < numRoles && ! loop.byClass[role].empty())
        return loop.byClass[role];

    std::vector<int> order ((size_t) loop.pieces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    std::stable_sort (order.begin(), order.end(), [&] (int a, int b) {
        return roleScore (loop.pieces[(size_t) a], role) > roleScore (loop.pieces[(size_t) b], role);
    });
    if (order.size() > 3)
        order.resize (3);
    return order;
}

std::vector<Candidate> gatherRoleCandidates (const LoopData* const loops[numLoopSlots],
                                             const bool use[numLoopSlots], int role)
{
    std::vector<Candidate> classed, fallback;
    for (int slot = 0; slot < numLoopSlots; ++slot)
    {
        if (! slotUsable (loops, use, slot))
            continue;
        const auto& loop = *loops[slot];
        const bool hasClass = role >= 0 && role < numRoles && ! loop.byClass[role].empty();
        auto& target = hasClass ? classed : fallback;
        for (int piece : roleCandidatesInLoop (loop, role))
            target.push_back (makeCandidate (slot, piece));
    }
    // Classified candidates shut out the scored fallbacks. For example, if slot 0 has no class
    // list for the role and slot 1 has one, only slot 1's pieces are offered.
    return classed.empty() ? fallback : classed;
}

Pattern buildBeat (const LoopData* const loops[numLoopSlots], const bool use[numLoopSlots], juce::Random& rng,
                   float galen, float tathet, bool kors)
{
    Builder b { loops, rng, galen, Pattern {} };
    const auto r = [&rng] { return rng.nextFloat(); };

    // 1-2. Candidates and picks per role.
    std::vector<Candidate> cand[numLanes];
    bool any = false;
    for (int k = 0; k < numLanes; ++k)
    {
        cand[k] = gatherRoleCandidates (loops, use, k);
        any = any || ! cand[k].empty();
    }
    // With no candidates in any lane, the default pattern comes back before any further random
    // draws.
    if (! any)
        return b.pattern;

    for (int k = 0; k < numLanes; ++k)
        if (drawFrom (cand[k], rng, b.primary[k]))
        {
            // The alternate comes from the same list, so it may be the primary again.
            drawFrom (cand[k], rng, b.alternate[k]);
            b.hasPick[k] = true;
        }

    // 3. KORS: role k takes its pieces from the usable loops in turn.
    if (kors)
    {
        std::vector<int> usable;
        for (int slot = 0; slot < numLoopSlots; ++slot)
            if (slotUsable (loops, use, slot))
                usable.push_back (slot);

        // KORS needs two or more usable slots; with fewer, the picks from step 2 stand.
        if (usable.size() >= 2)
        {
            const int count = (int) usable.size();
            const int start = rng.nextInt (count);
            for (int k = 0; k < numLanes; ++k)
            {
                // Roles rotate through the usable slots from a random start. With usable slots {0,
                // 2, 3} and start 1, role 0 draws from slot 2, role 1 from slot 3 and role 2 from
                // slot 0.
                const int slot = usable[(size_t) wrapMod (start + k, count)];
                std::vector<Candidate> sub;
                for (auto c : cand[k])
                    if (candidateSlot (c) == slot)
                        sub.push_back (c);
                // If the rotated slot offers nothing for this role, the earlier pick and hasPick
                // stay.
                if (drawFrom (sub, rng, b.primary[k]))
                {
                    drawFrom (sub, rng, b.alternate[k]);
                    b.hasPick[k] = true;
                }
            }
        }
    }

    // 4. The strongest kick of the list (of the kick's own loop in KORS) becomes the primary.
    if (b.hasPick[0])
    {
        const int kickSlot = candidateSlot (b.primary[0]);
        for (auto c : cand[0])
        {
            if (kors && candidateSlot (c) != kickSlot)
                continue;
            const Piece* now = pieceOf (loops, b.primary[0]);
            const Piece* other = pieceOf (loops, c);
            // Each candidate is compared with the current primary; a tie keeps the earlier one.
            if (other != nullptr && (now == nullptr || roleScore (*other, 0) > roleScore (*now, 0)))
                b.primary[0] = c;
        }
    }

    auto& lanes = b.pattern.lanes;

    // 5. KICK: four on the floor, sometimes a pickup and a push.
    for (int s : { 0, 4, 8, 12 })
        b.place (0, s, 1.0f, 0, false);
    if (galen * 0.6f > r())
        b.place (0, r() < 0.5f ? 14 : 7, 0.7f, 0, true);
    if (galen * 0.3f > r())
        b.place (0, 10, 0.55f, 0, true);

    // 6. VIRVEL: backbeat, a ghost, an off hit.
    if (0.45f + 0.3f * tathet > r())
    {
        b.place (1, 4, 0.9f, 0, true);
        b.place (1, 12, 0.95f, 0, true);
    }
    if (0.5f * tathet > r())
        b.place (1, rng.nextBool() ? 7 : 15, 0.45f, 0, true);
    if (0.4f * galen > r())
        b.place (1, 4 * rng.nextInt (4) + 2, 0.6f, 0, true);

    // 7. HAT: offbeats always, the rest by density.
    for (int s = 0; s < 16; ++s)
    {
        // Steps 2, 6, 10 and 14 always sound at 0.9 to 1.0; other odd steps sound with chance 0.7
        // * tathet, and steps 0, 4, 8 and 12 with chance 0.3 * tathet.
        if (s % 4 == 2)
        {
            const float level = 0.9f + 0.1f * r();
            b.place (2, s, level, 0, true);
        }
        else if (((s % 2) != 0 ? 0.7f : 0.3f) * tathet > r())
        {
            const float level = 0.35f + 0.3f * r();
            b.place (2, s, level, 0, true);
        }
    }

    // 8. PERC: a rotated Euclidean figure on a drawn length, sometimes at an odd rate.
    {
        // A galen below 0.25 forces a plain 16-step length.
        const int a = galen < 0.25f ? 16 : percLengths[rng.nextInt (7)];
        int k = nearestEven (5.0f * tathet) + rng.nextInt (2) + 3;
        // Capped at a - 1 so the figure never fills every step. With tathet 0.5, nearestEven(2.5)
        // is 2, giving 5 or 6 hits before the cap.
        k = std::min (k, a - 1);
        const int q = rng.nextInt (a);
        lanes[3].steps = a;
        if (0.45f * galen > r())
            lanes[3].rate = rng.nextBool() ? 2 : 5;
        for (int s = 0; s < a; ++s)
        {
            if (euclidHit (k, a, q, s))
            {
                const float level = 0.55f + 0.45f * r();
                b.place (3, s, level, 0, true);
            }
        }
    }

    // 9. TON: a short line over a drawn length.
    {
        int f = 16;
        if (0.7f * galen > r())
            f = rng.nextBool() ? 12 : 14;
        lanes[4].steps = f;
        // With tathet 1 this gives 6 hits. Positions are drawn on their own and may repeat, in
        // which case the later hit overwrites the earlier one on that step.
        const int n = nearestEven (4.0f * tathet) + 2;
        for (int h = 0; h < n; ++h)
        {
            // The first hit stays at the root; the rest use the first 5 entries of the pitch set,
            // or the first 8 when galen is above 0.5.
            const int semitones = h == 0 ? 0 : tonePitchSet[rng.nextInt (galen > 0.5f ? 8 : 5)];
            const float level = 0.6f + 0.4f * r();
            const int s = rng.nextInt (f);
            b.place (4, s, level, semitones, true);
        }
    }

    // 10. Variations on every hit of lanes 1-5.
    for (int l = 1; l < numLanes; ++l)
    {
        for (int s = 0; s < maxSteps; ++s)
        {
            auto& st = lanes[l].step[s];
            if (! st.on)
                continue;

            // One draw picks among three bands. With galen 1, rc below 0.12 gives condition 1 to
            // 2, below 0.22 gives 3 to 6, below 0.32 gives 7 to 8; anything higher leaves the
            // condition unchanged.
            const float rc = r();
            if (0.12f * galen > rc)
                st.condition = 1 + rng.nextInt (2);
            else if (0.22f * galen > rc)
                st.condition = 3 + rng.nextInt (4);
            else if (0.32f * galen > rc)
                st.condition = 7 + rng.nextInt (2);

            if (l == 2 && galen * tathet * 0.35f > r())
                st.ratchet = 2 + rng.nextInt (galen > 0.6f ? 3 : 1);
            if (l == 3 && 0.15f * galen > r())
                st.ratchet = 2;
            if (0.1f * galen > r())
            {
                st.fxA = builderEffects[rng.nextInt (5)];
                st.fxAmountA = 0.5f + 0.5f * r();
            }
        }
    }

    // 11. Snare fill on the free steps 12-15, heard only while a fill runs.
    if (tathet > 0.3f)
    {
        const float levels[4] { 0.55f, 0.65f, 0.75f, 0.85f };
        for (int i = 0; i < 4; ++i)
        {
            // Only empty steps are filled, so the backbeat on step 12 survives; the levels rise
            // and the last two steps ratchet twice.
            if (lanes[1].step[12 + i].on)
                continue;
            if (auto* st = b.place (1, 12 + i, levels[i], 0, false))
            {
                st->condition = 10;
                st->ratchet = i < 2 ? 1 : 2;
            }
        }
    }

    // 12. TEXTUR hits and smears.
    if (auto* st = b.place (5, 0, 0.7f, 0, true))
        st->smear = r() < 0.5f ? 4 + 4 * rng.nextInt (2) : 1;

    for (int s = 0; s < maxSteps; ++s)
        if (lanes[4].step[s].on && 0.3f * galen > r())
            lanes[4].step[s].smear = 2 + rng.nextInt (3);

    if (0.3f + 0.4f * galen > r())
    {
        // Drops an octave with chance galen, on step 8, 10, 12 or 14.
        const int semitones = galen > r() ? -12 : 0;
        const int s = 8 + 2 * rng.nextInt (4);
        b.place (5, s, 0.5f, semitones, true);
    }
    // Set even if the lane ended up with no hits.
    lanes[5].level = 0.6f;

    return b.pattern;
}

void mergeBuiltBeat (const Pattern& live, Pattern& built) noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& from = live.lanes[i];
        auto& to = built.lanes[i];
        // Locked lanes are copied whole. Other lanes take only the listed settings from live, and
        // keep everything else (steps, length, rate) from the built pattern.
        if (from.locked)
        {
            to = from;
            continue;
        }
        to.level = from.level;
        to.muted = from.muted;
        to.sweep = from.sweep;
        to.filter = from.filter;
        to.drive = from.drive;
        to.echo = from.echo;
        to.kickLogic = from.kickLogic;
        to.pieceChoice = from.pieceChoice;
        to.callResponse = from.callResponse;
        to.echoFill = from.echoFill;
        to.accentPitch = from.accentPitch;
        to.reverseOffAccent = from.reverseOffAccent;
    }
}

int shapeRuleForRole (int role, int laneSteps) noexcept
{
    switch (role)
    {
        case 0: return 0;
        case 1: return 2;
        case 2: return 3;
        // Perc on a 16-step lane uses rule 2; any other length uses rule 7. Unknown roles get -1,
        // which shapeRulesAccept lets through.
        case 3: return laneSteps == 16 ? 2 : 7;
        case 4: return 5;
        case 5: return 6;
        default: return -1;
    }
}

bool shapeRulesAccept (int rule, const bool* on, const bool* /*quiet*/, int length) noexcept
{
    length = std::max (0, length);
    int hits = 0, run = 0, current = 0;
    for (int i = 0; i < length; ++i)
    {
        if (on[i])
        {
            ++hits;
            run = std::max (run, ++current);
        }
        else
        {
            current = 0;
        }
    }
    // Hits on both the first and last step join across the loop, so the run is at least 2.
    if (length > 0 && on[0] && on[length - 1] && run < 2)
        run = 2;

    switch (rule)
    {
        case 0: return true;
        case 2: return hits >= 1 && run <= 2 && hits <= length / 2;
        // Only lanes shorter than 16 steps reject near-full figures. At length 12, 11 or 12 hits
        // fail.
        case 3: return hits >= 1 && ! (hits > length - 2 && length < 16);
        case 5: return hits >= 1 && run <= 3 && hits <= length / 2;
        // Length 16 allows up to 4 hits; length 8 gives 8 / 4 = 2, below 3, so the limit is 2.
        case 6: return hits >= 1 && hits <= (length / 4 < 3 ? 2 : length / 4);
        case 7: return hits >= 1 && hits <= length / 2;
        default: return true;
    }
}

void remapSlotPieces (Pattern& pattern, int slot, const LoopData& loop, juce::Random& rng)
{
    if (loop.pieces.empty())
        return;

    for (int i = 0; i < numLanes; ++i)
    {
        const auto cands = roleCandidatesInLoop (loop, i);
        if (cands.empty())
            continue;
        // Per lane, one old piece index always maps to the same new candidate. Separate lanes draw
        // on their own, so they may map the same piece differently.
        std::map<int, int> mapped;
        for (auto& st : pattern.lanes[i].step)
        {
            if (st.slot != slot || st.piece < 0)
                continue;
            auto found = mapped.find (st.piece);
            if (found == mapped.end())
                found = mapped.emplace (st.piece, cands[(size_t) rng.nextInt ((int) cands.size())]).first;
            st.piece = found->second;
        }
    }
}
} // namespace tv
