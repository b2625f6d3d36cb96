/*
 * Pins the recipe table down in five ways: its layout into groups with seeds derived from that
 * layout, every value's range and the uniqueness of names, the first row, the decoding of Swedish
 * names from UTF-8, and a full row-by-row copy of every value. An edit to any recipe has to be
 * made both in the table and in the expected rows of the last test, or that test fails.
 */
#include "engine/Recipes.h"
#include "engine/TextUtil.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

TEST (RecipeTable, GroupsAreContiguousWithSeedsFollowingTheGroup)
{
    const auto& table = tv::recipeTable();
    const auto& groups = tv::recipeGroups();
    // 24 recipes in 5 groups; the loop below relies on the group sizes adding up to the table
    // size.
    ASSERT_EQ (table.size(), 24u);
    ASSERT_EQ (groups.size(), 5u);

    // Group sizes in table order: 5 + 5 + 5 + 5 + 4 = 24 rows, which is checked against the table
    // size after the loop.
    const int expectedSizes[] = { 5, 5, 5, 5, 4 };
    // row runs on across all groups, so each group has to start right where the previous one
    // ended.
    size_t row = 0;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        for (int i = 0; i < expectedSizes[g]; ++i, ++row)
        {
            ASSERT_LT (row, table.size());
            EXPECT_EQ (table[row].category, groups[g]) << "row " << row;
            // The tens digit of a seed is the group index plus one and the units digit is the
            // position in the group plus one: the third row of group index 2 gets 10 * 3 + 2 + 1 =
            // 33.
            EXPECT_EQ (table[row].seed, 10 * int (g + 1) + i + 1) << "row " << row;
        }
    }
    // Fails if the table holds rows beyond the expected groups.
    EXPECT_EQ (row, table.size());
    // Group names contain non-ASCII letters, and toStdString gives UTF-8, so these compare bytes
    // against the source literals.
    EXPECT_EQ (groups[1].toStdString(), "SVÄNG");
    EXPECT_EQ (groups[3].toStdString(), "STÖK");
}

TEST (RecipeTable, EveryValueIsInItsParameterRange)
{
    // Names gathered across rows; insert reports false in .second when the name is already there.
    std::set<juce::String> names;
    for (const auto& r : tv::recipeTable())
    {
        SCOPED_TRACE (r.name.toStdString());
        EXPECT_TRUE (r.name.isNotEmpty());
        EXPECT_TRUE (names.insert (r.name).second) << "duplicate name";
        // All twelve continuous parameters share the range 0 to 1, with both ends included.
        for (float v : { r.galen, r.tathet, r.svang, r.lim, r.band, r.ratchet, r.fyll, r.mutera, r.accent, r.pump,
                         r.dejavu, r.kaos })
        {
            EXPECT_GE (v, 0.0f);
            EXPECT_LE (v, 1.0f);
        }
        for (float v : r.fx)
        {
            EXPECT_GE (v, 0.0f);
            EXPECT_LE (v, 1.0f);
        }
        // drift and ettan are integer choices with ranges of their own: 0 to 5 and 0 to 4.
        EXPECT_GE (r.drift, 0);
        EXPECT_LE (r.drift, 5);
        EXPECT_GE (r.ettan, 0);
        EXPECT_LE (r.ettan, 4);
    }
}

TEST (RecipeTable, FirstRowIsTheCleanStraightSetting)
{
    const auto& r = tv::recipeTable().front();
    EXPECT_EQ (r.name, "Rent och rakt");
    EXPECT_EQ (r.drift, 0);
    EXPECT_EQ (r.ettan, 3);
    EXPECT_FLOAT_EQ (r.dejavu, 1.0f);
    EXPECT_FLOAT_EQ (r.galen, 0.2f);
    EXPECT_FLOAT_EQ (r.tathet, 0.45f);
    EXPECT_FLOAT_EQ (r.kaos, 0.0f);
    // Only effect 1 is at 0.5 in the clean row, the same as racktest::defaultAmounts, and every
    // other effect is off.
    for (int i = 0; i < tv::numEffects; ++i)
        EXPECT_FLOAT_EQ (r.fx[i], i == 1 ? 0.5f : 0.0f) << tv::effectIds()[(size_t) i];
}

TEST (RecipeTable, SwedishNamesAreDecodedFromUtf8)
{
    const auto& table = tv::recipeTable();
    EXPECT_EQ (table[4].name, tv::utf8 ("Tätt och hårt"));
    // 13 is the character count; the UTF-8 text is 15 bytes long because ä and å take two bytes
    // each, so a decode that took each byte as a character would give 15.
    EXPECT_EQ (table[4].name.length(), 13);
    EXPECT_EQ (table[19].name.toStdString(), "Fullt kaos, landar ändå");
    EXPECT_EQ (table[22].name.toStdString(), "Mörker och rymd");
}

