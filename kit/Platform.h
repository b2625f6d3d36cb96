#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace gj
{
// The folders the program keeps its files in. On Linux: the XDG music folder (else ~/Music) and
// the XDG config folder (~/.config). Tests point both somewhere else.
juce::File musicFolder();
juce::File appDataFolder();

// Empty files restore the platform's own folders.
void setFolderOverrides (const juce::File& music, const juce::File& appData);

// True for an absolute path naming a regular file (links followed). Folders, devices, pipes and
// relative paths are false, so nothing that could block or surprise a reader is ever opened.
bool isRegularFile (const juce::String& path);

// The program and arguments that show a file in the file manager: on Linux xdg-open on the folder
// that holds it (a folder is opened itself). Each element is one argument; no shell reads them.
juce::StringArray revealCommand (const juce::File& file);

// Shows a file in the platform's file manager, starting revealCommand as a child process with an
// argument list, so no path is ever parsed by a shell. Returns false when nothing could be started.
bool revealInFileManager (const juce::File& file);

// Test hook: receives the command a reveal would start instead of starting it. Empty restores.
void setRevealHook (std::function<bool (const juce::StringArray& command)> hook);
} // namespace gj
