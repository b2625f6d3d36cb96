#pragma once

// The element and attribute names of one XML document as JUCE's parser will meet them, for the
// XML check and the library index reader alike, so that both refuse the same texts: more distinct
// names than the parser pools quickly, an attribute named twice in one tag, and more attributes in
// one tag than maxAttributesPerElement (see engine/XmlCheck.h for why each costs).
#include "engine/XmlCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tv
{
class XmlNames
{
public:
    // An element's name. False when it is new and the set is full, or cannot be kept.
    bool element (const char* name, size_t length) noexcept { return add (name, length) != nullptr; }

    // Starts the attributes of the next tag.
    void beginTag() noexcept
    {
        ++tag;
        attributesInTag = 0;
    }

    // An attribute's name within the current tag. False, besides as for element(), when the tag
    // already named it or holds maxAttributesPerElement attributes already: XML forbids the first,
    // and JUCE keeps every copy, whose removal one at a time from the front of a list costs their
    // number squared; the second bounds what every later lookup on the element walks.
    bool attribute (const char* name, size_t length) noexcept
    {
        auto* place = add (name, length);
        if (place == nullptr || place->tag == tag || attributesInTag == maxAttributesPerElement)
            return false;
        place->tag = tag;
        ++attributesInTag;
        return true;
    }

private:
    struct Place
    {
        const char* name;
        std::uint32_t length;
        std::uint32_t hash;
        std::uint64_t tag; // the last tag that named it as an attribute; 0 for none
    };
    static constexpr size_t tableSize = 4 * (size_t) maxDistinctNames;
    static constexpr size_t maxProbe = 64;
    static_assert ((tableSize & (tableSize - 1)) == 0, "the table's size is a power of two");

    // An open-addressed table of four times as many places as names, allocated on the first name.
    // The names stay in the text; a place holds where one starts, its length and its hash. Nullptr
    // when the name is new and the set is full, when the table cannot be had, or when the probe for
    // it passes maxProbe places: with the table at most a quarter full, a run that long comes from
    // names made to share a hash (by chance, at the bound, about once in 10^14 documents), and
    // refusing it keeps the walk itself from going over such runs for every name of the text.
    Place* add (const char* name, size_t length) noexcept
    {
        if (length > UINT32_MAX)
            return nullptr;
        if (places == nullptr)
        {
            places.reset (new (std::nothrow) Place[tableSize]());
            if (places == nullptr)
                return nullptr;
        }
        const auto h = hash (name, length);
        for (size_t i = 0, at = h; i < maxProbe; ++i, ++at)
        {
            auto& place = places[at & (tableSize - 1)];
            if (place.name == nullptr)
            {
                if (count == (size_t) maxDistinctNames)
                    return nullptr;
                place = { name, (std::uint32_t) length, h, 0 };
                ++count;
                return &place;
            }
            if (place.hash == h && place.length == length && std::memcmp (place.name, name, length) == 0)
                return &place;
        }
        return nullptr;
    }

    // FNV-1a with a final mix, so that names differing in their last letter land far apart.
    static std::uint32_t hash (const char* name, size_t length) noexcept
    {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (size_t i = 0; i < length; ++i)
            h = (h ^ (unsigned char) name[i]) * 0x100000001b3u;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdu;
        h ^= h >> 33;
        return (std::uint32_t) h;
    }

    std::unique_ptr<Place[]> places;
    size_t count = 0;
    std::uint64_t tag = 0;
    int attributesInTag = 0;
};
} // namespace tv
