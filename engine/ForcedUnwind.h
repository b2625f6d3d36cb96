#pragma once

// A thread that is cancelled unwinds its stack with an exception of its own: on Linux JUCE cancels
// a pool thread that did not stop in time (a load stuck on a slow disk or mount, say). A catch (...)
// that swallows that exception ends the whole process ("FATAL: exception not rethrown"), so every
// catch-all that can run on a pool or scan thread lets it pass on first:
//
//     catch (...)
//     {
//         tv::rethrowIfCancelled();
//         ...
//     }
//
// JUCE 7's ThreadPool runs each job inside a catch (...) of its own, which swallows it as well: a
// pool thread cancelled inside a job still ends the process there, so loads stop reading once their
// job is told to stop (see openRegularFile) and finish before the pool's wait runs out. A thread of
// the program's own (the scan) ends cleanly.
#if defined(__GLIBCXX__)
 #include <cxxabi.h>
#endif

namespace tv
{
#if defined(__GLIBCXX__)
// Rethrows the exception being handled when it is a cancelled thread's unwinding; returns for any
// other. That unwinding carries no object, so the reference its handler binds is null: the binding
// is made here, apart, where the sanitizer's null check (which would stop on it) is left out.
[[gnu::noinline]] __attribute__ ((no_sanitize ("null"))) inline void rethrowIfCancelled()
{
    try
    {
        throw;
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
}
#else
inline void rethrowIfCancelled() {}
#endif
} // namespace tv
