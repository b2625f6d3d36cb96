// Loop slots: listing and sorting a folder tree of 20,000 audio files, and a chosen file's folder;
// the library scanner's listing of the same tree. Then both listings of a folder whose names share a
// long run of digits, where the sort's comparisons cost the most.
#include "library/Library.h"
#include "processor/FolderListing.h"

#include <benchmark/benchmark.h>

namespace
{
// 20,000 empty ".wav" files in 40 subfolders of 500, named so natural order matters.
struct ListingFolder
{
    ListingFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("torva-bench-listing", {}, false))
    {
        for (int f = 0; f < 40; ++f)
        {
            const auto sub = dir.getChildFile ("Kit " + juce::String (f));
            sub.createDirectory();
            for (int i = 0; i < 500; ++i)
                sub.getChildFile ("Loop " + juce::String ((i * 7919) % 500) + "_" + juce::String (i) + ".wav").create();
        }
    }
    ~ListingFolder() { dir.deleteRecursively(); }
    juce::File dir;
};

ListingFolder& folder()
{
    static ListingFolder f;
    return f;
}

void BM_ListFolderRecursive20000 (benchmark::State& state)
{
    const auto& dir = folder().dir;
    for (auto _ : state)
    {
        auto files = slotfiles::listFolderRecursive (dir);
        benchmark::DoNotOptimize (files.size());
        if (files.size() != 20000)
            state.SkipWithError ("wrong file count");
    }
}
BENCHMARK (BM_ListFolderRecursive20000)->Unit (benchmark::kMillisecond);

void BM_ListFolderFlat500 (benchmark::State& state)
{
    const auto dir = folder().dir.getChildFile ("Kit 7");
    for (auto _ : state)
    {
        auto files = slotfiles::listFolderFlat (dir);
        benchmark::DoNotOptimize (files.size());
    }
}
BENCHMARK (BM_ListFolderFlat500)->Unit (benchmark::kMillisecond);

void BM_ScannerListAudioFiles20000 (benchmark::State& state)
{
    const auto& dir = folder().dir;
    const std::atomic<bool> cancel { false };
    for (auto _ : state)
    {
        auto files = tv::listAudioFiles (dir, 50000, cancel);
        benchmark::DoNotOptimize (files.size());
        if (files.size() != 20000)
            state.SkipWithError ("wrong file count");
    }
}
BENCHMARK (BM_ScannerListAudioFiles20000)->Unit (benchmark::kMillisecond);

// 5,000 empty ".wav" files named by the same 230 digits and their number: every comparison of the
// sort passes over the whole run.
struct SharedDigitsFolder
{
    SharedDigitsFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("torva-bench-digits", {}, false))
    {
        dir.createDirectory();
        const auto digits = juce::String::repeatedString ("3", 230);
        for (int i = 0; i < count; ++i)
            dir.getChildFile (digits + " " + juce::String (i) + ".wav").create();
    }
    ~SharedDigitsFolder() { dir.deleteRecursively(); }
    static constexpr int count = 5000;
    juce::File dir;
};

SharedDigitsFolder& sharedDigitsFolder()
{
    static SharedDigitsFolder f;
    return f;
}

void BM_ListFolderFlatSharedDigits5000 (benchmark::State& state)
{
    const auto& dir = sharedDigitsFolder().dir;
    for (auto _ : state)
    {
        auto files = slotfiles::listFolderFlat (dir);
        benchmark::DoNotOptimize (files.size());
        if (files.size() != SharedDigitsFolder::count)
            state.SkipWithError ("wrong file count");
    }
}
BENCHMARK (BM_ListFolderFlatSharedDigits5000)->Unit (benchmark::kMillisecond);

void BM_ScannerListSharedDigits5000 (benchmark::State& state)
{
    const auto& dir = sharedDigitsFolder().dir;
    const std::atomic<bool> cancel { false };
    for (auto _ : state)
    {
        auto files = tv::listAudioFiles (dir, 50000, cancel);
        benchmark::DoNotOptimize (files.size());
        if (files.size() != SharedDigitsFolder::count)
            state.SkipWithError ("wrong file count");
    }
}
BENCHMARK (BM_ScannerListSharedDigits5000)->Unit (benchmark::kMillisecond);
} // namespace
