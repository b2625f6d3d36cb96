/*
 * Checks the beat engine's step rules through the fixture's Player, which renders the pattern for
 * a number of samples and returns the audio and MIDI. It covers when a lane step sounds, how
 * failed conditional steps move to the echo fill, the dwell and burst counters, a transport jump
 * that lands just after a step, pointer piece choice and smear length, and whether a locked groove
 * repeats. Each test builds its own Player, sets steps with setStep, plays, and then reads the
 * engine's counters or the rendered notes.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

TEST (EngineRules, LaneHitsAt)
{
    // A default lane runs four steps per beat over sixteen steps. So beat 1.0 is step 4, 5.0 wraps
    // to step 20 - 16 = 4, and -3.0 wraps to step -12 + 16 = 4.
    tv::Lane lane;
    lane.step[4].on = true;
    lane.step[4].piece = 0;
    lane.step[5].on = true; // no piece: never sounds
    struct Case { double beats; bool exact; bool expected; };
    // An exact query for 1.1 misses because it falls between steps. A non-exact query takes the
    // step that holds the position, so 1.1 gives step 4 and 1.25 gives step 5, which has no piece.
    const Case cases[] = { { 1.0, true, true }, { 1.1, true, false }, { 1.1, false, true }, { 1.25, false, false },
                           { 5.0, true, true }, { -3.0, true, true }, { 0.0, true, false } };
    for (const auto& c : cases)
        EXPECT_EQ (lane.hitsAt (c.beats, c.exact), c.expected) << c.beats << " " << c.exact;

    tv::Lane takt; // rate 7, 12 steps: three steps per beat
    takt.rate = 7;
    takt.steps = 12;
    takt.step[3].on = true;
    takt.step[3].piece = 2;
    // At three steps per beat, beat 1.0 lands on step 3. Beat 0.75 is step 2.25, which is no exact
    // step.
    EXPECT_TRUE (takt.hitsAt (1.0, true));
    EXPECT_FALSE (takt.hitsAt (0.75, true));
}

TEST (EngineRules, HitCountMatchesNoteOnsAndGhostHitsStaySilentOnMidi)
{
    Player p;
    setStep (p.pattern, 1, 0);
    for (int s : { 4, 8, 12 })
    {
        setStep (p.pattern, 1, s);
        p.pattern.lanes[1].step[s].condition = 10; // fails without fill: goes to the echo fill
    }
    p.pattern.lanes[1].echoFill = true;
    // Four bars rendered in 512-sample blocks.
    const auto r = p.play (4 * bar, 512);
    // Only step 0 meets its condition, so note 37 starts once at the top of each bar.
    EXPECT_EQ (r.noteOns (37), (std::vector<int64_t> { 0, bar, 2 * bar, 3 * bar }));
    // Ghost hits from the echo fill are not counted, so the count matches the note-ons.
    EXPECT_EQ (p.engine.hitCount[1], 4);

    // Ghost hits sound (at 0.3 of the level) on some of the twelve silent steps.
    int ghosts = 0;
    for (int b = 0; b < 4; ++b)
        for (int s : { 4, 8, 12 })
            if (std::abs (r.left[(size_t) (b * bar + s * step16 + 1000)]) > 0.01f)
                ++ghosts;
    // Together with the next check, this makes the fill sound on some of the silent steps but not
    // on all of them.
    EXPECT_GT (ghosts, 0);
    EXPECT_LT (ghosts, 12);
}

TEST (EngineRules, DwellAndFollowUpBurstsCount)
{
    Player p;
    // Lane 2 plays every odd sixteenth.
    for (int s = 1; s < 16; s += 2)
        setStep (p.pattern, 2, s);
    p.friction.dwell = 1.0f;
    const auto r = p.play (8 * bar, 512);
    EXPECT_GT (p.engine.dwellCount[2], 0);
    EXPECT_GT (p.engine.burstCount[2], 0);
    // Every counted hit, including dwell and burst hits, shows up as one note-38 note-on.
    EXPECT_EQ (p.engine.hitCount[2], (int) r.noteOns (38).size());
}

TEST (EngineRules, TransportJumpPlaysAStepEnteredJustBefore)
{
    // A fresh start a tenth of a step after a kick step plays it at once.
    Player p;
    setStep (p.pattern, 0, 4);
    // Renders 4096 samples in 512-sample blocks from beat 1.025. Step 4 is beat 1.0, and 0.025
    // beats is a tenth of a quarter-beat step.
    EXPECT_EQ (p.play (4096, 512, true, 1.025).noteOns (36), std::vector<int64_t> { 0 });

    // But not when the lane played less than half a step ago.
    Player q;
    setStep (q.pattern, 0, 4);
    // Plays through sample 24000, which is step 4 at beat 1.0, so the kick sounds there. The jump
    // back to 1.025 is then within half a step of that hit.
    q.play (24000 + 512, 512);
    EXPECT_TRUE (q.play (4096, 512, true, 1.025).noteOns (36).empty());
}

TEST (EngineRules, PointerPieceChoiceAndSmear)
{
    // PEKARE walks through the role's pieces, one per hit.
    Player p;
    p.loop = makeLoop (3);
    // Sets the PEKARE piece choice for lane 1.
    p.pattern.lanes[1].pieceChoice = 1;
    setStep (p.pattern, 1, 0);
    setStep (p.pattern, 1, 8);
    std::vector<int> starts;
    double pos = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
        {
            // After the first round, plays up to just before the next hit on step 0 or step 8,
            // keeping the position in beats.
            p.play (8 * step16 - 512, 512, true, pos);
            pos += (8 * step16 - 512) * bps120;
        }
        // This block holds the hit itself.
        p.play (512, 512, true, pos);
        pos += 512 * bps120;
        // The earlier lane-1 voice is choked and fading, so the newest voice is the active one
        // with no fade.
        int newest = -1;
        for (int v = 0; v < tv::BeatEngine::numVoices; ++v)
            if (p.engine.voice (v).active && p.engine.voice (v).lane == 1 && p.engine.voice (v).fadeRemaining == 0)
                newest = v;
        ASSERT_GE (newest, 0);
        starts.push_back (p.engine.voice (newest).start);
    }
    // Starts move six pieces of 8000 samples per hit and return to the first piece on the fourth
    // hit.
    EXPECT_EQ (starts, (std::vector<int> { 1 * 8000, 7 * 8000, 13 * 8000, 1 * 8000 }));

    // Smear 3 plays three steps of the loop on from the piece start.
    Player s;
    setStep (s.pattern, 1, 0);
    s.pattern.lanes[1].step[0].smear = 3;
    s.play (512, 512);
    // With smear 3, the voice length is three sixteenths of samples, not one piece.
    EXPECT_EQ (s.engine.voice (0).length, 3 * step16);
}

TEST (EngineRules, LockedGrooveRepeatsEveryFourBars)
{
    // Gathers the note-ons of four bars from firstBar, with times made relative to that bar.
    // Windows that repeat then compare equal.
    auto notesOfBars = [] (const Render& r, int firstBar) {
        std::vector<MidiNote> v;
        for (const auto& m : r.midi)
            if (m.status == 0x90 && m.sample >= (int64_t) firstBar * bar && m.sample < (int64_t) (firstBar + 4) * bar)
                v.push_back ({ m.sample - (int64_t) firstBar * bar, m.status, m.note, m.velocity });
        return v;
    };
    for (bool locked : { true, false })
    {
        Player p;
        for (int lane = 0; lane < 4; ++lane)
            for (int s = lane; s < 16; s += 2 + lane)
                setStep (p.pattern, lane, s);
        // These groove and friction settings make the notes vary, so the two windows differ unless
        // the groove is locked.
        p.groove.mutera = 0.6f;
        p.groove.ratchet = 0.5f;
        p.groove.accent = 0.4f;
        p.friction.jitter = 3.0f;
        p.friction.turing = 0.8f;
        p.friction.lockGroove = locked;
        const auto r = p.play (12 * bar, 512);
        // Compares bars 4 to 7 with bars 8 to 11.
        const auto a = notesOfBars (r, 4), b = notesOfBars (r, 8);
        EXPECT_GT (a.size(), 20u);
        EXPECT_EQ (a == b, locked) << (locked ? "locked" : "free");
    }
}
