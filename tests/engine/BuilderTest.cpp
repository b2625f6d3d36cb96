/*
 * Tests the beat builder on hand-made loops and built-in loops. The tests cover gathering
 * candidates per role, the lane figures buildBeat makes, determinism, empty and kick-only inputs,
 * merging into a live pattern, shape rules and slot piece remapping. Most tests fill Slots from
 * the fixtures and call tv::buildBeat with a generator from testfix::seeded and the inputs galen,
 * tathet and kors, then check each lane of the returned tv::Pattern. The builder makes random
 * choices, so loops over many seeds check ranges and rough frequencies instead of exact values.
 * The generator is passed by reference and advances, so calls that share one rng see different
 * draws.
 */
#include "BuilderFixtures.h"

#include "engine/BuiltinLoops.h"
#include "engine/Euclid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

using testfix::makeLoop;
using testfix::same;
using testfix::Slots;

namespace
{
// Puts a role's candidates into a set so later checks need only one lookup; order and duplicates
// are lost, which is fine because only membership is tested.
std::set<tv::Candidate> candidateSet (const Slots& s, int role)
{
    const auto list = tv::gatherRoleCandidates (s.loops, s.use, role);
    return { list.begin(), list.end() };
}

// std::nearbyint under the default rounding mode sends halves to the even neighbour, so 2.5 gives
// 2 and 3.5 gives 4; this is the N() rounding the test comments use.
int nearestEven (float x)
{
    return (int) std::nearbyint ((double) x);
}
} // namespace

TEST (Candidates, PackPieceHighAndSlotLow)
{
    const auto c = tv::makeCandidate (3, 1234567);
    // The piece goes in the high 32 bits and the slot in the low 32, so 1234567 shifted up 32 and
    // ORed with 3 must come back out through both accessors.
    EXPECT_EQ (c, (uint64_t { 1234567 } << 32) | 3u);
    EXPECT_EQ (tv::candidateSlot (c), 3);
    EXPECT_EQ (tv::candidatePiece (c), 1234567);
}

TEST (Candidates, ClassedPiecesWinOverBestScoreFallbacks)
{
    Slots s;
    s.set (0, makeLoop ({ 0, 0, 0, 0, 0 }, 1)); // kicks only
    s.set (1, makeLoop ({ 2, 0, 2 }, 2));
    s.set (2, makeLoop ({ 2, 2 }, 3), false); // switched off
    s.set (3, std::make_shared<tv::LoopData>()); // no pieces

    // HAT: only slot 1 has classed hats, so slot 0's fallbacks are not offered.
    EXPECT_EQ (tv::gatherRoleCandidates (s.loops, s.use, 2),
               (std::vector<tv::Candidate> { tv::makeCandidate (1, 0), tv::makeCandidate (1, 2) }));

    // KICK: both enabled loops have kicks, in slot order then list order.
    const auto kicks = tv::gatherRoleCandidates (s.loops, s.use, 0);
    // Slot 0 has five kicks and slot 1 has one, at index 1, which makes 6; the switched-off slot
    // and the empty slot add nothing.
    ASSERT_EQ (kicks.size(), 6u);
    EXPECT_EQ (kicks.front(), tv::makeCandidate (0, 0));
    // Slot order then list order puts slot 0's piece 0 first and slot 1's only kick, piece 1,
    // last.
    EXPECT_EQ (kicks.back(), tv::makeCandidate (1, 1));

    // TON: nobody has one; every enabled loop offers its three (or fewer) best by periodicity.
    const auto tones = tv::gatherRoleCandidates (s.loops, s.use, 4);
    // Slots 0 and 1 are the only enabled loops with pieces, and each has at least three, so three
    // best pieces from each makes 6.
    ASSERT_EQ (tones.size(), 6u);
    // Entries 0 to 2 all come from slot 0, so the descending periodicity order is checked pairwise
    // inside that share only.
    for (size_t i = 1; i < 3; ++i)
    {
        const auto& pieces = s.loops[0]->pieces;
        EXPECT_GE (pieces[(size_t) tv::candidatePiece (tones[i - 1])].periodicity,
                   pieces[(size_t) tv::candidatePiece (tones[i])].periodicity);
    }
    // Entry 3 begins slot 1's share, which confirms the slots are visited in order.
    EXPECT_EQ (tv::candidateSlot (tones[3]), 1);

    // A default Slots has null loops and every use flag false, so nothing is gathered.
    Slots none;
    EXPECT_TRUE (tv::gatherRoleCandidates (none.loops, none.use, 0).empty());
}

