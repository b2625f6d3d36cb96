#include "engine/XmlCheck.h"

#include "engine/XmlCursor.h"
#include "engine/XmlNames.h"

#include <cstdint>
#include <cstring>

namespace tv
{
namespace
{
class XmlScan : private XmlCursor
{
public:
    XmlScan (const char* text, size_t size, const XmlRules& checkRules) noexcept
        : XmlCursor { text, text + strnlen (text, size) }, rules (checkRules)
    {
    }

    bool check() noexcept
    {
        if (! isStrictUtf8 (p, end) || ! skipProlog())
            return false;
        if (p == end)
            return true; // no element: the parser finds nothing to read

        int depth = 0;
        bool inText = false; // within a run of text that holds more than white space
        while (p < end)
        {
            if (*p == '&')
            {
                if (! reference() || (! inText && ! addNode()))
                    return false;
                inText = true;
                continue;
            }
            if (*p != '<')
            {
                // The parser makes a text element of a run only when it holds more than white
                // space; a comment inside a run is counted here as ending it, which only ever
                // counts more.
                if (! inText && ! isSpace (*p))
                {
                    if (! addNode())
                        return false;
                    inText = true;
                }
                ++p;
                continue;
            }
            inText = false;

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (depth == 0 || ! skipPast (9, "]]>") || ! addNode())
                    return false;
            }
            else if (startsWith ("<?") || startsWith ("<!"))
            {
                return false; // a processing instruction or declaration inside the document
            }
            else if (startsWith ("</"))
            {
                if (! closingTag() || --depth < 0)
                    return false;
                if (depth == 0)
                    return true; // the parser stops at the end of the root
            }
            else
            {
                if (++depth > rules.maxDepth || ! addNode())
                    return false;
                bool selfClosing = false;
                if (! tag (selfClosing))
                    return false;
                if (selfClosing && --depth == 0)
                    return true;
            }
        }
        return false; // the root never closed
    }

private:
    // Before the root element the parser only skips white space, comments and processing
    // instructions. Any other byte is passed over here as well, so the check never starts later
    // than the parser does.
    bool skipProlog() noexcept
    {
        while (p < end)
        {
            if (*p != '<')
                ++p;
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<!"))
                return false; // DOCTYPE: entity declarations we never write and never want expanded
            else
                return true;
        }
        return true;
    }

    // Tags are held to the plain form our files use (names, white space, quoted values). The parser
    // carries on after a malformed tag from wherever it stopped, so a tag read differently here
    // could hide a processing instruction from this scan; refusing it keeps both readings alike.
    // A start tag from its '<' up to '>' or "/>".
    bool tag (bool& selfClosing) noexcept
    {
        ++p;
        skipSpace(); // the parser allows a gap before the name
        const char* first = p;
        if (! name() || ! names.element (first, (size_t) (p - first)))
            return false;
        names.beginTag();
        for (;;)
        {
            skipSpace();
            switch (tagEnd())
            {
                case TagEnd::open: return true;
                case TagEnd::selfClosed: selfClosing = true; return true;
                case TagEnd::broken: return false;
                case TagEnd::notYet: break;
            }
            first = p;
            if (! name() || ! names.attribute (first, (size_t) (p - first)) || isBinaryName (first) || ! valueStart())
                return false;
            if (! value())
                return false;
        }
    }

    // A quoted value from its opening quote up to and past its closing one, with what the parser
    // pays to build it added to the document's count.
    bool value() noexcept
    {
        const char quote = *p++;
        std::uint64_t decoded = 0; // bytes of the value the parser holds so far
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false; // our writer escapes it; the parser would take it literally
            size_t appended = 0;
            if (*p == '&')
            {
                if (! reference (appended))
                    return false;
            }
            else
            {
                const char* run = p;
                while (p < end && *p != quote && *p != '&' && *p != '<')
                    ++p;
                appended = (size_t) (p - run);
            }
            // Each reference and each plain run is one append to the parser's String, which walks
            // (and now and then copies) everything decoded before it.
            copied += decoded;
            if (copied > maxAttributeCopyBytes)
                return false;
            decoded += appended;
        }
        if (p == end)
            return false; // unterminated value
        ++p;
        return true;
    }

    // "</", a name, optional white space and '>'.
    bool closingTag() noexcept
    {
        p += 2;
        if (! name())
            return false;
        skipSpace();
        if (p == end || *p != '>')
            return false;
        ++p;
        return true;
    }

    // An entity or character reference from its '&': one of the five predefined names (the parser
    // ignores their letter case) or a terminated reference to a real code point. decodedBytes:
    // what the parser appends for it, the character in UTF-8.
    bool reference (size_t& decodedBytes) noexcept
    {
        const char* q = p + 1;
        for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto n = std::strlen (name);
            if ((size_t) (end - q) >= n && equalsIgnoringCase (q, name, n))
            {
                p = q + n;
                decodedBytes = 1;
                return true;
            }
        }
        juce::uint32 code;
        if (! startsWith ("&#") || ! characterReference (code))
            return false;
        decodedBytes = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) code);
        return true;
    }

    bool reference() noexcept
    {
        size_t unused;
        return reference (unused);
    }

    // The attribute name from first up to the cursor, when the rules refuse it as one that
    // juce::ValueTree reads as binary data.
    bool isBinaryName (const char* first) const noexcept
    {
        static constexpr char prefix[] = "base64:";
        const auto n = sizeof (prefix) - 1;
        return rules.refuseBinaryNames && (size_t) (p - first) >= n && std::memcmp (first, prefix, n) == 0;
    }

    // One more element or run of text; false past the rules' bound.
    bool addNode() noexcept { return rules.maxNodes <= 0 || ++nodes <= rules.maxNodes; }

    const XmlRules rules;
    std::uint64_t copied = 0; // by the parser while building attribute values, so far
    int nodes = 0;            // elements and runs of text so far
    XmlNames names;
};
} // namespace

bool xmlTextIsSafe (const char* text, size_t size, const XmlRules& rules) noexcept
{
    if (text == nullptr)
        return size == 0;
    return XmlScan (text, size, rules).check();
}

void releaseUnusedPooledNames()
{
    juce::StringPool::getGlobalPool().garbageCollect();
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text, const XmlRules& rules)
{
    const char* utf8 = text.toRawUTF8();
    if (! xmlTextIsSafe (utf8, std::strlen (utf8), rules))
        return {};
    releaseUnusedPooledNames();
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> checkedXmlFromBinary (const void* data, int sizeInBytes, const XmlRules& rules)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356; // the header copyXmlToBinary writes
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};
    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (stringLength <= 0)
        return {};
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8,
                                              juce::jmin (sizeInBytes - 8, stringLength));
    return parseCheckedXml (text, rules);
}
} // namespace tv
