/*
 * Checks BeatEngine voice playback, both directly and through the Player fixture. The tests cover
 * the envelope, choke fades, voice stealing at sixteen voices, pitch and length clamping, rejected
 * events, interlock ducking, the ping-pong echo timing, guards against an unusable rate, tempo or
 * position, dropping the queued hits of a swapped loop, allocation-free rendering, and per-step fx
 * lock lanes. The helper hit builds a HitEvent, and ringOut then renders with the transport
 * stopped, so that only the started voices and the echo are heard.
 */
#include "EngineFixture.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{
// Builds an event whose piece index is the lane number, at full level unless told otherwise.
tv::HitEvent hit (const tv::LoopData* loop, int lane, float level = 1.0f)
{
    tv::HitEvent e;
    e.loop = loop;
    e.lane = lane;
    e.piece = lane;
    e.level = level;
    return e;
}

// Renders n samples with the transport stopped: only the sounding voices and the echo play.
void ringOut (tv::BeatEngine& engine, const tv::LoopData* loop, int n, std::vector<float>* leftOut = nullptr)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);
    // Only slot 0 holds a loop.
    const tv::LoopData* loops[4] { loop, nullptr, nullptr, nullptr };
    tv::Pattern empty;
    // An empty pattern with the transport off (false), so no step can start a new voice.
    engine.renderBlock (l.data(), r.data(), n, loops, empty, 0.0, bps120, false, 0.0f, {}, nullptr, false, nullptr, {});
    if (leftOut != nullptr)
        *leftOut = l;
}
} // namespace

TEST (EngineVoices, PlainVoiceIsThePieceTimesItsEnvelope)
{
    tv::BeatEngine engine;
    auto loop = makeLoop();
    // Starts lane 2 at half level at sample 0.
    engine.startVoice (hit (loop.get(), 2, 0.5f), 0);
    std::vector<float> out;
    ringOut (engine, loop.get(), 9000, &out);
    // Attack over 72 samples, then piece level 0.3 × 0.5, a 288-sample release before 8000.
    EXPECT_NEAR (out[36], 0.15f * 0.5f, 1e-5f);
    EXPECT_NEAR (out[1000], 0.15f, 1e-6f);
    EXPECT_NEAR (out[7000], 0.15f, 1e-6f);
    EXPECT_LT (out[7900], 0.15f * 0.5f);
    // Once the release ends before sample 8000, the output is silent and the voice is freed.
    EXPECT_EQ (out[8500], 0.0f);
    EXPECT_EQ (engine.activeVoiceCount(), 0);
}

TEST (EngineVoices, ChokeFadesTheLanesPreviousHitOver4Ms)
{
    tv::BeatEngine engine;
    auto loop = makeLoop (1, 40000);
    engine.startVoice (hit (loop.get(), 2), 0);
    // Lane 3 takes the second slot.
    engine.startVoice (hit (loop.get(), 3), 0);
    ringOut (engine, loop.get(), 100);
    // A second lane-2 hit chokes slot 0. 192 samples is 4 ms at 48 kHz, and the new voice takes
    // slot 2.
    engine.startVoice (hit (loop.get(), 2), 0);
    EXPECT_EQ (engine.voice (0).fadeRemaining, 192);
    EXPECT_EQ (engine.voice (1).fadeRemaining, 0); // another lane is not touched
    EXPECT_EQ (engine.voice (2).fadeRemaining, 0);
    // After 191 of the 192 fade samples, the voice is still active. The next sample ends it.
    ringOut (engine, loop.get(), 191);
    EXPECT_TRUE (engine.voice (0).active);
    ringOut (engine, loop.get(), 1);
    EXPECT_FALSE (engine.voice (0).active);
    EXPECT_TRUE (engine.voice (1).active);
    EXPECT_TRUE (engine.voice (2).active);
}

TEST (EngineVoices, SeventeenthHitStealsTheOldestVoiceWithoutFade)
{
    tv::BeatEngine engine;
    auto loop = makeLoop (1, 40000);
    // Six lanes over sixteen hits, so each repeat on a lane chokes the lane's earlier voice. Those
    // fading voices still fill slots, which brings the count to 16.
    for (int i = 0; i < 16; ++i)
    {
        engine.startVoice (hit (loop.get(), i % 6), 0);
        ringOut (engine, loop.get(), 8); // ages 128, 120, ... (the chokes' fades are still running)
    }
    ASSERT_EQ (engine.activeVoiceCount(), 16);
    // The seventeenth hit replaces slot 0, the oldest at age 128, with no fade and with age and
    // level reset.
    engine.startVoice (hit (loop.get(), 5, 0.33f), 0);
    EXPECT_EQ (engine.activeVoiceCount(), 16);
    EXPECT_EQ (engine.voice (0).lane, 5);
    EXPECT_FLOAT_EQ (engine.voice (0).level, 0.33f);
    EXPECT_EQ (engine.voice (0).age, 0);
    EXPECT_EQ (engine.voice (0).fadeRemaining, 0);
}

