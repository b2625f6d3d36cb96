#include "library/Library.h"

#include "engine/TextUtil.h"
#include "kit/Platform.h"
#include "library/LibraryIndexText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace tv
{
namespace
{
// Index saves of this process happen one at a time.
std::mutex& saveMutex()
{
    static std::mutex m;
    return m;
}

// Holds a lock file beside the index for as long as it lives, so that another process (a second
// host with its own copy of the library) never writes the index at the same time. It waits only
// while another writer really holds the lock, and at most waitMs; where the lock file cannot be
// opened or the file system has no locks, the save goes ahead without it: the temporary file and
// the rename keep the index whole either way, and the merge on save keeps the other's entries.
class IndexFileLock
{
public:
    IndexFileLock (const juce::File& indexFile, int waitMs)
    {
        const auto lockFile = indexFile.getSiblingFile ("." + indexFile.getFileName() + ".lock");
#if JUCE_WINDOWS
        ipl = std::make_unique<juce::InterProcessLock> ("TORVA-" + juce::String::toHexString (lockFile.getFullPathName().hashCode64()));
        held = ipl->enter (waitMs);
#else
        const auto path = lockFile.getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC); // another user's lock file locks as well
        if (fd < 0)
            return;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || juce::Time::getMillisecondCounter() >= end)
                return;
            juce::Thread::sleep (5);
        }
#endif
    }

    ~IndexFileLock()
    {
#if JUCE_WINDOWS
        if (held)
            ipl->exit();
#else
        if (fd >= 0)
        {
            if (held)
                ::flock (fd, LOCK_UN);
            ::close (fd);
        }
#endif
    }

    bool held = false;

private:
#if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> ipl;
#else
    int fd = -1;
#endif
};

// Reads the index file, appending its entries; true when it is a readable index of ours (a
// foreign root still gives its entries, but is no index of ours). A file that cannot be read
// reads as an empty one. dropped tells whether an entry naming a file was left out: the next
// save would then lose it, so the file is kept aside first.
bool readIndexFile (const juce::File& file, std::vector<LibraryEntry>& out, bool& dropped)
{
    // Read in one piece into a block of the file's size: no growing buffer, no second copy.
    juce::MemoryBlock data;
    juce::FileInputStream in (file);
    if (in.openedOk())
    {
        const auto size = in.getTotalLength();
        if (size > 0 && size < std::numeric_limits<int>::max())
        {
            data.setSize ((size_t) size);
            int got = 0;
            while (got < (int) size)
            {
                const int n = in.read (static_cast<char*> (data.getData()) + got, (int) size - got);
                if (n <= 0)
                    break;
                got += n;
            }
            data.setSize ((size_t) got);
        }
    }
    const auto before = out.size();
    const bool ours = indextext::read (static_cast<const char*> (data.getData()), data.getSize(), out);
    // A path no file system opens is dropped as it is read, like an empty one, before anything
    // takes it apart.
    const auto kept = std::remove_if (out.begin() + (std::ptrdiff_t) before, out.end(),
                                      [] (const LibraryEntry& e) { return ! pathFitsFileSystem (e.path); });
    dropped = kept != out.end();
    out.erase (kept, out.end());
    return ours;
}

// A path's bytes, as the file system names the file, and their hash: hashed and compared in one
// go, where JUCE's own hash and comparison walk the text a character at a time. Valid while the
// entry lives.
struct PathKey
{
    std::string_view bytes;
    size_t hash = 0;

    bool operator== (const PathKey& o) const noexcept
    {
        // Entries copied from one another share their text.
        return hash == o.hash && (bytes.data() == o.bytes.data() || bytes == o.bytes);
    }
};

std::vector<PathKey> pathKeys (const std::vector<LibraryEntry>& entries)
{
    std::vector<PathKey> keys;
    keys.reserve (entries.size());
    for (const auto& e : entries)
    {
        const std::string_view bytes (e.path.toRawUTF8());
        keys.push_back ({ bytes, std::hash<std::string_view>() (bytes) });
    }
    return keys;
}

