#include "engine/TextUtil.h"

#include <cstring>

namespace tv
{
bool isValidUtf8 (const char* text, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + size;
    while (p < end)
    {
        // Eight ASCII bytes at a time where they are: indexes and states are mostly ASCII.
        if (end - p >= 8)
        {
            juce::uint64 word;
            std::memcpy (&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0)
            {
                p += 8;
                continue;
            }
        }
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        // The lead byte fixes how many continuation bytes follow, and the first of them has a
        // narrower range where the shorter form, a surrogate or a value past U+10FFFF would begin.
        int extra = 0;
        unsigned low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : low;
            high = lead == 0xed ? 0x9f : high;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : low;
            high = lead == 0xf4 ? 0x8f : high;
        }
        else
            return false;

        if (end - p < extra || *p < low || *p > high)
            return false;
        for (int i = 1; i < extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;
        p += extra;
    }
    return true;
}

bool pathFitsFileSystem (const juce::String& path) noexcept
{
    // A juce::String holds UTF-8, so its bytes are there to read without a conversion.
    const char* const text = path.toRawUTF8();
    for (size_t i = 0; text[i] != 0; ++i)
        if (i == maxPathBytes)
            return false;
    return true;
}

bool isKeepablePath (const juce::String& path) noexcept
{
    // Bounded first, so the UTF-8 test never walks more than maxPathBytes.
    if (! pathFitsFileSystem (path))
        return false;
    const char* const text = path.toRawUTF8();
    return isValidUtf8 (text, std::strlen (text));
}

bool cutLongExponents (std::string& text)
{
    // One pass that copies the text forward over itself: cutting each exponent in place would move
    // the rest of the text once per cut, which for a text made of nothing but long exponents
    // costs its length squared (a state value of a few megabytes took tens of seconds).
    constexpr char nines[] = "999999999";
    constexpr size_t maxDigits = sizeof (nines) - 1;
    const size_t size = text.size();
    size_t out = 0;
    bool cut = false;
    for (size_t i = 0; i < size;)
    {
        const char c = text[i];
        text[out++] = text[i++];
        if (c != 'e' && c != 'E')
            continue;
        if (i < size && (text[i] == '+' || text[i] == '-'))
            text[out++] = text[i++];
        size_t first = i;
        while (first < size && text[first] == '0')
            ++first;
        size_t last = first;
        while (last < size && text[last] >= '0' && text[last] <= '9')
            ++last;
        if (last - first > maxDigits)
        {
            // The zeros before the digits stay, as they did; only the digits become nines.
            for (; i < first; ++i)
                text[out++] = text[i];
            for (size_t k = 0; k < maxDigits; ++k)
                text[out++] = nines[k];
            i = last;
            cut = true;
        }
        // Otherwise the digits are copied as any other text; out never passes i.
    }
    text.resize (out);
    return cut;
}

double juceNumber (std::string& text)
{
    cutLongExponents (text);
    return juce::CharPointer_UTF8 (text.c_str()).getDoubleValue();
}
} // namespace tv
