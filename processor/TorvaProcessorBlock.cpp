// Per-block work of the processor. For now the output is silence and incoming MIDI is consumed.
#include "processor/TorvaProcessor.h"

void TorvaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    blockCounter.fetch_add (1, std::memory_order_relaxed);

    // Incoming MIDI is never passed through.
    midi.clear();
    buffer.clear();
}