// The paths of a merge's entry lists in one open-addressing table: each distinct path gets one slot
// naming its first entry in the base list and its first on disk, and whether this library still
// holds it. A map per list cost a node, a bucket and a string per lookup; here a lookup is one
// cell, and the passes fetch the cells of the entries a little ahead of the one they work on, so
// the cache misses of a large library overlap instead of following one another.
class PathTable
{
public:
    struct Slot
    {
        juce::int32 base = -1; // first entry with this path in the base list
        juce::int32 disk = -1; // first entry with this path on disk
        bool kept = false;     // this library still holds an entry with this path
    };

    PathTable (const std::vector<PathKey>& baseKeysToUse, const std::vector<PathKey>& diskKeysToUse)
        : baseKeys (baseKeysToUse), diskKeys (diskKeysToUse)
    {
        const auto maxPaths = baseKeys.size() + diskKeys.size();
        size_t capacity = 16;
        // At most four fifths full even if the two lists shared no path; usually they share nearly
        // all, and the table is under half full.
        while (capacity < maxPaths + maxPaths / 4)
            capacity *= 2;
        mask = capacity - 1;
        cells.resize (capacity);
    }

    // Adds a list's paths, each slot naming the list's first entry with its path in `first`;
    // returns the slot of every entry of the list.
    std::vector<Slot*> addAll (const std::vector<PathKey>& keys, juce::int32 Slot::*first)
    {
        std::vector<Slot*> slots (keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
        {
            if (i + prefetchAhead < keys.size())
                prefetch (keys[i + prefetchAhead]);
            auto& slot = add (keys[i]);
            if (slot.*first < 0)
                slot.*first = (juce::int32) i;
            slots[i] = &slot;
        }
        return slots;
    }

    // How far ahead of the entry in hand the passes over a list fetch its cell.
    static constexpr size_t prefetchAhead = 16;

    void prefetch ([[maybe_unused]] const PathKey& key) const noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch (&cells[key.hash & mask]);
#endif
    }

    // The slot of a path, or null when neither list has it.
    Slot* find (const PathKey& key) noexcept
    {
        auto& cell = cellFor (key);
        return isFree (cell) ? nullptr : &cell.slot;
    }

    // The slot of a path, a new empty one when the path is new.
    Slot& add (const PathKey& key) noexcept
    {
        auto& cell = cellFor (key);
        cell.tag = tagOf (key);
        return cell.slot;
    }

private:
    struct Cell
    {
        juce::uint32 tag = 0; // the hash's upper half: most other paths in a run fail on it
        Slot slot;
    };
    const std::vector<PathKey>& baseKeys;
    const std::vector<PathKey>& diskKeys;
    std::vector<Cell> cells;
    size_t mask = 0;

    static bool isFree (const Cell& cell) noexcept { return cell.slot.base < 0 && cell.slot.disk < 0; }
    static juce::uint32 tagOf (const PathKey& key) noexcept { return (juce::uint32) ((juce::uint64) key.hash >> 32); }

    // The cell holding the path, or the free cell where it would go.
    Cell& cellFor (const PathKey& key) noexcept
    {
        for (size_t i = key.hash & mask;; i = (i + 1) & mask)
        {
            auto& cell = cells[i];
            if (isFree (cell)
                || (cell.tag == tagOf (key)
                    && key == (cell.slot.base >= 0 ? baseKeys[(size_t) cell.slot.base] : diskKeys[(size_t) cell.slot.disk])))
                return cell;
        }
    }
};

