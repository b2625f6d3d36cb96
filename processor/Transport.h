#pragma once

#include <cstdint>

namespace juce { class AudioPlayHead; }

namespace tv
{
// What the host's play head told us for one block. Any field may be missing.
struct HostTransport
{
    bool hasPosition = false; // the play head answered at all
    bool playing = false;
    bool hasBpm = false;
    double bpm = 0.0;
    bool hasPpq = false;
    double ppq = 0.0;
    bool hasSeconds = false;
    double seconds = 0.0;

    // Reads the play head (null gives "no position").
    static HostTransport read (juce::AudioPlayHead* playHead);
};

// The timing of one block as the rest of processBlock sees it.
struct BlockTiming
{
    double tempo = 128.0;
    bool hostPlaying = false;   // the host's own transport flag
    bool playing = false;       // host playing, or the SPELA clock running
    double start = 0.0;         // beat position of the first sample
    double beatsPerSample = 0.0;
    double end = 0.0;           // beat position after the last sample
    bool barLine = false;       // the block holds a bar line
};

// Follows the host's transport, or runs the internal SPELA clock when the host does not play.
// Lives across blocks (prepareToPlay does not reset it).
class Transport
{
public:
    BlockTiming advance (const HostTransport& host, bool internalPlay, int numSamples, double sampleRate) noexcept;

    // Chain entry for a block ending at endBeat: one entry per chainBars bars, wrapping (also for
    // negative pre-roll positions).
    static int chainIndex (double endBeat, int chainBars, int chainLength) noexcept;

    // The next sixteenth at or after beat p.
    static double nextSixteenth (double p) noexcept;

    double internalPpq = 0.0;
    double lastHostPpq = -1.0; // the position the host last reported (never the substitute)
    bool internalRunning = false;
};
} // namespace tv
