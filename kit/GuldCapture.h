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

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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
    // The count the writer is working towards: raised before it stores a block's frames, so a
    // reader knows how far into the old frames the writer may be while framesWritten lags.
    std::atomic<uint64_t> framesClaimed { 0 };
    std::atomic<uint64_t> notesWritten { 0 };

    // Frames held for a rate and a length in minutes: truncated, then whole runs of 1024.
    static uint64_t framesFor (double rate, int minutes) noexcept;

    // Sizes the store for a rate and empties it, unless the rounded size is unchanged. Falls back
    // to two minutes, then to an empty store, when the memory cannot be had. Not concurrent with
    // the writer; waits for readers that are copying out of the old storage.
    void prepare (double rate);

    // Writer side (audio thread only).
    inline void appendFrame (float left, float right) noexcept;
    static inline int16_t toStored (float x) noexcept;
    void appendFrames (const float* left, const float* right, int numFrames) noexcept;
    void appendNote (int noteNumber, int velocity) noexcept;

    // Readers (message thread). Never fail; a range outside the held frames gives nothing. Each
    // looks again after copying at how far the writer has got and leaves out the oldest frames or
    // notes that it may have overwritten meanwhile, so a copy never mixes old and new data.
    // readAudio returns the frame count; firstFrame (when given) receives the capture index of the
    // first.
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

// One sample as stored: clamped to -1..1, times 32767, rounded to the nearest (ties to even); NaN
// is stored as silence.
inline int16_t GuldCapture::toStored (float x) noexcept
{
    const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    if (c != c)
        return 0;
#if defined(__SSE2__)
    // The conversion rounds in the current mode, as nearbyint does, without a library call.
    return (int16_t) _mm_cvtss_si32 (_mm_set_ss (c * 32767.0f));
#else
    return (int16_t) std::nearbyint (c * 32767.0f);
#endif
}

inline void GuldCapture::appendFrame (float left, float right) noexcept
{
    appendFrames (&left, &right, 1);
}
} // namespace gj
