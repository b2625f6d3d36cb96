#pragma once

#include <cstdint>

namespace testsupport
{
// Counts heap allocations and frees made by the current thread while a ScopedAllocCounter lives,
// and the size of the largest single allocation among them (under a sanitizer, of new only).
struct AllocCounts
{
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t largest = 0;
};

class ScopedAllocCounter
{
public:
    ScopedAllocCounter();
    ~ScopedAllocCounter();
    AllocCounts counts() const;

private:
    AllocCounts before;
};
} // namespace testsupport
