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

// One entry of a folder. Its kind follows links: a link to a folder is a folder, a dangling link is
// `other`, as is anything that is no regular file or folder (a FIFO, a socket, a device).
struct FolderEntry
{
    enum class Kind
    {
        file,
        folder,
        other
    };

    juce::String name;                  // empty when the name is no UTF-8 (see forEachFolderEntry)
    juce::File file;                    // the folder's child; juce::File() when name is empty
    Kind kind = Kind::other;
    bool link = false;                  // the entry itself is a symbolic link
    juce::uint64 device = 0, inode = 0; // of what it leads to; set for folders
};

// Calls visit with each entry of folder (not "." or ".."), in the order the file system keeps
// them, until visit returns false. Every folder listing in the program goes through here: JUCE 7's
// own listing sizes a name by decoding it leniently and then copies its bytes, so a name that is
// no UTF-8 (a lone 0x80, a Latin-1 letter) makes it write past a string's block. Such an entry is
// still visited, so it counts against a caller's bound, but as `other` with neither name nor file:
// no juce::String can hold its bytes safely, nor open it again by them.
void forEachFolderEntry (const juce::File& folder, const std::function<bool (const FolderEntry&)>& visit);

// The program and arguments that show a file in the file manager: on Linux xdg-open on the folder
// that holds it (a folder is opened itself). Each element is one argument; no shell reads them.
juce::StringArray revealCommand (const juce::File& file);

// Shows a file in the platform's file manager, starting revealCommand as a child process with an
// argument list, so no path is ever parsed by a shell. Returns false when nothing could be started.
bool revealInFileManager (const juce::File& file);

// Test hook: receives the command a reveal would start instead of starting it. Empty restores.
void setRevealHook (std::function<bool (const juce::StringArray& command)> hook);
} // namespace gj
