// The dice on the knobs, the POCKET dice and the two undo stores (live patterns, dice throws).
#include "processor/TorvaProcessor.h"

#include "engine/Builder.h"
#include "engine/Euclid.h"

#include <algorithm>

namespace
{
struct PocketRow
{
    // A pocket roll picks one of the four lengths at random and a hit count between minHits and
    // maxHits.
    int lengths[4];
    int minHits, maxHits;
};

// Per lane: four candidate lengths and the hit range. The kick row is never used.
constexpr PocketRow pocketTable[tv::numLanes] { { { 16, 16, 16, 16 }, 4, 4 }, { { 16, 15, 16, 13 }, 2, 4 },
                                                { { 15, 13, 11, 16 }, 4, 8 }, { { 13, 11, 15, 7 }, 3, 5 },
                                                { { 11, 13, 7, 15 }, 2, 4 },  { { 11, 7, 13, 5 }, 1, 3 } };

// One dice throw: every set goes through the parameter and records the old value first.
class Throw
{
public:
    // Throw keeps references, so it must not outlive the parameter state or the generator.
    Throw (juce::AudioProcessorValueTreeState& s, juce::Random& r) : state (s), random (r) {}

    float r() { return random.nextFloat(); }
    int nextInt (int n) { return random.nextInt (n); }
    bool chance (float p) { return r() < p; }

    void set (const char* id, float plainValue)
    {
        auto* p = state.getParameter (id);
        if (p == nullptr)
            return;
        // The old value is stored normalised to 0..1, so popParameterUndo can write it back
        // unconverted; missing ids record nothing.
        entry.emplace_back (juce::String (id), p->getValue());
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    ParameterUndoEntry entry;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::Random& random;
};
} // namespace

bool TorvaProcessor::popUndo()
{
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        if (undoRing.empty())
            return false;
        // The replaced live pattern is not kept anywhere, so there is no redo.
        livePattern = undoRing.back();
        // Removed inside the lock too: the ring is only ever touched under patternLock.
        undoRing.pop_back();
        ++patternVersion;
    }
    ++stateVersion;
    return true;
}

int TorvaProcessor::undoDepth()
{
    const juce::SpinLock::ScopedLockType lock (patternLock);
    return (int) undoRing.size();
}

void TorvaProcessor::randomiseGroup (int group)
{
    if (group < 0 || group > 3)
        return;

    Throw t (parameters, random);
    // r0 is drawn first, and each group uses it for its main value.
    const float r0 = t.r();

    switch (group)
    {
        case 0: // GROOVE
            t.set ("svang", 0.05f + 0.4f * r0);
            // Drift is 1..5 in 60 % of throws and 0 otherwise.
            t.set ("drift", t.chance (0.6f) ? (float) (1 + t.nextInt (5)) : 0.0f);
            t.set ("ratchet", t.chance (0.6f) ? 0.05f + 0.25f * t.r() : 0.0f);
            t.set ("fyll", t.chance (0.6f) ? 0.1f + 0.4f * t.r() : 0.0f);
            t.set ("mutera", t.chance (0.5f) ? 0.05f + 0.2f * t.r() : 0.0f);
            t.set ("accent", t.chance (0.7f) ? 0.2f + 0.45f * t.r() : 0.0f);
            t.set ("pump", t.chance (0.5f) ? 0.1f + 0.4f * t.r() : 0.0f);
            t.set ("dejavu", 0.3f + 0.6f * t.r());
            t.set ("rulle", t.chance (0.6f) ? 0.1f + 0.35f * t.r() : 0.0f);
            t.set ("dna", t.chance (0.8f) ? (float) (1 + t.nextInt (7)) : 0.0f);
            t.set ("dnamangd", 0.5f + 0.5f * t.r());
            t.set ("seed", (float) (1 + t.nextInt (9999)));
            break;

        case 1: // KNASIGT
        {
            bool marked[tv::numEffects] {};
            // Two or three draws mark effects, and a repeat marks nothing new, so one to three
            // effects change. Every effect is reset: effect 1 rests at 0.5 and takes 0.3..0.7 when
            // marked, while the others rest at 0 and take 0.1..0.55.
            const int picks = r0 >= 0.5f ? 3 : 2;
            for (int k = 0; k < picks; ++k)
                marked[t.nextInt (tv::numEffects)] = true;
            for (int j = 0; j < tv::numEffects; ++j)
            {
                const bool filter = j == 1;
                float v = filter ? 0.5f : 0.0f;
                if (marked[j])
                    v = filter ? 0.3f + 0.4f * t.r() : 0.1f + 0.45f * t.r();
                t.set (tv::effectIds()[(size_t) j], v);
            }
            t.set ("kaos", t.chance (0.5f) ? 0.05f + 0.3f * t.r() : 0.0f);
            break;
        }

        case 2: // BUSS
            t.set ("lim", 0.2f + 0.5f * r0);
            t.set ("band", t.chance (0.7f) ? 0.1f + 0.45f * t.r() : 0.0f);
            break;

        case 3: // POCKET: the FRIKTION knobs
        {
            // The common scale d lies between 6 and 22: r0 = 0.5 gives d = 14, and drag3 with a
            // draw of 0.5 gives 1.5 · 14 = 21.
            const float d = 6.0f + 16.0f * r0;
            auto drag = [&] (float lo, float span) { return std::min (45.0f, (lo + span * t.r()) * d); };
            t.set ("drag1", drag (0.5f, 0.6f));
            t.set ("drag2", drag (0.9f, 0.9f));
            t.set ("drag3", drag (1.0f, 1.0f));
            t.set ("drag4", drag (0.2f, 0.6f));
            t.set ("drag5", drag (0.6f, 1.0f));
            t.set ("troghet", 0.25f + 0.6f * t.r());
            t.set ("jitter", 0.5f + 2.0f * t.r());
            t.set ("interlock", 0.2f + 0.6f * t.r());
            t.set ("dwell", t.chance (0.7f) ? 0.04f + 0.21f * t.r() : 0.0f);
            t.set ("turing", t.chance (0.7f) ? 0.05f + 0.25f * t.r() : 0.0f);
            t.set ("svans", 0.1f + 0.5f * t.r());
            break;
        }
        default:
            break;
    }

    // A throw in which no parameter was found leaves no undo entry; the list keeps at most maxUndo
    // throws, dropping the oldest first.
    if (! t.entry.empty())
    {
        parameterUndo.push_back (std::move (t.entry));
        while (parameterUndo.size() > (size_t) maxUndo)
            parameterUndo.erase (parameterUndo.begin());
    }
    ++stateVersion;
}

