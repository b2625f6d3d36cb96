#pragma once

#include "engine/TextUtil.h"

#include <array>

namespace tv
{
constexpr int numEffects = 12;

// Parameter IDs of the twelve KNASIGT effects, in effect-index order.
inline const std::array<const char*, numEffects>& effectIds()
{
    static const std::array<const char*, numEffects> ids { "gate", "filter", "kross", "hacka", "glitch", "tonhojd",
                                                           "frys", "stamma", "baklanges", "tejp", "scratch", "dubb" };
    return ids;
}

// Display names, in the same order (UTF-8).
inline juce::String effectName (int index)
{
    static const char* const names[numEffects] { "GATE", "FILTER", "KROSS", "HACKA", "GLITCH", "TONHÖJD",
                                                 "FRYS", "STAMMA", "BAKLÄNGES", "TEJP", "SCRATCH", "DUBB" };
    return index >= 0 && index < numEffects ? utf8 (names[index]) : juce::String();
}
} // namespace tv
