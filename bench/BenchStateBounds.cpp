// The plug-in state and the library index on the costliest texts the XML check still lets through,
// one bound at a time, each text as large as its size allows: distinct names up to
// maxDistinctNames, tags of maxAttributesPerElement attributes, attribute values of references up
// to maxAttributeCopyBytes, and plain documents of many ordinary elements; a state holds at most
// maxStateNodes elements and runs of text, and two forms more are its own: nodes at that bound
// with the text between them filling the block, and our root keys each holding as many characters
// beyond ASCII as fit. A state is timed from setStateInformation through a save made while its
// restore is queued, the restore on the message thread, and two saves after it (a save sets every
// attribute of every element in turn, each walking those set before it); an index is
// timed as loadIndex reads it from disk, once in the plain form the direct reader takes and once
// with a stray word at its end, which sends it through the checked JUCE parser after the direct
// reader has gone through all of it. Each runs at sizes each twice the one before (the state at
// half and all of maxStateBytes, the index at 8, 16 and 32 MB: it has no size bound, and a large
// library's index is tens of MB), so the table shows whether twice the text takes twice the time.
#include "BenchFolder.h"
#include "engine/XmlCheck.h"
#include "library/Library.h"
#include "library/LibraryIndexText.h"
#include "processor/TorvaProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
// JUCE's own one-message dispatch (juce_events); modal loops are off, so the bench pumps with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum Case
{
    plainElements,    // ordinary elements only
    distinctNames,    // maxDistinctNames long names, each sorting before the ones before it
    shortAttributes,  // every tag at maxAttributesPerElement, the same short names in each
    spreadAttributes, // every tag at maxAttributesPerElement, short names cycling through the name bound
    oneLongValue,     // one value of references at the copy budget, the rest plain elements
    mediumValues,     // values of references filling the text and the copy budget together
    longNames,        // as distinctNames, the names 250 bytes long, every pool comparison walking them
    textNodes,        // the state only: elements and runs of text at the node bound, the text filling it
    ownKeys           // the state only: each root key of ours filled with characters beyond ASCII
};

const char* caseName (int c)
{
    static const char* const names[] { "plain",     "names",      "attrs-short", "attrs-spread", "refs-one",
                                       "refs-many", "names-long", "nodes-text",  "own-keys" };
    return names[c];
}

// Shortest names first: one letter, then two, then three; never one of `taken`.
std::vector<std::string> shortNames (size_t count, const std::vector<std::string>& taken)
{
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> names;
    auto add = [&] (const std::string& n)
    {
        if (names.size() < count && std::find (taken.begin(), taken.end(), n) == taken.end())
            names.push_back (n);
    };
    for (char a : letters)
        add (std::string (1, a));
    for (char a : letters)
        for (char b : letters)
            add (std::string { a, b });
    for (char a : letters)
        for (char b : letters)
            for (char c : letters)
                add (std::string { a, b, c });
    return names;
}

// Long names sharing all but their last bytes, in descending order, so that each one JUCE's string
// pool meets sorts before all it holds and every comparison walks the shared part.
std::vector<std::string> sortingFirstNames (size_t count, size_t length = 17)
{
    const std::string prefix (length - 5, 'A');
    std::vector<std::string> names;
    char digits[16];
    for (size_t i = count; i-- > 0;)
    {
        std::snprintf (digits, sizeof (digits), "%05d", (int) i);
        names.push_back (prefix + digits);
    }
    return names;
}

// The copy the check counts for one value of `units` copies of `unit` (each a plain run or a
// reference the parser appends in one go, decoding to `decodedPerUnit` bytes).
std::uint64_t valueCost (std::uint64_t units, std::uint64_t decodedPerUnit)
{
    return units == 0 ? 0 : decodedPerUnit * units * (units - 1) / 2;
}

// The most units of one value whose cost stays within `budget`.
std::uint64_t unitsWithin (std::uint64_t budget, std::uint64_t decodedPerUnit)
{
    std::uint64_t n = 1;
    while (valueCost (n + 1, decodedPerUnit) <= budget)
        ++n;
    return n;
}

std::string repeated (const std::string& unit, std::uint64_t count)
{
    std::string s;
    s.reserve (unit.size() * count);
    for (std::uint64_t i = 0; i < count; ++i)
        s += unit;
    return s;
}

