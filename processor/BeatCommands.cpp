// Message-thread commands that rewrite the live pattern from the slots' loops.
#include "processor/TorvaProcessor.h"

#include "engine/Builder.h"
#include "engine/Euclid.h"
#include "engine/Recipes.h"

#include <algorithm>
#include <cmath>

namespace
{
// The value is capped so the result stays strictly below 1.
float nextUnitFloat (juce::Random& random) noexcept
{
    return std::min (random.nextFloat(), 0.9999999f);
}
} // namespace

void TorvaProcessor::slotSources (const tv::LoopData* loops[numSlots], bool use[numSlots]) const
{
    for (int i = 0; i < numSlots; ++i)
    {
        // The pointers come from the slots' loops and are null for an empty slot; use is the
        // slot's own flag.
        loops[i] = slots[(size_t) i].loop.get();
        use[i] = slots[(size_t) i].use;
    }
}

namespace
{
bool anySlotTakesPart (const tv::LoopData* const loops[], const bool use[], int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (loops[i] != nullptr && use[i])
            return true;
    return false;
}
} // namespace

void TorvaProcessor::pushUndo()
{
    // Callers hold patternLock; once the ring exceeds maxUndo entries, the oldest is dropped.
    undoRing.push_back (livePattern);
    while (undoRing.size() > (size_t) maxUndo)
        undoRing.pop_front();
}

void TorvaProcessor::rebuildBeat (int mode)
{
    const tv::LoopData* loops[numSlots];
    bool use[numSlots];
    slotSources (loops, use);
    // With no usable slot, nothing changes and no undo entry is made.
    if (! anySlotTakesPart (loops, use, numSlots))
        return;

    // The beat is built outside the lock; mode 1 passes true as the last flag and every other mode
    // passes false.
    auto built = tv::buildBeat (loops, use, random, rawParameter ("galen"), rawParameter ("tathet"), mode == 1);
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        // The merge reads the current live pattern into the built one before the live pattern is
        // pushed to undo and replaced, so the undo entry holds the pre-rebuild pattern.
        tv::mergeBuiltBeat (livePattern, built);
        pushUndo();
        livePattern = built;
        ++patternVersion;
    }
    // All lane histories are reset, since every lane has just been rewritten.
    for (auto& history : laneHistory)
        history.clear();
    ++stateVersion;
}

void TorvaProcessor::rebuildLane (int laneIndex)
{
    const tv::LoopData* loops[numSlots];
    bool use[numSlots];
    slotSources (loops, use);
    if (! anySlotTakesPart (loops, use, numSlots) || laneIndex < 0 || laneIndex >= tv::numLanes)
        return;

    const float galen = rawParameter ("galen");
    const float tathet = rawParameter ("tathet");
    tv::Lane kept {};
    // Up to eight trials are made, each varying the inputs: 35 % of trials set the flag, and the
    // second input is moved by up to ±0.15, e.g. 0.9 with r2 0.95 gives 1.035, clamped to 1.
    for (int trial = 1; trial <= 8; ++trial)
    {
        const float r1 = nextUnitFloat (random);
        const float r2 = nextUnitFloat (random);
        const bool kors = r1 < 0.35f;
        const float t = juce::jlimit (0.0f, 1.0f, tathet + (r2 - 0.5f) * 0.3f);
        const auto built = tv::buildBeat (loops, use, random, galen, t, kors);
        kept = built.lanes[laneIndex];

        // The lane's length is clamped to 1..maxSteps for the test, and a step counts as weak when
        // its level is below 0.45.
        const int len = juce::jlimit (1, tv::maxSteps, (int) kept.steps);
        bool hit[tv::maxSteps] {};
        bool weak[tv::maxSteps] {};
        for (int x = 0; x < len; ++x)
        {
            hit[x] = kept.step[x].on;
            weak[x] = kept.step[x].level < 0.45f;
        }
        // The first trial that passes the shape rules is kept; the eighth is kept regardless.
        if (tv::shapeRulesAccept (tv::shapeRuleForRole (laneIndex, kept.steps), hit, weak, len) || trial == 8)
            break;
    }

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        pushUndo();
        auto& live = livePattern.lanes[laneIndex];
        // Only the length, rate and step array are copied, so other lane fields such as locked and
        // muted keep their values.
        live.steps = kept.steps;
        live.rate = kept.rate;
        std::copy (std::begin (kept.step), std::end (kept.step), std::begin (live.step));
        ++patternVersion;
    }
    ++stateVersion;
    laneHistory[(size_t) laneIndex].clear();
}

