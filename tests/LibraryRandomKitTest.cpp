/*
 * These tests check how Library chooses sample paths for a four-slot kit. pickKitSlot draws one
 * path from the entries of the given categories, first among those whose tempo fits the wanted
 * one: a tempo fits within six percent of it, of half of it or of double it, and a tempo of 0 or a
 * wanted tempo of 0 or below always fits. pickRandomKit fills the four slots, and when no entry
 * fits it takes one in a second pass that ignores tempo. It never repeats a path, draws one
 * generator step per filled slot and none for an empty one, and lists favourites three times among
 * the candidates.
 */
#include "library/Library.h"

#include <gtest/gtest.h>

using tv::Library;
using tv::LibraryEntry;

namespace
{
// The name is set to the path, and seconds keeps its default.
LibraryEntry entry (const char* path, int category, float bpm, bool favourite = false)
{
    LibraryEntry e;
    e.path = path;
    e.name = path;
    e.category = category;
    e.bpm = bpm;
    e.favourite = favourite;
    return e;
}

// Library kept away from the real index file; only its entries matter here.
struct LibraryKitPick : ::testing::Test
{
    Library lib { juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("kit/bibliotek.xml") };
};
} // namespace

TEST (LibraryKit, TempoTestAllowsHalfAndDoubleWithinSixPercent)
{
    struct Case { float wanted, bpm; bool fits; };
    // Worked bounds for a wanted tempo of 120: 127/120 is about 1.058 and 113/120 about 0.942, so
    // both fit, while 127.5/120 is 1.0625 and 128/120 about 1.067, so neither does. For 90, 50 is
    // about 1.11 times half of it, so it fails.
    const Case cases[] = {
        { 120, 60, true }, { 120, 118, true }, { 120, 125, true }, { 120, 240, true },
        { 120, 127, true }, { 120, 113, true }, { 120, 127.5f, false },
        { 120, 100, false }, { 120, 128, false }, { 120, 0, true }, { 0, 77, true }, { -5, 77, true },
        { 90, 180, true }, { 90, 45, true }, { 90, 50, false },
    };
    // The drum passes the tempo test exactly when it fits; otherwise the fitting PERC file wins.
    for (const auto& c : cases)
    {
        const std::vector<LibraryEntry> entries { entry ("/drum", tv::catTrummor, c.bpm), entry ("/perc", tv::catPerc, 0) };
        // PERC at bpm 0 always fits, so the expected result shows that the first listed category
        // is taken before the second whenever the drum fits.
        juce::Random random (1);
        const auto got = Library::pickKitSlot (entries, c.wanted, random, { tv::catTrummor, tv::catPerc }, {});
        EXPECT_EQ (got, c.fits ? "/drum" : "/perc") << c.wanted << " vs " << c.bpm;
    }
}

TEST_F (LibraryKitPick, EmptyLibraryGivesEmptySlotsAndLeavesTheGeneratorAlone)
{
    // Both generators share a seed, so matching next values prove that pickRandomKit drew nothing.
    juce::Random random (5), reference (5);
    const auto kit = lib.pickRandomKit (120, random);
    for (const auto& p : kit)
        EXPECT_TRUE (p.isEmpty());
    EXPECT_EQ (random.nextInt(), reference.nextInt());

    lib.entries = { entry ("/other", tv::catOvrigt, 120) };
    for (const auto& p : lib.pickRandomKit (120, random))
        EXPECT_TRUE (p.isEmpty()) << "ÖVRIGT is never picked";
}

TEST_F (LibraryKitPick, SecondPassIgnoresTempoAndOnePathIsNeverChosenTwice)
{
    // A drum at 90 does not fit 120, yet it still fills slot 0 in the second pass.
    lib.entries = { entry ("/drum90", tv::catTrummor, 90) };
    juce::Random random (3), reference (3);
    auto kit = lib.pickRandomKit (120, random);
    EXPECT_EQ (kit[0], "/drum90");
    EXPECT_TRUE (kit[1].isEmpty());
    EXPECT_TRUE (kit[2].isEmpty());
    EXPECT_TRUE (kit[3].isEmpty());
    // nextInt(1) advances the reference by one draw, the single draw spent on the one filled slot.
    reference.nextInt (1);
    EXPECT_EQ (random.nextInt(), reference.nextInt()) << "one step per filled slot";

    // The new PERC entry fills slot 1, while /drum90 stays in slot 0 and is not reused elsewhere.
    lib.entries.push_back (entry ("/perc", tv::catPerc, 90));
    kit = lib.pickRandomKit (120, random);
    EXPECT_EQ (kit[0], "/drum90");
    EXPECT_EQ (kit[1], "/perc");
}

TEST_F (LibraryKitPick, FittingBassBeatsAToneOfAnotherTempoInSlotFour)
{
    // Both basses fit 120, 60 being half of it, while the tone at 90 does not.
    lib.entries = { entry ("/bass1", tv::catBas, 120), entry ("/tone90", tv::catTon, 90), entry ("/bass2", tv::catBas, 60) };
    // Over 20 seeds the two basses fill slots 2 and 3 in either order, and the tone never takes
    // slot 4 while a fitting bass is left.
    for (int seed = 0; seed < 20; ++seed)
    {
        juce::Random random (seed);
        const auto kit = lib.pickRandomKit (120, random);
        EXPECT_TRUE (kit[0].isEmpty() && kit[1].isEmpty());
        ASSERT_TRUE (kit[2] == "/bass1" || kit[2] == "/bass2");
        EXPECT_EQ (kit[3], kit[2] == "/bass1" ? "/bass2" : "/bass1");
    }
    // With no second bass, slot 4 falls back to the tone in the second pass.
    lib.entries.pop_back();
    juce::Random random (1);
    const auto kit = lib.pickRandomKit (120, random);
    EXPECT_EQ (kit[2], "/bass1");
    EXPECT_EQ (kit[3], "/tone90");
}

TEST_F (LibraryKitPick, SeededGeneratorGivesARepeatableKitAndFavouritesTripleTheOdds)
{
    // Twelve entries spread over categories 0..4: even ones at 120, odd ones at 0 (which always
    // fits), and only entry 4 is a favourite.
    for (int i = 0; i < 12; ++i)
        lib.entries.push_back (entry (("/e" + std::to_string (i)).c_str(), i % 5, i % 2 == 0 ? 120.0f : 0.0f, i == 4));

    juce::Random a (42), b (42);
    const auto first = lib.pickRandomKit (120, a);
    EXPECT_EQ (first, lib.pickRandomKit (120, b));
    for (const auto& p : first)
        EXPECT_FALSE (p.isEmpty());
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_NE (first[i], first[j]);

    // The pick is the candidate at nextInt(count): check one slot against a hand-built list.
    const std::vector<LibraryEntry> drums { entry ("/plain", tv::catTrummor, 0), entry ("/fav", tv::catTrummor, 0, true) };
    // With the favourite listed three times, nextInt(4) picks the plain entry only at index 0, so
    // about 0.75 of the picks should be /fav, within 0.03 over 4000 rounds.
    juce::Random seeded (99), mirror (99);
    int favs = 0;
    constexpr int rounds = 4000;
    for (int i = 0; i < rounds; ++i)
    {
        const auto got = Library::pickKitSlot (drums, 120, seeded, { tv::catTrummor }, {});
        const int index = mirror.nextInt (4); // plain, fav, fav, fav
        ASSERT_EQ (got, index == 0 ? "/plain" : "/fav");
        favs += got == "/fav" ? 1 : 0;
    }
    EXPECT_NEAR ((double) favs / rounds, 0.75, 0.03);
}
