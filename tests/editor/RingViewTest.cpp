// The lane-cycle sentence and the ring view's dots.
#include "EditorTestSupport.h"
#include "editor/RingView.h"
#include "editor/Style.h"
#include "engine/TextUtil.h"

#include <functional>

namespace
{
// The default pattern with one step on in every lane.
tv::Pattern playingPattern()
{
    // A default Pattern, which the "no lane plays" case below also uses, counts as not playing;
    // lighting step 0 in each lane makes every lane take part in the cycle.
    tv::Pattern p;
    for (auto& lane : p.lanes)
        lane.step[0].on = true;
    return p;
}

// One row of the lane-cycle table: setUp edits a fresh playingPattern, drift and ettan go only to
// laneCycleText, and bars is the expected laneCycleBars result, with 0 where the tracks never meet
// again.
struct CycleCase
{
    const char* what;
    std::function<void (tv::Pattern&)> setUp;
    // In these rows a nonzero drift appends the DRIFT clause, and a nonzero ettan replaces the
    // whole sentence, except where the lanes already meet every bar.
    float drift, ettan;
    int bars;
    const char* swedish;
    const char* english;
};
} // namespace

TEST (LaneCycle, SentenceForLaneLengthsRatesDriftAndEttan)
{
    // Builds a setUp that gives one lane a step count and a rate; the cases label rate 0 as 1/16
    // and rate 2 as 1/16T.
    const auto length = [] (int lane, int steps, int rate = 0)
    {
        return [=] (tv::Pattern& p) { p.lanes[lane].steps = steps; p.lanes[lane].rate = rate; };
    };
    // Worked counts against the 16-step lanes: 12 steps give lcm(12, 16) = 48 steps, 3 bars; 13
    // steps give 208 / 16 = 13 bars; 5 and 7 give 5 * 7 = 35; and 31 * 29 * 23 * 19 = 392863 is
    // past the 9999-bar limit, so the expected count is 0. ETTAN 1 reads "every bar" but 3 reads
    // "every 4th", so ettan is not the bar count itself.
    const CycleCase cases[] {
        { "six 16-step lanes", [] (tv::Pattern&) {}, 0, 0, 1,
          "alla spår går jämnt upp varje takt", "all tracks line up every bar" },
        { "12 steps at 1/16", length (2, 12), 0, 0, 3,
          "alla spår möts igen efter 3 takter", "all tracks meet again after 3 bars" },
        { "13 steps at 1/16", length (3, 13), 0, 0, 13,
          "alla spår möts igen efter 13 takter", "all tracks meet again after 13 bars" },
        { "5 steps at 1/16T", length (1, 5, 2), 0, 0, 5,
          "alla spår möts igen efter 5 takter", "all tracks meet again after 5 bars" },
        { "5 at 1/16T and 7 at 1/16", [&] (tv::Pattern& p) { length (1, 5, 2) (p); length (4, 7) (p); }, 0, 0, 35,
          "alla spår möts igen efter 35 takter", "all tracks meet again after 35 bars" },
        { "muted, silent and TAKT lanes take no part",
          [] (tv::Pattern& p)
          {
              // A muted lane, a lane whose only lit step is 20 (past its 13 steps), and a rate-7
              // lane are each left out of the cycle, so the answer stays 1 bar.
              p.lanes[1].steps = 13; p.lanes[1].muted = true;
              p.lanes[2].steps = 13; p.lanes[2].step[0].on = false; p.lanes[2].step[20].on = true;
              p.lanes[3].steps = 13; p.lanes[3].rate = 7;
          }, 0, 0, 1, "alla spår går jämnt upp varje takt", "all tracks line up every bar" },
        { "no lane plays", [] (tv::Pattern& p) { p = tv::Pattern {}; }, 0, 0, 1,
          "alla spår går jämnt upp varje takt", "all tracks line up every bar" },
        { "beyond 9999 bars", [&] (tv::Pattern& p) { length (1, 31) (p); length (2, 29) (p); length (3, 23) (p); length (4, 19) (p); },
          0, 0, 0, "spåren möts aldrig igen", "the tracks never meet again" },
        { "DRIFT follows the count", length (2, 12), 3, 0, 3,
          "alla spår möts igen efter 3 takter · DRIFT flyttar dem ändå", "all tracks meet again after 3 bars · DRIFT moves them anyway" },
        { "ETTAN every 4th bar replaces the sentence", length (2, 12), 3, 3, 3,
          "ETTAN: alla spår börjar om var 4:e takt", "THE ONE: all tracks restart every 4. bar" },
        { "ETTAN every bar", length (2, 12), 0, 1, 3,
          "ETTAN: alla spår börjar om varje takt", "THE ONE: all tracks restart every bar" },
        { "ETTAN 2.5 rounds half to even", length (2, 12), 0, 2.5f, 3,
          "ETTAN: alla spår börjar om var 2:e takt", "THE ONE: all tracks restart every 2. bar" },
        { "ETTAN changes nothing when lanes meet every bar", [] (tv::Pattern&) {}, 0, 4, 1,
          "alla spår går jämnt upp varje takt", "all tracks line up every bar" },
    };

    for (const auto& c : cases)
    {
        // A fresh pattern for each case, so one row's setUp never carries into the next.
        auto pattern = playingPattern();
        c.setUp (pattern);
        // The bar count takes no drift, ettan or language, so it is checked once for each case.
        EXPECT_EQ (laneCycleBars (pattern), c.bars) << c.what;
        {
            // false selects the Swedish texts and true the English ones; each scope has its own
            // block so the two languages don't overlap.
            editortest::LanguageScope sv (false);
            EXPECT_EQ (laneCycleText (pattern, c.drift, c.ettan), tv::utf8 (c.swedish)) << c.what;
        }
        {
            editortest::LanguageScope en (true);
            EXPECT_EQ (laneCycleText (pattern, c.drift, c.ettan), tv::utf8 (c.english)) << c.what;
        }
    }
}

