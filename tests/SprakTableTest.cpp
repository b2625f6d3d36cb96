// Whole-table checks of the Swedish-to-English rows and the lookup built on them.
#include "kit/Sprak.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
// Decodes the bytes as UTF-8 explicitly so Swedish letters survive.
juce::String fromUtf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Runs a test with English active and settled, and puts the flags back afterwards.
class EnglishActive : public ::testing::Test
{
protected:
    // Built before each test and destroyed after it, so English is active for exactly one test.
    testsupport::LanguageScope english { true };
};

juce::String leadingBlanks (const juce::String& s)
{
    // The leading whitespace is whatever trimStart removes: "  Läser" gives two blanks.
    return s.substring (0, s.length() - s.trimStart().length());
}

juce::String trailingBlanks (const juce::String& s)
{
    // The trailing whitespace is everything after the trimEnd length.
    return s.substring (s.trimEnd().length());
}

// The numbers of a text in order ("1/32 och 2-4" gives "1 32 2 4").
juce::String numbersOf (const juce::String& s)
{
    // Digits are copied. A blank is added only when a new run of digits starts and output is not
    // empty, so any run of non-digits becomes one blank and a leading number gets none.
    juce::String out;
    bool inNumber = false;
    for (auto c : s)
    {
        const bool digit = juce::CharacterFunctions::isDigit (c);
        if (digit && ! inNumber && out.isNotEmpty())
            out << " ";
        if (digit)
            out << juce::String::charToString (c);
        inNumber = digit;
    }
    return out;
}
} // namespace

TEST (SprakTable, RowsAreWellFormed)
{
    // The exact row count pins the table size; adding or removing a row means updating this number
    // and the index offsets in AboutRowsComeFirst.
    ASSERT_EQ (sprak::translationTable.size(), 373u);

    std::set<std::string> keys;
    for (const auto& row : sprak::translationTable)
    {
        ASSERT_NE (row.swedish, nullptr);
        ASSERT_NE (row.english, nullptr);
        const std::string sv (row.swedish), en (row.english);
        EXPECT_FALSE (sv.empty());
        EXPECT_FALSE (en.empty()) << sv;
        // A row whose English equals its Swedish would translate to itself.
        EXPECT_NE (sv, en);
        // set::insert reports false for a key already present.
        EXPECT_TRUE (keys.insert (sv).second) << "repeated key: " << sv;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (row.swedish, (int) sv.size())) << sv;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (row.english, (int) en.size())) << en;
    }

    for (const auto& row : sprak::translationTable)
    {
        // No English text, raw or trimmed, may itself be a Swedish key. Otherwise translating an
        // already-English text would change it again, and TranslatingTwiceChangesNothing relies on
        // that not happening.
        EXPECT_EQ (keys.count (row.english), 0u) << "English text is a key: " << row.english;
        EXPECT_EQ (keys.count (fromUtf8 (row.english).trim().toStdString()), 0u)
            << "trimmed English text is a key: " << row.english;
    }
}

// Each translation keeps its outer blanks, its line count, its digits in order and the five names,
// so texts glued to other parts still fit.
TEST (SprakTable, EnglishKeepsBlanksLineBreaksNumbersAndNames)
{
    for (const auto& row : sprak::translationTable)
    {
        const auto sv = fromUtf8 (row.swedish), en = fromUtf8 (row.english);
        SCOPED_TRACE (row.swedish);
        EXPECT_EQ (leadingBlanks (sv), leadingBlanks (en));
        EXPECT_EQ (trailingBlanks (sv), trailingBlanks (en));
        EXPECT_EQ (sv.indexOfChar ('\n') >= 0, en.indexOfChar ('\n') >= 0);
        // fromLines splits at line breaks, so a multi-line text must keep the same number of
        // lines.
        EXPECT_EQ (juce::StringArray::fromLines (sv).size(), juce::StringArray::fromLines (en).size());
        EXPECT_EQ (numbersOf (sv), numbersOf (en));
        for (const char* name : { "TORVA", "KUTTER", "SLUSS", "GRANIT", "SNURRAN" })
            EXPECT_EQ (sv.contains (name), en.contains (name)) << name;
    }
}

TEST (SprakTable, AboutRowsComeFirst)
{
    const auto& t = sprak::translationTable;
    // About rows fill indices 0 to numAboutRows - 1; the row right after them and the one 360
    // further on fix the order of the rest.
    EXPECT_STREQ (t[sprak::numAboutRows].swedish, "Klicka för att stänga");
    EXPECT_STREQ (t[sprak::numAboutRows + 360].swedish, "MIKROHUS");
    // aboutHeadline must give the same text as the first row's Swedish.
    EXPECT_STREQ (sprak::aboutHeadline(), t[0].swedish);
    EXPECT_STREQ (sprak::aboutStory()[1], "TORVA");
}