// The fixed parts of a document and its elements, for the state and the index alike.
struct Shape
{
    std::string head;  // up to and including the root's start tag
    std::string tail;  // from the end of the last element
    std::string elementStart; // before each element's first attribute: "<PARAM" or "\r\n  <LJUD"
    std::vector<std::string> keyNames; // the attributes every element has, in front
    // The value of the i-th plain element's key attributes.
    std::function<std::vector<std::string> (size_t)> keyValues;
    std::vector<std::string> reserved; // names the root and the element already use
    // The attribute that carries the values of references: one of keyNames (index 1) when empty,
    // else one more attribute of that name, which the state keeps and every save writes again.
    std::string referenceAttribute;
    // The elements below the root the check lets through (a state's node bound); none for an index.
    size_t maxElements = SIZE_MAX;
    // The root keys of ours and the number of parameters, for the ownKeys case.
    std::vector<std::string> rootKeys;
    size_t parameterCount = 0;
};

std::string element (const Shape& shape, size_t i, const std::vector<std::string>* extraNames,
                     size_t firstExtra, size_t numExtra, const std::string& firstValue = {})
{
    std::string e = shape.elementStart;
    const auto values = shape.keyValues (i);
    const bool replaceKey = shape.referenceAttribute.empty() && ! firstValue.empty();
    for (size_t k = 0; k < shape.keyNames.size(); ++k)
        e += " " + shape.keyNames[k] + "=\"" + (k == 1 && replaceKey ? firstValue : values[k]) + "\"";
    if (! shape.referenceAttribute.empty() && ! firstValue.empty())
        e += " " + shape.referenceAttribute + "=\"" + firstValue + "\"";
    for (size_t k = 0; k < numExtra; ++k)
        e += " " + (*extraNames)[(firstExtra + k) % extraNames->size()] + "=\"\"";
    return e + "/>";
}

// The worst text of one case, no longer than `size` bytes. Values of references are sized so that a
// text of `budgetSize` bytes filled with them spends the whole copy budget: the same values in a
// text half as long then cost half as much.
std::string worstText (const Shape& shape, int which, size_t size, size_t budgetSize)
{
    std::string text = shape.head;
    text.reserve (size);
    const auto limit = size - shape.tail.size();
    const auto extraPerElement = (size_t) tv::maxAttributesPerElement - shape.keyNames.size();
    size_t i = 0;

    // Adds elements for as long as they fit.
    auto fill = [&] (const std::vector<std::string>* names, bool cycleNames)
    {
        size_t next = 0;
        for (; i < shape.maxElements; ++i)
        {
            const auto e = element (shape, i, names, next, names != nullptr ? extraPerElement : 0);
            if (text.size() + e.size() > limit)
                return;
            text += e;
            if (cycleNames)
                next = (next + extraPerElement) % names->size();
        }
    };

    const auto distinctLeft = (size_t) tv::maxDistinctNames - shape.reserved.size();
    switch (which)
    {
        case plainElements: fill (nullptr, false); break;
        case distinctNames:
        case longNames:
        {
            const auto names = sortingFirstNames (distinctLeft, which == longNames ? 250 : 17);
            fill (&names, true);
            break;
        }
        case shortAttributes:
        {
            const auto names = shortNames (extraPerElement, shape.reserved);
            fill (&names, false);
            break;
        }
        case spreadAttributes:
        {
            const auto names = shortNames (distinctLeft, shape.reserved);
            fill (&names, true);
            break;
        }
        case oneLongValue:
        {
            // One value of "&lt;" at the budget: the check counts n * (n - 1) / 2 for it.
            const auto n = unitsWithin (tv::maxAttributeCopyBytes, 1);
            text += element (shape, i++, nullptr, 0, 0, repeated ("&lt;", n));
            fill (nullptr, false);
            break;
        }
        case mediumValues:
        {
            // k values of n references take 4 k n bytes and cost k n n / 2, so values filling
            // budgetSize bytes spend the whole budget when n = 8 budget / budgetSize.
            const auto n = juce::jmax ((std::uint64_t) 2, (std::uint64_t) (8 * tv::maxAttributeCopyBytes / (std::uint64_t) budgetSize));
            const auto value = repeated ("&lt;", n);
            std::uint64_t spent = 0;
            for (; i < shape.maxElements; ++i)
            {
                const auto e = element (shape, i, nullptr, 0, 0, value);
                if (text.size() + e.size() > limit || spent + valueCost (n, 1) > tv::maxAttributeCopyBytes)
                    break;
                text += e;
                spent += valueCost (n, 1);
            }
            fill (nullptr, false);
            break;
        }
        case textNodes:
        {
            // Each element followed by a run of text, up to the node bound, the runs sharing what
            // the elements leave of the size.
            const auto elements = std::min (((size_t) tv::maxStateNodes - 1) / 2, shape.maxElements);
            std::vector<std::string> parts;
            size_t partsSize = 0;
            for (size_t k = 0; k < elements; ++k)
            {
                parts.push_back (element (shape, k, nullptr, 0, 0));
                partsSize += parts.back().size();
            }
            const auto run = partsSize < limit - text.size() ? (limit - text.size() - partsSize) / elements : 0;
            for (const auto& e : parts)
                text += e + std::string (run, 'x');
            break;
        }
        case ownKeys:
        {
            // Characters of two bytes, which JUCE's writer escapes in six: the slot paths as long as
            // a save copies them, the other root keys sharing what they and the parameters leave.
            std::string params;
            for (size_t k = 0; k < shape.parameterCount; ++k)
                params += element (shape, k, nullptr, 0, 0);
            const auto isPath = [] (const std::string& key) { return key.rfind ("loop", 0) == 0 || key.rfind ("folder", 0) == 0; };
            const auto path = "/" + repeated ("\xc3\xa4", (tv::maxPathBytes - 1) / 2);
            const auto paths = (size_t) std::count_if (shape.rootKeys.begin(), shape.rootKeys.end(), isPath);
            const auto room = limit - text.size() - params.size() - paths * (path.size() + 20);
            const auto perKey = (room / (shape.rootKeys.size() - paths) - 20) / 2;
            std::string root = "<TORVA";
            for (const auto& key : shape.rootKeys)
                root += " " + key + "=\"" + (isPath (key) ? path : repeated ("\xc3\xa4", perKey)) + "\"";
            text = root + ">" + params;
            break;
        }
        default: break;
    }
    return text + shape.tail;
}

