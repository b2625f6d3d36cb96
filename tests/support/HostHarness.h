#pragma once

// An offline host for processor tests.
//
//   TorvaProcessor p;
//   testsupport::HostHarness host (p);          // stereo output; HostHarness (p, 1) for mono
//   host.prepare (48000.0, 512);                // layout, rate, block size, prepareToPlay
//   host.playHead.bpm = 120.0;                  // any value, also NaN, 0 or 1e9
//   host.playHead.playing = true;
//   auto& out = host.renderBlock (256, midiIn); // one block of any size; host.midiOut holds its MIDI
//   auto all = host.render (48000, 333);        // many blocks, audio joined, MIDI at absolute positions
//
// The play head moves on by each block while playing (when its tempo and rate make sense), the
// way a host transport does. pumpMessages runs the message loop so posted callbacks arrive.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace testsupport
{
class OfflinePlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    double ppq = 0.0;
    int64_t timeInSamples = 0;
    bool playing = false;
    int numerator = 4, denominator = 4;
    bool provideTempo = true;      // false: the host leaves the tempo unset
    bool providePosition = true;   // false: the host leaves the beat position unset
    bool available = true;         // false: getPosition gives nothing at all

    juce::Optional<PositionInfo> getPosition() const override;

    // Moves the transport on by a block while playing.
    void advance (int numSamples, double sampleRate);
};

class HostHarness
{
public:
    explicit HostHarness (juce::AudioProcessor& processor, int numOutputChannels = 2);
    ~HostHarness();

    // Sets the output layout, rate and block size and calls prepareToPlay. Returns false when the
    // processor refused the layout.
    bool prepare (double sampleRate, int maxBlockSize);

    // One block of numSamples (any size, also beyond the prepared one). MIDI out lands in midiOut.
    const juce::AudioBuffer<float>& renderBlock (int numSamples, const juce::MidiBuffer& midiIn = {});

    // Renders totalSamples in blocks of blockSize. midiIn events are at absolute sample positions
    // and reach the block they fall in; all MIDI out is collected at absolute positions.
    juce::AudioBuffer<float> render (int totalSamples, int blockSize, const juce::MidiBuffer& midiIn = {},
                                     juce::MidiBuffer* allMidiOut = nullptr);

    OfflinePlayHead playHead;
    juce::MidiBuffer midiOut;
    double sampleRate = 48000.0;

private:
    juce::AudioProcessor& processor;
    int channels;
    juce::AudioBuffer<float> block;
};

bool allFinite (const juce::AudioBuffer<float>& buffer);
float peak (const juce::AudioBuffer<float>& buffer);

// Runs the message loop for about this long, dispatching whatever is posted.
void pumpMessages (int milliseconds);
} // namespace testsupport