TEST_F (EnglishActive, TranslatingTwiceChangesNothing)
{
    for (const auto& row : sprak::translationTable)
    {
        // Each Swedish key maps to its row's English. Translating that result again, or the result
        // padded with blanks, returns it unchanged.
        const auto once = sprak::tr (row.swedish);
        EXPECT_EQ (once, fromUtf8 (row.english)) << row.swedish;
        EXPECT_EQ (sprak::tr (once), once) << row.swedish;
        EXPECT_EQ (sprak::tr (" " + once + " "), " " + once + " ") << row.swedish;
    }
}

TEST_F (EnglishActive, RowsWithFixedWording)
{
    const std::pair<const char*, const char*> rows[] = {
        { "Klicka för att stänga", "Click to close" },
        { "Spår ", "Track " },
        { "Sparad:", "Saved:" },
        { " takter", " bars" },
        { " takt", " bar" },
        { "·  takt", "·  bar" },
        { ":e takt", ". bar" },
        { "alltid på · senaste", "always on · last" },
        { "min · markera och dra ut", "min · select and drag out" },
        { "Dra ut markeringen till Bitwig som wav. Klick = spara i Musik/Kvarnstorm.",
          "Drag the selection into your DAW as wav. Click = save in Music/Kvarnstorm." },
        { "GULD", "GOLD" },
        { "TORVABIBLIOTEK", "TORVA LIBRARY" },
        { "Läser", "Reading" },
        { "av", "of" },
        { "Av", "Off" },
        { "AV", "OFF" },
        { "Visa i Finder", "Show in Finder" },
        { "steg", "steps" },
        { "röster", "voices" },
        { "SVÄNG", "GROOVE" },
        { "Sväng", "Groove" },
        { "LIM", "GLUE" },
        { "BAND", "TAPE" },
        { "BUSS", "BUS" },
        { "KNASIGT", "WONKY" },
        { "KAOS", "CHAOS" },
        { "ETTAN", "THE ONE" },
        { "RULLEN", "THE ROLL" },
        { "VÄVEN", "THE WEAVE" },
        { "RUNDGÅNG", "FEEDBACK LOOP" },
        { "BYGGE", "BUILD" },
        { "DAW:EN ANROPAR INTE PLUGINET", "THE DAW IS NOT CALLING THE PLUGIN" },
        { "SPELAR IN …", "RECORDING …" },
        { "LOOP-KAOS · GJUTERIET", "LOOP CHAOS · GJUTERIET" },
        { "HÄMTA SLUSS", "GET SLUSS" },
        { "EGEN", "CUSTOM" },
        { "909 RAK", "909 STRAIGHT" },
        { "MIKROHUS", "MICRO HOUSE" },
        // Texts whose English other views rely on.
        { "BIBLIOTEK", "LIBRARY" },
        { "★ FAVORITER", "★ FAVOURITES" },
        { "RENSA", "CLEAR" },
        { "TYST", "MUTE" },
        { "ÅTERKALLA", "RECALL" },
        { "Återkallat bokmärke", "Recalled bookmark" },
        { "Tryck IMPORTERA MAPP eller dra in en mapp med loopar här.\nTORVA lyssnar på varje fil och sorterar in den: "
          "trummor, perc, bas, ton och textur, med tempo.\nFilerna ligger kvar där de är.",
          "Press IMPORT FOLDER or drop a folder of loops here.\nTORVA listens to every file and sorts it: drums, perc, "
          "bass, tone and texture, with tempo.\nThe files stay where they are." },
    };

    for (const auto& [sv, en] : rows)
        EXPECT_EQ (sprak::tr (sv), fromUtf8 (en)) << sv;
}

TEST_F (EnglishActive, FailureMessagePrefixesHaveEnglishRows)
{
    // The processor puts a path after each of these; the prefix keeps its trailing blank.
    for (const char* prefix : { "Kunde inte läsa ", "Kunde inte spara SLUSS-takterna i ", "Kunde inte spara takten i ",
                                "Kunde inte spara biblioteket i " })
    {
        // Each prefix must become a text starting with "Could not " and keep its trailing blank,
        // so the appended path stays separate.
        const auto english = sprak::tr (prefix);
        EXPECT_NE (english, fromUtf8 (prefix));
        EXPECT_TRUE (english.startsWith ("Could not ")) << prefix;
        EXPECT_TRUE (english.endsWithChar (' ')) << prefix;
    }
}
