#include "library/LibraryIndexText.h"

#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"
#include "engine/XmlCursor.h"
#include "engine/XmlNames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace tv::indextext
{
namespace
{
const juce::Identifier rootTag ("TORVABIBLIOTEK");
const juce::Identifier attrPath ("path");
const juce::Identifier attrName ("name");
const juce::Identifier attrCat ("cat");
const juce::Identifier attrBpm ("bpm");
const juce::Identifier attrSek ("sek");
const juce::Identifier attrFav ("fav");

// The root and its entries; nothing of ours nests deeper.
constexpr int indexDepth = 2;

// The value as the float it is kept in: a double beyond the float range would become infinite.
float finiteOrZero (double v)
{
    return std::isfinite (v) && std::abs (v) <= (double) std::numeric_limits<float>::max() ? (float) v : 0.0f;
}

//==============================================================================
// Writing. XmlElement::writeTo with the default format puts the default header and a blank line
// first, each child on its own line indented by two, CR LF line ends, and starts a new line
// (indented to just past the tag name) before an attribute once the attributes already on the
// line took more than 60 bytes.
constexpr const char* newLine = "\r\n";
constexpr int lineWrapLength = 60;
constexpr size_t attributeIndent = 2 + 4 + 1; // the child's indent, "LJUD", '<'

// Characters XmlElement::writeTo writes as they are; every other one becomes an entity.
constexpr bool isLegalAsIs (juce::uint32 c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    for (const char* s = " .,;:-()_+=?!$#@[]/|*%~{}'\\"; *s != 0; ++s)
        if (c == (juce::uint32) *s)
            return true;
    return false;
}

struct LegalTable
{
    bool legal[256] {}; // false for the NUL and for every byte of a multi-byte character
    constexpr LegalTable()
    {
        for (juce::uint32 c = 0; c < 128; ++c)
            legal[c] = isLegalAsIs (c);
    }
};
constexpr LegalTable legalTable;

// The text goes out to the stream a chunk at a time, so a save holds no more than one chunk of
// it however large the library is.
class TextOut
{
public:
    explicit TextOut (juce::OutputStream& s) : stream (s), buffer (chunkSize, false), data (static_cast<char*> (buffer.getData())) {}

    // Room for n more bytes in the chunk, sending it on first when it is too full.
    void reserve (size_t n)
    {
        if (used + n <= buffer.getSize())
            return;
        flush();
        if (n > buffer.getSize())
        {
            buffer.setSize (n, false);
            data = static_cast<char*> (buffer.getData());
        }
    }

    void raw (const char* s, size_t n) noexcept
    {
        std::memcpy (data + used, s, n);
        used += n;
    }
    void raw (const char* s) noexcept { raw (s, std::strlen (s)); }
    void byte (char c) noexcept { data[used++] = c; }
    void spaces (size_t n) noexcept
    {
        std::memset (data + used, ' ', n);
        used += n;
    }

    // The text escaped as XmlElement::writeTo escapes attribute values: it walks the characters as
    // JUCE's UTF-8 pointer decodes them and stops at the first that decodes to 0, as it does.
    void escaped (const char* text, size_t numBytes)
    {
        // An entity is at most "&#2097151;" (the largest value JUCE's decoder can give) and takes
        // at least one byte of text.
        reserve (numBytes * 10);
        for (const char* q = text;;)
        {
            // Runs of characters written as they are go out in one copy.
            const char* run = q;
            while (legalTable.legal[(unsigned char) *q])
                ++q;
            raw (run, (size_t) (q - run));

            auto c = (juce::uint32) (unsigned char) *q;
            if (c < 0x80)
                ++q;
            else
            {
                juce::CharPointer_UTF8 ptr (q);
                c = (juce::uint32) ptr.getAndAdvance();
                q = ptr.getAddress();
            }
            if (c == 0)
                return;
            if (c < 128 && legalTable.legal[c])
            {
                byte ((char) c); // a malformed sequence JUCE decodes to a plain character
                continue;
            }
            switch (c)
            {
                case '&': raw ("&amp;", 5); break;
                case '"': raw ("&quot;", 6); break;
                case '>': raw ("&gt;", 4); break;
                case '<': raw ("&lt;", 4); break;
                default:
                    raw ("&#", 2);
                    used = (size_t) (std::to_chars (data + used, data + buffer.getSize(), (int) c).ptr - data);
                    byte (';');
                    break;
            }
        }
    }

    // Bytes written so far, sent on or not.
    size_t position() const noexcept { return sent + used; }

    // Sends the rest; false when the stream refused any of it.
    bool finish()
    {
        flush();
        return ok;
    }

private:
    static constexpr size_t chunkSize = 1 << 18;
    juce::OutputStream& stream;
    juce::MemoryBlock buffer;
    char* data;
    size_t used = 0, sent = 0;
    bool ok = true;

    void flush()
    {
        if (used == 0)
            return;
        ok = stream.write (data, used) && ok;
        sent += used;
        used = 0;
    }
};

// A number as juce::XmlElement::setAttribute (double) writes it (JUCE's serialiseDouble): a whole
// number with one decimal place, other values between 1e-5 and 1e6 to a number of decimal places
// that shrinks as the value grows, with trailing zeros then dropped down to one. The decimals are
// the correctly rounded ones printf gives, which is what JUCE's stream formatting uses; values
// outside that range (0 among them) go through JUCE itself. capacity is at least 32.
size_t formatDouble (double v, char* out, size_t capacity)
{
    const double a = std::abs (v);
    if (! (a > 1.0e-5 && a < 1.0e6))
    {
        static const juce::String zero = juce::var (0.0).toString();
        const auto text = v == 0.0 && ! std::signbit (v) ? zero : juce::var (v).toString();
        const auto n = std::min (capacity, text.getNumBytesAsUTF8());
        std::memcpy (out, text.toRawUTF8(), n);
        return n;
    }

    if (const int whole = (int) v; (double) whole == v)
    {
        auto* end = std::to_chars (out, out + capacity - 2, whole).ptr;
        std::memcpy (end, ".0", 2);
        return (size_t) (end + 2 - out);
    }

    const int places = a < 1.0 ? (a >= 1.0e-3 ? (a >= 1.0e-1 ? 16 : a >= 1.0e-2 ? 17 : 18) : (a >= 1.0e-4 ? 19 : 20))
                     : a < 1.0e1 ? 15
                     : a < 1.0e2 ? 14
                     : a < 1.0e3 ? 13
                     : a < 1.0e4 ? 12
                     : a < 1.0e5 ? 11
                                 : 10;
#if defined(__SIZEOF_INT128__)
    // The digits in whole numbers, several times quicker than printing with a precision: the value
    // is m / 2^shift exactly, so its decimals are m * 10^places / 2^shift, rounded to nearest with
    // ties to even as printf rounds. Here that quotient stays below 10^16 and the product below 2^120.
    juce::uint64 bits;
    std::memcpy (&bits, &a, sizeof (bits));
    const juce::uint64 m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int shift = 1075 - (int) (bits >> 52); // 34 to 69: a is a normal number in this range
    static constexpr juce::uint64 tens[] = { 1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                             100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                             1000000000000ull, 10000000000000ull, 100000000000000ull,
                                             1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                             1000000000000000000ull, 10000000000000000000ull };
    using u128 = unsigned __int128;
    const u128 scaled = places < 20 ? (u128) m * tens[places] : (u128) m * tens[19] * 10u;
    auto digits = (juce::uint64) (scaled >> shift);
    const u128 rest = scaled & (((u128) 1 << shift) - 1), half = (u128) 1 << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0))
        ++digits;

    char text[24];
    const auto length = (size_t) (std::to_chars (text, text + sizeof (text), digits).ptr - text);
    const auto fraction = (size_t) places;
    jassert (capacity >= 2 + 7 + fraction);
    char* o = out;
    if (std::signbit (v))
        *o++ = '-';
    if (length <= fraction)
    {
        *o++ = '0';
        *o++ = '.';
        std::memset (o, '0', fraction - length);
        o += fraction - length;
        std::memcpy (o, text, length);
        o += length;
    }
    else
    {
        std::memcpy (o, text, length - fraction);
        o += length - fraction;
        *o++ = '.';
        std::memcpy (o, text + (length - fraction), fraction);
        o += fraction;
    }
    auto* end = o;
#else
    auto* end = std::to_chars (out, out + capacity, v, std::chars_format::fixed, places).ptr;
#endif
    // Fixed notation always has a point here; keep at least one digit after it.
    while (end[-1] == '0' && end[-2] != '.')
        --end;
    return (size_t) (end - out);
}

