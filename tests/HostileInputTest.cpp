// Hostile files and state blocks through every door the program reads by: the slot load, the
// preview, the state restore, the scanner and the index load. Each returns with its quiet failure.
#include "SlotTestSupport.h"
#include "editor/LibraryBrowse.h"
#include "editor/LoopChooser.h"
#include "engine/AudioFileCheck.h"
#include "engine/LoopData.h"
#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"
#include "kit/Sprak.h"
#include "library/Library.h"
#include "library/LibraryIndexText.h"
#include "processor/FolderListing.h"
#include "support/AllocCounter.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace hostile;

namespace
{
struct HostileInput : ::testing::Test
{
    librarytest::ScratchFolder scratch { "hostile" };

    juce::Array<juce::File> writeAll (const juce::File& folder)
    {
        juce::Array<juce::File> files;
        folder.createDirectory();
        for (const auto& c : refusedFiles())
        {
            auto f = folder.getChildFile (c.fileName);
            EXPECT_TRUE (f.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
            files.add (f);
        }
        for (const auto& c : refusedSparseFiles())
        {
            auto f = folder.getChildFile (c.fileName);
            EXPECT_TRUE (c.writeTo (f));
            files.add (f);
        }
        return files;
    }

    static juce::MemoryBlock stateBlock (const std::string& text)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356); // the header copyXmlToBinary writes
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        return b;
    }
};

// '<', '&' and '?' in a two-byte form JUCE's parser decodes to them, though no byte is one.
const std::string overlongLt = "\xc0\xbc", overlongAmp = "\xc0\xa6", overlongQuestion = "\xc0\xbf";

// Nesting the parser sees where the bytes hold only text inside one element.
std::string overlongNesting (const std::string& root, int levels)
{
    std::string text = "<" + root + ">";
    for (int i = 0; i < levels; ++i)
        text += overlongLt + "a>";
    for (int i = 0; i < levels; ++i)
        text += overlongLt + "/a>";
    return text + "</" + root + ">";
}

// The parser reads <root><a b="</root>&#x and runs past the end of the text on the reference.
std::string overlongReferenceAtTheEnd (const std::string& root)
{
    return "<" + root + ">" + overlongLt + "a b=\"</" + root + ">" + overlongAmp + "#x";
}

juce::MemoryBlock save (TorvaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The files slot 0 lists once a state naming the folder, and a loop in it, is restored.
juce::Array<juce::File> filesOfARestoredSlot (const juce::File& folder, const juce::File& loop)
{
    TorvaProcessor source;
    const auto block = save (source);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("folder0", folder.getFullPathName());
    xml->setAttribute ("loop0", loop.getFullPathName());
    juce::MemoryBlock named;
    juce::AudioProcessor::copyXmlToBinary (*xml, named);

    TorvaProcessor p;
    const int version = p.stateVersion.load();
    p.setStateInformation (named.getData(), (int) named.getSize());
    EXPECT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 15000));
    // The slot's place in the list is the loop it plays; a loop too short to analyse leaves it
    // playing its built-in loop, which has no place there.
    const auto& slot = p.slots[0];
    if (slot.loop != nullptr && slot.loop->path == loop.getFullPathName())
        EXPECT_EQ (slot.files[slot.position], loop);
    else
        EXPECT_EQ (slot.position, -1);
    return slot.files;
}

// The files a library scan of the folder indexes, in path order; the index goes into indexFolder.
juce::Array<juce::File> scannedFiles (const juce::File& folder, const juce::File& indexFolder)
{
    tv::Library lib (indexFolder.getChildFile ("bibliotek.xml"));
    lib.startScan (folder.getFullPathName());
    while (lib.scanning.load())
        juce::Thread::sleep (5);
    juce::Array<juce::File> files;
    for (const auto& e : lib.snapshot())
        files.add (juce::File (e.path));
    std::sort (files.begin(), files.end());
    return files;
}

// A way a folder's files are listed, with the files (below the folder, joined by '|') it must give.
struct ListingDoor
{
    const char* name;
    std::function<juce::String()> list;
    juce::String expected;
};

void expectListings (std::initializer_list<ListingDoor> doors)
{
    for (const auto& door : doors)
    {
        SCOPED_TRACE (door.name);
        Watchdog watchdog (door.name);
        EXPECT_EQ (door.list(), door.expected);
    }
}

// A folder of small WAV files, some named with bytes that are no UTF-8, made through POSIX calls
// since a juce::File cannot name them, and removed the same way: JUCE's own removal lists it.
struct FolderOfRawNames
{
    explicit FolderOfRawNames (const juce::File& where) : dir (where), root (where.getFullPathName().toStdString())
    {
        const auto wav = smallWav();
        const auto write = [&wav] (const std::string& path)
        {
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0) << path;
            EXPECT_EQ (::write (fd, wav.getData(), wav.getSize()), (ssize_t) wav.getSize());
            ::close (fd);
        };
        for (const auto& folder : { root, root + "/sub", root + "/caf\xe9" })
            EXPECT_EQ (::mkdir (folder.c_str(), 0755), 0) << folder;
        for (const auto* name : { topLevel[0], topLevel[1], topLevel[2], "sub/deep.wav", "sub/\x80\x80.wav",
                                  "caf\xe9/inside a folder that is no UTF-8.wav" })
            write (root + "/" + name);
        for (const auto& [what, name] : namesThatAreNoUtf8())
            write (root + "/" + name);
    }

    // The names that are UTF-8, the last one with the characters at the edges of the ranges a check
    // could cut too short (U+D7FF, U+E000, U+FFFD, U+10FFFF and a drum).
    static constexpr const char* topLevel[] { "ok.wav", "caf\xc3\xa9.wav",
                                              "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf\xf0\x9f\xa5\x81.wav" };

    juce::String expected (bool withSubfolder) const
    {
        juce::StringArray paths;
        for (const auto* name : topLevel)
            paths.add (dir.getChildFile (tv::utf8 (name)).getFullPathName());
        if (withSubfolder)
            paths.add (dir.getChildFile ("sub/deep.wav").getFullPathName());
        return relative (paths);
    }

    ~FolderOfRawNames()
    {
        std::error_code error;
        std::filesystem::remove_all (root, error);
    }

    // The files' paths below the folder, sorted and joined, to compare with what a listing should give.
    juce::String relative (const juce::StringArray& paths) const
    {
        juce::StringArray names;
        for (const auto& path : paths)
            names.add (juce::File (path).getRelativePathFrom (dir));
        names.sort (false);
        return names.joinIntoString ("|");
    }

    juce::String relative (const juce::Array<juce::File>& files) const
    {
        juce::StringArray paths;
        for (const auto& f : files)
            paths.add (f.getFullPathName());
        return relative (paths);
    }

    juce::File dir;
    std::string root;
};