TEST (EngineVoices, PitchLengthAndBadEvents)
{
    tv::BeatEngine engine;
    auto loop = makeLoop();
    struct Case { const char* name; int semitones; int piece; float lengthFraction; bool starts; double ratio; int length; };
    // Semitones are held to ±64. A length fraction of 0 is raised to 0.05, which gives 0.05 × 8000
    // = 400 samples. Piece indices outside the loop start nothing.
    const Case cases[] = {
        { "octave up", 12, 1, 1.0f, true, 2.0, 8000 },
        { "huge offset is held to 64 semitones", 100000, 1, 1.0f, true, std::pow (2.0, 64.0 / 12.0), 8000 },
        { "huge negative offset", -100000, 1, 1.0f, true, std::pow (2.0, -64.0 / 12.0), 8000 },
        { "length fraction floor 0.05", 0, 1, 0.0f, true, 1.0, 400 },
        { "piece index past the loop", 0, 99, 1.0f, false, 0, 0 },
        { "negative piece index", 0, -1, 1.0f, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // prepare clears the voices, so each case starts with none active and its voice lands in
        // slot 0.
        engine.prepare (rate);
        auto e = hit (loop.get(), 1);
        e.semitones = c.semitones;
        e.piece = c.piece;
        e.lengthFraction = c.lengthFraction;
        engine.startVoice (e, 0);
        EXPECT_EQ (engine.activeVoiceCount(), c.starts ? 1 : 0) << c.name;
        if (! c.starts)
            continue;
        EXPECT_NEAR (engine.voice (0).pitchRatio, c.ratio, 1e-9) << c.name;
        EXPECT_EQ (engine.voice (0).length, c.length) << c.name;
        std::vector<float> out;
        ringOut (engine, loop.get(), 4000, &out);
        // Even at the extreme pitch ratios, every sample stays finite.
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); })) << c.name;
    }

    // An event with no loop starts nothing.
    engine.startVoice (hit (nullptr, 1), 0);
    EXPECT_EQ (engine.activeVoiceCount(), 0);
}

TEST (EngineVoices, InterlockDucksAndCutsHigherLanesFromItsOwnGenerator)
{
    tv::BeatEngine engine;
    auto loop = makeLoop (1, 40000);
    tv::FrictionSettings friction;
    friction.interlock = 0.8f;
    std::vector<float> l (64), r (64);
    const tv::LoopData* loops[4] { loop.get(), nullptr, nullptr, nullptr };
    tv::Pattern empty;
    // This render hands the friction settings, with interlock 0.8, to the engine. The startVoice
    // calls below take no settings, so they use what this render left.
    engine.renderBlock (l.data(), r.data(), 64, loops, empty, 0.0, bps120, false, 0.0f, {}, nullptr, false, nullptr,
                        friction);

    // The generator starts at 0x2545f491 and is never reseeded, also not by prepare.
    uint32_t state = 0x2545f491u;
    for (int round = 0; round < 3; ++round)
    {
        engine.prepare (rate);
        for (int lane = 1; lane < 6; ++lane)
            engine.startVoice (hit (loop.get(), lane), 0);
        auto kick = hit (loop.get(), 0);
        kick.sendMidi = true;
        // The kick on lane 0 then ducks the higher lanes and may cut them.
        engine.startVoice (kick, 0);

        for (int lane = 1; lane < 6; ++lane)
        {
            EXPECT_EQ (engine.duckLevel[lane], 1.0f);
            EXPECT_EQ (engine.duckFreq[lane], 110.0f);
            // Steps a local copy of the engine's linear congruential generator once per lane, in
            // lane order. The top 24 bits, scaled to [0, 1), decide the cut.
            state = state * 1664525u + 1013904223u;
            const bool cut = 0.35f > (float) (state >> 8) * (1.0f / 16777216.0f);
            // A cut lane fades over 144 samples, which is 3 ms. An uncut lane keeps playing
            // unfaded.
            EXPECT_EQ (engine.voice (lane - 1).fadeRemaining, cut ? 144 : 0) << "round " << round << " lane " << lane;
        }
        // The kick's own lane is not ducked.
        EXPECT_EQ (engine.duckLevel[0], 0.0f);
    }
}

