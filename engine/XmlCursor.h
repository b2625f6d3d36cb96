#pragma once

// A position in XML text and the small steps both our XML check and the library index reader take
// over it: the plain tag form our files use (ASCII names, white space, quoted values) and
// character references held to what JUCE's parser reads safely.
#include "engine/TextUtil.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>

namespace tv
{
struct XmlCursor
{
    const char* p;
    const char* end;

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    // Strict UTF-8 without NUL bytes: every character in its shortest form, no surrogates, nothing
    // beyond U+10FFFF, no continuation byte without its lead and no sequence cut short. JUCE's UTF-8
    // pointer takes whatever bits a sequence holds and steps over as many bytes as its lead
    // announces: C0 BC is a '<' to its parser though no byte of it is, and a lead byte cut short
    // swallows a quote or a '<' that a byte-wise reading counted. Only in strict UTF-8 is every
    // character below 0x80 that JUCE sees the very byte read here, and every other byte part of a
    // character that is none of those.
    static bool isStrictUtf8 (const char* text, const char* textEnd) noexcept
    {
        const auto size = (size_t) (textEnd - text);
        return std::memchr (text, 0, size) == nullptr && isValidUtf8 (text, size);
    }

    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    // The n bytes of text against those of literal, letters in either case alike.
    static bool equalsIgnoringCase (const char* text, const char* literal, size_t n) noexcept
    {
        auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
        for (size_t i = 0; i < n; ++i)
            if (lower (text[i]) != lower (literal[i]))
                return false;
        return true;
    }

    bool startsWith (const char* literal) const noexcept
    {
        const auto n = std::strlen (literal);
        return (size_t) (end - p) >= n && std::memcmp (p, literal, n) == 0;
    }

    // Moves past the first `terminator` found after skipping `skip` bytes; false when there is none.
    bool skipPast (size_t skip, const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);
        for (const char* q = p + skip; q + n <= end; ++q)
        {
            if (std::memcmp (q, terminator, n) == 0)
            {
                p = q + n;
                return true;
            }
        }
        return false;
    }

    void skipSpace() noexcept
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    // A run of name characters; false when there is none.
    bool name() noexcept
    {
        const char* first = p;
        while (p < end && isNameChar (*p))
            ++p;
        return p != first;
    }

    // After a tag's attributes: '>' or "/>" ends it (and is moved past); a '/' without its '>', or
    // the end of the text, breaks it; anything else is more of the tag.
    enum class TagEnd
    {
        notYet,
        open,
        selfClosed,
        broken
    };
    TagEnd tagEnd() noexcept
    {
        if (p == end)
            return TagEnd::broken;
        if (*p == '>')
        {
            ++p;
            return TagEnd::open;
        }
        if (*p != '/')
            return TagEnd::notYet;
        if (p + 1 == end || p[1] != '>')
            return TagEnd::broken;
        p += 2;
        return TagEnd::selfClosed;
    }

    // After an attribute's name: its '=' with any white space around it, up to the opening quote
    // of its value; false when the text has another form.
    bool valueStart() noexcept
    {
        skipSpace();
        if (p == end || *p != '=')
            return false;
        ++p;
        skipSpace();
        return p < end && (*p == '"' || *p == '\'');
    }

    // A character reference from its "&#" up to and past its ';': decimal, or hex after an x, with
    // no more digits than JUCE's parser takes (12 and 8), naming a character other than 0 that
    // JUCE's UTF-8 strings can hold (at most 0x1fffff). Surrogates and values above 0x10ffff are
    // taken: a file name made of bytes that are no UTF-8 decodes to them, and the index and the
    // state write such a name as exactly these references, so refusing them would throw away the
    // whole file for one name. False, with the cursor anywhere, for any other text.
    bool characterReference (juce::uint32& value) noexcept
    {
        const char* q = p + 2;
        const bool hex = q < end && (*q == 'x' || *q == 'X');
        if (hex)
            ++q;
        value = 0;
        int digits = 0;
        for (; q < end && *q != ';'; ++q)
        {
            const int d = digitValue (*q, hex);
            if (d < 0)
                return false;
            value = value * (hex ? 16u : 10u) + (juce::uint32) d;
            if (value > 0x1fffff || ++digits > (hex ? 8 : 12))
                return false;
        }
        if (q == end || digits == 0 || value == 0)
            return false;
        p = q + 1;
        return true;
    }

private:
    static int digitValue (char c, bool hex) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (hex && c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};
} // namespace tv
