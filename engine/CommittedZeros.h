#pragma once

// Storage for large buffers that must start as zeros and must not fault when first written.
// calloc takes a block of this size straight from fresh pages, which the kernel hands out as
// zeros, so nothing is written to fill it; commitPages() then has the kernel back every page at
// once, on the preparing thread, instead of on the first write (the audio thread's).
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__unix__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace tv
{
// Backs [data, data + bytes) with real memory now. Page-granular; harmless on memory already
// backed. False when the system refuses the memory.
inline bool commitPages (void* data, size_t bytes) noexcept
{
    if (data == nullptr || bytes == 0)
        return true;
#if defined(__unix__)
    const auto page = (uintptr_t) ::sysconf (_SC_PAGESIZE);
#else
    const uintptr_t page = 4096;
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // One call has the kernel fault in every page writable, far cheaper than a fault per page.
    const auto begin = (uintptr_t) data & ~(page - 1);
    const auto end = ((uintptr_t) data + bytes + page - 1) & ~(page - 1);
    if (::madvise ((void*) begin, (size_t) (end - begin), MADV_POPULATE_WRITE) == 0)
        return true;
    if (errno != EINVAL)
        return false;   // the memory cannot be had after all
#endif
    // Kernels without it: write each page's first byte back to itself.
    auto* p = static_cast<volatile unsigned char*> (data);
    for (size_t offset = 0; offset < bytes; offset += (size_t) page)
        p[offset] = p[offset];
    p[bytes - 1] = p[bytes - 1];
    return true;
}

// A vector allocator whose fresh elements are the zeros calloc returned: resize() of an empty
// vector costs no writes. Only for trivially constructible types, and only grown from empty.
template <typename T>
struct ZeroPageAllocator
{
    using value_type = T;

    ZeroPageAllocator() noexcept = default;
    template <typename U>
    ZeroPageAllocator (const ZeroPageAllocator<U>&) noexcept {}

    T* allocate (size_t n)
    {
        if (n > SIZE_MAX / sizeof (T))
            throw std::bad_array_new_length();
        if (auto* p = std::calloc (n, sizeof (T)))
            return static_cast<T*> (p);
        throw std::bad_alloc();
    }

    void deallocate (T* p, size_t) noexcept { std::free (p); }

    // Default-initialisation leaves calloc's zeros in place; every other construction is the usual one.
    template <typename U>
    void construct (U* p) noexcept
    {
        ::new (static_cast<void*> (p)) U;
    }
    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
    }

    template <typename U>
    bool operator== (const ZeroPageAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const ZeroPageAllocator<U>&) const noexcept { return false; }
};
// A large block of zeros owned by itself, every page backed by memory when it is made. Where the
// system has them, its 2 MB-aligned stretches get 2 MB pages: under a virtual machine's shadow page
// tables a first touch of a fresh 4 KB page costs microseconds, and a 2 MB page is one fault for
// 512 of them. The block takes exactly the pages its size needs; only its address is aligned.
class CommittedBlock
{
public:
    explicit CommittedBlock (size_t bytes); // throws std::bad_alloc when the memory cannot be had
    ~CommittedBlock();
    CommittedBlock (const CommittedBlock&) = delete;
    CommittedBlock& operator= (const CommittedBlock&) = delete;

    void* data() const noexcept { return memory; }
    size_t size() const noexcept { return bytes; }

    // Bytes all live blocks hold (whole pages), for memory figures: they do not pass through malloc.
    static size_t bytesHeld() noexcept { return held.load (std::memory_order_relaxed); }

private:
    void* memory = nullptr;
    size_t bytes = 0;
    size_t mapped = 0; // page-rounded length of the mapping, 0 when it came from calloc
    static inline std::atomic<size_t> held { 0 };
};
} // namespace tv