// A folder of loops among entries named like loops that are no regular files: every special entry
// at the top, before the loops in the folder's order, and a FIFO one folder down.
struct FolderOfSpecialEntries
{
    explicit FolderOfSpecialEntries (const juce::File& where) : dir (where)
    {
        slottest::writeLoop (dir.getChildFile ("z.wav"), 1);
        slottest::writeLoop (dir.getChildFile ("zsub/deep.wav"), 2);
        EXPECT_TRUE (dir.getChildFile ("z.wav").createSymbolicLink (dir.getChildFile ("zz.wav"), true));
        for (const auto& special : specialEntries)
            EXPECT_TRUE (makeSpecial (special.what, dir.getChildFile (special.fileName))) << special.name;
        EXPECT_TRUE (makeSpecial (Special::fifo, dir.getChildFile ("zsub/pipe.wav")));
    }

    // Turns a listed loop into a FIFO, as a file may change between its listing and its load.
    void becomesFifo (const juce::String& name) const
    {
        const auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.deleteFile());
        EXPECT_TRUE (makeSpecial (Special::fifo, f));
    }

    // Lets go any reader stuck opening one of the FIFOs.
    void release() const
    {
        for (const auto* name : { "a.wav", "zsub/pipe.wav", "zsub/deep.wav", "z.wav" })
            releaseFifo (dir.getChildFile (name));
    }

    juce::String relative (const juce::Array<juce::File>& files) const
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getRelativePathFrom (dir));
        return names.joinIntoString ("|");
    }

    juce::File dir;
};
} // namespace

TEST_F (HostileInput, SlotLoadsAndPreviewsOfHostileFilesEndWithoutALoop)
{
    const auto files = writeAll (scratch.dir.getChildFile ("files"));
    TorvaProcessor p;
    const auto before = p.slots[2].loop;
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        Watchdog watchdog ("slot load");
        p.loadFileIntoSlot (2, f);
        ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }, 15000));
        EXPECT_EQ (p.slots[2].loop, before);

        p.previewFile (f);
        slottest::pumpUntil ([] { return false; }, 100);
        EXPECT_FALSE (p.previewPlaying.load());
    }
}

TEST_F (HostileInput, StatesNamingHostileFilesRestoreQuicklyAndKeepTheSlot)
{
    const auto files = writeAll (scratch.dir.getChildFile ("files"));
    TorvaProcessor source;
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (source).getData(), (int) save (source).getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        xml->setAttribute ("loop1", f.getFullPathName());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

        TorvaProcessor p;
        const int version = p.stateVersion.load();
        Watchdog watchdog ("restore");
        p.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 15000));
        EXPECT_EQ (p.slots[1].loop->path, "synth:1");
    }
}

TEST_F (HostileInput, HostileStateBlocksChangeNothing)
{
    TorvaProcessor p;
    params::setPlainValue (p.parameters, "gate", 0.4f);
    const auto before = save (p);

    const std::string texts[] = {
        "<TORVA>x<?x?>y</TORVA>",                                     // the parser's endless loop
        "<TORVA bankSel=\"&#x",                                        // its read past the end
        "<TORVA><PARAM id=\"gate\" value=\"0.9\"><a/></PARAM></TORVA>", // deeper than a state
        // The same behind overlong UTF-8.
        "<TORVA>x" + overlongLt + "?x?>y</TORVA>",
        "<TORVA>x" + overlongLt + overlongQuestion + "x?>y</TORVA>",
        overlongReferenceAtTheEnd ("TORVA"),
        overlongNesting ("TORVA", 40000),
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substr (0, 60));
        const auto block = stateBlock (text);
        Watchdog watchdog ("state block");
        p.setStateInformation (block.getData(), (int) block.getSize());
        testsupport::pumpMessages (20);
        EXPECT_EQ (save (p), before);
    }

    // Ten thousand levels would overflow the parser's stack.
    const auto deep = juce::String::repeatedString ("<TORVA>", 10000) + juce::String::repeatedString ("</TORVA>", 10000);
    const auto block = stateBlock (deep.toStdString());
    Watchdog watchdog ("deep state block");
    p.setStateInformation (block.getData(), (int) block.getSize());
    testsupport::pumpMessages (20);
    EXPECT_EQ (save (p), before);
}

// Texts that cost JUCE's parser tens of seconds, given as attributes: at each door the text is
// refused before the parser sees it (asked first, so that a text that would get through fails
// here rather than hanging the door), and the door ends with its quiet failure.
namespace
{
struct CostlyAttributes
{
    std::string state; // on the state's root
    std::string index; // on an index entry
    std::function<Bytes (const char* chunkId)> wav; // a WAV whose axml or iXML chunk holds them
};

void neverReachTheParser (const CostlyAttributes& costly, const juce::File& folder)
{
    const auto isSafe = [] (const std::string& text) { return tv::xmlTextIsSafe (text.data(), text.size(), 2); };

    TorvaProcessor p;
    params::setPlainValue (p.parameters, "gate", 0.4f);
    const auto before = save (p);
    const auto stateText = "<TORVA " + costly.state + "/>";

    const auto index = folder.getChildFile ("TORVA/bibliotek.xml");
    // The text between the root and its entry keeps the direct reader out.
    const auto indexText = "<TORVABIBLIOTEK>x<LJUD path=\"/a.wav\" " + costly.index + "/></TORVABIBLIOTEK>";

    const auto wavFolder = folder.getChildFile ("wav");
    const auto writeWav = [&] (const char* chunkId)
    {
        const auto bytes = costly.wav (chunkId);
        const auto file = wavFolder.getChildFile (juce::String (chunkId) + ".wav");
        EXPECT_TRUE (wavFolder.createDirectory());
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };
    const auto wavIsChecked = [&] (const char* chunkId)
    {
        const auto bytes = costly.wav (chunkId);
        juce::MemoryInputStream in (bytes, false);
        return ! tv::checkAudioStream (in).refused;
    };

    struct Door
    {
        const char* name;
        std::function<bool()> reachesTheParser;
        std::function<void()> enter;
    };
    const Door doors[] = {
        { "a state block", [&] { return isSafe (stateText); }, [&]
          {
              const auto block = HostileInput::stateBlock (stateText);
              p.setStateInformation (block.getData(), (int) block.getSize());
              testsupport::pumpMessages (20);
              EXPECT_EQ (save (p), before);
          } },
        { "an index left to the parser", [&]
          {
              std::vector<tv::LibraryEntry> entries;
              return tv::indextext::readDirect (indexText.data(), indexText.size(), entries) == tv::indextext::Direct::notPlain
                     && isSafe (indexText);
          }, [&]
          {
              ASSERT_TRUE (index.getParentDirectory().createDirectory());
              ASSERT_TRUE (index.replaceWithData (indexText.data(), indexText.size()));
              tv::Library lib (index);
              lib.loadIndex();
              EXPECT_TRUE (lib.entries.empty());
              EXPECT_TRUE (lib.indexNeedsBackup());
          } },
        { "a loop file's axml chunk", [&] { return wavIsChecked ("axml"); }, [&]
          {
              const auto loopBefore = p.slots[2].loop;
              p.loadFileIntoSlot (2, writeWav ("axml"));
              ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }, 15000));
              EXPECT_EQ (p.slots[2].loop, loopBefore);
          } },
        { "a scanned file's iXML chunk", [&] { return wavIsChecked ("iXML"); }, [&]
          {
              wavFolder.deleteRecursively();
              writeWav ("iXML");
              tv::Library lib (folder.getChildFile ("index/bibliotek.xml"));
              lib.startScan (wavFolder.getFullPathName());
              while (lib.scanning.load())
                  juce::Thread::sleep (5);
              const auto entries = lib.snapshot();
              ASSERT_EQ (entries.size(), 1u);
              EXPECT_EQ (entries[0].seconds, 0.0f) << "listed without its sound";
          } },
    };
    for (const auto& door : doors)
    {
        SCOPED_TRACE (door.name);
        if (door.reachesTheParser())
        {
            ADD_FAILURE() << "the text would reach JUCE's parser";
            continue;
        }
        Watchdog watchdog (door.name);
        door.enter();
    }
}
} // namespace