//==============================================================================
// The state.

constexpr size_t blockOverhead = 9; // copyXmlToBinary's magic and length in front, a NUL behind

Shape stateShape (const std::vector<std::string>& parameterIds)
{
    Shape s;
    s.head = "<TORVA>";
    s.tail = "</TORVA>";
    s.elementStart = "<PARAM";
    s.keyNames = { "id", "value" };
    s.keyValues = [parameterIds] (size_t i) -> std::vector<std::string>
    {
        // Every parameter of ours in turn, its value going back and forth, so that each element
        // moves a parameter.
        return { parameterIds[i % parameterIds.size()], (i / parameterIds.size()) % 2 == 0 ? "0" : "1" };
    };
    s.reserved = { "TORVA", "PARAM", "id", "value", "v" };
    // A value the restore would replace by the parameter's default would never reach a save.
    s.referenceAttribute = "v";
    s.maxElements = (size_t) tv::maxStateNodes - 1; // the root is a node too
    for (int i = 0; i < TorvaProcessor::numSlots; ++i)
        for (const char* key : { "loop", "folder", "use" })
            s.rootKeys.push_back (key + std::to_string (i));
    s.rootKeys.push_back ("pattern");
    for (int j = 0; j < TorvaProcessor::numBankPatterns; ++j)
        s.rootKeys.push_back ("bank" + std::to_string (j));
    for (const char* key : { "bankSel", "chainOn", "chainBars", "chain" })
        s.rootKeys.push_back (key);
    s.parameterCount = parameterIds.size();
    return s;
}

juce::MemoryBlock stateBlock (const std::string& text)
{
    juce::MemoryBlock block (text.size() + blockOverhead, true);
    auto* bytes = static_cast<char*> (block.getData());
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    std::memcpy (bytes, header, sizeof (header)); // the magic and length copyXmlToBinary writes
    std::memcpy (bytes + 8, text.data(), text.size());
    return block;
}

// Runs messages until the restore the last setStateInformation posted has run; false after 60 s.
bool waitForRestore (TorvaProcessor& p, int versionBefore)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + 60000;
    while (p.stateVersion.load() == versionBefore)
    {
        if (juce::Time::getMillisecondCounter() > giveUp)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::yield();
    }
    return true;
}

// Arg 0: the case; arg 1: the divisor of the size (1 for a block just under maxStateBytes, 2 for half).
void BM_StateAtBound (benchmark::State& state)
{
    TorvaProcessor p;
    std::vector<std::string> ids;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            ids.push_back (withId->paramID.toStdString());

    const auto size = ((size_t) TorvaProcessor::maxStateBytes - blockOverhead) / (size_t) state.range (1);
    const auto fullSize = (size_t) TorvaProcessor::maxStateBytes - blockOverhead;
    const auto text = worstText (stateShape (ids), (int) state.range (0), size, fullSize);
    state.SetLabel (caseName ((int) state.range (0)));
    state.counters["textMB"] = (double) text.size() / (1 << 20);
    if (! tv::xmlTextIsSafe (text.data(), text.size(), tv::stateXmlRules))
    {
        state.SkipWithError ("the check refuses the text");
        return;
    }
    const auto block = stateBlock (text);
    if (block.getSize() > (size_t) TorvaProcessor::maxStateBytes)
    {
        state.SkipWithError ("the block is over the size bound");
        return;
    }

    size_t saved = 0, savedWhileQueued = 0;
    for (auto _ : state)
    {
        const int version = p.stateVersion.load();
        p.setStateInformation (block.getData(), (int) block.getSize());
        {
            juce::MemoryBlock out;
            p.getStateInformation (out);
            savedWhileQueued = out.getSize();
        }
        if (! waitForRestore (p, version))
        {
            state.SkipWithError ("the restore never ran");
            return;
        }
        for (int save = 0; save < 2; ++save)
        {
            juce::MemoryBlock out;
            p.getStateInformation (out);
            saved = out.getSize();
        }
    }
    state.counters["savedMB"] = (double) saved / (1 << 20);
    state.counters["queuedMB"] = (double) savedWhileQueued / (1 << 20);
}

