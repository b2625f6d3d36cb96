// Writes <view>-<sv|en>-<1|2>x.png for every registered view into the folder given as the first
// argument (created if needed). A second argument keeps only the views whose names start with it.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/Style.h"
#include "kit/Sprak.h"
#include "support/HostHarness.h"

#include <cstdlib>
#include <iostream>

namespace screenshots
{
std::vector<Entry>& registry()
{
    static std::vector<Entry> entries;
    return entries;
}

void pump (int milliseconds)
{
    testsupport::pumpMessages (milliseconds);
}
} // namespace screenshots

namespace
{
// The window colour behind the view, as the panel paints it.
struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (Palette::window); }
};

bool writeShot (const screenshots::Entry& entry, bool english, int scale, const juce::File& folder)
{
    sprak::englishActive() = english;
    sprak::languageSettled = true;

    TorvaProcessor processor;
    testsupport::HostHarness host (processor);
    host.prepare (48000.0, 512);

    TvLnF lnf;
    Backdrop backdrop;
    backdrop.setLookAndFeel (&lnf);
    backdrop.setSize (entry.width, entry.height);
    auto view = entry.make (processor);
    if (view == nullptr)
        return false;
    backdrop.addAndMakeVisible (*view);
    // As the panel does once its children hang under it: text boxes made before take the look now.
    view->sendLookAndFeelChange();
    view->setBounds (backdrop.getLocalBounds());
    screenshots::pump (20);

    const auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, (float) scale);
    const auto file = folder.getChildFile (entry.name + "-" + (english ? "en" : "sv") + "-" + juce::String (scale) + "x.png");
    const auto temp = file.getSiblingFile (file.getFileName() + ".part");
    bool ok = false;
    {
        juce::FileOutputStream out (temp);
        ok = out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && juce::PNGImageFormat().writeImageToStream (image, out);
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    ok = ok && temp.moveFileTo (file);
    view.reset();
    backdrop.setLookAndFeel (nullptr);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << std::endl;
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "screenshots");
    const juce::String only = argc > 2 ? argv[2] : "";
    if (! folder.createDirectory().wasOk())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << std::endl;
        return 1;
    }

    bool allOk = true;
    for (const auto& entry : screenshots::registry())
        if (entry.name.startsWith (only))
            for (bool english : { false, true })
                for (int scale : { 1, 2 })
                    allOk = writeShot (entry, english, scale, folder) && allOk;
    return allOk ? 0 : 1;
}