// An attribute value of a million references, which the parser copies as it builds it.
TEST_F (HostileInput, LongRunsOfReferencesNeverReachTheParser)
{
    neverReachTheParser ({ referenceRunValue ("bankSel"), referenceRunValue ("name"), referenceRunWav }, scratch.dir);
}

// 200 000 distinct attribute names, each of which the parser inserts into JUCE's sorted string pool.
TEST_F (HostileInput, ManyDistinctNamesNeverReachTheParser)
{
    const auto names = distinctNames (200000);
    neverReachTheParser ({ names, names, distinctNamesWav }, scratch.dir);
}

// Texts at and past the bounds of what a state or an index may hold, and values whose reading cost
// grew faster than the text: each is refused, or read with the right value, within the watchdog,
// and reading it takes no allocation much larger than the text itself.
namespace
{
// A parameter element naming gate, with further attributes up to `attributes` in all.
std::string gateParam (const std::string& value, int attributes = 2)
{
    std::string out = "<PARAM id=\"gate\" value=\"" + value + "\"";
    for (int i = 2; i < attributes; ++i)
        out += " x" + std::to_string (i) + "=\"\"";
    return out + "/>";
}

// A state whose block is exactly `bytes` long, gate set to 0.9 behind a comment that fills it.
std::string stateOfSize (int bytes)
{
    const std::string open = "<TORVA><!--", close = "-->" + gateParam ("0.9") + "</TORVA>";
    return open + std::string ((size_t) bytes - 8 - open.size() - close.size(), 'x') + close;
}

// The largest allocation reading a text may make: four times the text, besides the check's table
// of names.
int64_t largestAllocationFor (const std::string& text)
{
    return 4 * (int64_t) text.size() + (1 << 20);
}
} // namespace