// Supplies the processor that the processor-reading overload of laneCycleText and the RingView
// need.
class RingViewTest : public editortest::ProcessorFixture
{
};

TEST_F (RingViewTest, CycleTextReadsDriftAndEttanFromTheProcessor)
{
    editortest::LanguageScope sv (false);
    auto pattern = playingPattern();
    pattern.lanes[2].steps = 12;
    // The processor overload reads drift and ettan from these parameters; drift 3 alone matches
    // the table's "DRIFT follows the count" row.
    processor->setParameterPlain ("drift", 3.0f);
    EXPECT_EQ (laneCycleText (pattern, *processor), tv::utf8 ("alla spår möts igen efter 3 takter · DRIFT flyttar dem ändå"));
    // Drift stays 3 here, so this matches the table row with drift 3 and ettan 3, where ETTAN's
    // sentence replaces the DRIFT one.
    processor->setParameterPlain ("ettan", 3.0f);
    EXPECT_EQ (laneCycleText (pattern, *processor), tv::utf8 ("ETTAN: alla spår börjar om var 4:e takt"));
}

TEST_F (RingViewTest, OuterLaneFirstDotByMuteAndPlayState)
{
    // TEXTUR's first dot sits at the top of the outer ring, centred on (58, 4) in a 116-pixel view;
    // the pixel at (57, 5) lies wholly inside it and clear of the ring line.
    const auto disc = Palette::field.darker (0.2f);
    struct Case
    {
        const char* what;
        bool on, muted, playing;
        juce::Colour expected;
    };
    const Case cases[] {
        { "on step", true, false, false, laneColour (5) },
        { "muted on step at alpha 76", true, true, false, disc.overlaidWith (laneColour (5).withAlpha ((juce::uint8) 76)) },
        { "sounding on step is white", true, false, true, juce::Colours::white },
        { "sounding off step", false, false, true, Palette::text },
    };
    for (const auto& c : cases)
    {
        // A new view for each case, so no state painted or cached for one case is left for the
        // next.
        RingView view (*processor);
        view.setSize (116, 116);
        view.pattern.lanes[5].step[0].on = c.on;
        view.pattern.lanes[5].muted = c.muted;
        // With play on and lane 5's step index set to 0, the first dot is the sounding one; with
        // play off, the same step index changes nothing.
        processor->internalPlay.store (c.playing);
        processor->weaveValues.laneStep[5].store (0);
        const auto got = editortest::pixel (view, 57, 5);
        // Each channel may differ by up to 3 to allow for blending and antialiasing at the sampled
        // pixel.
        EXPECT_NEAR (got.getRed(), c.expected.getRed(), 3) << c.what;
        EXPECT_NEAR (got.getGreen(), c.expected.getGreen(), 3) << c.what;
        EXPECT_NEAR (got.getBlue(), c.expected.getBlue(), 3) << c.what;
    }
    // The last case leaves playback on; it is switched off again once the loop is done.
    processor->internalPlay.store (false);
}
