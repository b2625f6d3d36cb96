#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

// RUNDGÅNG: one bar of the processor's own output, from the next bar line, saved as a WAV.
// The state word is shared by the audio thread (start, full) and the message thread (click,
// save); every change is a compare-and-exchange from the state the changer saw, so a bar that
// has just been completed is never dropped by a click that raced it.
namespace tv::rundgang
{
enum State : int
{
    idle = 0,
    armed = 1,
    recording = 2,
    full = 3
};

// The audio thread's take; its fields belong to the audio thread in states 1-2 and to the message
// thread in state 3.
struct Take
{
    juce::AudioBuffer<float>& buffer;
    int& length;
    int& position;
    double& bpm;
    double& sampleRate;   // the rate the bar was recorded at
};

// Buffer samples for one bar at 30 BPM at the rate, plus a little.
int bufferSamples (double sampleRate) noexcept;

// The RUNDGÅNG button: idle arms, armed or recording cancels, full is left to the save.
void click (std::atomic<int>& state) noexcept;

// The recorder section of a block, on its final output (right null for a mono output). Returns
// true when this block completed the bar; the caller then asks for the save.
bool recordBlock (std::atomic<int>& state, Take take, const float* left, const float* right, int n, double ppq,
                  double bpm, double sampleRate, bool running) noexcept;

// The tempo in the file name: nearest integer, ties to even.
int roundedTempo (double bpm) noexcept;
juce::String fileName (juce::Time localTime, double bpm);
juce::File folder();

// Writes the bar as a new 24-bit stereo WAV in folder() at its recorded rate. Returns the file, or
// an empty File when anything failed (nothing is left behind then).
juce::File save (const juce::AudioBuffer<float>& buffer, int length, double sampleRate, double bpm,
                 juce::Time localTime);
} // namespace tv::rundgang