TEST (BuildBeat, EveryHitUsesAValidCandidateOfItsRole)
{
    auto s = testfix::mixedSlots();
    // Lane k is checked against the candidates of role k, because each lane's hits must come from
    // its own role.
    std::set<tv::Candidate> cands[tv::numLanes];
    for (int k = 0; k < tv::numLanes; ++k)
        cands[k] = candidateSet (s, k);

    for (int seed = 0; seed < 400; ++seed)
    {
        // A second generator, offset by 99, draws galen and tathet so the inputs stay apart from
        // the rng given to buildBeat; odd seeds switch kors on.
        auto setup = testfix::seeded (seed + 99);
        const float galen = setup.nextFloat(), tathet = setup.nextFloat();
        const bool kors = (seed % 2) == 1;
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, galen, tathet, kors);

        for (int l = 0; l < tv::numLanes; ++l)
        {
            const auto& lane = p.lanes[l];
            ASSERT_GE (lane.steps, 1);
            ASSERT_LE (lane.steps, tv::maxSteps);
            // All maxSteps are scanned, not only lane.steps, so a hit left past the lane length is
            // caught.
            for (int i = 0; i < tv::maxSteps; ++i)
            {
                const auto& st = lane.step[i];
                if (! st.on)
                    continue;
                ASSERT_LT (i, lane.steps) << "hit beyond the lane length, lane " << l;
                ASSERT_EQ (cands[l].count (tv::makeCandidate (st.slot, st.piece)), 1u)
                    << "seed " << seed << " lane " << l << " step " << i;
                ASSERT_GE (st.level, 0.2f);
                ASSERT_LE (st.level, 1.0f);
                ASSERT_GE (st.condition, 0);
                ASSERT_LE (st.condition, 12);
                ASSERT_GE (st.ratchet, 1);
                ASSERT_LE (st.ratchet, 4);
                ASSERT_GE (st.smear, 1);
                ASSERT_LE (st.smear, 8);
                // fxA is either -1 or one of 3, 4, 5, 7 and 8; 6 is rejected.
                ASSERT_TRUE (st.fxA == -1 || (st.fxA >= 3 && st.fxA <= 8 && st.fxA != 6)) << st.fxA;
            }
        }
    }
}