void TorvaProcessor::setLaneFlag (int laneIndex, bool value)
{
    if (laneIndex < 0 || laneIndex >= tv::numLanes)
        return;
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        // Flag changes make no undo entry.
        livePattern.lanes[laneIndex].locked = value;
        ++patternVersion;
    }
    ++stateVersion;
}

tv::Pattern TorvaProcessor::copyLivePattern()
{
    const juce::SpinLock::ScopedLockType lock (patternLock);
    return livePattern;
}

void TorvaProcessor::applyRecipe (int index)
{
    const auto& table = tv::recipeTable();
    if (index < 0 || index >= (int) table.size())
        return;
    const auto& r = table[(size_t) index];

    auto set = [this] (const juce::String& id, float value)
    {
        if (auto* p = parameters.getParameter (id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (value));
            p->endChangeGesture();
        }
    };
    set ("galen", r.galen);
    set ("tathet", r.tathet);
    set ("svang", r.svang);
    set ("lim", r.lim);
    set ("band", r.band);
    set ("drift", (float) r.drift);
    set ("ratchet", r.ratchet);
    set ("fyll", r.fyll);
    set ("mutera", r.mutera);
    set ("accent", r.accent);
    set ("pump", r.pump);
    set ("ettan", (float) r.ettan);
    set ("dejavu", r.dejavu);
    set ("seed", (float) r.seed);
    for (int i = 0; i < tv::numEffects; ++i)
        set (tv::effectIds()[(size_t) i], r.fx[i]);
    set ("kaos", r.kaos);

    recipeIndex.store (index);
    // The recipe index is stored even when the rebuild finds no usable slot and returns without
    // change.
    rebuildBeat (0);
}

int TorvaProcessor::loadRandomKit()
{
    if (library == nullptr)
        return 0;
    const auto paths = library->pickRandomKit ((float) bpm.load(), random);
    // A path is counted only when its load will be made: the kit's last load builds the beat.
    int found = 0;
    // The kit is counted before anything changes, so a kit with no loadable path leaves the
    // pattern and the slots alone.
    for (const auto& path : paths)
        if (canLoadIntoSlot (path))
            ++found;
    if (found == 0)
        return 0;

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        pushUndo();
        // Every step is switched off before the new samples arrive, as one undoable step.
        for (auto& lane : livePattern.lanes)
            for (auto& step : lane.step)
                step.on = false;
        ++patternVersion;
    }
    ++stateVersion;

    // A kit started while another is still arriving takes over its count.
    kitGeneration.fill (0);
    pendingLoads = found;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto& path = paths[(size_t) s];
        // A slot whose path can't be loaded is cleared, so no old sample stays in the new kit.
        if (! canLoadIntoSlot (path))
        {
            clearSlot (s);
            continue;
        }
        slots[(size_t) s].use = true;
        const int before = slots[(size_t) s].loadGeneration;
        loadFileIntoSlot (s, juce::File (path));
        // An unchanged loadGeneration shows that no load was started; otherwise the slot's
        // generation is recorded.
        if (slots[(size_t) s].loadGeneration != before)
            kitGeneration[(size_t) s] = slots[(size_t) s].loadGeneration;
        else
            finishKitLoad();   // the file went away meanwhile
    }
    return found;
}

