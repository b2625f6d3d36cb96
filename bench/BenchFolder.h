#pragma once

#include <juce_core/juce_core.h>

// A scratch folder in the temp folder, removed when the benchmark program ends.
struct BenchFolder
{
    explicit BenchFolder (const char* name)
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false))
    {
        dir.createDirectory();
    }
    ~BenchFolder() { dir.deleteRecursively(); }
    juce::File dir;
};
