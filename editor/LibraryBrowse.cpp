#include "editor/LibraryBrowse.h"

#include "engine/AudioFileCheck.h"
#include "engine/NaturalOrder.h"
#include "engine/TextUtil.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
 #include <locale.h>
 #include <wctype.h>
#endif

namespace tv
{
namespace
{
// Lower case of one character whatever the process's locale: JUCE lowers through the C library,
// which in the C locale a plug-in runs in leaves Å, Ä and Ö as they are.
juce::juce_wchar lowerChar (juce::juce_wchar c)
{
    if (c < 128)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
#if JUCE_LINUX || JUCE_BSD
    static const locale_t unicode = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    if (unicode != (locale_t) 0)
        return (juce::juce_wchar) towlower_l ((wint_t) c, unicode);
#endif
    if (c >= 0xc0 && c <= 0xde && c != 0xd7) // Latin-1 capitals
        return c + 0x20;
    return juce::CharacterFunctions::toLowerCase (c);
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char bytes[8] = {};
    juce::CharPointer_UTF8 writer (bytes);
    writer.write (c);
    out.append (bytes, (size_t) (writer.getAddress() - bytes));
}

// Lower-cased UTF-8, so that a substring test on bytes is one on characters.
std::string lowerUtf8 (const juce::String& text)
{
    std::string out;
    out.reserve (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 128)
            out.push_back ((char) lowerChar (c));
        else
            appendUtf8 (out, lowerChar (c));
    }
    return out;
}

// An entry the slots or the preview refuse says so: its file was deleted, its drive is away, or
// (in an index written by an earlier version) its name is no UTF-8. Without a word the user would
// wait for a load or a sound that never comes.
bool refuseEntry (TorvaProcessor& processor, const juce::String& path)
{
    processor.pendingMessage = sprak::tr ("Kunde inte läsa ") + path;
    return false;
}

template <typename Edit>
void editEntriesOfPath (Library& library, const juce::String& path, Edit edit)
{
    {
        std::lock_guard<std::mutex> lock (library.mutex);
        edit (library.entries, path);
    }
    ++library.changeCounter;
    library.saveIndex();
}
} // namespace

bool entryInTab (const LibraryEntry& entry, int tab)
{
    if (tab <= 0)
        return true;
    if (tab == 1)
        return entry.favourite;
    return entry.category == tab - 2;
}

//==============================================================================
bool LibraryListing::update (Library& library)
{
    // The counter is read before the copy: a change landing in between is then copied already
    // and merely copied once more on the next call, never missed.
    const int now = library.changeCounter.load();
    if (now == counter)
        return false;
    setSnapshot (library.snapshot(), now);
    return true;
}

void LibraryListing::setSnapshot (std::vector<LibraryEntry> newEntries, int changeCounter)
{
    // Scans only append and edits only remove entries or change their marks, so the new copy is
    // nearly always the old one with some entries gone and some added at the end. Entries are
    // matched in order by path and name; the matched ones keep their place in the name order
    // and their lower-cased path, and only the tail that did not match is sorted and inserted.
    std::vector<int> oldToNew (entries.size(), -1);
    std::vector<std::string> newLower (newEntries.size());
    size_t i = 0, firstNew = 0;
    for (; firstNew < newEntries.size(); ++firstNew)
    {
        const auto& e = newEntries[firstNew];
        while (i < entries.size() && ! (entries[i].path == e.path && entries[i].name == e.name))
            ++i;
        if (i == entries.size())
            break;
        oldToNew[i] = (int) firstNew;
        newLower[firstNew] = std::move (lowerPaths[i]);
        ++i;
    }
    for (size_t j = firstNew; j < newEntries.size(); ++j)
        newLower[j] = lowerUtf8 (newEntries[j].path);

    std::vector<int> kept;
    kept.reserve (newEntries.size());
    for (const int old : nameOrder)
        if (oldToNew[(size_t) old] >= 0)
            kept.push_back (oldToNew[(size_t) old]);

    entries = std::move (newEntries);
    lowerPaths = std::move (newLower);
    counter = changeCounter;
    sortNewTail (std::move (kept), firstNew);

    counts.fill (0);
    for (const auto& e : entries)
    {
        ++counts[0];
        if (e.favourite)
            ++counts[1];
        ++counts[(size_t) (2 + juce::jlimit (0, numSoundCategories - 1, e.category))];
    }
}

