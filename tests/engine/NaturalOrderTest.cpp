#include "engine/NaturalOrder.h"

#include "engine/TextUtil.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
int sign (int v) noexcept
{
    return (v > 0) - (v < 0);
}
} // namespace

// Every listing sorts with this order where it used JUCE's: it must give JUCE's answers exactly.
TEST (NaturalOrder, GivesJucesAnswerForEachKindOfText)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;             // case-insensitive
        int caseSensitiveOrder;
    };
    const Case cases[] = {
        { "loop 2", "loop 10", -1, -1 },
        { "loop 10", "loop 10", 0, 0 },
        { "123x", "123y", -1, -1 },          // an equal run, then the letters decide
        { "123 456 b", "123 456 a", 1, 1 },
        { "a007", "a07", -1, -1 },           // runs from '0' compare as fractions
        { "a0123b", "a0123c", -1, -1 },
        { "x1.5", "x1.10", -1, -1 },
        { "kick", "KICK", 0, 1 },
        { "b2", "B10", -1, 1 },
        { "a b", "a  b", 0, 0 },             // runs of blanks count as one
        { "a b", "ab", -1, -1 },
        { " a", "a", 0, 0 },
        { "a ", "a", 1, 1 },
        { "a\tb", "a b", 0, 0 },
        { "a-", "ab", -1, -1 },              // a letter or digit after anything else
        { "a_1", "a.1", 1, 1 },
        { "", "", 0, 0 },
        { "", "a", -1, -1 },
        { "9", "10", -1, -1 },
        { "00", "0", 1, 1 },
    };
    for (const auto& c : cases)
    {
        const auto a = tv::utf8 (c.a), b = tv::utf8 (c.b);
        SCOPED_TRACE (a + " | " + b);
        EXPECT_EQ (sign (tv::compareNatural (a, b)), c.order);
        EXPECT_EQ (sign (tv::compareNatural (b, a)), -c.order);
        EXPECT_EQ (sign (tv::compareNatural (a, b, true)), c.caseSensitiveOrder);
        EXPECT_EQ (sign (a.compareNatural (b)), c.order) << "the table is JUCE's order";
        EXPECT_EQ (sign (a.compareNatural (b, true)), c.caseSensitiveOrder) << "the table is JUCE's order";
    }
}

TEST (NaturalOrder, AgreesWithJuceOnRandomTextsOfDigitsBlanksAndLetters)
{
    const juce::String alphabet = tv::utf8 ("0019  \tabAB-.\xc3\x85\xc3\xa5");
    std::mt19937 random (20240611);
    const auto text = [&]
    {
        juce::String s;
        const int length = (int) (random() % 14);
        for (int i = 0; i < length; ++i)
            s += alphabet.substring ((int) (random() % (unsigned) alphabet.length())).substring (0, 1);
        return s;
    };
    for (int i = 0; i < 40000; ++i)
    {
        const auto a = text();
        // Half the pairs share a beginning, so runs of digits meet runs of digits.
        const auto b = (i % 2) == 0 ? text() : a.substring (0, (int) (random() % (unsigned) (a.length() + 1))) + text();
        const bool caseSensitive = (i % 3) == 0;
        ASSERT_EQ (sign (tv::compareNatural (a, b, caseSensitive)), sign (a.compareNatural (b, caseSensitive)))
            << "\"" << a << "\" | \"" << b << "\" case sensitive " << caseSensitive;
    }
}

// Texts sharing a run of digits: JUCE's comparison walks the run once from each of its digits.
TEST (NaturalOrder, TextsSharingAMillionDigitsCompareInOnePass)
{
    const auto digits = juce::String::repeatedString ("7", 1000000);
    const auto a = "kick " + digits + " 2", b = "kick " + digits + " 10";
    hostile::Watchdog watchdog ("comparison");
    EXPECT_LT (tv::compareNatural (a, b), 0);
    EXPECT_GT (tv::compareNatural (b, a), 0);
    EXPECT_EQ (tv::compareNatural (a, a), 0);
}
