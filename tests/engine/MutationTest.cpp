/*
 * Exercises tv::mutateLane, the per-role shape check tv::laneShapeOk and tv::pickSimilarPiece
 * against loops from the shared fixtures. Each test either builds a beat with tv::buildBeat or
 * hand-sets a lane, then edits it with a generator from testfix::seeded, so every run repeats
 * exactly. The checks cover several rules: a refused edit leaves both the lane and its
 * tv::LaneHistory as they were, and a kept edit changes only steps inside the lane's length. Every
 * hit a kept edit leaves must be one of the role's gathered candidates. A locked lane is never
 * edited, and the history keeps the last twelve versions.
 */
#include "BuilderFixtures.h"

#include "engine/Mutation.h"

#include <gtest/gtest.h>

#include <set>

using testfix::makeLoop;
using testfix::onCount;
using testfix::same;
using testfix::Slots;

namespace
{
// Counts the steps the edits may touch, clamped the way laneShapeOk clamps a length: a lane with
// steps 0 counts as 1, and one with steps past tv::maxSteps counts as tv::maxSteps.
int laneLength (const tv::Lane& lane)
{
    return juce::jlimit (1, tv::maxSteps, (int) lane.steps);
}
} // namespace

// Many seeds, many edits in a row on built beats: every rule the edits promise holds after each one.
TEST (MutateLane, EditsKeepEveryRuleOverManySeeds)
{
    // Gathering candidates once per role as a set lets each kept hit be checked with a single
    // count call inside the innermost loop.
    auto s = testfix::mixedSlots();
    std::set<tv::Candidate> cands[tv::numLanes];
    for (int k = 0; k < tv::numLanes; ++k)
    {
        const auto list = tv::gatherRoleCandidates (s.loops, s.use, k);
        cands[k] = { list.begin(), list.end() };
    }

    // Both counters must end above zero, so the run has to reach the refusing path as well as the
    // keeping path.
    int kept = 0, refused = 0;
    std::set<int> editsSeen;
    for (int seed = 0; seed < 120; ++seed)
    {
        // One generator first builds the beat and then drives all the edits on it, so a seed fixes
        // the whole sequence. Every third seed passes true for buildBeat's last argument, so both
        // settings are covered.
        auto rng = testfix::seeded (seed);
        const auto built = tv::buildBeat (s.loops, s.use, rng, rng.nextFloat(), rng.nextFloat(), seed % 3 == 0);
        for (int role = 0; role < tv::numLanes; ++role)
        {
            tv::Lane lane = built.lanes[role];
            // Steps past the length are compared with the lane as built, not with the previous
            // round, so any drift over the 40 rounds would show.
            const tv::Lane original = lane;
            const int n = laneLength (lane);
            tv::LaneHistory history;
            for (int round = 0; round < 40; ++round)
            {
                const tv::Lane before = lane;
                // The history size is taken before the call so that a refused edit can be shown to
                // have added nothing.
                const size_t historyBefore = history.size();
                const bool ok = tv::mutateLane (lane, role, s.loops, s.use, history, rng);
                SCOPED_TRACE ("seed " + std::to_string (seed) + " role " + std::to_string (role));

                if (! ok)
                {
                    ++refused;
                    // The whole lane must match its state before the call, which rules out an edit
                    // that changes some steps before it gives up.
                    ASSERT_TRUE (same (lane, before)) << "a failed edit must restore the lane";
                    ASSERT_EQ (history.size(), historyBefore);
                    continue;
                }
                ++kept;
                ASSERT_LE (history.size(), tv::maxLaneHistory);
                // The newest history entry must be the lane exactly as it stood before this edit,
                // so an undo returns to it.
                ASSERT_TRUE (same (history.back(), before));

                // Only the steps change, only those inside the lane's length.
                ASSERT_EQ (lane.steps, before.steps);
                ASSERT_EQ (lane.rate, before.rate);
                ASSERT_FLOAT_EQ (lane.level, before.level);
                for (int i = n; i < tv::maxSteps; ++i)
                    ASSERT_TRUE (same (lane.step[i], original.step[i])) << "step " << i << " beyond the length";

                // Only on, slot, piece, level, reverse and smear count as a change here. An edit
                // that touched only condition, ratchet or semitones would fail the differs check.
                bool differs = false;
                for (int i = 0; i < n; ++i)
                {
                    const auto& a = lane.step[i];
                    const auto& b = before.step[i];
                    differs = differs || a.on != b.on || a.slot != b.slot || a.piece != b.piece || a.level != b.level
                              || a.reverse != b.reverse || a.smear != b.smear;
                    if (a.on)
                        ASSERT_EQ (cands[role].count (tv::makeCandidate (a.slot, a.piece)), 1u) << "step " << i;
                    // Roles 0 to 3 must keep smear at 1 on every step inside the length.
                    if (role < 4)
                        ASSERT_EQ (a.smear, 1) << "smear on lane " << role;
                    // On the kick lane, role 0, steps 0, 4, 8 and 12 keep their on state through
                    // every edit.
                    if (role == 0 && i % 4 == 0)
                        ASSERT_EQ (a.on, before.step[i].on) << "kick beat " << i;
                }
                ASSERT_TRUE (differs) << "a kept edit changes the lane";

                // A lane that already broke its role's shape may stay broken, but the edit must
                // not add hits to it. A lane that kept its shape must still keep it.
                if (tv::laneShapeOk (role, before))
                    ASSERT_TRUE (tv::laneShapeOk (role, lane)) << "an edit broke the role's shape";
                else if (! tv::laneShapeOk (role, lane))
                    ASSERT_LE (onCount (lane, n), onCount (before, n));
                // No kept edit may leave the lane without a hit.
                ASSERT_GE (onCount (lane, n), 1);
            }
        }
    }
    EXPECT_GT (kept, 1000);
    EXPECT_GT (refused, 0);
}

