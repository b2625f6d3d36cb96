#include "processor/FolderListing.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace slotfiles
{
namespace
{
// Natural order, case-insensitive; names that differ only in letter case then go by their
// characters, so the order never depends on how the file system happens to list them.
bool naturalLess (const juce::String& a, const juce::String& b)
{
    const int natural = a.compareNatural (b, false);
    return natural != 0 ? natural < 0 : a.compare (b) < 0;
}

void sortByPath (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return naturalLess (a.getFullPathName(), b.getFullPathName()); });
}

// A folder's path with every link resolved, so a folder reached through a link is recognised.
bool folderIdentity (const juce::File& dir, std::string& id)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical (std::filesystem::u8path (dir.getFullPathName().toStdString()), error);
    if (error)
        return false;
    id = resolved.u8string();
    return true;
}
} // namespace

bool isLoopFileName (const juce::String& fileName)
{
    static const char* const extensions[] { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg" };
    for (auto* extension : extensions)
        if (fileName.endsWithIgnoreCase (extension) && fileName.length() > (int) std::strlen (extension))
            return true;
    return false;
}

namespace
{
// Walks dir's entries in full-path order: a folder sorts as its name followed by '/', which is how
// its files compare inside their full paths.
void collect (const juce::File& dir, int limit, std::set<std::string>& seen, juce::Array<juce::File>& result)
{
    std::string id;
    if (result.size() >= limit || ! folderIdentity (dir, id) || ! seen.insert (id).second)
        return;

    struct Entry
    {
        juce::File file;
        juce::String key;
        bool folder;
    };
    std::vector<Entry> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        if (entry.isDirectory())
            entries.push_back ({ file, file.getFileName() + "/", true });
        else if (isLoopFileName (file.getFileName()))
            entries.push_back ({ file, file.getFileName(), false });
    }
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return naturalLess (a.key, b.key); });

    for (const auto& entry : entries)
    {
        if (result.size() >= limit)
            return;
        if (entry.folder)
            collect (entry.file, limit, seen, result);
        else
            result.add (entry.file);
    }
}
} // namespace

juce::Array<juce::File> listFolderRecursive (const juce::File& folder, int limit)
{
    juce::Array<juce::File> result;
    if (! folder.isDirectory() || limit <= 0)
        return result;

    std::set<std::string> seen;
    collect (folder, limit, seen, result);
    // The walk's order already is this order but for rare names; sorting makes it exact.
    sortByPath (result);
    return result;
}

juce::Array<juce::File> listFolderFlat (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isLoopFileName (entry.getFile().getFileName()))
            files.add (entry.getFile());
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return naturalLess (a.getFileName(), b.getFileName()); });
    return files;
}

juce::String loadingName (const juce::String& fullPath)
{
    return juce::File::createFileWithoutCheckingPath (fullPath).getFileNameWithoutExtension();
}
} // namespace slotfiles