// value ends in a NUL.
void attribute (TextOut& out, int& lineLength, const char* name, const char* value, size_t valueBytes)
{
    const auto nameBytes = std::strlen (name);
    out.reserve (nameBytes + attributeIndent + 8);
    if (lineLength > lineWrapLength)
    {
        out.raw (newLine);
        out.spaces (attributeIndent);
        lineLength = 0;
    }
    const auto start = out.position();
    out.byte (' ');
    out.raw (name, nameBytes);
    out.raw ("=\"", 2);
    out.escaped (value, valueBytes);
    out.reserve (1);
    out.byte ('"');
    lineLength += (int) (out.position() - start);
}

void attribute (TextOut& out, int& lineLength, const char* name, const juce::String& value)
{
    const char* text = value.toRawUTF8();
    attribute (out, lineLength, name, text, std::strlen (text));
}

//==============================================================================
// Reading. The direct reader takes the plain form every writer of the index has produced: an
// optional header, comments and white space, the root with its attributes, and self-closing
// children with quoted attribute values holding the five named entities and character references.
// Whatever else a file holds (other markup, text between the elements, children with content,
// tags spaced differently, anything but strict UTF-8) goes to the checked JUCE parser, so the
// rare file keeps exactly its old reading and every guard against hostile text still applies.

