#include "engine/MathUtil.h"
#include "engine/TextUtil.h"

#include <gtest/gtest.h>

TEST (WrapMod, NegativeValuesWrapIntoRange)
{
    struct Case { int x, n, expected; };
    const Case cases[] = { { 0, 16, 0 }, { 17, 16, 1 }, { -1, 16, 15 }, { -16, 16, 0 }, { -17, 16, 15 }, { 5, 0, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (tv::wrapMod (c.x, c.n), c.expected) << c.x << " mod " << c.n;

    EXPECT_DOUBLE_EQ (tv::wrapMod (-0.25, 4.0), 3.75);
    EXPECT_DOUBLE_EQ (tv::wrapMod (std::nan (""), 4.0), 0.0);
    EXPECT_EQ (tv::wrapMod (int64_t { -5 }, int64_t { 4 }), 3);
}

TEST (Utf8, SwedishLettersSurvive)
{
    const auto s = tv::utf8 ("TÄTHET Å Ö");
    EXPECT_EQ (s.length(), 10);
    EXPECT_EQ (s.toStdString(), std::string ("TÄTHET Å Ö"));
}
