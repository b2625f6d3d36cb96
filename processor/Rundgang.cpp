/*
 * Records one bar of the processor's output into a preallocated stereo buffer and saves it as a
 * WAV, with one atomic state word handing the take between threads. click, on the message thread,
 * moves idle to armed or cancels armed or recording back to idle. recordBlock, on the audio
 * thread, waits for the next bar line, moves armed to recording, copies samples each block and
 * moves recording to full once the bar is complete. Only after it returns true is save meant to
 * run on the buffer, whose fields are then no longer written by the audio thread.
 */
#include "processor/Rundgang.h"

#include "kit/FileSave.h"
#include "kit/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tv::rundgang
{
int bufferSamples (double sampleRate) noexcept
{
    // Eight seconds is one 4-beat bar at 30 BPM (two seconds per beat), so any faster tempo fits;
    // at 48000 Hz this gives 384016 samples.
    return (int) (8.0 * sampleRate + 16.0);
}

void click (std::atomic<int>& state) noexcept
{
    int s = state.load();
    for (;;)
    {
        int next = s;
        if (s == idle)
            next = armed;
        else if (s == armed || s == recording)
            next = idle;
        else
            return; // full: the save is on its way
        // On failure compare_exchange_weak reloads s, so the next turn decides again from the
        // state another thread just wrote.
        if (state.compare_exchange_weak (s, next))
            return;
    }
}

bool recordBlock (std::atomic<int>& state, Take take, const float* left, const float* right, int n, double ppq,
                  double bpm, double sampleRate, bool running) noexcept
{
    if (n <= 0 || left == nullptr)
        return false;

    int start = 0;
    const int s = state.load();
    if (s == armed)
    {
        const double beatsPerSample = bpm / 60.0 / sampleRate;
        const int capacity = take.buffer.getNumChannels() >= 2 ? take.buffer.getNumSamples() : 0;
        if (! running || ! (beatsPerSample > 0.0) || ! std::isfinite (ppq) || capacity <= 0)
            return false;
        // The first bar line at or after ppq; the tiny subtraction keeps a position exactly on a
        // line from jumping a bar, so ppq 8 gives 8 and ppq 8.5 gives 12.
        const double nextBar = std::ceil (ppq * 0.25 - 0.000000001) * 4.0;
        const double offset = (nextBar - ppq) / beatsPerSample;
        // Samples from the block start to that line; at 120 BPM and 48000 Hz ppq 11.99 gives 240.
        // A line beyond this block leaves the state armed for a later block.
        if (! (offset < (double) n))
            return false;

        start = std::clamp ((int) std::max (0.0, offset), 0, n - 1);
        // Clamped as a double: a tempo far below the block's range must not overflow the cast.
        take.length = (int) std::clamp (std::nearbyint (4.0 / beatsPerSample), 1.0, (double) capacity);
        take.position = 0;
        take.bpm = bpm;
        take.sampleRate = sampleRate;
        int expected = armed;
        if (! state.compare_exchange_strong (expected, recording))
            return false; // cancelled meanwhile
    }
    else if (s != recording)
    {
        return false;
    }

    // A block running past the bar's end copies only what the bar still needs.
    const int count = std::min (take.length - take.position, n - start);
    if (count > 0)
    {
        std::memcpy (take.buffer.getWritePointer (0, take.position), left + start, sizeof (float) * (size_t) count);
        std::memcpy (take.buffer.getWritePointer (1, take.position), (right != nullptr ? right : left) + start,
                     sizeof (float) * (size_t) count);
        take.position += count;
    }
    if (take.position < take.length)
        return false;

    int expected = recording;
    // Fails when a click cancelled the take during this block, so no save is asked for.
    return state.compare_exchange_strong (expected, full);
}

int roundedTempo (double bpm) noexcept
{
    // nearbyint rounds ties to even in the default rounding mode.
    return (int) std::nearbyint (bpm);
}

juce::String fileName (juce::Time localTime, double bpm)
{
    return "rundgang-" + localTime.formatted ("%Y%m%d-%H%M%S") + "-" + juce::String (roundedTempo (bpm)) + "bpm.wav";
}

juce::File folder()
{
    return gj::musicFolder().getChildFile ("TORVA").getChildFile ("Rundgang");
}

juce::File save (const juce::AudioBuffer<float>& buffer, int length, double sampleRate, double bpm,
                 juce::Time localTime)
{
    if (buffer.getNumChannels() < 2 || length <= 0 || length > buffer.getNumSamples())
        return {};
    const auto dir = folder();
    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        return {};
    const auto file = nextFreeFile (dir, fileName (localTime, bpm));
    if (! writeStereoWav24 (file, buffer.getReadPointer (0), buffer.getReadPointer (1), length, sampleRate))
        return {};
    return file;
}
} // namespace tv::rundgang
