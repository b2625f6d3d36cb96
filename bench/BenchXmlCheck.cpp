// The XML check and JUCE's parser on the costliest texts the check lets through: attribute values
// of character references, whose building the parser pays for by copying, up to the document's
// budget; element text of references, which is not counted, for comparison; and distinct names,
// each of which JUCE's string pool inserts into one sorted array, up to the check's bound.
#include "engine/XmlCheck.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
// Values of `perValue` copies of `reference` (decoding to `bytes` bytes), as many as the budget
// takes, one to a child element.
std::string valuesAtTheBudget (const std::string& reference, std::uint64_t bytes, std::uint64_t perValue, int& values)
{
    const auto costOfOne = bytes * perValue * (perValue - 1) / 2;
    values = (int) (tv::maxAttributeCopyBytes / costOfOne);
    std::string value;
    for (std::uint64_t i = 0; i < perValue; ++i)
        value += reference;
    std::string text = "<r>";
    for (int v = 0; v < values; ++v)
        text += "<a v=\"" + value + "\"/>";
    return text + "</r>";
}

// The longest single value of `reference` the budget takes.
std::uint64_t longestValue (std::uint64_t bytes)
{
    std::uint64_t n = 1;
    while (bytes * (n + 1) * n / 2 <= tv::maxAttributeCopyBytes)
        ++n;
    return n;
}

void runParse (benchmark::State& state, const std::string& text)
{
    if (! tv::xmlTextIsSafe (text.data(), text.size(), 2))
    {
        state.SkipWithError ("the check refuses the text");
        return;
    }
    const auto juceText = juce::String::fromUTF8 (text.data(), (int) text.size());
    for (auto _ : state)
    {
        auto xml = tv::parseCheckedXml (juceText, 2);
        benchmark::DoNotOptimize (xml);
    }
    state.counters["textBytes"] = (double) text.size();
}

// Arg 0: references per value, 0 for the longest one value; arg 1: 1 for "&lt;", 4 for a
// reference to a four-byte character.
void BM_ParseWorstAcceptedAttributes (benchmark::State& state)
{
    const std::uint64_t bytes = (std::uint64_t) state.range (1);
    const std::string reference = bytes == 1 ? "&lt;" : "&#x1F600;";
    const auto perValue = state.range (0) > 0 ? (std::uint64_t) state.range (0) : longestValue (bytes);
    int values = 0;
    const auto text = valuesAtTheBudget (reference, bytes, perValue, values);
    state.counters["values"] = values;
    state.counters["perValue"] = (double) perValue;
    runParse (state, text);
}

// Arg: references in one element's text.
void BM_ParseElementTextOfReferences (benchmark::State& state)
{
    std::string text = "<a>";
    for (int64_t i = 0; i < state.range (0); ++i)
        text += "&lt;";
    runParse (state, text + "</a>");
}
// Arg 0: distinct attribute names on one element (with its own name, as many as the check takes
// at most); arg 1: bytes of each name. Each name sorts before every earlier one (and before the
// names the program pooled already), so the pool shifts its whole array for each; long names share
// all but their last bytes, so that every comparison of its search walks them. Each checked parse
// has the pool let go of the names of the one before, which is timed with it, so that every parse
// pools its names anew.
void BM_ParseDistinctNames (benchmark::State& state)
{
    const auto count = (int) state.range (0) - 1;
    const std::string prefix ((size_t) state.range (1) - 7, '-');
    std::string text = "<r";
    char number[16];
    for (int i = count; --i >= 0;)
    {
        std::snprintf (number, sizeof (number), "%07d", i);
        text += " " + prefix + number + "=\"\"";
    }
    text += "/>";
    runParse (state, text);
}
} // namespace

BENCHMARK (BM_ParseWorstAcceptedAttributes)
    ->Args ({ 0, 1 })
    ->Args ({ 0, 4 })
    ->Args ({ 4096, 1 })
    ->Args ({ 512, 1 })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ParseDistinctNames)
    ->Args ({ tv::maxDistinctNames, 8 })
    ->Args ({ tv::maxDistinctNames, 4000 }) // 16 MB, as large as an axml or iXML chunk may be
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ParseElementTextOfReferences)->Arg (1 << 20)->Arg (1 << 22)->Unit (benchmark::kMillisecond);
