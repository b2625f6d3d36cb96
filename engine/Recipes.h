#pragma once

#include "engine/EffectIds.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tv
{
// One row of the RECEPT table: a complete setting of the build, groove, BUSS and KNASIGT
// controls. Values are plain parameter values; the applier normalises them.
struct Recipe
{
    juce::String category;     // "GRUND", "SVÄNG", "HYPNOS", "STÖK" or "DUBB"
    juce::String name;
    float galen = 0.0f, tathet = 0.0f, svang = 0.0f, lim = 0.0f, band = 0.0f;
    int drift = 0;             // DRIFT choice index 0-5
    float ratchet = 0.0f, fyll = 0.0f, mutera = 0.0f, accent = 0.0f, pump = 0.0f;
    int ettan = 0;             // ETTAN choice index 0-4
    float dejavu = 0.0f;
    float fx[numEffects] {};   // effect amounts in effectIds order
    float kaos = 0.0f;
    int seed = 0;              // value of the "seed" parameter
};

// The 24 recipes in menu-id order, built once on first use (thread-safe) and kept until exit.
const std::vector<Recipe>& recipeTable();

// The group names in the order the RECEPT menu shows them.
const std::vector<juce::String>& recipeGroups();
} // namespace tv
