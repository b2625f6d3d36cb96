/*
 * Checks the gj platform helpers from outside. The music and app-data folders resolve under the
 * user's home unless setFolderOverrides replaces them, and empty overrides restore the defaults.
 * musicFolder reads XDG_MUSIC_DIR from user-dirs.dirs in the app-data folder, expanding $HOME, and
 * falls back to Music without it. Revealing a file starts xdg-open, found through PATH, with its
 * folder as one plain argument.
 */
#include "kit/Platform.h"

#include <gtest/gtest.h>

TEST (Platform, FoldersLiveUnderTheTestHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_TRUE (gj::musicFolder().isAChildOf (home));
    EXPECT_TRUE (gj::appDataFolder().isAChildOf (home));

    // The override paths are only compared, never created, so children of a temp file name are
    // enough.
    const auto tmp = juce::File::createTempFile ("x");
    gj::setFolderOverrides (tmp.getChildFile ("m"), tmp.getChildFile ("a"));
    EXPECT_EQ (gj::musicFolder(), tmp.getChildFile ("m"));
    EXPECT_EQ (gj::appDataFolder(), tmp.getChildFile ("a"));
    // Empty files clear the overrides; the next check and the following tests expect the
    // home-based folders again.
    gj::setFolderOverrides ({}, {});
    EXPECT_TRUE (gj::musicFolder().isAChildOf (home));
}

TEST (Platform, MusicFolderFollowsUserDirs)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto dirs = gj::appDataFolder().getChildFile ("user-dirs.dirs");
    ASSERT_TRUE (dirs.getParentDirectory().createDirectory());
    // The comment line has to be skipped and $HOME expanded to the home folder.
    ASSERT_TRUE (dirs.replaceWithText ("# comment\nXDG_MUSIC_DIR=\"$HOME/Ljud\"\n"));
    EXPECT_EQ (gj::musicFolder(), home.getChildFile ("Ljud"));
    dirs.deleteFile();
    EXPECT_EQ (gj::musicFolder(), home.getChildFile ("Music"));
}

TEST (Platform, RevealStartsTheFileManagerWithAnArgumentListNotAShell)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto root = home.getNonexistentChildFile ("reveal", {}, false);
    const auto bin = root.getChildFile ("bin");
    const auto log = root.getChildFile ("args.txt");
    ASSERT_TRUE (bin.createDirectory().wasOk());
    const auto opener = bin.getChildFile ("xdg-open");
    // The fake opener writes each argument on its own line to a .part file, then renames it, so
    // the wait loop never reads half a log.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.getFullPathName() + ".part'\n"
                                         "mv '" + log.getFullPathName() + ".part' '" + log.getFullPathName() + "'\n",
                                         false, false, nullptr));
    ASSERT_TRUE (opener.setExecutePermission (true));

    // A folder name a shell would act on.
    const auto folder = root.getChildFile ("a b $(touch pwned); `touch pwned2` 'q\"");
    const auto file = folder.getChildFile ("x.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("x"));

    // A file reveals its parent folder and a folder reveals itself, each as one unquoted path.
    EXPECT_EQ (gj::revealCommand (file), juce::StringArray (juce::String ("xdg-open"), folder.getFullPathName()));
    EXPECT_EQ (gj::revealCommand (folder), juce::StringArray (juce::String ("xdg-open"), folder.getFullPathName()));
    EXPECT_FALSE (gj::revealInFileManager (juce::File()));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    const bool started = gj::revealInFileManager (file);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (started);

    // Waits up to about 5 s (500 × 10 ms) for the renamed log.
    for (int i = 0; i < 500 && ! log.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    juce::StringArray args;
    log.readLines (args);
    args.removeEmptyStrings();
    EXPECT_EQ (args, juce::StringArray (folder.getFullPathName()));
    // Had a shell parsed the folder name, its touch commands would have made these files.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned2").exists());
    root.deleteRecursively();
}
