#pragma once

#include "engine/Groove.h"
#include "engine/LoopData.h"
#include "engine/Pattern.h"
#include "engine/Voice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace tv
{
// The sequencer: plays a pattern through per-lane step clocks, the groove and friction rules,
// sixteen voices and a ping-pong echo, and writes the lanes' MIDI notes. Audio thread only;
// nothing in renderBlock allocates, locks or frees.
class BeatEngine
{
public:
    static constexpr int numVoices = 16;
    static constexpr int maxEvents = 256;
    static constexpr int sendLength = 16384; // longest stretch rendered in one piece

    BeatEngine();

    // Not concurrent with rendering. A rate that is not a positive finite number leaves the
    // engine silent until a usable rate is given.
    void prepare (double sampleRate);

    // Clears the per-lane trigger state (called on every transport jump).
    void reset() noexcept;

    // Renders one block into outL/outR (overwritten). loops points to the four slot loops (null
    // for an empty slot); stepFx is null or twelve buffers of at least numSamples floats.
    void renderBlock (float* outL, float* outR, int numSamples, const LoopData* const* loops, const Pattern& pattern,
                      double position, double beatsPerSample, bool playing, float swing,
                      const GrooveSettings& groove, juce::MidiBuffer* midi, bool fill, float* const* stepFx,
                      const FrictionSettings& friction) noexcept;

    // Starts a hit at once; startSample stamps its MIDI note. Also used for the sound-map
    // audition (outside a render: neutral sound values, no MIDI).
    void startVoice (const HitEvent& event, int startSample) noexcept;

    // Published per-lane values.
    int laneStep[numLanes] {};
    int hitCount[numLanes] {};
    float dragMs[numLanes] {};
    int dwellCount[numLanes] {}, burstCount[numLanes] {}, flamCount[numLanes] {};
    float duckLevel[numLanes] {};
    float duckFreq[numLanes] {};

    float stepFxValue[12] {};
    int stepFxRemain[12] {};

    const Voice& voice (int i) const noexcept { return voices[i]; }
    int activeVoiceCount() const noexcept;
    int queuedEventCount() const noexcept { return eventCount; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    void renderChunk (float* outL, float* outR, int n, const LoopData* const* loops, const Pattern& pattern,
                      double position, double beatsPerSample, bool playing, float swing,
                      const GrooveSettings& groove, float* const* stepFx) noexcept;
    void triggerStep (const Pattern& pattern, const LoopData* const* loops, int lane, int64_t j, double stepLength,
                      int sampleOffset, double samplesPerStep, const GrooveSettings& groove) noexcept;
    void queue (const HitEvent& e) noexcept;
    void dropUnreachedHits (double reached) noexcept;
    void renderVoices (float* outL, float* outR, int n, int subStart) noexcept;
    void processEcho (float* outL, float* outR, int n, double beatsPerSample) noexcept;
    bool isBlockLoop (const LoopData* loop) const noexcept;
    void addMidi (uint8_t status, int note, int velocity, int sample) noexcept;
    void flushNoteOffs() noexcept;

    double sampleRate = 48000.0;
    bool rateUsable = true;
    const Pattern* pattern = nullptr;
    juce::MidiBuffer* midiOut = nullptr;
    int midiBase = 0;                 // offset of the current chunk inside the host block
    bool fillFlag = false;
    double beatsPerSample = 0.0;
    FrictionSettings frictionCopy;
    float pumpAmount = 0.0f, pumpEnv = 0.0f, pumpDecay = 0.999f;
    int64_t totalSamples = 0;

    int64_t lastClockStep[numLanes] {};
    double lastClockRate[numLanes] {}; // steps per beat the last clock step was counted in
    int64_t lastTriggerTime[numLanes] {};
    double expectedPosition = -1e9;

    int runCounter[numLanes] {};
    int64_t previousStep[numLanes] {};
    bool rollPending[numLanes] {};
    double recentHits[numLanes][16] {};
    int recentIndex[numLanes] {};
    uint32_t pieceCounter[numLanes] {};
    const LoopData* lastLoop[numLanes] {};
    int lastPiece[numLanes] {};

    Voice voices[numVoices];
    HitEvent events[maxEvents];
    int eventCount = 0;
    uint64_t eventSeq[maxEvents] {}; // queuing order, for a start order independent of the queue
    uint64_t nextEventSeq = 0;
    // Hits of steps decided before the transport reached them (groove look-ahead): the beat of
    // their step, so a jump or a stop can take back what was never reached.
    bool eventAhead[maxEvents] {};
    double eventBeat[maxEvents] {};
    bool queueingAhead = false;
    double queueingBeat = 0.0;
    bool aheadPending[numLanes] {};
    double aheadBeat[numLanes] {};
    int64_t aheadRestore[numLanes] {}; // the lane's last trigger time before its unreached step
    int pendingNoteOff[numLanes] {};
    uint32_t interlockState = 0x2545f491u;
    const LoopData* blockLoops[4] {};

    PingPongEcho echo;
    std::vector<float> sendL, sendR;
    bool sendAvailable = false;
};
} // namespace tv
