#pragma once

namespace juce { class MidiBuffer; }

namespace tv
{
// The MIDI input map, any channel:
//   note 48 held = FILL, notes 49-56 held = LIVE buttons 0-7, note 57 pressed = BYGG BEAT,
//   controller 1 = scene crossfader, controllers 120 and 123 release FILL and the buttons.
// A note-on with velocity 0 counts as a release.
struct MidiMapResult
{
    bool fill = false;          // FILL held by MIDI after the block's messages
    int buttons = 0;            // LIVE buttons held by MIDI (bit i = button i)
    bool buildRequested = false;
    float crossfade = -1.0f;    // last controller 1 value / 127, -1 when none came
    int activity = 0;           // handled messages (controllers 120 and 123 do not count)
};

namespace MidiMap
{
    constexpr int fillNote = 48;
    constexpr int firstButtonNote = 49;
    constexpr int buildNote = 57;

    // Applies the block's messages to the held state; reads raw bytes, so it never allocates.
    MidiMapResult apply (const juce::MidiBuffer& midi, bool fillHeld, int buttonsHeld) noexcept;
}
} // namespace tv