bool TorvaProcessor::euclidFromLoops (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= tv::numLanes)
        return false;
    // At 120 bpm and 48 kHz, a sixteenth is 0.5 · 0.25 · 48000 = 6000 samples.
    const double tempo = juce::jlimit (60.0, 200.0, bpm.load());
    uint32_t mask = 0;
    int count = 0;
    for (const auto& slot : slots)
    {
        if (slot.loop == nullptr || ! slot.use)
            continue;
        const auto& loop = *slot.loop;
        const double sixteenth = (60.0 / tempo) * 0.25 * loop.sampleRate;
        for (const int index : loop.byClass[laneIndex])
        {
            if (index < 0 || index >= (int) loop.pieces.size())
                continue;
            // Each piece start is rounded to the nearest sixteenth and folded into a 16-step bar:
            // 13000 samples gives 2.17, so bit 2; 100000 gives 16.67, rounded to 17 and wrapped to
            // bit 1.
            const auto p = (int64_t) std::llround ((double) loop.pieces[(size_t) index].start / sixteenth);
            mask |= 1u << (int) tv::wrapMod (p, int64_t { 16 });
            // Pieces landing on the same sixteenth share a bit but are each counted.
            ++count;
        }
    }
    // When no slot offers a piece of this class, the lane is left unchanged.
    if (count == 0)
        return false;
    const auto fit = tv::fitEuclid16 (mask);
    fillLaneEuclid (laneIndex, fit.hits, fit.rotation, 16);
    return true;
}

void TorvaProcessor::fillLaneEuclid (int laneIndex, int hits, int rotation, int length)
{
    // A negative length has no meaning; 0 keeps the lane's length.
    if (laneIndex < 0 || laneIndex >= tv::numLanes || length < 0)
        return;

    const tv::LoopData* loops[numSlots];
    bool use[numSlots];
    slotSources (loops, use);
    const bool all[numSlots] { true, true, true, true };
    // Every slot's loop is offered here, whatever its use flag.
    const auto candidates = tv::gatherRoleCandidates (loops, all, laneIndex);

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        pushUndo();
        auto& lane = livePattern.lanes[laneIndex];
        if (length > 0)
            lane.steps = std::min (length, tv::maxSteps);
        // The working length is at least 1, even for a lane of length 0.
        const int c = std::max (1, (int) lane.steps);

        // The piece most of the lane's sounding steps already play; first met wins a tie.
        int chosenSlot = -1, chosenPiece = -1, best = 0;
        for (int x = 0; x < c && x < tv::maxSteps; ++x)
        {
            const auto& st = lane.step[x];
            if (! st.on || st.piece < 0)
                continue;
            int n = 0;
            for (int y = 0; y < c && y < tv::maxSteps; ++y)
                if (lane.step[y].on && lane.step[y].piece == st.piece && lane.step[y].slot == st.slot)
                    ++n;
            if (n > best)
            {
                best = n;
                chosenSlot = st.slot;
                chosenPiece = st.piece;
            }
        }
        // When no sounding step has a piece, the first candidate is used instead.
        if (chosenPiece < 0 && ! candidates.empty())
        {
            chosenSlot = tv::candidateSlot (candidates.front());
            chosenPiece = tv::candidatePiece (candidates.front());
        }

        // Without any piece, only the length change and the undo entry remain; the steps stay as
        // they were.
        if (chosenPiece >= 0)
        {
            // Hits are capped at the length, so asking for more hits than steps fills every step.
            const int m = std::min (c, hits);
            for (int x = 0; x < tv::maxSteps; ++x)
            {
                auto& st = lane.step[x];
                const bool hit = x < c && hits >= 0 && m > 0
                                 && ((int64_t) m * tv::wrapMod (int64_t { x } + rotation, int64_t { c })) % c < m;
                if (! hit)
                    st.on = false;
                else if (! (st.on && st.piece >= 0))
                {
                    st = tv::Step {};
                    st.on = true;
                    st.slot = chosenSlot;
                    st.piece = chosenPiece;
                    st.level = 0.85f;
                }
            }
        }
        ++patternVersion;
    }
    ++stateVersion;
}
