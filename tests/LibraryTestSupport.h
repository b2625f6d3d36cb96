#pragma once

// Small helpers of the library tests: a scratch folder and synthetic audio files.
#include "library/Library.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace librarytest
{
// One library entry with every field given.
inline tv::LibraryEntry makeEntry (const juce::String& path, const juce::String& name, int cat, float bpm, float sec, bool fav)
{
    tv::LibraryEntry e;
    e.path = path;
    e.name = name;
    e.category = cat;
    e.bpm = bpm;
    e.seconds = sec;
    e.favourite = fav;
    return e;
}

// A fresh folder below the test's own HOME, removed again at the end.
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& name = "scratch")
        : dir (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile (name, {}, false))
    {
        dir.createDirectory();
    }
    ~ScratchFolder() { dir.deleteRecursively(); }

    juce::File dir;
};

// Writes a 16-bit WAV file; the mono signal goes to every channel.
inline bool writeWav (const juce::File& file, const std::vector<float>& mono, double rate = 44100.0, int channels = 1)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    std::vector<const float*> chans ((size_t) channels, mono.data());
    return writer->writeFromFloatArrays (chans.data(), channels, (int) mono.size());
}

inline std::vector<float> makeSignal (double seconds, double rate, const std::function<float (double t, int i)>& fn)
{
    std::vector<float> out ((size_t) (seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = fn ((double) i / rate, (int) i);
    return out;
}

inline std::vector<float> sine (double hz, double seconds, double rate = 44100.0, float level = 0.5f)
{
    return makeSignal (seconds, rate, [=] (double t, int) { return level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * t); });
}

// Decaying bursts, one per beat, starting a little after the file's start.
inline std::vector<float> bursts (double bpm, double seconds, bool lowThump, double rate = 44100.0, int seed = 1)
{
    juce::Random random (seed);
    const double beat = 60.0 / bpm;
    return makeSignal (seconds, rate, [&] (double t, int)
    {
        const double since = std::fmod (t - 0.1 + beat, beat);
        if (t < 0.1)
            return 0.0f;
        const float env = (float) std::exp (-since / 0.03);
        const float source = lowThump ? (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * since)
                                      : random.nextFloat() * 2.0f - 1.0f;
        return 0.8f * env * source;
    });
}
} // namespace librarytest
