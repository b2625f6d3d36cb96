/*
 * Checks the pattern model's defaults and its text form. tv::writePatternText writes each lane as
 * a colon-separated header, a bar, then one comma-separated piece ending in a semicolon for each
 * of the 32 steps, and closes the lane with a slash. tv::readPatternText reads that text back into
 * an existing Pattern. A round trip keeps integers exactly and floats to six significant digits in
 * any C locale. Other tests check how the reader repairs short, long, clamped or non-numeric
 * fields, and that it keeps allocation small on runs of millions of separators. The last tests
 * tabulate tv::stepConditionMet and the label functions.
 */
#include "engine/LoopData.h"
#include "engine/Pattern.h"
#include "support/AllocCounter.h"
#include "support/PatternCompare.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using testsupport::samePattern;

namespace
{
// One default step has 14 fields: on, piece, level, semitones, reverse, slot, condition, ratchet,
// startOffset, fxA, fxAmountA, fxB, fxAmountB, smear. The reader tests below rely on this order.
const std::string defaultStepText = "0,-1,1,0,0,0,0,1,0,-1,0,-1,0,1;";
// One default header has 15 fields. The tests below tie field 1 to steps, 2 to mute, 3 to level, 4
// to 7 to rate, kick logic, piece choice and call-response, 9 to accent pitch, 11 to 14 to sweep,
// filter, drive and echo, and 15 to locked.
const std::string defaultHeaderText = "16:0:1:0:0:0:0:0:0:0:0:0.5:0:0:0";

// Six of these texts in a row make the whole text of a default Pattern.
std::string defaultLaneText()
{
    std::string s = defaultHeaderText + "|";
    for (int i = 0; i < 32; ++i)
        s += defaultStepText;
    return s + "/";
}

// A pattern with every field away from its default, values inside their ranges.
tv::Pattern randomPattern (unsigned seed)
{
    // Every value is drawn inside the range the reader clamps to, so any difference after a round
    // trip comes from writing and not from clamping.
    std::mt19937 rng (seed);
    auto i = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
    auto f = [&] (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); };
    tv::Pattern p;
    for (auto& lane : p.lanes)
    {
        lane.steps = i (1, 32);
        lane.rate = i (0, 7);
        lane.level = f (0.0f, 1.5f);
        lane.muted = i (0, 1) != 0;
        lane.sweep = f (0.0f, 1.0f);
        lane.filter = f (0.0f, 1.0f);
        lane.drive = f (0.0f, 1.0f);
        lane.echo = f (0.0f, 1.0f);
        lane.kickLogic = i (0, 5);
        lane.pieceChoice = i (0, 2);
        lane.callResponse = i (0, 2);
        lane.echoFill = i (0, 1) != 0;
        lane.accentPitch = i (-24, 24);
        lane.reverseOffAccent = i (0, 1) != 0;
        lane.locked = i (0, 1) != 0;
        for (auto& s : lane.step)
        {
            s.on = i (0, 1) != 0;
            s.slot = i (0, 3);
            s.piece = i (-1, 300);
            s.level = f (0.1f, 1.0f);
            s.semitones = i (-24, 24);
            s.reverse = i (0, 1) != 0;
            s.condition = i (0, 12);
            s.ratchet = i (1, 4);
            s.startOffset = f (0.0f, 0.9f);
            s.fxA = i (-1, 11);
            s.fxB = i (-1, 11);
            s.fxAmountA = f (0.0f, 1.0f);
            s.fxAmountB = f (0.0f, 1.0f);
            s.smear = i (1, 8);
        }
    }
    return p;
}

// Float fields survive to 6 significant digits, everything else exactly.
void expectCloseFloat (float written, float read)
{
    // Six significant digits leave a relative error of at most half a unit in the sixth digit,
    // 5e-6. The 1e-30 term keeps the bound above zero for a written 0, which must then read back
    // as 0.
    EXPECT_NEAR (read, written, std::abs (written) * 5e-6f + 1e-30f);
}

