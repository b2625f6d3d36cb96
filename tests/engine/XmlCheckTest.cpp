// The look at XML text before JUCE's parser sees it.
#include "engine/XmlCheck.h"
#include "engine/AudioFileCheck.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
bool safe (const std::string& text, int depth = 2)
{
    return tv::xmlTextIsSafe (text.data(), text.size(), depth);
}

// Raw bytes, not juce::String: some cases are not valid UTF-8 on purpose.
std::string nested (int levels)
{
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += "<a>";
    for (int i = 0; i < levels; ++i)
        out += "</a>";
    return out;
}

// The longer, overlong forms of an ASCII character: JUCE's UTF-8 pointer decodes each to c.
std::vector<std::string> overlongForms (char c)
{
    const auto v = (unsigned char) c;
    return { { (char) (0xc0 | (v >> 6)), (char) (0x80 | (v & 0x3f)) },
             { '\xe0', (char) (0x80 | (v >> 6)), (char) (0x80 | (v & 0x3f)) },
             { '\xf0', '\x80', (char) (0x80 | (v >> 6)), (char) (0x80 | (v & 0x3f)) } };
}
} // namespace

TEST (XmlCheck, RefusesWhatHangsOrCrashesTheParserAndPassesOurOwnFiles)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        // What the parser hangs, over-reads or overflows its stack on.
        { "processing instruction inside an element", "<a><?x?></a>", false },
        { "processing instruction before text", "<a>x<?y?>z</a>", false },
        { "processing instruction after the root", "<a/><?x?>", true }, // the parser never gets there
        { "hex reference at the end", "<a>&#x", false },
        { "hex reference at the end of a value", "<a b=\"&#x", false },
        { "decimal reference without its semicolon", "<a>&#12</a>", false },
        { "reference to nothing", "<a>&#;</a>", false },
        { "reference to zero", "<a>&#0;</a>", false },
        { "reference beyond what a string holds", "<a>&#x200000;</a>", false },
        { "reference beyond unicode, as a non-UTF-8 name gives", "<a>&#x1fffff;</a>", true },
        { "reference to a surrogate, as a non-UTF-8 name gives", "<a b='&#xd800;'/>", true },
        { "named entity", "<a>&nbsp;</a>", false },
        { "bare ampersand", "<a>fish & chips</a>", false },
        { "doctype", "<!DOCTYPE a [<!ENTITY x \"<a>\">]><a>&x;</a>", false },
        { "unterminated comment", "<a><!-- x</a>", false },
        { "unterminated cdata", "<a><![CDATA[ x</a>", false },
        { "unterminated value", "<a b=\"x></a>", false },
        { "unterminated root", "<a><b/>", false },
        { "attribute without a value hiding an instruction",
          "<a><b c d=\"0<?><e?>|f\"/></a>", false }, // the parser resumes inside the value
        { "stray characters in a tag", "<a $b=\"1\"/>", false },
        { "bracket inside a value", "<a b=\"<c>\"/>", false },
        { "comment inside a tag", "<a <!-- c --> b=\"1\"/>", false },
        { "deep nesting", nested (5000), false },
        { "UTF-8 sequence cut short before the end", "<a>\xe0>", false },
        { "UTF-8 lead byte swallowing a quote", "<a b=\"\xe0\">x<?y?>z\"/>", false },
        { "stray continuation byte", "<a>\x80</a>", false },
        { "three levels", nested (3), false },
        // What our own writers produce, and what the parser reads harmlessly.
        { "empty text", "", true },
        { "two levels", nested (2), true },
        { "header, comment and entities",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c -->\r\n<TORVA a=\"&amp;&lt;&GT;&quot;&apos;&#10;&#x1F600;\">"
          "<PARAM id=\"x\" value=\"0.5\"/><PARAM id='y'>t &amp; u<![CDATA[<?&]]><!-- & --></PARAM></TORVA>", true },
        { "multibyte text", "<a b=\"sn\xc3\xb6\">\xe2\x82\xac \xf0\x9f\x8e\xb5</a>", true },
        { "closing brackets inside values", "<a b=\"?>\" c='/>'><b d=\">/>\"/>  </a  >", true },
        { "gap before a name and spaces around equals", "< a b = '1'\r\n\tc=\"2\" ></a>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;

    // The text the parser sees ends at the first NUL, and so does the check.
    const char withNul[] = "<a>x</a>\0<?";
    EXPECT_TRUE (tv::xmlTextIsSafe (withNul, sizeof (withNul), 2));
    EXPECT_TRUE (safe (nested (40), 40));
}

