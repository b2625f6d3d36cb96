#pragma once

#include "engine/Groove.h"

#include <atomic>

namespace tv
{
// The per-block snapshots of the GROOVE and FRIKTION parameters handed to the engine, read from
// the processor's raw parameter pointers. A missing pointer or a non-finite value reads as 0.
namespace BlockSettings
{
    constexpr int numGrooveParams = 12;    // drift ratchet fyll mutera accent pump seed ettan dejavu rulle dna dnamangd
    constexpr int numFrictionParams = 17;  // drag1-5 troghet jitter interlock dwell turing svans gfilter greso gform genv gtejp lasgroove

    // templates: the processor's eight copies of 48 floats each.
    GrooveSettings groove (const std::atomic<float>* const* grooveParams, const float (*templates)[48]) noexcept;

    FrictionSettings friction (const std::atomic<float>* const* frictionParams) noexcept;

    // One value of the scene crossfade: each side is its scene's value when stored, else the
    // parameter's current value.
    float crossfade (float current, bool aStored, float a, bool bStored, float b, float x) noexcept;

    // x taken to the nearest whole number, ties to even; non-finite gives 0.
    int nearest (float x) noexcept;

    float read (const std::atomic<float>* p) noexcept;
}
} // namespace tv
