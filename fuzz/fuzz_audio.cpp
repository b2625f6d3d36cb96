// Any bytes as an audio file: the chunk walk and the checked reader must never let JUCE's readers
// hang, crash or allocate beyond what the bytes can hold.
#include "engine/AudioFileCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager* formats = []
    {
        auto* f = new juce::AudioFormatManager();
        f->registerBasicFormats();
        return f;
    }();

    auto reader = tv::CheckedReader::open (*formats, data, size);
    if (! reader)
        return 0;
    // At most a few seconds, as the scanner's and the preview's reads are.
    juce::AudioBuffer<float> audio;
    reader.readFrames (1 << 19, audio);
    return 0;
}
