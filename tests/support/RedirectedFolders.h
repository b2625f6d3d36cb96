#pragma once

// A test fixture whose Music and application-data folders are fresh folders of its own, so a test
// can check exactly what the program writes there.
#include "kit/Platform.h"

#include <gtest/gtest.h>

namespace testsupport
{
class RedirectedFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("folders", {}, false);
        ASSERT_TRUE (root.createDirectory().wasOk());
        gj::setFolderOverrides (root.getChildFile ("Music"), root.getChildFile ("config"));
    }

    void TearDown() override
    {
        gj::setFolderOverrides ({}, {});
        root.deleteRecursively();
    }

    juce::File root;
};
} // namespace testsupport
