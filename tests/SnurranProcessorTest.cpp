// HÄMTA SLUSS through the processor: the found file goes into slot 4, a failed write reaches the user.
#include "processor/Snurran.h"
#include "kit/Platform.h"
#include "SlotTestSupport.h"
#include "support/RedirectedFolders.h"

#include <gtest/gtest.h>

namespace sn = tv::snurran;

namespace
{
using SnurranProcessor = testsupport::RedirectedFolders;
} // namespace

TEST_F (SnurranProcessor, ChannelFileIsLoadedIntoSlotFour)
{
    TorvaProcessor p;
    ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
    slottest::writeLoop (sn::channelFile (2));
    // The reply text comes back at once, but the file loads in the background, so slot four (index
    // 3) is checked only after the message loop has run.
    EXPECT_EQ (p.fetchSiblingBars(), "Senaste SLUSS-filen (kanal 2)");
    ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }));
    ASSERT_NE (p.slots[3].loop, nullptr);
    EXPECT_EQ (p.slots[3].loop->path, sn::channelFile (2).getFullPathName());
    EXPECT_TRUE (p.pendingMessage.isEmpty());
}

TEST_F (SnurranProcessor, FailedWriteTellsTheUserAndLeavesSlotFour)
{
    TorvaProcessor p;
    const auto loop = p.slots[3].loop;
    ASSERT_TRUE (sn::ringFolder().createDirectory().wasOk());
    // Builds a zero-filled ring file of fileBytes bytes whose header holds the magic at byte 0,
    // version 1 at 4, a count of 400000 written at 8 and the current time in milliseconds at 16.
    std::vector<char> bytes (sn::fileBytes, 0);
    const std::uint32_t magic = sn::magic, version = 1;
    const std::uint64_t written = 400000;
    const std::int64_t last = juce::Time::currentTimeMillis();
    std::memcpy (bytes.data(), &magic, 4);
    std::memcpy (bytes.data() + 4, &version, 4);
    std::memcpy (bytes.data() + 8, &written, 8);
    std::memcpy (bytes.data() + 16, &last, 8);
    ASSERT_TRUE (sn::ringFile().replaceWithData (bytes.data(), bytes.size()));
    // A plain file stands where the Music folder would be under the redirected root, so the write
    // that fetchSiblingBars tries fails.
    ASSERT_TRUE (root.getChildFile ("Music").replaceWithText ("not a folder"));

    // On failure the reply differs from the success text, the error reaches pendingMessage, and
    // slot four keeps its loop with no loading status.
    EXPECT_TRUE (p.fetchSiblingBars().startsWith ("Hittar"));
    EXPECT_TRUE (p.pendingMessage.startsWith ("Kunde inte spara"));
    EXPECT_EQ (p.slots[3].loop, loop);
    EXPECT_TRUE (p.slots[3].status.isEmpty());
}
