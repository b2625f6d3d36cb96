#pragma once

namespace tv
{
// Output gain "out" and the soft clip: y = 0.8 x gain x sample, with a knee above 0.8 that
// bends into tanh so the output stays below full scale. Stateless.
struct OutputStage
{
    static float gainFromDb (float db) noexcept;

    // Processes one channel in place and returns its peak magnitude. A non-finite sample
    // becomes 0, so one bad sample cannot reach the host.
    static float process (float* samples, int numSamples, float gain) noexcept;

    static float shape (float y) noexcept;
};
} // namespace tv
