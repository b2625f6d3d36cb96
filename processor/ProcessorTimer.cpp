// The processor's own 33 ms timer: async hand-offs, failed library saves, re-chopping on "dela" and
// the per-bar mutation.
#include "processor/TorvaProcessor.h"

#include "engine/Mutation.h"
#include "kit/Sprak.h"

#include <cmath>

void TorvaProcessor::reportLibrarySaveFailure()
{
    // Saves run on the scan thread as well as here; whichever failed, the user hears of it once.
    const int failures = library != nullptr ? library->saveFailures.load() : 0;
    if (failures == librarySaveFailuresSeen)
        return;
    librarySaveFailuresSeen = failures;
    pendingMessage = sprak::tr ("Kunde inte spara biblioteket i ") + library->indexFile.getFullPathName();
    ++stateVersion;
}

void TorvaProcessor::timerCallback()
{
    if (asyncRequested.exchange (false))
        triggerAsyncUpdate();
    releaseRetiredPreview();
    publishSlotState();
    reportLibrarySaveFailure();

    const bool split = rawParameter ("dela") > 0.5f;
    if (split != lastSplitFlag)
    {
        lastSplitFlag = split;
        rechopAllSlots();
    }

    const float amount = rawParameter ("lasgroove") > 0.5f ? 0.0f : rawParameter ("rulle");
    const bool playing = hostPlaying.load() || internalPlay.load();
    if (amount <= 0.001f || ! playing)
    {
        lastMutationBar = -1.0;
        return;
    }

    // The bar number turns 0.6 beats early, so the mutation is in place before the bar line.
    const double bar = std::floor ((ppqPosition.load() + 0.6) * 0.25);
    if (! std::isfinite (bar) || bar == lastMutationBar)
        return;
    const double previous = lastMutationBar;
    lastMutationBar = bar;
    if (previous < 0.0)
        return;   // the first bar after starting only sets the count going

    const tv::LoopData* loops[numSlots];
    bool use[numSlots];
    slotSources (loops, use);
    tv::Pattern work = copyLivePattern();

    const double phrase = std::fmod (bar, 4.0) == 3.0 ? 1.6 : (std::fmod (bar, 2.0) != 0.0 ? 1.0 : 0.5);
    const int most = 1 + (int) std::floor (2.5f * amount);
    int mutated = 0, last = -1;
    for (int j = 0; j < tv::numLanes; ++j)
    {
        auto& lane = work.lanes[j];
        if (lane.muted || lane.locked)
            continue;
        const float r = std::min (random.nextFloat(), 0.9999999f);
        const double chance = (double) amount * amount * 0.55 * phrase * (j == 0 ? 0.35 : 1.0);
        if (r < chance)
        {
            if (tv::mutateLane (lane, j, loops, use, laneHistory[(size_t) j], random))
            {
                ++mutated;
                last = j;
            }
            if (mutated >= most)
                break;
        }
    }
    if (mutated == 0)
        return;

    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        for (int j = 0; j < tv::numLanes; ++j)
        {
            auto& live = livePattern.lanes[j];
            if (! live.locked)
                std::copy (std::begin (work.lanes[j].step), std::end (work.lanes[j].step), std::begin (live.step));
        }
        ++patternVersion;
    }
    mutationCount += mutated;
    lastMutatedLane.store (last);
}