TEST (XmlCheck, RefusesEverythingButStrictUtf8)
{
    // Every character the check looks for, in every overlong form, where the parser would take it
    // as markup: in text, in a value and in a tag.
    for (const char c : std::string ("<>&?!/=\"'#x;-[] \t\r\n"))
    {
        for (const auto& form : overlongForms (c))
        {
            SCOPED_TRACE (testing::Message() << "overlong '" << c << "' of " << form.size() << " bytes");
            ASSERT_EQ (juce::CharPointer_UTF8 (form.c_str()).getAndAdvance(), (juce::juce_wchar) c) << "what JUCE sees";
            EXPECT_FALSE (safe ("<a>x" + form + "y</a>"));
            EXPECT_FALSE (safe ("<a b=\"" + form + "\"/>"));
            EXPECT_FALSE (safe ("<a" + form + "b=\"1\"/>"));
        }
    }

    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const auto lt = overlongForms ('<')[0], amp = overlongForms ('&')[0], question = overlongForms ('?')[0];
    std::string deep = "<a>";
    for (int i = 0; i < 40000; ++i)
        deep += lt + "a>";
    for (int i = 0; i < 40000; ++i)
        deep += lt + "/a>";
    deep += "</a>";
    const Case cases[] = {
        // The parser's faults, reached through overlong forms the check saw as plain text.
        { "processing instruction behind an overlong '<'", "<a>x" + lt + "?y?>z</a>", false },
        { "processing instruction behind overlong '<' and '?'", "<a>x" + lt + question + "y?>z</a>", false },
        // The parser reads <a><b c="</a>&#x and runs past the end of the text on the reference.
        { "hex reference at the end behind overlong '<' and '&'", "<a>" + lt + "b c=\"</a>" + amp + "#x", false },
        { "deep nesting behind overlong '<'", deep, false },
        { "overlong NUL", "<a>\xc0\x80</a>", false },
        { "overlong U+07FF", "<a>\xe0\x9f\xbf</a>", false },
        { "overlong U+FFFF", "<a>\xf0\x8f\xbf\xbf</a>", false },
        { "first surrogate", "<a>\xed\xa0\x80</a>", false },
        { "last surrogate", "<a>\xed\xbf\xbf</a>", false },
        { "beyond U+10FFFF", "<a>\xf4\x90\x80\x80</a>", false },
        { "lead byte F5", "<a>\xf5\x80\x80\x80</a>", false },
        { "five-byte lead", "<a>\xf8\x88\x80\x80\x80</a>", false },
        { "lead byte FF", "<a>\xff</a>", false },
        { "continuation byte after a whole character", "<a>\xc3\xa5\xa5</a>", false },
        { "sequence cut short by the end", "<a/>\xf0\x9f\x8e", false },
        // The edges of what strict UTF-8 holds.
        { "U+0080", "<a>\xc2\x80</a>", true },
        { "U+0800", "<a>\xe0\xa0\x80</a>", true },
        { "U+D7FF", "<a>\xed\x9f\xbf</a>", true },
        { "U+E000", "<a>\xee\x80\x80</a>", true },
        { "U+10000", "<a>\xf0\x90\x80\x80</a>", true },
        { "U+10FFFF", "<a>\xf4\x8f\xbf\xbf</a>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;
}

TEST (XmlCheck, BinaryStatesUnpackLikeJuceAndRefuseHostileText)
{
    juce::XmlElement root ("TORVA");
    root.setAttribute ("pattern", juce::String::fromUTF8 ("sn\xc3\xb6 & <x>\n"));
    root.createNewChildElement ("PARAM")->setAttribute ("id", "gate");
    juce::MemoryBlock block;
    {
        // The layout copyXmlToBinary writes: magic, text length, UTF-8 text, terminator.
        const auto text = root.toString();
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
    }
    auto parsed = tv::checkedXmlFromBinary (block.getData(), (int) block.getSize(), 2);
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->isEquivalentTo (&root, false));

    auto hostile = [] (const char* text)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text));
        return b;
    };
    for (const char* text : { "<TORVA>x<?x?>y</TORVA>", "<TORVA a=\"&#x", "<TORVA><a><b/></a></TORVA>" })
    {
        const auto b = hostile (text);
        EXPECT_EQ (tv::checkedXmlFromBinary (b.getData(), (int) b.getSize(), 2), nullptr) << text;
    }
    EXPECT_EQ (tv::checkedXmlFromBinary (block.getData(), 8, 2), nullptr);
    EXPECT_EQ (tv::checkedXmlFromBinary (nullptr, 100, 2), nullptr);
}

namespace
{
using hostile::repeated;

// The most appends of `bytes` bytes each one value may take: the parser copies the value decoded
// so far for each, bytes * n * (n - 1) / 2 in all.
size_t appendsAtTheBudget (size_t bytes)
{
    size_t n = 1;
    while (bytes * (n + 1) * n / 2 <= tv::maxAttributeCopyBytes)
        ++n;
    return n;
}
} // namespace

