// The index text written and read directly, checked against the JUCE tree it stands in for: the
// writer byte for byte against XmlElement::writeTo, the reader field for field against the
// checked juce::XmlDocument reading of the same bytes.
#include "LibraryTestSupport.h"

#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"
#include "library/LibraryIndexText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using librarytest::makeEntry;
using tv::LibraryEntry;
namespace indextext = tv::indextext;

namespace
{
// The index as a juce::XmlElement tree renders it.
std::string treeText (const std::vector<LibraryEntry>& entries)
{
    juce::XmlElement root ("TORVABIBLIOTEK");
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) // prepended: appending is quadratic
    {
        const auto& e = *it;
        // prependChildElement hands ownership of x to root, which deletes it along with itself.
        auto* x = new juce::XmlElement ("LJUD");
        root.prependChildElement (x);
        // The attributes are set in the order path, name, cat, bpm, sek, fav, and writeTo emits
        // them in that order, so the writer under test must keep the same order to match byte for
        // byte.
        x->setAttribute ("path", e.path);
        x->setAttribute ("name", e.name);
        x->setAttribute ("cat", e.category);
        // Both floats are widened to double so the double overload of setAttribute formats them;
        // the text the writer produces must equal that formatting.
        x->setAttribute ("bpm", (double) e.bpm);
        x->setAttribute ("sek", (double) e.seconds);
        // fav is written only for favourites, and then as "1"; an unmarked entry has no fav
        // attribute at all.
        if (e.favourite)
            x->setAttribute ("fav", "1");
    }
    juce::MemoryOutputStream out;
    root.writeTo (out);
    // The size is taken from the stream rather than from a terminator, so any NUL in the output is
    // kept and compared.
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// The index as the checked JUCE parser reads the file's bytes.
bool treeRead (const std::string& bytes, std::vector<LibraryEntry>& out)
{
    // A null root means the checked parser refused the bytes; the read then fails with out
    // untouched.
    const auto root = tv::parseCheckedXml (juce::String::createStringFromData (bytes.data(), (int) bytes.size()), 2);
    if (root == nullptr)
        return false;
    // A value that is not finite or lies beyond the float range becomes 0. For example, 1e39 and
    // inf give 0, while 3.4e38 narrows to a float.
    auto finite = [] (double v)
    { return std::isfinite (v) && std::abs (v) <= (double) std::numeric_limits<float>::max() ? (float) v : 0.0f; };
    // Every child element is visited whatever its tag name, so a foreign child that has a path is
    // read as an entry too.
    for (auto* e : root->getChildIterator())
    {
        const auto path = e->getStringAttribute ("path");
        if (path.isEmpty())
            continue;
        // A missing name falls back to the name taken from the path. A missing cat becomes 5, and
        // a present one is clamped into 0..5, so cat="9" gives 5 and cat="-3" gives 0.
        out.push_back (makeEntry (path, e->hasAttribute ("name") ? e->getStringAttribute ("name") : tv::nameFromPath (path),
                              e->hasAttribute ("cat") ? juce::jlimit (0, 5, e->getIntAttribute ("cat")) : 5,
                              finite (e->getDoubleAttribute ("bpm")), finite (e->getDoubleAttribute ("sek")),
                              e->getBoolAttribute ("fav")));
    }
    // Entries have already been appended when the root name is checked, so a foreign root still
    // yields its entries alongside a false verdict.
    return root->hasTagName ("TORVABIBLIOTEK");
}

std::string written (const std::vector<LibraryEntry>& entries)
{
    juce::MemoryOutputStream text;
    // A failed write is recorded as a test failure, but whatever text was produced is still
    // returned and compared.
    EXPECT_TRUE (indextext::write (entries, text));
    return std::string (static_cast<const char*> (text.getData()), text.getDataSize());
}

// Where two long texts first differ, with a little of each around it.
void expectSameText (const std::string& got, const std::string& want)
{
    if (got == want)
        return;
    size_t at = 0;
    // If one text is a prefix of the other, the loop stops at the shorter length and that length
    // is reported.
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // The excerpt starts 40 bytes before the difference when it can. A difference at byte 100
    // shows bytes 60..139 of each text, and substr clips at the end.
    const auto from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "first difference at byte " << at << "\n got: " << got.substr (from, 80) << "\nwant: " << want.substr (from, 80);
}

void expectSameEntries (const std::vector<LibraryEntry>& got, const std::vector<LibraryEntry>& want)
{
    // ASSERT_EQ leaves this function on a size mismatch, which keeps the indexing below in bounds.
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (got[i].path.toStdString(), want[i].path.toStdString());
        EXPECT_EQ (got[i].name.toStdString(), want[i].name.toStdString());
        EXPECT_EQ (got[i].category, want[i].category);
        // The floats are compared by their bits, so 0.0 and -0.0 count as different and equal NaN
        // patterns count as the same, which == would get wrong both ways.
        EXPECT_EQ (std::memcmp (&got[i].bpm, &want[i].bpm, sizeof (float)), 0) << got[i].bpm << " " << want[i].bpm;
        EXPECT_EQ (std::memcmp (&got[i].seconds, &want[i].seconds, sizeof (float)), 0) << got[i].seconds << " " << want[i].seconds;
        EXPECT_EQ (got[i].favourite, want[i].favourite);
    }
}

