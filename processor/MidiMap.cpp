/*
 * Folds one block's MIDI into the held FILL and button state the caller passes in, so a note held
 * across blocks stays held. Messages are read in buffer order, so the last message for a note
 * wins.
 */
#include "processor/MidiMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tv::MidiMap
{
MidiMapResult apply (const juce::MidiBuffer& midi, bool fillHeld, int buttonsHeld) noexcept
{
    MidiMapResult r;
    r.fill = fillHeld;
    // Only the eight button bits are kept.
    r.buttons = buttonsHeld & 0xff;

    for (const auto meta : midi)
    {
        // Messages shorter than three bytes, such as program changes, are skipped.
        if (meta.numBytes < 3 || meta.data == nullptr)
            continue;

        const int status = meta.data[0] & 0xf0;
        const int d1 = meta.data[1] & 0x7f;
        const int d2 = meta.data[2] & 0x7f;

        if (status == 0x90 || status == 0x80)
        {
            // A note-off, or a note-on with velocity 0, is a release.
            const bool pressed = status == 0x90 && d2 > 0;
            if (d1 == fillNote)
            {
                r.fill = pressed;
                ++r.activity;
            }
            else if (d1 >= firstButtonNote && d1 < firstButtonNote + 8)
            {
                const int bit = 1 << (d1 - firstButtonNote);
                r.buttons = pressed ? (r.buttons | bit) : (r.buttons & ~bit);
                ++r.activity;
            }
            else if (d1 == buildNote && pressed)
            {
                r.buildRequested = true;
                ++r.activity;
            }
        }
        else if (status == 0xb0)
        {
            if (d1 == 1)
            {
                // Example: value 64 gives about 0.504.
                r.crossfade = static_cast<float> (d2) / 127.0f;
                ++r.activity;
            }
            else if (d1 == 120 || d1 == 123)
            {
                // These release everything but are not counted in activity.
                r.fill = false;
                r.buttons = 0;
            }
        }
    }
    return r;
}
} // namespace tv::MidiMap
