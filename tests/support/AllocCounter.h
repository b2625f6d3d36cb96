#pragma once

#include <cstdint>

namespace testsupport
{
// Counts heap allocations and frees made by the current thread while a ScopedAllocCounter lives.
struct AllocCounts
{
    int64_t allocations = 0;
    int64_t frees = 0;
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
