/*
 * Drives the beat engine through the Player fixture and checks its sample clock: note-on
 * positions, MIDI and audio must not depend on the block size, one seed must repeat its output,
 * and note-offs follow hits at fixed distances or on stop. A table of trigger rules (step
 * conditions, ratchets, kick logic, call and response, fyll, swing, groove templates, drift,
 * ettan, mute, accent, level) is checked through the note-ons and velocities each rule produces.
 * Further tests change a lane's grid between plays, switch patterns at a bar line under every
 * first-block length, and loop or stop playback after hits were decided ahead. Positions assume
 * 120 BPM at 48 kHz, where a 16th is 6000 samples and a bar 96000.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace enginetest;

namespace
{
// Orders by sample, then note, status and velocity, so runs can be compared even when events at
// one sample arrive in another order under another block size.
std::vector<MidiNote> sorted (std::vector<MidiNote> v)
{
    std::sort (v.begin(), v.end(), [] (const MidiNote& a, const MidiNote& b) {
        return std::tie (a.sample, a.note, a.status, a.velocity) < std::tie (b.sample, b.note, b.status, b.velocity);
    });
    return v;
}

// Sets kicks on the quarters, lane 1 on steps 4 and 12, and lane 2 as an 8-step lane at rate 1,
// which gives one hit per 12000 samples. Lane 1 also gets echo and drag, and swing delays the odd
// eighths; the expected kick, virvel and hat positions below follow from these settings.
void simpleBeat (Player& p)
{
    for (int s : { 0, 4, 8, 12 })
        setStep (p.pattern, 0, s);
    setStep (p.pattern, 1, 4);
    setStep (p.pattern, 1, 12);
    p.pattern.lanes[2].steps = 8;
    p.pattern.lanes[2].rate = 1;
    for (int s = 0; s < 8; ++s)
        setStep (p.pattern, 2, s);
    p.pattern.lanes[1].echo = 0.4f;
    p.friction.drag[1] = 10.0f; // 480 samples
    p.swing = 0.5f;             // odd 8ths 0.5 × 0.33 × 12000 = 1980 samples late
}

// ROMINIMAL at full amount pulls some sixteenths 0.06 of a step early, so the clock looks ahead.
void pullEarly (Player& p)
{
    // grooveTemplate is given this array's address, so the array must outlive the Player. Static
    // storage ensures that, and every call rewrites the same array.
    static float dna[48];
    tv::copyGrooveTemplate (tv::grooveDnaTemplates()[5], dna);
    p.groove.grooveTemplate = dna;
    p.groove.dnaAmount = 1.0f;
}

// Returns count positions starting at 0 and spaced evenly; for example, every (6000, 3) gives 0,
// 6000 and 12000.
std::vector<int64_t> every (int64_t spacing, int count)
{
    std::vector<int64_t> r;
    for (int i = 0; i < count; ++i)
        r.push_back (i * spacing);
    return r;
}
} // namespace

TEST (EngineClock, NoteOnPositionsAtFixedTempoAreIndependentOfBlockSize)
{
    std::vector<Render> runs;
    // 64 divides a bar and 4097 is odd, so block boundaries fall at quite different places
    // relative to the hits.
    for (int block : { 64, 512, 4097 })
    {
        Player p;
        simpleBeat (p);
        runs.push_back (p.play (2 * bar, block));
    }

    const std::vector<int64_t> kick { 0, 24000, 48000, 72000, 96000, 120000, 144000, 168000 };
    // Steps 4 and 12 plus the 480-sample drag: 4 × 6000 + 480 = 24480, and 12 × 6000 + 480 =
    // 72480, repeated one bar later.
    const std::vector<int64_t> virvel { 24480, 72480, 120480, 168480 };
    std::vector<int64_t> hat;
    for (int j = 0; j < 16; ++j)
        hat.push_back (j * 12000 + (j % 2 == 1 ? 1980 : 0));

    for (const auto& r : runs)
    {
        EXPECT_EQ (r.noteOns (36), kick);
        EXPECT_EQ (r.noteOns (37), virvel);
        EXPECT_EQ (r.noteOns (38), hat);
    }
    EXPECT_EQ (sorted (runs[0].midi), sorted (runs[1].midi));
    EXPECT_EQ (sorted (runs[0].midi), sorted (runs[2].midi));

    // The audio agrees too (the smoothing runs per stretch, so only rounding may differ).
    for (size_t i = 1; i < runs.size(); ++i)
    {
        float worst = 0.0f;
        for (size_t s = 0; s < runs[0].left.size(); ++s)
            worst = std::max ({ worst, std::abs (runs[0].left[s] - runs[i].left[s]),
                                std::abs (runs[0].right[s] - runs[i].right[s]) });
        EXPECT_LT (worst, 1e-4f) << "run " << i;
    }
}

TEST (EngineClock, OneLongBlockSoundsLikeShortBlocks)
{
    Player a, b;
    simpleBeat (a);
    simpleBeat (b);
    const auto shortBlocks = a.play (bar, 512);
    const auto oneBlock = b.play (bar, bar); // longer than the send buffers: rendered in stretches
    EXPECT_EQ (sorted (shortBlocks.midi), sorted (oneBlock.midi));
    float worst = 0.0f, echoEnergy = 0.0f;
    for (size_t s = 0; s < shortBlocks.left.size(); ++s)
    {
        worst = std::max (worst, std::abs (shortBlocks.left[s] - oneBlock.left[s]));
        // A nonzero right-channel sum guards against both renders being silent, which would let
        // the left comparison pass trivially.
        echoEnergy += std::abs (oneBlock.right[s]);
    }
    EXPECT_LT (worst, 1e-4f);
    EXPECT_GT (echoEnergy, 0.0f);
}

TEST (EngineClock, SameSeedRepeatsSampleForSampleAtAnyBlockSize)
{
    auto busy = [] (Player& p, int seed) {
        simpleBeat (p);
        for (int s = 0; s < 16; s += 3)
            setStep (p.pattern, 3, s);
        p.pattern.lanes[4].steps = 12;
        p.pattern.lanes[4].rate = 2;
        for (int s = 0; s < 12; s += 2)
            setStep (p.pattern, 4, s);
        p.pattern.lanes[3].pieceChoice = 2;
        p.pattern.lanes[2].echoFill = true;
        p.pattern.lanes[3].step[3].condition = 8;
        // The seed is the ninth member, so c differs from a and b only in that value.
        p.groove = { 2, 0.5f, 0.5f, 0.4f, 0.5f, 0.3f, 0, 0.3f, seed, nullptr, 0.0f };
        static float dna[48];
        tv::copyGrooveTemplate (tv::grooveDnaTemplates()[3], dna);
        p.groove.grooveTemplate = dna;
        p.groove.dnaAmount = 0.7f;
        p.friction.troghet = 0.5f;
        p.friction.jitter = 2.0f;
        p.friction.interlock = 0.9f;
        p.friction.dwell = 0.6f;
        p.friction.turing = 0.6f;
        p.friction.svans = 0.5f;
    };
    Player a, b, c, d;
    busy (a, 7);
    busy (b, 7);
    busy (c, 8);
    // Same seed as a, but d is played below in 4097-sample blocks.
    busy (d, 7);
    const auto ra = a.play (8 * bar, 512);
    const auto rb = b.play (8 * bar, 512);
    const auto rc = c.play (8 * bar, 512);
    EXPECT_TRUE (ra.left == rb.left);
    EXPECT_TRUE (ra.right == rb.right);
    EXPECT_TRUE (ra.midi == rb.midi);
    // A different seed must change the MIDI, and more than 100 events shows the rules are actually
    // firing.
    EXPECT_FALSE (ra.midi == rc.midi);
    EXPECT_GT (ra.midi.size(), 100u);

    // Every groove rule keeps its timing at another block size (the smoothing runs per stretch,
    // so the audio may differ by rounding only).
    const auto rd = d.play (8 * bar, 4097);
    EXPECT_EQ (sorted (ra.midi), sorted (rd.midi));
    float worst = 0.0f;
    for (size_t i = 0; i < ra.left.size(); ++i)
        worst = std::max ({ worst, std::abs (ra.left[i] - rd.left[i]), std::abs (ra.right[i] - rd.right[i]) });
    EXPECT_LT (worst, 1e-4f);
}

TEST (EngineClock, NoteOffsFollowWithin120MsAndOnStop)
{
    Player p;
    setStep (p.pattern, 0, 0);
    setStep (p.pattern, 1, 0);
    p.pattern.lanes[1].step[0].semitones = 12; // 8000 samples at twice the speed: 4000 samples
    auto r = p.play (bar, 512);
    // A stop block after the bar, by which time both notes have already ended.
    const auto stop = p.play (512, 512, false);

    // Returns the distance from a note-on at 'on' to the first later note-off of the same note, or
    // -1 if there is none. 0.12 s × 48000 gives the expected 5760.
    auto offAfter = [&] (int note, int64_t on) {
        for (const auto& m : r.midi)
            if (m.status == 0x80 && m.note == note && m.sample > on)
                return m.sample - on;
        return int64_t { -1 };
    };
    EXPECT_EQ (offAfter (36, 0), 5760); // 120 ms
    EXPECT_EQ (offAfter (37, 0), 4000); // the played duration

    // Stop while no note is held sends nothing; stop right after a hit releases it at sample 0.
    EXPECT_TRUE (stop.midi.empty());
    Player q;
    setStep (q.pattern, 0, 0);
    setStep (q.pattern, 2, 0);
    // Only 512 samples are played, far short of 5760, so kick and hat are both still held when the
    // stop block arrives.
    q.play (512, 512);
    const auto stopped = q.play (512, 512, false);
    ASSERT_EQ (stopped.midi.size(), 2u);
    for (const auto& m : stopped.midi)
        EXPECT_TRUE (m.status == 0x80 && m.sample == 0 && (m.note == 36 || m.note == 38));
}

struct RuleCase
{
    const char* name;
    std::function<void (Player&)> setup;
    int note;
    int bars;
    std::vector<int64_t> expected;
    // When this is left empty, velocities are not compared.
    std::vector<int> velocities {}; // checked when given
    // Note-ons before this sample are ignored, so a multi-bar case can check just its last bars.
    int64_t from = 0;               // window of note-ons compared
};

TEST (EngineTrigger, RulesObservableThroughMidi)
{
    const RuleCase cases[] = {
        { "condition 1:2", [] (Player& p) { p.pattern.lanes[1].steps = 4; setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].condition = 1; },
          37, 1, { 0, 48000 } },
        { "condition 2:2", [] (Player& p) { p.pattern.lanes[1].steps = 4; setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].condition = 2; },
          37, 1, { 24000, 72000 } },
        { "condition FILL while fill is held", [] (Player& p) { p.pattern.lanes[1].steps = 4; setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].condition = 10; p.fill = true; },
          37, 1, { 0, 24000, 48000, 72000 } },
        { "condition FILL without fill", [] (Player& p) { p.pattern.lanes[1].steps = 4; setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].condition = 10; },
          37, 1, {} },
        { "condition first cycle only", [] (Player& p) { p.pattern.lanes[1].steps = 4; setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].condition = 12; },
          37, 1, { 0 } },
        { "step ratchet 3", [] (Player& p) { setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].ratchet = 3; },
          37, 1, { 0, 2000, 4000 }, { 127, 95, 95 } },
        { "ratchet 2 with inertia delays", [] (Player& p) { setStep (p.pattern, 1, 0); p.pattern.lanes[1].step[0].ratchet = 2; p.friction.troghet = 1.0f; },
          37, 1, { 0, 3000 + 240 } },
        { "OCH KICK", [] (Player& p) { for (int s : { 0, 4, 8, 12 }) setStep (p.pattern, 0, s); for (int s = 0; s < 16; ++s) setStep (p.pattern, 2, s); p.pattern.lanes[2].kickLogic = 1; },
          38, 1, { 0, 24000, 48000, 72000 } },
        { "ELLER KICK", [] (Player& p) { setStep (p.pattern, 0, 0); setStep (p.pattern, 0, 8); setStep (p.pattern, 2, 2); p.pattern.lanes[2].kickLogic = 2; },
          38, 1, { 0, 12000, 48000 }, { 76, 127, 76 } },
        { "XOR KICK", [] (Player& p) { setStep (p.pattern, 0, 0); setStep (p.pattern, 0, 8); setStep (p.pattern, 2, 0); setStep (p.pattern, 2, 1); p.pattern.lanes[2].kickLogic = 3; },
          38, 1, { 6000, 48000 } },
        { "INTE KICK", [] (Player& p) { setStep (p.pattern, 0, 0); setStep (p.pattern, 0, 8); for (int s : { 0, 1, 8, 9 }) setStep (p.pattern, 2, s); p.pattern.lanes[2].kickLogic = 4; },
          38, 1, { 6000, 54000 } },
        { "EKO AV KICK", [] (Player& p) { setStep (p.pattern, 0, 0); setStep (p.pattern, 0, 8); p.pattern.lanes[2].kickLogic = 5; },
          38, 1, { 6000, 54000 }, { 76, 76 } },
        { "EKO AV KICK forced where the own step is off, whatever mutation does", [] (Player& p) {
              // The kick sounds on all 16 steps, so lane 2 has no step of its own anywhere. Over
              // 16 bars it must still sound on all 256 sixteenths at velocity 76 even with mutera
              // at full.
              for (int s = 0; s < 16; ++s) setStep (p.pattern, 0, s); p.pattern.lanes[2].kickLogic = 5; p.groove.mutera = 1.0f; },
          38, 16, every (step16, 256), std::vector<int> (256, 76) },
        { "FRAGA plays bars 1-2 of 4", [] (Player& p) { setStep (p.pattern, 1, 0); p.pattern.lanes[1].callResponse = 1; },
          37, 4, { 0, 96000 } },
        { "SVAR plays bars 3-4 of 4", [] (Player& p) { setStep (p.pattern, 1, 0); p.pattern.lanes[1].callResponse = 2; },
          37, 4, { 192000, 288000 } },
        { "fyll empties the second half of bar 7", [] (Player& p) { setStep (p.pattern, 1, 0); setStep (p.pattern, 1, 8); p.groove.fyll = 0.7f; },
          37, 7, { 5 * 96000, 5 * 96000 + 48000, 6 * 96000 }, {}, 5 * 96000 },
        { "TAKT with 12 steps fills one bar", [] (Player& p) { auto& l = p.pattern.lanes[3]; l.steps = 12; l.rate = 7; for (int s = 0; s < 12; ++s) setStep (p.pattern, 3, s); },
          39, 1, { 0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 72000, 80000, 88000 } },
        { "swing delays odd 16ths", [] (Player& p) { for (int s = 0; s < 4; ++s) setStep (p.pattern, 2, s); p.swing = 1.0f; },
          38, 1, { 0, 7980, 12000, 19980 } },
        { "swing leaves 16th triplets alone", [] (Player& p) { p.pattern.lanes[2].rate = 2; for (int s = 0; s < 2; ++s) setStep (p.pattern, 2, s); p.pattern.lanes[2].steps = 6; p.swing = 1.0f; },
          38, 1, { 0, 4000, 24000, 28000, 48000, 52000, 72000, 76000 } },
        { "groove template moves the hat", [] (Player& p) {
              // Each case keeps its own static array, so the pointer stays valid after the lambda
              // returns.
              static float dna[48]; tv::copyGrooveTemplate (tv::grooveDnaTemplates()[1], dna);
              p.groove.grooveTemplate = dna; p.groove.dnaAmount = 1.0f; setStep (p.pattern, 2, 0); setStep (p.pattern, 2, 1); },
          38, 1, { 0, 6960 }, { 127, 105 } },
        { "groove template never moves the kick", [] (Player& p) {
              static float dna[48]; tv::copyGrooveTemplate (tv::grooveDnaTemplates()[1], dna);
              p.groove.grooveTemplate = dna; p.groove.dnaAmount = 1.0f; setStep (p.pattern, 0, 0); setStep (p.pattern, 0, 1); },
          36, 1, { 0, 6000 }, { 127, 127 } },
        { "DRIFT every bar rotates by one step", [] (Player& p) { setStep (p.pattern, 1, 0); p.groove.drift = 5; },
          37, 3, { 0, 186000, 276000 } },
        { "DRIFT never moves the kick", [] (Player& p) { setStep (p.pattern, 0, 0); p.groove.drift = 5; },
          36, 3, { 0, 96000, 192000 } },
        { "ETTAN every bar restarts a 12-step lane", [] (Player& p) { p.pattern.lanes[1].steps = 12; setStep (p.pattern, 1, 0); p.groove.ettanBars = 1; },
          37, 2, { 0, 72000, 96000, 168000 } },
        { "muted lane is silent", [] (Player& p) { setStep (p.pattern, 1, 0); p.pattern.lanes[1].muted = true; },
          37, 1, {} },
        { "accent lowers off-accent steps", [] (Player& p) { setStep (p.pattern, 1, 0); setStep (p.pattern, 1, 1); p.groove.accent = 1.0f; },
          37, 1, { 0, 6000 }, { 127, 51 } },
        { "lane level scales the velocity", [] (Player& p) { setStep (p.pattern, 1, 0, -2, 0.8f); p.pattern.lanes[1].level = 0.5f; },
          37, 1, { 0 }, { 51 } },
    };

    for (const auto& c : cases)
    {
        Player p;
        c.setup (p);
        // Plays from beat 0 in 512-sample blocks and collects note-ons of the case's note at or
        // after from.
        const auto r = p.play ((int64_t) c.bars * bar, 512);
        std::vector<int64_t> got;
        std::vector<int> vel;
        for (const auto& m : r.midi)
            if (m.status == 0x90 && m.note == c.note && m.sample >= c.from)
            {
                got.push_back (m.sample);
                vel.push_back (m.velocity);
            }
        EXPECT_EQ (got, c.expected) << c.name;
        if (! c.velocities.empty())
            EXPECT_EQ (vel, c.velocities) << c.name;
    }
}

TEST (EngineClock, LaneWhoseGridChangesMidPlayPlaysTheNextBarInFull)
{
    struct Case
    {
        const char* name;
        int rate, steps, newRate, newSteps;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        { "1/16T to 1/16", 2, 16, 0, 16, every (step16, 16) },
        { "1/32 to 1/8", 4, 16, 1, 16, every (2 * step16, 8) },
        { "TAKT 16 to 12 steps", 7, 16, 7, 12, every (8000, 12) },
        { "1/16 to 1/16T", 0, 16, 2, 24, every (4000, 24) },
    };
    for (const auto& c : cases)
    {
        Player p;
        auto& lane = p.pattern.lanes[3];
        // With every step of lane 3 on, the note-ons show the grid itself.
        for (int s = 0; s < tv::maxSteps; ++s)
            setStep (p.pattern, 3, s);
        lane.rate = c.rate;
        lane.steps = c.steps;
        // Two bars are played on the old grid, and the new rate and steps are set between plays.
        p.play (2 * bar, 512);
        lane.rate = c.newRate;
        lane.steps = c.newSteps;
        // Resumes at beat 8, the start of bar 3, and expects one full bar on the new grid. For
        // example, 1/16T with 24 steps gives a hit every 4000 samples, 24 in all.
        EXPECT_EQ (p.play (bar, 512, true, 8.0).noteOns (39), c.expected) << c.name;
    }
}

TEST (EngineClock, PatternTakingOverAtABarLinePlaysItsOwnDownbeatInEveryBlockAlignment)
{
    tv::Pattern before, after;
    setStep (before, 0, 0);
    for (int s = 0; s < 16; ++s)
        setStep (before, 2, s);
    setStep (after, 1, 0);
    // The first block is 1 to 64 samples long and the rest are 64, so the bar line at 96000 falls
    // at every offset within a block.
    for (int first = 1; first <= 64; ++first)
    {
        Player p;
        // Pulling some sixteenths early makes the engine decide hits ahead of their steps, so a
        // hit of the old pattern could be scheduled across the switch.
        pullEarly (p);
        std::vector<int64_t> kicks, snares, hatsAfter;
        juce::MidiBuffer midi;
        std::vector<float> l (64), r (64);
        const tv::LoopData* loops[4] { p.loop.get(), nullptr, nullptr, nullptr };
        for (int64_t t = 0; t < 2 * bar;)
        {
            const int n = t == 0 ? first : 64;
            // The block that holds the bar line plays the new pattern, as the chain switches.
            const auto& pat = t + n > bar ? after : before;
            midi.clear();
            p.engine.renderBlock (l.data(), r.data(), n, loops, pat, (double) t * p.bps, p.bps, true, 0.0f, p.groove,
                                  &midi, false, nullptr, p.friction);
            for (const auto meta : midi)
                if (meta.data[0] == 0x90)
                {
                    const int64_t at = t + meta.samplePosition;
                    // Events at or past two bars are skipped, so only the new pattern's first
                    // downbeat is counted.
                    if (at >= 2 * bar)
                        continue;
                    if (meta.data[1] == 36)
                        kicks.push_back (at);
                    else if (meta.data[1] == 37)
                        snares.push_back (at);
                    else if (meta.data[1] == 38 && at >= bar)
                        hatsAfter.push_back (at);
                }
            t += n;
        }
        // The old pattern has its kick only at 0, and the new one has lane 1 only on step 0. So
        // the result is one kick, one snare exactly at the bar line, and no old-pattern hats in
        // bar 2.
        EXPECT_EQ (kicks, std::vector<int64_t> { 0 }) << "first block " << first;
        EXPECT_EQ (snares, std::vector<int64_t> { bar }) << "first block " << first;
        EXPECT_TRUE (hatsAfter.empty()) << "first block " << first;
    }
}

TEST (EngineClock, LoopBackAndStopTakeBackHitsDecidedAhead)
{
    // 4 beats loops a whole bar. 2 beats loops half a bar, so the kick on step 8 is due exactly at
    // the loop point.
    for (int beats : { 4, 2 })
    {
        const int64_t loopLength = beats * 24000;
        auto setup = [] (Player& p) {
            pullEarly (p);
            setStep (p.pattern, 0, 0);
            setStep (p.pattern, 0, 8);
            for (int s = 0; s < 16; ++s)
                setStep (p.pattern, 2, s);
        };

        // The loop restarts at beat 0: one kick there, and every sixteenth once.
        Player loop;
        setup (loop);
        const auto first = loop.play (loopLength, 512);
        // play starts again from beat 0, which is the loop back. Hits decided ahead near the end
        // must neither sound early nor be repeated.
        const auto second = loop.play (loopLength, 512);
        // One kick per two beats, 48000 samples apart: 0 and 48000 for 4 beats, only 0 for 2
        // beats.
        const auto kicks = every (48000, beats / 2);
        EXPECT_EQ (first.noteOns (36), kicks) << beats;
        EXPECT_EQ (second.noteOns (36), kicks) << beats;
        // Four sixteenths per beat, each sounding exactly once after the loop back.
        EXPECT_EQ (second.noteOns (38).size(), (size_t) (4 * beats)) << beats;

        // Stopped right where the next kick is due: nothing sounds after the stop.
        Player stop;
        setup (stop);
        stop.play (loopLength, 512);
        const auto stopped = stop.play (bar, 512, false);
        for (const auto& m : stopped.midi)
            EXPECT_NE (m.status, 0x90) << beats << " at " << m.sample;
    }
}
