#pragma once

// What the library view shows and does, without the view: the filtered, name-ordered rows and
// tab counts of a library copy, and the commands of its entry menu.
#include "library/Library.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class TorvaProcessor;

namespace tv
{
// Tab 0 is every entry, tab 1 the favourites, tab 2 + c the entries of category c.
constexpr int numLibraryTabs = 2 + numSoundCategories;

bool entryInTab (const LibraryEntry& entry, int tab);

// A copy of the library and the rows of one tab and search text, in natural name order
// ("kick 2" before "kick 10"; equal names keep the library's order). The name order and the
// lower-cased paths are kept with the copy and only redone for what changed, so a keystroke
// costs one pass over the entries instead of a sort.
class LibraryListing
{
public:
    // Copies the library when its change counter moved since the last copy; true when it did.
    bool update (Library& library);

    // Takes a copy made elsewhere, stamped with the change counter it was taken at.
    void setSnapshot (std::vector<LibraryEntry> newEntries, int changeCounter);

    // The rows: entries of the tab whose lower-cased path contains the trimmed, lower-cased
    // query (so a folder name finds every file below it), in name order.
    void filter (int tab, const juce::String& query);

    const std::vector<LibraryEntry>& snapshot() const noexcept { return entries; }
    const std::vector<int>& rows() const noexcept { return rowList; }
    // The entry of a row, or null for a row out of range (a click racing a refresh).
    const LibraryEntry* entryForRow (int row) const noexcept;
    // Entries of a tab in the whole copy, whatever the search text.
    int tabCount (int tab) const noexcept;
    int lastChangeCounter() const noexcept { return counter; }

private:
    void sortNewTail (std::vector<int> kept, size_t firstNew);

    std::vector<LibraryEntry> entries;
    std::vector<std::string> lowerPaths; // UTF-8, per entry
    std::vector<int> nameOrder;          // every entry index, in name order
    std::vector<int> rowList;
    std::array<int, numLibraryTabs> counts {};
    int counter = -1;
};

//==============================================================================
// The folder a drop scans: the first item when it is a folder, else the folder holding it;
// further items are ignored. Empty when the first item is not an absolute path.
juce::String folderToScanForDrop (const juce::StringArray& files);

// The progress line of a running scan and the share of the bar it fills (0-1).
juce::String scanProgressText (const juce::String& rootFolderName, int scanned, int found);
float scanProgressFraction (int scanned, int found) noexcept;

//==============================================================================
// The entry menu. Codes: 10-13 load into slot 1-4, 1 favourite, 2 show the file, 3 remove,
// 100-105 category; 0 (dismissed) and anything else do nothing.
namespace entrymenu
{
constexpr int favourite = 1;
constexpr int reveal = 2;
constexpr int remove = 3;
constexpr int firstSlot = 10;
constexpr int firstCategory = 100;
} // namespace entrymenu

// What the menu was opened on, kept by its callback: the path and the marks shown then.
struct EntryMenuTarget
{
    juce::String path;
    bool favourite = false;
    int category = catOvrigt;
};

// Edits under the library's mutex of every entry with the path; each raises the change counter
// and saves, even when no entry has the path any more.
void setFavouriteOfPath (Library& library, const juce::String& path, bool favourite);
void setCategoryOfPath (Library& library, const juce::String& path, int category);
void removePath (Library& library, const juce::String& path);

// Preview and load take only absolute paths of regular files. Any other entry (its file deleted,
// its drive away) is refused with "Kunde inte läsa …" in the processor's pendingMessage; a slot out
// of range does nothing.
bool previewEntry (TorvaProcessor& processor, const juce::String& path);
bool loadEntryIntoSlot (TorvaProcessor& processor, int slot, const juce::String& path);

// Runs one menu code. The favourite becomes the opposite of what the menu showed, for every
// entry with the path, so duplicates end up alike.
void applyEntryCommand (TorvaProcessor& processor, int id, const EntryMenuTarget& target,
                        const std::function<bool (const juce::File&)>& reveal);
} // namespace tv
