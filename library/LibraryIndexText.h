#pragma once

// The text of the library index "bibliotek.xml": root TORVABIBLIOTEK, one LJUD element per entry.
// Written and read directly, without a juce::XmlElement tree: at tens of thousands of entries the
// tree's allocations and JUCE's number formatting cost several times the rest of a save or load.
// The writer's bytes are exactly those XmlElement::writeTo renders with its default text format,
// and the reader's entries exactly those juce::XmlDocument gives.
#include "library/Library.h"

#include <cstddef>
#include <vector>

namespace tv::indextext
{
// Writes the whole index text for these entries, in order; false when the stream failed.
bool write (const std::vector<LibraryEntry>& entries, juce::OutputStream& stream);

// Appends the entries of an index text (the file's raw bytes); true when it is a readable index
// of ours. A foreign root still gives its entries but is no index of ours. Text the checked JUCE
// parser would refuse gives nothing and false.
bool read (const char* data, size_t size, std::vector<LibraryEntry>& out);

// What the direct reader made of a text: the plain form it reads itself, or anything else, which
// read() hands to the checked JUCE parser instead. Exposed so tests can see which reader ran.
enum class Direct
{
    index,
    foreignRoot,
    notPlain
};
Direct readDirect (const char* data, size_t size, std::vector<LibraryEntry>& out);
} // namespace tv::indextext
