// The library view's refresh at 20,000 and 50,000 entries: a keystroke (the copy unchanged, only
// filtered again), a library edit or scan batch (copied again, the name order carried over), and
// the first copy, which sorts everything.
#include "editor/LibraryBrowse.h"

#include <benchmark/benchmark.h>

namespace
{
std::vector<tv::LibraryEntry> makeEntries (int count)
{
    static const char* const stems[] = { "kick", "Snare", "hat", "perc loop", "Bass", "pad", "vox chop", "break", "arp", "fx riser" };
    static const char* const packs[] = { "Drum Loops", "Tops", "Bass Lines", "Atmos", "Vocals", "Keys" };
    juce::Random random (42);
    std::vector<tv::LibraryEntry> entries;
    entries.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const auto name = juce::String (stems[random.nextInt (10)]) + " " + juce::String (random.nextInt (400)) + " "
                        + juce::String (85 + random.nextInt (90)) + "bpm";
        const auto path = "/home/producer/Music/Samples/Pack " + juce::String (i / 500) + "/"
                        + packs[random.nextInt (6)] + "/" + name + ".wav";
        entries.push_back ({ path, name, random.nextInt (6), 120.0f, 4.0f, random.nextInt (10) == 0 });
    }
    return entries;
}

struct BenchLibrary
{
    explicit BenchLibrary (int count)
        : library (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("torva-bench-browse.xml"))
    {
        std::vector<tv::LibraryEntry> all = makeEntries (count);
        library.appendEntries (all);
    }
    tv::Library library;
};

// A keystroke: the library is unchanged, so the refresh only filters the kept order again.
void BM_LibraryRefreshKeystroke (benchmark::State& state)
{
    BenchLibrary lib ((int) state.range (0));
    tv::LibraryListing listing;
    listing.update (lib.library);
    const juce::String query = state.range (1) != 0 ? "kick 1" : "";
    for (auto _ : state)
    {
        listing.update (lib.library);
        listing.filter (0, query);
        benchmark::DoNotOptimize (listing.rows().data());
    }
    state.counters["rows"] = (double) listing.rows().size();
}
BENCHMARK (BM_LibraryRefreshKeystroke)->Args ({ 20000, 0 })->Args ({ 20000, 1 })->Args ({ 50000, 0 })->Args ({ 50000, 1 })->Unit (benchmark::kMillisecond);

// After an edit or a scan batch: copied again; matched entries keep their order and lower-cased path.
void BM_LibraryRefreshAfterChange (benchmark::State& state)
{
    const int count = (int) state.range (0);
    auto entries = makeEntries (count);
    const auto batch = makeEntries (count + 200);
    tv::LibraryListing listing;
    int counter = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto copy = entries;
        if (state.range (1) == 1) // a scan batch of 200 arrives
            copy.insert (copy.end(), batch.end() - 200, batch.end());
        else if (state.range (1) == 2) // one entry removed
            copy.erase (copy.begin() + count / 2);
        else // a favourite flipped
            copy[(size_t) count / 3].favourite = ! copy[(size_t) count / 3].favourite;
        listing.setSnapshot (entries, counter++); // the previous copy
        state.ResumeTiming();

        listing.setSnapshot (std::move (copy), counter++);
        listing.filter (0, {});
        benchmark::DoNotOptimize (listing.rows().data());
    }
}
BENCHMARK (BM_LibraryRefreshAfterChange)->Args ({ 50000, 0 })->Args ({ 50000, 1 })->Args ({ 50000, 2 })->Unit (benchmark::kMillisecond);

// The first copy sorts every name: what each keystroke would cost without the kept order.
void BM_LibraryFirstCopy (benchmark::State& state)
{
    const auto entries = makeEntries ((int) state.range (0));
    for (auto _ : state)
    {
        tv::LibraryListing listing;
        listing.setSnapshot (entries, 0);
        listing.filter (0, {});
        benchmark::DoNotOptimize (listing.rows().data());
    }
}
BENCHMARK (BM_LibraryFirstCopy)->Arg (20000)->Arg (50000)->Unit (benchmark::kMillisecond);
} // namespace