TEST (BuildBeat, LaneFiguresFollowTheirRoles)
{
    auto s = testfix::mixedSlots();
    for (int seed = 0; seed < 400; ++seed)
    {
        // Seeding with seed * 31 + 5 spreads galen and tathet over [0, 1) across the 400 runs.
        auto setup = testfix::seeded (seed * 31 + 5);
        const float galen = setup.nextFloat(), tathet = setup.nextFloat();
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, galen, tathet, false);
        SCOPED_TRACE ("seed " + std::to_string (seed));

        // With kors off, lane 0 must hold the four on-beats and lane 2 the four off-beats whatever
        // the inputs are.
        for (int b : { 0, 4, 8, 12 })
            EXPECT_TRUE (p.lanes[0].step[b].on);
        for (int b : { 2, 6, 10, 14 })
            EXPECT_TRUE (p.lanes[2].step[b].on);

        // PERC: a Euclidean figure of N(5t) + 3 or + 4 hits, never every step.
        const auto& perc = p.lanes[3];
        // The PERC length must be exactly one entry of tv::percLengths, and a galen below 0.25
        // fixes it at 16.
        ASSERT_TRUE (std::count (std::begin (tv::percLengths), std::end (tv::percLengths), perc.steps) == 1);
        if (galen < 0.25f)
            EXPECT_EQ (perc.steps, 16);
        EXPECT_TRUE (perc.rate == 0 || perc.rate == 2 || perc.rate == 5);
        const int hits = testfix::onCount (perc, perc.steps);
        const int base = nearestEven (5.0f * tathet) + 3;
        // For example, tathet 0.7 gives nearestEven(3.5) + 3 = 7, so 7 or 8 hits; both are capped
        // at steps - 1, so a 7-step lane holds at most 6.
        EXPECT_TRUE (hits == std::min (base, perc.steps - 1) || hits == std::min (base + 1, perc.steps - 1)) << hits;
        EXPECT_LT (hits, perc.steps);
        bool euclidean = false;
        // Every rotation q is tried, and the figure passes if one rotation of euclidHit matches
        // every step of the lane.
        for (int q = 0; q < perc.steps && ! euclidean; ++q)
        {
            euclidean = true;
            for (int i = 0; i < perc.steps; ++i)
                euclidean = euclidean && perc.step[i].on == tv::euclidHit (hits, perc.steps, q, i);
        }
        EXPECT_TRUE (euclidean);

        const auto& ton = p.lanes[4];
        EXPECT_TRUE (ton.steps == 12 || ton.steps == 14 || ton.steps == 16);
        EXPECT_GE (testfix::onCount (ton, ton.steps), 1);
        // The TON cap is N(4t) + 2; for example, tathet 0.9 gives nearestEven(3.6) + 2 = 6.
        EXPECT_LE (testfix::onCount (ton, ton.steps), nearestEven (4.0f * tathet) + 2);

        EXPECT_TRUE (p.lanes[5].step[0].on);
        EXPECT_FLOAT_EQ (p.lanes[5].level, 0.6f);
        // A fill shows as condition 10 on step 12 or 13 of lane 1, and it must not appear while
        // tathet is at most 0.3.
        const bool fill = p.lanes[1].step[12].condition == 10 || p.lanes[1].step[13].condition == 10;
        if (tathet <= 0.3f)
            EXPECT_FALSE (fill);
    }
}

TEST (BuildBeat, SameSeedGivesTheSameBeat)
{
    auto s = testfix::mixedSlots();
    int differing = 0;
    for (int seed = 0; seed < 50; ++seed)
    {
        auto a = testfix::seeded (seed);
        auto b = testfix::seeded (seed);
        // a and b share a seed while c is offset by 1000, so pa and pb must match and c's beat
        // should usually differ.
        auto c = testfix::seeded (seed + 1000);
        const auto pa = tv::buildBeat (s.loops, s.use, a, 0.6f, 0.7f, seed % 2 == 0);
        const auto pb = tv::buildBeat (s.loops, s.use, b, 0.6f, 0.7f, seed % 2 == 0);
        EXPECT_TRUE (same (pa, pb)) << seed;
        // Equal next draws show that both builds used up the same number of values from their
        // generators.
        EXPECT_EQ (a.nextInt(), b.nextInt());
        differing += same (pa, tv::buildBeat (s.loops, s.use, c, 0.6f, 0.7f, seed % 2 == 0)) ? 0 : 1;
    }
    // Different seeds should rarely give the same beat, so at least 41 of the 50 pairs must
    // differ.
    EXPECT_GT (differing, 40);
}

