#pragma once

// Helpers of the slot and beat-command tests: driving the message loop and small loop files.
#include "LibraryTestSupport.h"
#include "processor/TorvaProcessor.h"
#include "support/HostHarness.h"

#include <functional>

namespace slottest
{
// Runs the message loop until the condition holds or about five seconds have passed.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        testsupport::pumpMessages (5);
    }
    return true;
}

inline bool noLoadPending (const TorvaProcessor& p)
{
    for (const auto& slot : p.slots)
        if (slot.status.isNotEmpty())
            return false;
    return true;
}

// A two-second loop of thumps and noise bursts that the analysis cuts into pieces.
inline void writeLoop (const juce::File& file, int seed = 1)
{
    librarytest::writeWav (file, librarytest::bursts (120.0, 2.0, seed % 2 == 0, 44100.0, seed));
}

inline void writeGarbage (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("this is no audio at all");
}

inline bool anyStepOn (const tv::Pattern& pattern)
{
    for (const auto& lane : pattern.lanes)
        for (const auto& step : lane.step)
            if (step.on)
                return true;
    return false;
}

inline void clearPattern (TorvaProcessor& p)
{
    const juce::SpinLock::ScopedLockType lock (p.patternLock);
    p.livePattern = tv::Pattern {};
    ++p.patternVersion;
}
} // namespace slottest
