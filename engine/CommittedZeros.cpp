#include "engine/CommittedZeros.h"

namespace tv
{
CommittedBlock::CommittedBlock (size_t size) : bytes (size)
{
    if (bytes == 0)
        return;
#if defined(__linux__)
    const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
    constexpr size_t hugePage = size_t { 2 } << 20;
    if (bytes > SIZE_MAX - hugePage)
        throw std::bad_alloc();
    const size_t length = (bytes + page - 1) / page * page;

    // Reserves room to slide the start onto a 2 MB boundary and returns the rest at once: only
    // address space is taken for it, never memory.
    const bool alignHuge = length >= hugePage && hugePage % page == 0;
    const size_t reserve = alignHuge ? length + hugePage - page : length;
    void* start = ::mmap (nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw std::bad_alloc();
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
    if (! commitPages (aligned, length))
    {
        ::munmap (aligned, length);
        throw std::bad_alloc();
    }
    memory = aligned;
    mapped = length;
#else
    memory = std::calloc (bytes, 1);
    if (memory == nullptr || ! commitPages (memory, bytes))
    {
        std::free (memory);
        throw std::bad_alloc();
    }
    mapped = 0;
#endif
    held.fetch_add (mapped != 0 ? mapped : bytes, std::memory_order_relaxed);
}

CommittedBlock::~CommittedBlock()
{
    if (memory == nullptr)
        return;
    held.fetch_sub (mapped != 0 ? mapped : bytes, std::memory_order_relaxed);
#if defined(__linux__)
    ::munmap (memory, mapped);
#else
    std::free (memory);
#endif
}
} // namespace tv
