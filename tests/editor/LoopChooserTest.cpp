// The program's own file chooser, which LADDA and IMPORTERA MAPP open where no platform dialog
// exists: what it lists of a Music folder holding names that are no UTF-8, how it is walked with
// the mouse, and what choosing and cancelling do to the slot and the library. JUCE's own browser,
// which would list that folder with its faulty conversion, must never open.
#include "EditorTestSupport.h"
#include "SlotTestSupport.h"
#include "editor/FileChoice.h"
#include "editor/TorvaContent.h"
#include "engine/TextUtil.h"
#include "kit/Platform.h"
#include "support/HostileFiles.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using slottest::pumpUntil;

const char* const euroLoop = "Bass 5\xe2\x82\xac deal kick loop with a longer name.wav";

// A panel on a real processor whose Music folder holds, besides loops with ordinary names, the
// names of hostile::namesThatAreNoUtf8 and a folder named so. Those are made and removed through
// POSIX calls: a juce::File cannot name them, and JUCE's own removal lists the folder.
class LoopChooserTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        FileChoice::usePlatformDialog (false);
        music = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("Music", {}, false);
        root = music.getFullPathName().toStdString();
        gj::setFolderOverrides (music, {});

        slottest::writeLoop (music.getChildFile ("Kit/kick 2.wav"), 1);
        slottest::writeLoop (music.getChildFile ("Kit/kick 10.wav"), 2);
        music.getChildFile ("Kit/notes.txt").replaceWithText ("no loop");
        slottest::writeLoop (music.getChildFile (tv::utf8 (euroLoop)), 3);
        music.getChildFile (".dold/notes.txt").replaceWithText ("a hidden folder");
        music.getChildFile ("notes.txt").replaceWithText ("no loop");

        const auto wav = hostile::smallWav();
        const auto write = [&wav] (const std::string& path)
        {
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0) << path;
            EXPECT_EQ (::write (fd, wav.getData(), wav.getSize()), (ssize_t) wav.getSize());
            ::close (fd);
        };
        for (const auto& [what, name] : hostile::namesThatAreNoUtf8())
            write (root + "/" + name);
        ASSERT_EQ (::mkdir ((root + "/Trummor \xe5").c_str(), 0755), 0);
        write (root + "/Trummor \xe5/kick.wav");

        TorvaContent::messageBox() = [] (juce::Component*, const juce::String&) {};
        panel = std::make_unique<TorvaContent> (processor.get());
        panel->setBounds (0, 0, TorvaContent::designWidth, TorvaContent::designHeight);
    }

    void TearDown() override
    {
        panel.reset();
        TorvaContent::messageBox() = {};
        std::error_code error;
        std::filesystem::remove_all (root, error);
        gj::setFolderOverrides ({}, {});
        FileChoice::usePlatformDialog (true);
        ProcessorFixture::TearDown();
    }

    // Whether JUCE's own file browser is open anywhere on the desktop.
    static bool juceBrowserOpen()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)) != nullptr)
                return true;
        return false;
    }

    static juce::String names (const LoopChooser& chooser)
    {
        juce::StringArray shown;
        for (const auto& e : chooser.getEntries())
            shown.add (e.name);
        return shown.joinIntoString ("|");
    }

    static int rowNamed (const LoopChooser& chooser, const juce::String& name)
    {
        const auto& entries = chooser.getEntries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name)
                return (int) i;
        return -1;
    }

    // The list's row component under the middle of a row, as the mouse finds it.
    static juce::Component& rowComponent (LoopChooser& chooser, int row)
    {
        auto* c = chooser.list.getComponentAt (chooser.list.getRowPosition (row, true).getCentre());
        EXPECT_NE (c, nullptr);
        return c != nullptr ? *c : chooser.list;
    }

    static void clickRow (LoopChooser& chooser, const juce::String& name)
    {
        const int row = rowNamed (chooser, name);
        ASSERT_GE (row, 0) << name;
        auto& c = rowComponent (chooser, row);
        editortest::click (c, c.getLocalBounds().getCentre().toFloat());
        EXPECT_EQ (chooser.list.getSelectedRow(), row) << name;
    }

    static void doubleClickRow (LoopChooser& chooser, const juce::String& name)
    {
        const int row = rowNamed (chooser, name);
        ASSERT_GE (row, 0) << name;
        auto& c = rowComponent (chooser, row);
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        c.mouseDoubleClick (editortest::mouseEvent (c, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), {}, 2));
    }

    // LADDA on the slot: the chooser it opened, checked to be the own one, over the whole panel.
    LoopChooser* openFromSlot()
    {
        auto& view = *panel->slotViews[(size_t) slot];
        view.loadButton.triggerClick();
        testsupport::pumpMessages (20);
        EXPECT_FALSE (juceBrowserOpen()) << "JUCE's own browser lists the folder with its faulty conversion";
        auto* chooser = view.chooser != nullptr ? view.chooser->ownChooser() : nullptr;
        if (chooser != nullptr)
        {
            EXPECT_EQ (view.chooser->platformDialog(), nullptr);
            EXPECT_EQ (chooser->getParentComponent(), panel.get());
            EXPECT_EQ (chooser->getBounds(), panel->getLocalBounds());
            EXPECT_TRUE (chooser->isVisible());
            EXPECT_TRUE (LoopChooser::isOpenOver (*panel));
        }
        return chooser;
    }

    LoopChooser* openFromLibrary()
    {
        panel->libraryView.importButton.triggerClick();
        testsupport::pumpMessages (20);
        EXPECT_FALSE (juceBrowserOpen());
        auto* choice = panel->libraryView.currentChoice();
        auto* chooser = choice != nullptr ? choice->ownChooser() : nullptr;
        if (chooser != nullptr)
            EXPECT_EQ (chooser->getParentComponent(), panel.get());
        return chooser;
    }

    SlotInfo settled()
    {
        EXPECT_TRUE (pumpUntil ([this] { return ! processor->getSlotInfo (slot).hasStatus; }));
        return processor->getSlotInfo (slot);
    }

    static constexpr int slot = 1;
    juce::File music;
    std::string root;
    std::unique_ptr<TorvaContent> panel;
};
} // namespace