TEST_F (HostileInput, StatesAndIndexesPastTheirBoundsAreRefusedAndTheRestReadQuickly)
{
    const auto longPath = repeated ("/a", 900000) + "/x.wav"; // 1.8 MB, half a million names
    const auto exponents = [] (size_t n) { return repeated ("e1111111111", n); };
    // Empty elements with text after each but the last when their number is odd.
    const auto smallNodes = [] (size_t nodes) { return repeated ("<a/>x", nodes / 2) + (nodes % 2 != 0 ? "<a/>" : ""); };
    const std::string aUmlaut = "\xc3\xa4";
    enum class Gate { unchanged, fromState, byDefault };
    struct StateCase
    {
        const char* what;
        std::string text;
        Gate gate; // unchanged: the block is refused and nothing changes
    };
    const StateCase states[] = {
        { "a tag that repeats an attribute", "<TORVA" + repeated (" a=\"\"", 200000) + "/>", Gate::unchanged },
        { "an element above the attribute bound",
          "<TORVA>" + gateParam ("0.9", tv::maxAttributesPerElement + 1) + "</TORVA>", Gate::unchanged },
        { "an element at the attribute bound",
          "<TORVA>" + gateParam ("0.9", tv::maxAttributesPerElement) + "</TORVA>", Gate::fromState },
        { "a state above the size bound", stateOfSize (TorvaProcessor::maxStateBytes + 1), Gate::unchanged },
        { "a state at the size bound", stateOfSize (TorvaProcessor::maxStateBytes), Gate::fromState },
        { "a value made of long exponents", "<TORVA>" + gateParam (exponents (350000)) + "</TORVA>", Gate::byDefault },
        { "a loop path longer than the system's limit",
          "<TORVA loop0=\"" + longPath + "\" folder0=\"" + longPath + "\">" + gateParam ("0.9") + "</TORVA>", Gate::fromState },
        // JUCE's tree reads "base64:" attributes as binary blocks of the size they name.
        { "a binary attribute of a negative size", "<TORVA base64:zz=\"-1.\"/>", Gate::unchanged },
        { "a binary attribute of 256 MiB", "<TORVA base64:chain=\"268435456.\"/>", Gate::unchanged },
        { "a parameter's binary value of 64 MiB", "<TORVA><PARAM id=\"gate\" base64:value=\"67108864.\"/></TORVA>",
          Gate::unchanged },
        { "an attribute beside its binary form",
          "<TORVA chain=\"AB\" base64:chain=\"0.\"><PARAM id=\"gate\" value=\"0.9\" base64:value=\"0.\"/></TORVA>",
          Gate::unchanged },
        { "4 MiB of small elements and text",
          "<TORVA>" + smallNodes ((size_t) (TorvaProcessor::maxStateBytes - 8 - 15) / 5 * 2) + "</TORVA>", Gate::unchanged },
        { "a state one node above the bound", "<TORVA>" + gateParam ("0.9") + smallNodes (tv::maxStateNodes - 1) + "</TORVA>",
          Gate::unchanged },
        // An earlier version, restoring a parameter named twice, wrote its live value into the last.
        { "a parameter named twice", "<TORVA>" + gateParam ("0.1") + gateParam ("0.9") + "</TORVA>", Gate::fromState },
        // A save made while the restore is queued writes what the restore keeps, and JUCE's writer
        // escapes each character beyond ASCII in six bytes and each '"' as "&quot;".
        { "a chain of two million characters beyond ASCII",
          "<TORVA chain=\"" + repeated (aUmlaut, 2000000) + "ab\">" + gateParam ("0.9") + "</TORVA>", Gate::fromState },
        { "a chain of forty thousand quotes", "<TORVA chain='" + repeated ("\"", 40000) + "ab'>" + gateParam ("0.9") + "</TORVA>",
          Gate::fromState },
        { "a pattern of four million separators",
          "<TORVA pattern=\"" + repeated ("/", 4000000) + "\">" + gateParam ("0.9") + "</TORVA>", Gate::fromState },
        // The same escaping in every save after the restore, of what the parameter children carry.
        { "a parameter value trailed by two million characters beyond ASCII",
          "<TORVA>" + gateParam ("0.9" + repeated (aUmlaut, 2000000)) + "</TORVA>", Gate::fromState },
        { "a parameter carrying two million characters beyond ASCII",
          "<TORVA><PARAM id=\"gate\" value=\"0.9\" x=\"" + repeated (aUmlaut, 2000000) + "\"/></TORVA>", Gate::fromState },
    };
    for (const auto& c : states)
    {
        SCOPED_TRACE (c.what);
        TorvaProcessor p;
        params::setPlainValue (p.parameters, "gate", 0.4f);
        const auto before = save (p);
        const auto* param = p.parameters.getParameter ("gate");
        const auto block = stateBlock (c.text);
        const int version = p.stateVersion.load();
        juce::MemoryBlock savedWhileQueued;
        {
            Watchdog watchdog (c.what);
            testsupport::ScopedAllocCounter allocations;
            p.setStateInformation (block.getData(), (int) block.getSize());
            savedWhileQueued = save (p);
            if (c.gate == Gate::unchanged)
                testsupport::pumpMessages (20);
            else
                ASSERT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 15000));
            EXPECT_LT (allocations.counts().largest, largestAllocationFor (c.text));
        }
        if (c.gate != Gate::unchanged)
        {
            // What was saved while the restore was queued is taken back and gives what the restore gave.
            TorvaProcessor again;
            const int againVersion = again.stateVersion.load();
            Watchdog watchdog (c.what);
            again.setStateInformation (savedWhileQueued.getData(), (int) savedWhileQueued.getSize());
            ASSERT_TRUE (slottest::pumpUntil ([&] { return again.stateVersion.load() != againVersion; }, 15000));
            EXPECT_EQ (again.parameters.getParameter ("gate")->getValue(), param->getValue());
            EXPECT_EQ (again.chainToText(), p.chainToText());
        }
        if (c.gate != Gate::unchanged)
        {
            // So is what is saved once it has run: a state the next restore refused would lose
            // every setting of the project.
            const auto saved = save (p);
            EXPECT_LT (saved.getSize(), (size_t) TorvaProcessor::maxStateBytes / 8);
            TorvaProcessor again;
            const int againVersion = again.stateVersion.load();
            again.setStateInformation (saved.getData(), (int) saved.getSize());
            ASSERT_TRUE (slottest::pumpUntil ([&] { return again.stateVersion.load() != againVersion; }, 15000));
            EXPECT_EQ (again.parameters.getParameter ("gate")->getValue(), param->getValue());
        }
        switch (c.gate)
        {
            case Gate::unchanged: EXPECT_EQ (save (p), before); break;
            case Gate::fromState: EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getValue()), 0.9f); break;
            case Gate::byDefault: EXPECT_EQ (param->getValue(), param->getDefaultValue()); break;
        }
        if (c.text.find ("loop0=") != std::string::npos)
        {
            // Ignored as a relative path would be: the slot keeps its loop and its folder.
            ASSERT_NE (p.slots[0].loop, nullptr);
            EXPECT_EQ (p.slots[0].loop->path, "synth:0");
            EXPECT_EQ (p.slots[0].folder, juce::File());
        }
    }

    struct IndexCase
    {
        const char* what;
        std::string entries;
        std::vector<std::pair<juce::String, float>> read; // path and tempo of each entry; none: refused
        bool keptAside;                                    // refused, or an entry left out
    };
    // 128 Cyrillic letters: too long a name for ext4, not for the exFAT or NTFS drive holding it.
    const auto cyrillicName = repeated ("\xd0\xb4", 128) + ".wav";
    const IndexCase indexes[] = {
        { "a tag that repeats an attribute", "<LJUD path=\"/a.wav\"" + repeated (" x=\"\"", 200000) + "/>", {}, true },
        { "an element above the attribute bound", "<LJUD path=\"/a.wav\"" + [] {
              std::string more;
              for (int i = 1; i <= tv::maxAttributesPerElement; ++i)
                  more += " x" + std::to_string (i) + "=\"\"";
              return more;
          }() + "/>", {}, true },
        { "a tempo made of long exponents", "<LJUD path=\"/a.wav\" bpm=\"" + exponents (800000) + "\"/><LJUD path=\"/b.wav\" bpm=\"90\"/>",
          { { "/a.wav", 0.0f }, { "/b.wav", 90.0f } }, false },
        { "paths longer than the system's limit beside a name longer than ext4 takes",
          "<LJUD path=\"" + repeated (longPath, 4) + "\"/><LJUD path=\"/x/" + cyrillicName + "\"/><LJUD path=\"/b.wav\"/>",
          { { tv::utf8 (("/x/" + cyrillicName).c_str()), 0.0f }, { "/b.wav", 0.0f } }, true },
    };
    const auto index = scratch.dir.getChildFile ("TORVA/bibliotek.xml");
    for (const auto& c : indexes)
    {
        SCOPED_TRACE (c.what);
        const auto text = "<TORVABIBLIOTEK>" + c.entries + "</TORVABIBLIOTEK>";
        index.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (index.getParentDirectory().createDirectory());
        ASSERT_TRUE (index.replaceWithData (text.data(), text.size()));
        tv::Library lib (index);
        {
            Watchdog watchdog (c.what);
            testsupport::ScopedAllocCounter allocations;
            lib.loadIndex();
            EXPECT_LT (allocations.counts().largest, largestAllocationFor (text));
        }
        ASSERT_EQ (lib.entries.size(), c.read.size());
        for (size_t i = 0; i < c.read.size(); ++i)
        {
            EXPECT_EQ (lib.entries[i].path, c.read[i].first);
            EXPECT_EQ (lib.entries[i].bpm, c.read[i].second);
        }
        EXPECT_EQ (lib.indexNeedsBackup(), c.keptAside);
    }
}

