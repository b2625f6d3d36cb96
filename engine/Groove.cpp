/*
 * Supplies the fixed groove-DNA templates, flattens one into the 48-float layout that playback
 * reads, maps a lane's rate choice to steps per beat, and hashes a step's coordinates to a
 * repeatable number. The template table is a function-local static, built on first call and
 * returned by reference from then on. None of the functions keep state between calls, so the same
 * inputs give the same result.
 */
#include "engine/Groove.h"

#include <algorithm>

namespace tv
{
const std::array<GrooveTemplate, numGrooveTemplates>& grooveDnaTemplates()
{
    // Each entry is a name, then the offset, level and third rows of 16 values each, one per 16th.
    // The first and last entries have all-zero offsets and so shift no step in time.
    static const std::array<GrooveTemplate, numGrooveTemplates> table { {
        { "909 RAK",
          { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
          { 1, 0.62f, 0.78f, 0.6f, 0.95f, 0.62f, 0.78f, 0.6f, 1, 0.62f, 0.78f, 0.6f, 0.95f, 0.62f, 0.78f, 0.6f },
          { 0, 0.02f, 0.02f, 0.03f, 0, 0.02f, 0.02f, 0.03f, 0, 0.02f, 0.02f, 0.03f, 0, 0.02f, 0.02f, 0.05f } },
        { "909 SHUFFLE",
          { 0, 0.16f, 0, 0.16f, 0, 0.16f, 0, 0.16f, 0, 0.16f, 0, 0.16f, 0, 0.16f, 0, 0.16f },
          { 1, 0.55f, 0.85f, 0.58f, 0.95f, 0.55f, 0.85f, 0.6f, 1, 0.55f, 0.85f, 0.58f, 0.95f, 0.55f, 0.85f, 0.62f },
          { 0, 0.05f, 0.02f, 0.06f, 0, 0.05f, 0.02f, 0.06f, 0, 0.05f, 0.02f, 0.06f, 0, 0.05f, 0.02f, 0.08f } },
        { "MPC SLAPP",
          { 0, 0.12f, 0.01f, 0.14f, -0.01f, 0.12f, 0.02f, 0.13f, 0, 0.11f, 0.01f, 0.14f, -0.01f, 0.13f, 0.02f, 0.12f },
          { 1, 0.5f, 0.82f, 0.56f, 0.92f, 0.52f, 0.8f, 0.58f, 0.98f, 0.5f, 0.84f, 0.55f, 0.9f, 0.53f, 0.8f, 0.6f },
          { 0, 0.08f, 0.03f, 0.09f, 0, 0.08f, 0.03f, 0.09f, 0, 0.08f, 0.03f, 0.09f, 0, 0.08f, 0.03f, 0.12f } },
        { "PERLON GUNG",
          { 0, 0.22f, 0.04f, 0.18f, -0.02f, 0.24f, 0.06f, 0.14f, 0, 0.2f, 0.02f, 0.26f, -0.03f, 0.18f, 0.08f, 0.12f },
          { 1, 0.45f, 0.72f, 0.5f, 0.88f, 0.48f, 0.7f, 0.55f, 0.96f, 0.44f, 0.74f, 0.5f, 0.86f, 0.47f, 0.68f, 0.58f },
          { 0, 0.12f, 0.05f, 0.14f, 0, 0.12f, 0.06f, 0.12f, 0, 0.13f, 0.05f, 0.14f, 0, 0.12f, 0.06f, 0.16f } },
        { "MIKROHUS",
          { 0, 0.08f, -0.03f, 0.1f, 0, 0.07f, -0.02f, 0.11f, 0, 0.08f, -0.03f, 0.1f, 0, 0.07f, -0.02f, 0.12f },
          { 1, 0.58f, 0.74f, 0.62f, 0.94f, 0.6f, 0.72f, 0.64f, 1, 0.58f, 0.74f, 0.62f, 0.94f, 0.6f, 0.72f, 0.66f },
          { 0, 0.1f, 0.04f, 0.1f, 0, 0.1f, 0.04f, 0.1f, 0, 0.1f, 0.04f, 0.1f, 0, 0.1f, 0.04f, 0.12f } },
        { "ROMINIMAL",
          { 0, 0.06f, -0.05f, 0.1f, 0, 0.05f, -0.06f, 0.12f, 0, 0.06f, -0.04f, 0.09f, 0, 0.05f, -0.06f, 0.13f },
          { 1, 0.52f, 0.66f, 0.58f, 0.9f, 0.54f, 0.64f, 0.6f, 0.97f, 0.52f, 0.66f, 0.58f, 0.9f, 0.54f, 0.64f, 0.62f },
          { 0, 0.09f, 0.06f, 0.08f, 0, 0.09f, 0.06f, 0.08f, 0, 0.09f, 0.06f, 0.08f, 0, 0.09f, 0.06f, 0.1f } },
        { "DETROIT",
          { 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f, 0, 0.1f },
          { 0.9f, 0.55f, 0.7f, 0.6f, 1, 0.55f, 0.7f, 0.62f, 0.9f, 0.55f, 0.7f, 0.6f, 1, 0.55f, 0.72f, 0.64f },
          { 0, 0.04f, 0.02f, 0.05f, 0, 0.04f, 0.02f, 0.05f, 0, 0.04f, 0.02f, 0.05f, 0, 0.04f, 0.02f, 0.06f } },
        { "EGEN",
          { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
          { 1, 0.6f, 0.8f, 0.6f, 1, 0.6f, 0.8f, 0.6f, 1, 0.6f, 0.8f, 0.6f, 1, 0.6f, 0.8f, 0.6f },
          { 0, 0.04f, 0.02f, 0.04f, 0, 0.04f, 0.02f, 0.04f, 0, 0.04f, 0.02f, 0.04f, 0, 0.04f, 0.02f, 0.04f } },
    } };
    return table;
}

void copyGrooveTemplate (const GrooveTemplate& t, float* dest48) noexcept
{
    // The rows land at 0, 16 and 32, and the destination must hold all 48 floats.
    std::copy (t.offset, t.offset + 16, dest48);
    std::copy (t.level, t.level + 16, dest48 + 16);
    std::copy (t.third, t.third + 16, dest48 + 32);
}

double rateStepsPerBeat (int rate, int steps) noexcept
{
    // Out-of-range choices are pinned to the ends: -3 reads entry 0 (4 steps per beat), and 9
    // becomes TAKT.
    rate = std::clamp (rate, 0, 7);
    if (rate == 7)
        return std::max (1, steps) * 0.25;
    return rateStepsPerBeatTable[rate];
}

float stepHash (uint32_t seed, int lane, int64_t position, int salt) noexcept
{
    // The salt is offset by 7 and sign-extended through int32 before its multiply. Seed and
    // position each get their own multiplier, and lane + 1 is shifted into the high bits, so all
    // four inputs reach the final mixing rounds.
    uint64_t c = (uint64_t) (int64_t) (int32_t) ((uint32_t) salt + 7u) * 0x94d049bb133111ebULL;
    c ^= (uint64_t) (int64_t) (lane + 1) << 40;
    c ^= (uint64_t) seed * 0x9e3779b97f4a7c15ULL;
    c ^= (uint64_t) position * 0xbf58476d1ce4e5b9ULL;
    c ^= c >> 31;
    c *= 0xbf58476d1ce4e5b9ULL;
    c ^= c >> 29;
    c *= 0x94d049bb133111ebULL;
    // The top 24 bits are scaled by 2^-24 into [0, 1). The largest value, 16777215, lands just
    // under 1, and any 24-bit value fits a float exactly, so rounding can never produce 1.
    return (float) (c >> 40) * (1.0f / 16777216.0f);
}
} // namespace tv