// The bytes that end the plain run of a value quoted with " or with ', looked up in the reader's
// innermost loop.
enum : unsigned char
{
    endsDoubleQuoted = 1,
    endsSingleQuoted = 2
};

struct ByteClasses
{
    unsigned char of[256] {};
    constexpr ByteClasses()
    {
        of[(unsigned char) '&'] = of[(unsigned char) '<'] = endsDoubleQuoted | endsSingleQuoted;
        of[(unsigned char) '"'] = endsDoubleQuoted;
        of[(unsigned char) '\''] = endsSingleQuoted;
    }
};
constexpr ByteClasses byteClasses;

// JUCE's String::getDoubleValue for the common plain decimal, [-]digits[.digits], with at most
// 18 digits once the integer part's leading zeros are gone: JUCE hands exactly those digits to
// strtod, and from_chars rounds the same decimal value the same, correctly. Anything else,
// false.
bool plainDecimal (const char* b, const char* e, double& out) noexcept
{
    const char* q = b;
    if (q < e && *q == '-')
        ++q;
    const char* intStart = q;
    while (q < e && *q == '0')
        ++q;
    int digits = 0;
    while (q < e && *q >= '0' && *q <= '9')
        ++q, ++digits;
    if (q == intStart)
        return false; // no integer digits
    if (q < e && *q == '.')
    {
        const char* fraction = ++q;
        while (q < e && *q >= '0' && *q <= '9')
            ++q, ++digits;
        if (q == fraction)
            return false;
    }
    if (q != e || digits == 0 || digits > 18)
        return false;
    return std::from_chars (b, e, out).ptr == e;
}

void appendUtf8 (std::string& s, juce::uint32 c)
{
    char bytes[8];
    juce::CharPointer_UTF8 w (bytes);
    w.write ((juce::juce_wchar) c);
    s.append (bytes, (size_t) (w.getAddress() - bytes));
}