TEST_F (LoopChooserTest, ListsFoldersThenLoopsInNaturalOrderAndLeavesOutNamesThatAreNoUtf8)
{
    using Mode = LoopChooser::Mode;
    struct Case
    {
        const char* folder;
        Mode mode;
        const char* expected;
    };
    const Case cases[] {
        { "", Mode::loopOrFolder, "..|Kit|Bass 5\xe2\x82\xac deal kick loop with a longer name.wav" },
        { "", Mode::folder, "..|Kit" },
        { "Kit", Mode::loopOrFolder, "..|kick 2.wav|kick 10.wav" },
        { "Kit", Mode::folder, ".." },
    };
    for (const auto& c : cases)
    {
        const auto dir = juce::String (c.folder).isEmpty() ? music : music.getChildFile (c.folder);
        const auto entries = LoopChooser::listFolder (dir, c.mode);
        juce::StringArray shown;
        for (const auto& e : entries)
        {
            shown.add (e.name);
            EXPECT_EQ (e.kind == LoopChooser::Entry::Kind::parent ? dir.getParentDirectory() : dir.getChildFile (e.name), e.file);
        }
        EXPECT_EQ (shown.joinIntoString ("|"), tv::utf8 (c.expected)) << c.folder;
    }

    const auto top = LoopChooser::listFolder (juce::File ("/"), Mode::folder);
    ASSERT_FALSE (top.empty());
    EXPECT_NE (top.front().kind, LoopChooser::Entry::Kind::parent) << "the root has no parent entry";
}