// Reads with the index reader and with the tree, expecting the same entries and verdict.
void expectReadLikeTheTree (const std::string& bytes)
{
    // The entries and the verdict are both compared even when both readers fail, so whatever a
    // reader appends before refusing must match too.
    std::vector<LibraryEntry> got, want;
    got.push_back (makeEntry ("/already/there.wav", "there", 1, 0, 0, false)); // kept: entries are appended
    want = got;
    // In a block of exactly its size, so a read past the end shows under the address sanitizer.
    const std::vector<char> exact (bytes.begin(), bytes.end());
    // Only the index reader gets the exact-size copy; the tree reads the original string.
    const bool ours = indextext::read (exact.data(), exact.size(), got);
    EXPECT_EQ (ours, treeRead (bytes, want));
    expectSameEntries (got, want);
}

// Only the verdict of readDirect is wanted here; the entries it reads are thrown away.
indextext::Direct direct (const std::string& bytes)
{
    std::vector<LibraryEntry> ignored;
    return indextext::readDirect (bytes.data(), bytes.size(), ignored);
}

float floatFromBits (juce::uint32 bits)
{
    // Going through memcpy reinterprets the bits without breaking aliasing rules. For example,
    // bits 1 give the smallest positive denormal.
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

// Names and numbers that exercise every escape, the line wrapping and every number format.
std::vector<LibraryEntry> awkwardEntries()
{
    const auto inf = std::numeric_limits<float>::infinity();
    // Besides the escapes, these entries carry -0.0, a denormal, NaN, both infinities and
    // categories outside 0..5, so the written text keeps values the reader later clamps or zeroes.
    return {
        makeEntry ("/home/a b/Loops/kick 01.wav", "kick 01", 0, 120.0f, 8.0f, true),
        makeEntry ("/x/&<>\"'.wav", "&<>\"'", 1, 127.5f, 0.333f, false),
        makeEntry ("C:\\Loops\\tab\there\nline\rcr.aif", "tab\there\nline\rcr", 2, 0.1f, 1234.5678f, true),
        makeEntry (tv::utf8 ("/Ljud/Åsa öl är gött – “citat” ✓.wav"), tv::utf8 ("Åsa öl är gött – “citat” ✓"), 3, 99.99f, 59.999f, false),
        makeEntry (tv::utf8 ("/emoji/🥁🎹 \xe4\xb8\xad\xe6\x96\x87.flac"), tv::utf8 ("🥁🎹 中文"), 4, 1.0e-5f, 1.5e-5f, false),
        makeEntry ("/empty/name.wav", "", 5, 0.0f, -0.0f, false),
        makeEntry ("/controls/\x01\x1f\x7f.wav", "`^<!-- -->?", -7, 999999.9f, 1.0e6f, true),
        makeEntry ("/big/" + juce::String::repeatedString (tv::utf8 ("lång väg & \"citat\" "), 40), "x", 2147483647, 3.4e38f, -3.4e38f, false),
        makeEntry ("/special/numbers.wav", "n", -2147483647 - 1, inf, -inf, false),
        makeEntry ("/special/nan.wav", "n", 3, std::numeric_limits<float>::quiet_NaN(), floatFromBits (1), true),
        // Exactly halfway between two printed values at the decimals JUCE writes: rounds to even.
        makeEntry ("/ties.wav", "t", 0, 1.0f + std::ldexp (1.0f, -16), 100.0f + std::ldexp (1.0f, -16), false),
        makeEntry ("/n", "short", 0, 0.00012f, 0.0123f, false),
        makeEntry ("/m", "minus", 1, -0.5f, -123.25f, false),
    };
}
} // namespace

