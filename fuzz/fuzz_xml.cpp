// Any bytes as the library index's text and as a plug-in state block: the check must refuse
// whatever JUCE's XML parser would hang, crash or overflow its stack on, and the index reader must
// read any bytes without reading past them. A state the check lets through then goes where a
// restore and the next save take it, since what JUCE does with a parsed document (a tree made of
// it, its attributes removed, set and written back) costs as much as the parse or more.
#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"
#include "library/LibraryIndexText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The largest state block the processor takes (TorvaProcessor::maxStateBytes; the processor is not
// linked here, so the number is repeated): a longer block is refused before it is looked at.
constexpr size_t maxStateBytes = 4 << 20;

// What a restore does with a checked state, without the processor: the tree made of the element,
// a parameter tree of the id and value of its PARAM children (the restore keeps only the last
// naming each parameter of ours; without the processor every one is kept, which costs more), each
// value cut and read as a number, a long one kept as that number, each slot path tested before
// any file is made of it; then a save, twice (the host asks again and again), as copyXmlToBinary
// writes it and as text.
void restoreAndSave (const juce::XmlElement& xml)
{
    auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return;

    juce::ValueTree paramTree (tree.getType());
    static const juce::Identifier paramType ("PARAM"), valueName ("value");
    for (const auto& found : tree)
    {
        if (! found.hasType (paramType))
            continue;
        juce::ValueTree child (paramType);
        child.setProperty ("id", found.getProperty ("id"), nullptr);
        child.setProperty (valueName, found.getProperty (valueName), nullptr);
        paramTree.appendChild (child, nullptr);
        auto utf8 = child.getProperty (valueName).toString().toStdString();
        const bool cut = tv::cutLongExponents (utf8);
        const auto start = juce::CharPointer_UTF8 (utf8.c_str()).findEndOfWhitespace();
        auto end = start;
        const double value = juce::CharacterFunctions::readDoubleValue (end);
        if (end == start || ! std::isfinite (value))
            child.setProperty (valueName, 0.5, nullptr);
        else if (utf8.size() > 64)
            child.setProperty (valueName, value, nullptr);
        else if (cut)
            child.setProperty (valueName, juce::String (juce::CharPointer_UTF8 (utf8.c_str())), nullptr);
    }

    // The slot paths and folders are root attributes; every one of them is tested, whatever its name.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto text = tree.getProperty (tree.getPropertyName (i)).toString();
        if (juce::File::isAbsolutePath (text))
            tv::pathFitsFileSystem (text);
    }

    for (int save = 0; save < 2; ++save)
    {
        if (auto saved = tree.createXml())
        {
            juce::MemoryOutputStream out;
            saved->writeTo (out, juce::XmlElement::TextFormat().singleLine());
        }
        if (auto saved = paramTree.createXml())
            saved->toString();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    // The index file's bytes, as the library loads them: the direct reader, or the checked parse.
    std::vector<tv::LibraryEntry> entries;
    tv::indextext::read (text, size, entries);
    // The index: read as text, two levels deep.
    tv::parseCheckedXml (juce::String::fromUTF8 (text, (int) size), 2);
    // A state block as the host hands it back; one the processor would take is restored and saved.
    auto state = tv::checkedXmlFromBinary (data, (int) size, tv::stateXmlRules);
    if (state != nullptr && size <= maxStateBytes)
        restoreAndSave (*state);
    // Embedded metadata in audio files, which may nest further.
    tv::parseCheckedXml (juce::String::fromUTF8 (text, (int) size), 32);
    return 0;
}