TEST (RecipeTable, EveryValueOfEveryRow)
{
    // Expected values in the table's own order, with the five build values and the five groove
    // values gathered into arrays so that each row fits on two lines.
    struct Row
    {
        const char* group;
        const char* name;
        float build[5]; // galen, tathet, svang, lim, band
        int drift;
        float groove[5]; // ratchet, fyll, mutera, accent, pump
        int ettan;
        float dejavu;
        // One value per effect in the order of tv::effectIds; the loop below reads tv::numEffects
        // of them, so that count must not exceed twelve.
        float fx[12];
        float kaos;
        int seed;
    };
    const Row rows[] = {
        { "GRUND", "Rent och rakt", { 0.2f, 0.45f, 0.1f, 0.3f, 0.2f }, 0, { 0.0f, 0.2f, 0.0f, 0.2f, 0.0f }, 3, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 11 },
        { "GRUND", "Lim och band", { 0.3f, 0.5f, 0.15f, 0.6f, 0.5f }, 0, { 0.1f, 0.3f, 0.0f, 0.35f, 0.2f }, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 12 },
        { "GRUND", "Kicken styr", { 0.3f, 0.5f, 0.1f, 0.5f, 0.3f }, 0, { 0.1f, 0.3f, 0.0f, 0.4f, 0.6f }, 3, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f }, 0.0f, 13 },
        { "GRUND", "Minimalt", { 0.15f, 0.3f, 0.1f, 0.4f, 0.3f }, 0, { 0.0f, 0.2f, 0.1f, 0.5f, 0.2f }, 3, 1.0f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f }, 0.0f, 14 },
        { "GRUND", "Tätt och hårt", { 0.45f, 0.8f, 0.05f, 0.7f, 0.4f }, 0, { 0.2f, 0.4f, 0.1f, 0.3f, 0.3f }, 2, 0.9f,
          { 0.0f, 0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 15 },
        { "SVÄNG", "Shuffle", { 0.3f, 0.5f, 0.6f, 0.4f, 0.3f }, 0, { 0.1f, 0.3f, 0.1f, 0.4f, 0.2f }, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 21 },
        { "SVÄNG", "Ghost-noter", { 0.35f, 0.65f, 0.45f, 0.4f, 0.3f }, 0, { 0.15f, 0.3f, 0.2f, 0.8f, 0.2f }, 3, 0.9f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 22 },
        { "SVÄNG", "Driver mot kicken", { 0.35f, 0.55f, 0.35f, 0.4f, 0.3f }, 3, { 0.1f, 0.3f, 0.1f, 0.5f, 0.2f }, 4, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 23 },
        { "SVÄNG", "Rullande hats", { 0.4f, 0.6f, 0.4f, 0.4f, 0.3f }, 0, { 0.5f, 0.3f, 0.1f, 0.5f, 0.2f }, 3, 0.85f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 24 },
        { "SVÄNG", "Funk i lådan", { 0.45f, 0.6f, 0.55f, 0.5f, 0.45f }, 0, { 0.25f, 0.4f, 0.2f, 0.7f, 0.3f }, 3, 0.8f,
          { 0.15f, 0.5f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.1f, 25 },
        { "HYPNOS", "Låst i fyra takter", { 0.25f, 0.45f, 0.15f, 0.4f, 0.4f }, 0, { 0.1f, 0.2f, 0.3f, 0.4f, 0.3f }, 3, 1.0f,
          { 0.0f, 0.42f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f }, 0.0f, 31 },
        { "HYPNOS", "Sakta drift", { 0.3f, 0.5f, 0.15f, 0.4f, 0.4f }, 1, { 0.05f, 0.2f, 0.2f, 0.4f, 0.3f }, 4, 0.85f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f }, 0.05f, 32 },
        { "HYPNOS", "Muterar i det tysta", { 0.3f, 0.5f, 0.2f, 0.4f, 0.35f }, 0, { 0.1f, 0.2f, 0.5f, 0.45f, 0.3f }, 4, 0.7f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f }, 0.0f, 33 },
        { "HYPNOS", "Tunnel", { 0.25f, 0.4f, 0.1f, 0.5f, 0.6f }, 2, { 0.05f, 0.15f, 0.2f, 0.5f, 0.4f }, 4, 0.9f,
          { 0.1f, 0.35f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f }, 0.1f, 34 },
        { "HYPNOS", "Varje takt samma", { 0.2f, 0.45f, 0.1f, 0.4f, 0.3f }, 0, { 0.1f, 0.0f, 0.3f, 0.4f, 0.3f }, 1, 1.0f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f }, 0.0f, 35 },
        { "STÖK", "Glappkontakt", { 0.5f, 0.6f, 0.2f, 0.5f, 0.3f }, 0, { 0.3f, 0.4f, 0.3f, 0.4f, 0.3f }, 3, 0.7f,
          { 0.2f, 0.5f, 0.0f, 0.3f, 0.35f, 0.0f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.3f, 41 },
        { "STÖK", "Krossverket", { 0.55f, 0.65f, 0.15f, 0.6f, 0.5f }, 0, { 0.3f, 0.5f, 0.3f, 0.4f, 0.3f }, 3, 0.75f,
          { 0.0f, 0.55f, 0.45f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.3f, 42 },
        { "STÖK", "Baklängesvärlden", { 0.5f, 0.55f, 0.2f, 0.5f, 0.4f }, 0, { 0.2f, 0.4f, 0.3f, 0.4f, 0.3f }, 3, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.5f, 0.15f, 0.0f, 0.1f }, 0.25f, 43 },
        { "STÖK", "Skivspelaren", { 0.5f, 0.55f, 0.25f, 0.5f, 0.4f }, 0, { 0.2f, 0.4f, 0.2f, 0.4f, 0.3f }, 3, 0.8f,
          { 0.0f, 0.5f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.45f, 0.0f }, 0.25f, 44 },
        { "STÖK", "Fullt kaos, landar ändå", { 0.7f, 0.7f, 0.25f, 0.6f, 0.5f }, 3, { 0.5f, 0.6f, 0.5f, 0.5f, 0.3f }, 3, 0.6f,
          { 0.2f, 0.5f, 0.2f, 0.3f, 0.3f, 0.2f, 0.15f, 0.2f, 0.2f, 0.15f, 0.15f, 0.15f }, 0.6f, 45 },
        { "DUBB", "Ekande verkstad", { 0.3f, 0.45f, 0.2f, 0.4f, 0.5f }, 0, { 0.1f, 0.3f, 0.2f, 0.5f, 0.3f }, 3, 0.9f,
          { 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f }, 0.1f, 51 },
        { "DUBB", "Frusna stabs", { 0.35f, 0.4f, 0.2f, 0.4f, 0.5f }, 0, { 0.1f, 0.3f, 0.2f, 0.5f, 0.3f }, 3, 0.9f,
          { 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.45f }, 0.15f, 52 },
        { "DUBB", "Mörker och rymd", { 0.25f, 0.4f, 0.15f, 0.5f, 0.6f }, 0, { 0.05f, 0.2f, 0.2f, 0.5f, 0.4f }, 4, 0.9f,
          { 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f }, 0.1f, 53 },
        { "DUBB", "Bandeko", { 0.3f, 0.45f, 0.2f, 0.45f, 0.75f }, 0, { 0.1f, 0.3f, 0.2f, 0.5f, 0.3f }, 3, 0.85f,
          { 0.0f, 0.45f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.0f, 0.5f }, 0.1f, 54 },
    };
    const auto& table = tv::recipeTable();
    // The row count is checked first, so the indexed loop never reads past either array.
    ASSERT_EQ (table.size(), std::size (rows));
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& r = table[i];
        const auto& e = rows[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (r.category.toStdString(), e.group);
        EXPECT_EQ (r.name.toStdString(), e.name);
        // Gathered in the same order as Row::build and Row::groove, so index k compares like with
        // like.
        const float build[] { r.galen, r.tathet, r.svang, r.lim, r.band };
        const float groove[] { r.ratchet, r.fyll, r.mutera, r.accent, r.pump };
        for (int k = 0; k < 5; ++k)
        {
            // EXPECT_EQ compares floats exactly, so even a change at the level of rounding in a
            // recipe value fails here.
            EXPECT_EQ (build[k], e.build[k]) << "build value " << k;
            EXPECT_EQ (groove[k], e.groove[k]) << "groove value " << k;
        }
        EXPECT_EQ (r.drift, e.drift);
        EXPECT_EQ (r.ettan, e.ettan);
        EXPECT_EQ (r.dejavu, e.dejavu);
        for (int k = 0; k < tv::numEffects; ++k)
            EXPECT_EQ (r.fx[k], e.fx[k]) << tv::effectIds()[(size_t) k];
        EXPECT_EQ (r.kaos, e.kaos);
        // Seeds are also checked against the group layout in the first test, so both tests have to
        // agree.
        EXPECT_EQ (r.seed, e.seed);
    }
}
