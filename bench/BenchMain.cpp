#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Benchmarks run with a throwaway HOME, so they never read or write the real library or settings.
    char pattern[] = "/tmp/torva-bench-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home != nullptr)
    {
        const std::string h (home);
        ::setenv ("HOME", h.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        ::unsetenv ("XDG_MUSIC_DIR");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (home != nullptr)
        juce::File (home).deleteRecursively();
    return 0;
}
