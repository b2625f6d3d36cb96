#include "kit/Platform.h"

#include <mutex>

namespace gj
{
namespace
{
std::mutex overrideMutex;
juce::File musicOverride, appDataOverride;

// Reads XDG_MUSIC_DIR from the user-dirs file, the way the desktop does.
juce::File xdgMusicFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configDir = configHome.isNotEmpty() ? juce::File (configHome) : home.getChildFile (".config");
    const auto dirsFile = configDir.getChildFile ("user-dirs.dirs");

    if (dirsFile.existsAsFile())
    {
        juce::StringArray lines;
        dirsFile.readLines (lines);
        for (auto line : lines)
        {
            line = line.trim();
            if (! line.startsWith ("XDG_MUSIC_DIR="))
                continue;
            auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            value = value.replace ("$HOME", home.getFullPathName());
            if (juce::File::isAbsolutePath (value) && juce::File (value) != home)
                return juce::File (value);
        }
    }
    return home.getChildFile ("Music");
}
} // namespace

juce::File musicFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (musicOverride != juce::File())
            return musicOverride;
    }
    return xdgMusicFolder();
}

juce::File appDataFolder()
{
    {
        std::lock_guard<std::mutex> lock (overrideMutex);
        if (appDataOverride != juce::File())
            return appDataOverride;
    }
    auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configHome.isNotEmpty() && juce::File::isAbsolutePath (configHome))
        return juce::File (configHome);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

void setFolderOverrides (const juce::File& music, const juce::File& appData)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    musicOverride = music;
    appDataOverride = appData;
}
} // namespace gj
