// Any bytes as the library index's text and as a plug-in state block: the check must refuse
// whatever JUCE's XML parser would hang, crash or overflow its stack on, and the index reader must
// read any bytes without reading past them.
#include "engine/XmlCheck.h"
#include "library/LibraryIndexText.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    // The index file's bytes, as the library loads them: the direct reader, or the checked parse.
    std::vector<tv::LibraryEntry> entries;
    tv::indextext::read (text, size, entries);
    // The index: read as text, two levels deep.
    tv::parseCheckedXml (juce::String::fromUTF8 (text, (int) size), 2);
    // A state block as the host hands it back.
    tv::checkedXmlFromBinary (data, (int) size, 2);
    // Embedded metadata in audio files, which may nest further.
    tv::parseCheckedXml (juce::String::fromUTF8 (text, (int) size), 32);
    return 0;
}