TEST (BuildBeat, CalmSettingsGiveThePlainFigure)
{
    auto s = testfix::mixedSlots();
    // The strongest kick of all kick candidates.
    tv::Candidate bestKick = 0;
    float bestScore = -1.0f;
    // This finds the top roleScore among the kick candidates; on a tie the first one stays, since
    // only a strictly greater score replaces it.
    for (auto c : tv::gatherRoleCandidates (s.loops, s.use, 0))
    {
        const float score = tv::roleScore (s.loops[tv::candidateSlot (c)]->pieces[(size_t) tv::candidatePiece (c)], 0);
        if (score > bestScore)
            bestScore = score, bestKick = c;
    }

    int backbeats = 0, percFour = 0;
    for (int seed = 0; seed < 200; ++seed)
    {
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, 0.0f, 0.0f, false);
        SCOPED_TRACE ("seed " + std::to_string (seed));

        for (int i = 0; i < tv::maxSteps; ++i)
        {
            const auto& k = p.lanes[0].step[i];
            // With galen and tathet at 0, kicks fall only on 0, 4, 8 and 12, and every one uses
            // the single best kick.
            EXPECT_EQ (k.on, i % 4 == 0 && i < 16);
            if (k.on)
                EXPECT_EQ (tv::makeCandidate (k.slot, k.piece), bestKick);
            EXPECT_EQ (p.lanes[2].step[i].on, i % 4 == 2 && i < 16);
        }
        backbeats += p.lanes[1].step[4].on ? 1 : 0;
        EXPECT_EQ (p.lanes[1].step[4].on, p.lanes[1].step[12].on);
        // Across all 32 steps, lane 1 holds either both backbeats at 4 and 12 or no hit at all.
        EXPECT_EQ (testfix::onCount (p.lanes[1], 32), p.lanes[1].step[4].on ? 2 : 0);

        EXPECT_EQ (p.lanes[3].steps, 16);
        EXPECT_EQ (p.lanes[3].rate, 0);
        const int percHits = testfix::onCount (p.lanes[3], 16);
        // tathet 0 gives N(0) + 3 = 3 PERC hits, with a fourth hit sometimes added.
        EXPECT_TRUE (percHits == 3 || percHits == 4);
        percFour += percHits == 4 ? 1 : 0;

        EXPECT_EQ (p.lanes[4].steps, 16);
        const int tonHits = testfix::onCount (p.lanes[4], 16);
        // The TON cap at tathet 0 is N(0) + 2 = 2, and at least one hit is always placed.
        EXPECT_TRUE (tonHits == 1 || tonHits == 2);
        EXPECT_TRUE (p.lanes[5].step[0].on);
        EXPECT_FLOAT_EQ (p.lanes[5].level, 0.6f);

        // No conditions, ratchets, locks, reverses or alternates: one piece per lane.
        for (int l = 0; l < tv::numLanes; ++l)
        {
            std::set<tv::Candidate> used;
            for (const auto& st : p.lanes[l].step)
            {
                if (! st.on)
                    continue;
                used.insert (tv::makeCandidate (st.slot, st.piece));
                EXPECT_EQ (st.condition, 0);
                EXPECT_EQ (st.ratchet, 1);
                EXPECT_EQ (st.fxA, -1);
                EXPECT_FALSE (st.reverse);
            }
            // Each lane may use at most one distinct candidate, so the calm settings never vary a
            // lane's sound.
            EXPECT_LE (used.size(), 1u) << "lane " << l;
        }
    }
    // Chances 0.45 (backbeat) and 0.5 (fourth PERC hit), loosely.
    EXPECT_GT (backbeats, 50);
    // Over 200 seeds, a 0.45 chance expects about 90 backbeats, and the bounds leave wide room for
    // sampling spread.
    EXPECT_LT (backbeats, 130);
    EXPECT_GT (percFour, 60);
    // A 0.5 chance expects about 100 four-hit PERC figures in 200 runs.
    EXPECT_LT (percFour, 140);
}

TEST (BuildBeat, HalfDensityRoundsHalvesToEven)
{
    // tathet 0.5: N(2.5) = 2 PERC term; tathet 0.625: N(2.5) + 2 = 4 TON hits at most.
    auto s = testfix::mixedSlots();
    int maxTon = 0;
    for (int seed = 0; seed < 300; ++seed)
    {
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, 0.0f, 0.5f, false);
        const int percHits = testfix::onCount (p.lanes[3], 16);
        // 5 * 0.5 = 2.5 rounds to 2, plus 3 gives 5, or 6 with the extra hit; rounding the half up
        // would allow 7.
        EXPECT_TRUE (percHits == 5 || percHits == 6) << percHits;

        auto rng2 = testfix::seeded (seed);
        const auto q = tv::buildBeat (s.loops, s.use, rng2, 0.0f, 0.625f, false);
        maxTon = std::max (maxTon, testfix::onCount (q.lanes[4], 16));
    }
    // 4 * 0.625 = 2.5 rounds to 2, plus 2 caps TON at 4; across 300 seeds the cap must be reached
    // and never passed.
    EXPECT_EQ (maxTon, 4);
}