void LibraryListing::sortNewTail (std::vector<int> kept, size_t firstNew)
{
    const auto less = [this] (int a, int b)
    { return compareNatural (entries[(size_t) a].name, entries[(size_t) b].name) < 0; };

    std::vector<int> tail;
    for (size_t j = firstNew; j < entries.size(); ++j)
        tail.push_back ((int) j);
    std::stable_sort (tail.begin(), tail.end(), less);

    // Every tail index is above every kept one, so an equal name goes after the kept entries:
    // the same order a stable sort of the whole copy gives.
    nameOrder.clear();
    nameOrder.reserve (entries.size());
    auto from = kept.begin();
    for (const int idx : tail)
    {
        const auto at = std::upper_bound (from, kept.end(), idx, less);
        nameOrder.insert (nameOrder.end(), from, at);
        nameOrder.push_back (idx);
        from = at;
    }
    nameOrder.insert (nameOrder.end(), from, kept.end());
}

void LibraryListing::filter (int tab, const juce::String& query)
{
    const auto q = lowerUtf8 (query.trim());
    rowList.clear();
    for (const int idx : nameOrder)
        if (entryInTab (entries[(size_t) idx], tab)
            && (q.empty() || lowerPaths[(size_t) idx].find (q) != std::string::npos))
            rowList.push_back (idx);
}

const LibraryEntry* LibraryListing::entryForRow (int row) const noexcept
{
    if (row < 0 || row >= (int) rowList.size())
        return nullptr;
    return &entries[(size_t) rowList[(size_t) row]];
}

int LibraryListing::tabCount (int tab) const noexcept
{
    return tab >= 0 && tab < numLibraryTabs ? counts[(size_t) tab] : 0;
}

//==============================================================================
juce::String folderToScanForDrop (const juce::StringArray& files)
{
    if (files.isEmpty() || ! juce::File::isAbsolutePath (files[0]) || ! tv::isKeepablePath (files[0]))
        return {};
    const juce::File first (files[0]);
    return first.isDirectory() ? first.getFullPathName() : first.getParentDirectory().getFullPathName();
}

juce::String scanProgressText (const juce::String& rootFolderName, int scanned, int found)
{
    return sprak::tr ("Läser ") + rootFolderName + "  " + juce::String (scanned) + sprak::tr (" av ")
         + juce::String (juce::jmax (1, found));
}

float scanProgressFraction (int scanned, int found) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (float) scanned / (float) juce::jmax (1, found));
}

//==============================================================================
void setFavouriteOfPath (Library& library, const juce::String& path, bool favourite)
{
    editEntriesOfPath (library, path, [favourite] (std::vector<LibraryEntry>& all, const juce::String& p)
    {
        for (auto& e : all)
            if (e.path == p)
                e.favourite = favourite;
    });
}

void setCategoryOfPath (Library& library, const juce::String& path, int category)
{
    const int c = juce::jlimit (0, numSoundCategories - 1, category);
    editEntriesOfPath (library, path, [c] (std::vector<LibraryEntry>& all, const juce::String& p)
    {
        for (auto& e : all)
            if (e.path == p)
                e.category = c;
    });
}

void removePath (Library& library, const juce::String& path)
{
    editEntriesOfPath (library, path, [] (std::vector<LibraryEntry>& all, const juce::String& p)
    {
        all.erase (std::remove_if (all.begin(), all.end(), [&p] (const LibraryEntry& e) { return e.path == p; }),
                   all.end());
    });
}

bool previewEntry (TorvaProcessor& processor, const juce::String& path)
{
    if (! tv::isRegularFile (path))
        return refuseEntry (processor, path);
    processor.previewFile (juce::File (path));
    return true;
}

bool loadEntryIntoSlot (TorvaProcessor& processor, int slot, const juce::String& path)
{
    if (slot < 0 || slot >= TorvaProcessor::numSlots)
        return false;
    if (! TorvaProcessor::canLoadIntoSlot (path))
        return refuseEntry (processor, path);
    processor.stopPreview();
    processor.loadFileIntoSlot (slot, juce::File (path));
    return true;
}

void applyEntryCommand (TorvaProcessor& processor, int id, const EntryMenuTarget& target,
                        const std::function<bool (const juce::File&)>& reveal)
{
    auto& library = *processor.library;
    if (id >= entrymenu::firstSlot && id < entrymenu::firstSlot + TorvaProcessor::numSlots)
        loadEntryIntoSlot (processor, id - entrymenu::firstSlot, target.path);
    else if (id == entrymenu::favourite)
        setFavouriteOfPath (library, target.path, ! target.favourite);
    else if (id == entrymenu::reveal)
    {
        if (tv::isRegularFile (target.path) && reveal)
            reveal (juce::File (target.path));
    }
    else if (id == entrymenu::remove)
        removePath (library, target.path);
    else if (id >= entrymenu::firstCategory && id < entrymenu::firstCategory + numSoundCategories)
        setCategoryOfPath (library, target.path, id - entrymenu::firstCategory);
}
} // namespace tv
