/*
 * Drives an AudioProcessor offline, the way a host does. The harness installs its OfflinePlayHead
 * on the processor for its own lifetime and clears it again on destruction. prepare must run
 * first: it sets the first output bus layout, the rate and the block size, and keeps the rate that
 * the play head later advances by. renderBlock runs one processBlock under the processor's
 * callback lock and then moves the play head on, so each block sees the transport position at its
 * start. render cuts a long run into such blocks and joins the audio and MIDI at absolute
 * positions.
 */
#include "support/HostHarness.h"

#include <cmath>

namespace juce
{
// JUCE's own one-message dispatch (juce_events); modal loops are off, so tests pump with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testsupport
{
juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    // With available false, the Optional comes back empty, so the processor gets no position info
    // at all.
    if (! available)
        return {};
    PositionInfo info;
    if (provideTempo)
        info.setBpm (bpm);
    if (providePosition)
    {
        info.setPpqPosition (ppq);
        // This is the bar length in quarter notes. For example, 6/8 gives 6 * 4 / 8 = 3, and a
        // denominator of 0 is treated as 1.
        const double beatsPerBar = numerator * 4.0 / juce::jmax (1, denominator);
        if (std::isfinite (ppq) && beatsPerBar > 0.0)
            info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
    }
    info.setTimeInSamples (timeInSamples);
    info.setTimeSignature (TimeSignature { numerator, denominator });
    info.setIsPlaying (playing);
    return info;
}

void OfflinePlayHead::advance (int numSamples, double sampleRate)
{
    if (! playing)
        return;
    // The sample time moves on even when the tempo or rate cannot move the beat position.
    timeInSamples += numSamples;
    if (std::isfinite (bpm) && bpm > 0.0 && sampleRate > 0.0 && std::isfinite (ppq))
        ppq += numSamples * bpm / 60.0 / sampleRate;
}

//==============================================================================================
HostHarness::HostHarness (juce::AudioProcessor& p, int numOutputChannels)
    : processor (p), channels (numOutputChannels)
{
    processor.setPlayHead (&playHead);
}

HostHarness::~HostHarness()
{
    processor.setPlayHead (nullptr);
}

bool HostHarness::prepare (double rate, int maxBlockSize)
{
    sampleRate = rate;
    auto layout = processor.getBusesLayout();
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
    if (! processor.setBusesLayout (layout))
        return false;
    // The rate and block size are set before prepareToPlay, so the processor's own getters already
    // report them inside that call.
    processor.setRateAndBufferSizeDetails (rate, maxBlockSize);
    processor.prepareToPlay (rate, maxBlockSize);
    return true;
}

const juce::AudioBuffer<float>& HostHarness::renderBlock (int numSamples, const juce::MidiBuffer& midiIn)
{
    // The buffer's memory is reused across calls (avoidReallocating), so its old contents are
    // cleared explicitly just below.
    block.setSize (channels, juce::jmax (0, numSamples), false, false, true);
    block.clear();
    midiOut.clear();
    // processBlock works on midiOut in place, so the block's input events are copied into it
    // first. Only events in [0, numSamples) are taken.
    midiOut.addEvents (midiIn, 0, numSamples, 0);
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.processBlock (block, midiOut);
    }
    // The play head advances after processing, so the next block's getPosition reports the
    // position following this one.
    playHead.advance (numSamples, sampleRate);
    return block;
}

juce::AudioBuffer<float> HostHarness::render (int totalSamples, int blockSize, const juce::MidiBuffer& midiIn,
                                              juce::MidiBuffer* allMidiOut)
{
    juce::AudioBuffer<float> all (channels, juce::jmax (0, totalSamples));
    all.clear();
    // A block size of at least 1 keeps the loop finite. If totalSamples is 0 or less, no block is
    // rendered and the buffer is empty.
    blockSize = juce::jmax (1, blockSize);
    for (int done = 0; done < totalSamples;)
    {
        // The last block takes what remains. For example, 1000 samples in blocks of 333 give 333,
        // 333, 333 and 1.
        const int n = juce::jmin (blockSize, totalSamples - done);
        juce::MidiBuffer in;
        // Takes the events in [done, done + n) and shifts them to block-relative times. An event
        // at 700 with blocks of 333 lands in the third block at 34.
        in.addEvents (midiIn, done, n, -done);
        const auto& out = renderBlock (n, in);
        for (int ch = 0; ch < channels; ++ch)
            all.copyFrom (ch, done, out, ch, 0, n);
        if (allMidiOut != nullptr)
            allMidiOut->addEvents (midiOut, 0, n, done);
        done += n;
    }
    return all;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float m = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            m = std::max (m, std::abs (buffer.getSample (ch, i)));
    return m;
}

void pumpMessages (int milliseconds)
{
    // A negative duration counts as 0.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);
    do
    {
        // Dispatches every pending message, then sleeps 1 ms. The do-while guarantees at least one
        // pass even for 0 ms.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}
} // namespace testsupport
