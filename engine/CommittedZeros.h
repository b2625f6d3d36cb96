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

// Fresh zero pages of their own mapping for a large block: every page backed now (see
// commitPages), and where the system has them its 2 MB-aligned stretches get 2 MB pages. Under a
// virtual machine's shadow page tables the first touch of a fresh 4 KB page costs microseconds,
// even after the kernel has backed it, and a 2 MB page is one such touch for 512 of them. Null
// when the memory cannot be had or the system has no such mappings; the bytes are counted in
// zeroPagesHeld(). Release with releaseZeroPages and the same size.
void* mapZeroPages (size_t bytes) noexcept;
void releaseZeroPages (void* data, size_t bytes) noexcept;
// Bytes all live mappings of mapZeroPages hold (whole pages): they do not pass through malloc.
size_t zeroPagesHeld() noexcept;

// A vector allocator whose fresh elements are zeros nobody wrote: resize() of an empty vector
// costs no writes. Blocks of 8 MB and more come from mapZeroPages, already backed; smaller ones
// from calloc. Only for trivially constructible types, and only grown from empty.
template <typename T>
struct ZeroPageAllocator
{
    using value_type = T;
    static constexpr size_t mappedFrom = size_t { 8 } << 20;

    ZeroPageAllocator() noexcept = default;
    template <typename U>
    ZeroPageAllocator (const ZeroPageAllocator<U>&) noexcept {}

    T* allocate (size_t n)
    {
        if (n > SIZE_MAX / sizeof (T))
            throw std::bad_array_new_length();
#if defined(__linux__)
        if (n * sizeof (T) >= mappedFrom)
        {
            if (auto* p = mapZeroPages (n * sizeof (T)))
                return static_cast<T*> (p);
            throw std::bad_alloc();
        }
#endif
        if (auto* p = std::calloc (n, sizeof (T)))
            return static_cast<T*> (p);
        throw std::bad_alloc();
    }

    void deallocate (T* p, size_t n) noexcept
    {
#if defined(__linux__)
        if (n * sizeof (T) >= mappedFrom)
        {
            releaseZeroPages (p, n * sizeof (T));
            return;
        }
#endif
        std::free (p);
    }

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
// A large block of zeros owned by itself, every page backed by memory when it is made, from
// mapZeroPages where the system has it. The block takes exactly the pages its size needs; only
// its address is aligned.
class CommittedBlock
{
public:
    explicit CommittedBlock (size_t bytes); // throws std::bad_alloc when the memory cannot be had
    ~CommittedBlock();
    CommittedBlock (const CommittedBlock&) = delete;
    CommittedBlock& operator= (const CommittedBlock&) = delete;

    void* data() const noexcept { return memory; }
    size_t size() const noexcept { return bytes; }

    // Bytes all live blocks and other mappings of zero pages hold, for memory figures.
    static size_t bytesHeld() noexcept { return zeroPagesHeld(); }

private:
    void* memory = nullptr;
    size_t bytes = 0;
    bool mapped = false; // from mapZeroPages, else from calloc
};
} // namespace tv