std::string header (const tv::Pattern& p, int lane)
{
    // Writes the whole pattern, then skips one slash for each earlier lane and returns that lane's
    // header, the text before its bar.
    const auto text = tv::writePatternText (p).toStdString();
    size_t start = 0;
    for (int i = 0; i < lane; ++i)
        start = text.find ('/', start) + 1;
    return text.substr (start, text.find ('|', start) - start);
}
} // namespace

TEST (PatternModel, DefaultsMatchTheRecords)
{
    const tv::Pattern p;
    for (const auto& lane : p.lanes)
    {
        EXPECT_EQ (lane.steps, 16);
        EXPECT_EQ (lane.rate, 0);
        EXPECT_EQ (lane.level, 1.0f);
        EXPECT_EQ (lane.filter, 0.5f);
        EXPECT_FALSE (lane.locked);
        for (const auto& s : lane.step)
        {
            EXPECT_FALSE (s.on);
            EXPECT_EQ (s.piece, -1);
            EXPECT_EQ (s.level, 1.0f);
            EXPECT_EQ (s.ratchet, 1);
            EXPECT_EQ (s.fxA, -1);
            EXPECT_EQ (s.fxB, -1);
            EXPECT_EQ (s.smear, 1);
        }
    }
    const tv::LoopData loop;
    EXPECT_EQ (loop.sampleRate, 48000.0);
    EXPECT_FALSE (loop.split);
}

TEST (PatternText, DefaultPatternIsTheDocumentedText)
{
    std::string expected;
    for (int i = 0; i < 6; ++i)
        expected += defaultLaneText();
    EXPECT_EQ (tv::writePatternText (tv::Pattern()).toStdString(), expected);

    tv::Pattern read;
    // Setting a field away from its default before reading shows that the reader overwrites it and
    // doesn't just leave it.
    read.lanes[2].steps = 3;
    ASSERT_TRUE (tv::readPatternText (read, juce::String (expected)));
    EXPECT_TRUE (samePattern (read, tv::Pattern()));
}

TEST (PatternText, RoundTripKeepsIntegersExactlyAndFloatsToSixDigits)
{
    // Five seeded random patterns are written and read back, and every field is compared.
    for (unsigned seed = 1; seed <= 5; ++seed)
    {
        const auto original = randomPattern (seed);
        const auto text = tv::writePatternText (original);
        tv::Pattern read;
        ASSERT_TRUE (tv::readPatternText (read, text));

        for (int l = 0; l < tv::numLanes; ++l)
        {
            const auto& a = original.lanes[l];
            const auto& b = read.lanes[l];
            EXPECT_EQ (a.steps, b.steps);
            EXPECT_EQ (a.rate, b.rate);
            EXPECT_EQ (a.muted, b.muted);
            EXPECT_EQ (a.kickLogic, b.kickLogic);
            EXPECT_EQ (a.pieceChoice, b.pieceChoice);
            EXPECT_EQ (a.callResponse, b.callResponse);
            EXPECT_EQ (a.echoFill, b.echoFill);
            EXPECT_EQ (a.accentPitch, b.accentPitch);
            EXPECT_EQ (a.reverseOffAccent, b.reverseOffAccent);
            EXPECT_EQ (a.locked, b.locked);
            for (auto [x, y] : { std::pair (a.level, b.level), std::pair (a.sweep, b.sweep), std::pair (a.filter, b.filter),
                                 std::pair (a.drive, b.drive), std::pair (a.echo, b.echo) })
                expectCloseFloat (x, y);
            for (int s = 0; s < tv::maxSteps; ++s)
            {
                const auto& p = a.step[s];
                const auto& q = b.step[s];
                EXPECT_TRUE (p.on == q.on && p.slot == q.slot && p.piece == q.piece && p.semitones == q.semitones
                             && p.reverse == q.reverse && p.condition == q.condition && p.ratchet == q.ratchet
                             && p.fxA == q.fxA && p.fxB == q.fxB && p.smear == q.smear)
                    << "lane " << l << " step " << s;
                expectCloseFloat (p.level, q.level);
                expectCloseFloat (p.startOffset, q.startOffset);
                expectCloseFloat (p.fxAmountA, q.fxAmountA);
                expectCloseFloat (p.fxAmountB, q.fxAmountB);
            }
        }
        // Once rounded, the text is a fixed point.
        EXPECT_EQ (tv::writePatternText (read), text);
    }
}