class DirectReader : private XmlCursor
{
public:
    DirectReader (const char* text, size_t size) noexcept : XmlCursor { text, text + size } {}

    Direct read (std::vector<LibraryEntry>& out)
    {
        if (! prolog())
            return Direct::notPlain;

        std::string_view rootName;
        bool selfClosing = false;
        if (! startTag (rootName, selfClosing, nullptr))
            return Direct::notPlain;

        if (! selfClosing)
        {
            for (;;)
            {
                skipSpace();
                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return Direct::notPlain;
                }
                else if (startsWith ("</"))
                {
                    p += 2;
                    if (! name())
                        return Direct::notPlain;
                    skipSpace();
                    if (p == end || *p != '>')
                        return Direct::notPlain;
                    break; // what follows the root is never read
                }
                else
                {
                    if (p == end || *p != '<')
                        return Direct::notPlain; // text between the entries
                    std::string_view tag;
                    bool childClosed = false;
                    if (! startTag (tag, childClosed, &values) || ! childClosed)
                        return Direct::notPlain;
                    addEntry (out);
                }
            }
        }
        // XmlElement::hasTagName ignores letter case, so the checked parse takes the root in any.
        constexpr std::string_view ourRoot = "TORVABIBLIOTEK";
        return rootName.size() == ourRoot.size() && equalsIgnoringCase (rootName.data(), ourRoot.data(), ourRoot.size())
                   ? Direct::index
                   : Direct::foreignRoot;
    }

