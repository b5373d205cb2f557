#pragma once

// Process diagnostics: the memory profiler's sampling rate, heap profile
// dumps, the CPU profiler, the allocator's figures and the thread count.
//
// In a build with TARNHOLD_PROFILING the process allocates through jemalloc,
// whose heap profiler is on from the first allocation, and the CPU profiler
// is gperftools' libprofiler. Without it (sanitizer builds) the figures come
// from the C library and both profilers report that they are not available.
//
// Thread safety: every function here may be called from any thread. The
// profilers are process-wide: two threads starting the CPU profiler at once
// cannot both succeed, but which one wins is not defined.

#include <cstdint>
#include <string>

#include "utils/error/error.h"

namespace tarnhold::profile {

// The base-2 logarithm of the sampling interval for an average of `rate`
// bytes between two samples: the largest n with 2^n <= rate. -1 for a rate
// of 0 or less, which means no sampling at all.
[[nodiscard]] int LgSampleForRate(int rate);

// Samples one allocation every `rate` bytes on average (rounded down to a
// power of two); 0 or less stops recording allocations. Resets the samples
// recorded so far. Does nothing when heap profiling is not available.
void SetMemProfileRate(int rate);

// Creates or truncates the file at `path` (mode 0666 less the umask) and
// writes a heap profile of the sampled allocations still live into it.
// With sampling off it is written all the same. Errors: the file cannot be
// created ("open <path>: <reason>"), profiling is not available in this
// build, or the profiler's own write fails.
[[nodiscard]] Error DumpHeapProfile(const std::string& path);

// Creates or truncates the file at `path`, then starts the process-wide CPU
// profiler writing into it. Errors: a profile is already running ("cpu
// profiling already in use"; the running one and its file are left alone),
// the file cannot be created, or the profiler does not start.
[[nodiscard]] Error StartCPUProfile(const std::string& path);

// Stops the CPU profiler, which finishes writing its file. Does nothing when
// no profile is running.
void StopCPUProfile();

struct MemFigures {
  uint64_t alloc;    // bytes allocated and not freed
  uint64_t objects;  // allocations not freed
};

// Forces the allocator to return the memory it caches, gives other threads
// one chance to run, then reads the figures.
[[nodiscard]] MemFigures ReadMemFigures();

// The number of threads of this process; 0 if it cannot be read.
[[nodiscard]] int RunningThreads();

}  // namespace tarnhold::profile
