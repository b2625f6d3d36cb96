#include "kit/Platform.h"

#include "engine/TextUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if ! JUCE_WINDOWS
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace gj
{
namespace
{
std::mutex overrideMutex;
juce::File musicOverride, appDataOverride;

// Reads XDG_MUSIC_DIR from the user-dirs file, the way the desktop does.
juce::File xdgMusicFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configDir = configHome.isNotEmpty() ? juce::File (configHome) : home.getChildFile (".config");
    const auto dirsFile = configDir.getChildFile ("user-dirs.dirs");

    if (dirsFile.existsAsFile())
    {
        juce::StringArray lines;
        dirsFile.readLines (lines);
        for (auto line : lines)
        {
            line = line.trim();
            if (! line.startsWith ("XDG_MUSIC_DIR="))
                continue;
            auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            value = value.replace ("$HOME", home.getFullPathName());
            if (juce::File::isAbsolutePath (value) && juce::File (value) != home)
                return juce::File (value);
        }
    }
    return home.getChildFile ("Music");
}
} // namespace

juce::File musicFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (musicOverride != juce::File())
            return musicOverride;
    }
    return xdgMusicFolder();
}

juce::File appDataFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (appDataOverride != juce::File())
            return appDataOverride;
    }
    auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configHome.isNotEmpty() && juce::File::isAbsolutePath (configHome))
        return juce::File (configHome);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

void setFolderOverrides (const juce::File& music, const juce::File& appData)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    musicOverride = music;
    appDataOverride = appData;
}

#if ! JUCE_WINDOWS
namespace
{
// The kind an entry's type from readdir already tells; only links, folders and file systems that
// give no type cost a stat. Folders always get one, for their identity.
void classify (int folderFd, const char* name, unsigned char type, FolderEntry& entry)
{
    using Kind = FolderEntry::Kind;
    if (type == DT_REG)
    {
        entry.kind = Kind::file;
        return;
    }
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN)
        return; // FIFO, socket, device: other

    struct stat st;
    if (type == DT_UNKNOWN)
    {
        if (::fstatat (folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        entry.link = S_ISLNK (st.st_mode);
    }
    else
    {
        entry.link = type == DT_LNK;
    }
    if ((entry.link || type == DT_DIR) && ::fstatat (folderFd, name, &st, 0) != 0)
        return; // a dangling link
    entry.kind = S_ISDIR (st.st_mode) ? Kind::folder : (S_ISREG (st.st_mode) ? Kind::file : Kind::other);
    entry.device = (juce::uint64) st.st_dev;
    entry.inode = (juce::uint64) st.st_ino;
}

// Names made only of dots are passed over, as JUCE's listing always did.
bool onlyDots (const char* name)
{
    return name[std::strspn (name, ".")] == 0;
}
} // namespace
#endif

void forEachFolderEntry (const juce::File& folder, const std::function<bool (const FolderEntry&)>& visit)
{
#if JUCE_WINDOWS
    // Names arrive as UTF-16 there and are converted exactly.
    for (const auto& found : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        FolderEntry entry;
        entry.file = found.getFile();
        entry.name = entry.file.getFileName();
        entry.link = entry.file.isSymbolicLink();
        entry.kind = found.isDirectory() ? FolderEntry::Kind::folder
                                         : (entry.file.existsAsFile() ? FolderEntry::Kind::file : FolderEntry::Kind::other);
        if (! visit (entry))
            return;
    }
#else
    const auto path = folder.getFullPathName();
    std::unique_ptr<DIR, int (*) (DIR*)> dir (::opendir (path.toRawUTF8()), &::closedir);
    if (dir == nullptr)
        return;
    const auto prefix = path.endsWithChar ('/') ? path : path + "/";
    const auto prefixBytes = prefix.getNumBytesAsUTF8();
    while (const auto* found = ::readdir (dir.get()))
    {
        const char* name = found->d_name;
        if (onlyDots (name))
            continue;
        FolderEntry entry;
        // Deep trees can hold entries whose full path is longer than any open takes: left out like
        // names that are no UTF-8.
        if (tv::isValidUtf8 (name, std::strlen (name))
            && prefixBytes + std::strlen (name) <= tv::maxPathBytes)
        {
            entry.name = tv::utf8 (name);
            entry.file = juce::File::createFileWithoutCheckingPath (prefix + entry.name);
            classify (::dirfd (dir.get()), name, found->d_type, entry);
        }
        if (! visit (entry))
            return;
    }
#endif
}

juce::StringArray revealCommand (const juce::File& file)
{
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return { "xdg-open", folder.getFullPathName() };
}

namespace
{
std::mutex revealHookMutex;
std::function<bool (const juce::StringArray&)> revealHook;
} // namespace

void setRevealHook (std::function<bool (const juce::StringArray& command)> hook)
{
    std::lock_guard<std::mutex> lock (revealHookMutex);
    revealHook = std::move (hook);
}

bool revealInFileManager (const juce::File& file)
{
    if (file == juce::File())
        return false;

    {
        std::lock_guard<std::mutex> lock (revealHookMutex);
        if (revealHook)
            return revealHook (revealCommand (file));
    }

    // Started children are kept until they have exited, so each one is reaped (isRunning waits
    // for it without blocking) instead of lingering as a zombie for the life of the program.
    static std::mutex childMutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> children;
    std::lock_guard<std::mutex> lock (childMutex);
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [] (const auto& c) { return ! c->isRunning(); }),
                    children.end());

    auto child = std::make_unique<juce::ChildProcess>();
    if (! child->start (revealCommand (file), 0))
        return false;
    children.push_back (std::move (child));
    return true;
}
} // namespace gj
