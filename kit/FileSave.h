#pragma once

// Files the program writes appear whole or not at all, and never replace a file that exists.
#include <juce_core/juce_core.h>

namespace tv
{
// The first name in folder that no file has yet: name itself, else "stem (2).ext", "stem (3).ext", ...
juce::File nextFreeFile (const juce::File& folder, const juce::String& name);

// Writes numFrames stereo frames as a 24-bit WAV into a temporary file beside target and renames it
// into place, so target is never half-written. right may be null (mono written to both channels).
// Returns false, leaving nothing behind, when any step fails.
bool writeStereoWav24 (const juce::File& target, const float* left, const float* right, int numFrames,
                       double sampleRate);

// Writes the bytes into a temporary file beside target and renames it into place. Returns false,
// leaving nothing behind, when target exists or any step fails.
bool writeNewFile (const juce::File& target, const juce::MemoryBlock& data);
} // namespace tv