TEST (PatternText, StepsBeyondTheLaneLengthAreKept)
{
    tv::Pattern p;
    // Step 20 and step 31 lie past the lane's 5 steps, yet both the writer and the reader keep
    // them.
    p.lanes[1].steps = 5;
    p.lanes[1].step[20].on = true;
    p.lanes[1].step[31].piece = 7;
    tv::Pattern read;
    ASSERT_TRUE (tv::readPatternText (read, tv::writePatternText (p)));
    EXPECT_EQ (read.lanes[1].steps, 5);
    EXPECT_TRUE (read.lanes[1].step[20].on);
    EXPECT_EQ (read.lanes[1].step[31].piece, 7);
}

TEST (PatternText, FloatsUseGeneralNotationWithADotWhateverTheLocale)
{
    struct Case { float value; const char* text; };
    // Floats are written in general notation with six digits, so 1234567 becomes 1.23457e+06. An
    // infinity is written as the float's largest finite value and NaN as 0, so the text never
    // holds anything but a decimal number.
    const Case cases[] { { 1.0f, "1" }, { 0.5f, "0.5" }, { 0.35f, "0.35" }, { 1.0f / 3.0f, "0.333333" },
                         { 0.00001f, "1e-05" }, { 1234567.0f, "1.23457e+06" }, { 100000.0f, "100000" },
                         { -0.25f, "-0.25" }, { 0.0f, "0" },
                         // Only decimal numbers: what a reader would make of these.
                         { std::numeric_limits<float>::infinity(), "3.40282e+38" },
                         { -std::numeric_limits<float>::infinity(), "-3.40282e+38" },
                         { std::numeric_limits<float>::quiet_NaN(), "0" } };

    const char* const locales[] { "de_DE.UTF-8", "sv_SE.UTF-8", "fr_FR.UTF-8" };
    // setlocale is process-wide, so the current locale is saved here and restored after the cases,
    // so later tests don't see a comma-decimal locale. If none of the three locales is installed,
    // the cases run in the current locale.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    for (const char* name : locales)
        if (std::setlocale (LC_ALL, name) != nullptr)
            break;

    for (const auto& c : cases)
    {
        tv::Pattern p;
        p.lanes[0].level = c.value;
        EXPECT_EQ (header (p, 0), std::string ("16:0:") + c.text + ":0:0:0:0:0:0:0:0:0.5:0:0:0") << c.value;
    }
    std::setlocale (LC_ALL, previous.c_str());
}

TEST (PatternText, TooFewLanesLeaveThePatternUntouched)
{
    auto original = randomPattern (9);
    // The reader needs six slash-separated lane pieces. "a/b/c/d/e" gives only five, so it fails
    // and leaves every field of the pattern as it was.
    for (const char* text : { "", "16:0:1", "a/b/c/d/e" })
    {
        auto p = original;
        EXPECT_FALSE (tv::readPatternText (p, text)) << text;
        EXPECT_TRUE (samePattern (p, original)) << text;
    }
}

