#pragma once

// The capture store: the last ten minutes of the processor's output as 16-bit stereo, one peak
// byte per 1024 frames and the lane notes sent out. One writer (the audio thread) appends; the
// message thread reads without locking the writer out.
#include "engine/CommittedZeros.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace gj
{
struct CapturedNote
{
    uint64_t samplePos = 0;
    uint8_t lane = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t lengthSixteenths = 1;
};

class GuldCapture
{
public:
    static constexpr uint64_t peakRun = 1024;
    static constexpr uint64_t noteSlots = 65536;

    std::atomic<double> bpm { 124.0 };
    // Starts as zero pages, all committed by prepare (see tryAllocate).
    std::vector<int16_t, tv::ZeroPageAllocator<int16_t>> audio;
    // Written by the audio thread while views read them: relaxed atomics, so a byte may show one
    // repaint late but is never a data race.
    using PeakByte = std::atomic<uint8_t>;
    std::vector<PeakByte> peaks;
    std::vector<CapturedNote> notes;
    uint64_t capacity = 0;
    double sampleRate = 48000.0;
    float runningPeak = 0.0f;
    int32_t peakFrames = 0;
    std::atomic<uint64_t> framesWritten { 0 };
    std::atomic<uint64_t> notesWritten { 0 };

    // Frames held for a rate and a length in minutes: truncated, then whole runs of 1024.
    static uint64_t framesFor (double rate, int minutes) noexcept;

    // Sizes the store for a rate and empties it, unless the rounded size is unchanged. Falls back
    // to two minutes, then to an empty store, when the memory cannot be had. Not concurrent with
    // the writer; waits for readers that are copying out of the old storage.
    void prepare (double rate);

    // Writer side (audio thread only).
    inline void appendFrame (float left, float right) noexcept;
    void appendFrames (const float* left, const float* right, int numFrames) noexcept;
    void appendNote (int noteNumber, int velocity) noexcept;

    // Readers (message thread). Never fail; a range outside the held frames gives nothing. Each
    // checks the write counter again after copying and leaves out the oldest frames or notes that
    // the writer may have overwritten meanwhile, so a copy never mixes old and new data. readAudio
    // returns the frame count; firstFrame (when given) receives the capture index of the first.
    uint64_t readAudio (uint64_t from, uint64_t to, std::vector<float>& left, std::vector<float>& right,
                        uint64_t* firstFrame = nullptr) const;
    std::vector<CapturedNote> notesIn (uint64_t from, uint64_t to) const;
    // A copy of the peak bytes (empty while prepare is replacing the storage).
    std::vector<uint8_t> copyPeaks() const;

    // Keeps prepare from replacing the storage while a view reads audio, peaks or notes directly.
    // isValid() is false while a prepare is under way: read nothing then.
    class ReadScope
    {
    public:
        explicit ReadScope (const GuldCapture& c) noexcept;
        ~ReadScope();
        bool isValid() const noexcept { return valid; }
        ReadScope (const ReadScope&) = delete;
        ReadScope& operator= (const ReadScope&) = delete;

    private:
        const GuldCapture& capture;
        bool valid = false;
    };

    // Runs between a reader's copy and its second look at the counters: lets tests play the
    // writer that runs on meanwhile.
    std::function<void()> afterCopyForTesting;

    // Frames above this count are treated as memory that cannot be had (lets tests take the
    // fallback paths without exhausting the machine).
    uint64_t maxFramesForTesting = UINT64_MAX;

private:
    bool tryAllocate (uint64_t frames);

    mutable std::atomic<int> readers { 0 };
    std::atomic<bool> replacing { false };
};

inline void GuldCapture::appendFrame (float left, float right) noexcept
{
    if (capacity == 0)
        return;
    const uint64_t n = framesWritten.load (std::memory_order_relaxed);
    const uint64_t i = n % capacity;
    const float l = left < -1.0f ? -1.0f : (left > 1.0f ? 1.0f : left);
    const float r = right < -1.0f ? -1.0f : (right > 1.0f ? 1.0f : right);
    // NaN fails both comparisons above; store it as silence.
    audio[2 * i] = (int16_t) (l == l ? std::nearbyint (l * 32767.0f) : 0.0f);
    audio[2 * i + 1] = (int16_t) (r == r ? std::nearbyint (r * 32767.0f) : 0.0f);
    const float al = left < 0.0f ? -left : left;
    const float ar = right < 0.0f ? -right : right;
    if (al > runningPeak)
        runningPeak = al;
    if (ar > runningPeak)
        runningPeak = ar;
    if (++peakFrames >= (int32_t) peakRun)
    {
        const float v = runningPeak * 255.0f;
        peaks[(size_t) ((n / peakRun) % (capacity / peakRun))].store ((uint8_t) (v >= 255.0f ? 255.0f : v),
                                                                      std::memory_order_relaxed);
        runningPeak = 0.0f;
        peakFrames = 0;
    }
    framesWritten.store (n + 1, std::memory_order_release);
}
} // namespace gj
