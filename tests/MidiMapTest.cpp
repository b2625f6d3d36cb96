/*
 * Checks tv::MidiMap::apply, which reads one block of MIDI with the fill state and button mask
 * from before it. It returns the new fill, the new buttons, a build request, a crossfade and an
 * activity count. A case table pins the note and controller mapping, and a second test checks that
 * reading a block touches the heap not at all.
 */
#include "processor/MidiMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace
{
// Places each message at the next sample position, 0, 1, 2, …, so the buffer keeps the order
// given.
juce::MidiBuffer buffer (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer b;
    int pos = 0;
    for (const auto& m : messages)
        b.addEvent (m, pos++);
    return b;
}
} // namespace

TEST (MidiMap, NotesAndControllersMapAsTheTableSays)
{
    using M = juce::MidiMessage;
    struct Case
    {
        const char* what;
        juce::MidiBuffer midi;
        bool fillBefore;
        int buttonsBefore;
        bool fill;
        int buttons;
        bool build;
        float crossfade;
        int activity;
    };
    // Per the cases: notes 49 to 56 set bits 0 to 7 on any channel, and a release clears its bit
    // (0x07 becomes 0x05). Controller 120 clears fill and buttons, controller 123 clears the
    // buttons before note 49 sets bit 0 again, and −1 means crossfade was not touched.
    const Case cases[] {
        { "48 press", buffer ({ M::noteOn (1, 48, (juce::uint8) 100) }), false, 0, true, 0, false, -1.0f, 1 },
        { "48 release", buffer ({ M::noteOff (1, 48) }), true, 0, false, 0, false, -1.0f, 1 },
        { "48 velocity 0", buffer ({ M::noteOn (5, 48, (juce::uint8) 0) }), true, 0, false, 0, false, -1.0f, 1 },
        { "49 and 56 on other channels", buffer ({ M::noteOn (3, 49, 0.5f), M::noteOn (16, 56, 0.5f) }), false, 0,
          false, 0x81, false, -1.0f, 2 },
        { "release 50", buffer ({ M::noteOff (1, 50) }), false, 0x07, false, 0x05, false, -1.0f, 1 },
        { "57 press", buffer ({ M::noteOn (1, 57, 0.5f) }), false, 0, false, 0, true, -1.0f, 1 },
        { "57 release", buffer ({ M::noteOff (1, 57) }), false, 0, false, 0, false, -1.0f, 0 },
        { "controller 1, last wins", buffer ({ M::controllerEvent (1, 1, 0), M::controllerEvent (2, 1, 127) }), false, 0,
          false, 0, false, 1.0f, 2 },
        { "controller 120", buffer ({ M::controllerEvent (1, 120, 0) }), true, 0xff, false, 0, false, -1.0f, 0 },
        { "controller 123 then 49", buffer ({ M::allNotesOff (1), M::noteOn (1, 49, 0.5f) }), true, 0xf0, false, 0x01,
          false, -1.0f, 1 },
        { "ignored", buffer ({ M::noteOn (1, 47, 0.5f), M::noteOn (1, 58, 0.5f), M::controllerEvent (1, 7, 64),
                               M::pitchWheel (1, 100), M::programChange (1, 3) }),
          false, 0x10, false, 0x10, false, -1.0f, 0 },
    };

    for (const auto& c : cases)
    {
        // apply is static and takes the earlier state as arguments, so each case starts from its
        // own fillBefore and buttonsBefore.
        const auto r = tv::MidiMap::apply (c.midi, c.fillBefore, c.buttonsBefore);
        EXPECT_EQ (r.fill, c.fill) << c.what;
        EXPECT_EQ (r.buttons, c.buttons) << c.what;
        EXPECT_EQ (r.buildRequested, c.build) << c.what;
        EXPECT_FLOAT_EQ (r.crossfade, c.crossfade) << c.what;
        EXPECT_EQ (r.activity, c.activity) << c.what;
    }

    // Controller 1 maps linearly as value / 127, so 64 gives about 0.504.
    const auto half = tv::MidiMap::apply (buffer ({ juce::MidiMessage::controllerEvent (1, 1, 64) }), false, 0);
    EXPECT_FLOAT_EQ (half.crossfade, 64.0f / 127.0f);
}

#include "support/AllocCounter.h"

TEST (MidiMap, ReadingABlockNeverAllocates)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 64; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), i);
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.5f), 70);

    // Counts allocations and frees while it is in scope; 64 controller events plus a note must
    // cost none.
    testsupport::ScopedAllocCounter counter;
    const auto r = tv::MidiMap::apply (midi, false, 0);
    EXPECT_EQ (counter.counts().allocations, 0);
    EXPECT_EQ (counter.counts().frees, 0);
    EXPECT_TRUE (r.buildRequested);
    // 65 is each of the 64 controller events plus the note 57 press.
    EXPECT_EQ (r.activity, 65);
}
