#pragma once

// Lists the audio files a loop slot steps through.
#include <juce_core/juce_core.h>

namespace slotfiles
{
// The audio files a slot can load.
inline const char* audioFilePattern() noexcept { return "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg"; }

constexpr int maxFolderFiles = 20000;

// Every audio file in the folder and all its subfolders, sorted by full path in natural,
// case-insensitive order, then cut to the first `limit`. The whole tree is walked before the cut,
// so the kept files do not depend on the order the file system lists them; a folder reached
// twice (a symbolic link back up the tree) is walked once.
juce::Array<juce::File> listFolderRecursive (const juce::File& folder, int limit = maxFolderFiles);

// The audio files directly in a folder, sorted by file name in natural, case-insensitive order.
juce::Array<juce::File> listFolderFlat (const juce::File& folder);

// The name shown while a file loads: its name without folder and extension.
juce::String loadingName (const juce::String& fullPath);
} // namespace slotfiles