// Three-way merge by path of this library's entries with the ones another writer left on disk,
// both grown from `base` (what this library last read or wrote). Fields changed here win; entries
// added on either side are kept; an entry removed on one side and untouched on the other goes.
// Where a list holds a path more than once, its first entry with that path is the one compared.
std::vector<LibraryEntry> mergeEntries (const std::vector<LibraryEntry>& mine, const std::vector<LibraryEntry>& base,
                                        const std::vector<LibraryEntry>& disk)
{
    const auto baseKeys = pathKeys (base), diskKeys = pathKeys (disk), mineKeys = pathKeys (mine);
    PathTable paths (baseKeys, diskKeys);
    paths.addAll (baseKeys, &PathTable::Slot::base);
    // Each disk entry's slot, for the pass over the disk entries at the end.
    const auto diskSlots = paths.addAll (diskKeys, &PathTable::Slot::disk);

    std::vector<LibraryEntry> merged;
    merged.reserve (mine.size() + disk.size());
    for (size_t i = 0; i < mine.size(); ++i)
    {
        if (i + PathTable::prefetchAhead < mineKeys.size())
            paths.prefetch (mineKeys[i + PathTable::prefetchAhead]);
        const auto& e = mine[i];
        auto* slot = paths.find (mineKeys[i]);
        if (slot != nullptr)
            slot->kept = true;
        if (slot == nullptr || slot->base < 0)
        {
            merged.push_back (e); // added here
            continue;
        }
        const auto& was = base[(size_t) slot->base];
        if (slot->disk < 0)
        {
            // Removed there: it goes unless it was edited here since.
            if (e.name != was.name || e.category != was.category || e.bpm != was.bpm || e.seconds != was.seconds
                || e.favourite != was.favourite)
                merged.push_back (e);
            continue;
        }
        auto m = disk[(size_t) slot->disk];
        if (e.name != was.name)
            m.name = e.name;
        if (e.category != was.category)
            m.category = e.category;
        if (e.bpm != was.bpm)
            m.bpm = e.bpm;
        if (e.seconds != was.seconds)
            m.seconds = e.seconds;
        if (e.favourite != was.favourite)
            m.favourite = e.favourite;
        merged.push_back (std::move (m));
    }

    // Added there; what this library removed stays removed.
    for (size_t i = 0; i < disk.size(); ++i)
        if (! diskSlots[i]->kept && diskSlots[i]->base < 0)
            merged.push_back (disk[i]);
    return merged;
}

struct SharedLibrarySlot
{
    juce::SpinLock lock;
    std::weak_ptr<Library> library;
};

SharedLibrarySlot& sharedSlot()
{
    static SharedLibrarySlot slot;
    return slot;
}
} // namespace

juce::String categoryName (int category)
{
    switch (juce::jlimit (0, 5, category))
    {
        case catTrummor: return "TRUMMOR";
        case catPerc: return "PERC";
        case catBas: return "BAS";
        case catTon: return "TON";
        case catTextur: return "TEXTUR";
        default: return utf8 ("ÖVRIGT");
    }
}

juce::String lastPathComponent (const juce::String& path)
{
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (cut + 1);
}

juce::String nameFromPath (const juce::String& path)
{
    const auto file = lastPathComponent (path);
    const int dot = file.lastIndexOfChar ('.');
    return dot >= 0 ? file.substring (0, dot) : file;
}

juce::File libraryIndexFile()
{
    auto music = gj::musicFolder();
    // No usable Music folder (no home folder at all): keep the index with the settings instead.
    if (music.getFullPathName().isEmpty() || ! juce::File::isAbsolutePath (music.getFullPathName()))
        music = gj::appDataFolder();
    return music.getChildFile ("TORVA").getChildFile ("bibliotek.xml");
}

//==============================================================================
Library::Library() : Library (libraryIndexFile()) {}

Library::Library (const juce::File& indexFileToUse) : indexFile (indexFileToUse) {}

Library::~Library()
{
    cancelScan = true;
    if (scanThread.joinable())
        scanThread.join();
}

bool Library::FileStamp::operator== (const FileStamp& o) const noexcept
{
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size
           && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
}

