#pragma once

#include <juce_core/juce_core.h>

namespace gj
{
// The folders the program keeps its files in. On Linux: the XDG music folder (else ~/Music) and
// the XDG config folder (~/.config). Tests point both somewhere else.
juce::File musicFolder();
juce::File appDataFolder();

// Empty files restore the platform's own folders.
void setFolderOverrides (const juce::File& music, const juce::File& appData);
} // namespace gj
