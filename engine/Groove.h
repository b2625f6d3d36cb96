#pragma once

#include <array>
#include <cstdint>

namespace tv
{
// Snapshot of the GROOVE parameters, rebuilt by the processor every block.
struct GrooveSettings
{
    int drift = 0;               // DRIFT choice 0-5
    float ratchet = 0.0f;
    float fyll = 0.0f;
    float mutera = 0.0f;
    float accent = 0.0f;
    float pump = 0.0f;
    int ettanBars = 0;           // 0 (off), 1, 2, 4 or 8
    float dejavu = 0.0f;
    int seed = 1;
    const float* grooveTemplate = nullptr; // 48 floats (offset, level, third row), null when "dna" is off
    float dnaAmount = 0.0f;
};

// Snapshot of the FRIKTION parameters, rebuilt by the processor every block.
struct FrictionSettings
{
    float drag[6] {};            // ms; entry 0 (kick) stays 0
    float troghet = 0.0f;
    float jitter = 0.0f;         // ms, 0-3
    float interlock = 0.0f;
    float dwell = 0.0f;
    float turing = 0.0f;
    float svans = 0.0f;
    bool lockGroove = false;
};

// One groove-DNA template: per 16th of a bar a timing offset (fraction of a step), a level scale
// and a third row that travels with the template but is not played.
struct GrooveTemplate
{
    const char* name;
    float offset[16];
    float level[16];
    float third[16];
};

constexpr int numGrooveTemplates = 8;

// The eight templates in "dna" order (choice n selects entry n - 1).
const std::array<GrooveTemplate, numGrooveTemplates>& grooveDnaTemplates();

// Copies a template's three rows into 48 consecutive floats (offset, level, third), the layout
// GrooveSettings::grooveTemplate points to.
void copyGrooveTemplate (const GrooveTemplate& t, float* dest48) noexcept;

// Steps per beat of the rates 0-6 (1/16, 1/8, 1/16T, 1/8T, 1/32, 5-del, 7-del).
constexpr int rateStepsPerBeatTable[7] { 4, 2, 6, 3, 8, 5, 7 };

// Steps per beat of a lane: the table for rates 0-6, and for rate 7 (TAKT) one lane cycle per
// 4/4 bar, max(1, steps) / 4. Rates outside 0-7 are clamped.
double rateStepsPerBeat (int rate, int steps) noexcept;

// DRIFT interval in bars by choice 0-5, then the ETTAN cycle in bars by choice 0-4.
constexpr int barIntervals[11] { 0, 16, 8, 4, 2, 1, 0, 1, 2, 4, 8 };

// Inertia drag in ms by run counter 0-3.
constexpr float inertiaMs[4] { 8.0f, 18.0f, 30.0f, 40.0f };

// Centre of each lane's band, used by the interlock ducking.
constexpr float laneBandHz[6] { 110.0f, 1800.0f, 6500.0f, 2400.0f, 420.0f, 900.0f };

// Stateless hash of (seed, lane, position, salt) to [0, 1) with 24-bit resolution. Playback takes
// every chance decision from it, so a pass repeats exactly for the same seed.
float stepHash (uint32_t seed, int lane, int64_t position, int salt) noexcept;
} // namespace tv