Library::FileStamp Library::stampOf (const juce::File& file)
{
    FileStamp stamp;
#if JUCE_WINDOWS
    if (! file.existsAsFile())
        return stamp;
    stamp.exists = true;
    stamp.size = file.getSize();
    stamp.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
    stamp.changedNs = file.getCreationTime().toMilliseconds() * 1000000;
#else
    // Every save replaces the file by a rename, so the inode tells writes apart even when two fall
    // within one tick of the file system's clock.
    struct stat st;
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.device = (juce::int64) st.st_dev;
    stamp.inode = (juce::int64) st.st_ino;
    stamp.size = (juce::int64) st.st_size;
    stamp.modifiedNs = (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = (juce::int64) st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
#endif
    return stamp;
}

void Library::loadIndex()
{
    if (! indexFile.existsAsFile())
        return;

    // Stamped before reading: a write in between then only makes the next save merge needlessly.
    savedStamp = stampOf (indexFile);

    // Anything that is not a readable index of ours, or that lost an entry as it was read, is kept
    // aside before a save may replace it.
    bool dropped = false;
    if ((! readIndexFile (indexFile, entries, dropped) && indexFile.getSize() > 0) || dropped)
        backupPending = true;

    savedEntries = entries;
    ++changeCounter;
}

bool Library::saveIndex()
{
    // The entries are copied inside the save lock, so saves write their copies in the order they
    // took them: the last file written always holds every edit made before any save started.
    std::lock_guard<std::mutex> inProcess (saveMutex());

    // Every way this can fail is counted, so the processor can tell the user.
    bool saved = false;
    const juce::ScopeGuard countFailure { [&] { if (! saved) ++saveFailures; } };

    if (! indexFile.getParentDirectory().createDirectory())
        return false;

    const IndexFileLock interProcess (indexFile, lockWaitMs);

    // Another process (a second host, the standalone program) or another library on this file has
    // saved since this one last read or wrote it: take its work in rather than overwrite it.
    std::vector<LibraryEntry> disk;
    bool merge = false;
    if (const auto stamp = stampOf (indexFile); stamp.exists && stamp != savedStamp)
    {
        bool dropped = false;
        merge = readIndexFile (indexFile, disk, dropped);
        if ((! merge && stamp.size > 0) || dropped)
            backupPending = true; // not an index of ours, or not all of it read: kept aside below
    }

    if (backupPending)
    {
        if (indexFile.existsAsFile())
        {
            const auto backup = indexFile.getSiblingFile (indexFile.getFileNameWithoutExtension() + "-trasig"
                                                          + indexFile.getFileExtension())
                                    .getNonexistentSibling (true);
            if (! indexFile.copyFileTo (backup))
            {
                backup.deleteFile();
                // A file this process cannot read can still be moved aside whole.
                if (! indexFile.moveFileTo (backup))
                    return false;
            }
        }
        backupPending = false;
    }

    std::vector<LibraryEntry> copy;
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (merge)
        {
            auto merged = mergeEntries (entries, savedEntries, disk);
            entries = std::move (merged);
            ++changeCounter;
        }
        copy = entries;
    }

    juce::TemporaryFile temp (indexFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! indextext::write (copy, out))
            return false;
        out.flush(); // fsync, so the rename never exposes an empty file after a crash
        if (out.getStatus().failed())
            return false;
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return false;

    savedStamp = stampOf (indexFile);
    savedEntries = std::move (copy);
    saved = true;
    return true;
}

std::vector<LibraryEntry> Library::snapshot()
{
    std::lock_guard<std::mutex> lock (mutex);
    return entries;
}

void Library::removeMissing()
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto before = entries.size();
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [] (const LibraryEntry& e)
                                       { return e.path.isEmpty() || ! juce::File::isAbsolutePath (e.path)
                                                || ! juce::File (e.path).existsAsFile(); }),
                       entries.end());
        removed = entries.size() != before;
    }

    if (removed)
    {
        ++changeCounter;
        saveIndex();
    }
}

void Library::appendEntries (std::vector<LibraryEntry>& batch)
{
    if (batch.empty())
        return;
    {
        std::lock_guard<std::mutex> lock (mutex);
        entries.insert (entries.end(), std::make_move_iterator (batch.begin()), std::make_move_iterator (batch.end()));
    }
    batch.clear();
    ++changeCounter;
}

//==============================================================================
std::shared_ptr<Library> sharedLibrary()
{
    auto& slot = sharedSlot();
    const juce::SpinLock::ScopedLockType lock (slot.lock);

    if (auto existing = slot.library.lock())
        return existing;

    auto library = std::make_shared<Library>();
    library->loadIndex();
    slot.library = library;
    return library;
}
} // namespace tv