TEST_F (HostileInput, ParameterValuesBeyondTheFloatRangeTakeTheirDefaults)
{
    TorvaProcessor source;
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (source).getData(), (int) save (source).getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (child->getStringAttribute ("id") == "gate")
            child->setAttribute ("value", "1e39");
        if (child->getStringAttribute ("id") == "drift")
            child->setAttribute ("value", "-1e300");
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    TorvaProcessor p;
    params::setPlainValue (p.parameters, "gate", 0.4f);
    params::setPlainValue (p.parameters, "drift", 3.0f);
    p.setStateInformation (block.getData(), (int) block.getSize());
    for (const char* id : { "gate", "drift" })
    {
        const auto* param = p.parameters.getParameter (id);
        EXPECT_EQ (param->getValue(), param->getDefaultValue()) << id;
    }
}

// JUCE reads an exponent's digits into an int, and the int settings into an int: texts at and
// beyond those limits restore and load within each value's range; ordinary ones keep their value.
TEST_F (HostileInput, NumbersAtTheLimitsOfJucesReadersStayInRange)
{
    TorvaProcessor source;
    const auto saved = save (source);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    struct Case
    {
        const char* integer;      // bankSel, chainBars and an index entry's category
        int expected;             // -1: any value in range
        const char* filter;       // a parameter's value
        bool filterDefault;       // JUCE's reader takes it as infinite: else it reads as 0
    };
    const Case cases[] = {
        { "-2147483648", -1, "1e-4294967296", false },
        { "-6442450944", -1, "0e9999999999", true },
        { "2147483648", -1, "-1E-000000000012345678901", false },
        { "99999999999999999999", -1, "0.0e+99999999999999999999", true },
        { "3", 3, "0e400", true },
        { " 4 bars", 4, " 0.0e-3 x", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.integer) + " / " + c.filter);
        xml->setAttribute ("bankSel", c.integer);
        xml->setAttribute ("chainBars", c.integer);
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == "filter")
                child->setAttribute ("value", c.filter);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

        TorvaProcessor p;
        params::setPlainValue (p.parameters, "filter", 0.2f);
        const int version = p.stateVersion.load();
        p.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 15000));
        const auto* filter = p.parameters.getParameter ("filter");
        EXPECT_EQ (filter->getValue(), c.filterDefault ? filter->getDefaultValue() : filter->convertTo0to1 (0.0f));
        EXPECT_TRUE (p.currentPattern >= 0 && p.currentPattern < TorvaProcessor::numBankPatterns);
        EXPECT_TRUE (p.chainBars >= 1 && p.chainBars <= 16);
        if (c.expected >= 0)
        {
            EXPECT_EQ (p.currentPattern, c.expected);
            EXPECT_EQ (p.chainBars, c.expected);
        }

        // The index: read directly, and through the JUCE parser where text stands between entries.
        const auto index = scratch.dir.getChildFile ("TORVA/bibliotek.xml");
        ASSERT_TRUE (index.getParentDirectory().createDirectory());
        const auto entry = "<LJUD path=\"/a.wav\" cat=\"" + juce::String (c.integer) + "\"/>";
        for (const auto& text : { "<TORVABIBLIOTEK>" + entry + "</TORVABIBLIOTEK>", "<TORVABIBLIOTEK>x" + entry + "</TORVABIBLIOTEK>" })
        {
            ASSERT_TRUE (index.replaceWithText (text));
            tv::Library lib (index);
            lib.loadIndex();
            ASSERT_EQ (lib.entries.size(), 1u);
            EXPECT_TRUE (lib.entries[0].category >= 0 && lib.entries[0].category <= 5);
            if (c.expected >= 0)
                EXPECT_EQ (lib.entries[0].category, c.expected);
        }
    }
}

TEST_F (HostileInput, AScanOfHostileFilesEndsAndListsThemWithoutSoundAnalysis)
{
    const auto folder = scratch.dir.getChildFile ("files");
    const auto files = writeAll (folder);
    tv::Library lib (scratch.dir.getChildFile ("index/bibliotek.xml"));
    {
        Watchdog watchdog ("scan");
        lib.startScan (folder.getFullPathName());
        while (lib.scanning.load())
            juce::Thread::sleep (5);
    }
    const auto entries = lib.snapshot();
    EXPECT_EQ ((int) entries.size(), files.size());
    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.path);
        EXPECT_EQ (e.seconds, 0.0f);
        EXPECT_EQ (e.bpm, 0.0f);
    }
}

TEST_F (HostileInput, TheScannerMeasuresACompressedFileByWhatItHolds)
{
    const auto folder = scratch.dir.getChildFile ("flac");
    ASSERT_TRUE (folder.createDirectory());
    const auto flac = lyingFlac();
    ASSERT_TRUE (folder.getChildFile ("noise.flac").replaceWithData (flac.getData(), flac.getSize()));
    tv::Library lib (scratch.dir.getChildFile ("index/bibliotek.xml"));
    {
        Watchdog watchdog ("scan");
        lib.startScan (folder.getFullPathName());
        while (lib.scanning.load())
            juce::Thread::sleep (5);
    }
    const auto entries = lib.snapshot();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_NEAR (entries[0].seconds, 1.0f, 0.01f) << "not the 18 days its header claims";
}

namespace
{
// The largest difference between two buffers' first `frames` frames of both channels.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int frames)
{
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

// A loop holds the source's first `frames` frames as the analysis leaves them: normalised and
// turned to its first kick.
void expectLoopHolds (const tv::LoopData& loop, const juce::AudioBuffer<float>& source, int frames)
{
    ASSERT_EQ (loop.buffer.getNumSamples(), frames);
    juce::AudioBuffer<float> expected (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, source, ch, 0, frames);
    expected.applyGain (0.89f / expected.getMagnitude (0, frames));
    if (loop.offset > 0 && loop.offset < frames / 2)
        for (int ch = 0; ch < 2; ++ch)
            std::rotate (expected.getWritePointer (ch), expected.getWritePointer (ch) + loop.offset,
                         expected.getWritePointer (ch) + frames);
    EXPECT_LT (largestDifference (loop.buffer, expected, frames), 1e-6f);
}
} // namespace

// A take copied in part opens through every door with the whole frames it holds, RF64 as RIFF;
// a take holding more metadata records than JUCE's readers take in time opens with all its audio,
// as the same take without them does.
TEST_F (HostileInput, TakesCutShortOrFullOfMarkersOpenWithTheAudioTheyHold)
{
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);
    TorvaProcessor source;
    const auto saved = save (source);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    // The file, and the one whose first framesLeft frames it holds.
    struct Take
    {
        const char* name;
        const char* fileName;
        Bytes bytes;
        Bytes whole;
        int framesLeft;
    };
    std::vector<Take> takes;
    for (const auto& c : cutShortTakes())
        takes.push_back ({ c.name, c.fileName, c.bytes(), c.whole, c.framesLeft });
    for (const auto& c : takesPastTheMetadataBound())
        takes.push_back ({ c.name, c.fileName, c.bytes, c.plain, 44100 });

