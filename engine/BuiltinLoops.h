#pragma once

#include "engine/LoopData.h"

namespace tv
{
constexpr int numBuiltinLoops = 4;

// Display name of built-in loop n (nearest of 0-3).
juce::String synthLoopName (int n);

// Renders built-in loop n (seed 1000 + n) into a new loop with name, path and rate set, not analysed.
std::shared_ptr<LoopData> renderSynthLoop (int n);

// Renders built-in loop n and analyses it without turning to its first kick.
// Rendering cannot fail; the result may still hold few or no pieces.
std::shared_ptr<LoopData> makeSynthLoop (int n, float sensitivity, bool split);

// The number in a "synth:N" path, or false when the path is not a built-in loop.
bool parseSynthPath (const juce::String& path, int& n);

// Generators: each adds one sound into buffer (48 kHz, 2 channels) at position, wrapping at the end.
void renderSynthKick (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float endFrequency);
void renderSynthSnare (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float frequency, float pan,
                       juce::Random& random);
void renderSynthNoise (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float decaySeconds, float pan,
                       juce::Random& random);
void renderSynthStab (juce::AudioBuffer<float>& buffer, int64_t position, float gain);
} // namespace tv
