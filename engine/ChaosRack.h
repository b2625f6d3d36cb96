#pragma once

#include "engine/CommittedZeros.h"
#include "engine/EffectIds.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tv
{
// The KNASIGT rack: twelve tempo-synced effects in series on the stereo mix, each with an amount,
// a per-beat KAOS offset and per-sample step locks (stepFx).
//
// Real-time use: prepare() (message thread) sizes every buffer; process() never allocates, locks
// or waits. Nothing in the rack depends on the block length, so process() takes any number of
// samples, also more than prepared; splitting a block into chunks that are multiples of 32
// samples gives exactly the same output as one call.
class ChaosRack
{
public:
    ChaosRack();

    void prepare (double sampleRate, int maximumBlockSize);

    // Clears the histories and every state as prepare() does, without reallocating.
    void reset() noexcept;

    // The generator is seeded randomly at construction; tests fix it here.
    void setSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    // In place. right may be null: the left input then feeds both channels and only left is
    // written. amounts: twelve values in effect order (null = defaults). meters: twelve outputs
    // for the smoothed amounts (may be null). stepFx: twelve lanes of at least numSamples values,
    // -1 meaning no lock (null = no locks; a null lane has no locks).
    void process (float* left, float* right, int numSamples, double beatPosition, double beatsPerSample,
                  const float* amounts, float kaos, float* meters, const float* const* stepFx) noexcept;

private:
    // The rack works through a block in chunks: first the control path of every sample (beat and
    // sixteenth draws, smoothed amounts), which never depends on the audio, then each effect over
    // the whole chunk in turn. An effect at rest for a whole chunk then costs only its history
    // write, and each loop stays small. A multiple of 32 so that every chunk starts on the
    // FILTER update grid of the block.
    static constexpr int chunkSize = 256;

    // The history reads of one effect over a chunk: up to two read heads per sample, head h of
    // sample j at entry h × n + j. The effect fills delay; History::writeAndRead fills l and r.
    struct Reads
    {
        double delay[2 * chunkSize];
        alignas (16) float l[2 * chunkSize];
        alignas (16) float r[2 * chunkSize];
        // Per-sample values the effect works out with the delays and uses on the reads. The vector
        // mix also works on the samples that are off (and then keeps their input), so these start
        // as zeros rather than undefined.
        float gain[chunkSize] {}, gain2[chunkSize] {}, mix[chunkSize] {};
        // Where a gain's fade is taken (position, span), for the vector pass that makes the gains.
        double edge[chunkSize] {}, edgeSpan[chunkSize] {};
        bool on[chunkSize] {};
        // Where each read falls: the earlier slot and the weight of the later one.
        int index[2 * chunkSize];
        float weight[2 * chunkSize];
        // Entries whose read touches a slot the chunk writes only after that entry's sample, and
        // the chunk's slots as they were before it wrote them.
        int late[2 * chunkSize];
        int numLate = 0;
        float overwritten[2 * chunkSize];
    };

    // Stereo ring of the last seconds of one effect's input, interleaved left/right.
    struct History
    {
        std::vector<float, ZeroPageAllocator<float>> data;
        int length = 0;
        int writeIndex = 0;
        double maxDelay = 0.0; // length - 3, the longest delay a read may reach

        void clear() noexcept;
        void write (float l, float r) noexcept;
        // The same as write() for each of n samples in turn.
        void writeBlock (const float* l, const float* r, int n) noexcept;
        // The read at delay (0 to maxDelay) with the write index at position, interpolated.
        void readAt (int position, double delay, float& l, float& r) const noexcept;
        // readAt (position + j, delay) for j = 0 to n - 1 (the positions wrapping round as the
        // write index does), left and right interleaved in lr.
        void readRun (int position, double delay, int n, float* lr) const noexcept;
        // Writes n samples and reads heads × n entries of reads.delay, each entry giving exactly
        // what readAt() gives at the write index right after its own sample's write().
        void writeAndRead (const float* l, const float* r, int n, int heads, Reads& reads) noexcept;
    };

    // State-variable filter section (trapezoidal form) for one channel.
    struct Section
    {
        float g = 0.0f, k = 2.0f, a = 0.0f, b = 0.0f, c = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        void set (float gIn, float kIn) noexcept;
        void run (float x, float& band, float& low) noexcept;
    };

    // Sizes a history to the given seconds (reallocating only when the size changes) and clears it.
    static void prepareBuffer (History& buffer, double seconds, double sampleRate);
    void resetState() noexcept;

    // What the control path hands the effects, per sample of a chunk.
    struct Control
    {
        double x[chunkSize];             // beat position
        double inBeat[chunkSize];        // samples into the beat: (x - floor (x)) × samples per beat
        double sinceBeat[chunkSize];     // samples since the beat began
        double sinceSixteenth[chunkSize];
        double hackaDistance[chunkSize];
        double glitchSlice[chunkSize];
        double frysGrain[chunkSize];
        double frysPosition[chunkSize];
        alignas (16) float amount[chunkSize][numEffects]; // smoothed amounts, sample by sample
        alignas (16) float lock[chunkSize][numEffects];   // step locks, -1 where none
        float maxAmount[numEffects];                       // the largest of each through the chunk
        float glitchRate[chunkSize];
        float tonRatio[chunkSize];
        bool newBeat[chunkSize];
        bool glitchOn[chunkSize];
        bool frysOn[chunkSize];
    };

    struct Shared; // per-call constants
    struct Amount;
    void runControl (int start, int n, const Shared& c, const float* amount, float kaos,
                     const int* lockedEffects, int numLocked, const float* const* stepFx) noexcept;
    void runEffects (int n, const Shared& c) noexcept;

    double sampleRate = 48000.0;
    bool prepared = false;
    juce::Random random;

    History hacka, glitch, tonhojd, frys, stamma, baklanges, tejp, scratch, dubb;

    float kaosTarget[numEffects] {};
    float kaosOffset[numEffects] {};
    float smoothed[numEffects] {};

    int64_t beatIndex = -1;
    double samplesSinceBeat = 0.0;

    int64_t sixteenthIndex = -1;
    double samplesSinceSixteenth = 0.0;
    double hackaDistance = 0.0;
    bool glitchOn = false;
    double glitchSlice = 0.0;
    float glitchRate = 1.0f;
    float tonRatio = 1.0f;
    bool frysOn = false;
    double frysGrain = 0.0;
    double frysPosition = 0.0;

    float gateGain = 1.0f;
    int krossCounter = 0;
    float heldL = 0.0f, heldR = 0.0f;
    float tonMix = 0.0f, lastRatio = 1.0f, tonPhase = 0.0f;
    double tejpPrevious = 0.0, tapePosition = 0.0;
    double scratchPosition = 0.0;

    Section filterL, filterR, dubbLowL, dubbLowR, dubbHighL, dubbHighR;
    bool filterHighPass = false;

    Control control;
    float workL[chunkSize], workR[chunkSize], tapL[chunkSize], tapR[chunkSize];
    Reads reads;
    // Consecutive exact zeros most recently written to the DUBB history: once they fill it, the
    // echo reads silence wherever it reads.
    int dubbSilentRun = 0;
    // The amount the FILTER sections were last set from (NaN: never).
    float filterSetFrom = 0.0f;

    // Per-rate constants, set in prepare.
    float amountCoef = 0.0f, offsetCoef = 0.0f, gateCoef = 0.0f;
};
} // namespace tv