    for (const auto& c : takes)
    {
        SCOPED_TRACE (c.name);
        const auto folder = scratch.dir.getChildFile (c.fileName).getChildFile ("take");
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile (c.fileName);
        const auto& bytes = c.bytes;
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::AudioBuffer<float> whole;
        ASSERT_TRUE (tv::CheckedReader::open (formats, c.whole.getData(), c.whole.getSize()).readFrames (1 << 20, whole));
        ASSERT_EQ (whole.getNumSamples(), 44100);
        Watchdog watchdog (c.name);

        TorvaProcessor p;
        p.loadFileIntoSlot (2, file);
        ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }, 15000));
        ASSERT_NE (p.slots[2].loop, nullptr);
        EXPECT_EQ (p.slots[2].loop->path, file.getFullPathName());
        expectLoopHolds (*p.slots[2].loop, whole, c.framesLeft);

        p.previewFile (file);
        ASSERT_TRUE (slottest::pumpUntil ([&] { return p.previewPlaying.load(); }, 15000));
        ASSERT_NE (p.preview.buffer, nullptr);
        ASSERT_EQ (p.preview.buffer->getNumSamples(), c.framesLeft);
        EXPECT_EQ (largestDifference (*p.preview.buffer, whole, c.framesLeft), 0.0f);

        xml->setAttribute ("loop1", file.getFullPathName());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        TorvaProcessor restored;
        const int version = restored.stateVersion.load();
        restored.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (slottest::pumpUntil ([&] { return restored.stateVersion.load() != version; }, 15000));
        ASSERT_EQ (restored.slots[1].loop->path, file.getFullPathName());
        expectLoopHolds (*restored.slots[1].loop, whole, c.framesLeft);

        tv::Library lib (scratch.dir.getChildFile (c.fileName).getChildFile ("bibliotek.xml"));
        lib.startScan (folder.getFullPathName());
        while (lib.scanning.load())
            juce::Thread::sleep (5);
        const auto entries = lib.snapshot();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_FLOAT_EQ (entries[0].seconds, (float) c.framesLeft / 44100.0f);
    }
}

TEST_F (HostileInput, HostileIndexFilesLoadEmptyAndAreKeptAside)
{
    const auto index = scratch.dir.getChildFile ("TORVA/bibliotek.xml");
    const auto deep = "<TORVABIBLIOTEK>" + juce::String::repeatedString ("<LJUD>", 10000).toStdString() + "</TORVABIBLIOTEK>";
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "processing instruction before text", "<TORVABIBLIOTEK><LJUD path=\"/a.wav\"/>x<?y?>z</TORVABIBLIOTEK>" },
        { "character reference at the end", "<TORVABIBLIOTEK><LJUD path=\"/a.wav\" name=\"&#x" },
        { "deep nesting", deep },
        { "processing instruction behind an overlong '<'", "<TORVABIBLIOTEK>x" + overlongLt + "?y?>z</TORVABIBLIOTEK>" },
        { "character reference at the end behind overlong '<' and '&'", overlongReferenceAtTheEnd ("TORVABIBLIOTEK") },
        { "deep nesting behind overlong '<'", overlongNesting ("TORVABIBLIOTEK", 40000) },
        { "only a byte order mark", "\xef\xbb\xbf" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        index.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (index.getParentDirectory().createDirectory());
        ASSERT_TRUE (index.replaceWithData (c.text.data(), c.text.size()));

        tv::Library lib (index);
        {
            Watchdog watchdog ("index load");
            lib.loadIndex();
        }
        EXPECT_TRUE (lib.entries.empty());
        EXPECT_TRUE (lib.indexNeedsBackup());
        ASSERT_TRUE (lib.saveIndex());
        juce::MemoryBlock keptAside;
        ASSERT_TRUE (index.getSiblingFile ("bibliotek-trasig.xml").loadFileAsData (keptAside));
        EXPECT_EQ (std::string (static_cast<const char*> (keptAside.getData()), keptAside.getSize()), c.text);
    }
}

