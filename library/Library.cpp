#include "library/Library.h"

#include "engine/TextUtil.h"
#include "kit/Platform.h"
#include "engine/XmlCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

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
const juce::Identifier rootTag ("TORVABIBLIOTEK");
const juce::Identifier entryTag ("LJUD");
const juce::Identifier attrPath ("path");
const juce::Identifier attrName ("name");
const juce::Identifier attrCat ("cat");
const juce::Identifier attrBpm ("bpm");
const juce::Identifier attrSek ("sek");
const juce::Identifier attrFav ("fav");

// The root and its entries; nothing of ours nests deeper.
constexpr int indexDepth = 2;

// The value as the float it is kept in: a double beyond the float range would become infinite.
float finiteOrZero (double v)
{
    return std::isfinite (v) && std::abs (v) <= (double) std::numeric_limits<float>::max() ? (float) v : 0.0f;
}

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

// Reads an index text, appending its entries; true when it is a readable index of ours (a
// foreign root still gives its entries, but is no index of ours).
bool readIndexText (const juce::String& text, std::vector<LibraryEntry>& out)
{
    // Parsed from text, so entity declarations in the file can never make the parser open other
    // files; text the parser could hang or crash on counts as unparseable.
    const auto root = parseCheckedXml (text, indexDepth);
    if (root == nullptr)
        return false;

    for (auto* e : root->getChildIterator())
    {
        LibraryEntry entry;
        entry.path = e->getStringAttribute (attrPath);
        if (entry.path.isEmpty())
            continue;
        entry.name = e->hasAttribute (attrName) ? e->getStringAttribute (attrName) : nameFromPath (entry.path);
        entry.category = e->hasAttribute (attrCat) ? juce::jlimit (0, 5, e->getIntAttribute (attrCat)) : (int) catOvrigt;
        entry.bpm = finiteOrZero (e->getDoubleAttribute (attrBpm));
        entry.seconds = finiteOrZero (e->getDoubleAttribute (attrSek));
        entry.favourite = e->getBoolAttribute (attrFav);
        out.push_back (std::move (entry));
    }
    return root->hasTagName (rootTag.toString());
}

struct PathHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
};

// Three-way merge by path of this library's entries with the ones another writer left on disk,
// both grown from `base` (what this library last read or wrote). Fields changed here win; entries
// added on either side are kept; an entry removed on one side and untouched on the other goes.
std::vector<LibraryEntry> mergeEntries (const std::vector<LibraryEntry>& mine, const std::vector<LibraryEntry>& base,
                                        const std::vector<LibraryEntry>& disk)
{
    std::unordered_map<juce::String, const LibraryEntry*, PathHash> inBase, onDisk;
    for (const auto& e : base)
        inBase.emplace (e.path, &e);
    for (const auto& e : disk)
        onDisk.emplace (e.path, &e);

    std::vector<LibraryEntry> merged;
    merged.reserve (mine.size() + disk.size());
    std::unordered_set<juce::String, PathHash> kept;
    for (const auto& e : mine)
    {
        kept.insert (e.path);
        const auto b = inBase.find (e.path);
        if (b == inBase.end())
        {
            merged.push_back (e); // added here
            continue;
        }
        const auto& was = *b->second;
        const auto d = onDisk.find (e.path);
        if (d == onDisk.end())
        {
            // Removed there: it goes unless it was edited here since.
            if (e.name != was.name || e.category != was.category || e.bpm != was.bpm || e.seconds != was.seconds
                || e.favourite != was.favourite)
                merged.push_back (e);
            continue;
        }
        auto m = *d->second;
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
    for (const auto& e : disk)
        if (kept.count (e.path) == 0 && inBase.count (e.path) == 0)
            merged.push_back (e);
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

    // Anything that is not a readable index of ours is kept aside before a save may replace it.
    if (! readIndexText (indexFile.loadFileAsString(), entries) && indexFile.getSize() > 0)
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
        merge = readIndexText (indexFile.loadFileAsString(), disk);
        if (! merge && stamp.size > 0)
            backupPending = true; // not an index of ours: kept aside below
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

    // Built back to front with prepend: appending walks the whole child list each time.
    juce::XmlElement root (rootTag);
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
    {
        auto* e = new juce::XmlElement (entryTag);
        e->setAttribute (attrPath, it->path);
        e->setAttribute (attrName, it->name);
        e->setAttribute (attrCat, it->category);
        e->setAttribute (attrBpm, (double) it->bpm);
        e->setAttribute (attrSek, (double) it->seconds);
        if (it->favourite)
            e->setAttribute (attrFav, "1");
        root.prependChildElement (e);
    }

    // Same bytes as XmlElement::writeTo (File), but rendered in memory first: the file stream's
    // per-byte writes cost more than the rest of the save.
    juce::MemoryOutputStream text ((size_t) 256 * (copy.size() + 1));
    root.writeTo (text);

    juce::TemporaryFile temp (indexFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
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
