#include "engine/NaturalOrder.h"

namespace tv
{
namespace
{
using Text = juce::String::CharPointerType;

// JUCE tests each character of a run with iswdigit, which the C standard holds true only for '0' to
// '9' in every locale: a test of the byte gives the same answer without a call into the C library
// for every character. A run is walked byte by byte, since no byte of a longer UTF-8 sequence is an
// ASCII digit.
bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Two runs of digits, neither starting with '0', as numbers: the longer run is the larger number;
// of two equally long ones the first digit that differs decides. 0 when the runs are equal, with
// length set to theirs.
int compareNumbers (const char* a, const char* b, size_t& length) noexcept
{
    for (int bias = 0;; ++a, ++b, ++length)
    {
        const bool digitX = isDigit (*a), digitY = isDigit (*b);
        if (! digitX && ! digitY)
            return bias;
        if (! digitX)
            return -1;
        if (! digitY)
            return 1;
        if (*a != *b && bias == 0)
            bias = *a < *b ? -1 : 1;
    }
}

// Two runs of digits of which one starts with '0', digit by digit as fractions: the first digit
// that differs decides, then the shorter run goes first. 0 when the runs are equal, with length set
// to theirs.
int compareFractions (const char* a, const char* b, size_t& length) noexcept
{
    for (;; ++a, ++b, ++length)
    {
        const bool digitX = isDigit (*a), digitY = isDigit (*b);
        if (! digitX && ! digitY)
            return 0;
        if (! digitX)
            return -1;
        if (! digitY)
            return 1;
        if (*a != *b)
            return *a < *b ? -1 : 1;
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

        const char* digitsA = a.getAddress();
        const char* digitsB = b.getAddress();
        if (isDigit (*digitsA) && isDigit (*digitsB))
        {
            size_t run = 0;
            const int numbers = *digitsA == '0' || *digitsB == '0' ? compareFractions (digitsA, digitsB, run)
                                                                   : compareNumbers (digitsA, digitsB, run);
            if (numbers != 0)
                return numbers;
            // Equal runs: JUCE's comparison steps through them a digit at a time, comparing what is
            // left of each run again at every step, and finds it equal every time. They are passed
            // over at once, which leaves both texts where that walk would.
            a = Text (digitsA + run);
            b = Text (digitsB + run);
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