TEST_F (LoopChooserTest, LaddaWalksTheFolderWithTheMouseAndLoadsTheChosenLoop)
{
    auto* chooser = openFromSlot();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getFolder(), music) << "a slot of built-in loops starts in the Music folder";
    EXPECT_EQ (names (*chooser), tv::utf8 ("..|Kit|Bass 5\xe2\x82\xac deal kick loop with a longer name.wav"));

    doubleClickRow (*chooser, "Kit");
    EXPECT_EQ (chooser->getFolder(), music.getChildFile ("Kit"));
    EXPECT_EQ (names (*chooser), "..|kick 2.wav|kick 10.wav");
    doubleClickRow (*chooser, "..");
    EXPECT_EQ (chooser->getFolder(), music);
    doubleClickRow (*chooser, "Kit");

    clickRow (*chooser, "kick 10.wav");
    chooser->openButton.triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_FALSE (chooser->isVisible());
    EXPECT_FALSE (LoopChooser::isOpenOver (*panel));
    const auto info = settled();
    EXPECT_EQ (info.name, "kick 10");
    EXPECT_EQ (info.fileCount, 2);

    // The next LADDA starts in the loop's folder, and a double click on a loop chooses it.
    chooser = openFromSlot();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getFolder(), music.getChildFile ("Kit"));
    doubleClickRow (*chooser, "..");
    doubleClickRow (*chooser, tv::utf8 (euroLoop));
    EXPECT_FALSE (chooser->isVisible());
    EXPECT_EQ (settled().name, tv::utf8 ("Bass 5\xe2\x82\xac deal kick loop with a longer name"));
}

TEST_F (LoopChooserTest, OpenChoosesTheSelectedFolderOrTheShownOneAndCancelChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (LoopChooser&)> act;
        const char* loaded;   // null: the slot keeps its loop
        int files;
    };
    const Case cases[] {
        { "AVBRYT", [] (LoopChooser& c) { c.cancelButton.triggerClick(); }, nullptr, 0 },
        { "Escape", [] (LoopChooser& c) { EXPECT_TRUE (c.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); }, nullptr, 0 },
        // The whole Music folder: the loops of Kit and the one beside it, but none behind a name that is no UTF-8.
        { "ÖPPNA with nothing selected", [] (LoopChooser& c) { c.openButton.triggerClick(); },
          "Bass 5\xe2\x82\xac deal kick loop with a longer name", 3 },
        // The slot's folder is now the Music folder, where LADDA starts.
        { "ÖPPNA on the selected folder", [] (LoopChooser& c) { clickRow (c, "Kit"); c.openButton.triggerClick(); }, "kick 2", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = settled().loop;
        auto* chooser = openFromSlot();
        ASSERT_NE (chooser, nullptr);
        c.act (*chooser);
        testsupport::pumpMessages (20);
        EXPECT_FALSE (chooser->isVisible());
        const auto info = settled();
        if (c.loaded == nullptr)
        {
            EXPECT_EQ (info.loop, before);
            continue;
        }
        EXPECT_EQ (info.name, tv::utf8 (c.loaded));
        EXPECT_EQ (info.fileCount, c.files);
    }
}

TEST_F (LoopChooserTest, ImportFolderChoosesAFolderAndTheScanStarts)
{
    auto library = std::make_shared<tv::Library> (music.getSiblingFile ("bibliotek.xml"));
    processor->library = library;

    auto* chooser = openFromLibrary();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getMode(), LoopChooser::Mode::folder);
    EXPECT_EQ (chooser->getFolder(), music);
    EXPECT_EQ (names (*chooser), "..|Kit") << "folders only";
    chooser->cancelButton.triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_FALSE (library->scanning.load());
    EXPECT_TRUE (library->snapshot().empty());

    chooser = openFromLibrary();
    ASSERT_NE (chooser, nullptr);
    clickRow (*chooser, "Kit");
    chooser->openButton.triggerClick();
    testsupport::pumpMessages (20);
    ASSERT_TRUE (pumpUntil ([&] { return ! library->scanning.load(); }, 20000));
    EXPECT_EQ (library->rootFolderName, "Kit");
    EXPECT_EQ (library->snapshot().size(), 2u);
}

