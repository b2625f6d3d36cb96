#pragma once

// Natural order of texts ("loop 2" before "loop 10"): the order of juce::String::compareNatural,
// in time that grows in step with the texts. JUCE's comparison, on meeting the same run of digits
// in both texts, compares the rest of the run again from each of its digits, so two texts sharing
// a run of n digits cost n * n / 2 steps: a folder of files whose names share 240 digits takes
// seconds to sort, and two library names sharing a megabyte of digits would take hours. Here a run
// found equal is passed over whole; every answer is the one JUCE's comparison gives.
#include <juce_core/juce_core.h>

namespace tv
{
// Negative, zero or positive as a sorts before, with or after b, as a.compareNatural (b,
// caseSensitive) says.
int compareNatural (const juce::String& a, const juce::String& b, bool caseSensitive = false) noexcept;
} // namespace tv
