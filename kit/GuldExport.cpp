/*
 * Turns a selection of the capture into files in a per-name folder under the user's music folder,
 * named with a timestamp and passed to tv::nextFreeFile. writeGuldWav and writeGuldMidi check
 * their inputs first and return false without calling a writer when these are unusable. The MIDI
 * path places each note with guldTickFor and sizes it with guldNoteTicks.
 */
#include "kit/GuldExport.h"

#include "kit/FileSave.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <climits>

namespace gj
{
juce::File guldFolder (const juce::String& name)
{
    const auto folder = musicFolder().getChildFile ("Kvarnstorm")
                            .getChildFile (juce::File::createLegalFileName (name + " GULD"));
    folder.createDirectory();
    return folder;
}

juce::String guldTimestamp()
{
    return guldTimestamp (juce::Time::getCurrentTime());
}

juce::String guldTimestamp (juce::Time localTime)
{
    return localTime.formatted ("%Y-%m-%d %H.%M.%S");
}

juce::File guldExportFile (const juce::File& folder, const juce::String& name, const juce::String& timestamp,
                           const juce::String& extension)
{
    return tv::nextFreeFile (folder, juce::File::createLegalFileName (name + " GULD " + timestamp + extension));
}

bool writeGuldWav (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right,
                   double sampleRate)
{
    // The length is cast to int for the writer, so more than INT_MAX frames is refused rather than
    // truncated.
    if (left.empty() || left.size() != right.size() || left.size() > (size_t) INT_MAX)
        return false;
    return tv::writeStereoWav24 (file, left.data(), right.data(), (int) left.size(), sampleRate);
}

juce::String defaultTrackName (int track)
{
    return sprak::tr ("Sp\xc3\xa5r ") + juce::String (track + 1);
}

double guldNoteTicks (const CapturedNote& note)
{
    // A sixteenth is 240 ticks at 960 per quarter, and a note sounds for 90% of it: a length of 2
    // gives 432 ticks. Only a length of 0 falls to the 30-tick floor.
    return std::max (30.0, note.lengthSixteenths * 240 * 0.9);
}

double guldTickFor (uint64_t samplePos, uint64_t startFrame, double sampleRate, double bpm)
{
    // The unsigned difference is taken in the order that cannot wrap, so a note before the start
    // gives a negative frame count.
    const double frames = samplePos >= startFrame ? (double) (samplePos - startFrame) : -(double) (startFrame - samplePos);
    // Ticks per frame are bpm × 960 / 60 / rate: at 120 bpm and 48000 Hz that is 0.04, so a note
    // 24000 frames after the start lands on tick 960, one quarter in.
    return bpm * guldTicksPerQuarter / 60.0 / sampleRate * frames;
}

bool writeGuldMidi (const juce::File& file, const std::vector<CapturedNote>& notes, uint64_t startFrame,
                    double sampleRate, double bpm, const std::function<juce::String (int)>& trackName,
                    int trackCount)
{
    // At most 16 lanes, since lane + 1 becomes the MIDI channel and channels run 1 to 16.
    if (notes.empty() || ! (sampleRate > 0.0) || ! (bpm > 0.0) || trackCount < 0 || trackCount > 16)
        return false;

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (guldTicksPerQuarter);

    juce::MidiMessageSequence tempo;
    // The tempo is microseconds per quarter: 124 bpm gives 60000000 / 124, truncated to 483870.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / bpm)), 0.0);
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    midi.addTrack (tempo);

    for (int lane = 0; lane < trackCount; ++lane)
    {
        juce::MidiMessageSequence track;
        const auto title = trackName ? trackName (lane) : defaultTrackName (lane);
        track.addEvent (juce::MidiMessage::textMetaEvent (3, title), 0.0);
        const int channel = lane + 1;
        // Each track scans the whole list for its lane's notes; notes on a lane at or above
        // trackCount, and notes before startFrame (negative tick), are left out.
        for (const auto& n : notes)
        {
            if (n.lane != lane)
                continue;
            const double tick = guldTickFor (n.samplePos, startFrame, sampleRate, bpm);
            if (tick < 0.0)
                continue;
            track.addEvent (juce::MidiMessage::noteOn (channel, n.note, (juce::uint8) n.velocity), tick);
            track.addEvent (juce::MidiMessage::noteOff (channel, n.note, (juce::uint8) 0), tick + guldNoteTicks (n));
        }
        midi.addTrack (track);
    }

    juce::MemoryOutputStream bytes;
    if (! midi.writeTo (bytes, 1))
        return false;
    return tv::writeNewFile (file, bytes.getMemoryBlock());
}
} // namespace gj
