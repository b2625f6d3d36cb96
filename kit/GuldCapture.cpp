#include "kit/GuldCapture.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>

namespace gj
{
uint64_t GuldCapture::framesFor (double rate, int minutes) noexcept
{
    const double n = rate * 60.0 * (double) minutes;
    if (! (n > 0.0) || n >= 1.8e19)
        return 0;
    return ((uint64_t) n) & ~(uint64_t) (peakRun - 1);
}

bool GuldCapture::tryAllocate (uint64_t frames)
{
    if (frames == 0 || frames > maxFramesForTesting)
        return false;
    try
    {
        decltype (audio)().swap (audio);   // free the old ring before asking for the new one
        // The new ring arrives as zeros without being written; committing every page here keeps
        // the audio thread's first pass through the ring free of page faults.
        audio.resize ((size_t) (2 * frames));
        if (tv::commitPages (audio.data(), audio.size() * sizeof (int16_t)))
        {
            capacity = frames;
            return true;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    decltype (audio)().swap (audio);
    return false;
}

void GuldCapture::prepare (double rate)
{
    sampleRate = rate;
    const uint64_t full = framesFor (rate, 10);
    if (full == capacity && ! audio.empty())
        return;

    // Readers that are copying out of the old storage finish first; new readers see nothing
    // until the storage is whole again.
    replacing.store (true, std::memory_order_seq_cst);
    while (readers.load (std::memory_order_seq_cst) != 0)
        std::this_thread::yield();

    capacity = 0;
    if (! tryAllocate (full) && ! tryAllocate (framesFor (rate, 2)))
        capacity = 0;   // no memory at all: the writer passes over every frame

    try
    {
        std::vector<PeakByte> ((size_t) (capacity / peakRun)).swap (peaks);   // value-initialised: zeros
        notes.assign ((size_t) noteSlots, CapturedNote {});
    }
    catch (const std::bad_alloc&)
    {
        decltype (audio)().swap (audio);
        std::vector<PeakByte>().swap (peaks);
        std::vector<CapturedNote>().swap (notes);
        capacity = 0;
    }

    framesWritten.store (0);
    framesClaimed.store (0);
    notesWritten.store (0);
    runningPeak = 0.0f;
    peakFrames = 0;
    replacing.store (false, std::memory_order_seq_cst);
}

namespace
{
// Stores count frames interleaved as ring samples and returns the larger of peak and the largest
// sample magnitude, taken before clamping. As in a frame-by-frame loop that keeps the larger value
// only when a magnitude is strictly greater, a NaN sample never raises the peak.
float storeSpan (const float* left, const float* right, int16_t* ring, size_t count, float peak) noexcept
{
    size_t k = 0;
#if defined(__SSE2__)
    if (count >= 8)
    {
        const __m128 lowest = _mm_set1_ps (-1.0f), highest = _mm_set1_ps (1.0f), scale = _mm_set1_ps (32767.0f);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        // maxps and minps return their second operand unless the first compares true, so with the
        // bound first a NaN passes both bounds unchanged and the ordered mask turns it into silence;
        // the conversion rounds in the current mode, as toStored does.
        const auto toInts = [&] (__m128 x) noexcept
        {
            const __m128 c = _mm_min_ps (highest, _mm_max_ps (lowest, x));
            return _mm_cvtps_epi32 (_mm_mul_ps (_mm_and_ps (_mm_cmpord_ps (c, c), c), scale));
        };
        // The magnitude goes first for the same reason: a NaN leaves the running peak as it was.
        __m128 runPeak = _mm_set1_ps (peak);
        for (; k + 8 <= count; k += 8)
        {
            const __m128 l0 = _mm_loadu_ps (left + k), l1 = _mm_loadu_ps (left + k + 4);
            const __m128 r0 = _mm_loadu_ps (right + k), r1 = _mm_loadu_ps (right + k + 4);
            // Every value is within -32767..32767, so the saturating packs are exact.
            const __m128i l = _mm_packs_epi32 (toInts (l0), toInts (l1));
            const __m128i r = _mm_packs_epi32 (toInts (r0), toInts (r1));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (ring + 2 * k), _mm_unpacklo_epi16 (l, r));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (ring + 2 * k + 8), _mm_unpackhi_epi16 (l, r));
            runPeak = _mm_max_ps (_mm_and_ps (l0, magnitude), runPeak);
            runPeak = _mm_max_ps (_mm_and_ps (l1, magnitude), runPeak);
            runPeak = _mm_max_ps (_mm_and_ps (r0, magnitude), runPeak);
            runPeak = _mm_max_ps (_mm_and_ps (r1, magnitude), runPeak);
        }
        // No lane holds a NaN unless peak was one, so the order of the lanes does not matter.
        runPeak = _mm_max_ps (runPeak, _mm_shuffle_ps (runPeak, runPeak, _MM_SHUFFLE (2, 3, 0, 1)));
        runPeak = _mm_max_ps (runPeak, _mm_movehl_ps (runPeak, runPeak));
        peak = _mm_cvtss_f32 (runPeak);
    }
#endif
    for (; k < count; ++k)
    {
        const float l = left[k], r = right[k];
        ring[2 * k] = GuldCapture::toStored (l);
        ring[2 * k + 1] = GuldCapture::toStored (r);
        const float al = l < 0.0f ? -l : l;
        const float ar = r < 0.0f ? -r : r;
        if (al > peak)
            peak = al;
        if (ar > peak)
            peak = ar;
    }
    return peak;
}
} // namespace

void GuldCapture::appendFrames (const float* left, const float* right, int numFrames) noexcept
{
    if (capacity == 0 || numFrames <= 0)
        return;
    // The ring position is found once per call and then stepped, not divided out per frame.
    uint64_t n = framesWritten.load (std::memory_order_relaxed);
    uint64_t i = n % capacity;
    int16_t* ring = audio.data();
    float peak = runningPeak;
    int32_t run = peakFrames;
    // Readers take the claim as the point up to which old frames may already be overwritten; the
    // fence keeps it ahead of every sample stored below.
    framesClaimed.store (n + (uint64_t) numFrames, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    const uint64_t total = (uint64_t) numFrames;
    for (uint64_t done = 0; done < total;)
    {
        // A span stops at the ring's end and where the peak run is complete, so each run's byte is
        // written as soon as its last frame is in.
        const uint64_t toRunEnd = run < (int32_t) peakRun ? (uint64_t) ((int64_t) peakRun - run) : 1;
        const uint64_t span = std::min ({ total - done, capacity - i, toRunEnd });
        peak = storeSpan (left + done, right + done, ring + 2 * i, (size_t) span, peak);
        i += span;
        run += (int32_t) span;
        if (run >= (int32_t) peakRun)
        {
            // The ring holds whole runs, so the run's byte is the ring index of its last frame over 1024.
            const float v = peak * 255.0f;
            peaks[(size_t) ((i - 1) / peakRun)].store ((uint8_t) (v >= 255.0f ? 255.0f : v), std::memory_order_relaxed);
            peak = 0.0f;
            run = 0;
        }
        done += span;
        // Readers rely on every frame being counted only after it is stored.
        framesWritten.store (n + done, std::memory_order_release);
        if (i == capacity)
            i = 0;
    }
    runningPeak = peak;
    peakFrames = run;
}

void GuldCapture::appendNote (int noteNumber, int velocity) noexcept
{
    if (notes.size() != noteSlots)
        return;
    const uint64_t k = notesWritten.load (std::memory_order_relaxed);
    auto& slot = notes[(size_t) (k % noteSlots)];
    slot.samplePos = framesWritten.load (std::memory_order_relaxed);
    slot.lane = (uint8_t) (noteNumber - 36);
    slot.note = (uint8_t) noteNumber;
    slot.lengthSixteenths = 1;
    const float scaled = ((float) velocity * (1.0f / 127.0f)) * 127.0f;
    slot.velocity = (uint8_t) std::clamp ((int) scaled, 1, 127);
    notesWritten.store (k + 1, std::memory_order_release);
}

GuldCapture::ReadScope::ReadScope (const GuldCapture& c) noexcept : capture (c)
{
    capture.readers.fetch_add (1, std::memory_order_seq_cst);
    valid = ! capture.replacing.load (std::memory_order_seq_cst);
}

GuldCapture::ReadScope::~ReadScope()
{
    capture.readers.fetch_sub (1, std::memory_order_seq_cst);
}

namespace
{
// The first item (frame or note) a copy can trust, given the count before the copy and the count
// the writer may have reached after it. Items below now - slots were overwritten. The writer
// stores note n over note n - slots before it counts it, so while it is running, the note at
// now - slots may be changing too; a count that stood still through the whole copy means the
// writer was idle and that note is whole. For frames, now is the writer's claim, which already
// covers every frame it may be storing; the one more frame left out is only caution.
uint64_t firstUntouched (uint64_t before, uint64_t now, uint64_t slots) noexcept
{
    if (now < slots)
        return 0;
    return now - slots + (now != before ? 1 : 0);
}
} // namespace

uint64_t GuldCapture::readAudio (uint64_t from, uint64_t to, std::vector<float>& left, std::vector<float>& right,
                                 uint64_t* firstFrame) const
{
    ReadScope scope (*this);
    if (! scope.isValid() || capacity == 0 || audio.size() < 2 * capacity)
        return 0;
    const uint64_t written = framesWritten.load (std::memory_order_acquire);
    const uint64_t oldest = written > capacity ? written - capacity : 0;
    const uint64_t lo = std::max (from, oldest);
    const uint64_t hi = std::min (to, written);
    if (hi <= lo)
        return 0;
    const uint64_t count = hi - lo;
    left.resize ((size_t) count);
    right.resize ((size_t) count);
    for (uint64_t k = 0; k < count; ++k)
    {
        const uint64_t j = (lo + k) % capacity;
        left[(size_t) k] = (float) audio[(size_t) (2 * j)] / 32767.0f;
        right[(size_t) k] = (float) audio[(size_t) (2 * j + 1)] / 32767.0f;
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    if (afterCopyForTesting)
        afterCopyForTesting();
    const uint64_t safe = firstUntouched (written, framesClaimed.load (std::memory_order_relaxed), capacity);
    uint64_t first = lo;
    if (safe > lo)
    {
        const auto stale = (std::ptrdiff_t) std::min (count, safe - lo);
        left.erase (left.begin(), left.begin() + stale);
        right.erase (right.begin(), right.begin() + stale);
        first = lo + (uint64_t) stale;
    }
    if (firstFrame != nullptr)
        *firstFrame = first;
    return (uint64_t) left.size();
}

std::vector<CapturedNote> GuldCapture::notesIn (uint64_t from, uint64_t to) const
{
    std::vector<CapturedNote> result;
    ReadScope scope (*this);
    if (! scope.isValid() || notes.size() != noteSlots)
        return result;
    const uint64_t n = notesWritten.load (std::memory_order_acquire);
    const uint64_t start = n > noteSlots ? n - noteSlots : 0;
    std::vector<uint64_t> numbers;
    for (uint64_t k = start; k < n; ++k)
    {
        const auto& slot = notes[(size_t) (k % noteSlots)];
        if (slot.samplePos >= from && slot.samplePos < to)
        {
            result.push_back (slot);
            numbers.push_back (k);
        }
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    if (afterCopyForTesting)
        afterCopyForTesting();
    const uint64_t safe = firstUntouched (n, notesWritten.load (std::memory_order_relaxed), noteSlots);
    const auto stale = std::lower_bound (numbers.begin(), numbers.end(), safe) - numbers.begin();
    result.erase (result.begin(), result.begin() + stale);
    return result;
}

std::vector<uint8_t> GuldCapture::copyPeaks() const
{
    ReadScope scope (*this);
    if (! scope.isValid())
        return {};
    std::vector<uint8_t> copy (peaks.size());
    for (size_t j = 0; j < peaks.size(); ++j)
        copy[j] = peaks[j].load (std::memory_order_relaxed);
    return copy;
}
} // namespace gj