TEST_F (HostileInput, IndexNumbersBeyondTheFloatRangeLoadAsZero)
{
    const auto index = scratch.dir.getChildFile ("TORVA/bibliotek.xml");
    ASSERT_TRUE (index.getParentDirectory().createDirectory());
    // Exponents of ten digits overflow an int: where it wraps, the first is 1e5 and the second 1e0.
    const juce::String entries = "<LJUD path=\"/a.wav\" sek=\"1e300\" bpm=\"-1e39\"/>"
                                 "<LJUD path=\"/b.wav\" sek=\"3.5e38\" bpm=\"120\"/>"
                                 "<LJUD path=\"/c.wav\" sek=\"1e4294967301\" bpm=\"1e-4294967296\"/>";
    // The plain form is read directly; text between the entries goes through the JUCE parser.
    for (const auto& text : { "<TORVABIBLIOTEK>" + entries + "</TORVABIBLIOTEK>", "<TORVABIBLIOTEK>x" + entries + "</TORVABIBLIOTEK>" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (index.replaceWithText (text));
        tv::Library lib (index);
        lib.loadIndex();
        ASSERT_EQ (lib.entries.size(), 3u);
        EXPECT_EQ (lib.entries[0].seconds, 0.0f);
        EXPECT_EQ (lib.entries[0].bpm, 0.0f);
        EXPECT_EQ (lib.entries[1].seconds, 0.0f);
        EXPECT_EQ (lib.entries[1].bpm, 120.0f);
        EXPECT_EQ (lib.entries[2].seconds, 0.0f);
        EXPECT_EQ (lib.entries[2].bpm, 0.0f);
    }
}

TEST_F (HostileInput, FilesNamedWithBytesThatAreNoUtf8AreLeftOutOfEveryListing)
{
    FolderOfRawNames folder (scratch.dir.getChildFile ("names"));
    const auto everything = folder.expected (true);
    const auto topLevel = folder.expected (false);

    expectListings ({
        { "a slot's folder", [&] { return folder.relative (slotfiles::listFolderRecursive (folder.dir)); }, everything },
        { "a chosen file's folder", [&] { return folder.relative (slotfiles::listFolderFlat (folder.dir)); }, topLevel },
        { "the own file chooser", [&]
          {
              juce::StringArray paths;
              for (const auto& e : LoopChooser::listFolder (folder.dir, LoopChooser::Mode::loopOrFolder))
                  if (e.kind == LoopChooser::Entry::Kind::loop)
                      paths.add (e.file.getFullPathName());
              return folder.relative (paths);
          }, topLevel },
        { "a state naming the folder",
          [&] { return folder.relative (filesOfARestoredSlot (folder.dir, folder.dir.getChildFile ("ok.wav"))); }, everything },
        { "a library scan", [&] { return folder.relative (scannedFiles (folder.dir, scratch.dir.getChildFile ("index"))); }, everything },
    });
}

// A loop and a folder named with bytes that are no UTF-8, handed over as a drop or a dialog hands
// them: JUCE would read such bytes back as other characters, so a slot and the library refuse
// them, and every state and index written afterwards reads back whole with the same paths.
TEST_F (HostileInput, PathsThatAreNoUtf8AreRefusedWhereTheyComeIn)
{
    const auto raw = [] (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); };
    const auto index = scratch.dir.getChildFile ("TORVA/bibliotek.xml");
    struct Case
    {
        const char* what;
        std::string bytes;
        bool indexNamesIt;   // an index written with JUCE's writer names the file exactly
    };
    const Case cases[] = {
        { "a byte JUCE takes for the lead of four", "\xf8\x88\x80\x80", false },
        { "a lone continuation byte", "\x80", false },
        // JUCE writes it as a character reference, which reads back as the same bytes.
        { "a UTF-16 surrogate", "\xed\xa0\x80", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made through POSIX calls, which take the bytes as they are.
        const auto top = scratch.dir.getChildFile ("names").getFullPathName().toStdString();
        const auto folder = top + "/folder " + c.bytes, loop = top + "/loop " + c.bytes + ".wav";
        const auto made = scratch.dir.getChildFile ("made.wav");
        ASSERT_EQ (::mkdir (top.c_str(), 0755), 0);
        ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
        slottest::writeLoop (made, 1);
        ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), (folder + "/a.wav").c_str()), 0);
        slottest::writeLoop (made, 2);
        ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), loop.c_str()), 0);
        const juce::ScopeGuard removeNames { [&] { std::error_code error; std::filesystem::remove_all (top, error); } };

        TorvaProcessor p;
        params::setPlainValue (p.parameters, "gate", 0.4f);
        p.loadFileIntoSlot (0, juce::File (raw (loop)));
        p.loadPathIntoSlot (1, juce::File (raw (folder)));
        ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }, 15000));
        EXPECT_EQ (p.slots[0].loop->path, "synth:0");
        EXPECT_EQ (p.slots[1].loop->path, "synth:1");
        const auto saved = save (p);
        TorvaProcessor back;
        const int version = back.stateVersion.load();
        back.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (slottest::pumpUntil ([&] { return back.stateVersion.load() != version; }, 15000));
        EXPECT_FLOAT_EQ (back.parameters.getParameter ("gate")->convertFrom0to1 (back.parameters.getParameter ("gate")->getValue()), 0.4f);
        EXPECT_EQ (back.slots[0].loop->path, "synth:0");
        EXPECT_EQ (back.slots[1].loop->path, "synth:1");

        // The library, beside an entry it holds: a drop names no folder to scan, and the scan a
        // drop or the folder dialog would start takes none.
        index.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (index.getParentDirectory().createDirectory());
        ASSERT_TRUE (index.replaceWithText ("<TORVABIBLIOTEK><LJUD path=\"/kept.wav\" fav=\"1\"/></TORVABIBLIOTEK>"));
        tv::Library lib (index);
        lib.loadIndex();
        EXPECT_EQ (tv::folderToScanForDrop ({ raw (folder) }), juce::String());
        EXPECT_EQ (tv::folderToScanForDrop ({ raw (loop) }), juce::String());
        lib.startScan (raw (folder));
        while (lib.scanning.load())
            juce::Thread::sleep (5);
        ASSERT_TRUE (lib.saveIndex());
        tv::Library reread (index);
        reread.loadIndex();
        EXPECT_FALSE (reread.indexNeedsBackup());
        juce::StringArray paths;
        for (const auto& e : reread.entries)
            paths.add (e.path + (e.favourite ? " *" : ""));
        EXPECT_EQ (paths.joinIntoString ("|"), "/kept.wav *");

        // An index written before such paths were refused: loading its entry into a slot, or
        // drawing it for a kit, never reports a load that does not come.
        juce::XmlElement written ("TORVABIBLIOTEK");
        written.createNewChildElement ("LJUD")->setAttribute ("path", raw (loop));
        ASSERT_TRUE (index.replaceWithText (written.toString()));
        auto earlier = std::make_shared<tv::Library> (index);
        earlier->loadIndex();
        if (earlier->entries.empty())
        {
            EXPECT_FALSE (c.indexNamesIt);   // the index reader drops the path it reads back
            continue;
        }
        const auto entryPath = earlier->entries[0].path;
        EXPECT_EQ (tv::isRegularFile (entryPath), c.indexNamesIt);
        earlier->entries[0].category = tv::catTrummor;
        p.pendingMessage.clear();
        EXPECT_FALSE (tv::loadEntryIntoSlot (p, 2, entryPath));
        EXPECT_EQ (p.pendingMessage, sprak::tr ("Kunde inte läsa ") + entryPath);
        p.library = earlier;
        EXPECT_EQ (p.loadRandomKit(), 0);
        EXPECT_TRUE (slottest::noLoadPending (p));
        ASSERT_NE (p.slots[2].loop, nullptr);
        EXPECT_EQ (p.slots[2].loop->path, "synth:2");
    }
}

// A FIFO, a socket, a link to a device or a dangling link named like a loop is no loop file: no
// listing holds one, at the top of the folder or below. Links to files still list.
TEST_F (HostileInput, EntriesThatAreNoRegularFilesAreLeftOutOfEveryListing)
{
    const FolderOfSpecialEntries folder (scratch.dir.getChildFile ("special"));
    const juce::String everything = "z.wav|zsub/deep.wav|zz.wav";

    expectListings ({
        { "a slot's folder", [&] { return folder.relative (slotfiles::listFolderRecursive (folder.dir)); }, everything },
        { "a chosen file's folder", [&] { return folder.relative (slotfiles::listFolderFlat (folder.dir)); }, "z.wav|zz.wav" },
        { "a state naming the folder",
          [&] { return folder.relative (filesOfARestoredSlot (folder.dir, folder.dir.getChildFile ("z.wav"))); }, everything },
        { "a library scan", [&] { return folder.relative (scannedFiles (folder.dir, scratch.dir.getChildFile ("index"))); }, everything },
    });
}

