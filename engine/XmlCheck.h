#pragma once

// A look at XML text before JUCE's parser sees it. JUCE 7's XmlDocument loops for ever on a
// processing instruction followed by text inside an element, reads past the end of its text on
// an unterminated character reference, and recurses once per nesting level; our files (the
// plug-in state, the library index) are plain two-level documents, so anything that could reach
// those faults is refused here and the caller treats the text as unreadable. XML inside audio
// files (axml, iXML chunks) reaches the same parser and is checked the same way.
//
// The parser also builds each attribute value by appending to a juce::String, once per reference
// and once per plain run between references, and each append walks the whole value decoded so far
// to find its end (and, whenever the block is full, copies it into one of exactly the new size):
// a value of n references costs n * n / 2 bytes of that, two minutes for two million "&lt;" in
// one value of an 8 MB state. Element text goes into a MemoryOutputStream instead, which
// grows by half its size (by a megabyte beyond a megabyte) and never walks what it holds: its
// cost grows in step with the text (four times the references take four times as long), and it
// is not counted.
//
// Each element's name and each attribute's name goes into JUCE's global string pool (the
// attribute's as a juce::Identifier, the element's through the pool directly; closing tags are
// only skipped): one sorted array, into which every name it does not hold yet is inserted,
// shifting all those after it. A document of n distinct names costs up to n * n / 2 moves, nine
// seconds for 100 000 that each sort before the ones before them; a 16 MB axml chunk holds
// millions. Names met again are only looked up, which costs in step with the text.
//
// JUCE's parser keeps every attribute of a tag, one that repeats a name included, in the order
// read, and a juce::ValueTree made from the element keeps them too. Setting, finding or removing
// one walks that list, and a copy of the tree turned back into XML (every save of the state) sets
// each attribute in turn: an element of n attributes costs n * n / 2 steps each time. So a name
// may appear once per tag, as XML demands, and a tag may hold maxAttributesPerElement attributes.
//
// A document turned into a juce::ValueTree (the plug-in state) meets two costs more. Every element
// and every run of text becomes an object of the parser's, and every element a node of the tree:
// 4 MiB of "<a/>x" makes 1.7 million of them and took seconds, where our state holds about 60. And
// the tree reads an attribute whose name begins "base64:" as a block of binary data sized by the
// digits before its first '.', whatever follows: "-1." threw std::bad_alloc out of the restore,
// "268435456." took a gigabyte, and a name "a" beside "base64:a" gave the tree two properties "a".
// We never write such a name, so XmlRules can refuse both.
//
// What the count does not cover: the pool lets go of names no one holds only when it collects,
// every thirty seconds, so the names of documents read one after another would add up until then,
// each new one shifting those of the documents before it: forty documents at the bound, each of
// names sorting before all earlier ones, cost about a second each by the last. So every checked
// text has the pool collect first (releaseUnusedPooledNames).
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tv
{
// The bytes the parser may walk while building attribute values, over the whole document: the
// largest state we write (eight slot paths of 4096 bytes, each byte written as a reference, about
// 67 million) eight times over, and about ten milliseconds of walking and copying.
constexpr std::uint64_t maxAttributeCopyBytes = std::uint64_t { 1 } << 29;

// The distinct element and attribute names one document may hold: the parser pools them in about
// 15 ms at most (each sorting before all the others). Our state holds about 40, an index 6, and
// the axml and iXML that recorders write draw on a small vocabulary.
constexpr int maxDistinctNames = 4096;

// The attributes one element may hold: what a save walks for each element is this times its
// attributes. Our state's root holds 27, an index entry 6.
constexpr int maxAttributesPerElement = 128;

// The elements and runs of text (other than white space) a plug-in state may hold: ours holds about
// 60, and a state at this bound, its text filling the size bound, restores and saves in tens of
// milliseconds (bench/BenchStateBounds.cpp).
constexpr int maxStateNodes = 4096;

// What a text is held to besides the bounds above. A depth alone suits the library index (one
// element per library entry, hundreds of thousands in a large library) and the XML of audio files.
struct XmlRules
{
    constexpr XmlRules (int depth, int nodes = 0, bool noBinaryNames = false) noexcept
        : maxDepth (depth), maxNodes (nodes), refuseBinaryNames (noBinaryNames)
    {
    }

    int maxDepth;           // the root counts as 1
    int maxNodes;           // elements and runs of text, the root included; 0 for no bound
    bool refuseBinaryNames; // attributes named "base64:...", which juce::ValueTree reads as binary
};

// What a plug-in state is held to: two levels, at most maxStateNodes nodes and no binary attributes.
constexpr XmlRules stateXmlRules { 2, maxStateNodes, true };

// True when text (size bytes of UTF-8, no terminator needed) holds nothing JUCE's parser may trip
// on: nothing but strict UTF-8 (an overlong form is an ASCII character to the parser), no
// processing instruction or DOCTYPE once the first element has begun, no unterminated
// comment, CDATA section, quote or tag, only the five predefined entities and well-formed
// character references, no element nested deeper than maxDepth (the root counts as 1), and
// attribute values whose building costs the parser no more than maxAttributeCopyBytes together
// (see above), summed over every value of the document, not per value, and no more than
// maxDistinctNames distinct names of elements and attributes together (see above; a name made
// to crowd the check's own table is refused as well), and no tag that names an attribute twice or
// holds more than maxAttributesPerElement; and, as the rules ask, no more nodes than their bound
// and no attribute named "base64:...".
// Only the text up to the end of the root element is looked at, as the parser reads no further.
bool xmlTextIsSafe (const char* text, size_t size, const XmlRules& rules) noexcept;

// Lets JUCE's string pool drop the names nothing holds any more, before a checked text reaches the
// parser: the pool otherwise keeps them until it collects, every thirty seconds, and the names of
// documents read one after another (a scan of files with embedded XML) would each shift those of
// all the documents before them, about a second a document after forty at the name bound. It
// walks the pool once under the pool's lock, as the pool's own collection does.
void releaseUnusedPooledNames();

// Parses text with JUCE when xmlTextIsSafe passes; nullptr otherwise or when it does not parse.
std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text, const XmlRules& rules);

// The reverse of juce::AudioProcessor::copyXmlToBinary with the text checked first: nullptr for
// a block without JUCE's XML header or with text xmlTextIsSafe refuses.
std::unique_ptr<juce::XmlElement> checkedXmlFromBinary (const void* data, int sizeInBytes, const XmlRules& rules);
} // namespace tv