TEST (BuildBeat, SnareFillNeedsDensityAboveThreeTenths)
{
    auto s = testfix::mixedSlots();
    for (int seed = 0; seed < 100; ++seed)
    {
        auto a = testfix::seeded (seed);
        auto b = testfix::seeded (seed);
        // Both builds use the same seed, so only the tathet threshold separates low from high.
        const auto low = tv::buildBeat (s.loops, s.use, a, 0.0f, 0.3f, false);
        const auto high = tv::buildBeat (s.loops, s.use, b, 0.0f, 0.31f, false);
        for (int i = 12; i < 16; ++i)
        {
            EXPECT_NE (low.lanes[1].step[i].condition, 10);
            const auto& st = high.lanes[1].step[i];
            // Above 0.3, steps 12 to 15 of lane 1 are all on, whether or not they carry the fill
            // condition.
            EXPECT_TRUE (st.on);
            if (st.condition == 10)
            {
                // Fill levels rise by 0.1 from 0.55 at step 12 to 0.85 at step 15, and only the
                // last two steps ratchet twice.
                EXPECT_FLOAT_EQ (st.level, 0.55f + 0.1f * float (i - 12));
                EXPECT_EQ (st.ratchet, i < 14 ? 1 : 2);
                EXPECT_FALSE (st.reverse);
            }
        }
    }
}

TEST (BuildBeat, NoUsableLoopGivesAnEmptyPattern)
{
    Slots s;
    s.set (1, makeLoop ({ 0, 1, 2 }, 4), false);
    s.set (2, std::make_shared<tv::LoopData>());
    auto rng = testfix::seeded (3);
    // One disabled loop and one empty loop leave no candidates, so the result must equal a default
    // Pattern.
    EXPECT_TRUE (same (tv::buildBeat (s.loops, s.use, rng, 0.8f, 0.8f, false), tv::Pattern {}));
    // rng has already moved on from the first call, and the result must still be empty when kors
    // is on.
    EXPECT_TRUE (same (tv::buildBeat (s.loops, s.use, rng, 0.8f, 0.8f, true), tv::Pattern {}));
}

TEST (BuildBeat, LoopsOfKicksOnlyStillFillEveryLane)
{
    Slots s;
    s.set (1, makeLoop ({ 0, 0, 0, 0, 0, 0 }, 12));
    for (int seed = 0; seed < 50; ++seed)
    {
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, 0.5f, 0.5f, false);
        for (int l = 0; l < tv::numLanes; ++l)
        {
            // The other roles have no classed pieces, so they fall back to slot 1's best-scoring
            // kicks, and every lane still gets a hit.
            ASSERT_GE (testfix::onCount (p.lanes[l], p.lanes[l].steps), 1) << "lane " << l;
            for (const auto& st : p.lanes[l].step)
                if (st.on)
                    ASSERT_EQ (st.slot, 1);
        }
    }
}

TEST (BuildBeat, KorsTakesNeighbouringRolesFromNeighbouringLoops)
{
    Slots s;
    // Every slot holds one piece of each role, so any slot can serve any lane.
    for (int slot = 0; slot < 4; ++slot)
        s.set (slot, makeLoop ({ 0, 1, 2, 3, 4, 5, 0, 2 }, 20 + slot));

    std::set<int> kickSlots;
    for (int seed = 0; seed < 200; ++seed)
    {
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, 0.9f, 0.7f, true);
        const int kickSlot = p.lanes[0].step[0].slot;
        kickSlots.insert (kickSlot);
        for (int l = 0; l < tv::numLanes; ++l)
            for (const auto& st : p.lanes[l].step)
                if (st.on)
                    ASSERT_EQ (st.slot, (kickSlot + l) % 4) << "seed " << seed << " lane " << l;
    }
    // Over 200 seeds the kick's own slot must take all four values.
    EXPECT_EQ (kickSlots.size(), 4u);
}

TEST (BuildBeat, KorsWithOneUsableLoopBuildsLikeByggBeat)
{
    Slots s;
    s.set (0, makeLoop ({ 0, 1, 2, 3, 4, 5 }, 30));
    s.set (1, makeLoop ({ 0, 1, 2, 3, 4, 5 }, 31), false);
    for (int seed = 0; seed < 30; ++seed)
    {
        auto a = testfix::seeded (seed);
        auto b = testfix::seeded (seed);
        // With only slot 0 enabled, kors has no neighbouring loop to draw on, so it must give the
        // same pattern as kors off from the same seed.
        EXPECT_TRUE (same (tv::buildBeat (s.loops, s.use, a, 0.7f, 0.6f, true),
                           tv::buildBeat (s.loops, s.use, b, 0.7f, 0.6f, false)));
    }
}

