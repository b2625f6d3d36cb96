#pragma once

#include "engine/LoopData.h"

#include <cstdint>
#include <vector>

namespace tv
{
// One scheduled hit of a lane, queued by the step trigger and turned into a voice by
// BeatEngine::startVoice.
struct HitEvent
{
    int sampleOffset = 0;          // sample in the current block; may lie beyond it
    int lane = 0;
    const LoopData* loop = nullptr;
    int piece = 0;
    float level = 1.0f;            // lane level already applied
    int semitones = 0;
    bool reverse = false;
    float lengthFraction = 1.0f;   // share of the piece to play
    int gap = 0;                   // samples to the next hit of the same ratchet or burst, 0 single
    bool sendMidi = false;
    float startOffset = 0.0f;      // 0-0.9 of the piece skipped at its start
    int effectA = -1, effectB = -1;
    float amountA = 0.0f, amountB = 0.0f;
    int lockLength = 0;            // samples the effect locks hold
    int smearLength = 0;           // source samples to play on past the piece, 0 none
    int tailLength = 0;            // samples to play regardless of the piece length, 0 none
    float soften = 0.0f;           // low-pass blend of a flam hit
};

// One playing piece.
struct Voice
{
    bool active = false;
    const LoopData* loop = nullptr;
    int lane = 0;
    int start = 0;                 // first source sample
    int length = 0;                // source samples to play
    int band = 0;
    double position = 0.0;         // source samples played so far
    double pitchRatio = 1.0;       // source samples per output sample
    float level = 1.0f;
    bool reverse = false;
    int age = 0;
    int fadeRemaining = 0, fadeLength = 1;
    float filter = 0.5f, drive = 0.0f, echo = 0.0f;
    float filterState[4] {};       // s1, s2 per channel
    int tailFade = 0;
    float soften = 0.0f;
    float softenState[2] {};
    float duckEnv = 0.0f;
    float duckState[4] {};
};

// The buffer a voice reads: the band buffer for a split loop's band pieces, else the whole loop.
const juce::AudioBuffer<float>& voiceSource (const LoopData& loop, int band) noexcept;

// Zero-delay-feedback state-variable filter coefficients (g = tan(pi fc / fs), damping k).
struct SvfCoeffs
{
    float a = 0, b = 0, c = 0, k = 0;

    static SvfCoeffs make (float cutoffHz, float sampleRate, float damping) noexcept;

    // One sample through the state (s1, s2); returns the band output, writes low.
    inline float tick (float x, float& s1, float& s2, float& low) const noexcept
    {
        const float d = x - s2;
        const float bandOut = a * s1 + b * d;
        low = s2 + b * s1 + c * d;
        s1 = 2.0f * bandOut - s1;
        s2 = 2.0f * low - s2;
        return bandOut;
    }
};

// Everything a voice reads from its engine while it renders one stretch of samples.
struct VoiceContext
{
    float sampleRate = 48000.0f;
    float attack = 72.0f;          // source samples of the fade-in
    float defaultRelease = 288.0f; // samples of the end fade without a tail
    float pump = 0.0f, pumpEnv = 0.0f, pumpDecay = 0.999f;
    float interlock = 0.0f;
    float duckLevel = 0.0f;        // the voice's lane
    float duckFreq = 110.0f;
    float duckA2 = 0, duckA3 = 0;  // duck attack and decay per sample
    float softenCoeff = 0.0f;
};

// Adds n samples of the voice to outL/outR (and echo sends when given); deactivates the voice when
// it ends. The voice's sound values must already be smoothed for this stretch.
void renderVoice (Voice& v, const VoiceContext& ctx, float* outL, float* outR, float* sendL, float* sendR,
                  int n) noexcept;

// Whether renderVoicePair can run the voice side by side with another (a voice without lane filter
// or drive, when one of the two ducks), which costs less than one after the other.
bool voicePairs (const Voice& v) noexcept;

// Renders voice a and then voice b, as two renderVoice calls in turn would, sample for sample.
void renderVoicePair (Voice& a, const VoiceContext& ctxA, Voice& b, const VoiceContext& ctxB, float* outL,
                      float* outR, float* sendL, float* sendR, int n) noexcept;

// Ping-pong echo of a dotted eighth: the sends enter the left line in mono and each repeat crosses
// to the other side, darker and 0.55 times quieter.
class PingPongEcho
{
public:
    void prepare (double sampleRate);   // allocates the two 4-second lines
    void reset() noexcept;
    // Adds the echo of n send samples to the outputs.
    void process (const float* sendL, const float* sendR, float* outL, float* outR, int n,
                  double beatsPerSample) noexcept;

    int lineLength() const noexcept { return (int) left.size(); }

private:
    std::vector<float> left, right;
    double sampleRate = 48000.0;
    int writeIndex = 0;
    float lpL = 0.0f, lpR = 0.0f;
    double currentDelay = -1.0;
};
} // namespace tv