TEST (LibraryIndexText, WritesWhatTheXmlTreeWritesAndReadsItBack)
{
    // Even an empty library must produce the same root-only text as the tree.
    expectSameText (written ({}), treeText ({}));
    auto entries = awkwardEntries();
    // A name longer than the chunks the text goes out in.
    entries.push_back (makeEntry ("/long", juce::String::repeatedString (tv::utf8 ("å&x"), 40000), 0, 1, 1, false));
    // A name JUCE made of bytes that are no UTF-8: its characters are escaped all the same, and
    // they read back as the same bytes, so one such file never costs the whole index.
    const auto notUtf8 = makeEntry (juce::String (juce::CharPointer_UTF8 ("/a\xed\xa0\x80" "b\xf7\xbf\xbf\xbf.wav")), "s", 1, 0, 0, false);
    entries.push_back (notUtf8);
    {
        // The non-UTF-8 entry is first checked alone: it must be written, read back unchanged, and
        // read the same way by the tree.
        const auto text = written ({ notUtf8 });
        std::vector<LibraryEntry> back;
        EXPECT_TRUE (indextext::read (text.data(), text.size(), back));
        expectSameEntries (back, { notUtf8 });
        expectReadLikeTheTree (text);
    }
    // The whole list is compared first, and then each entry alone, so a difference can be traced
    // to a single entry.
    expectSameText (written (entries), treeText (entries));
    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.path);
        expectSameText (written ({ e }), treeText ({ e }));
    }

    // Numbers of every size and shape: random bit patterns (NaN, infinities and denormals among
    // them) and random values of the ranges tempos and lengths have, each with path lengths that
    // move the line wrapping about.
    juce::Random random (42);
    // The fixed seed 42 makes the 20000 entries the same on every run.
    std::vector<LibraryEntry> many;
    for (int i = 0; i < 20000; ++i)
    {
        // Random bits can be any float, including NaN, infinities and denormals.
        const float bits = floatFromBits ((juce::uint32) random.nextInt());
        // nextInt on the range {-6, 7} gives an exponent from -6 to 6, so plain lies between 0 and
        // 10^7.
        const float plain = random.nextFloat() * std::pow (10.0f, (float) random.nextInt ({ -6, 7 }));
        // The path grows by 0..59 x's to move the line wrapping. Even entries take bpm from random
        // bits and odd ones a plain value, every third takes seconds as -plain, and every fifth is
        // a favourite.
        many.push_back (makeEntry ("/p/" + juce::String::repeatedString ("x", random.nextInt (60)), juce::String (i),
                               random.nextInt(), i % 2 == 0 ? bits : plain, i % 3 == 0 ? -plain : bits, i % 5 == 0));
    }
    const auto text = written (many);
    expectSameText (text, treeText (many));
    // The same large text also goes through both readers, so the reader is checked on every number
    // format the writer produced.
    expectReadLikeTheTree (text);
}

