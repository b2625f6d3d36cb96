#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tv
{
// What kind of sound a library file is. Stored as a plain int (0-5) in entries and in the index;
// a numbering of its own, not the lane roles of the beat engine.
enum SoundCategory : int
{
    catTrummor = 0,
    catPerc = 1,
    catBas = 2,
    catTon = 3,
    catTextur = 4,
    catOvrigt = 5,
    numSoundCategories = 6
};

// "TRUMMOR", "PERC", "BAS", "TON", "TEXTUR", "ÖVRIGT"; the category is clamped to 0-5.
juce::String categoryName (int category);

// One indexed file.
struct LibraryEntry
{
    juce::String path; // full path; identifies the entry
    juce::String name; // file name without its extension
    int category = catOvrigt;
    float bpm = 0.0f; // 0: no tempo
    float seconds = 0.0f;
    bool favourite = false;
};

// What the sound classifier measures in the first twelve seconds of a file.
struct SoundFeatures
{
    float durationSec = 0.0f;
    float lowRatio = 0.0f;
    float onsetRate = 0.0f;
    float periodicity = 0.0f;
    float sustainFraction = 0.0f;
    float tempo = 0.0f;
};

// Paths for the four loop slots, in slot order; empty where nothing fits.
using KitPaths = std::array<juce::String, 4>;

// "bibliotek.xml" in the folder TORVA of the user's Music folder.
juce::File libraryIndexFile();

// The process's sound library: one list of indexed files, shared by every processor of the
// process through sharedLibrary(). The scan thread fills it, readers work on snapshots.
class Library
{
public:
    Library();
    // A library kept in another index file (tests and tools).
    explicit Library (const juce::File& indexFileToUse);
    // Cancels a running scan and waits for it (the scan still saves what it found).
    ~Library();

    std::mutex mutex; // guards entries and rootFolderName
    std::vector<LibraryEntry> entries;
    juce::String rootFolderName;
    std::atomic<int> changeCounter { 0 };
    std::atomic<int> scannedCount { 0 };
    std::atomic<int> foundCount { 0 };
    std::atomic<bool> scanning { false };
    std::atomic<bool> cancelScan { false };
    std::thread scanThread;

    const juce::File indexFile;

    // Reads the index file into entries; only before the library is shared.
    void loadIndex();
    // Writes all entries to the index file through a temporary file, merged with what another
    // writer saved there meanwhile; false when nothing was written (the old file then stays as it
    // was, and saveFailures moves).
    bool saveIndex();
    std::atomic<int> saveFailures { 0 };
    // How long a save waits for another process that is writing the index; tests lower it.
    int lockWaitMs = 5000;
    std::vector<LibraryEntry> snapshot();
    // RENSA: drops entries whose file is gone and saves when any went.
    void removeMissing();

    // Starts the background scan of a folder tree unless one is running or the folder is missing.
    void startScan (const juce::String& folder);
    // The scan thread's body; also callable directly (it then runs on the caller's thread).
    void scanFolderJob (const juce::String& folder);
    void appendEntries (std::vector<LibraryEntry>& batch);

    // SLUMPA KIT: four fitting files for the tempo; the generator advances once per filled slot.
    KitPaths pickRandomKit (float tempo, juce::Random& random);
    static juce::String pickKitSlot (const std::vector<LibraryEntry>& entries, float tempo, juce::Random& random,
                                     const std::vector<int>& wantedCategories, const KitPaths& chosen);

    // True when the last load found a file that is not a readable index; it is copied aside
    // before the first save replaces it.
    bool indexNeedsBackup() const noexcept { return backupPending.load(); }

private:
    // How the index file looked on disk: a save that finds it changed since this library last read
    // or wrote it merges with what is there instead of overwriting another writer's work.
    struct FileStamp
    {
        bool exists = false;
        juce::int64 device = 0, inode = 0, size = 0, modifiedNs = 0, changedNs = 0;
        bool operator== (const FileStamp& o) const noexcept;
        bool operator!= (const FileStamp& o) const noexcept { return ! (*this == o); }
    };
    static FileStamp stampOf (const juce::File& file);

    std::atomic<bool> backupPending { false };
    // The file's stamp and entries as this library last read or wrote them; touched by loadIndex
    // (before the library is shared) and under the save lock only.
    FileStamp savedStamp;
    std::vector<LibraryEntry> savedEntries;

    JUCE_DECLARE_NON_COPYABLE (Library)
};

// The process's library, created and loaded on first use; kept alive only by its users.
std::shared_ptr<Library> sharedLibrary();

//==============================================================================
// Classifiers and helpers of the scanner.

// A SoundCategory 0-4 found by keywords in the text, or -1.
int categoryFromName (const juce::String& text);
// A tempo written in the name (85-180, or 60-200 next to "bpm"), or 0.
float tempoFromName (const juce::String& name);
SoundFeatures analyseSoundFile (juce::AudioFormatReader& reader);
// The category the sound features give a file whose path has no keyword.
int categoryFromFeatures (const SoundFeatures& features);

// The part of a path after its last '/' or '\\'.
juce::String lastPathComponent (const juce::String& path);
// That part without its extension: the display name of a file.
juce::String nameFromPath (const juce::String& path);

// The audio files below a folder in a stable order (natural order per folder, depth first),
// at most maxFiles of them. Regular files with a known extension only, linked ones too; linked
// folders are never entered and no folder is entered twice, so the walk stays inside the folder
// and ends; stops early when cancel is set.
juce::StringArray listAudioFiles (const juce::File& folder, int maxFiles, const std::atomic<bool>& cancel);
} // namespace tv