// Each case reads text into a target and checks one lane or step.
TEST (PatternText, ReaderRepairsFieldsOneByOne)
{
    // These five lanes end in a slash, which leaves an empty sixth piece. That sixth piece counts
    // as a lane, so the read succeeds.
    const std::string five = defaultLaneText() + defaultLaneText() + defaultLaneText() + defaultLaneText() + defaultLaneText();
    auto lanes = [] (const std::string& laneText) { std::string s; for (int i = 0; i < 6; ++i) s += laneText; return s; };
    auto stepLane = [] (const std::string& steps) { return defaultHeaderText + "|" + steps + "/"; };

    struct Case
    {
        const char* name;
        std::string text;
        // prepare sets fields away from their defaults before the read, so check can tell which
        // fields the text overwrote, which it reset to defaults and which it left alone.
        std::function<void (tv::Pattern&)> prepare;
        std::function<void (const tv::Pattern&)> check;
    };

    const Case cases[] {
        { "five lanes each followed by a slash read lane 5 as an empty header", five,
          [] (tv::Pattern& p) { auto& l = p.lanes[5]; l.steps = 7; l.muted = true; l.level = 0.3f; l.rate = 4; l.kickLogic = 2;
                                // An empty header keeps steps, mute, level and the steps already
                                // set, and resets rate, kick logic, sweep and locked to their
                                // defaults.
                                l.sweep = 0.7f; l.locked = true; l.step[3].on = true; },
          [] (const tv::Pattern& p) { const auto& l = p.lanes[5];
              EXPECT_EQ (l.steps, 7); EXPECT_TRUE (l.muted); EXPECT_EQ (l.level, 0.3f); EXPECT_TRUE (l.step[3].on);
              EXPECT_EQ (l.rate, 0); EXPECT_EQ (l.kickLogic, 0); EXPECT_EQ (l.sweep, 0.0f); EXPECT_FALSE (l.locked); } },
        { "a three-field header sets steps, mute and level and defaults the rest", lanes ("0:1:2/"),
          [] (tv::Pattern& p) { p.lanes[0].rate = 3; p.lanes[0].filter = 0.9f; p.lanes[0].locked = true; },
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // Three header fields set steps, mute and level. Level is not clamped here and reads
              // 2, and the other header fields go back to their defaults.
              EXPECT_EQ (l.steps, 1); EXPECT_TRUE (l.muted); EXPECT_EQ (l.level, 2.0f);
              EXPECT_EQ (l.rate, 0); EXPECT_EQ (l.filter, 0.5f); EXPECT_FALSE (l.locked); } },
        { "a one-field header leaves steps, mute and level", lanes ("99/"),
          [] (tv::Pattern& p) { p.lanes[0].steps = 9; p.lanes[0].muted = true; p.lanes[0].level = 0.4f; p.lanes[0].echoFill = true; },
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              EXPECT_EQ (l.steps, 9); EXPECT_TRUE (l.muted); EXPECT_EQ (l.level, 0.4f); EXPECT_FALSE (l.echoFill); } },
        { "a twelve-field header keeps the sound values at their defaults", lanes ("16:0:1:0:0:0:0:0:0:0:0.9:0.1/"),
          nullptr,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // The header gives 0.9 and 0.1 in fields 11 and 12. A twelve-field header still
              // leaves sweep and filter at their defaults.
              EXPECT_EQ (l.sweep, 0.0f); EXPECT_EQ (l.filter, 0.5f); EXPECT_EQ (l.drive, 0.0f); EXPECT_EQ (l.echo, 0.0f); } },
        { "header fields are clamped", lanes ("40:1:1:9:-3:7:5:1:30:1:2:-1:0.25:0.75:1/"),
          nullptr,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // Worked clamps: steps 40 becomes 32, rate 9 becomes 7, kick logic -3 becomes 0,
              // piece choice 7 and call-response 5 become 2, accent pitch 30 becomes 24, sweep 2
              // becomes 1.0 and filter -1 becomes 0.0.
              EXPECT_EQ (l.steps, 32); EXPECT_EQ (l.rate, 7); EXPECT_EQ (l.kickLogic, 0); EXPECT_EQ (l.pieceChoice, 2);
              EXPECT_EQ (l.callResponse, 2); EXPECT_EQ (l.accentPitch, 24); EXPECT_EQ (l.sweep, 1.0f);
              EXPECT_EQ (l.filter, 0.0f); EXPECT_EQ (l.drive, 0.25f); EXPECT_EQ (l.echo, 0.75f); EXPECT_TRUE (l.locked); } },
        { "a five-field step sets the first five fields and defaults the rest", lanes (stepLane ("1,4,0.8,-3,1;")),
          [] (tv::Pattern& p) { auto& s = p.lanes[0].step[0]; s.slot = 2; s.condition = 5; s.ratchet = 3; s.fxA = 4; s.smear = 6; },
          [] (const tv::Pattern& p) { const auto& s = p.lanes[0].step[0];
              EXPECT_TRUE (s.on); EXPECT_EQ (s.piece, 4); EXPECT_EQ (s.level, 0.8f); EXPECT_EQ (s.semitones, -3);
              EXPECT_TRUE (s.reverse); EXPECT_EQ (s.slot, 0); EXPECT_EQ (s.condition, 0); EXPECT_EQ (s.ratchet, 1);
              EXPECT_EQ (s.startOffset, 0.0f); EXPECT_EQ (s.fxA, -1); EXPECT_EQ (s.fxB, -1); EXPECT_EQ (s.smear, 1); } },
        { "thirteen fields keep smear at 1 and clamp the rest", lanes (stepLane ("1,0,1,0,0,9,20,0,2,20,3,-5,-1;")),
          [] (tv::Pattern& p) { p.lanes[0].step[0].smear = 5; },
          [] (const tv::Pattern& p) { const auto& s = p.lanes[0].step[0];
              // Worked clamps: slot 9 becomes 3, condition 20 becomes 12, ratchet 0 becomes 1,
              // startOffset 2 becomes 0.9, fxA 20 becomes 11, fxAmountA 3 becomes 1.0, fxB -5
              // becomes -1 and fxAmountB -1 becomes 0.0. Smear, the missing fourteenth field, goes
              // back to 1 even though prepare set it to 5.
              EXPECT_EQ (s.slot, 3); EXPECT_EQ (s.condition, 12); EXPECT_EQ (s.ratchet, 1); EXPECT_EQ (s.startOffset, 0.9f);
              EXPECT_EQ (s.fxA, 11); EXPECT_EQ (s.fxAmountA, 1.0f); EXPECT_EQ (s.fxB, -1); EXPECT_EQ (s.fxAmountB, 0.0f);
              EXPECT_EQ (s.smear, 1); } },
        { "fourteen fields clamp smear", lanes (stepLane ("1,0,1,0,0,0,0,1,0,-1,0,-1,0,12;")), nullptr,
          [] (const tv::Pattern& p) { EXPECT_EQ (p.lanes[0].step[0].smear, 8); } },
        { "a short step piece leaves its step and the next piece fills the next step", lanes (stepLane ("1,2,1,0,0;;1,3,1,0,0;1,2;")),
          [] (tv::Pattern& p) { p.lanes[0].step[1].piece = 42; p.lanes[0].step[3].piece = 43; },
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // The empty piece leaves step 1 with piece 42, and the two-field piece "1,2" leaves
              // step 3 with piece 43. Each piece still uses up one step, so "1,3,1,0,0" fills step
              // 2.
              EXPECT_EQ (l.step[0].piece, 2); EXPECT_EQ (l.step[1].piece, 42); EXPECT_EQ (l.step[2].piece, 3);
              EXPECT_EQ (l.step[3].piece, 43); } },
        { "more than 32 step pieces read only 32", lanes (stepLane ([] { std::string s; for (int i = 0; i < 40; ++i) s += "1," + std::to_string (i) + ",1,0,0;"; return s; }())),
          nullptr,
          [] (const tv::Pattern& p) { EXPECT_EQ (p.lanes[0].step[31].piece, 31); EXPECT_EQ (p.lanes[1].step[0].piece, 0); } },
        { "piece, level and semitones are not clamped", lanes (stepLane ("1,99999999999,7.5,-100,0;")), nullptr,
          [] (const tv::Pattern& p) { const auto& s = p.lanes[0].step[0];
              // 99999999999 is larger than int32 can hold and saturates to its largest value,
              // while level 7.5 and semitones -100 are kept as written.
              EXPECT_EQ (s.piece, std::numeric_limits<int32_t>::max()); EXPECT_EQ (s.level, 7.5f); EXPECT_EQ (s.semitones, -100); } },
        { "nan and inf are no numbers and read as 0", lanes ("16:0:inf:0:0:0:0:0:0:0:nan:-inf:Infinity:NaN:0|1,0,nan,0,0,0,0,1,-nan,0,inf,0,+inf,1;/"),
          [] (tv::Pattern& p) { p.lanes[0].filter = 0.7f; },
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0]; const auto& s = l.step[0];
              // Each spelling of NaN or infinity reads as 0, and then the field's clamp applies.
              // Filter was prepared at 0.7, so reading 0 shows that -inf overwrote it and did not
              // leave it.
              EXPECT_EQ (l.level, 0.0f); EXPECT_EQ (l.sweep, 0.0f); EXPECT_EQ (l.filter, 0.0f); EXPECT_EQ (l.drive, 0.0f);
              EXPECT_EQ (l.echo, 0.0f); EXPECT_EQ (s.level, 0.0f); EXPECT_EQ (s.startOffset, 0.0f);
              EXPECT_EQ (s.fxAmountA, 0.0f); EXPECT_EQ (s.fxAmountB, 0.0f); } },
        { "values beyond the float range take the field's bounds and never an infinity",
          lanes ("16:0:1e999:0:0:0:0:0:0:0:-1e999:1e40:-1e39:1e400:0|1,0,-1e39,0,0,0,0,1,1e50,0,1e999,0,-1e400,1;/"), nullptr,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0]; const auto& s = l.step[0];
              constexpr float largest = std::numeric_limits<float>::max();
              // Out-of-range exponents saturate, and then the field's own clamp applies. Level
              // 1e999 becomes the largest float, and step level -1e39 becomes its negative. Filter
              // 1e40 and echo 1e400 become 1, sweep -1e999 and drive -1e39 become 0, and
              // startOffset 1e50 becomes 0.9.
              EXPECT_EQ (l.level, largest); EXPECT_EQ (l.sweep, 0.0f); EXPECT_EQ (l.filter, 1.0f); EXPECT_EQ (l.drive, 0.0f);
              EXPECT_EQ (l.echo, 1.0f); EXPECT_EQ (s.level, -largest); EXPECT_EQ (s.startOffset, 0.9f);
              EXPECT_EQ (s.fxAmountA, 1.0f); EXPECT_EQ (s.fxAmountB, 0.0f); } },
        { "numbers are read from their start", lanes (stepLane ("1, +7x,2.5e-1junk,--3, 1;")), nullptr,
          [] (const tv::Pattern& p) { const auto& s = p.lanes[0].step[0];
              // " +7x" reads 7 and "2.5e-1junk" reads 0.25. "--3" has no number at its start and
              // reads 0.
              EXPECT_EQ (s.piece, 7); EXPECT_EQ (s.level, 0.25f); EXPECT_EQ (s.semitones, 0); EXPECT_TRUE (s.reverse); } },
        { "a level without a number is 0", lanes (stepLane ("1,0,abc,0,0;1,0,.5,0,0;1,0,1e-50,0,0;")), nullptr,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // "abc" reads 0, ".5" reads 0.5, and 1e-50 underflows the float and reads 0.
              EXPECT_EQ (l.step[0].level, 0.0f); EXPECT_EQ (l.step[1].level, 0.5f); EXPECT_EQ (l.step[2].level, 0.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tv::Pattern p;
        if (c.prepare)
            c.prepare (p);
        // Each case starts from a default pattern, or from its prepared one, and the read must
        // succeed before its checks run.
        ASSERT_TRUE (tv::readPatternText (p, juce::String (c.text)));
        c.check (p);
    }
}

