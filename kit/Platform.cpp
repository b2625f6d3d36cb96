#include "kit/Platform.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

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

bool isRegularFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::u8path (path.toStdString()), error);
}

juce::StringArray revealCommand (const juce::File& file)
{
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return { "xdg-open", folder.getFullPathName() };
}

namespace
{
std::mutex revealHookMutex;
std::function<bool (const juce::StringArray&)> revealHook;
} // namespace

void setRevealHook (std::function<bool (const juce::StringArray& command)> hook)
{
    std::lock_guard<std::mutex> lock (revealHookMutex);
    revealHook = std::move (hook);
}

bool revealInFileManager (const juce::File& file)
{
    if (file == juce::File())
        return false;

    {
        std::lock_guard<std::mutex> lock (revealHookMutex);
        if (revealHook)
            return revealHook (revealCommand (file));
    }

    // Started children are kept until they have exited, so each one is reaped (isRunning waits
    // for it without blocking) instead of lingering as a zombie for the life of the program.
    static std::mutex childMutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> children;
    std::lock_guard<std::mutex> lock (childMutex);
    children.erase (std::remove_if (children.begin(), children.end(),
                                    [] (const auto& c) { return ! c->isRunning(); }),
                    children.end());

    auto child = std::make_unique<juce::ChildProcess>();
    if (! child->start (revealCommand (file), 0))
        return false;
    children.push_back (std::move (child));
    return true;
}
} // namespace gj
