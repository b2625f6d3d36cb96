// Sound library: scan throughput on synthetic loops, and index load/save at 50,000 entries.
#include "BenchFolder.h"
#include "engine/TextUtil.h"
#include "library/Library.h"

#include <benchmark/benchmark.h>

#include <cmath>
#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
BenchFolder& scratch()
{
    static BenchFolder folder ("torva-bench-library");
    return folder;
}

constexpr int numLoops = 300;
constexpr int numDistinctLoops = 12;

// 8-second stereo loops of a few kinds (sines, drum-like bursts, noise beds) at several tempos.
bool writeLoop (const juce::File& file, int kind, double rate = 44100.0)
{
    const int n = (int) (8.0 * rate);
    juce::AudioBuffer<float> buffer (2, n);
    juce::Random random (kind);
    const double bpm = 90.0 + 7.0 * kind;
    const double beat = 60.0 / bpm;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double since = std::fmod (t, beat);
        float v = 0.0f;
        switch (kind % 4)
        {
            case 0: v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * t); break;
            case 1: v = 0.8f * (float) (std::exp (-since / 0.04) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * since)); break;
            case 2: v = (float) std::exp (-since / 0.02) * (random.nextFloat() * 2.0f - 1.0f); break;
            default: v = 0.3f * (random.nextFloat() * 2.0f - 1.0f) + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 330.0 * t); break;
        }
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v * 0.9f);
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, n);
}

// The loop folder, written once: a dozen distinct loops, linked (or copied) to a few hundred names.
const juce::File& loopFolder()
{
    static const juce::File folder = []
    {
        const auto dir = scratch().dir.getChildFile ("loops");
        const auto sources = scratch().dir.getChildFile ("sources");
        dir.createDirectory();
        sources.createDirectory();
        for (int k = 0; k < numDistinctLoops; ++k)
            writeLoop (sources.getChildFile ("src" + juce::String (k) + ".wav"), k);
        for (int i = 0; i < numLoops; ++i)
        {
            const auto src = sources.getChildFile ("src" + juce::String (i % numDistinctLoops) + ".wav");
            const auto dst = dir.getChildFile ("loop " + juce::String (i) + ".wav");
#if ! JUCE_WINDOWS
            if (::link (src.getFullPathName().toRawUTF8(), dst.getFullPathName().toRawUTF8()) == 0)
                continue;
#endif
            src.copyFileTo (dst);
        }
        return dir;
    }();
    return folder;
}

void BM_LibraryScanFolder (benchmark::State& state)
{
    const auto& folder = loopFolder();
    const auto index = scratch().dir.getChildFile ("scan-index/bibliotek.xml");
    int files = 0;
    for (auto _ : state)
    {
        // Runs the scan's body on this thread, so the figure is for one core.
        tv::Library lib (index);
        lib.scanning = true;
        lib.scanFolderJob (folder.getFullPathName());
        files += lib.scannedCount.load();
        if (lib.snapshot().size() != (size_t) numLoops)
            state.SkipWithError ("scan missed files");
    }
    state.counters["files/s"] = benchmark::Counter ((double) files, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_LibraryScanFolder)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

std::vector<tv::LibraryEntry> bigLibrary()
{
    std::vector<tv::LibraryEntry> entries;
    entries.reserve (50000);
    juce::Random random (7);
    for (int i = 0; i < 50000; ++i)
    {
        tv::LibraryEntry e;
        e.name = "Loop & Take " + juce::String (i) + tv::utf8 (" \xc3\xa5\xc3\xa4\xc3\xb6");
        e.path = "/home/user/Music/Samples/Pack " + juce::String (i / 500) + "/" + e.name + ".wav";
        e.category = i % 6;
        e.bpm = (float) (80 + random.nextInt (100)) + (i % 3 == 0 ? 0.5f : 0.0f);
        e.seconds = random.nextFloat() * 30.0f;
        e.favourite = i % 11 == 0;
        entries.push_back (std::move (e));
    }
    return entries;
}

void BM_LibrarySaveIndex50k (benchmark::State& state)
{
    tv::Library lib (scratch().dir.getChildFile ("big/bibliotek.xml"));
    lib.entries = bigLibrary();
    // A file left by an earlier run of this benchmark would make the first timed save merge with
    // it; saved once beforehand, every timed save is the usual one over this library's own file.
    lib.saveIndex();
    for (auto _ : state)
        if (! lib.saveIndex())
            state.SkipWithError ("save failed");
}
BENCHMARK (BM_LibrarySaveIndex50k)->Unit (benchmark::kMillisecond)->UseRealTime();

// A save that finds the index rewritten by another writer (a second host) and merges with it.
void BM_LibrarySaveIndexMerge50k (benchmark::State& state)
{
    const auto index = scratch().dir.getChildFile ("big-merge/bibliotek.xml");
    tv::Library lib (index), other (index);
    lib.entries = bigLibrary();
    other.entries = lib.entries;
    for (auto _ : state)
    {
        state.PauseTiming();
        other.saveIndex();
        state.ResumeTiming();
        if (! lib.saveIndex())
            state.SkipWithError ("save failed");
    }
}
BENCHMARK (BM_LibrarySaveIndexMerge50k)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_LibraryLoadIndex50k (benchmark::State& state)
{
    const auto index = scratch().dir.getChildFile ("big-load/bibliotek.xml");
    {
        tv::Library lib (index);
        lib.entries = bigLibrary();
        lib.saveIndex();
    }
    for (auto _ : state)
    {
        tv::Library lib (index);
        lib.loadIndex();
        if (lib.entries.size() != 50000)
            state.SkipWithError ("load lost entries");
        state.PauseTiming(); // freeing the entries is not part of loading
        lib.entries.clear();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_LibraryLoadIndex50k)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
