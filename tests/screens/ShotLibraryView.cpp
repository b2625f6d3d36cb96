// The library view as it covers the loop slots: a small library scanned from generated files,
// the empty library, and a scan under way.
#include "tests/screens/ScreenshotRegistry.h"

#include "editor/LibraryView.h"

#include <cmath>

namespace
{
// The view is 1256 by 460 pixels, and all three library shots share this size.
constexpr int viewWidth = 1256, viewHeight = 460;

// A few seconds of a simple sound: thumps, noise bursts, a low tone or a chord, by kind.
void writeSound (const juce::File& file, int kind, double bpm, double seconds)
{
    // A low rate keeps the files small. Four seconds give n = 4 * 22050 = 88200 samples.
    constexpr double rate = 22050.0;
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (1, n);
    // The seed comes from the kind, so the noise is the same on every run.
    juce::Random random (kind + 1);
    const double beat = 60.0 / bpm;
    for (int i = 0; i < n; ++i)
    {
        // since is the time since the last beat. At 122 BPM a beat lasts 60 / 122 ≈ 0.49 s, so the
        // envelopes restart about twice a second.
        const double t = i / rate, since = std::fmod (t, beat);
        const double twoPi = juce::MathConstants<double>::twoPi;
        double v = 0.0;
        switch (kind)
        {
            // A 55 Hz sine decays with a 50 ms time constant; the noise burst uses 20 ms. The
            // chord's three sines at 0.2 each peak at no more than 0.6.
            case 0: v = std::exp (-since / 0.05) * std::sin (twoPi * 55.0 * since); break;
            case 1: v = std::exp (-since / 0.02) * (random.nextFloat() * 2.0 - 1.0); break;
            case 2: v = 0.6 * std::sin (twoPi * 49.0 * t); break;
            default: v = 0.2 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t)); break;
        }
        buffer.setSample (0, i, (float) (0.7 * v));
    }
    // The sound paths have subfolders, so the folder is made before writing.
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    // Without a writer, the unique_ptr still owns the stream and deletes it. The stream is handed
    // over only after the writer exists.
    if (writer == nullptr)
        return;
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

// A library of its own in a scratch folder, so the shot never depends on the user's index.
std::shared_ptr<tv::Library> scannedLibrary()
{
    // A fresh, unused folder name is used on each call.
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("torva-shot-library", {}, false);
    const auto loops = root.getChildFile ("Loopar");
    struct Sound { const char* path; int kind; double bpm, seconds; };
    const Sound sounds[] = {
        { "Drum Loops/break 2 122bpm.wav", 0, 122.0, 4.0 },
        { "Drum Loops/break 10 122bpm.wav", 0, 122.0, 4.0 },
        { "Drum Loops/kick loop 96.wav", 0, 96.0, 2.5 },
        { "Tops/shaker 128.wav", 1, 128.0, 2.0 },
        { "Tops/conga groove 110.wav", 1, 110.0, 4.4 },
        { "Bas/sub 808 92 bpm.wav", 2, 92.0, 5.2 },
        { "Keys/chord stab 120.wav", 3, 120.0, 2.0 },
        { "Atmos/pad drone.wav", 3, 80.0, 8.0 },
        { "Misc/blip.wav", 1, 140.0, 0.4 },
    };
    for (const auto& s : sounds)
        writeSound (loops.getChildFile (s.path), s.kind, s.bpm, s.seconds);

    auto library = std::make_shared<tv::Library> (root.getChildFile ("bibliotek.xml"));
    library->scanFolderJob (loops.getFullPathName());
    {
        std::lock_guard<std::mutex> lock (library->mutex);
        // Only break 2 122bpm and pad drone match. The name break 10 does not start with "break
        // 2".
        for (auto& e : library->entries)
            e.favourite = e.name.startsWith ("break 2") || e.name.startsWith ("pad");
    }
    // The counter is stepped after the favourites are edited.
    ++library->changeCounter;
    // The scratch folder and its sounds are removed before the library is returned.
    root.deleteRecursively();
    return library;
}

std::unique_ptr<juce::Component> makeView (TorvaProcessor& p, std::shared_ptr<tv::Library> library)
{
    // The processor's library is replaced before the view is built on it.
    p.library = std::move (library);
    return std::make_unique<LibraryView> (&p);
}

const screenshots::Registration filled { "libraryview", viewWidth, viewHeight,
    [] (TorvaProcessor& p) { return makeView (p, scannedLibrary()); } };

const screenshots::Registration empty { "libraryview-empty", viewWidth, viewHeight,
    [] (TorvaProcessor& p)
    {
        // This index file is neither written nor filled here.
        const auto index = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("torva-shot-empty.xml");
        return makeView (p, std::make_shared<tv::Library> (index));
    } };

const screenshots::Registration scanning { "libraryview-scanning", viewWidth, viewHeight,
    [] (TorvaProcessor& p)
    {
        auto library = scannedLibrary();
        {
            std::lock_guard<std::mutex> lock (library->mutex);
            // The folder name is set under the library mutex, as the favourites are.
            library->rootFolderName = "Sample Packs";
        }
        // This shows a scan a quarter done: 250 of 1000.
        library->foundCount = 1000;
        library->scannedCount = 250;
        library->scanning = true; // shown only: no scan thread runs
        return makeView (p, library);
    } };
} // namespace