// A text of millions of separators at any level of the form is read as the few pieces the reader
// looks at, with no allocation much larger than the text: keeping a view of every piece took 16
// bytes for each separator in one block.
TEST (PatternText, MillionsOfSeparatorsAreReadWithoutAPlaceForEachPiece)
{
    // Each case holds four million separators of a single kind.
    const auto fill = [] (char separator) { return std::string (4000000, separator); };
    std::string fiveLanes;
    for (int i = 0; i < 5; ++i)
        fiveLanes += defaultLaneText();

    struct Case
    {
        const char* name;
        std::string text;
        std::function<void (const tv::Pattern&)> check;
    };
    const Case cases[] {
        { "lanes", fill ('/'),
          [] (const tv::Pattern& p) { EXPECT_EQ (p.lanes[5].steps, 9); EXPECT_EQ (p.lanes[5].filter, 0.5f); } },
        { "steps", defaultHeaderText + "|1,5,1,0,0" + fill (';') + "/" + fiveLanes,
          [] (const tv::Pattern& p) { EXPECT_EQ (p.lanes[0].step[0].piece, 5); EXPECT_EQ (p.lanes[0].step[31].piece, 9); } },
        { "step fields", defaultHeaderText + "|1,5,1,0,0" + fill (',') + ";1,6,1,0,0;/" + fiveLanes,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              EXPECT_EQ (l.step[0].piece, 5); EXPECT_EQ (l.step[0].smear, 1); EXPECT_EQ (l.step[1].piece, 6); } },
        { "header fields", "20:1:0.5" + fill (':') + "|1,5,1,0,0;/" + fiveLanes,
          [] (const tv::Pattern& p) { const auto& l = p.lanes[0];
              // The empty header fields that follow read as 0, so filter becomes 0.0 and not its
              // default 0.5.
              EXPECT_EQ (l.steps, 20); EXPECT_TRUE (l.muted); EXPECT_EQ (l.level, 0.5f); EXPECT_EQ (l.filter, 0.0f);
              EXPECT_EQ (l.step[0].piece, 5); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String text (c.text);
        tv::Pattern p;
        for (auto& lane : p.lanes)
        {
            // Presetting steps and the last step's piece shows which fields the separator runs
            // leave untouched.
            lane.steps = 9;
            lane.step[31].piece = 9;
        }
        testsupport::ScopedAllocCounter allocations;
        ASSERT_TRUE (tv::readPatternText (p, text));
        // With about four million bytes of text, the largest single allocation must stay under
        // about eight million bytes.
        EXPECT_LT (allocations.counts().largest, 2 * (int64_t) c.text.size());
        c.check (p);
    }
}

TEST (StepCondition, Table)
{
    struct Case { int condition; int64_t cycle; bool fill; float chance; bool expected; };
    // Each row gives condition, cycle, fill, chance and the expected result. Condition 0 passes at
    // any chance. Condition 7 passes at chance 0.74 and fails at 0.75, and condition 9 passes at
    // 0.2 and fails at 0.25. Condition 10 passes only on a fill and condition 11 only without one.
    // Condition 12 passes at cycle 0 but not at 4 or -4. The out-of-range values 13 and -1 pass.
    const Case cases[] {
        { 0, 5, false, 0.99f, true },   { 1, 0, false, 0, true },      { 1, 2, false, 0, true },
        { 1, -1, false, 0, false },     { 2, -1, false, 0, true },     { 3, 4, false, 0, true },
        { 4, 5, false, 0, true },       { 5, 6, false, 0, true },      { 6, -1, false, 0, true },
        { 6, 2, false, 0, false },      { 7, 0, false, 0.74f, true },  { 7, 0, false, 0.75f, false },
        { 8, 0, false, 0.49f, true },   { 9, 0, false, 0.25f, false }, { 9, 0, false, 0.2f, true },
        { 10, 0, true, 0, true },       { 10, 0, false, 0, false },    { 11, 0, true, 0, false },
        { 11, 0, false, 0, true },      { 12, 0, false, 0, true },     { 12, 4, false, 0, false },
        { 12, -4, false, 0, false },    { 13, 3, false, 0.9f, true },  { -1, 3, false, 0.9f, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::stepConditionMet (c.condition, c.cycle, c.fill, c.chance), c.expected)
            << "condition " << c.condition << " cycle " << c.cycle;
}

TEST (StepCondition, LabelsCoverEveryValue)
{
    EXPECT_EQ (tv::stepConditionLabel (12), juce::String (juce::CharPointer_UTF8 ("f\xc3\xb6rsta")));
    EXPECT_EQ (tv::stepConditionLabel (7), "75 %");
    // Condition 13 lies past the table and gets an empty label.
    EXPECT_TRUE (tv::stepConditionLabel (13).isEmpty());
    EXPECT_EQ (tv::kickLogicLabel (5), "EKO AV KICK");
    EXPECT_EQ (tv::callResponseLabel (1), juce::String (juce::CharPointer_UTF8 ("FR\xc3\x85GA")));
}
