/*
 * Turns the processor's raw atomic parameter pointers into the plain values the engine reads each
 * block. Every value goes through read, so a null pointer or a non-finite value becomes 0, and
 * nearest rounds the settings that are whole numbers. groove and friction take their inputs from
 * fixed positions in the pointer arrays, and crossfade blends one value between scenes A and B.
 */
#include "processor/BlockSettings.h"

#include <algorithm>
#include <cmath>

namespace tv::BlockSettings
{
float read (const std::atomic<float>* p) noexcept
{
    if (p == nullptr)
        return 0.0f;
    // A relaxed load is used because only this single value is read.
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : 0.0f;
}

int nearest (float x) noexcept
{
    if (! std::isfinite (x))
        return 0;
    // The clamp keeps the int conversion in range, and under the default rounding mode 2.5 becomes
    // 2.
    const float r = std::nearbyint (std::clamp (x, -1.0e6f, 1.0e6f));
    return static_cast<int> (r);
}

GrooveSettings groove (const std::atomic<float>* const* p, const float (*templates)[48]) noexcept
{
    // The positions in p follow this enum's order.
    enum { drift, ratchet, fyll, mutera, accent, pump, seed, ettan, dejavu, rulle, dna, dnamangd };
    static constexpr int ettanBars[5] { 0, 1, 2, 4, 8 };

    GrooveSettings g;
    g.drift = nearest (read (p[drift]));
    g.ratchet = read (p[ratchet]);
    g.fyll = read (p[fyll]);
    g.mutera = read (p[mutera]);
    g.accent = read (p[accent]);
    g.pump = read (p[pump]);
    // The rounded value 0..4 selects the number of bars: 3 gives 4 bars.
    g.ettanBars = ettanBars[std::clamp (nearest (read (p[ettan])), 0, 4)];
    g.dejavu = read (p[dejavu]);
    // The seed is at least 1, even when read as 0.
    g.seed = std::max (1, nearest (read (p[seed])));
    const int d = nearest (read (p[dna]));
    // A value of 0 or less means no template; value d picks templates[d-1], clamped to 0..7, so 3
    // picks templates[2].
    g.grooveTemplate = d < 1 || templates == nullptr ? nullptr : templates[std::clamp (d - 1, 0, 7)];
    g.dnaAmount = read (p[dnamangd]);
    return g;
}

FrictionSettings friction (const std::atomic<float>* const* p) noexcept
{
    FrictionSettings f;
    // Lane 0 never drags; lanes 1 to 5 read positions 0 to 4.
    f.drag[0] = 0.0f;
    for (int lane = 1; lane < 6; ++lane)
        f.drag[lane] = read (p[lane - 1]);
    f.troghet = read (p[5]);
    f.jitter = read (p[6]);
    f.interlock = read (p[7]);
    f.dwell = read (p[8]);
    f.turing = read (p[9]);
    f.svans = read (p[10]);
    f.lockGroove = read (p[16]) > 0.5f;
    return f;
}

float crossfade (float current, bool aStored, float a, bool bStored, float b, float x) noexcept
{
    // For example, current 0.4, A stored at 0.2, B not stored and x = 0.5 give va 0.2, vb 0.4 and
    // a result of 0.3.
    const float va = aStored && std::isfinite (a) ? a : current;
    const float vb = bStored && std::isfinite (b) ? b : current;
    const float t = std::isfinite (x) ? x : 0.0f;
    return va + (vb - va) * t;
}
} // namespace tv::BlockSettings
