// The program's own file chooser over the panel, as LADDA and IMPORTERA MAPP open it where no
// platform dialog exists, in a Music folder of loops and folders.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/TorvaContent.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"

namespace
{
// Names are all the chooser reads, so the files stay empty.
void fillMusicFolder()
{
    const auto music = gj::musicFolder();
    for (const auto* folder : { "Atmos", "Bas", "Drum Loops", "Keys", "Sample Packs 2", "Sample Packs 10" })
        music.getChildFile (folder).createDirectory();
    for (const auto* file : { "break 2 122bpm.wav", "break 10 122bpm.wav", "conga groove 110.aif", "kick loop 96.wav",
                              "shaker 128.WAV", "sub 808 92 bpm.flac", "read me.txt" })
        music.getChildFile (file).replaceWithText ({});
}

std::unique_ptr<juce::Component> panelWithChooser (TorvaProcessor& p, bool library)
{
    FileChoice::usePlatformDialog (false);
    fillMusicFolder();
    p.rebuildBeat (0);
    auto content = std::make_unique<TorvaContent> (&p);
    sprak::retranslateTree (content.get());
    content->setBounds (0, 0, TorvaContent::designWidth, TorvaContent::designHeight);
    content->timerCallback();

    FileChoice* choice = nullptr;
    if (library)
    {
        content->toggleLibrary();
        content->libraryView.chooseFolder();
        choice = content->libraryView.currentChoice();
    }
    else
    {
        content->slotViews[0]->chooseFile();
        choice = content->slotViews[0]->chooser.get();
    }
    if (choice != nullptr && choice->ownChooser() != nullptr)
        choice->ownChooser()->list.selectRow (library ? 3 : 8);
    return content;
}

const screenshots::Registration load { "loopchooser", TorvaContent::designWidth, TorvaContent::designHeight,
    [] (TorvaProcessor& p) { return panelWithChooser (p, false); } };

const screenshots::Registration folder { "loopchooser-folder", TorvaContent::designWidth, TorvaContent::designHeight,
    [] (TorvaProcessor& p) { return panelWithChooser (p, true); } };
} // namespace
