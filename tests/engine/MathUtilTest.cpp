#include "engine/MathUtil.h"
#include "engine/TextUtil.h"
#include "support/HostileFiles.h"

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

// Exponents of more than nine digits are cut for JUCE's number reader; nothing else changes.
TEST (CutLongExponents, OnlyExponentsBeyondNineDigitsChange)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        { "1e4294967301", "1e999999999" },
        { "-2.5E-0012345678901x", "-2.5E-00999999999x" },
        { "1e+99999999999 e1234567890", "1e+999999999 e999999999" },
        { "1e999999999", "1e999999999" },
        { "1e0000000000000000005", "1e0000000000000000005" },
        { "120.5", "120.5" },
        { "  -3.25e2 bpm", "  -3.25e2 bpm" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ (tv::cutLongExponents (text), std::string (c.text) != c.expected) << c.text;
        EXPECT_EQ (text, c.expected);
    }
}

// A text made of nothing but long exponents is cut in one pass: cutting each in place moved the
// rest of the text every time, minutes for twenty megabytes.
TEST (CutLongExponents, ATextOfManyLongExponentsIsCutInOnePass)
{
    const size_t count = 2000000;
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += i % 2 == 0 ? "e1111111111" : "E-00012345678901";
    hostile::Watchdog watchdog ("cutting two million exponents");
    EXPECT_TRUE (tv::cutLongExponents (text));
    std::string expected;
    for (size_t i = 0; i < count; ++i)
        expected += i % 2 == 0 ? "e999999999" : "E-000999999999";
    EXPECT_EQ (text, expected);
}

// No file system opens a path of PATH_MAX bytes or more. A name's own limit is the file system's:
// exFAT, NTFS and HFS+ hold 255 UTF-16 units, up to 765 bytes, so longer names than ext4's pass.
TEST (PathFitsFileSystem, PathsUpToTheSystemsLimit)
{
    const auto name = [] (size_t bytes) { return std::string (bytes, 'n'); };
    const auto letters = [] (const char* letter, int n) { std::string s; for (int i = 0; i < n; ++i) s += letter; return s; };
    const auto deep = [] (size_t bytes) { std::string p; while (p.size() < bytes) p += "/a"; return p.substr (0, bytes); };
    struct Case
    {
        const char* what;
        std::string path;
        bool fits;
    };
    const Case cases[] = {
        { "an ordinary path", "/home/a/Music/kick 01.wav", true },
        { "empty", "", true },
        { "a path of the longest length", deep (tv::maxPathBytes), true },
        { "one byte longer", deep (tv::maxPathBytes + 1), false },
        { "megabytes of names", deep (4000000), false },
        { "a name longer than ext4 takes", "/x/" + name (256) + "/y.wav", true },
        { "a name of 128 Cyrillic letters", "/x/" + letters ("\xd0\xb4", 128) + ".wav", true },
        { "a name of 255 UTF-16 units of three bytes each", "/x/" + letters ("\xe9\x9f\xb3", 255), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::pathFitsFileSystem (juce::String::fromUTF8 (c.path.data(), (int) c.path.size())), c.fits) << c.what;
}
