#pragma once

#include <atomic>
#include <cstdint>

namespace tv
{
// LIM: the master filter (low-pass, band-pass, high-pass morph) with envelope modulation and
// TEJP saturation. Bypasses itself when the filter is fully open, the form is low-pass and the
// envelope amount is 0. process() never allocates, locks or waits and takes any block length;
// nothing depends on the prepared block size.
class LimMaster
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // In place; right may be null (the left input then feeds both paths, only left is written).
    // Controls are the raw parameter values "gfilter", "greso", "gform", "genv", "gtejp".
    void process (float* left, float* right, int numSamples, float filter, float reso, float form, float env,
                  float tejp) noexcept;

    // The envelope at the end of the last block (any thread).
    float meter() const noexcept { return meterValue.load (std::memory_order_relaxed); }

private:
    void updateTejp (float amount) noexcept;
    template <bool filterOn, bool envMod, bool tejpOn>
    void processSettled (float* left, float* right, int numSamples, float attackStep, float releaseStep, float toneCoef,
                         float maxCutoff) noexcept;

    std::atomic<float> meterValue { 0.0f };
    double sampleRate = 48000.0;
    float s1L = 0.0f, s1R = 0.0f, s2L = 0.0f, s2R = 0.0f;
    float toneL = 0.0f, toneR = 0.0f;
    float envelope = 0.0f;
    float smFilter = 1.0f, smReso = 0.0f, smForm = 0.0f, smEnv = 0.0f, smTejp = 0.0f, onMix = 0.0f;
    float g = 1.0f, k = 2.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    uint32_t noise = 12345u;

    // TEJP terms for the last smoothed amount.
    float tejpCacheAmount = -1.0f, tejpDrive = 1.0f, tejpBias = 0.0f, tejpInvNorm = 1.0f, tejpBiasTanh = 0.0f;
};
} // namespace tv
