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

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/error/error.h"
#include "utils/sync/mutex.h"

namespace tarnhold::profile {

// The base-2 logarithm of the sampling interval for an average of `rate`
// bytes between two samples: the largest n with 2^n <= rate. -1 for a rate
// of 0 or less, which means no sampling at all.
[[nodiscard]] int LgSampleForRate(int rate);

// Samples one allocation every `rate` bytes on average (rounded down to a
// power of two); 0 or less stops recording allocations. Resets the samples
// recorded so far. Does nothing when heap profiling is not available.
void SetMemProfileRate(int rate);

// Opens the file at `path` as os::ReplaceRegular does (created with mode
// 0600 less the umask, else truncated; a link, FIFO, directory or device
// there is refused and left alone) and writes a heap profile of the sampled
// allocations still live into it. With sampling off it is written all the
// same. Errors: the file cannot be opened ("open <path>: <reason>"),
// profiling is not available in this build, or the profiler's own write
// fails.
[[nodiscard]] Error DumpHeapProfile(const std::string& path);

// Opens the file at `path` as DumpHeapProfile does, then starts the
// process-wide CPU profiler writing into it. Errors: a profile is already
// running ("cpu profiling already in use"; the running one and its file are
// left alone), the file cannot be opened, or the profiler does not start.
[[nodiscard]] Error StartCPUProfile(const std::string& path);

// Stops the CPU profiler, which finishes writing its file. Does nothing when
// no profile is running.
void StopCPUProfile();

// Heap profile dumps spaced out in time: at most one dump runs in any
// `interval` on `clock`, so that no caller can keep the process writing
// profiles. A dump whose file could not be opened did not run and does not
// count; one that failed while writing does.
//
// Thread safety: guarded by mu_, held for a whole dump. mu_ is a leaf of
// the lock order: it may be taken while a location's lock is held, and
// nothing of ours is taken under it.
class PacedHeapDumps {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PacedHeapDumps(std::chrono::steady_clock::duration interval,
                          Clock clock = &std::chrono::steady_clock::now);
  PacedHeapDumps(const PacedHeapDumps&) = delete;
  PacedHeapDumps& operator=(const PacedHeapDumps&) = delete;

  // DumpHeapProfile(path), unless a dump ran less than the interval ago:
  // then nothing is opened and the error is "another dump ran less than
  // <interval> ago", the interval as "10s" (or "1500ms").
  [[nodiscard]] Error Dump(const std::string& path) EXCLUDES(mu_);
  // Paces by `interval` on `clock` from now on, as if no dump had run.
  void Reset(std::chrono::steady_clock::duration interval, Clock clock) EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  std::chrono::steady_clock::duration interval_ GUARDED_BY(mu_);
  Clock clock_ GUARDED_BY(mu_);
  // When the last dump that counts ran.
  std::optional<std::chrono::steady_clock::time_point> last_ GUARDED_BY(mu_);
};

struct MemFigures {
  uint64_t alloc;    // bytes allocated and not freed
  uint64_t objects;  // allocations not freed
};

// Hands the free memory the allocator caches back to the system: the
// unused pages of every arena (jemalloc), or the top and free pages of the
// heap (the C library). Nothing in sanitizer builds, whose allocators keep
// their own. Costs about one system call per cached free region; callers
// that free memory often do it only once a good amount was freed.
void ReturnFreeMemory();

// Forces the allocator to return the memory it caches (ReturnFreeMemory),
// gives other threads one chance to run, then reads the figures.
[[nodiscard]] MemFigures ReadMemFigures();

// The number of threads of this process; 0 if it cannot be read.
[[nodiscard]] int RunningThreads();

}  // namespace tarnhold::profile
