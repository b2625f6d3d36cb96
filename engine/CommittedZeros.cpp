/*
 * Hands out zero-filled memory whose pages are already backed, and keeps a running count of the
 * bytes mapped that way. On Linux, mapZeroPages reserves an anonymous mapping, trims it to start
 * on a 2 MB boundary, commits every page and adds the page-rounded length to a shared counter;
 * releaseZeroPages subtracts it again. Elsewhere mapZeroPages returns null. CommittedBlock takes
 * the mapping on Linux and calloc plus commitPages otherwise, and records which one so its
 * destructor frees it the matching way.
 */
#include "engine/CommittedZeros.h"

namespace tv
{
namespace
{
std::atomic<size_t> mappedBytes { 0 };

#if defined(__linux__)
size_t pageRounded (size_t bytes) noexcept
{
    const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    return (bytes + page - 1) / page * page;
}
#endif
} // namespace

size_t zeroPagesHeld() noexcept
{
    return mappedBytes.load (std::memory_order_relaxed);
}

void* mapZeroPages (size_t bytes) noexcept
{
#if defined(__linux__)
    const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
    constexpr size_t hugePage = size_t { 2 } << 20;
    // Leaves headroom so that neither the page rounding nor the extra reserve below can wrap
    // around.
    if (bytes == 0 || bytes > SIZE_MAX - 2 * hugePage)
        return nullptr;
    const size_t length = pageRounded (bytes);

    // Reserves room to slide the start onto a 2 MB boundary and returns the rest at once: only
    // address space is taken for it, never memory.
    const bool alignHuge = length >= hugePage && hugePage % page == 0;
    // Example with 4 KB pages and 8 MB asked: 10 MB less 4 KB is reserved. The start is
    // page-aligned, so the next 2 MB boundary lies at most 2 MB less 4 KB in, and a full 8 MB
    // still follows it.
    const size_t reserve = alignHuge ? length + hugePage - page : length;
    void* start = ::mmap (nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
    auto* first = static_cast<char*> (start);
    auto* aligned = first;
    if (alignHuge)
    {
        aligned = reinterpret_cast<char*> (((uintptr_t) first + hugePage - 1) & ~(uintptr_t) (hugePage - 1));
        if (aligned > first)
            ::munmap (first, (size_t) (aligned - first));
        if (aligned + length < first + reserve)
            ::munmap (aligned + length, (size_t) (first + reserve - (aligned + length)));
     #if defined(MADV_HUGEPAGE)
        ::madvise (aligned, length, MADV_HUGEPAGE); // a hint: without it the small pages serve
     #endif
    }
    // On failure the trimmed mapping is dropped and the counter is left unchanged.
    if (! commitPages (aligned, length))
    {
        ::munmap (aligned, length);
        return nullptr;
    }
    mappedBytes.fetch_add (length, std::memory_order_relaxed);
    return aligned;
#else
    (void) bytes;
    return nullptr;
#endif
}

void releaseZeroPages (void* data, size_t bytes) noexcept
{
#if defined(__linux__)
    if (data == nullptr || bytes == 0)
        return;
    // The length is recomputed from bytes, so the counter and the unmapped range match only when
    // the size given to mapZeroPages is passed again.
    const size_t length = pageRounded (bytes);
    mappedBytes.fetch_sub (length, std::memory_order_relaxed);
    ::munmap (data, length);
#else
    (void) data;
    (void) bytes;
#endif
}

CommittedBlock::CommittedBlock (size_t size) : bytes (size)
{
    // A zero-size block holds no memory; the destructor then sees the null pointer and does
    // nothing.
    if (bytes == 0)
        return;
#if defined(__linux__)
    memory = mapZeroPages (bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    mapped = true;
#else
    memory = std::calloc (bytes, 1);
    if (memory == nullptr || ! commitPages (memory, bytes))
    {
        std::free (memory);
        throw std::bad_alloc();
    }
#endif
}

CommittedBlock::~CommittedBlock()
{
    if (memory == nullptr)
        return;
    if (mapped)
        releaseZeroPages (memory, bytes);
    else
        std::free (memory);
}
} // namespace tv
