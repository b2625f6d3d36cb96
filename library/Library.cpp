#include "library/Library.h"

#include "engine/TextUtil.h"
#include "kit/Platform.h"
#include "engine/XmlCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/file.h>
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
// host with its own copy of the library) never writes the index at the same time.
class IndexFileLock
{
public:
    IndexFileLock (const juce::File& indexFile, int timeoutMs)
    {
        const auto lockFile = indexFile.getSiblingFile ("." + indexFile.getFileName() + ".lock");
#if JUCE_WINDOWS
        ipl = std::make_unique<juce::InterProcessLock> ("TORVA-" + juce::String::toHexString (lockFile.getFullPathName().hashCode64()));
        held = ipl->enter (timeoutMs);
#else
        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (juce::Time::getMillisecondCounter() >= end)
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

void Library::loadIndex()
{
    if (! indexFile.existsAsFile())
        return;

    // Parsed from text, so entity declarations in the file can never make the parser open other
    // files; text the parser could hang or crash on counts as unparseable.
    const auto root = parseCheckedXml (indexFile.loadFileAsString(), indexDepth);

    // Anything that is not a readable index of ours is kept aside before a save may replace it.
    if (root == nullptr ? indexFile.getSize() > 0 : ! root->hasTagName (rootTag.toString()))
        backupPending = true;

    if (root != nullptr)
    {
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
            entries.push_back (std::move (entry));
        }
    }

    ++changeCounter;
}

bool Library::saveIndex()
{
    // The entries are copied inside the save lock, so saves write their copies in the order they
    // took them: the last file written always holds every edit made before any save started.
    std::lock_guard<std::mutex> inProcess (saveMutex());

    if (! indexFile.getParentDirectory().createDirectory())
        return false;

    IndexFileLock interProcess (indexFile, 5000);
    if (! interProcess.held)
        return false;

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
                return false;
            }
        }
        backupPending = false;
    }

    const auto copy = snapshot();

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
    return temp.overwriteTargetFileWithTemporary();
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