// A folder so deep that a name in it makes a path longer than any open takes: such an entry is
// left out of every listing, like a name that is no UTF-8, while a short name beside it lists.
TEST_F (HostileInput, FilesWhosePathsNoOpenTakesAreLeftOutOfEveryListing)
{
    const auto top = scratch.dir.getChildFile ("deep");
    // Folders down to a path of 3900 bytes: room for "ok.wav", none for a name of 244 bytes.
    const size_t depth = 3900;
    auto deepest = top;
    while (deepest.getFullPathName().getNumBytesAsUTF8() + 1 < depth)
        deepest = deepest.getChildFile (juce::String::repeatedString (
            "d", (int) std::min<size_t> (200, depth - deepest.getFullPathName().getNumBytesAsUTF8() - 1)));
    ASSERT_TRUE (deepest.createDirectory());
    slottest::writeLoop (deepest.getChildFile ("ok.wav"), 1);
    // Its full path is too long to name, so it is written beside its folder's open descriptor.
    const std::string longName = std::string (240, 'n') + ".wav";
    ASSERT_GT (deepest.getFullPathName().getNumBytesAsUTF8() + 1 + longName.size(), tv::maxPathBytes);
    const int dirFd = ::open (deepest.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (dirFd, 0);
    const int fd = ::openat (dirFd, longName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE (fd, 0);
    juce::MemoryBlock wav;
    ASSERT_TRUE (deepest.getChildFile ("ok.wav").loadFileAsData (wav));
    EXPECT_EQ (::write (fd, wav.getData(), wav.getSize()), (ssize_t) wav.getSize());
    ::close (fd);
    const juce::ScopeGuard removeLong { [&] { ::unlinkat (dirFd, longName.c_str(), 0); ::close (dirFd); } };

    const auto relative = [&] (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getRelativePathFrom (top));
        return names.joinIntoString ("|");
    };
    const auto ok = deepest.getChildFile ("ok.wav");
    const auto expected = ok.getRelativePathFrom (top);
    expectListings ({
        { "a slot's folder", [&] { return relative (slotfiles::listFolderRecursive (top)); }, expected },
        { "a chosen file's folder", [&] { return relative (slotfiles::listFolderFlat (deepest)); }, expected },
        { "the own file chooser", [&]
          {
              juce::Array<juce::File> files;
              for (const auto& e : LoopChooser::listFolder (deepest, LoopChooser::Mode::loopOrFolder))
                  if (e.kind == LoopChooser::Entry::Kind::loop)
                      files.add (e.file);
              return relative (files);
          }, expected },
        { "a state naming the folder", [&] { return relative (filesOfARestoredSlot (top, ok)); }, expected },
        { "a library scan", [&] { return relative (scannedFiles (top, scratch.dir.getChildFile ("index"))); }, expected },
    });
}

// Every way a file reaches the pool refuses a FIFO at once, however it got there: the one pool
// thread would otherwise wait on it for ever, and no later load, step, re-chop, kit or preview
// would run. After each, a good folder dropped on another slot loads.
TEST_F (HostileInput, AFifoNamedLikeALoopNeverHoldsUpThePool)
{
    librarytest::ScratchFolder good ("good");
    slottest::writeLoop (good.dir.getChildFile ("good.wav"), 3);
    const auto path = [] (const FolderOfSpecialEntries& folder, const char* name)
    { return folder.dir.getChildFile (name).getFullPathName(); };
    const auto holds = [] (const TorvaProcessor& p, int s, const juce::String& loopPath)
    { return slottest::noLoadPending (p) && p.slots[(size_t) s].loop != nullptr && p.slots[(size_t) s].loop->path == loopPath; };

    struct Door
    {
        const char* name;
        // Sends the FIFO through the door; returns when the door is done with it.
        std::function<bool (TorvaProcessor&, const FolderOfSpecialEntries&)> send;
    };
    const Door doors[] = {
        { "its folder dropped on a slot", [&] (TorvaProcessor& p, const FolderOfSpecialEntries& folder)
          {
              p.loadPathIntoSlot (0, folder.dir);
              return slottest::pumpUntil ([&] { return holds (p, 0, path (folder, "z.wav")); }, 15000);
          } },
        { "it chosen for a slot", [&] (TorvaProcessor& p, const FolderOfSpecialEntries& folder)
          {
              const int generation = p.slots[0].loadGeneration;
              p.loadFileIntoSlot (0, folder.dir.getChildFile ("a.wav"));
              return p.slots[0].loadGeneration == generation && slottest::noLoadPending (p);
          } },
        { "a step onto a file that became one", [&] (TorvaProcessor& p, const FolderOfSpecialEntries& folder)
          {
              p.loadPathIntoSlot (0, folder.dir);
              if (! slottest::pumpUntil ([&] { return holds (p, 0, path (folder, "z.wav")); }, 15000))
                  return false;
              folder.becomesFifo ("zsub/deep.wav");
              p.stepSlotFile (0, 1);
              return slottest::pumpUntil ([&] { return holds (p, 0, path (folder, "z.wav")); }, 15000)
                  && p.pendingMessage.contains ("deep.wav");
          } },
        { "a re-chop of a loop whose file became one", [&] (TorvaProcessor& p, const FolderOfSpecialEntries& folder)
          {
              p.loadFileIntoSlot (0, folder.dir.getChildFile ("z.wav"));
              if (! slottest::pumpUntil ([&] { return holds (p, 0, path (folder, "z.wav")); }, 15000))
                  return false;
              const auto loop = p.slots[0].loop;
              folder.becomesFifo ("z.wav");
              p.rechopAllSlots();
              return slottest::pumpUntil ([&] { return slottest::noLoadPending (p) && p.slots[0].loop == loop; }, 15000);
          } },
        { "its preview", [&] (TorvaProcessor& p, const FolderOfSpecialEntries& folder)
          {
              p.previewFile (folder.dir.getChildFile ("a.wav"));
              p.previewFile (good.dir.getChildFile ("good.wav"));
              return slottest::pumpUntil ([&] { return p.previewPlaying.load(); }, 15000);
          } },
    };
    for (const auto& door : doors)
    {
        SCOPED_TRACE (door.name);
        const FolderOfSpecialEntries folder (scratch.dir.getChildFile ("special").getNonexistentSibling());
        TorvaProcessor p;
        EXPECT_TRUE (door.send (p, folder));
        p.loadPathIntoSlot (1, good.dir);
        const bool loaded = slottest::pumpUntil ([&] { return holds (p, 1, good.dir.getChildFile ("good.wav").getFullPathName()); }, 15000);
        EXPECT_TRUE (loaded) << "the pool is stuck";
        if (! loaded)
        {
            folder.release();
            slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }, 15000);
        }
    }
}