private:
    // The attributes an entry is read from.
    enum { kPath, kName, kCat, kBpm, kSek, kFav, numKeys };

    static int keyIndex (std::string_view n) noexcept
    {
        if (n.size() == 4)
            return n == "path" ? kPath : n == "name" ? kName : -1;
        if (n.size() == 3)
            return n == "cat" ? kCat : n == "bpm" ? kBpm : n == "sek" ? kSek : n == "fav" ? kFav : -1;
        return -1;
    }
    struct Value
    {
        bool present = false;
        const char* begin = nullptr;
        const char* end = nullptr;
        std::string decoded; // holds the value when it had entities
    };
    struct Values
    {
        Value v[numKeys];
    } values;
    std::string scratch; // entities of attributes nobody reads, and numbers to convert
    // The names as the check counts them, so that a text it refuses is never read here either.
    XmlNames names;

    // White space, processing instructions (the header among them) and comments up to the root.
    bool prolog() noexcept
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else
                return p + 1 < end && *p == '<' && isNameChar (p[1]);
        }
    }

    // A start tag from its '<'; the values of the known attributes go to `into` when given.
    bool startTag (std::string_view& tagName, bool& selfClosing, Values* into)
    {
        if (into != nullptr)
            for (auto& v : into->v)
                v.present = false;

        ++p;
        const char* nameStart = p;
        if (! name())
            return false;
        tagName = std::string_view (nameStart, (size_t) (p - nameStart));
        if (! names.element (nameStart, tagName.size()))
            return false;
        names.beginTag();

        for (;;)
        {
            skipSpace();
            if (const auto ending = tagEnd(); ending != TagEnd::notYet)
            {
                selfClosing = ending == TagEnd::selfClosed;
                return ending != TagEnd::broken;
            }

            const char* attStart = p;
            if (! name())
                return false;
            const std::string_view attName (attStart, (size_t) (p - attStart));
            if (! names.attribute (attStart, attName.size()) || ! valueStart())
                return false;

            Value* target = nullptr;
            if (into != nullptr)
                if (const int k = keyIndex (attName); k >= 0)
                    target = &into->v[k];
            if (! quotedValue (target))
                return false;
        }
    }

    // A quoted value from its opening quote; decoded into target (when given) as JUCE decodes it.
    bool quotedValue (Value* target)
    {
        const char quote = *p++;
        const char* start = p;
        skipPlain (quote);
        if (p == end || *p == '<')
            return false; // unterminated, or a raw '<' the checked reader refuses

        if (*p == quote)
        {
            if (target != nullptr)
            {
                target->present = true;
                target->begin = start;
                target->end = p;
            }
            ++p;
            return true;
        }

        // Entities: decoded into a buffer of their own.
        auto& text = target != nullptr ? target->decoded : scratch;
        text.assign (start, (size_t) (p - start));
        while (*p == '&')
        {
            if (! entity (text))
                return false;
            const char* run = p;
            skipPlain (quote);
            if (p == end || *p == '<')
                return false;
            text.append (run, (size_t) (p - run));
        }
        ++p; // the closing quote
        if (target != nullptr)
        {
            target->present = true;
            target->begin = text.data();
            target->end = text.data() + text.size();
        }
        return true;
    }

    // Up to the closing quote, an entity or a '<', or to the end.
    void skipPlain (char quote) noexcept
    {
        const auto stop = quote == '"' ? endsDoubleQuoted : endsSingleQuoted;
        while (p < end && (byteClasses.of[(unsigned char) *p] & stop) == 0)
            ++p;
    }

    // One entity from its '&': the five named ones as our writer spells them, or a character
    // reference to a real code point with no more digits than JUCE's parser takes.
    bool entity (std::string& text)
    {
        static constexpr struct
        {
            const char* name;
            char c;
        } named[] = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
        if (end - p > 1 && p[1] != '#')
        {
            for (const auto& n : named)
            {
                if (p[1] == n.name[1] && startsWith (n.name))
                {
                    text += n.c;
                    p += std::strlen (n.name);
                    return true;
                }
            }
            return false;
        }

        juce::uint32 value;
        if (! startsWith ("&#") || ! characterReference (value))
            return false;
        appendUtf8 (text, value);
        return true;
    }

    juce::String string (const Value& v) const
    {
        if (v.begin == v.end)
            return {};
        return juce::String (juce::CharPointer_UTF8 (v.begin), juce::CharPointer_UTF8 (v.end));
    }

    // The value as JUCE's conversions see it: a String of its own, ending in a NUL.
    juce::CharPointer_UTF8 terminated (const Value& v)
    {
        scratch.assign (v.begin, (size_t) (v.end - v.begin));
        return juce::CharPointer_UTF8 (scratch.c_str());
    }

    // XmlElement::getDoubleAttribute: 0 when missing.
    double number (const Value& v)
    {
        if (! v.present)
            return 0.0;
        double d;
        if (plainDecimal (v.begin, v.end, d))
            return d;
        scratch.assign (v.begin, (size_t) (v.end - v.begin));
        return juceNumber (scratch);
    }

    // The same fields, defaults and limits as reading the element through juce::XmlElement.
    void addEntry (std::vector<LibraryEntry>& out)
    {
        const auto& v = values.v;
        if (! v[kPath].present || v[kPath].begin == v[kPath].end)
            return;
        LibraryEntry entry;
        entry.path = string (v[kPath]);
        entry.name = v[kName].present ? string (v[kName]) : nameFromPath (entry.path);
        entry.category = v[kCat].present ? juce::jlimit (0, 5, terminated (v[kCat]).getIntValue32()) : (int) catOvrigt;
        entry.bpm = finiteOrZero (number (v[kBpm]));
        entry.seconds = finiteOrZero (number (v[kSek]));
        if (v[kFav].present)
        {
            const auto first = *terminated (v[kFav]).findEndOfWhitespace();
            entry.favourite = first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
        }
        out.push_back (std::move (entry));
    }
};

// XmlElement::getDoubleAttribute, its exponent guarded: 0 when missing.
double doubleAttribute (const juce::XmlElement& e, const juce::Identifier& name)
{
    auto text = e.getStringAttribute (name).toStdString();
    return juceNumber (text);
}

