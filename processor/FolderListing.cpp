#include "processor/FolderListing.h"

#include "engine/NaturalOrder.h"
#include "kit/Platform.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace slotfiles
{
bool naturalLess (const juce::String& a, const juce::String& b)
{
    const int natural = tv::compareNatural (a, b);
    return natural != 0 ? natural < 0 : a.compare (b) < 0;
}

namespace
{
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
struct Walk
{
    int limit = 0;           // files kept
    int visitsLeft = 0;      // directory entries still to look at, of any kind
    std::string rootPrefix;  // the chosen folder's resolved path, ending in '/'
    std::set<std::string> seen;
    juce::Array<juce::File> result;

    bool inside (const std::string& resolved) const { return resolved.compare (0, rootPrefix.size(), rootPrefix) == 0; }
};

// Walks dir's entries in full-path order: a folder sorts as its name followed by '/', which is how
// its files compare inside their full paths. A link that leads out of the chosen folder (to the
// root of the file system, say) is never followed, and the walk ends once it has looked at its
// share of entries, however few of them were audio files. Only regular files are kept: a FIFO,
// socket or device named like a loop would be opened by a load, and a FIFO's open waits.
// id is dir's resolved path. A subfolder that is no link resolves to it and its own name; only a
// link is resolved by the file system, which walks the whole path again, each step of it along the
// path so far: done for every folder, a chain 500 folders deep took 1.7 s, one 1000 deep 11 s.
void collect (const juce::File& dir, const std::string& id, Walk& walk)
{
    if (walk.result.size() >= walk.limit || ! walk.inside (id + "/") || ! walk.seen.insert (id).second)
        return;

    struct Entry
    {
        juce::File file;
        juce::String key;
        bool folder;
        std::string id; // a folder's resolved path; empty where it could not be resolved
    };
    std::vector<Entry> entries;
    gj::forEachFolderEntry (dir, [&] (const gj::FolderEntry& entry)
    {
        if (walk.visitsLeft <= 0)
            return false;
        --walk.visitsLeft;
        if (entry.kind == gj::FolderEntry::Kind::folder)
        {
            std::string childId;
            if (entry.link)
                folderIdentity (entry.file, childId);
            else
                childId = (id.size() > 0 && id.back() == '/' ? id : id + "/") + entry.name.toStdString();
            entries.push_back ({ entry.file, entry.name + "/", true, std::move (childId) });
        }
        else if (entry.kind == gj::FolderEntry::Kind::file && isLoopFileName (entry.name))
        {
            std::string target;
            if (! entry.link || (folderIdentity (entry.file, target) && walk.inside (target)))
                entries.push_back ({ entry.file, entry.name, false, {} });
        }
        return true;
    });
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return naturalLess (a.key, b.key); });

    for (const auto& entry : entries)
    {
        if (walk.result.size() >= walk.limit)
            return;
        if (entry.folder)
        {
            if (! entry.id.empty())
                collect (entry.file, entry.id, walk);
        }
        else
            walk.result.add (entry.file);
    }
}
} // namespace

juce::Array<juce::File> listFolderRecursive (const juce::File& folder, int limit, int visitLimit)
{
    Walk walk;
    std::string root;
    if (! folder.isDirectory() || limit <= 0 || ! folderIdentity (folder, root))
        return {};

    walk.limit = limit;
    walk.visitsLeft = visitLimit;
    walk.rootPrefix = root.size() > 0 && root.back() == '/' ? root : root + "/";
    collect (folder, root, walk);
    // The walk's order already is this order but for rare names; sorting makes it exact.
    sortByPath (walk.result);
    return walk.result;
}

juce::Array<juce::File> listFolderFlat (const juce::File& folder)
{
    // Sorted with the names the listing gives: taking each file's name from its path in every
    // comparison made two strings each time.
    std::vector<std::pair<juce::String, juce::File>> named;
    gj::forEachFolderEntry (folder, [&named] (const gj::FolderEntry& entry)
    {
        if (entry.kind == gj::FolderEntry::Kind::file && isLoopFileName (entry.name))
            named.emplace_back (entry.name, entry.file);
        return true;
    });
    std::sort (named.begin(), named.end(), [] (const auto& a, const auto& b) { return naturalLess (a.first, b.first); });

    juce::Array<juce::File> files;
    files.ensureStorageAllocated ((int) named.size());
    for (auto& entry : named)
        files.add (std::move (entry.second));
    return files;
}

juce::String loadingName (const juce::String& fullPath)
{
    return juce::File::createFileWithoutCheckingPath (fullPath).getFileNameWithoutExtension();
}
} // namespace slotfiles
