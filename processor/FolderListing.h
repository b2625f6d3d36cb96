#pragma once

// Lists the audio files a loop slot steps through.
#include <juce_core/juce_core.h>

namespace slotfiles
{
// Whether a slot can load the file, by its extension in any letter case (LOOP.WAV is a WAV file).
bool isLoopFileName (const juce::String& fileName);

// Natural, case-insensitive order (loop 2 before loop 10); names that differ only in letter case
// then go by their characters, so the order never depends on how the file system lists them.
bool naturalLess (const juce::String& a, const juce::String& b);

constexpr int maxFolderFiles = 20000;
// How many directory entries of any kind a listing looks at before it gives up on the rest.
constexpr int maxFolderEntriesVisited = 100000;

// Both listings hold regular files only (links followed): never a FIFO, a socket, a device or a
// dangling link, whatever its name, since a load would open it and a FIFO's open waits.

// The first `limit` audio files of the folder and all its subfolders, in natural, case-insensitive
// order of their full paths. The walk visits each folder's entries in that same order and stops
// once it has `limit` files or has looked at `visitLimit` entries, so a huge tree is never walked
// whole, and which files are kept does not depend on the order the file system lists them. A
// folder reached twice (a symbolic link back up the tree) is walked once; a link that leads out of
// the folder is not followed.
juce::Array<juce::File> listFolderRecursive (const juce::File& folder, int limit = maxFolderFiles,
                                             int visitLimit = maxFolderEntriesVisited);

// The audio files directly in a folder (a link among them may lead to a file anywhere), sorted by
// file name in natural, case-insensitive order (names that differ only in letter case by their
// characters).
juce::Array<juce::File> listFolderFlat (const juce::File& folder);

// The name shown while a file loads: its name without folder and extension.
juce::String loadingName (const juce::String& fullPath);
} // namespace slotfiles
