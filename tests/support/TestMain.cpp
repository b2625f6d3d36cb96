// Test entry point: every test process runs with a fresh HOME and fresh XDG folders, so nothing
// touches the real library, settings or Music folder of whoever runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <juce_core/juce_core.h>
#if JUCE_MODULE_AVAILABLE_juce_events
 #include <juce_events/juce_events.h>
#endif
#if TORVA_TEST_HAS_CORE
 #include "kit/Sprak.h"
#endif

namespace
{
std::string makeTempHome()
{
    char pattern[] = "/tmp/torva-test-XXXXXX";
    const char* dir = ::mkdtemp (pattern);
    return dir != nullptr ? std::string (dir) : std::string ("/tmp");
}

#if TORVA_TEST_HAS_CORE
// Every test starts in the language the process started in. Building a processor or an editor
// settles the language from this machine's setting, and a test that checks a message must not
// depend on which tests ran before it in the same process.
class LanguageReset : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        sprak::englishActive() = english;
        sprak::languageSettled = settled;
    }

    const bool english = sprak::englishActive();
    const bool settled = sprak::languageSettled;
};
#endif
} // namespace

int main (int argc, char** argv)
{
    const auto home = makeTempHome();
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::unsetenv ("XDG_MUSIC_DIR");

    ::testing::InitGoogleTest (&argc, argv);
#if TORVA_TEST_HAS_CORE
    ::testing::UnitTest::GetInstance()->listeners().Append (new LanguageReset);
#endif

#if JUCE_MODULE_AVAILABLE_juce_events
    juce::ScopedJuceInitialiser_GUI juce;
#endif
    const int result = RUN_ALL_TESTS();

    juce::File (home).deleteRecursively();
    return result;
}