TEST (MutateLane, KickOnlyAddsGhostsOffTheBeat)
{
    auto s = testfix::mixedSlots();
    tv::Lane kick;
    // Every beat hit uses slot 2 and piece 3 at full level, so any added ghost can be checked
    // against those values.
    for (int b : { 0, 4, 8, 12 })
        kick.step[b] = { true, 2, 3, 1.0f };

    int added = 0;
    for (int seed = 0; seed < 200; ++seed)
    {
        tv::Lane lane = kick;
        tv::LaneHistory history;
        auto rng = testfix::seeded (seed);
        // A refused edit must hand the kick back exactly as it was built.
        if (! tv::mutateLane (lane, 0, s.loops, s.use, history, rng))
        {
            EXPECT_TRUE (same (lane, kick));
            continue;
        }
        ++added;
        ASSERT_EQ (onCount (lane, 16), 5); // removing is impossible: every hit sits on a beat
        for (int i = 0; i < 16; ++i)
        {
            if (! lane.step[i].on || kick.step[i].on)
                continue;
            EXPECT_NE (i % 4, 0);
            EXPECT_EQ (lane.step[i].slot, 2);
            EXPECT_EQ (lane.step[i].piece, 3);
            EXPECT_GE (lane.step[i].level, 0.3f);
            EXPECT_LT (lane.step[i].level, 0.55f);
            EXPECT_EQ (lane.step[i].condition, 0);
            EXPECT_EQ (lane.step[i].ratchet, 1);
        }
    }
    // Over 200 seeds, more than 100 edits must add a ghost, so refusal cannot be the usual
    // outcome.
    EXPECT_GT (added, 100);
}

TEST (MutateLane, LockedLaneIsNeverTouched)
{
    auto s = testfix::mixedSlots();
    auto build = testfix::seeded (5);
    const auto beat = tv::buildBeat (s.loops, s.use, build, 0.8f, 0.8f, false);
    for (int role = 0; role < tv::numLanes; ++role)
    {
        tv::Lane lane = beat.lanes[role];
        lane.locked = true;
        const auto before = lane;
        // The history starts with two entries so the test can show that refused edits on a locked
        // lane neither add an entry nor drop one.
        tv::LaneHistory history { beat.lanes[role], beat.lanes[role] };
        auto rng = testfix::seeded (role);
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE (tv::mutateLane (lane, role, s.loops, s.use, history, rng));
        EXPECT_TRUE (same (lane, before));
        EXPECT_EQ (history.size(), 2u);
    }
}

