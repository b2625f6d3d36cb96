/*
 * Writes each file into a hidden temporary file beside its target and moves it into place only
 * after the write, the flush and a size check succeed. Writing is refused when the target exists,
 * both before writing and again just before the move, so no existing file is replaced.
 * nextFreeFile finds an unused name for the target by counting up from 2.
 */
#include "kit/FileSave.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tv
{
juce::File nextFreeFile (const juce::File& folder, const juce::String& name)
{
    const auto first = folder.getChildFile (name);
    if (! first.exists())
        return first;
    const auto stem = first.getFileNameWithoutExtension();
    const auto ext = first.getFileExtension();
    // The loop has no upper bound and stops at the first free name: with "take.wav" and "take
    // (2).wav" taken, it returns "take (3).wav".
    for (int i = 2;; ++i)
    {
        const auto next = folder.getChildFile (stem + " (" + juce::String (i) + ")" + ext);
        if (! next.exists())
            return next;
    }
}

bool writeStereoWav24 (const juce::File& target, const float* left, const float* right, int numFrames,
                       double sampleRate)
{
    // Written as a negation so that a NaN rate is refused as well.
    if (left == nullptr || numFrames <= 0 || ! (sampleRate > 0.0) || target.exists())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 32768);
        if (! stream->openedOk())
            return false;
        auto* rawStream = stream.get();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (rawStream, sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        const float* channels[2] { left, right != nullptr ? right : left };
        if (! writer->writeFromFloatArrays (channels, 2, numFrames))
            return false;
        // The header goes out on flush; a full disk shows in the stream's status.
        if (! writer->flush())
            return false;
        rawStream->flush();
        if (! rawStream->getStatus().wasOk())
            return false;
    }

    // 24-bit stereo: six bytes a frame after the header.
    if (temp.getFile().getSize() < (juce::int64) numFrames * 6)
        return false;
    // Checked again because the target may have appeared while writing, and the move would then
    // replace it.
    if (target.exists())
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

bool writeNewFile (const juce::File& target, const juce::MemoryBlock& data)
{
    if (target.exists())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temp.getFile(), 32768);
        if (! stream.openedOk() || ! stream.write (data.getData(), data.getSize()))
            return false;
        stream.flush();
        if (! stream.getStatus().wasOk())
            return false;
    }
    // Any size other than exactly the bytes given means a short write, so the file is not moved
    // into place.
    if (temp.getFile().getSize() != (juce::int64) data.getSize() || target.exists())
        return false;
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace tv