TEST_F (LoopChooserTest, AChooserStillOpenGoesWithItsPanel)
{
    juce::Component::SafePointer<LoopChooser> fromSlot (openFromSlot()), fromLibrary (openFromLibrary());
    ASSERT_NE (fromSlot.getComponent(), nullptr);
    ASSERT_NE (fromLibrary.getComponent(), nullptr);
    panel.reset(); // as a language switch rebuilds it
    testsupport::pumpMessages (20);
    EXPECT_EQ (fromSlot.getComponent(), nullptr);
    EXPECT_EQ (fromLibrary.getComponent(), nullptr);
}

// The platform dialog, played by a stand-in for zenity that prints a name's bytes as the real one
// does. JUCE reads an answer that is no UTF-8 as Windows-1252, so "caf\xe9.wav" comes back as
// "café.wav", which is not there: that choice loads nothing and says so.
TEST_F (LoopChooserTest, APlatformDialogsChoiceOfAFileThatIsNotThereLoadsNothingAndSaysSo)
{
    const auto bin = music.getSiblingFile ("bin");
    ASSERT_TRUE (bin.createDirectory().wasOk());
    const auto zenity = bin.getChildFile ("zenity");
    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    const juce::ScopeGuard restorePath { [&] { ::setenv ("PATH", oldPath.c_str(), 1); bin.deleteRecursively(); } };
    FileChoice::usePlatformDialog (true);
    if (! FileChoice::platformDialogAvailable())
        GTEST_SKIP() << "JUCE found no dialog program when it first looked";

    juce::StringArray messages;
    TorvaContent::messageBox() = [&] (juce::Component*, const juce::String& m) { messages.add (m); };
    const struct
    {
        const char* what;
        std::string answer;   // the bytes the dialog prints
        juce::File wanted;
    } cases[] {
        { "a name that is no UTF-8", root + "/caf\xe9.wav", {} },
        { "an ordinary loop", root + "/Kit/kick 2.wav", music.getChildFile ("Kit/kick 2.wav") },
        { "a folder", root + "/Kit", music.getChildFile ("Kit") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        messages.clear();
        const auto script = "#!/bin/sh\ncat <<'EOF'\n" + c.answer + "\nEOF\n";
        ASSERT_TRUE (zenity.replaceWithData (script.data(), script.size()));
        ASSERT_TRUE (zenity.setExecutePermission (true));
        bool called = false;
        juce::File got;
        FileChoice choice (*panel, "LADDA", FileChoice::Mode::loopOrFolder, music, music,
                           [&] (const juce::File& f) { called = true; got = f; });
        ASSERT_NE (choice.platformDialog(), nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return called; }, 10000));
        EXPECT_EQ (got, c.wanted);
        EXPECT_EQ (messages.size(), c.wanted == juce::File() ? 1 : 0);
        if (c.wanted == juce::File() && ! messages.isEmpty())
            EXPECT_TRUE (messages[0].endsWith (juce::String::fromUTF8 ("caf\xc3\xa9.wav"))) << messages[0];
    }
}

// The standalone window's Options menu: saving and loading a state pick a file through JUCE's
// chooser, so without a platform dialog they are left out; the other items stay as JUCE numbers
// them.
TEST (StandaloneOptionsMenu, OffersStateFilesOnlyWithAPlatformDialog)
{
    const auto itemIds = []
    {
        std::vector<int> ids;
        const auto menu = FileChoice::standaloneOptionsMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                ids.push_back (it.getItem().itemID);
        return ids;
    };
    const bool systemHasOne = juce::FileChooser::isPlatformDialogAvailable();
    const struct
    {
        bool use;
        std::vector<int> ids;
    } cases[] { { false, { 1, 4 } },
                { true, systemHasOne ? std::vector<int> { 1, 2, 3, 4 } : std::vector<int> { 1, 4 } } };
    for (const auto& c : cases)
    {
        FileChoice::usePlatformDialog (c.use);
        EXPECT_EQ (itemIds(), c.ids) << "platform dialog wanted: " << c.use;
    }
    FileChoice::usePlatformDialog (true);
}