TEST (EngineEcho, RepeatsEveryDottedEighthAlternatingSidesDarkerAndQuieter)
{
    tv::PingPongEcho echo;
    echo.prepare (rate);
    const int n = 60000;
    std::vector<float> sendL ((size_t) n), sendR ((size_t) n), outL ((size_t) n), outR ((size_t) n);
    // A single unit impulse is sent on both sides at sample 0.
    sendL[0] = sendR[0] = 1.0f;
    for (int t = 0; t < n; t += 512)
    {
        const int m = std::min (512, n - t);
        echo.process (sendL.data() + t, sendR.data() + t, outL.data() + t, outR.data() + t, m, bps120);
    }
    auto peakAt = [] (const std::vector<float>& v, int from, int to) {
        return (int) (std::max_element (v.begin() + from, v.begin() + to,
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); })
                      - v.begin());
    };
    // 120 BPM: three 16ths = 0.375 s = 18000 samples.
    EXPECT_EQ (peakAt (outL, 0, 30000), 18000);
    // The first repeat comes back at full level on the left only, with nothing before it.
    EXPECT_FLOAT_EQ (outL[18000], 1.0f);
    EXPECT_EQ (*std::max_element (outL.begin(), outL.begin() + 18000), 0.0f);
    // The right side stays silent through the first repeat.
    EXPECT_EQ (*std::max_element (outR.begin(), outR.begin() + 30000), 0.0f);
    const int second = peakAt (outR, 30000, 48000);
    // The second repeat comes after another 18000 samples on the right. The darkening filter may
    // move its peak a few samples.
    EXPECT_NEAR (second, 36000, 8);
    EXPECT_LT (outR[(size_t) second], 0.55f);
    EXPECT_GT (outR[(size_t) second], 0.05f);
    const int third = peakAt (outL, 48000, n);
    EXPECT_NEAR (third, 54000, 16);
    // The third repeat returns to the left at 54000, and each pass scales the level below 0.55.
    EXPECT_LT (outL[(size_t) third], outR[(size_t) second] * 0.55f);
}

