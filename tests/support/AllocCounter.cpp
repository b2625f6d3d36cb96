/*
 * Replaces the global operator new and delete and, outside sanitizer builds, malloc, calloc,
 * realloc and free, so that heap use on a thread is counted while that thread's countingDepth is
 * above zero. All tallies are thread_local, so other threads' allocations never show up.
 * ScopedAllocCounter raises the depth and snapshots the tallies, and counts() reports the
 * difference since then. Without a sanitizer, operator new goes through std::malloc, which
 * resolves to the malloc defined here; the count is therefore taken there, and countInNew stays
 * false so that nothing is counted twice.
 */
#include "support/AllocCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// This is the number of live ScopedAllocCounters on this thread, which lets them nest. At zero
// nothing is counted.
thread_local int countingDepth = 0;
thread_local int64_t allocCount = 0;
thread_local int64_t freeCount = 0;
// Holds the largest single request since the innermost live counter started; the constructor and
// destructor below save and restore the outer value.
thread_local int64_t largestSize = 0;

void noteSize (std::size_t size)
{
    if ((int64_t) size > largestSize)
        largestSize = (int64_t) size;
}

// A sanitizer keeps its own allocator: only new and delete are counted then.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
#define TORVA_SANITIZER_ALLOCATOR 1
#endif

#if defined (TORVA_SANITIZER_ALLOCATOR)
constexpr bool countInNew = true;
#else
constexpr bool countInNew = false; // counted by the malloc below
#endif

void* allocate (std::size_t size)
{
    // This counts only under a sanitizer. Otherwise the std::malloc call below reaches the
    // counting malloc override.
    if (countInNew && countingDepth > 0)
    {
        ++allocCount;
        noteSize (size);
    }
    // A request of 0 bytes asks for 1, because operator new must return a distinct non-null
    // pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    // This is counted here in both builds.
    if (countingDepth > 0)
    {
        ++allocCount;
        noteSize (size);
    }
    const auto a = static_cast<std::size_t> (align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc requires. For
    // example, 10 bytes at alignment 64 gives (10 + 63) / 64 * 64 = 64, and 0 bytes also becomes
    // 64.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p)
{
    // Without a sanitizer, std::free reaches the free override below, which does the counting
    // instead.
    if (countInNew && p != nullptr && countingDepth > 0)
        ++freeCount;
    std::free (p);
}
} // namespace

// JUCE's containers allocate with malloc and realloc, so those are counted too (not under a
// sanitizer, which must keep its own allocator).
#if ! defined (TORVA_SANITIZER_ALLOCATOR)
extern "C"
{
// These are the C library's underlying allocator entry points. The overrides forward to them,
// because calling malloc from inside malloc would recurse.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    if (countingDepth > 0)
    {
        ++allocCount;
        noteSize (n);
    }
    return __libc_malloc (n);
}

void* calloc (std::size_t n, std::size_t size)
{
    if (countingDepth > 0)
    {
        ++allocCount;
        // A calloc is recorded as one allocation whose size is the full n * size bytes.
        noteSize (n * size);
    }
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t n)
{
    // Each realloc call counts as one allocation of the new size, whether it grows, shrinks or
    // moves the block.
    if (countingDepth > 0)
    {
        ++allocCount;
        noteSize (n);
    }
    return __libc_realloc (p, n);
}

void free (void* p)
{
    // Freeing a null pointer is not counted.
    if (p != nullptr && countingDepth > 0)
        ++freeCount;
    __libc_free (p);
}
}
#endif

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc from allocate into a null return.
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace testsupport
{
ScopedAllocCounter::ScopedAllocCounter()
{
    // Saves the current totals for counts(), then zeroes largestSize so that counts() reports only
    // allocations made inside this scope.
    before = { allocCount, freeCount, largestSize };
    largestSize = 0;
    ++countingDepth;
}

ScopedAllocCounter::~ScopedAllocCounter()
{
    --countingDepth;
    // Puts back the enclosing scope's largest size if it was bigger. That way an outer counter
    // still sees the maximum over everything it spanned.
    if (before.largest > largestSize)
        largestSize = before.largest;
}

AllocCounts ScopedAllocCounter::counts() const
{
    // Totals are differences from the snapshot. For example, 10 allocations before and 13 now
    // gives 3. The largest size is that since construction.
    return { allocCount - before.allocations, freeCount - before.frees, largestSize };
}
} // namespace testsupport