TEST (MutateLane, EmptyLanesAndMissingLoopsChangeNothing)
{
    Slots none;
    auto s = testfix::mixedSlots();
    for (int role = 0; role < tv::numLanes; ++role)
    {
        for (int seed = 0; seed < 50; ++seed)
        {
            // No hit to work on: every edit finds nothing and the lane stays as it was.
            tv::Lane lane;
            // The 50 seeds cover lengths 1 to 32, so an empty lane is refused at every length.
            lane.steps = 1 + seed % 32;
            const auto empty = lane;
            tv::LaneHistory history;
            auto rng = testfix::seeded (seed);
            EXPECT_FALSE (tv::mutateLane (lane, role, s.loops, s.use, history, rng));
            EXPECT_TRUE (same (lane, empty));
            EXPECT_TRUE (history.empty());

            // A single hit pointing at no loop: a piece edit keeps its piece, and nothing empties the lane.
            tv::Lane single;
            // This lane keeps the default 16 steps. Its only hit points at slot 1 and piece 9, and
            // `none` holds no loops at all. The return value is ignored: the test checks only that
            // at least one hit remains and that every hit keeps slot 1 and piece 9.
            single.step[0] = { true, 1, 9 };
            auto rng2 = testfix::seeded (seed);
            tv::mutateLane (single, role, none.loops, none.use, history, rng2);
            EXPECT_GE (onCount (single, 16), 1);
            for (const auto& st : single.step)
                if (st.on)
                    EXPECT_TRUE (st.slot == 1 && st.piece == 9);
        }
    }
}

TEST (MutateLane, MovingFromTheFirstStepWrapsToTheLast)
{
    Slots none;
    std::set<int> reached;
    for (int seed = 0; seed < 300; ++seed)
    {
        tv::Lane lane;
        // With 12 steps, moving the hit at step 0 backwards must land on step 11, the lane's own
        // last step, and not on the last step of the array.
        lane.steps = 12;
        lane.step[0] = { true, 0, 0, 0.9f };
        tv::LaneHistory history;
        auto rng = testfix::seeded (seed);
        // A kept edit that turns step 0 off has moved the hit, so the set collects where moves can
        // land.
        if (tv::mutateLane (lane, 2, none.loops, none.use, history, rng) && ! lane.step[0].on)
            for (int i = 0; i < tv::maxSteps; ++i)
                if (lane.step[i].on)
                    reached.insert (i);
    }
    EXPECT_EQ (reached, (std::set<int> { 1, 11 }));
}

