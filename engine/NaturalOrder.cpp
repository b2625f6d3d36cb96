#include "engine/NaturalOrder.h"

namespace tv
{
namespace
{
using Text = juce::String::CharPointerType;

bool isDigit (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::isDigit (c);
}

// Two runs of digits, neither starting with '0', as numbers: the longer run is the larger number;
// of two equally long ones the first digit that differs decides. 0 when the runs are equal.
int compareNumbers (Text a, Text b) noexcept
{
    for (int bias = 0;;)
    {
        const auto x = a.getAndAdvance(), y = b.getAndAdvance();
        const bool digitX = isDigit (x), digitY = isDigit (y);
        if (! digitX && ! digitY)
            return bias;
        if (! digitX)
            return -1;
        if (! digitY)
            return 1;
        if (x != y && bias == 0)
            bias = x < y ? -1 : 1;
    }
}

// Two runs of digits of which one starts with '0', digit by digit as fractions: the first digit
// that differs decides, then the shorter run goes first. 0 when the runs are equal.
int compareFractions (Text a, Text b) noexcept
{
    for (;;)
    {
        const auto x = a.getAndAdvance(), y = b.getAndAdvance();
        const bool digitX = isDigit (x), digitY = isDigit (y);
        if (! digitX && ! digitY)
            return 0;
        if (! digitX)
            return -1;
        if (! digitY)
            return 1;
        if (x != y)
            return x < y ? -1 : 1;
    }
}
} // namespace

int compareNatural (const juce::String& first, const juce::String& second, bool caseSensitive) noexcept
{
    auto a = first.getCharPointer(), b = second.getCharPointer();
    for (bool firstPass = true;; firstPass = false)
    {
        const bool spaceA = a.isWhitespace(), spaceB = b.isWhitespace();
        if (! firstPass && spaceA != spaceB)
        {
            if (a.isEmpty())
                return -1;
            if (b.isEmpty())
                return 1;
            return spaceB ? 1 : -1;
        }
        if (spaceA)
            a = a.findEndOfWhitespace();
        if (spaceB)
            b = b.findEndOfWhitespace();

        if (a.isDigit() && b.isDigit())
        {
            const int numbers = *a == '0' || *b == '0' ? compareFractions (a, b) : compareNumbers (a, b);
            if (numbers != 0)
                return numbers;
            // Equal runs: JUCE's comparison steps through them a digit at a time, comparing what is
            // left of each run again at every step, and finds it equal every time. They are passed
            // over at once, which leaves both texts where that walk would.
            while (a.isDigit())
            {
                ++a;
                ++b;
            }
            continue;
        }

        auto x = a.getAndAdvance(), y = b.getAndAdvance();
        if (x != y && ! caseSensitive)
        {
            x = juce::CharacterFunctions::toUpperCase (x);
            y = juce::CharacterFunctions::toUpperCase (y);
        }
        if (x == y)
        {
            if (x == 0)
                return 0;
            continue;
        }
        const bool letterOrDigitX = juce::CharacterFunctions::isLetterOrDigit (x);
        const bool letterOrDigitY = juce::CharacterFunctions::isLetterOrDigit (y);
        if (letterOrDigitY && ! letterOrDigitX)
            return -1;
        if (letterOrDigitX && ! letterOrDigitY)
            return 1;
        return x < y ? -1 : 1;
    }
}
} // namespace tv
