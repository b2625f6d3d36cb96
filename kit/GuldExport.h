#pragma once

// The capture's exports: a stretch of the capture as a 24-bit stereo WAV, or its lane notes as a
// type-1 MIDI file with one track per lane. Files land in Music/Kvarnstorm/<name> GULD and are
// never written over: a name that exists gets the next free one, and a file appears only whole.
#include "kit/GuldCapture.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace gj
{
// Music/Kvarnstorm/<name> GULD, created when missing.
juce::File guldFolder (const juce::String& name);

// The local time as "2025-03-01 21.04.09" (a file name part: no colons).
juce::String guldTimestamp();
juce::String guldTimestamp (juce::Time localTime);

// "<name> GULD <timestamp><extension>" in the folder, or the next free name beside it.
juce::File guldExportFile (const juce::File& folder, const juce::String& name, const juce::String& timestamp,
                           const juce::String& extension);

// Writes the frames as a 2-channel 24-bit WAV at the rate, without metadata. Refuses (false, no
// file) an existing target, mismatched or empty channels and a write that fails or comes up short.
bool writeGuldWav (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right,
                   double sampleRate);

// Ticks per quarter note of the MIDI exports, and the length every captured note gets.
constexpr int guldTicksPerQuarter = 960;
double guldNoteTicks (const CapturedNote& note);
// The tick of a note starting at a capture frame, counted from the selection start.
double guldTickFor (uint64_t samplePos, uint64_t startFrame, double sampleRate, double bpm);

// "Spår 1", "Spår 2", ... (through tr): the track names when the owner gives none.
juce::String defaultTrackName (int track);

// Writes a type-1 MIDI file: track 0 the tempo and 4/4, then one named track per lane below
// trackCount on MIDI channel lane + 1. Refuses (false, no file) an existing target, an empty note
// list, a tempo or rate that is not positive and a failed write.
bool writeGuldMidi (const juce::File& file, const std::vector<CapturedNote>& notes, uint64_t startFrame,
                    double sampleRate, double bpm, const std::function<juce::String (int)>& trackName,
                    int trackCount);
} // namespace gj