TEST (XmlCheck, AttributeValuesCostTheParserNoMoreThanTheBudgetTogether)
{
    const auto n = appendsAtTheBudget (1), n4 = appendsAtTheBudget (4), half = appendsAtTheBudget (2);
    const auto value = [] (const std::string& content) { return "<a b=\"" + content + "\"/>"; };
    // Children each holding a value that costs half the budget.
    const auto halves = [&] (int count) { return "<r>" + repeated (value (repeated ("&lt;", half)), (size_t) count) + "</r>"; };
    const auto longPath = repeated ("&amp;", 4096);
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        { "one value at the budget", value (repeated ("&lt;", n)), true },
        { "one reference more", value (repeated ("&lt;", n + 1)), false },
        { "named entities in any case and decimal references", value (repeated ("&GT;&#60;", n / 2 + 1)), false },
        { "four-byte characters at the budget", value (repeated ("&#x1F600;", n4)), true },
        { "one four-byte character more", value (repeated ("&#x1F600;", n4 + 1)), false },
        // The plain run between two references is an append of its own.
        { "plain runs between references at the budget", value (repeated ("x&lt;", n / 2)), true },
        { "one plain run more", value (repeated ("x&lt;", n / 2) + "x"), false },
        { "two values of half the budget", halves (2), true },
        { "three values of half the budget", halves (3), false },
        { "three on one element", "<a b=\"" + repeated ("&lt;", half) + "\" c=\"" + repeated ("&lt;", half) + "\" d=\""
                                       + repeated ("&lt;", half) + "\"/>", false },
        // Element text is gathered without copying what came before.
        { "a million references in element text", "<a>" + repeated ("&lt;", 1000000) + "</a>", true },
        { "the largest state: eight slot paths of 4096 '&'", "<TORVA " + [&]
          {
              std::string attributes;
              for (int i = 0; i < 4; ++i)
                  attributes += "loop" + std::to_string (i) + "=\"" + longPath + "\" folder" + std::to_string (i) + "=\"" + longPath + "\" ";
              return attributes;
          }() + "pattern=\"" + repeated ("x&#10;", 64) + "\"/>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;
}

namespace
{
// Attributes named prefix0, prefix1, ... up to count, each with an empty value.
std::string distinctAttributes (const std::string& prefix, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += " " + prefix + std::to_string (i) + "=\"\"";
    return out;
}

// Elements named `element`, holding between them the attributes named prefix0 up to count, as
// many to a tag as a tag may hold.
std::string spread (const std::string& element, const std::string& prefix, int count)
{
    std::string out;
    for (int first = 0; first < count; first += tv::maxAttributesPerElement)
    {
        out += "<" + element;
        for (int i = first; i < std::min (count, first + tv::maxAttributesPerElement); ++i)
            out += " " + prefix + std::to_string (i) + "=\"\"";
        out += "/>";
    }
    return out;
}
} // namespace

TEST (XmlCheck, NamesTheParserPoolsStayWithinTheBound)
{
    const int bound = tv::maxDistinctNames;
    // The root's own name is one of them, and its children are named like it.
    const auto attributes = [] (int count) { return "<r>" + spread ("r", "a", count) + "</r>"; };
    // Elements named e0, e1, ... and `attributeNames` attribute names on elements named e0.
    const auto elements = [] (int count, int attributeNames)
    {
        std::string out = "<r>";
        for (int i = 0; i < count; ++i)
            out += "<e" + std::to_string (i) + "/>";
        return out + spread ("e0", "a", attributeNames) + "</r>";
    };
    std::string state = "<TORVA";
    for (int i = 0; i < 4; ++i)
        for (const char* key : { "loop", "folder" })
            state += " " + std::string (key) + std::to_string (i) + "=\"" + repeated ("&amp;", 4096) + "\"";
    state += distinctAttributes ("use", 4);
    state += " pattern=\"x\"" + distinctAttributes ("bank", 8)
             + " bankSel=\"0\" chainOn=\"1\" chainBars=\"4\" chain=\"0 1\" sceneA=\"\" sceneB=\"\">"
             + repeated ("<PARAM id=\"gate\" value=\"0.5\"/>", 40) + "</TORVA>";
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        { "attribute names at the bound", attributes (bound - 1), true },
        { "one name more", attributes (bound), false },
        { "element and attribute names at the bound together", elements (bound / 2, bound / 2 - 1), true },
        { "one element name more", elements (bound / 2 + 1, bound / 2 - 1), false },
        { "letter case makes a name of its own", "<r>" + spread ("r", "a", bound - 2) + "<r A0=\"\"/></r>", true },
        { "letter case past the bound", "<r>" + spread ("r", "a", bound - 1) + "<r A0=\"\"/></r>", false },
        // Names met again are looked up in the pool, not added.
        { "the names at the bound on many elements", "<r>" + repeated (spread ("e", "a", bound - 2), 20) + "</r>", true },
        { "a hundred thousand elements of three names", "<r>" + repeated ("<e a=\"1\" b=\"2\"/>", 100000) + "</r>", true },
        // The parser skips a closing tag's name without pooling it.
        { "closing tags of many names", "<r>" + [&]
          {
              std::string out;
              for (int i = 0; i < bound * 2; ++i)
                  out += "<e></c" + std::to_string (i) + ">";
              return out;
          }() + "</r>", true },
        { "the largest state we write", state, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;
}

// JUCE keeps every copy of an attribute named twice, and walks an element's attributes for each one
// it sets, finds or removes: a tag names each attribute once and holds at most the bound.
TEST (XmlCheck, TagsNameEachAttributeOnceAndHoldNoMoreThanTheBound)
{
    const int bound = tv::maxAttributesPerElement;
    const auto tag = [] (const std::string& name, int count) { return "<" + name + distinctAttributes ("a", count) + "/>"; };
    struct Case
    {
        const char* name;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        { "an attribute named twice", "<r a=\"1\" b=\"2\" a=\"3\"/>", false },
        { "named twice on a child", "<r><e a=\"1\"/><e a='1' a='1'/></r>", false },
        { "two hundred thousand copies of one", "<r" + repeated (" a=\"\"", 200000) + "/>", false },
        { "letter case tells two apart", "<r a=\"1\" A=\"2\"/>", true },
        { "a tag named like its attribute", "<a a=\"1\"><a a=\"1\"/></a>", true },
        { "the same names on every tag", "<r a=\"1\" b=\"2\">" + repeated ("<e a=\"1\" b=\"2\"/>", 1000) + "</r>", true },
        { "attributes at the bound", tag ("r", bound), true },
        { "one more", tag ("r", bound + 1), false },
        { "one more on a child", "<r>" + tag ("e", bound) + tag ("e", bound + 1) + "</r>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;
}

// JUCE's parser pools every name it reads and keeps those of finished documents until it collects,
// every thirty seconds; documents read one after another would each shift the names of all the
// documents before them. Every checked text, and every WAV whose XML the reader parses, has the
// pool let go of names no one holds first.
TEST (XmlCheck, EachCheckedDocumentFindsThePoolRidOfEarlierDocumentsNames)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto axmlWav = [] (const std::string& xml)
    { return hostile::wav ({ hostile::fmtChunk (1, 44100, 16), hostile::wavChunk ("axml", hostile::text (xml.c_str())),
                             hostile::wavChunk ("data", hostile::zeros (64)) }); };

    struct Door
    {
        const char* name;
        std::function<bool (const std::string& attributeName)> read;
    };
    const Door doors[] = {
        { "a text", [] (const std::string& n) { return tv::parseCheckedXml ("<a " + n + "=\"1\"/>", 2) != nullptr; } },
        { "a state block", [] (const std::string& n)
          {
              const juce::String text ("<TORVA " + n + "=\"1\"/>");
              juce::MemoryBlock block;
              juce::MemoryOutputStream out (block, false);
              out.writeInt (0x21324356); // the layout copyXmlToBinary writes, as above
              out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
              out << text;
              out.writeByte (0);
              out.flush();
              return tv::checkedXmlFromBinary (block.getData(), (int) block.getSize(), 2) != nullptr;
          } },
        { "a WAV's axml chunk", [&] (const std::string& n)
          {
              const auto file = axmlWav ("<ebuCoreMain " + n + "=\"1\"/>");
              return (bool) tv::CheckedReader::open (formats, file.getData(), file.getSize());
          } },
    };
    auto& pool = juce::StringPool::getGlobalPool();
    const auto pooledCopyOf = [&pool] (const juce::String& s) { return pool.getPooledString (s).getCharPointer().getAddress(); };
    for (const auto& door : doors)
    {
        SCOPED_TRACE (door.name);
        pool.garbageCollect(); // and its own collection waits thirty seconds from here
        // A copy of the earlier document's name with a block of its own: the pool hands back its
        // own copy while it holds the name, and takes this one once it has let its own go.
        const juce::String earlier ("poolProbeEarlier" + juce::String ((int) (&door - doors)));
        ASSERT_TRUE (door.read (earlier.toStdString()));
        ASSERT_NE (pooledCopyOf (earlier), earlier.getCharPointer().getAddress());
        ASSERT_TRUE (door.read ("poolProbeLater"));
        EXPECT_EQ (pooledCopyOf (earlier), earlier.getCharPointer().getAddress());
    }
}
