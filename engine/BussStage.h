#pragma once

namespace tv
{
// BUSS: bus compressor with soft-knee, auto make-up and clipper ("lim"), then a tape stage with
// bass lift and saturation ("band"). process() never allocates, locks or waits and takes any
// block length; nothing depends on the prepared block size.
class BussStage
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // In place; right may be null (the left input then feeds both paths, only left is written).
    void process (float* left, float* right, int numSamples, float lim, float band) noexcept;

private:
    void updateBand (float amount, float twoPiOverRate) noexcept;
    template <bool limOn, bool bandOn>
    void processSettled (float* left, float* right, int numSamples, float detectCoef, float attack, float release,
                         float slow, float bassCoef) noexcept;

    double sampleRate = 48000.0;
    float detector = 0.0f, reduction = 0.0f, average = 0.0f;
    float smLim = 0.0f, smBand = 0.0f;
    float toneL = 0.0f, toneR = 0.0f, bassL = 0.0f, bassR = 0.0f;

    // BAND terms for the last smoothed amount.
    float bandCacheAmount = -1.0f, bandDrive = 1.0f, bandToneCoef = 0.0f, bandBias = 0.0f, bandBiasTanh = 0.0f,
          bandInvNorm = 1.0f;
};
} // namespace tv