TEST (LibraryIndexText, ReadsWhatTheXmlTreeReads)
{
    const auto ours = written (awkwardEntries());
    // The header and root tags below are used to build hand-made files around the entries each
    // case needs.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    const auto open = header + "<TORVABIBLIOTEK>";
    const std::string close = "</TORVABIBLIOTEK>\r\n";
    struct Case
    {
        const char* what;
        std::string text;
        bool readDirectly; // the plain form the fast reader takes itself
    };
    // Each case is checked twice: whether readDirect takes it without answering notPlain, and
    // whether read gives the tree's entries and verdict.
    const Case cases[] = {
        { "our own file", ours, true },
        { "an empty library", written ({}), true },
        { "attributes reordered, missing and unknown",
          open + "<LJUD fav='yes' sek=\"2.5\" x=\"&amp;&#x1F600;\" path=\"/a/b.c.wav\"/>\n"
                 "<LJUD cat=\"3\" path=\"C:\\Loops\\kick 01.wav\"/><LJUD name=\"no path\" cat=\"1\"/>\n"
                 "<LJUD path=\"\" name=\"empty path\"/>" + close,
          true },
        { "as many attributes as a tag may hold",
          open + "<LJUD path=\"/a\" name=\"n\"" + [] {
              // Attributes x2 up to the limit minus one, added to path and name, make exactly
              // maxAttributesPerElement attributes.
              std::string more;
              for (int i = 2; i < tv::maxAttributesPerElement; ++i)
                  more += " x" + std::to_string (i) + "=\"\"";
              return more;
          }() + "/>" + close, true },
        { "numbers and marks in every form",
          open + "<LJUD path=\"/1\" cat=\"  +2x\" bpm=\" 1e3\" sek=\"-0\" fav=\" true\"/>"
                 "<LJUD path=\"/2\" cat=\"-3\" bpm=\".5\" sek=\"nan\" fav=\"Y\"/>"
                 "<LJUD path=\"/3\" cat=\"9\" bpm=\"inf\" sek=\"1e39\" fav=\"0\"/>"
                 "<LJUD path=\"/4\" cat=\"abc\" bpm=\"0x10\" sek=\"12.5abc\" fav=\"\"/>"
                 "<LJUD path=\"/5\" cat=\"99999999999\" bpm=\"&#49;&#50;0\" sek=\"  7\" fav=\"&#x74;rue\"/>"
                 "<LJUD path=\"/6\" bpm=\"-0\" sek=\"-0.0\"/><LJUD path=\"/7\" bpm=\"007.50\" sek=\"1.\"/>"
                 "<LJUD path=\"/8\" bpm=\"0.00012000000424450263\" sek=\"123456789012345678.5\"/>"
                 "<LJUD path=\"/9\" bpm=\"12345678901234567890\" sek=\"-.5\"/>"
                 "<LJUD path=\"/10\" bpm=\"0.000000000000000000001\" sek=\"1e400\"/>"
                 "<LJUD path=\"/11\" bpm=\"0.0000000000000000000000000000000000000000000000001\" sek=\"99.9999999999999999999\"/>" + close,
          true },
        { "entities and raw characters in values",
          open + "<LJUD path=\"/&lt;&gt;&amp;&quot;&apos;&#0065;&#x00e5;&#X1f941;\" name='a\"b>c\td\r\ne'/>" + close, true },
        { "spacing, quotes, comments, a foreign child tag",
          "<!-- before -->\n<?pi x?>\n<TORVABIBLIOTEK version=\"2\" >\t<!-- a comment -->\n"
          "  <OTHER\n path = 'x' \tname\n=\n\"y\"/><LJUD path=\"/q\"name=\"z\"/>  </TORVABIBLIOTEK  >trailing",
          true },
        { "a byte order mark", "\xef\xbb\xbf" + ours, true },
        { "a foreign root", "<html><LJUD path=\"/a/one.wav\"/><body/></html>", true },
        { "a self-closing foreign root", "<x/>", true },
        { "our root in other letter case", "<torvaBibliotek><LJUD path=\"/a/one.wav\"/></torvaBibliotek>", true },
        // Forms only the JUCE parser reads.
        { "upper-case entities", open + "<LJUD path=\"/&AMP;&Lt;\"/>" + close, false },
        { "a child with content", open + "<LJUD path=\"/a\">text<!-- c --></LJUD><LJUD path=\"/b\"/>" + close, false },
        { "text between entries", open + "x<LJUD path=\"/a\"/>&amp;<![CDATA[<LJUD path=\"/c\"/>]]>" + close, false },
        { "a gap before the tag name", open + "< LJUD path=\"/a\"/>" + close, false },
        { "a non-ASCII tag name", open + "<LJUDå path=\"/a\"/>" + close, false },
        { "Latin-1 bytes", open + "<LJUD path=\"/\xe5\xe4\xf6.wav\"/>" + close, false },
        { "a NUL after the root", ours + std::string (1, '\0') + "junk", false },
        { "a mismatched closing tag", open + "<LJUD path=\"/a\"/></OTHER>", true },
        // Refused: what the JUCE parser could hang or crash on, and broken files.
        { "processing instruction in the root", open + "<LJUD path=\"/a.wav\"/>x<?y?>z" + close, false },
        { "a processing instruction between entries", open + "<LJUD path=\"/a.wav\"/><?y?>" + close, false },
        { "character reference at the end", open + "<LJUD path=\"/a.wav\" name=\"&#x", false },
        { "character references out of range", open + "<LJUD path=\"/&#0;&#2097152;&#x123456789;\"/>" + close, false },
        { "a letter in a decimal reference", open + "<LJUD path=\"/&#1a;\"/>" + close, false },
        { "an unknown entity", open + "<LJUD path=\"/a&nbsp;b\"/>" + close, false },
        { "deep nesting", "<TORVABIBLIOTEK>" + juce::String::repeatedString ("<LJUD>", 100).toStdString() + close, false },
        { "a document type", "<!DOCTYPE x [<!ENTITY e \"<LJUD path='/e'/>\">]>" + open + "&e;" + close, false },
        { "a raw < in a value", open + "<LJUD path=\"/a<b\"/>" + close, false },
        { "an attribute named twice", open + "<LJUD path=\"/p\" path=\"/second\" name=\"a\"/>" + close, false },
        { "an unknown attribute named twice", open + "<LJUD path=\"/p\" x=\"1\" x=\"2\"/>" + close, false },
        { "an attribute named twice on the root", "<TORVABIBLIOTEK v=\"1\" v=\"2\"><LJUD path=\"/p\"/>" + close, false },
        { "more attributes than a tag may hold",
          open + "<LJUD path=\"/a\"" + [] {
              // Attributes x1 up to the limit, added to path, make one more than
              // maxAttributesPerElement.
              std::string more;
              for (int i = 1; i < tv::maxAttributesPerElement + 1; ++i)
                  more += " x" + std::to_string (i) + "=\"\"";
              return more;
          }() + "/>" + close, false },
        { "an unterminated value", open + "<LJUD path=\"/a/>" + close, false },
        { "no closing root", open + "<LJUD path=\"/a\"/>", false },
        { "cut short", ours.substr (0, ours.size() / 2), false },
        { "a cut UTF-8 sequence", open + "<LJUD path=\"/\xc3\"/>" + close, false },
        { "an overlong UTF-8 sequence", open + "<LJUD path=\"/\xc0\xaf\"/>" + close, false },
        { "junk before the root", "junk" + ours, false },
        { "empty", "", false },
        { "only a byte order mark", "\xef\xbb\xbf", false },
        { "white space only", " \r\n", false },
        { "one byte", "<", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A case counts as read directly whenever readDirect answers anything other than notPlain.
        EXPECT_EQ (direct (c.text) != indextext::Direct::notPlain, c.readDirectly);
        expectReadLikeTheTree (c.text);
    }
}

TEST (LibraryIndexText, DamagedFilesReadLikeTheXmlTree)
{
    // Our own file with bytes changed, dropped and inserted at random: whichever reader takes each
    // variant, it reads what the tree reads.
    const auto entries = awkwardEntries();
    // Only the first six awkward entries are used, which keeps each damaged text short.
    const auto ours = written ({ entries.begin(), entries.begin() + 6 });
    // The replacement bytes are the markup characters that change how XML parses, a NUL, and the
    // two bytes of a two-byte UTF-8 character.
    const char specials[] = { '<', '>', '&', '"', '\'', '/', '=', ' ', '#', ';', '!', '?', '-', 'x', '\0', '\xc3', '\xa5' };
    juce::Random random (7);
    for (int i = 0; i < 3000; ++i)
    {
        auto text = ours;
        // nextInt(3) gives 0..2, so each variant gets 1 to 3 edits. The loop body runs exactly
        // that many times.
        for (int edits = 1 + random.nextInt (3); --edits >= 0;)
        {
            // The position is drawn below the current size, so it always names an existing byte to
            // change, erase or insert before.
            const auto at = (size_t) random.nextInt ((int) text.size());
            const char c = specials[random.nextInt ((int) sizeof (specials))];
            switch (random.nextInt (3))
            {
                case 0: text[at] = c; break;
                case 1: text.erase (at, 1); break;
                default: text.insert (at, 1, c); break;
            }
        }
        SCOPED_TRACE (text);
        expectReadLikeTheTree (text);
        // Stopping at the first failing variant keeps the report down to one traced text.
        if (HasFailure())
            return;
    }
}