TEST (EngineSafety, UnusableRateTempoOrPositionPlaysNothing)
{
    struct Case { const char* name; double rate, position, bps; };
    const double nan = std::nan ("");
    const Case cases[] = {
        { "sample rate 0", 0.0, 0.0, bps120 },
        { "non-finite position", rate, nan, bps120 },
        { "infinite position", rate, INFINITY, bps120 },
        { "non-finite tempo", rate, 0.0, nan },
        { "zero tempo", rate, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Player p;
        // The rate under test replaces the fixture's prepared rate.
        p.engine.prepare (c.rate);
        setStep (p.pattern, 0, 0);
        setStep (p.pattern, 1, 0);
        p.bps = c.bps;
        const auto r = p.play (4096, 512, true, c.position);
        EXPECT_TRUE (r.noteOns (36).empty()) << c.name;
        // The output must be silent as well as having no notes.
        EXPECT_TRUE (std::all_of (r.left.begin(), r.left.end(), [] (float x) { return x == 0.0f; })) << c.name;
    }

    // Rendering without prepare works at 48 kHz.
    Player fresh;
    // A default-constructed engine that was never prepared.
    fresh.engine = tv::BeatEngine();
    setStep (fresh.pattern, 0, 0);
    EXPECT_EQ (fresh.play (1024, 256).noteOns (36), std::vector<int64_t> { 0 });
}

TEST (EngineSafety, QueuedHitsOfALoopThatLeftItsSlotNeverStart)
{
    // One step per bar with four ratchet hits: three wait in the queue for later blocks.
    auto setup = [] (Player& p) {
        // Rate 7 with one step gives 0.25 steps per beat, so there is one step per bar. The four
        // ratchet hits then fall 24000 samples apart.
        p.pattern.lanes[1].rate = 7;
        p.pattern.lanes[1].steps = 1;
        setStep (p.pattern, 1, 0);
        p.pattern.lanes[1].step[0].ratchet = 4;
    };
    Player kept;
    setup (kept);
    EXPECT_EQ (kept.play (bar, 1024).noteOns (37), (std::vector<int64_t> { 0, 24000, 48000, 72000 }));

    Player swapped;
    setup (swapped);
    // The first 1024-sample block plays the hit at 0 and queues the other three.
    auto first = swapped.play (1024, 1024);
    EXPECT_EQ (first.noteOns (37), std::vector<int64_t> { 0 });
    EXPECT_EQ (swapped.engine.queuedEventCount(), 3);
    // The slot now holds another loop. Like the processor's retired-loop list, keep the old one
    // alive: the voice started at 0 still plays from it.
    const auto retired = swapped.loop;
    swapped.loop = makeLoop();
    // Continues from where the first block ended, in beats.
    auto rest = swapped.play (bar - 1024, 1024, true, 1024 * bps120);
    EXPECT_TRUE (rest.noteOns (37).empty());
    // The queue is emptied without starting any of the old loop's hits.
    EXPECT_EQ (swapped.engine.queuedEventCount(), 0);
}

TEST (EngineRealtime, RenderingNeverAllocatesOrFrees)
{
    Player p;
    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        p.pattern.lanes[lane].rate = 4;
        p.pattern.lanes[lane].echo = 0.5f;
        p.pattern.lanes[lane].filter = lane % 2 == 0 ? 0.2f : 0.8f;
        p.pattern.lanes[lane].drive = 0.5f;
        for (int s = 0; s < 16; ++s)
            setStep (p.pattern, lane, s);
        p.pattern.lanes[lane].step[3].ratchet = 4;
        p.pattern.lanes[lane].step[5].fxA = 3;
        p.pattern.lanes[lane].step[5].fxAmountA = 0.5f;
    }
    // Aggregate initialisation, so the values follow the declaration order of the groove and
    // friction fields.
    p.groove = { 3, 0.6f, 0.8f, 0.5f, 0.6f, 0.5f, 2, 0.5f, 3, nullptr, 0.0f };
    p.friction = { { 0, 5, 10, 15, 20, 25 }, 0.5f, 2.0f, 0.9f, 0.5f, 0.5f, 0.5f, false };
    p.pattern.lanes[2].echoFill = true;

    // The block sizes include 1, odd sizes and sizes past 16384, to exercise every split of a
    // block.
    const int maxBlock = 40000;
    std::vector<float> l ((size_t) maxBlock), r ((size_t) maxBlock);
    std::vector<std::vector<float>> fx (12, std::vector<float> ((size_t) maxBlock));
    float* fxPtr[12];
    for (int e = 0; e < 12; ++e)
        fxPtr[e] = fx[(size_t) e].data();
    juce::MidiBuffer midi;
    // Reserves room in advance, so adding MIDI events during rendering does not grow the buffer.
    midi.ensureSize (64 * 1024);
    const tv::LoopData* loops[4] { p.loop.get(), p.loop.get(), nullptr, nullptr };

    // Counting starts only now, after all the setup allocations.
    testsupport::ScopedAllocCounter counter;
    double pos = 0.0;
    int maxVoices = 0;
    for (int block : { 1, 64, 512, 4097, 16384, 16385, 40000, 512, 512 })
        for (int rep = 0; rep < 20; ++rep)
        {
            midi.clear();
            p.engine.renderBlock (l.data(), r.data(), block, loops, p.pattern, pos, bps120, true, 0.3f, p.groove, &midi,
                                  rep % 2 == 0, fxPtr, p.friction);
            pos += block * bps120;
            maxVoices = std::max (maxVoices, p.engine.activeVoiceCount());
        }
    midi.clear();
    // A final block with the transport stopped must not allocate either.
    p.engine.renderBlock (l.data(), r.data(), 512, loops, p.pattern, pos, bps120, false, 0.3f, p.groove, &midi, false,
                          fxPtr, p.friction);
    const auto counts = counter.counts();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_GE (maxVoices, 6) << "the dense beat keeps many voices busy";
}

TEST (EngineStepFx, LocksHoldForOneStepAndOtherwiseReadMinusOne)
{
    Player p;
    setStep (p.pattern, 1, 1);
    auto& s = p.pattern.lanes[1].step[1];
    s.fxA = 4;
    s.fxAmountA = 0.7f;
    s.fxB = 11;
    s.fxAmountB = 0.2f;
    const int n = 16000;
    std::vector<float> l ((size_t) n), r ((size_t) n);
    // Every fx lane is prefilled with 5.0, so each sample the engine writes can be seen.
    std::vector<std::vector<float>> fx (12, std::vector<float> ((size_t) n, 5.0f));
    float* fxPtr[12];
    for (int e = 0; e < 12; ++e)
        fxPtr[e] = fx[(size_t) e].data();
    const tv::LoopData* loops[4] { p.loop.get(), nullptr, nullptr, nullptr };
    p.engine.renderBlock (l.data(), r.data(), n, loops, p.pattern, 0.0, bps120, true, 0.0f, p.groove, nullptr, false,
                          fxPtr, p.friction);
    // Step 1 spans samples 6000 to 11999 at 6000 samples per sixteenth. Outside that step, lane 4
    // reads -1.
    EXPECT_EQ (fx[4][5999], -1.0f);
    EXPECT_FLOAT_EQ (fx[4][6000], 0.7f);
    EXPECT_FLOAT_EQ (fx[4][11999], 0.7f);
    EXPECT_EQ (fx[4][12000], -1.0f);
    EXPECT_FLOAT_EQ (fx[11][9000], 0.2f);
    // Lane 0 has no lock, so it reads -1 even inside the step.
    EXPECT_EQ (fx[0][9000], -1.0f);
}
