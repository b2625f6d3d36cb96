#pragma once

#include "engine/Builder.h"
#include "support/PatternCompare.h"

#include <initializer_list>
#include <memory>

namespace testfix
{
// A generator whose first draws are already well spread (small seeds start with small states).
inline juce::Random seeded (int i)
{
    return juce::Random ((juce::int64) (((uint64_t) (i + 1) * 0x9E3779B97F4A7C15ull) >> 1));
}

// A hand-made analysed loop: one piece per entry with the given role and features drawn from
// `seed`, class lists filled as the analysis would.
inline std::shared_ptr<tv::LoopData> makeLoop (std::initializer_list<int> roles, int seed)
{
    auto loop = std::make_shared<tv::LoopData>();
    auto rng = seeded (seed);
    int start = 0;
    for (int role : roles)
    {
        tv::Piece p;
        p.start = start;
        p.length = 4800;
        start += p.length;
        p.cls = role;
        p.low = rng.nextFloat();
        p.high = rng.nextFloat();
        p.zcr = rng.nextFloat();
        p.attack = rng.nextFloat();
        p.periodicity = rng.nextFloat();
        p.loudness = rng.nextFloat();
        p.decay = rng.nextFloat();
        loop->byClass[role].push_back ((int) loop->pieces.size());
        loop->pieces.push_back (p);
    }
    return loop;
}

// Four slots of loops with their use flags, in the form the builder takes.
struct Slots
{
    std::shared_ptr<tv::LoopData> owned[tv::numLoopSlots];
    const tv::LoopData* loops[tv::numLoopSlots] {};
    bool use[tv::numLoopSlots] {};

    void set (int slot, std::shared_ptr<tv::LoopData> loop, bool enabled = true)
    {
        owned[slot] = std::move (loop);
        loops[slot] = owned[slot].get();
        use[slot] = enabled;
    }
};

// Two pieces of every role in slot 0, a loop of kicks only in slot 2.
inline Slots mixedSlots()
{
    Slots s;
    s.set (0, makeLoop ({ 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5 }, 7));
    s.set (2, makeLoop ({ 0, 0, 0, 0, 0 }, 8));
    return s;
}

// Field-by-field equality (padding bytes carry no meaning).
inline bool same (const tv::Step& a, const tv::Step& b) { return testsupport::sameStep (a, b); }
inline bool same (const tv::Lane& a, const tv::Lane& b) { return testsupport::sameLane (a, b); }

inline bool same (const tv::Pattern& a, const tv::Pattern& b) { return testsupport::samePattern (a, b); }

inline int onCount (const tv::Lane& lane, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += lane.step[i].on ? 1 : 0;
    return count;
}
} // namespace testfix
