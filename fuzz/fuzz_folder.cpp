// Any bytes as a small folder tree, made in a fresh temporary folder: loop files, FIFOs, links to
// files inside and outside the tree, to folders, up the tree, to the root, to /dev/null, dangling
// links, and names that are no UTF-8. The slot listings must hold only regular files, each once,
// the recursive one only files whose target lies inside the tree, the flat one only the folder's
// own entries; and they open nothing (a FIFO opened would stop the run).
#include "engine/AudioFileCheck.h"
#include "processor/FolderListing.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

std::string nameFrom (Input& in)
{
    static const char* const stems[] { "a", "B", "kick 10", "kick 2", "caf\xc3\xa9", "\x80", "caf\xe9", "x" };
    static const char* const extensions[] { ".wav", ".WAV", ".aiff", ".flac", ".txt", "" };
    const auto b = in.next();
    return std::string (stems[b & 7]) + extensions[(b >> 3) % 6];
}

[[noreturn]] void fail (const char* what, const juce::String& path)
{
    std::fprintf (stderr, "%s: %s\n", what, path.toRawUTF8());
    std::abort();
}

// The tree's folders, the root first; only those made as real folders, never through a link.
std::vector<std::string> build (Input& in, const std::string& root, const std::string& outsideFile)
{
    std::vector<std::string> folders { root }, files;
    for (int steps = 0; in.more() && steps < 64; ++steps)
    {
        const auto op = in.next();
        const auto where = folders[in.next() % folders.size()];
        const auto path = where + "/" + nameFrom (in);
        switch (op % 10)
        {
            case 0:
            {
                const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0)
                {
                    files.push_back (path);
                    ::close (fd);
                }
                break;
            }
            case 1: ::mkfifo (path.c_str(), 0644); break;
            case 2:
                if (! files.empty())
                    (void) ::symlink (files[in.next() % files.size()].c_str(), path.c_str());
                break;
            case 3:
                if (::mkdir (path.c_str(), 0755) == 0)
                    folders.push_back (path);
                break;
            case 4: (void) ::symlink (folders[in.next() % folders.size()].c_str(), path.c_str()); break;
            case 5: (void) ::symlink ("..", path.c_str()); break;
            case 6: (void) ::symlink ("nowhere.wav", path.c_str()); break;
            case 7: (void) ::symlink ("/dev/null", path.c_str()); break;
            case 8: (void) ::symlink ("/", path.c_str()); break;
            default: (void) ::symlink (outsideFile.c_str(), path.c_str()); break;
        }
    }
    return folders;
}

// Where a listed entry sits: its folder with every link resolved, and its own name. A folder walked
// twice (reached through a link) would list its files twice under the same key.
std::string placeOf (const juce::String& path)
{
    std::error_code error;
    const auto p = fs::u8path (path.toStdString());
    const auto folder = fs::canonical (p.parent_path(), error);
    if (error)
        fail ("listed in a folder that is gone", path);
    return folder.string() + "/" + p.filename().string();
}

void checkEntries (const juce::Array<juce::File>& files, const std::string& folder)
{
    std::set<std::string> places;
    const auto prefix = juce::String (folder) + "/";
    for (const auto& f : files)
    {
        const auto path = f.getFullPathName();
        if (! tv::isRegularFile (path))
            fail ("not a regular file", path);
        if (! path.startsWith (prefix))
            fail ("not below the folder", path);
        if (! places.insert (placeOf (path)).second)
            fail ("listed twice", path);
    }
}

bool isUtf8 (const std::string& s)
{
    return juce::CharPointer_UTF8::isValidString (s.c_str(), (int) s.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    char pattern[] = "/tmp/torva-fuzz-folder-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
        return 0;
    std::error_code error;
    const std::string base = fs::canonical (pattern, error).string();
    const auto root = base + "/tree", outsideFile = base + "/outside.wav";
    if (error || ::mkdir (root.c_str(), 0755) != 0)
        return 0;
    if (const int fd = ::open (outsideFile.c_str(), O_WRONLY | O_CREAT, 0644); fd >= 0)
        ::close (fd);

    Input in { data, size };
    const auto folders = build (in, root, outsideFile);

    const juce::File tree (juce::String::fromUTF8 (root.c_str()));
    const auto all = slotfiles::listFolderRecursive (tree);
    checkEntries (all, root);
    for (const auto& f : all)
    {
        const auto target = fs::canonical (fs::u8path (f.getFullPathName().toStdString()), error).string();
        if (error || target.rfind (root + "/", 0) != 0)
            fail ("leads out of the folder", f.getFullPathName());
    }

    for (const auto& folder : folders)
    {
        if (! isUtf8 (folder))
            continue; // no juce::File can name it
        const auto flat = slotfiles::listFolderFlat (juce::File (juce::String::fromUTF8 (folder.c_str())));
        checkEntries (flat, folder);
        for (const auto& f : flat)
            if (f.getFullPathName().substring ((int) juce::String::fromUTF8 (folder.c_str()).length() + 1).containsChar ('/'))
                fail ("not directly in the folder", f.getFullPathName());
    }

    fs::remove_all (base, error);
    return 0;
}
