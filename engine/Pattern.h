#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <type_traits>

namespace tv
{
constexpr int numLanes = 6;     // lane i plays role i: KICK, VIRVEL, HAT, PERC, TON, TEXTUR
constexpr int maxSteps = 32;
constexpr int numStepConditions = 13;

// One step of a lane. Plain value: patterns are copied byte for byte between the live pattern,
// the audio-side copy, banks, the undo ring and bookmarks.
struct Step
{
    bool on = false;
    int32_t slot = 0;          // loop slot 0-3
    int32_t piece = -1;        // index into that loop's pieces, -1 none (checked by whoever plays it)
    float level = 1.0f;
    int32_t semitones = 0;     // bounded where it is played
    bool reverse = false;
    int32_t condition = 0;     // 0-12, see stepConditionMet
    int32_t ratchet = 1;       // 1-4
    float startOffset = 0.0f;  // 0-0.9 of the piece
    int32_t fxA = -1;          // effect index 0-11, -1 none
    int32_t fxB = -1;
    float fxAmountA = 0.0f;    // 0-1
    float fxAmountB = 0.0f;
    int32_t smear = 1;         // 1-8 steps
};

// One track.
struct Lane
{
    int32_t steps = 16;        // 1-32
    int32_t rate = 0;          // 0-7: 1/16, 1/8, 1/16T, 1/8T, 1/32, 5-del, 7-del, TAKT
    float level = 1.0f;
    bool muted = false;
    float sweep = 0.0f;        // 0-1
    float filter = 0.5f;       // 0-1, 0.5 neutral
    float drive = 0.0f;        // 0-1
    float echo = 0.0f;         // 0-1
    Step step[maxSteps] {};
    int32_t kickLogic = 0;     // 0-5
    int32_t pieceChoice = 0;   // 0-2
    int32_t callResponse = 0;  // 0-2
    bool echoFill = false;
    int32_t accentPitch = 0;   // -24..24
    bool reverseOffAccent = false;
    bool locked = false;       // LÅS

    // Whether the lane has a sounding step (on, with a piece) at the beat position. With exact
    // set, only a position on a step start counts. Ignores mute, conditions, drift and the
    // lane's rules. (Defined with the step clock, in BeatEngine.cpp.)
    bool hitsAt (double beats, bool exact) const noexcept;
};

// The beat: six lanes in role order.
struct Pattern
{
    Lane lanes[numLanes] {};
};

static_assert (std::is_trivially_copyable_v<Step>, "steps are copied byte for byte");
static_assert (std::is_trivially_copyable_v<Lane>, "lanes are copied byte for byte");
static_assert (std::is_trivially_copyable_v<Pattern>, "patterns are copied byte for byte");

// Whether a step with this condition plays on the given lane cycle (0 on the first run), fill
// state and chance value in [0, 1). Unknown conditions always play.
bool stepConditionMet (int32_t condition, int64_t cycle, bool fill, float chance) noexcept;

// The pattern text form: one ASCII line, six lanes each followed by "/". Never fails.
juce::String writePatternText (const Pattern& pattern);

// Reads the text form into pattern in place, repairing fields by clamps and defaults. Returns
// false and leaves pattern untouched when the text holds fewer than six lanes.
bool readPatternText (Pattern& pattern, const juce::String& text);

// Labels shown by the inspector and the lane rows (UTF-8 already decoded). Out-of-range values
// give an empty string.
juce::String stepConditionLabel (int condition);
juce::String kickLogicLabel (int value);
juce::String kickLogicDescription (int value);
juce::String pieceChoiceLabel (int value);
juce::String pieceChoiceDescription (int value);
juce::String callResponseLabel (int value);
juce::String callResponseDescription (int value);
} // namespace tv
