// The capture strip as the main panel sets it up, over a few seconds of a rendered beat with a
// bookmark in it.
#include "editor/Style.h"
#include "kit/Sprak.h"
#include "kit/GuldTimeline.h"
#include "processor/TorvaProcessor.h"
#include "tests/screens/ScreenshotRegistry.h"

namespace
{
// Plays the processor with internal play on for the given number of seconds in 512-sample blocks,
// storing one bookmark halfway through. At 48 kHz, 6 s gives 288000 / 512 = 562.5, which truncates
// to 562 blocks, so the bookmark is stored after block 281.
void renderBeat (TorvaProcessor& p, double seconds)
{
    const int block = 512;
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    p.internalPlay = true;
    const int blocks = (int) (seconds * p.getSampleRate() / block);
    for (int i = 0; i < blocks; ++i)
    {
        audio.clear();
        midi.clear();
        p.processBlock (audio, midi);
        if (i == blocks / 2)
            p.storeBookmark();
    }
    p.internalPlay = false;
}

// Renders the beat first so the capture has content when the view is built over it.
const screenshots::Registration shot { "guldtimeline", 1240, 120, [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component>
{
    renderBeat (p, 6.0);
    const gj::GuldStyle style { Palette::panel, Palette::panelOutline, Palette::accent, Palette::cyan,
                                Palette::accent.brighter (0.4f), Palette::text, Palette::dim, Palette::accent };
    auto view = std::make_unique<gj::GuldTimeline> (&p.capture, style);
    view->name = "TORVA";
    view->numMidiTracks = 6;
    view->numBookmarks = TorvaProcessor::numBookmarks;
    view->trackName = [] (int i) { return juce::String (laneNames[(size_t) i]); };
    // These callbacks capture the processor by reference, so it must outlive the view.
    view->getBookmark = [&p] (int i) { return p.getBookmark (i); };
    view->onBookmark = [&p] { p.storeBookmark(); };
    view->onRecall = [&p] (int i) { p.recallBookmark (i); };
    view->selectDefault();
    return view;
} };
} // namespace
