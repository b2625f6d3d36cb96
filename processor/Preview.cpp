// The library preview: a file's first ten seconds read on the pool and handed to the audio thread.
#include "processor/TorvaProcessor.h"

#include "engine/AudioFileCheck.h"
#include "engine/ForcedUnwind.h"

#include <cmath>

namespace
{
// Rates a real audio file can have; a header asking for more is damaged or hostile.
bool plausibleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 1000.0 && rate <= 768000.0;
}

// The first ten seconds of a file as a two-channel buffer, or nothing when it cannot be read.
std::shared_ptr<juce::AudioBuffer<float>> readPreview (const juce::String& path, double& sourceRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = tv::CheckedReader::open (formats, juce::File (path));
    if (! reader || ! plausibleRate (reader->sampleRate) || reader->numChannels < 1)
        return {};

    // Read through the checked reader: never more than the file holds, whatever its header says.
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, 1);
    buffer->clear();
    if (reader.usableLength() > 0 && ! reader.readFrames (reader.framesToRead (10.0), *buffer))
        return {};
    sourceRate = reader->sampleRate;
    return buffer;
}
} // namespace

void TorvaProcessor::previewFile (const juce::File& file)
{
    const int generation = ++preview.generation;
    const auto path = file.getFullPathName();
    const double outputRate = std::max (1.0, sampleRate);
    std::weak_ptr<int> alive = aliveToken;
    pool.addJob ([this, alive, path, generation, outputRate]
    {
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        double sourceRate = 0.0;
        try
        {
            buffer = readPreview (path, sourceRate);
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
            buffer.reset();
        }
        if (buffer == nullptr)
            return;   // an unreadable file leaves whatever plays playing
        const double rate = sourceRate / outputRate;
        try
        {
            juce::MessageManager::callAsync ([this, alive, buffer, rate, generation]
            {
                if (alive.expired())
                    return;
                onPreviewResult (buffer, rate, generation);
            });
        }
        catch (...)
        {
            tv::rethrowIfCancelled();
            // Nothing may leave the pool thread; the preview is simply not played.
        }
    });
}

void TorvaProcessor::onPreviewResult (std::shared_ptr<juce::AudioBuffer<float>> buffer, double rate, int generation)
{
    if (preview.generation != generation)
        return;
    {
        const ScopedSpinFlag lock (previewLock);
        std::swap (preview.buffer, buffer);
        preview.rate = rate;
        preview.position = 0.0;
        preview.stop.store (false);
        previewPlaying.store (true);
    }
    // The previous buffer (now in `buffer`) is released here, outside the lock.
}
