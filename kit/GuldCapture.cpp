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
    notesWritten.store (0);
    runningPeak = 0.0f;
    peakFrames = 0;
    replacing.store (false, std::memory_order_seq_cst);
}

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
    for (int k = 0; k < numFrames; ++k)
    {
        const float l = left[k], r = right[k];
        ring[2 * i] = toStored (l);
        ring[2 * i + 1] = toStored (r);
        const float al = l < 0.0f ? -l : l;
        const float ar = r < 0.0f ? -r : r;
        if (al > peak)
            peak = al;
        if (ar > peak)
            peak = ar;
        if (++run >= (int32_t) peakRun)
        {
            // The ring holds whole runs, so the run's byte is the ring index over 1024.
            const float v = peak * 255.0f;
            peaks[(size_t) (i / peakRun)].store ((uint8_t) (v >= 255.0f ? 255.0f : v), std::memory_order_relaxed);
            peak = 0.0f;
            run = 0;
        }
        // Readers rely on every frame being counted only after it is stored.
        framesWritten.store (++n, std::memory_order_release);
        if (++i == capacity)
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
// The first item (frame or note) a copy can trust, given the counter before and after it. Items
// below now - slots were overwritten. The writer stores item n over item n - slots before it counts
// it, so while it is running, the item at now - slots may be changing too; a counter that stood
// still through the whole copy means the writer was idle and that item is whole.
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
    const uint64_t safe = firstUntouched (written, framesWritten.load (std::memory_order_relaxed), capacity);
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