TEST (MergeBuiltBeat, LockedLanesStayWholeAndOthersKeepTheirSound)
{
    auto s = testfix::mixedSlots();
    auto rng = testfix::seeded (42);
    // live is built first and then edited: lane 3 is locked with a new length, and lane 1 gets
    // non-default level, mute, filter, kickLogic and steps.
    tv::Pattern live = tv::buildBeat (s.loops, s.use, rng, 0.5f, 0.5f, false);
    live.lanes[3].locked = true;
    live.lanes[3].steps = 7;
    live.lanes[1].level = 0.3f;
    live.lanes[1].muted = true;
    live.lanes[1].filter = 0.2f;
    live.lanes[1].kickLogic = 4;
    live.lanes[1].steps = 5;

    for (bool kors : { false, true })
    {
        tv::Pattern built = tv::buildBeat (s.loops, s.use, rng, 0.9f, 0.9f, kors);
        // fresh keeps the built pattern as it was before merging, for comparison afterwards.
        const tv::Pattern fresh = built;
        tv::mergeBuiltBeat (live, built);

        // The locked lane comes across whole from live, including its 7 steps.
        EXPECT_TRUE (same (built.lanes[3], live.lanes[3]));
        EXPECT_FLOAT_EQ (built.lanes[1].level, 0.3f);
        EXPECT_TRUE (built.lanes[1].muted);
        EXPECT_FLOAT_EQ (built.lanes[1].filter, 0.2f);
        EXPECT_EQ (built.lanes[1].kickLogic, 4);
        // The unlocked lane keeps live's level, mute, filter and kickLogic but takes the new
        // length and steps from the build.
        EXPECT_EQ (built.lanes[1].steps, fresh.lanes[1].steps);
        for (int i = 0; i < tv::maxSteps; ++i)
            EXPECT_TRUE (same (built.lanes[1].step[i], fresh.lanes[1].step[i]));
    }
}

TEST (ShapeRules, AcceptFiguresThatFitTheRole)
{
    struct Case { int rule; const char* figure; bool accepted; };
    // 'x' = on, '.' = off; the length is the figure's length.
    const Case cases[] = {
        { 0, "................", true },
        { 2, "....x.......x...", true },
        { 2, "................", false },       // no hit
        { 2, "...xxx..........", false },       // run of 3
        { 2, "x.x.x.x.x.x.x.x.", true },        // 8 of 16 is the limit
        { 2, "x.x.x.x.x.x.x.xx", false },       // run of 2 but 9 hits
        { 3, "xxxxxxxxxxxxxxxx", true },        // 16 steps may be full
        { 3, "xxxxxxxxxxxx.", false },          // 12 of 13 > 13 - 2
        { 3, "xxxxxxxxxxx..", true },
        { 5, "xxx.............", true },
        { 5, "xxxx............", false },
        { 6, "x...............", true },
        { 6, "x...x...x...x...", true },        // 16 / 4 = 4
        { 6, "x...x...x...x.x.", false },
        { 6, "x.x.x.......", true },            // 12 / 4 = 3
        { 6, "x.x.....", true },                // 8 / 4 < 3: at most 2
        { 6, "x.x.x...", false },
        { 7, "x.x.x.x.x.x.x", false },          // 7 > 13 / 2
        { 7, "x.x.x.x.x.x..", true },
        { 7, "xxxxxx.......", true },           // runs do not count for rule 7
        { 7, "xxxxxxx......", false },
        { 2, "x", false },                      // 1 > 1 / 2
        { 3, "x", false },                      // 1 > 1 - 2 on a short lane
        { 9, "", true },                        // unknown rules accept
    };
    for (const auto& c : cases)
    {
        bool on[32] {};
        const int length = (int) std::strlen (c.figure);
        for (int i = 0; i < length; ++i)
            on[i] = c.figure[i] == 'x';
        // Steps past the figure's length stay false in the 32-entry array, and only length of them
        // is passed.
        EXPECT_EQ (tv::shapeRulesAccept (c.rule, on, nullptr, length), c.accepted) << c.rule << " " << c.figure;
    }

    // Hits at both ends count as a run of 2 across the wrap, which rule 2 still takes.
    bool ends[4] { true, false, false, true };
    EXPECT_TRUE (tv::shapeRulesAccept (2, ends, nullptr, 4));
    // Role 3 maps to rule 2 on a 16-step lane but to rule 7 on 13 steps, so its shape limit
    // depends on the lane length.
    EXPECT_EQ (tv::shapeRuleForRole (3, 16), 2);
    EXPECT_EQ (tv::shapeRuleForRole (3, 13), 7);
}

