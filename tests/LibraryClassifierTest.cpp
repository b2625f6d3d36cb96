/*
 * Checks how a sound's category and tempo are guessed from its name and path, how names are taken
 * from paths, and how the category rule reads analysed sound features. Name cases run straight
 * through categoryFromName and tempoFromName on UTF-8 text. Feature cases first fill SoundFeatures
 * by hand to test the rule alone. They then write synthesised WAV files to a scratch folder and
 * pass each one through a JUCE reader, analyseSoundFile and categoryFromFeatures, in that order.
 */
#include "LibraryTestSupport.h"

#include "engine/TextUtil.h"
#include "library/Library.h"

#include <gtest/gtest.h>

using namespace librarytest;

TEST (LibraryNames, CategoryKeywordsInGroupOrder)
{
    struct Case { const char* text; int category; };
    // Keywords are searched anywhere in the whole path text, ignoring case, in a fixed group
    // order; -1 means that no keyword matched, as for empty text and for a name given as raw UTF-8
    // bytes with no keyword in it.
    const Case cases[] = {
        { "Kick_Loop_128.wav", tv::catTrummor },
        { "BassDrum hard.wav", tv::catTrummor },   // drums come before bass
        { "bass drum.wav", tv::catTrummor },
        { "Deep Bass 92 bpm.wav", tv::catBas },
        { "Pad 70bpm.wav", tv::catTextur },
        { "Bass/loop 1.wav", tv::catBas },          // a folder name counts
        { "Drum Loops/pad.wav", tv::catTrummor },   // drums win over texture
        { "chateau.wav", tv::catPerc },             // plain substring search
        { "SHAKER.WAV", tv::catPerc },
        { "my_bas_line.wav", tv::catBas },
        { "Piano Chords.aif", tv::catTon },
        { "field rec.flac", tv::catTextur },
        { "loop 1.wav", -1 },
        { "", -1 },
        { "\xc3\xa5\xc3\xa4\xc3\xb6 sn\xc3\xb6.wav", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::categoryFromName (tv::utf8 (c.text)), c.category) << c.text;
}

TEST (LibraryNames, TempoFromDigitsInTheName)
{
    struct Case { const char* name; float bpm; };
    // The cases fix the rule: only a run of two or three digits counts, 85 to 180 on its own and
    // 60 to 200 only with "bpm" in either case nearby, before or after, across whitespace; 0 means
    // no run was accepted. In "Loop 7 90 120", 7 is rejected and 90 is returned before 120 is
    // reached.
    const Case cases[] = {
        { "Kick_Loop_128", 128 },
        { "Deep Bass 92 bpm", 92 },
        { "Pad 70bpm", 70 },
        { "Pad 70", 0 },             // below 85 needs "bpm" next to it
        { "loop_bpm_75", 75 },       // "bpm" within the four characters before
        { "bpm__75", 0 },            // five characters before: too far
        { "take 2 of 240", 0 },
        { "a1234b", 0 },             // four digits never count
        { "85", 85 },
        { "180", 180 },
        { "181", 0 },
        { "200 BPM", 200 },
        { "201bpm", 0 },
        { "59bpm", 0 },
        { "60 bpm", 60 },
        { "60\tBPM", 60 },
        { "Loop 7 90 120", 90 },     // the first accepted run wins
        { "Loop 70 120", 120 },      // rejected runs are passed over
        { "x05 100", 100 },          // "05" is a run of two with value 5
        { "", 0 },
        { "\xc3\xa4ndlig 99", 99 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::tempoFromName (tv::utf8 (c.name)), c.bpm) << c.name;
}

TEST (LibraryNames, PathComponentsAfterEitherSeparator)
{
    // nameFromPath drops the folders after either separator and then only the last extension, so
    // dots in folder names and inner dots in the file name stay; lastPathComponent keeps the final
    // part whole.
    EXPECT_EQ (tv::nameFromPath ("/home/u/Loops/kick 01.wav"), "kick 01");
    EXPECT_EQ (tv::nameFromPath ("C:\\Loops\\kick 01.wav"), "kick 01");
    EXPECT_EQ (tv::nameFromPath ("C:\\Loops\\break"), "break");
    EXPECT_EQ (tv::nameFromPath ("/a/My.Loops/hat"), "hat");
    EXPECT_EQ (tv::nameFromPath ("/a/b/double.take.wav"), "double.take");
    EXPECT_EQ (tv::lastPathComponent ("/a/b/Drum Loops"), "Drum Loops");
    EXPECT_EQ (tv::lastPathComponent ("plain"), "plain");
}

TEST (LibraryFeatures, FeatureRuleFirstMatchingRowWins)
{
    struct Case { float dur, low, onsets, period, sustain; int category; };
    // Neighbouring cases differ in one field to show what a row tests: at the same onset rate,
    // lowRatio 0.5 against 0.2 turns catBas into catTon, and 0.3 against 0.2 turns catTrummor into
    // catPerc; with all else zero, 3.5 seconds gives catTextur where 3.0 gives catOvrigt.
    const Case cases[] = {
        { 4, 0.5f, 3.0f, 0.9f, 0.5f, tv::catBas },     // row 1 before the onset row
        { 4, 0.2f, 3.0f, 0.9f, 0.5f, tv::catTon },
        { 4, 0.3f, 2.0f, 0.1f, 0.1f, tv::catTrummor },
        { 4, 0.2f, 2.0f, 0.1f, 0.1f, tv::catPerc },
        { 4, 0.4f, 1.0f, 0.7f, 0.1f, tv::catBas },
        { 4, 0.3f, 1.0f, 0.7f, 0.1f, tv::catTon },
        { 1, 0.3f, 1.0f, 0.1f, 0.5f, tv::catTextur },
        { 3.5f, 0, 0, 0, 0, tv::catTextur },
        { 3.0f, 0, 0, 0, 0, tv::catOvrigt },
    };
    for (const auto& c : cases)
    {
        tv::SoundFeatures f;
        f.durationSec = c.dur;
        f.lowRatio = c.low;
        f.onsetRate = c.onsets;
        f.periodicity = c.period;
        f.sustainFraction = c.sustain;
        EXPECT_EQ (tv::categoryFromFeatures (f), c.category);
    }
}

namespace
{
// opened tells a file that no reader could open apart from one that opened and measured all zeros.
struct AnalysedFile
{
    tv::SoundFeatures features;
    bool opened = false;
};

AnalysedFile analyse (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // No reader means the file is not in a format that registerBasicFormats adds, or it cannot be
    // read; the result then keeps default features with opened false.
    if (reader == nullptr)
        return {};
    return { tv::analyseSoundFile (*reader), true };
}
} // namespace

TEST (LibraryFeatures, SynthesisedSoundsLandInTheirCategories)
{
    ScratchFolder scratch ("sounds");
    const auto low = scratch.dir.getChildFile ("a1.wav");
    const auto mid = scratch.dir.getChildFile ("a2.wav");
    const auto noise = scratch.dir.getChildFile ("a3.wav");
    const auto thump = scratch.dir.getChildFile ("a4.wav");
    const auto quiet = scratch.dir.getChildFile ("a5.wav");
    const auto longQuiet = scratch.dir.getChildFile ("a6.wav");
    const auto tiny = scratch.dir.getChildFile ("a7.wav");
    // Seven clips: a low and a mid sine, noisy and low bursts at two tempos, two silences and a
    // clip of 200 samples.
    ASSERT_TRUE (writeWav (low, sine (60.0, 4.0), 44100.0, 2));
    ASSERT_TRUE (writeWav (mid, sine (440.0, 4.0, 48000.0), 48000.0));
    ASSERT_TRUE (writeWav (noise, bursts (120.0, 8.0, false)));
    ASSERT_TRUE (writeWav (thump, bursts (100.0, 6.0, true)));
    ASSERT_TRUE (writeWav (quiet, std::vector<float> (2 * 44100, 0.0f)));
    ASSERT_TRUE (writeWav (longQuiet, std::vector<float> (4 * 22050, 0.0f), 22050.0));
    ASSERT_TRUE (writeWav (tiny, sine (440.0, 200.0 / 44100.0)));

    {
        const auto a = analyse (low);
        ASSERT_TRUE (a.opened);
        EXPECT_NEAR (a.features.durationSec, 4.0f, 1e-3f);
        EXPECT_GT (a.features.lowRatio, 0.8f);
        EXPECT_GT (a.features.periodicity, 0.9f);
        EXPECT_GT (a.features.sustainFraction, 0.95f);
        EXPECT_LT (a.features.onsetRate, 0.5f);
        EXPECT_EQ (tv::categoryFromFeatures (a.features), tv::catBas);
    }
    {
        const auto a = analyse (mid);
        EXPECT_LT (a.features.lowRatio, 0.15f);
        EXPECT_GT (a.features.periodicity, 0.9f);
        EXPECT_EQ (tv::categoryFromFeatures (a.features), tv::catTon);
    }
    {
        const auto a = analyse (noise);
        // An onset rate near 2 a second is 120 a minute, the tempo expected below.
        EXPECT_NEAR (a.features.onsetRate, 2.0f, 0.2f);
        EXPECT_LT (a.features.periodicity, 0.3f);
        EXPECT_LT (a.features.lowRatio, 0.05f);
        EXPECT_EQ (a.features.tempo, 120.0f);
        EXPECT_EQ (tv::categoryFromFeatures (a.features), tv::catPerc);
    }
    {
        const auto a = analyse (thump);
        EXPECT_GT (a.features.lowRatio, 0.5f);
        EXPECT_LT (a.features.sustainFraction, 0.25f);
        EXPECT_EQ (a.features.tempo, 100.0f);
        EXPECT_EQ (tv::categoryFromFeatures (a.features), tv::catTrummor);
    }
    // Both silences hold 88200 samples, but at 44100 and 22050 Hz they last 2 and 4 seconds, and
    // only duration separates catOvrigt from catTextur, so the analysis must take the file's
    // sample rate into account.
    for (const auto& [file, seconds, category] : { std::tuple { quiet, 2.0f, (int) tv::catOvrigt },
                                                   std::tuple { longQuiet, 4.0f, (int) tv::catTextur } })
    {
        const auto a = analyse (file);
        EXPECT_NEAR (a.features.durationSec, seconds, 1e-3f);
        EXPECT_EQ (a.features.lowRatio, 0.0f);
        EXPECT_EQ (a.features.periodicity, 0.0f);
        EXPECT_EQ (a.features.tempo, 0.0f);
        EXPECT_EQ (tv::categoryFromFeatures (a.features), category);
    }
    {
        // Even at 200 samples the length comes out exact, while onset rate and sustain fraction
        // come out zero.
        const auto a = analyse (tiny);
        EXPECT_NEAR (a.features.durationSec, 200.0f / 44100.0f, 1e-6f);
        EXPECT_EQ (a.features.onsetRate, 0.0f);
        EXPECT_EQ (a.features.sustainFraction, 0.0f);
    }
}
