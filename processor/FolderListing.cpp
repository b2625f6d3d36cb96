#include "processor/FolderListing.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace slotfiles
{
namespace
{
void sortByPath (juce::Array<juce::File>& files)
{
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareNatural (b.getFullPathName(), false) < 0; });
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

juce::Array<juce::File> listFolderRecursive (const juce::File& folder, int limit)
{
    juce::Array<juce::File> result;
    if (! folder.isDirectory())
        return result;

    std::set<std::string> seen;
    juce::Array<juce::File> pending { folder };
    while (! pending.isEmpty())
    {
        const auto dir = pending.removeAndReturn (pending.size() - 1);
        std::string id;
        if (! folderIdentity (dir, id) || ! seen.insert (id).second)
            continue;
        result.addArray (dir.findChildFiles (juce::File::findFiles, false, audioFilePattern()));
        pending.addArray (dir.findChildFiles (juce::File::findDirectories, false, "*"));
    }

    if (result.size() >= 2)
        sortByPath (result);
    if (result.size() > std::max (0, limit))
        result.removeRange (std::max (0, limit), result.size());
    return result;
}

juce::Array<juce::File> listFolderFlat (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, audioFilePattern());
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFileName().compareNatural (b.getFileName(), false) < 0; });
    return files;
}

juce::String loadingName (const juce::String& fullPath)
{
    return juce::File::createFileWithoutCheckingPath (fullPath).getFileNameWithoutExtension();
}
} // namespace slotfiles