TEST (RemapSlotPieces, EqualPiecesStayEqualWithinALane)
{
    auto s = testfix::mixedSlots();
    // The fresh loop has eight role-2 pieces and one piece of each other role, so lane 2 has many
    // targets on which to test a consistent mapping.
    const auto fresh = makeLoop ({ 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 3, 4, 5 }, 77);

    for (int seed = 0; seed < 50; ++seed)
    {
        tv::Pattern p;
        for (int l = 0; l < tv::numLanes; ++l)
            for (int i = 0; i < tv::maxSteps; ++i)
            {
                auto& st = p.lanes[l].step[i];
                st.on = i % 3 == 0;
                st.slot = i % 2 == 0 ? 0 : 2;
                // Even steps use slot 0 and odd steps use slot 2; steps where i % 4 is 0 hold
                // piece 5 and those where it is 1 hold -1, so each lane has both remapped and
                // untouched steps.
                st.piece = i % 4 == 0 ? 5 : (i % 4 == 1 ? -1 : i % 5);
            }
        const auto before = p;
        auto rng = testfix::seeded (seed);
        tv::remapSlotPieces (p, 0, *fresh, rng);

        for (int l = 0; l < tv::numLanes; ++l)
        {
            const auto allowed = tv::roleCandidatesInLoop (*fresh, l);
            // -2 marks that no step with piece 5 has been seen yet, kept apart from -1, which is
            // an empty piece.
            int mappedFrom5 = -2;
            for (int i = 0; i < tv::maxSteps; ++i)
            {
                const auto& a = before.lanes[l].step[i];
                const auto& b = p.lanes[l].step[i];
                // Only slot-0 steps with a piece of at least 0 are remapped; on is not checked
                // here, so off steps are remapped too.
                if (a.slot != 0 || a.piece < 0)
                {
                    EXPECT_TRUE (same (a, b)); // other slots and empty steps stay
                    continue;
                }
                EXPECT_NE (std::find (allowed.begin(), allowed.end(), b.piece), allowed.end());
                if (a.piece == 5)
                {
                    if (mappedFrom5 == -2)
                        mappedFrom5 = b.piece;
                    EXPECT_EQ (b.piece, mappedFrom5);
                }
            }
        }
    }

    tv::Pattern p;
    // One step is set while the replacement loop is empty; with nothing to map to, the pattern
    // must come back unchanged.
    p.lanes[0].step[0] = { true, 0, 3 };
    const auto before = p;
    auto rng = testfix::seeded (1);
    tv::remapSlotPieces (p, 0, tv::LoopData {}, rng);
    EXPECT_TRUE (same (p, before));
}

TEST (BuildBeat, BuiltInLoopsGiveAFullBeat)
{
    Slots s;
    // Each built-in loop goes into the slot of the same index, so numBuiltinLoops must fit within
    // the four slots.
    for (int n = 0; n < tv::numBuiltinLoops; ++n)
        s.set (n, tv::makeSynthLoop (n, 0.6f, false));

    for (int seed = 0; seed < 20; ++seed)
    {
        auto rng = testfix::seeded (seed);
        const auto p = tv::buildBeat (s.loops, s.use, rng, 0.5f, 0.5f, seed % 2 == 0);
        for (int b : { 0, 4, 8, 12 })
            EXPECT_TRUE (p.lanes[0].step[b].on);
        for (int l = 0; l < tv::numLanes; ++l)
        {
            EXPECT_GE (testfix::onCount (p.lanes[l], p.lanes[l].steps), 1) << "lane " << l;
            for (const auto& st : p.lanes[l].step)
                if (st.on)
                    ASSERT_LT (st.piece, (int) s.loops[st.slot]->pieces.size());
        }
    }
}
