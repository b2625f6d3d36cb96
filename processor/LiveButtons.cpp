/*
 * Holds the table of LIVE buttons and the latch that writes them into per-sample effect lanes. A
 * held button latches at once. When it is released while playing, its release beat is fixed once
 * from Transport::nextSixteenth and turned into a sample count, so it lets go mid-block exactly
 * there. When it is released while stopped, it drops at once. reset clears all latch and release
 * state.
 */
#include "processor/LiveButtons.h"

#include "processor/Transport.h"

#include <algorithm>
#include <cmath>

namespace tv
{
const std::array<LiveButton, numLiveButtons>& liveButtons()
{
    // Position i is bit i of every button mask; effect picks the stepFx lane and amount is what
    // the button writes there, e.g. the button at position 6 is bit 64 and writes 0.08 into lane
    // 1.
    static const std::array<LiveButton, numLiveButtons> table { {
        { "STAMMA", 7, 1.0f, "stammar på 1/32" },
        { "BAKLÄNGES", 8, 1.0f, "allt spelas baklänges" },
        { "BROMS", 9, 1.0f, "bandet bromsar in" },
        { "FRYS", 6, 1.0f, "fryser ljudet" },
        { "GLITCH", 4, 1.0f, "hackar sönder" },
        { "HACKA", 3, 1.0f, "gate i 1/16" },
        { "MÖRKER", 1, 0.08f, "filtret stängs" },
        { "DUBB", 11, 1.0f, "eko på allt" },
    } };
    return table;
}

void LiveButtonLatch::reset() noexcept
{
    latchedMask = 0;
    // -1.0 marks a button with no release beat.
    liveRelease.fill (-1.0);
    releasePending.fill (false);
}

int LiveButtonLatch::apply (float* const* stepFx, int numSamples, double p, double beatsPerSample, bool playing,
                            int heldMask) noexcept
{
    // The filter lane is overwritten rather than maxed, since max would keep any step value above
    // 0.08.
    constexpr int filterEffect = 1;
    const auto& table = liveButtons();
    // A negative sample count writes nothing.
    const int n = std::max (0, numSamples);

    for (int i = 0; i < numLiveButtons; ++i)
    {
        const int bit = 1 << i;

        // Holding again before the release beat cancels the pending release, so the button stays
        // on.
        if ((heldMask & bit) != 0)
        {
            latchedMask |= bit;
            releasePending[(size_t) i] = false;
        }
        else if ((latchedMask & bit) != 0)
        {
            if (! playing)
            {
                latchedMask &= ~bit;
                releasePending[(size_t) i] = false;
            }
            else
            {
                // A release point more than a sixteenth ahead means the transport went back
                // (a host loop): aim at the next sixteenth from here, or it would never come.
                auto& release = liveRelease[(size_t) i];
                if (! releasePending[(size_t) i] || release - p > 0.25 + 1e-9)
                {
                    release = Transport::nextSixteenth (p);
                    releasePending[(size_t) i] = true;
                }
            }
        }

        if ((latchedMask & bit) == 0)
            continue;

        int c = n;
        if (releasePending[(size_t) i])
        {
            // Example: release at beat 4.25, p = 4.0, beatsPerSample = 1/512, n = 256 gives 128
            // samples, so the button writes 128 samples and unlatches. A zero tempo, or a release
            // beat already passed, gives 0 samples and lets go at once.
            const double samples = beatsPerSample > 0.0 ? std::ceil ((liveRelease[(size_t) i] - p) / beatsPerSample) : 0.0;
            c = samples >= static_cast<double> (n) ? n : (samples > 0.0 ? static_cast<int> (samples) : 0);
            // c == n means the release falls at or past the block's end, so the button stays
            // latched and pending into the next block.
            if (c < n)
            {
                latchedMask &= ~bit;
                releasePending[(size_t) i] = false;
                liveRelease[(size_t) i] = -1.0;
            }
        }

        // The latch state above is still updated without lanes, so release timing keeps running.
        if (stepFx == nullptr)
            continue;

        const auto& button = table[(size_t) i];
        float* lane = stepFx[button.effect];
        if (lane == nullptr)
            continue;

        if (button.effect == filterEffect)
            std::fill (lane, lane + c, button.amount);
        else
            for (int s = 0; s < c; ++s)
                lane[s] = std::max (lane[s], button.amount);
    }

    // A button that let go inside this block has already been cleared, so it is absent from the
    // returned mask even though it wrote its first c samples.
    return latchedMask;
}
} // namespace tv
