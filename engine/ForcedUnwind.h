#pragma once

// A thread that is cancelled unwinds its stack with an exception of its own: on Linux JUCE cancels
// a pool thread that did not stop in time (a load stuck on a slow disk or mount, say). A catch (...)
// that swallows that exception ends the whole process ("FATAL: exception not rethrown"), so every
// catch-all that can run on a pool or scan thread lets it pass on first:
//
//     try { ... }
//     TV_PASS_FORCED_UNWIND
//     catch (...) { ... }
//
// JUCE 7's ThreadPool runs each job inside a catch (...) of its own, which swallows it as well: a
// pool thread cancelled inside a job still ends the process there. A thread of the program's own
// (the scan) ends cleanly.
#if defined(__GLIBCXX__)
 #include <cxxabi.h>
 #define TV_PASS_FORCED_UNWIND \
     catch (abi::__forced_unwind&) \
     { \
         throw; \
     }
#else
 #define TV_PASS_FORCED_UNWIND
#endif
