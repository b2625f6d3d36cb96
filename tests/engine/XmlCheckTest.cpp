// The look at XML text before JUCE's parser sees it.
#include "engine/XmlCheck.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
bool safe (const juce::String& text, int depth = 2)
{
    return tv::xmlTextIsSafe (text.toRawUTF8(), text.getNumBytesAsUTF8(), depth);
}

juce::String nested (int levels)
{
    return juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels);
}
} // namespace

TEST (XmlCheck, RefusesWhatHangsOrCrashesTheParserAndPassesOurOwnFiles)
{
    struct Case
    {
        const char* name;
        juce::String text;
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
        { "reference beyond unicode", "<a>&#x110000;</a>", false },
        { "reference to a surrogate", "<a b='&#xd800;'/>", false },
        { "named entity", "<a>&nbsp;</a>", false },
        { "bare ampersand", "<a>fish & chips</a>", false },
        { "doctype", "<!DOCTYPE a [<!ENTITY x \"<a>\">]><a>&x;</a>", false },
        { "unterminated comment", "<a><!-- x</a>", false },
        { "unterminated cdata", "<a><![CDATA[ x</a>", false },
        { "unterminated value", "<a b=\"x></a>", false },
        { "unterminated root", "<a><b/>", false },
        { "deep nesting", nested (5000), false },
        { "three levels", nested (3), false },
        // What our own writers produce, and what the parser reads harmlessly.
        { "empty text", "", true },
        { "two levels", nested (2), true },
        { "header, comment and entities",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c -->\r\n<TORVA a=\"&amp;&lt;&GT;&quot;&apos;&#10;&#x1F600;\">"
          "<PARAM id=\"x\" value=\"0.5\"/><PARAM id='y'>t &amp; u<![CDATA[<?&]]><!-- & --></PARAM></TORVA>", true },
        { "brackets inside values", "<a b=\"<?x?>\" c='/>'><b d=\"></b>\"/></a>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (safe (c.text), c.safe) << c.name;

    // The text the parser sees ends at the first NUL, and so does the check.
    const char withNul[] = "<a>x</a>\0<?";
    EXPECT_TRUE (tv::xmlTextIsSafe (withNul, sizeof (withNul), 2));
    EXPECT_TRUE (safe (nested (40), 40));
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
