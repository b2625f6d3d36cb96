// The sound map: dots from the slots' pieces, hit testing, clicks and the hover across rebuilds.
#include "EditorTestSupport.h"
#include "editor/SoundMap.h"

namespace
{
class SoundMapTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        map = std::make_unique<SoundMap> (*processor);
        map->setSize (864, 300);   // plot (24, 46, 816, 220)
    }

    void TearDown() override
    {
        map.reset();
        ProcessorFixture::TearDown();
    }

    // Fills the dots directly, with no rebuild; each dot is in slot 2, and its piece number is its
    // index.
    void setPoints (std::initializer_list<juce::Point<float>> where)
    {
        map->points.clear();
        int piece = 0;
        for (const auto& p : where)
            map->points.push_back ({ p.x, p.y, 2, piece++, 1, 6.0f });
    }

    std::unique_ptr<SoundMap> map;
};
} // namespace

TEST_F (SoundMapTest, PointAtTakesTheNearestDotWithinTwelvePixels)
{
    // Dot (0.5, 0.5) lands at 24 + 256 = 280 and 46 + 128 = 174; x 0.53125 gives 24 + 272 = 296.
    map->setSize (560, 336);   // plot (24, 46, 512, 256): exact binary fractions
    setPoints ({ { 0.5f, 0.5f }, { 0.53125f, 0.5f } });   // (280, 174) and (296, 174)
    struct Case
    {
        juce::Point<float> mouse;
        int expected;
    };
    // At x 288 the two dots at 280 and 296 are each 8 pixels away; the earlier dot wins the tie. A
    // dot counts only if it is strictly closer than 12 pixels.
    const Case cases[] {
        { { 280.0f, 174.0f }, 0 },
        { { 280.0f, 185.9f }, 0 },
        { { 280.0f, 186.0f }, -1 },   // exactly 12 pixels away
        { { 267.0f, 174.0f }, -1 },   // 13 pixels
        { { 288.0f, 174.0f }, 0 },    // equally near both: the earlier dot
        { { 289.0f, 174.0f }, 1 },
        { { 296.0f, 164.0f }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (map->pointAt (c.mouse), c.expected) << c.mouse.toString();

    map->setSize (560, 60);   // no plot height: every dot on the line y = 46
    EXPECT_EQ (map->pointAt ({ 280.0f, 46.0f }), 0);
}

TEST_F (SoundMapTest, RebuildPlacesEveryPieceAndDropsTheHover)
{
    // One dot for each piece of every loaded slot, with x and y inside 0..1 and group equal to the
    // piece's class.
    map->rebuild();
    size_t pieces = 0;
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        pieces += processor->getSlotInfo (s).loop->pieces.size();
    ASSERT_EQ (map->points.size(), pieces);
    for (const auto& p : map->points)
    {
        EXPECT_TRUE (p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f);
        EXPECT_EQ (p.group, processor->getSlotInfo (p.slot).loop->pieces[(size_t) p.piece].cls);
    }

    // Once slots are cleared this index lies past the new end, so rebuild must reset the hover to
    // -1.
    map->hoverIndex = (int) map->points.size() - 1;
    for (int s = 1; s < TorvaProcessor::numSlots; ++s)
        processor->clearSlot (s);
    map->rebuild();
    EXPECT_LT ((int) map->points.size(), (int) pieces);
    EXPECT_EQ (map->hoverIndex, -1);
    (void) map->createComponentSnapshot (map->getLocalBounds());   // paints without the old hover
}

TEST_F (SoundMapTest, EqualPiecesInTwoSlotsStayApart)
{
    auto loop = std::make_shared<tv::LoopData>();
    loop->pieces.resize (1);
    loop->pieces[0].high = 0.4f;
    loop->pieces[0].decay = 0.2f;
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        processor->slots[(size_t) s].loop = s < 2 ? loop : nullptr;
    processor->publishSlotLoops();
    map->rebuild();
    ASSERT_EQ (map->points.size(), 2u);
    const auto& a = map->points[0];
    const auto& b = map->points[1];
    // The two dots sit within 0.03 of each other but not on the same spot, so each can still be
    // hit.
    EXPECT_TRUE (a.x != b.x || a.y != b.y);
    EXPECT_LE (std::abs (a.x - b.x), 0.03f);
    EXPECT_LE (std::abs (a.y - b.y), 0.03f);
}

TEST_F (SoundMapTest, ClicksAuditionAndPickUnlessAltOrClose)
{
    setPoints ({ { 0.5f, 0.5f }, { 0.25f, 0.25f } });
    std::vector<std::pair<int, int>> picks;
    int closes = 0;
    map->onPick = [&] (int slot, int piece) { picks.emplace_back (slot, piece); };
    map->onClose = [&] { ++closes; };

    // Dot 1 is at 24 + 0.25 * 816 = 228 and 46 + 0.25 * 220 = 101. The audition request is slot <<
    // 16 | (piece + 1), so dot 1 gives (2 << 16) | 2. An alt-click plays the piece but neither
    // picks nor marks it.
    editortest::click (*map, { 228.0f, 101.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    EXPECT_EQ (processor->auditionRequest.exchange (0), (2 << 16) | 2);
    EXPECT_TRUE (picks.empty());
    EXPECT_EQ (map->markedPiece, -1);

    // Dot 0 is at (432, 156). A plain click auditions it, calls onPick with slot 2 and piece 0,
    // and marks it.
    editortest::click (*map, { 432.0f, 156.0f });
    EXPECT_EQ (processor->auditionRequest.exchange (0), (2 << 16) | 1);
    ASSERT_EQ (picks.size(), 1u);
    EXPECT_EQ (picks[0], std::make_pair (2, 0));
    EXPECT_EQ (map->markedSlot, 2);
    EXPECT_EQ (map->markedPiece, 0);

    // 13 pixels is past the hit radius, so no request is made; the click near the top-right corner
    // calls onClose once.
    editortest::click (*map, { 432.0f + 13.0f, 156.0f });
    editortest::click (*map, { 864.0f - 20.0f, 12.0f });
    // Nothing was played, so the request stays 0, the value that means no request.
    EXPECT_EQ (processor->auditionRequest.load(), 0);
    EXPECT_EQ (picks.size(), 1u);
    EXPECT_EQ (closes, 1);

    map->points.clear();
    editortest::click (*map, { 432.0f, 156.0f });
    EXPECT_EQ (processor->auditionRequest.load(), 0) << "an empty map plays nothing";
}
