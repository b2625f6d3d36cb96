#include "kit/Platform.h"

#include <gtest/gtest.h>

TEST (Platform, FoldersLiveUnderTheTestHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_TRUE (gj::musicFolder().isAChildOf (home));
    EXPECT_TRUE (gj::appDataFolder().isAChildOf (home));

    const auto tmp = juce::File::createTempFile ("x");
    gj::setFolderOverrides (tmp.getChildFile ("m"), tmp.getChildFile ("a"));
    EXPECT_EQ (gj::musicFolder(), tmp.getChildFile ("m"));
    EXPECT_EQ (gj::appDataFolder(), tmp.getChildFile ("a"));
    gj::setFolderOverrides ({}, {});
    EXPECT_TRUE (gj::musicFolder().isAChildOf (home));
}

TEST (Platform, MusicFolderFollowsUserDirs)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto dirs = gj::appDataFolder().getChildFile ("user-dirs.dirs");
    ASSERT_TRUE (dirs.getParentDirectory().createDirectory());
    ASSERT_TRUE (dirs.replaceWithText ("# comment\nXDG_MUSIC_DIR=\"$HOME/Ljud\"\n"));
    EXPECT_EQ (gj::musicFolder(), home.getChildFile ("Ljud"));
    dirs.deleteFile();
    EXPECT_EQ (gj::musicFolder(), home.getChildFile ("Music"));
}
