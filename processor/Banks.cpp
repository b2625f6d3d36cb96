// The eight stored patterns A-H, the chain, scenes A and B and the sixteen bookmarks.
// Message thread; every change of patterns, bank or chain happens inside patternLock.
#include "processor/TorvaProcessor.h"

#include <algorithm>

namespace
{
// Only the steps inside each lane's own length, clamped to 0..maxSteps, are counted, so stale
// steps past the length do not count.
bool anyStepOn (const tv::Pattern& p) noexcept
{
    for (const auto& lane : p.lanes)
        for (int s = 0; s < std::clamp ((int) lane.steps, 0, tv::maxSteps); ++s)
            if (lane.step[s].on)
                return true;
    return false;
}

// Every step in the array is switched off, including those past the lane's length; each step's
// other fields are kept.
void switchAllStepsOff (tv::Pattern& p) noexcept
{
    for (auto& lane : p.lanes)
        for (auto& step : lane.step)
            step.on = false;
}
} // namespace

void TorvaProcessor::selectPattern (int index)
{
    if (index < 0 || index >= numBankPatterns)
        return;
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        // Selecting the pattern already current changes nothing and bumps no version.
        if (index == currentPattern)
            return;
        // The live pattern is written back into its bank slot before the new one is loaded, so
        // edits to the current pattern survive the switch.
        bank[(size_t) std::clamp (currentPattern, 0, numBankPatterns - 1)] = livePattern;
        livePattern = bank[(size_t) index];
        ++bankVersion;
        currentPattern = index;
        ++patternVersion;
        // Undo never crosses a pattern switch.
        undoRing.clear();
    }
    // stateVersion is bumped after the lock has been released, as in every command below.
    ++stateVersion;
}

void TorvaProcessor::copyCurrentPatternTo (int index)
{
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        if (index < 0 || index >= numBankPatterns || index == currentPattern)
            return;
        // The live pattern is copied, not the bank copy of the current pattern, so unsaved edits
        // go along; copying onto the current pattern is ignored.
        bank[(size_t) index] = livePattern;
        ++bankVersion;
        ++patternVersion;
    }
    ++stateVersion;
}

void TorvaProcessor::clearPattern (int index)
{
    // Out-of-range indices are clamped rather than rejected: −3 clears pattern 0 and 20 clears the
    // last one.
    index = std::clamp (index, 0, numBankPatterns - 1);
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        // The current pattern lives in livePattern and gets an undo entry; a stored pattern is
        // cleared in the bank without undo.
        if (index == currentPattern)
        {
            pushUndo();
            switchAllStepsOff (livePattern);
        }
        else
        {
            switchAllStepsOff (bank[(size_t) index]);
            ++bankVersion;
        }
        ++patternVersion;
    }
    ++stateVersion;
}

bool TorvaProcessor::patternHasSteps (int index)
{
    if (index < 0 || index >= numBankPatterns)
        return false;
    const juce::SpinLock::ScopedLockType lock (patternLock);
    // The current pattern is read from livePattern because its bank copy is only refreshed on a
    // switch.
    return anyStepOn (index == currentPattern ? livePattern : bank[(size_t) index]);
}

int TorvaProcessor::getCurrentPattern()
{
    const juce::SpinLock::ScopedLockType lock (patternLock);
    return currentPattern;
}

juce::String TorvaProcessor::chainLettersOf (const juce::String& text)
{
    juce::String letters;
    int length = 0;
    // Letters A–H are kept after upper-casing and everything else is dropped, up to maxChain: "a-b
    // x h" gives "ABH".
    for (auto c : text.toUpperCase())
        if (c >= 'A' && c <= 'H' && length < maxChain)
        {
            letters << juce::String::charToString (c);
            ++length;
        }
    return letters;
}

void TorvaProcessor::chainFromText (const juce::String& text)
{
    const auto letters = chainLettersOf (text);
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        chainLength = 0;
        for (auto c : letters)
            chain[(size_t) chainLength++] = (int) (c - 'A');
        ++bankVersion;
        ++patternVersion;
    }
    ++stateVersion;
}

juce::String TorvaProcessor::chainToText()
{
    juce::String text;
    const juce::SpinLock::ScopedLockType lock (patternLock);
    for (int i = 0; i < std::clamp (chainLength, 0, maxChain); ++i)
        text << juce::String::charToString ((juce::juce_wchar) ('A' + std::clamp (chain[(size_t) i], 0, 7)));
    return text;
}

void TorvaProcessor::setChainOn (bool on)
{
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        chainOn = on;
        ++bankVersion;
        ++patternVersion;
    }
    ++stateVersion;
}

void TorvaProcessor::setChainBars (int bars)
{
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        ++bankVersion;
        // For example, 0 becomes 1 bar and 20 becomes 16.
        chainBars = std::clamp (bars, 1, 16);
        ++patternVersion;
    }
    ++stateVersion;
}

void TorvaProcessor::storeScene (int s)
{
    if (s < 0 || s > 1)
        return;
    auto& scene = scenes[(size_t) s];
    // Each effect's value goes into its own index, and kaos goes into the extra entry at index
    // numEffects; the atomics are written without patternLock.
    for (int j = 0; j < tv::numEffects; ++j)
        scene.values[(size_t) j].store (effectParams[(size_t) j]->load());
    scene.values[tv::numEffects].store (kaosParam->load());
    scene.stored.store (true);
    ++stateVersion;
}

bool TorvaProcessor::clearScene (int s)
{
    if (s < 0 || s > 1)
        return false;
    // The exchange reports whether a scene was there, so clearing an empty scene returns false.
    const bool old = scenes[(size_t) s].stored.exchange (false);
    ++stateVersion;
    return old;
}

void TorvaProcessor::applyCrossfadeRequest()
{
    // −1 means no request; exchanging it in consumes the request, so each request is applied once.
    const float v = crossfadeRequest.exchange (-1.0f);
    if (v >= 0.0f)
        if (auto* p = parameters.getParameter ("xfade"))
            p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, v));
}

uint64_t TorvaProcessor::storeBookmark()
{
    // Bookmarks form a ring: after the last slot, nextBookmark wraps to 0 and the oldest bookmark
    // is overwritten.
    const int p = std::clamp (nextBookmark, 0, numBookmarks - 1);
    nextBookmark = (p + 1) % numBookmarks;
    const auto pattern = copyLivePattern();
    // The frame stamps the bookmark with how far capture had written when it was taken.
    const uint64_t frame = capture.framesWritten.load (std::memory_order_acquire);
    auto& b = bookmarks[(size_t) p];
    b.pattern = pattern;
    b.frame = frame;
    b.stored = true;
    return frame;
}

bool TorvaProcessor::recallBookmark (int p)
{
    if (p < 0 || p >= numBookmarks || ! bookmarks[(size_t) p].stored)
        return false;
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        // An undo entry is pushed, so a recall can itself be undone.
        pushUndo();
        livePattern = bookmarks[(size_t) p].pattern;
        ++patternVersion;
    }
    ++stateVersion;
    return true;
}

std::pair<uint64_t, bool> TorvaProcessor::getBookmark (int p) const
{
    if (p < 0 || p >= numBookmarks)
        return { 0, false };
    return { bookmarks[(size_t) p].frame, bookmarks[(size_t) p].stored };
}