// The reading of any text through the checked JUCE parser: slower, but it takes every form.
bool readParsed (const juce::String& text, std::vector<LibraryEntry>& out)
{
    // Parsed from text, so entity declarations in the file can never make the parser open other
    // files; text the parser could hang, crash or spend seconds on counts as unparseable.
    const auto root = parseCheckedXml (text, indexDepth);
    if (root == nullptr)
        return false;

    for (auto* e : root->getChildIterator())
    {
        LibraryEntry entry;
        entry.path = e->getStringAttribute (attrPath);
        if (entry.path.isEmpty())
            continue;
        entry.name = e->hasAttribute (attrName) ? e->getStringAttribute (attrName) : nameFromPath (entry.path);
        entry.category = e->hasAttribute (attrCat) ? juce::jlimit (0, 5, e->getIntAttribute (attrCat)) : (int) catOvrigt;
        entry.bpm = finiteOrZero (doubleAttribute (*e, attrBpm));
        entry.seconds = finiteOrZero (doubleAttribute (*e, attrSek));
        entry.favourite = e->getBoolAttribute (attrFav);
        out.push_back (std::move (entry));
    }
    return root->hasTagName (rootTag.toString());
}
} // namespace

bool write (const std::vector<LibraryEntry>& entries, juce::OutputStream& stream)
{
    TextOut out (stream);
    out.reserve (128);
    out.raw ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out.raw (newLine);
    out.raw (newLine);
    if (entries.empty())
    {
        out.raw ("<TORVABIBLIOTEK/>");
        out.raw (newLine);
        return out.finish();
    }

    out.raw ("<TORVABIBLIOTEK>");
    char number[64];
    for (const auto& e : entries)
    {
        out.reserve (16);
        out.raw (newLine);
        out.spaces (2);
        out.raw ("<LJUD");
        int lineLength = 0;
        attribute (out, lineLength, "path", e.path);
        attribute (out, lineLength, "name", e.name);
        auto n = (size_t) (std::to_chars (number, number + sizeof (number) - 1, e.category).ptr - number);
        number[n] = 0;
        attribute (out, lineLength, "cat", number, n);
        n = formatDouble ((double) e.bpm, number, sizeof (number) - 1);
        number[n] = 0;
        attribute (out, lineLength, "bpm", number, n);
        n = formatDouble ((double) e.seconds, number, sizeof (number) - 1);
        number[n] = 0;
        attribute (out, lineLength, "sek", number, n);
        if (e.favourite)
            attribute (out, lineLength, "fav", "1", 1);
        out.reserve (2);
        out.raw ("/>", 2);
    }
    out.reserve (32);
    out.raw (newLine);
    out.raw ("</TORVABIBLIOTEK>");
    out.raw (newLine);
    return out.finish();
}

Direct readDirect (const char* data, size_t size, std::vector<LibraryEntry>& out)
{
    // A UTF-8 byte order mark is passed over, as JUCE does when it makes a String of the file.
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }
    // Strict UTF-8 without NUL bytes: JUCE reads such a file into a String of the very same bytes,
    // so reading the bytes directly gives what reading the String would.
    if (size < 2 || ! XmlCursor::isStrictUtf8 (data, data + size))
        return Direct::notPlain;

    const auto before = out.size();
    const auto result = DirectReader (data, size).read (out);
    if (result == Direct::notPlain)
        out.erase (out.begin() + (std::ptrdiff_t) before, out.end());
    return result;
}

bool read (const char* data, size_t size, std::vector<LibraryEntry>& out)
{
    switch (readDirect (data, size, out))
    {
        case Direct::index: return true;
        case Direct::foreignRoot: return false;
        case Direct::notPlain: break;
    }
    // Exactly what juce::File::loadFileAsString makes of the same bytes. Of a file that is only a
    // UTF-8 byte order mark it makes an empty text, but looks at the byte after the mark to see so,
    // one past the end of the data.
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return readParsed ({}, out);
    return readParsed (juce::String::createStringFromData (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max())), out);
}
} // namespace tv::indextext
