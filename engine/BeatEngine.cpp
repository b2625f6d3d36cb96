/*
 * Renders a drum pattern from pieces of up to four loops, sample-exactly, and sends a MIDI note
 * per lane hit. renderBlock cuts the host block into stretches no longer than the send buffers and
 * passes each to renderChunk. renderChunk walks every lane's step grid to the stretch end, plus
 * any groove look-ahead, and triggerStep turns each step into queued HitEvents with sample
 * offsets. The chunk then starts the due events through startVoice and renders voices between
 * event times. State carries across chunks: expectedPosition detects transport jumps,
 * lastClockStep keeps a step from playing twice, and queued events and pending note-offs count
 * down by each chunk's length. midiOut is set only inside renderBlock, and pattern only while a
 * chunk renders.
 */
#include "engine/BeatEngine.h"

#include "engine/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv
{
namespace
{
// Marks a lane with no step counted since the last jump or prepare, so the never-twice rule in
// renderChunk is skipped for it.
constexpr int64_t noStep = std::numeric_limits<int64_t>::min();
// A trigger time so far back (2^62 samples before zero) that the jump rule's half-step test
// passes, while totalSamples minus it stays within int64.
constexpr int64_t longAgo = -(int64_t (1) << 62);
// Bounds a hit's pitch offset both when it is queued and when it is voiced: 64 semitones is a read
// ratio of 2^(64/12), about 40.3.
constexpr int maxPitchSemitones = 64;

// Division rounding toward minus infinity rather than toward zero, so negative bars and steps fall
// into the right cycle. Example: floorDiv (-5, 4) has q = -1 and remainder -1 with differing
// signs, so it gives -2. b must not be zero.
int64_t floorDiv (int64_t a, int64_t b) noexcept
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

double stepsPerBeatOf (const Lane& lane) noexcept { return rateStepsPerBeat (lane.rate, lane.steps); }

// Lanes hold 32 steps; a longer count from a foreign pattern must not read past them.
int laneLength (const Lane& lane) noexcept { return std::clamp ((int) lane.steps, 1, maxSteps); }

// A piece index below zero means the step names no piece, so it cannot sound even when switched
// on.
bool hasSound (const Step& s) noexcept { return s.on && s.piece >= 0; }
} // namespace

// Finds the lane's step at a beat on its own grid. Non-finite or huge step positions are refused
// before the cast to int64. With exact, the beat must lie within 1e-6 of a step: at 4 steps per
// beat, beat 0.5 gives step 2, while beat 0.6 (p = 2.4) is true only without exact, through step
// 2's span. wrapMod maps negative steps onto the lane's end.
bool Lane::hitsAt (double beats, bool exact) const noexcept
{
    const double p = stepsPerBeatOf (*this) * beats;
    if (! std::isfinite (p) || std::abs (p) > 1e15)
        return false;
    const double k = std::floor (p + 1e-6);
    if (exact && std::abs (p - k) > 1e-6)
        return false;
    return hasSound (step[wrapMod ((int64_t) k, (int64_t) laneLength (*this))]);
}

BeatEngine::BeatEngine()
{
    // Usable before the host prepares it.
    prepare (48000.0);
}

// Clears every voice, queued event, clock, duck and pending note-off, even when the rate is
// unusable. The buffers and coefficients below change only for a usable rate.
void BeatEngine::prepare (double rate)
{
    rateUsable = rate > 0.0 && std::isfinite (rate);
    for (auto& v : voices)
        v = Voice();
    for (auto& e : events)
        e = HitEvent();
    eventCount = 0;
    // Far from any reachable position, so the first playing chunk counts as a jump and places
    // every lane afresh.
    expectedPosition = -1e9;
    std::fill (std::begin (pendingNoteOff), std::end (pendingNoteOff), -1);
    reset();
    totalSamples = 0;
    std::fill (std::begin (lastClockStep), std::end (lastClockStep), noStep);
    std::fill (std::begin (aheadPending), std::end (aheadPending), false);
    // Every lane then passes the jump rule's test for time since its last hit.
    std::fill (std::begin (lastTriggerTime), std::end (lastTriggerTime), longAgo);
    std::fill (std::begin (duckLevel), std::end (duckLevel), 0.0f);
    // Each lane's duck filter starts at its own band until a lower lane's hit sets it.
    std::copy (std::begin (laneBandHz), std::end (laneBandHz), std::begin (duckFreq));
    std::fill (std::begin (stepFxRemain), std::end (stepFxRemain), 0);
    if (! rateUsable)
        return; // keeps the buffers of the last usable rate; renders silence
    sampleRate = rate;
    // Per-sample pump decay with a 90 ms time constant: after 0.09 * sampleRate samples the
    // envelope has fallen to 1/e.
    pumpDecay = std::exp (-1.0f / (float) (sampleRate * 0.09));
    echo.prepare (sampleRate);
    // Sized to sendLength, the longest stretch renderBlock ever hands to renderChunk.
    sendL.assign ((size_t) sendLength, 0.0f);
    sendR.assign ((size_t) sendLength, 0.0f);
}

// Restarts the per-pattern memory triggerStep keeps: piece rotation counters, echo-fill loops, run
// counters, roll flags and recent hits. Voices and queued events are left alone. prepare calls it,
// and so does every transport jump.
void BeatEngine::reset() noexcept
{
    std::fill (std::begin (pieceCounter), std::end (pieceCounter), 0u);
    std::fill (std::begin (lastLoop), std::end (lastLoop), nullptr);
    std::fill (std::begin (lastPiece), std::end (lastPiece), 0);
    pumpEnv = 0.0f;
    std::fill (std::begin (runCounter), std::end (runCounter), 0);
    std::fill (std::begin (previousStep), std::end (previousStep), longAgo);
    std::fill (std::begin (rollPending), std::end (rollPending), false);
    // -1e9 matches no step beat a transport near zero reaches, so no stale flam is found after a
    // reset.
    for (auto& lane : recentHits)
        std::fill (std::begin (lane), std::end (lane), -1e9);
    std::fill (std::begin (recentIndex), std::end (recentIndex), 0);
}

int BeatEngine::activeVoiceCount() const noexcept
{
    int n = 0;
    for (const auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

// Does nothing outside renderBlock, where midiOut is null. The sample is relative to the current
// stretch; midiBase turns it into an offset in the host's block.
void BeatEngine::addMidi (uint8_t status, int note, int velocity, int sample) noexcept
{
    if (midiOut == nullptr)
        return;
    const uint8_t bytes[3] { status, (uint8_t) note, (uint8_t) velocity };
    midiOut->addEvent (bytes, 3, midiBase + sample);
}

// Sends every lane's pending note-off at the stretch start, so no note hangs when the transport
// stops or the rate is unusable.
void BeatEngine::flushNoteOffs() noexcept
{
    for (int lane = 0; lane < numLanes; ++lane)
        if (pendingNoteOff[lane] >= 0)
        {
            // Lane notes run upward from 36, one per lane, the same numbers startVoice uses for
            // note-ons.
            addMidi (0x80, 36 + lane, 0, 0);
            pendingNoteOff[lane] = -1;
        }
}

// Queued events and echo-fill memory can outlive a loop's place in the slots. Only pointers among
// this block's four loops may be dereferenced, and only the pointer values are compared.
bool BeatEngine::isBlockLoop (const LoopData* loop) const noexcept
{
    if (loop == nullptr)
        return false;
    for (auto* l : blockLoops)
        if (l == loop)
            return true;
    return false;
}

void BeatEngine::renderBlock (float* outL, float* outR, int numSamples, const LoopData* const* loops,
                              const Pattern& pat, double position, double bps, bool playing, float swing,
                              const GrooveSettings& groove, juce::MidiBuffer* midi, bool fill,
                              float* const* stepFx, const FrictionSettings& friction) noexcept
{
    // An empty block or missing output leaves every piece of state untouched, pending note-offs
    // included.
    if (numSamples <= 0 || outL == nullptr || outR == nullptr)
        return;

    midiOut = midi;
    midiBase = 0;
    // An unusable rate renders silence. Step-effect lanes get -1, the value renderChunk also
    // writes where no step lock is running.
    if (! rateUsable)
    {
        std::fill (outL, outL + numSamples, 0.0f);
        std::fill (outR, outR + numSamples, 0.0f);
        if (stepFx != nullptr)
            for (int e = 0; e < 12; ++e)
                std::fill (stepFx[e], stepFx[e] + numSamples, -1.0f);
        if (midi != nullptr)
            flushNoteOffs();
        midiOut = nullptr;
        return;
    }

    // A transport we cannot place on the beat grid plays no new steps.
    if (! std::isfinite (position) || std::abs (position) > 1e12 || ! std::isfinite (bps) || bps <= 0.0)
        playing = false;

    // loops, when given, must hold four entries, one per slot.
    for (int i = 0; i < 4; ++i)
        blockLoops[i] = loops != nullptr ? loops[i] : nullptr;
    fillFlag = fill;
    frictionCopy = friction;

    // Long blocks are rendered in stretches the send buffers hold, so an offline bounce sounds
    // like real time.
    float* fx[12] {};
    // Each stretch starts at its own beat position: bps is in beats per sample, so a stretch
    // starting 1024 samples in starts 1024 * bps beats later.
    for (int start = 0; start < numSamples; start += sendLength)
    {
        const int n = std::min (sendLength, numSamples - start);
        if (stepFx != nullptr)
            for (int e = 0; e < 12; ++e)
                fx[e] = stepFx[e] + start;
        midiBase = start;
        // Event offsets, clocks and note-offs carry from one stretch into the next exactly as they
        // would across host blocks.
        renderChunk (outL + start, outR + start, n, blockLoops, pat, position + (double) start * bps, bps, playing,
                     swing, groove, stepFx != nullptr ? fx : nullptr);
    }
    // The host's MIDI buffer is never written after this call returns.
    midiOut = nullptr;
    midiBase = 0;
}

void BeatEngine::renderChunk (float* outL, float* outR, int n, const LoopData* const* loops, const Pattern& pat,
                              double position, double bps, bool playing, float swing, const GrooveSettings& groove,
                              float* const* stepFx) noexcept
{
    beatsPerSample = bps;
    GrooveSettings g = groove;
    // lockGroove sets dejavu full, so triggerStep's cycle repeats are as strong as they can be.
    if (frictionCopy.lockGroove)
        g.dejavu = 1.0f;

    // Hits decided ahead for steps the transport never reached are taken back when it jumps or
    // stops: a loop-back or a stop must not sound the step that would have come next.
    const bool jump = playing && std::abs (position - expectedPosition) > 0.01;
    if (jump || ! playing)
        dropUnreachedHits (expectedPosition);
    else
        for (int lane = 0; lane < numLanes; ++lane)
            aheadPending[lane] = aheadPending[lane] && aheadBeat[lane] >= position - 1e-9;

    if (playing)
    {
        expectedPosition = position + n * bps;
        if (jump)
            reset();
        const double blockEnd = expectedPosition - 1e-9;

        // Steps the groove template pulls early are looked at ahead of time, on every lane alike,
        // so steps on one beat are always decided in one block and in lane order, and their hits
        // land on the same samples whatever the host's block size. Every template leaves the
        // first sixteenth of a bar in place, so the look-ahead stops short of the next bar line:
        // a pattern that takes over there decides its own downbeat.
        double lookEnd = blockEnd;
        if (g.grooveTemplate != nullptr && g.dnaAmount > 0.0f)
        {
            float earliest = 0.0f;
            for (int k = 0; k < 16; ++k)
                earliest = std::min (earliest, g.grooveTemplate[k]);
            // The look-ahead is how far the earliest template entry can pull a step. Example:
            // earliest -0.4 and dnaAmount 0.5 look 0.05 beat past the chunk end.
            const double lookahead = (double) g.dnaAmount * -(double) earliest * 0.25; // a quarter beat per step
            // The next multiple of 4 beats strictly after blockEnd: 7.9 gives 8, and 8.0 gives 12.
            // lookEnd stays between blockEnd and just before that bar line.
            const double nextBar = 4.0 * std::floor (blockEnd / 4.0) + 4.0;
            lookEnd = std::max (blockEnd, std::min (blockEnd + lookahead, nextBar - 1e-9));
        }

        for (int lane = 0; lane < numLanes; ++lane)
        {
            const Lane& ln = pat.lanes[lane];
            const double s = stepsPerBeatOf (ln);
            const double L = 1.0 / s;
            const double p = s * position;
            // The first step at or after the chunk start. The 1e-7 keeps a step whose beat the
            // position overshoots by rounding: p = 3.00000005 still gives step 3.
            int64_t j = (int64_t) std::ceil (p - 1e-7);
            if (jump)
            {
                // On a jump landing less than a quarter step past step a, that step plays at once
                // instead of being lost, unless the lane hit within the last half step. That test
                // keeps a step that just sounded from sounding again. Example: a jump to p = 4.1
                // plays step 4 at offset 0.
                const double a = std::floor (p + 1e-7);
                if (p - a < 0.25 && (double) (totalSamples - lastTriggerTime[lane]) >= 0.5 * L / bps)
                    j = (int64_t) a;
                // The jump starts a fresh count, so the never-twice rule does not carry across it.
                lastClockStep[lane] = noStep;
            }
            if (lastClockStep[lane] != noStep)
            {
                // Never a step twice. The last step was counted on the grid of its own time; a
                // rate or length change since then counts it again on this one, so only a step at
                // or before that moment is skipped.
                int64_t next = lastClockStep[lane] + 1;
                // Converts the last step onto the new grid. Example: step 7 at 4 steps per beat
                // (beat 1.75), now 2 steps per beat: floor (3.5) + 1 = 4, the step at beat 2.
                if (lastClockRate[lane] != s)
                    next = (int64_t) std::floor ((double) lastClockStep[lane] / lastClockRate[lane] * s + 1e-6) + 1;
                j = std::max (j, next);
            }
            // Groove timing applies only to rate-0 lanes other than the kick.
            const bool dna = g.grooveTemplate != nullptr && g.dnaAmount > 0.0f && ln.rate == 0 && lane != 0;
            for (; (double) j * L < lookEnd; ++j)
            {
                lastClockStep[lane] = j;
                lastClockRate[lane] = s;
                queueingAhead = (double) j * L >= blockEnd;
                queueingBeat = (double) j * L;
                // The first ahead step of a lane records its beat and the lane's previous trigger
                // time, so dropUnreachedHits can undo it if the transport never arrives.
                if (queueingAhead && ! aheadPending[lane])
                {
                    aheadPending[lane] = true;
                    aheadBeat[lane] = queueingBeat;
                    aheadRestore[lane] = lastTriggerTime[lane];
                }
                // Samples from the chunk start, clamped to 0 for a step played late after a jump.
                double o = std::max (0.0, ((double) j * L - position) / bps);
                // Odd steps of rate-0 and rate-1 lanes are swung later, by up to a third of a step
                // at swing 1.
                if ((ln.rate == 0 || ln.rate == 1) && (j & 1) != 0)
                    o += swing * 0.33 * L / bps;
                if (dna)
                    o = std::max (0.0, o + g.dnaAmount * g.grooveTemplate[wrapMod (j, (int64_t) 16)] * L / bps);
                // A hair under a whole sample counts as that sample, so rounding in the host
                // position never moves a hit between block sizes.
                triggerStep (pat, loops, lane, j, L, (int) (o + 1e-4), L / bps, g);
            }
            // Only steps decided inside the loop above are marked ahead.
            queueingAhead = false;
        }
    }
    else
    {
        // Stopped: the next playing chunk counts as a jump.
        expectedPosition = -1e9;
        if (midiOut != nullptr)
            flushNoteOffs();
    }

    totalSamples += n;
    pumpAmount = g.pump;
    using FVO = juce::FloatVectorOperations;
    FVO::clear (outL, n);
    FVO::clear (outR, n);
    // Voices write to the send buffers, and processEcho runs, only when both buffers hold the
    // whole chunk.
    sendAvailable = (int) sendL.size() >= n && (int) sendR.size() >= n;
    if (sendAvailable)
    {
        FVO::clear (sendL.data(), n);
        FVO::clear (sendR.data(), n);
    }
    // Lets startVoice and renderVoices read each lane's filter, drive and echo; cleared again once
    // the chunk is rendered.
    pattern = &pat;

    if (stepFx != nullptr)
        for (int e = 0; e < 12; ++e)
            FVO::fill (stepFx[e], -1.0f, n);

    // Alternates two phases until the chunk is done: start every event due at or before t, then
    // render voices up to the next later event or the chunk end.
    for (int t = 0; t < n;)
    {
        // Due hits start in the order of their time, lane and queuing, not of their places in
        // the queue, so voice slots and interlock draws do not depend on the block size.
        for (;;)
        {
            int next = -1;
            for (int i = 0; i < eventCount; ++i)
            {
                const HitEvent& e = events[i];
                if (e.sampleOffset > t)
                    continue;
                // The earliest offset wins, then the lower lane, then the earlier queuing. Removal
                // moves the last event into the freed slot, so array position carries no order.
                if (next < 0 || e.sampleOffset < events[next].sampleOffset
                    || (e.sampleOffset == events[next].sampleOffset
                        && (e.lane < events[next].lane
                            || (e.lane == events[next].lane && eventSeq[i] < eventSeq[next]))))
                    next = i;
            }
            if (next < 0)
                break;
            // Copied before its slot is overwritten by the last event.
            const HitEvent e = events[next];
            --eventCount;
            events[next] = events[eventCount];
            eventSeq[next] = eventSeq[eventCount];
            eventAhead[next] = eventAhead[eventCount];
            eventBeat[next] = eventBeat[eventCount];
            // A loop that left its slot since the hit was queued may already be gone.
            if (isBlockLoop (e.loop))
                startVoice (e, t);
        }
        int end = n;
        for (int i = 0; i < eventCount; ++i)
            if (events[i].sampleOffset > t)
                end = std::min (end, events[i].sampleOffset);

        const int len = end - t;
        renderVoices (outL + t, outR + t, len, t);
        if (stepFx != nullptr)
            for (int e = 0; e < 12; ++e)
                if (stepFxRemain[e] > 0)
                {
                    // A step lock fills its effect lane for its remaining length, which carries
                    // into later stretches and chunks.
                    const int m = std::min (stepFxRemain[e], len);
                    FVO::fill (stepFx[e] + t, stepFxValue[e], m);
                    stepFxRemain[e] -= m;
                }
        t = end;
    }

    // Events left for later become relative to the next chunk: an offset of 1300 in a 1024-sample
    // chunk becomes 276.
    for (int i = 0; i < eventCount; ++i)
        events[i].sampleOffset -= n;

    // The echo runs after every voice has written its send.
    if (sendAvailable)
        processEcho (outL, outR, n, bps);

    pattern = nullptr;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        int& off = pendingNoteOff[lane];
        if (off < 0)
            continue;
        // A note-off due in this chunk goes out at its own offset; a later one counts down, so 300
        // in a 256-sample chunk becomes 44.
        if (off < n)
        {
            addMidi (0x80, 36 + lane, 0, off);
            off = -1;
        }
        else
        {
            off -= n;
        }
    }
}

// With maxEvents already queued, the event is dropped. Sequence, ahead flag and step beat go
// alongside for ordering and for dropUnreachedHits.
void BeatEngine::queue (const HitEvent& e) noexcept
{
    if (eventCount < maxEvents)
    {
        eventSeq[eventCount] = nextEventSeq++;
        eventAhead[eventCount] = queueingAhead;
        eventBeat[eventCount] = queueingBeat;
        events[eventCount++] = e;
    }
}

// Removes hits decided ahead for steps at or after `reached`, the previous chunk's expected end. i
// is not advanced after a removal, so the event moved into slot i is tested too.
void BeatEngine::dropUnreachedHits (double reached) noexcept
{
    for (int i = 0; i < eventCount;)
    {
        if (eventAhead[i] && eventBeat[i] >= reached - 1e-9)
        {
            --eventCount;
            events[i] = events[eventCount];
            eventSeq[i] = eventSeq[eventCount];
            eventAhead[i] = eventAhead[eventCount];
            eventBeat[i] = eventBeat[eventCount];
        }
        else
        {
            ++i;
        }
    }
    // The lane did not play those steps, so the jump rule sees its last real hit.
    for (int lane = 0; lane < numLanes; ++lane)
        if (aheadPending[lane])
        {
            // A lane's trigger time is restored only if its first ahead step was never reached.
            if (aheadBeat[lane] >= reached - 1e-9)
                lastTriggerTime[lane] = aheadRestore[lane];
            aheadPending[lane] = false;
        }
}

// Turns one step of one lane into queued hits or nothing. It maps the step onto the lane, then
// applies mutation, kick logic, call and response, fills and conditions to decide whether it
// sounds. After choosing the piece it shapes pitch, reverse, level, ratchets and start point, adds
// timing friction, and queues either a dwell roll or one to four hits.
void BeatEngine::triggerStep (const Pattern& pat, const LoopData* const* loops, int laneIndex, int64_t j,
                              double stepLength, int sampleOffset, double samplesPerStep,
                              const GrooveSettings& g) noexcept
{
    const Lane& lane = pat.lanes[laneIndex];
    const int n = laneLength (lane);
    const auto seed = (uint32_t) g.seed;
    const bool isKick = laneIndex == 0;
    const double sr = sampleRate;

    // Position of the step.
    const double beat = (double) j * stepLength;
    // Four beats a bar; the 1e-9 keeps a beat a hair under 8.0 from falling into bar 1.
    const int64_t bar = (int64_t) std::floor (beat / 4.0 + 1e-9);
    const double beatInBar = beat - 4.0 * (double) bar;
    const bool onBarLine = std::abs (beatInBar) < 1e-6;
    const int s = std::max (1, (int) samplesPerStep);

    int64_t barRel = bar, jRel = j;
    // Counts the bar and step from the start of the current cycle of ettanBars bars. Example:
    // ettanBars 2, bar 5 and step length 0.25 give cycleStart 4, barRel 1 and jRel = j - 64.
    if (g.ettanBars > 0)
    {
        const int64_t cycleStart = floorDiv (bar, g.ettanBars) * g.ettanBars;
        barRel = bar - cycleStart;
        jRel = j - std::llround ((double) cycleStart * 4.0 / stepLength);
    }
    // Steps in one cycle: ettanBars bars, or 4 bars when ettanBars is 0. Four bars at a quarter
    // beat per step are 64.
    const int64_t cycleSteps = std::max<int64_t> (1, std::llround ((g.ettanBars > 0 ? g.ettanBars : 4) * 4.0 / stepLength));

    int64_t shift = 0;
    // Drift rotates a non-kick lane by one step every barIntervals[drift] bars, with drift capped
    // at 5 and the shift wrapping at the lane length.
    if (! isKick && g.drift > 0)
        shift = wrapMod (floorDiv (barRel, barIntervals[std::min (g.drift, 5)]), (int64_t) n);
    const int idx = (int) wrapMod (jRel + shift, (int64_t) n);
    // Recorded before the mute test, so a muted lane still reports where it is.
    laneStep[laneIndex] = idx;
    if (lane.muted)
        return;

    const Step& step = lane.step[idx];
    const bool stepOn = hasSound (step);
    bool on = stepOn;
    int64_t u = j;
    // With chance dejavu, every later draw for this step is keyed by its place in the cycle, so it
    // repeats the choices made in earlier cycles.
    if (g.dejavu > 0.0f && stepHash (seed, laneIndex, j, 77) < g.dejavu)
        u = wrapMod (g.ettanBars > 0 ? jRel : j, cycleSteps);
    auto h = [&] (int salt) { return stepHash (seed, laneIndex, u, salt); };
    bool forced = false;

    // Live mutation, per two-bar block.
    if (g.mutera > 0.0f)
    {
        int64_t block = floorDiv (barRel, 2);
        if (g.dejavu > 0.0f && stepHash (seed, laneIndex, block * 64 + idx, 78) < g.dejavu)
            block = wrapMod (block, (int64_t) std::max (1, (g.ettanBars > 0 ? g.ettanBars : 4) / 2));
        if (stepHash (seed, laneIndex, block * 64 + idx, 11) < g.mutera * 0.3f)
        {
            if (on)
            {
                if (! isKick)
                    on = false;
            }
            else if (! isKick || h (12) <= 0.5f)
            {
                on = true;
                forced = true;
            }
        }
    }

    // Logic against the kick.
    if (! isKick)
    {
        const Lane& kick = pat.lanes[0];
        // Modes: 1 keeps the step only where the kick hits exactly, 2 adds a hit there, 3 sounds
        // where exactly one of them hits, 4 drops the step anywhere within a kick step's span, and
        // 5 follows the kick one step earlier.
        switch (lane.kickLogic)
        {
            case 1: on = on && kick.hitsAt (beat, true); break;
            case 2:
                if (! on && kick.hitsAt (beat, true))
                    on = forced = true;
                break;
            case 3:
            {
                const bool k = kick.hitsAt (beat, true);
                if (k && ! on)
                    forced = true;
                on = on != k;
                break;
            }
            case 4: on = on && ! kick.hitsAt (beat, false); break;
            case 5:
            {
                const bool k = kick.hitsAt (beat - stepLength, true);
                // Forced where the step itself is off, whatever live mutation made of it.
                forced = k && ! stepOn;
                on = k;
                break;
            }
            default: break;
        }
    }

    // Call and response, fill bars, conditions.
    const int64_t bar4 = wrapMod (bar, (int64_t) 4), bar8 = wrapMod (bar, (int64_t) 8);
    // Call and response: mode 1 sounds only in the first two bars of every four, mode 2 only in
    // the last two.
    if ((lane.callResponse == 1 && bar4 >= 2) || (lane.callResponse == 2 && bar4 < 2))
        return;
    // The eighth bar of every eight is a fill bar. Above fyll 0.6, non-kick lanes fall silent from
    // beat 2 of the bar before it.
    const bool fillBar = g.fyll > 0.0f && bar8 == 7;
    if (g.fyll > 0.6f && bar8 == 6 && beatInBar >= 1.999999999 && ! isKick)
        return;

    bool toEchoFill = false;
    if (! on)
    {
        // In a fill bar, an empty non-kick step sounds with chance fyll * 0.45. A sounding,
        // unforced step must also meet its condition for this pass through the lane.
        if (fillBar && ! isKick && h (13) < g.fyll * 0.45f)
            on = forced = true;
        else
            toEchoFill = true;
    }
    else if (! forced)
    {
        const int64_t cycle = floorDiv (jRel, (int64_t) n);
        if (! stepConditionMet (step.condition, cycle, fillFlag || fillBar, h (61)))
            toEchoFill = true;
    }

    if (toEchoFill)
    {
        // Echo fill repeats the lane's last piece at 0.3 of the lane level and half length, on
        // half the hash's draws, and only while that loop is still in a slot.
        if (lane.echoFill && isBlockLoop (lastLoop[laneIndex]) && h (21) < 0.5f)
        {
            HitEvent e;
            e.sampleOffset = sampleOffset;
            e.lane = laneIndex;
            e.loop = lastLoop[laneIndex];
            e.piece = lastPiece[laneIndex];
            e.level = lane.level * 0.3f;
            e.lengthFraction = 0.5f;
            queue (e);
        }
        return;
    }

    // The piece.
    int slot = 0, piece = -1;
    float level = 0.6f;
    int64_t semis = 0;
    bool rev = false;
    // A forced step takes the lane's most used piece, with ties going to the earliest step.
    // Failing that it takes the first piece of the lane's class in the lowest slot holding one, at
    // level 0.6.
    if (! forced)
    {
        slot = step.slot;
        piece = step.piece;
        level = step.level;
        semis = step.semitones;
        rev = step.reverse;
    }
    else
    {
        // The lane's most used piece, else the first piece of its role in any slot.
        int bestCount = 0;
        for (int a = 0; a < n; ++a)
        {
            const Step& sa = lane.step[a];
            if (! hasSound (sa))
                continue;
            int count = 0;
            for (int b = 0; b < n; ++b)
                if (hasSound (lane.step[b]) && lane.step[b].slot == sa.slot && lane.step[b].piece == sa.piece)
                    ++count;
            if (count > bestCount)
            {
                bestCount = count;
                slot = sa.slot;
                piece = sa.piece;
            }
        }
        if (bestCount == 0)
        {
            for (int sl = 0; sl < 4 && piece < 0; ++sl)
                if (loops[sl] != nullptr && ! loops[sl]->byClass[laneIndex].empty())
                {
                    slot = sl;
                    piece = loops[sl]->byClass[laneIndex].front();
                }
            if (piece < 0)
                return;
        }
    }

    const LoopData* loop = loops[std::clamp (slot, 0, 3)];
    if (loop == nullptr)
        return;
    const auto& list = loop->byClass[laneIndex];
    const int m = (int) list.size();
    // pieceChoice 1 cycles through the lane's class list with a counter, 2 picks from it by hash,
    // and anything else keeps the chosen piece.
    if (m > 0)
    {
        if (lane.pieceChoice == 1)
            piece = list[(size_t) wrapMod ((int64_t) pieceCounter[laneIndex]++, (int64_t) m)];
        else if (lane.pieceChoice == 2)
            piece = list[(size_t) std::clamp ((int) (h (41) * (float) m), 0, m - 1)];
    }
    // Refuses -1 and any index beyond this loop's pieces.
    if (piece < 0 || piece >= (int) loop->pieces.size())
        return;

    bool startJump = false;
    // Turing friction, never on a kick bar line. A kick only moves to a neighbouring piece;
    // another lane does that below r 0.62, reverses below 0.8, jumps its start below 0.9, and
    // otherwise shifts -12 semitones (h (134) below 0.7) or +7.
    if (frictionCopy.turing > 0.0f && ! (isKick && onBarLine))
    {
        const float weight = isKick ? 0.18f : 0.6f;
        if (h (131) < weight * frictionCopy.turing)
        {
            const float r = h (132);
            if (isKick || r < 0.62f)
            {
                if (m > 1)
                {
                    int place = 0;
                    for (int q = 0; q < m; ++q)
                        if (list[(size_t) q] == piece)
                        {
                            place = q;
                            break;
                        }
                    // One place either way, wrapping; a piece missing from the list counts from
                    // place 0.
                    place = wrapMod (place + (h (133) < 0.5f ? -1 : 1), m);
                    piece = list[(size_t) place];
                }
            }
            else if (r < 0.8f)
                rev = ! rev;
            else if (r < 0.9f)
                startJump = true;
            else
                semis += h (134) < 0.7f ? -12 : 7;
        }
    }

    if (g.grooveTemplate != nullptr && g.dnaAmount > 0.0f && lane.rate == 0 && ! isKick)
    {
        // Entries 16 to 31 of the template scale level by 1 + dna * (0.5 * vel - 0.45): vel 1 at
        // full dna gives 1.05, vel 0 gives 0.55.
        const float vel = g.grooveTemplate[16 + wrapMod (j, (int64_t) 16)];
        level *= 1.0f + std::min (g.dnaAmount, 1.0f) * (0.5f * vel + 0.55f - 1.0f);
    }

    // Accents: k positions spread evenly over the lane.
    const int k = std::max (1, (3 * n + 4) / 8);
    const bool accentPos = wrapMod (wrapMod (idx, n) * k, n) < k;
    float lengthFraction = 1.0f;
    // At accent 1, unaccented hits drop to 40% of their level and 25% of their length; kick
    // bar-line hits are spared.
    if (g.accent > 0.0f && ! (isKick && onBarLine) && ! accentPos)
    {
        level *= 1.0f - 0.6f * g.accent;
        lengthFraction = 1.0f - 0.75f * g.accent;
    }
    if (accentPos)
        semis += lane.accentPitch;
    else if (lane.reverseOffAccent)
        rev = ! rev;

    int count = 1;
    const float chance = g.ratchet * 0.5f + (fillBar ? g.fyll * 0.5f : 0.0f);
    // A ratchet draw gives 2, 3 or 4 hits; the step's own ratchet raises the count, up to 4.
    if (chance > 0.0f && ! (isKick && onBarLine) && h (31) < chance)
        count = std::min ((int) (h (32) * 3.0f), 2) + 2;
    if (! forced && step.ratchet >= 1)
        count = std::max (count, std::min ((int) step.ratchet, 4));

    // The start point moves by sweep * 0.125 on each pass through the lane, keeping only the
    // fraction, at most 0.9. Example: sweep 1 on the third pass adds 0.25.
    double x = (forced ? 0.0 : (double) step.startOffset)
               + (double) floorDiv (jRel, (int64_t) n) * (double) lane.sweep * 0.125;
    if (startJump)
        x += h (135) * 0.5 + 0.25;
    const float startOffset = (float) std::min (0.9, x - std::floor (x));

    // Timing friction.
    const bool burst = ! isKick && rollPending[laneIndex];
    rollPending[laneIndex] = false;
    const bool consecutive = previousStep[laneIndex] == j - 1;
    // Counts consecutive steps up to 3, which index inertiaMs below.
    runCounter[laneIndex] = consecutive ? std::min (runCounter[laneIndex] + 1, 3) : 0;
    previousStep[laneIndex] = j;

    double dragSamples = 0.0;
    if (! isKick)
    {
        // Drag in milliseconds: the lane's own, plus inertia on runs, plus jitter either way,
        // reduced to 40% in a burst and clamped to 0..80 ms. At 48 kHz, 10 ms is 480 samples.
        float drag = frictionCopy.drag[laneIndex];
        if (frictionCopy.troghet > 0.0f && (consecutive || hasSound (lane.step[wrapMod (idx + 1, n)])))
            drag += frictionCopy.troghet * inertiaMs[runCounter[laneIndex]];
        if (frictionCopy.jitter > 0.0f)
            drag += (2.0f * h (111) - 1.0f) * frictionCopy.jitter;
        if (burst)
            drag *= 0.4f;
        drag = std::min (std::max (drag, 0.0f), 80.0f);
        dragMs[laneIndex] = drag;
        dragSamples = drag * sr * 0.001;
    }

    float soften = 0.0f;
    // Above interlock 0.5, a hit on the same beat as a recent lower-lane hit may flam. With chance
    // (interlock - 0.5) * 2 it moves 1/8 or 1/16 beat later, at 60% of its level and length and
    // softened.
    if (! isKick && frictionCopy.interlock > 0.5f)
    {
        bool lowerHit = false;
        for (int lower = 0; lower < laneIndex && ! lowerHit; ++lower)
            for (double hb : recentHits[lower])
                if (std::abs (hb - beat) < 1e-6)
                {
                    lowerHit = true;
                    break;
                }
        if (lowerHit && h (151) < (frictionCopy.interlock - 0.5f) * 2.0f)
        {
            dragSamples += (1.0 / beatsPerSample) * (h (152) < 0.55f ? 0.125 : 0.0625);
            level *= 0.6f;
            lengthFraction *= 0.6f;
            soften = 0.65f;
            ++flamCount[laneIndex];
        }
    }
    // Each lane keeps its last 16 hit beats, in a ring.
    recentHits[laneIndex][recentIndex[laneIndex]] = beat;
    recentIndex[laneIndex] = wrapMod (recentIndex[laneIndex] + 1, 16);
    // May lie past the chunk; such a hit stays queued until its chunk comes.
    const int base = (int) dragSamples + sampleOffset;

    int tail = 0;
    // Single non-kick hits may get a tail of 35 to 350 ms: t * t * 315 + 35.
    if (! isKick && count == 1 && frictionCopy.svans > 0.0f && h (141) < frictionCopy.svans)
    {
        const float t = h (142);
        tail = (int) ((t * t * 315.0f + 35.0f) * sr * 0.001);
    }

    HitEvent e;
    e.lane = laneIndex;
    e.loop = loop;
    e.piece = piece;
    e.semitones = (int) std::clamp<int64_t> (semis, -maxPitchSemitones, maxPitchSemitones);
    e.reverse = rev;
    e.soften = soften;

    // A dwell roll queues 2 to 4 hits, each 12% quieter, spaced 1/8 or 1/16 beat and at least 64
    // samples. Only the first sends MIDI, and the lane's next trigger becomes a burst.
    if (! isKick && ! burst && ! onBarLine && count == 1 && frictionCopy.dwell > 0.0f
        && h (121) < frictionCopy.dwell * 0.35f)
    {
        const double spb = 1.0 / beatsPerSample;
        const int gap = std::max (64, (int) (spb * (h (122) < 0.5f ? 0.125 : 0.0625)));
        const int hits = std::min ((int) (h (123) * 3.0f), 2) + 2;
        for (int i = 0; i < hits; ++i)
        {
            e.sampleOffset = base + i * gap;
            e.level = std::clamp ((1.0f - 0.12f * (float) i) * level, 0.05f, 1.0f) * lane.level;
            e.lengthFraction = 1.0f;
            e.gap = gap;
            e.sendMidi = i == 0;
            e.startOffset = startOffset;
            queue (e);
        }
        rollPending[laneIndex] = true;
        ++dwellCount[laneIndex];
    }
    else
    {
        if (burst)
        {
            // A burst has 5 hits when a step lasts over 60 ms, else 3, rising from 0.55 to full
            // level with the start point moving 0.1 per hit.
            count = s > (int) (sr * 0.06) ? 5 : 3;
            ++burstCount[laneIndex];
        }
        const int gap = std::max (1, s / count);
        for (int i = 0; i < count; ++i)
        {
            // Outside bursts, troghet delays each later ratchet hit by another 5 ms at full
            // setting.
            const int delay = (! burst && i > 0) ? (int) (frictionCopy.troghet * 5.0f * (float) i * sr * 0.001) : 0;
            const float factor = burst ? 0.55f + 0.45f * (float) i / (float) std::max (1, count - 1)
                                       : (i == 0 ? 1.0f : 0.75f);
            e.sampleOffset = base + i * gap + delay;
            e.level = std::clamp (factor * level, 0.05f, 1.0f) * lane.level;
            e.lengthFraction = lengthFraction;
            e.gap = count > 1 ? gap : 0;
            e.sendMidi = true;
            e.startOffset = burst ? std::min (0.9f, startOffset + 0.1f * (float) i) : startOffset;
            // Step effect locks ride only on the first hit of an unforced step and last one step.
            const bool locks = i == 0 && ! forced;
            e.effectA = locks ? step.fxA : -1;
            e.effectB = locks ? step.fxB : -1;
            e.amountA = locks ? step.fxAmountA : 0.0f;
            e.amountB = locks ? step.fxAmountB : 0.0f;
            e.lockLength = locks ? s : 0;
            // Smear lengthens a single unforced hit to as many as 8 steps.
            e.smearLength = (count == 1 && ! forced && step.smear > 1) ? std::min ((int) step.smear, 8) * s : 0;
            e.tailLength = count == 1 ? tail : 0;
            queue (e);
        }
    }

    lastLoop[laneIndex] = loop;
    lastPiece[laneIndex] = piece;
    // In absolute samples, for the jump rule in renderChunk.
    lastTriggerTime[laneIndex] = totalSamples + base;
}

// Voices one hit: chokes the lane's sounding voice, takes a free voice or else the one with the
// largest age, and sets its span, pitch ratio and lane settings. Hits that send MIDI also count,
// pump, duck, may cut higher lanes and play a note.
void BeatEngine::startVoice (const HitEvent& e, int startSample) noexcept
{
    if (e.loop == nullptr || ! rateUsable)
        return;
    const LoopData& loop = *e.loop;
    if (e.piece < 0 || e.piece >= (int) loop.pieces.size())
        return;
    const Piece& pc = loop.pieces[(size_t) e.piece];
    const auto& src = voiceSource (loop, pc.band);
    if (src.getNumChannels() < 1 || src.getNumSamples() < 2 || pc.start < 0)
        return;
    const int lane = std::clamp (e.lane, 0, numLanes - 1);

    // Choke: the lane's sounding hit gives way.
    const int chokeLen = std::max (1, (int) (sampleRate * 0.004));
    for (auto& v : voices)
        if (v.active && v.lane == lane && v.fadeRemaining == 0)
            v.fadeRemaining = v.fadeLength = chokeLen;

    Voice* slot = nullptr;
    for (auto& v : voices)
        if (! v.active)
        {
            slot = &v;
            break;
        }
    if (slot == nullptr)
    {
        slot = &voices[0];
        for (auto& v : voices)
            if (v.age > slot->age)
                slot = &v;
    }
    Voice& v = *slot;

    // Example: a 10000-sample piece at start offset 0.25 skips 2500 samples; at length fraction
    // 0.5 the voice then plays 5000.
    const int skip = (int) ((float) pc.length * std::clamp (e.startOffset, 0.0f, 0.9f));
    const int start = pc.start + skip;
    // A pitch offset from a foreign pattern can be huge: keep the read step finite and non-zero.
    const int semis = std::clamp (e.semitones, -maxPitchSemitones, maxPitchSemitones);
    const double maxRatio = std::pow (2.0, maxPitchSemitones / 12.0);
    double ratio = std::pow (2.0, semis / 12.0) * loop.sampleRate / sampleRate;
    // The ratio folds the loop's rate into the engine's; non-finite ratios play at 1, others stay
    // within about 1/40.3 to 40.3.
    ratio = std::isfinite (ratio) ? std::clamp (ratio, 1.0 / maxRatio, maxRatio) : 1.0;

    const float f = std::clamp (e.lengthFraction, 0.05f, 1.0f);
    // Every length is at least 64 samples. A ratchet hit ends by its gap, and no hit runs past its
    // piece's end before smear and tail override it.
    int len = std::max (64, (int) ((float) pc.length * f));
    if (e.gap > 0)
        len = std::min (len, std::max (64, (int) (e.gap * ratio)));
    len = std::max (64, std::min (len, pc.length - skip));
    if (e.smearLength > 0)
        len = std::max (64, std::min ((int) (e.smearLength * ratio), loop.buffer.getNumSamples() - start - 2));
    int tailFade = 0;
    if (e.tailLength > 0)
    {
        const int t = (int) (e.tailLength * ratio);
        const int room = std::max (64, src.getNumSamples() - start - 2);
        const int newLen = t >= 64 ? std::min (t, room) : 64;
        // The tail fades over 70% of its length when it extends the hit, else over 35%, and never
        // under 16 samples.
        tailFade = std::max (16, (int) (e.tailLength * (t > len ? 0.7 : 0.35)));
        len = newLen;
    }

    v = Voice();
    v.active = true;
    v.loop = e.loop;
    v.lane = lane;
    v.start = start;
    v.length = len;
    v.band = pc.band;
    v.pitchRatio = ratio;
    v.level = e.level;
    v.reverse = e.reverse;
    v.tailFade = tailFade;
    v.soften = e.soften;
    // Starts at the lane's current settings, which renderVoices then glides.
    if (pattern != nullptr)
    {
        const Lane& ln = pattern->lanes[lane];
        v.filter = ln.filter;
        v.drive = ln.drive;
        v.echo = ln.echo;
    }

    const int fxIndex[2] { e.effectA, e.effectB };
    const float fxAmount[2] { e.amountA, e.amountB };
    // A lock holds its amount on effect lane 0..11 for at least one sample.
    for (int q = 0; q < 2; ++q)
        if (fxIndex[q] >= 0 && fxIndex[q] < 12)
        {
            stepFxValue[fxIndex[q]] = fxAmount[q];
            stepFxRemain[fxIndex[q]] = std::max (1, e.lockLength);
        }

    // Later hits of a dwell roll stay out of counts, pump, ducking, interlock cuts and MIDI.
    if (! e.sendMidi)
        return;
    ++hitCount[lane];
    if (lane == 0)
        pumpEnv = 1.0f;
    const float il = frictionCopy.interlock;
    if (il > 0.0f)
        for (int k = lane + 1; k < numLanes; ++k)
        {
            duckLevel[k] = 1.0f;
            duckFreq[k] = laneBandHz[lane];
        }
    // Above 0.6, each higher-lane voice is cut over 3 ms with chance rising to 0.7 at interlock 1.
    // The chance is drawn from a linear congruential step whose top 24 bits form a fraction below
    // 1.
    if (il > 0.6f)
    {
        const float p = (il - 0.6f) / 0.4f * 0.7f;
        const int cutLen = std::max (1, (int) (sampleRate * 0.003));
        for (auto& other : voices)
            if (&other != &v && other.active && other.lane > lane && other.fadeRemaining == 0)
            {
                interlockState = interlockState * 1664525u + 1013904223u;
                if (p > (float) (interlockState >> 8) * (1.0f / 16777216.0f))
                    other.fadeRemaining = other.fadeLength = cutLen;
            }
    }
    if (midiOut != nullptr)
    {
        const int note = 36 + lane;
        // A note-off that came due earlier in this stretch goes out at its own time, so a long
        // block sends the same notes as short ones.
        if (pendingNoteOff[lane] >= 0)
            addMidi (0x80, note, 0, std::min (pendingNoteOff[lane], startSample));
        float lv = e.level;
        // The negated test also catches NaN.
        if (! (lv >= 0.05f))
            lv = 0.05f;
        const int velocity = std::clamp ((int) std::lround (std::min (lv, 1.0f) * 127.0f), 0, 127);
        addMidi (0x90, note, velocity, startSample);
        // The note-off follows the voice's output length, len / ratio, capped at 120 ms and at
        // least one sample; renderChunk counts it down across chunks.
        pendingNoteOff[lane] = startSample + std::max (1, std::min ((int) (sampleRate * 0.12), (int) (len / ratio)));
    }
}

void BeatEngine::processEcho (float* outL, float* outR, int n, double bps) noexcept
{
    echo.process (sendL.data(), sendR.data(), outL, outR, n, bps);
}

// Renders every active voice over one sub-stretch between event times, then decays the pump and
// the ducks by its length. subStart places the stretch in the send buffers.
void BeatEngine::renderVoices (float* outL, float* outR, int n, int subStart) noexcept
{
    if (n <= 0)
        return;
    const float sr = (float) sampleRate;
    const float il = frictionCopy.interlock;
    VoiceContext ctx;
    ctx.sampleRate = sr;
    ctx.attack = sr * 0.0015f;
    ctx.defaultRelease = sr * 0.006f;
    ctx.pump = pumpAmount;
    ctx.pumpEnv = pumpEnv;
    ctx.pumpDecay = pumpDecay;
    ctx.interlock = il;
    ctx.duckA2 = 1.0f - std::exp (-1.0f / (sr * 0.001f));
    ctx.duckA3 = std::exp (-1.0f / ((il * 0.025f + 0.035f) * sr));
    ctx.softenCoeff = 1.0f - std::exp (-2.0f * juce::MathConstants<float>::pi * 2200.0f / sr);
    // Glides lane settings with a 15 ms time constant per sub-stretch: 480 samples at 48 kHz move
    // them 1 - exp (-480 / 720), about 49% of the way.
    const float a1 = 1.0f - std::exp (-(float) n / (sr * 0.015f));

    float* sl = sendAvailable ? sendL.data() + subStart : nullptr;
    float* sr2 = sendAvailable ? sendR.data() + subStart : nullptr;
    // Voices that can run side by side go in pairs of neighbours, so each output sample still sums
    // the voices in their order.
    Voice* held = nullptr;
    VoiceContext heldCtx;
    for (auto& v : voices)
    {
        if (! v.active || v.loop == nullptr)
            continue;
        if (pattern != nullptr)
        {
            const Lane& ln = pattern->lanes[v.lane];
            v.filter += (ln.filter - v.filter) * a1;
            v.drive += (ln.drive - v.drive) * a1;
            v.echo += (ln.echo - v.echo) * a1;
        }
        ctx.duckLevel = duckLevel[v.lane];
        ctx.duckFreq = duckFreq[v.lane];
        // A voice that cannot pair renders the held voice first, so each voice's output is still
        // added in array order.
        if (! voicePairs (v))
        {
            if (held != nullptr)
                renderVoice (*held, heldCtx, outL, outR, sl, sr2, n);
            held = nullptr;
            renderVoice (v, ctx, outL, outR, sl, sr2, n);
            continue;
        }
        if (held == nullptr)
        {
            held = &v;
            heldCtx = ctx;
            continue;
        }
        renderVoicePair (*held, heldCtx, v, ctx, outL, outR, sl, sr2, n);
        held = nullptr;
    }
    if (held != nullptr)
        renderVoice (*held, heldCtx, outL, outR, sl, sr2, n);

    pumpEnv *= std::pow (pumpDecay, (float) n);
    // With interlock off the ducks clear at once; otherwise they decay over 35 ms plus 25 ms times
    // interlock.
    if (il > 0.001f)
    {
        const float decay = std::pow (ctx.duckA3, (float) n);
        for (auto& d : duckLevel)
            d *= decay;
    }
    else
    {
        std::fill (std::begin (duckLevel), std::end (duckLevel), 0.0f);
    }
}
} // namespace tv
