#pragma once

#include <array>

namespace tv
{
// One LIVE button: label and hint are UTF-8 (pass them through tv::utf8).
struct LiveButton
{
    const char* label;
    int effect;    // effect index 0-11
    float amount;
    const char* hint;
};

constexpr int numLiveButtons = 8;

// The eight LIVE buttons; bit i of a button mask holds button i.
const std::array<LiveButton, numLiveButtons>& liveButtons();

// Latching of the LIVE buttons onto the per-sample effect lanes. A button released while
// playing keeps acting until the next sixteenth (exactly to the sample); released while
// stopped it lets go at once.
class LiveButtonLatch
{
public:
    LiveButtonLatch() noexcept { reset(); }

    void reset() noexcept;

    // Writes the latched buttons into stepFx (12 lanes of at least numSamples) for the block
    // starting at beat p. Returns the mask of buttons in effect this block.
    int apply (float* const* stepFx, int numSamples, double p, double beatsPerSample, bool playing,
               int heldMask) noexcept;

    int latchedMask = 0;
    std::array<double, numLiveButtons> liveRelease {}; // beat where a released button lets go
    std::array<bool, numLiveButtons> releasePending {};
};
} // namespace tv
