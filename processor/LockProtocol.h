#pragma once

// The lock protocol shared by the processor's spin flags: a thread that must have the lock tries
// once, then 20 more times, then sleeps for zero milliseconds between attempts. The audio thread
// never waits: it tries once and, when the flag is busy, keeps the copy it took earlier.
#include <juce_core/juce_core.h>

#include <atomic>

// A lock word: 0 free, 1 held.
class SpinFlag
{
public:
    bool tryEnter() noexcept
    {
        int expected = 0;
        return word.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Not for the audio thread.
    void enter() noexcept
    {
        if (tryEnter())
            return;
        for (int i = 0; i < 20; ++i)
            if (tryEnter())
                return;
        while (! tryEnter())
            juce::Thread::sleep (0);
    }

    void exit() noexcept { word.store (0, std::memory_order_release); }

    bool isHeld() const noexcept { return word.load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> word { 0 };
};

// Holds a spin flag for a scope (message thread, pool thread).
class ScopedSpinFlag
{
public:
    explicit ScopedSpinFlag (SpinFlag& f) noexcept : flag (f) { flag.enter(); }
    ~ScopedSpinFlag() { flag.exit(); }

    ScopedSpinFlag (const ScopedSpinFlag&) = delete;
    ScopedSpinFlag& operator= (const ScopedSpinFlag&) = delete;

private:
    SpinFlag& flag;
};

// The audio thread's single attempt: check isLocked() before touching what the flag guards.
class ScopedTrySpinFlag
{
public:
    explicit ScopedTrySpinFlag (SpinFlag& f) noexcept : flag (f), locked (f.tryEnter()) {}
    ~ScopedTrySpinFlag()
    {
        if (locked)
            flag.exit();
    }

    bool isLocked() const noexcept { return locked; }

    ScopedTrySpinFlag (const ScopedTrySpinFlag&) = delete;
    ScopedTrySpinFlag& operator= (const ScopedTrySpinFlag&) = delete;

private:
    SpinFlag& flag;
    const bool locked;
};
