#include "engine/Recipes.h"
#include "engine/TextUtil.h"

#include <gtest/gtest.h>

#include <set>

TEST (RecipeTable, GroupsAreContiguousWithSeedsFollowingTheGroup)
{
    const auto& table = tv::recipeTable();
    const auto& groups = tv::recipeGroups();
    ASSERT_EQ (table.size(), 24u);
    ASSERT_EQ (groups.size(), 5u);

    const int expectedSizes[] = { 5, 5, 5, 5, 4 };
    size_t row = 0;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        for (int i = 0; i < expectedSizes[g]; ++i, ++row)
        {
            ASSERT_LT (row, table.size());
            EXPECT_EQ (table[row].category, groups[g]) << "row " << row;
            EXPECT_EQ (table[row].seed, 10 * int (g + 1) + i + 1) << "row " << row;
        }
    }
    EXPECT_EQ (row, table.size());
    EXPECT_EQ (groups[1].toStdString(), "SVÄNG");
    EXPECT_EQ (groups[3].toStdString(), "STÖK");
}

TEST (RecipeTable, EveryValueIsInItsParameterRange)
{
    std::set<juce::String> names;
    for (const auto& r : tv::recipeTable())
    {
        SCOPED_TRACE (r.name.toStdString());
        EXPECT_TRUE (r.name.isNotEmpty());
        EXPECT_TRUE (names.insert (r.name).second) << "duplicate name";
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
    for (int i = 0; i < tv::numEffects; ++i)
        EXPECT_FLOAT_EQ (r.fx[i], i == 1 ? 0.5f : 0.0f) << tv::effectIds()[(size_t) i];
}

TEST (RecipeTable, SwedishNamesAreDecodedFromUtf8)
{
    const auto& table = tv::recipeTable();
    EXPECT_EQ (table[4].name, tv::utf8 ("Tätt och hårt"));
    EXPECT_EQ (table[4].name.length(), 13);
    EXPECT_EQ (table[19].name.toStdString(), "Fullt kaos, landar ändå");
    EXPECT_EQ (table[22].name.toStdString(), "Mörker och rymd");
}
