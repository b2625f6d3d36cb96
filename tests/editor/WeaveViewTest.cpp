// VÄVEN: the drag dots recorded from the processor's published hits, flashes and peaks.
#include "EditorTestSupport.h"
#include "editor/WeaveView.h"

#include <vector>

namespace
{
// Builds a WeaveView on the fixture's processor and feeds it published values one poll at a time,
// so each test controls exactly what the view has seen.
class WeaveViewTest : public editortest::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // Created only after the base SetUp, since it is constructed from the processor that SetUp
        // provides.
        view = std::make_unique<WeaveView> (*processor);
        view->setSize (212, 130);   // drag axis 54..178
    }

    void TearDown() override
    {
        // The view goes first, while the processor it was built from still exists.
        view.reset();
        ProcessorFixture::TearDown();
    }

    // Publishes one hit of a lane with its drag, then lets the view poll once.
    void hit (int lane, float dragMs)
    {
        auto& published = processor->weaveValues;
        // Raising the lane's hit counter is what the poll takes as a new hit; the drag stored
        // beside it is the value recorded.
        published.hitCount[(size_t) lane].fetch_add (1);
        published.dragMs[(size_t) lane].store (dragMs);
        // One poll per hit, so each hit is recorded on its own.
        view->timerCallback();
    }

    std::unique_ptr<WeaveView> view;
};
} // namespace

TEST_F (WeaveViewTest, DotsOfRecordedDrags)
{
    constexpr float flash = 0.86f;   // a hit's flash after the tick that saw it
    struct Case
    {
        const char* what;
        std::vector<float> drags;
        std::vector<WeaveDot> expected;   // older first, the newest last
    };
    // Drags map 0..80 ms onto 54..178: 20 ms gives 54 + 124 * 20 / 80 = 85, and 100 ms is held at
    // 178. The newest dot is large and lit by the flash. An older dot of age a (1 for the one
    // before the newest) has size 4 and alpha 0.45 * (8 - a) / 8, so with three hits 40 ms gets
    // 7/8 and 0 ms gets 6/8.
    const Case cases[] {
        { "no hits: no dots, though the ring holds zeros", {}, {} },
        { "one hit", { 20.0f }, { { 85.0f, 6.0f + 5.0f * flash, 0.4f + 0.6f * flash } } },
        { "a zero drag is a hit like any other; above 80 ms sits at the end",
          { 0.0f, 40.0f, 100.0f },
          { { 116.0f, 4.0f, 0.45f * 7.0f / 8.0f }, { 54.0f, 4.0f, 0.45f * 6.0f / 8.0f }, { 178.0f, 6.0f + 5.0f * flash, 0.4f + 0.6f * flash } } },
        { "ten hits keep the last eight",
          { 80.0f, 80.0f, 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f },
          { { 147.0f, 4.0f, 0.45f * 7.0f / 8.0f }, { 131.5f, 4.0f, 0.45f * 6.0f / 8.0f }, { 116.0f, 4.0f, 0.45f * 5.0f / 8.0f },
            { 100.5f, 4.0f, 0.45f * 4.0f / 8.0f }, { 85.0f, 4.0f, 0.45f * 3.0f / 8.0f }, { 69.5f, 4.0f, 0.45f * 2.0f / 8.0f },
            { 54.0f, 4.0f, 0.45f * 1.0f / 8.0f }, { 162.5f, 6.0f + 5.0f * flash, 0.4f + 0.6f * flash } } },
    };
    for (const auto& c : cases)
    {
        view->lanes = {};   // every case starts from an empty history
        for (const auto d : c.drags)
            hit (3, d);
        const auto dots = weaveDots (view->lanes[3], view->gridWidth());
        ASSERT_EQ (dots.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < dots.size(); ++i)
        {
            EXPECT_NEAR (dots[i].x, c.expected[i].x, 1e-3f) << c.what << " dot " << i;
            EXPECT_NEAR (dots[i].size, c.expected[i].size, 1e-4f) << c.what << " dot " << i;
            EXPECT_NEAR (dots[i].alpha, c.expected[i].alpha, 1e-4f) << c.what << " dot " << i;
        }
        // A hit on lane 3 must leave every other lane's history empty.
        for (int other = 0; other < tv::numLanes; ++other)
            if (other != 3)
                EXPECT_TRUE (weaveDots (view->lanes[(size_t) other], view->gridWidth()).empty()) << c.what;
    }
}

// A counter rise sets that lane's flash to 0.86 after the poll, and a poll with nothing new
// multiplies it by 0.86 again. A peak takes the published level and then falls: here 0.8 goes to
// 0.6 and 0.5 to 0.4 once the levels drop to zero.
TEST_F (WeaveViewTest, CountersFlashAndPeaksDecay)
{
    auto& published = processor->weaveValues;
    published.dwellCount[1].store (1);
    published.flamCount[2].store (5);
    published.duckLevel[4].store (0.8f);
    published.limEnvelope.store (0.5f);
    view->timerCallback();
    EXPECT_FLOAT_EQ (view->lanes[1].dwellFlash, 0.86f);
    EXPECT_FLOAT_EQ (view->lanes[2].flamFlash, 0.86f);
    EXPECT_EQ (view->lanes[1].burstFlash, 0.0f);
    EXPECT_EQ (view->lanes[1].recorded, 0) << "only a hit records a drag";
    EXPECT_FLOAT_EQ (view->lanes[4].duckPeak, 0.8f);
    EXPECT_FLOAT_EQ (view->limPeak, 0.5f);

    published.duckLevel[4].store (0.0f);
    published.limEnvelope.store (0.0f);
    view->timerCallback();   // nothing new: flashes and peaks fall
    EXPECT_FLOAT_EQ (view->lanes[1].dwellFlash, 0.86f * 0.86f);
    EXPECT_FLOAT_EQ (view->lanes[4].duckPeak, 0.6f);
    EXPECT_FLOAT_EQ (view->limPeak, 0.4f);

    // Both start true, so the check fails unless the view writes false into each.
    bool self = true, children = true;
    view->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children) << "the view lets clicks through to what lies under it";
}
