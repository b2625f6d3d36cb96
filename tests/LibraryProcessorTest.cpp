// Every processor of a process works on the one sound library; it lives as long as they do.
#include "processor/TorvaProcessor.h"

#include <gtest/gtest.h>

TEST (LibraryProcessor, ProcessorsShareOneLibraryReadOnceFromTheIndex)
{
    const auto index = tv::libraryIndexFile();
    ASSERT_TRUE (index.getParentDirectory().createDirectory());
    ASSERT_TRUE (index.replaceWithText ("<TORVABIBLIOTEK><LJUD path=\"/a/one.wav\" cat=\"0\"/></TORVABIBLIOTEK>"));

    std::weak_ptr<tv::Library> watch;
    {
        auto first = std::make_unique<TorvaProcessor>();
        auto second = std::make_unique<TorvaProcessor>();
        ASSERT_NE (first->library, nullptr);
        EXPECT_EQ (first->library, second->library);
        EXPECT_EQ (first->library->snapshot().size(), 1u);
        watch = first->library;

        // An edit through one processor is seen by the other.
        {
            std::lock_guard<std::mutex> lock (first->library->mutex);
            first->library->entries.push_back ({ "/a/two.wav", "two", tv::catPerc, 0.0f, 1.0f, true });
        }
        EXPECT_EQ (second->library->snapshot().size(), 2u);

        first.reset();
        EXPECT_FALSE (watch.expired());
        second->library->saveIndex();
    }
    EXPECT_TRUE (watch.expired()) << "the last processor takes the library with it";

    TorvaProcessor third;
    EXPECT_EQ (third.library->snapshot().size(), 2u) << "a later processor reads the index again";
}

TEST (LibraryProcessor, AFailedIndexSaveIsReportedToTheUser)
{
    // A folder where the index belongs: no save can replace it.
    const auto index = tv::libraryIndexFile();
    index.deleteRecursively();
    ASSERT_TRUE (index.getChildFile ("in the way").create().wasOk());

    TorvaProcessor p;
    p.timerCallback();
    EXPECT_TRUE (p.pendingMessage.isEmpty());
    EXPECT_FALSE (p.library->saveIndex());
    p.timerCallback();
    EXPECT_EQ (p.pendingMessage, "Kunde inte spara biblioteket i " + index.getFullPathName());

    p.pendingMessage = {};
    p.timerCallback();
    EXPECT_TRUE (p.pendingMessage.isEmpty()) << "told once";
    index.deleteRecursively();
}