TEST (MutateLane, HistoryKeepsTheTwelveMostRecentVersions)
{
    auto s = testfix::mixedSlots();
    auto build = testfix::seeded (9);
    auto lane = tv::buildBeat (s.loops, s.use, build, 0.7f, 0.8f, false).lanes[2];
    tv::LaneHistory history;
    std::vector<tv::Lane> previous;
    auto rng = testfix::seeded (10);
    // The loop stops once 13 edits have been kept, one more than the history holds. The 1000 tries
    // only bound the loop.
    for (int tries = 0; tries < 1000 && previous.size() < 13; ++tries)
    {
        const auto before = lane;
        if (tv::mutateLane (lane, 2, s.loops, s.use, history, rng))
            previous.push_back (before);
    }
    // After 13 kept edits the oldest earlier version, previous[0], has been dropped, and
    // history[i] matches previous[i + 1] oldest first.
    ASSERT_EQ (history.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_TRUE (same (history[i], previous[i + 1])) << i;
}

TEST (LaneShapeOk, UsesTheRuleOfTheRoleOverTheLaneLength)
{
    tv::Lane lane;
    // The lane keeps the default 16 steps.
    for (int i = 0; i < 3; ++i)
        lane.step[i].on = true; // a run of three
    EXPECT_TRUE (tv::laneShapeOk (0, lane));
    EXPECT_FALSE (tv::laneShapeOk (1, lane));
    EXPECT_TRUE (tv::laneShapeOk (2, lane));
    EXPECT_FALSE (tv::laneShapeOk (3, lane)); // 16 steps: rule 2
    lane.steps = 11;
    EXPECT_TRUE (tv::laneShapeOk (3, lane)); // other lengths: rule 7
    EXPECT_TRUE (tv::laneShapeOk (4, lane));
    EXPECT_FALSE (tv::laneShapeOk (5, lane)); // 11 / 4 < 3: at most two
    lane.steps = 12;
    EXPECT_TRUE (tv::laneShapeOk (5, lane)); // 12 / 4 = 3

    // Steps beyond the length are not looked at; a length outside 1-32 is clamped.
    tv::Lane shortLane;
    // Steps 4 to 31 are on but lie past the length, so only step 0 counts. One hit meets role 5's
    // limit of 4 / 4 = 1.
    shortLane.steps = 4;
    shortLane.step[0].on = true;
    for (int i = 4; i < tv::maxSteps; ++i)
        shortLane.step[i].on = true;
    EXPECT_TRUE (tv::laneShapeOk (5, shortLane));
    shortLane.steps = 0;
    // A length of 0 is read as 1, so only step 0 is collected even though steps 4 to 31 are on.
    EXPECT_EQ (tv::collectOnSteps (1, shortLane), (std::vector<int> { 0 }));
    EXPECT_FALSE (tv::laneShapeOk (1, shortLane)); // one step: 1 hit > 1 / 2
}

TEST (PickSimilarPiece, ReturnsOneOfTheThreeNearestOthers)
{
    Slots s;
    auto loop = makeLoop ({ 2, 2, 2, 2, 2, 2 }, 3);
    // low, zcr and attack are equal for every piece, so only high sets the distance. From piece 0
    // at 0.5, the nearest others are piece 1 (0.02 away), piece 3 (0.05) and piece 5 (0.08).
    // Pieces 2 and 4 are each 0.4 away and are never picked.
    const float highs[6] { 0.5f, 0.52f, 0.9f, 0.55f, 0.1f, 0.58f };
    for (int i = 0; i < 6; ++i)
    {
        auto& p = loop->pieces[(size_t) i];
        p.high = highs[i];
        p.low = p.zcr = p.attack = 0.2f;
    }
    s.set (1, loop);

    std::set<int> picked;
    for (int seed = 0; seed < 200; ++seed)
    {
        auto rng = testfix::seeded (seed);
        // The role is 2 and the reference is slot 1, piece 0. Over 200 seeds all three nearest
        // pieces turn up, and piece 0 itself never does.
        const auto r = tv::pickSimilarPiece (s.loops, s.use, 2, { 1, 0 }, rng);
        EXPECT_EQ (r.slot, 1);
        picked.insert (r.piece);
    }
    EXPECT_EQ (picked, (std::set<int> { 1, 3, 5 }));

    auto rng = testfix::seeded (1);
    // Each of these refs is returned as given: piece 6 lies past the six pieces, a negative index
    // matches no piece, and slot 0 holds no loop.
    const tv::PieceRef invalid[] = { { 1, 6 }, { 1, -1 }, { 0, 0 }, { 4, 0 }, { -1, 2 } };
    for (const auto& in : invalid)
        EXPECT_EQ (tv::pickSimilarPiece (s.loops, s.use, 2, in, rng), in);

    // The only candidate is the piece itself.
    Slots single;
    single.set (0, makeLoop ({ 2, 0 }, 4));
    EXPECT_EQ (tv::pickSimilarPiece (single.loops, single.use, 2, { 0, 0 }, rng), (tv::PieceRef { 0, 0 }));
}
