/*
 * Turns the host play head's answers into the timing of one audio block, with an internal clock as
 * fallback. HostTransport::read copies whatever the play head reports and flags each missing
 * field. Transport::advance then picks a tempo and a start beat, and stores the block's end in
 * internalPpq so the next call continues from there. chainIndex and nextSixteenth are stateless
 * beat arithmetic.
 */
#include "processor/Transport.h"

#include "engine/MathUtil.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tv
{
HostTransport HostTransport::read (juce::AudioPlayHead* playHead)
{
    HostTransport t;
    // A null play head or a missing position leaves every has-flag false, so advance falls back to
    // its defaults.
    if (playHead == nullptr)
        return t;

    const auto pos = playHead->getPosition();
    if (! pos.hasValue())
        return t;

    t.hasPosition = true;
    t.playing = pos->getIsPlaying();
    if (const auto bpm = pos->getBpm())
    {
        t.hasBpm = true;
        t.bpm = *bpm;
    }
    if (const auto ppq = pos->getPpqPosition())
    {
        t.hasPpq = true;
        t.ppq = *ppq;
    }
    if (const auto seconds = pos->getTimeInSeconds())
    {
        t.hasSeconds = true;
        t.seconds = *seconds;
    }
    return t;
}

BlockTiming Transport::advance (const HostTransport& host, bool internalPlay, int numSamples, double sampleRate) noexcept
{
    constexpr double defaultTempo = 128.0;

    BlockTiming t;
    t.tempo = defaultTempo;
    // The block starts where the previous one ended; a host position replaces this only while the
    // host plays.
    double p = internalPpq;
    bool reported = false;
    double reportedPpq = 0.0;

    if (host.hasPosition)
    {
        // A tempo of 0 or a non-finite one means the host gives none.
        if (host.hasBpm && std::isfinite (host.bpm) && host.bpm > 0.0)
            t.tempo = std::clamp (host.bpm, 30.0, 300.0);

        t.hostPlaying = host.playing;
        if (host.playing)
        {
            if (host.hasPpq && std::isfinite (host.ppq))
            {
                reported = true;
                reportedPpq = host.ppq;
            }
            else if (host.hasSeconds && std::isfinite (host.seconds))
            {
                // Without ppq, seconds are converted at the chosen tempo, e.g. 3 s at 120 bpm
                // gives beat 6.
                reportedPpq = host.seconds * t.tempo / 60.0;
                reported = std::isfinite (reportedPpq);
            }

            if (reported)
            {
                // A host that does not advance its position is followed by the internal clock.
                // Remembering what the host said (not the substitute) keeps a host that repeats
                // one position from being alternately followed and replaced.
                p = std::abs (reportedPpq - lastHostPpq) <= 1e-12 ? internalPpq : reportedPpq;
            }
        }
    }

    // Without a report, this block's start is remembered, so a later report equal to it counts as
    // a standing host.
    lastHostPpq = reported ? reportedPpq : p;

    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    t.beatsPerSample = t.tempo / 60.0 / rate;
    if (! (t.beatsPerSample > 0.0) || ! std::isfinite (t.beatsPerSample))
    {
        t.tempo = defaultTempo;
        t.beatsPerSample = defaultTempo / 60.0 / 48000.0;
    }

    t.playing = t.hostPlaying;
    if (! t.hostPlaying && internalPlay)
    {
        // Only the first block of an internal run restarts at beat 0; later blocks continue from
        // internalPpq.
        if (! internalRunning)
            p = 0.0; // SPELA starts at beat 0
        internalRunning = true;
        t.playing = true;
    }
    else
    {
        internalRunning = false;
    }

    if (! std::isfinite (p))
        p = 0.0;

    t.start = p;
    t.end = p + static_cast<double> (std::max (0, numSamples)) * t.beatsPerSample;
    internalPpq = std::isfinite (t.end) ? t.end : 0.0;

    const double q = p / 4.0;
    // With p 7.5 and end 8.2, the floors 1 and 2 differ, so the block holds a bar line. The 1e-9
    // keeps a block ending exactly at 8.0 from claiming that bar, which the next block's start at
    // q 2.0 reports.
    t.barLine = std::floor ((t.end - 1e-9) / 4.0) != std::floor (q) || std::abs (q - std::round (q)) < 1e-6;
    return t;
}

int Transport::chainIndex (double endBeat, int chainBars, int chainLength) noexcept
{
    if (chainLength <= 0 || ! std::isfinite (endBeat))
        return 0;
    const double entryBeats = 4.0 * std::max (1, chainBars);
    // With endBeat 16 and chainBars 2, floor((16 - 1e-9) / 8) gives 1, so a block ending exactly
    // on an entry boundary stays in the earlier entry.
    const double entry = std::floor ((endBeat - 1e-9) / entryBeats);
    // Far beyond any real song position the index cannot be held in 64 bits; wrap the double.
    if (std::abs (entry) > 9.0e15)
        return static_cast<int> (wrapMod (entry, static_cast<double> (chainLength)));
    return static_cast<int> (wrapMod (static_cast<int64_t> (entry), static_cast<int64_t> (chainLength)));
}

double Transport::nextSixteenth (double p) noexcept
{
    // p 1.3 gives ceil(5.2) / 4 = 1.5, while p 1.25 returns 1.25 because the 1e-9 keeps on-grid
    // values in place.
    return std::ceil (p * 4.0 - 1e-9) / 4.0;
}
} // namespace tv