bool TorvaProcessor::popParameterUndo()
{
    if (parameterUndo.empty())
        return false;
    // Values are written back raw, with no change gesture around them.
    for (const auto& [id, value] : parameterUndo.back())
        if (auto* p = parameters.getParameter (id))
            p->setValueNotifyingHost (value);
    parameterUndo.pop_back();
    ++stateVersion;
    return true;
}

void TorvaProcessor::rollPocket()
{
    // The FRIKTION knobs are thrown first and record their own parameter undo, separate from the
    // pattern undo below.
    randomiseGroup (3);

    std::array<std::shared_ptr<tv::LoopData>, numSlots> keep;   // alive while the pattern is rolled
    const tv::LoopData* loops[numSlots] {};
    bool use[numSlots] {};
    for (int i = 0; i < numSlots; ++i)
    {
        keep[(size_t) i] = slots[(size_t) i].loop;
        loops[i] = keep[(size_t) i].get();
        use[i] = slots[(size_t) i].use;
    }
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        pushUndo();
        rollPocketPattern (random, loops, use, livePattern);
        ++patternVersion;
    }
    ++stateVersion;
}

// Rolls the given pattern in place from lane 1 upward; locked lanes, and lanes with no candidate
// piece, keep their steps.
void TorvaProcessor::rollPocketPattern (juce::Random& random, const tv::LoopData* const loops[numSlots],
                                        const bool use[numSlots], tv::Pattern& pattern)
{
    int elevens = 0;
    for (int laneIndex = 1; laneIndex < tv::numLanes; ++laneIndex)
    {
        auto& lane = pattern.lanes[laneIndex];
        if (lane.locked)
            continue;

        const auto& row = pocketTable[laneIndex];
        int length = row.lengths[random.nextInt (4)];
        // Only the first lane to draw 11 keeps it and later ones get 13; the counter moves only
        // when 11 is drawn, even if the lane is then skipped.
        if (length == 11 && elevens++ > 0)
            length = 13;

        const auto candidates = tv::gatherRoleCandidates (loops, use, laneIndex);
        if (candidates.empty())
            continue;
        const int count = (int) candidates.size();

        // The bound of length − 1 leaves at least one step silent.
        const int hits = std::min (row.minHits + random.nextInt (row.maxHits - row.minHits + 1), length - 1);
        const int rotation = random.nextInt (length);
        const auto primary = candidates[(size_t) random.nextInt (count)];
        const auto secondary = candidates[(size_t) random.nextInt (count)];

        lane.rate = 0;
        lane.steps = length;
        for (int s = 0; s < tv::maxSteps; ++s)
        {
            auto& step = lane.step[s];
            // This is the same spread as fillLaneEuclid: length 5 with 2 hits and rotation 0
            // sounds steps 0 and 3.
            const bool hit = s < length && hits > 0 && (hits * ((rotation + s) % length)) % length < hits;
            if (! hit)
            {
                step.on = false;
                continue;
            }
            step = tv::Step {};
            step.on = true;
            // About 30 % of hits use the secondary pick, which may be the same candidate as the
            // primary.
            const auto pick = random.nextFloat() < 0.3f ? secondary : primary;
            step.slot = tv::candidateSlot (pick);
            step.piece = tv::candidatePiece (pick);
            step.level = 0.65f + 0.35f * random.nextFloat();
            // About 15 % of hits are turned quiet at 0.4 with condition 8.
            if (random.nextFloat() < 0.15f)
            {
                step.level = 0.4f;
                step.condition = 8;
            }
        }
        // Each rolled lane is unmuted and its rate reset to 0.
        lane.muted = false;
    }
}