// The fastest of the repetitions: the machine's other load only ever adds time.
double fastest (const std::vector<double>& times)
{
    return times.empty() ? 0.0 : *std::min_element (times.begin(), times.end());
}

void stateArguments (benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics ("min", fastest);
    for (int c = plainElements; c <= ownKeys; ++c)
        for (int divisor : { 2, 1 })
            b->Args ({ c, divisor });
}
BENCHMARK (BM_StateAtBound)->Apply (stateArguments)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

//==============================================================================
// The index.

Shape indexShape (bool throughParser)
{
    Shape s;
    s.head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TORVABIBLIOTEK>";
    // A word between the last entry and the end: no plain index, so the direct reader reads every
    // entry, gives up at the end and hands the text to the checked parser.
    s.tail = throughParser ? "\r\n  x\r\n</TORVABIBLIOTEK>\r\n" : "\r\n</TORVABIBLIOTEK>\r\n";
    s.elementStart = "\r\n  <LJUD";
    s.keyNames = { "path", "name", "cat", "bpm", "sek", "fav" };
    s.keyValues = [] (size_t i) -> std::vector<std::string>
    {
        const auto n = std::to_string (i);
        return { "/home/user/Music/Samples/Pack " + std::to_string (i / 500) + "/Loop " + n + ".wav",
                 "Loop " + n, std::to_string (i % 6), std::to_string (80 + i % 100) + ".5",
                 std::to_string (i % 30) + ".25", i % 11 == 0 ? "1" : "0" };
    };
    s.reserved = { "TORVABIBLIOTEK", "LJUD", "path", "name", "cat", "bpm", "sek", "fav" };
    return s;
}

// Arg 0: the case; arg 1: the text's size in MB; arg 2: 1 to go through the checked parser; arg 3:
// the size in MB whose text of reference values spends the whole copy budget (see worstText).
void BM_IndexAtBound (benchmark::State& state)
{
    static BenchFolder folder ("torva-bench-bounds");
    const bool throughParser = state.range (2) != 0;
    const auto size = (size_t) state.range (1) << 20;
    const auto text = worstText (indexShape (throughParser), (int) state.range (0), size, (size_t) state.range (3) << 20);
    state.SetLabel (std::string (caseName ((int) state.range (0))) + (throughParser ? " parsed" : " direct"));
    state.counters["textMB"] = (double) text.size() / (1 << 20);
    if (! tv::xmlTextIsSafe (text.data(), text.size(), 2))
    {
        state.SkipWithError ("the check refuses the text");
        return;
    }
    {
        // The reader the text is meant for, checked once outside the timing.
        std::vector<tv::LibraryEntry> unused;
        const auto direct = tv::indextext::readDirect (text.data(), text.size(), unused);
        if ((direct == tv::indextext::Direct::index) == throughParser)
        {
            state.SkipWithError ("the text does not go to the reader it is meant for");
            return;
        }
    }

    const auto file = folder.dir.getChildFile ("bibliotek.xml");
    if (! file.replaceWithData (text.data(), text.size()))
    {
        state.SkipWithError ("cannot write the index");
        return;
    }
    size_t entries = 0;
    for (auto _ : state)
    {
        auto lib = std::make_unique<tv::Library> (file);
        lib->loadIndex();
        entries = lib->entries.size();
        state.PauseTiming(); // freeing the entries is not part of loading
        lib.reset();
        state.ResumeTiming();
    }
    if (entries == 0)
        state.SkipWithError ("the load gave no entries");
    state.counters["entries"] = (double) entries;
    file.deleteFile();
}

void indexArguments (benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics ("min", fastest);
    for (int parsed : { 0, 1 })
    {
        for (int c = plainElements; c <= longNames; ++c)
            for (int mb : { 8, 16, 32 })
                b->Args ({ c, mb, parsed, 32 });
        // Values of references at the budget for each size itself: the worst text of that size.
        for (int mb : { 8, 16 })
            b->Args ({ mediumValues, mb, parsed, mb });
    }
}
BENCHMARK (BM_IndexAtBound)->Apply (indexArguments)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
} // namespace
