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

bool cutLongExponents (std::string& text)
{
    bool cut = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;
        size_t first = i + 1;
        if (first < text.size() && (text[first] == '+' || text[first] == '-'))
            ++first;
        while (first < text.size() && text[first] == '0')
            ++first;
        size_t last = first;
        while (last < text.size() && text[last] >= '0' && text[last] <= '9')
            ++last;
        if (last - first > 9)
        {
            text.replace (first, last - first, "999999999");
            cut = true;
        }
    }
    return cut;
}

double juceNumber (std::string& text)
{
    cutLongExponents (text);
    return juce::CharPointer_UTF8 (text.c_str()).getDoubleValue();
}
} // namespace tv
