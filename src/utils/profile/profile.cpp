#include "utils/profile/profile.h"

#include <fcntl.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#if TARNHOLD_PROFILING
#include <gperftools/profiler.h>
#include <jemalloc/jemalloc.h>
#else
#include <malloc.h>
#endif

#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/sync/mutex.h"
#include "utils/sync/no_destructor.h"

#if TARNHOLD_PROFILING
// jemalloc reads its options from this symbol before the first allocation,
// so the heap profiler samples from the very start without any environment
// variable: one sample per 2^19 bytes (512 KiB) allocated on average, until
// the configured rate replaces it. It lives in this file because the server
// calls the functions below, so the linker always keeps this object.
//
// Thread caches are off: each thread would keep its own cache of free
// regions (about 60 KiB each; when every connection had a thread of its own,
// 786 MiB for 10,000 connections against 151 MiB without), and the
// statistics line would count that cached free memory as in use.
extern "C" {
const char* malloc_conf = "prof:true,prof_active:true,lg_prof_sample:19,tcache:false";
}
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizer runtimes own the allocator; this is their count of live
// bytes (the C library's mallinfo2 sees none of their allocations).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tarnhold::profile {
namespace {

struct DumpResult {
  Error err;
  bool opened;  // the file was opened, so the dump ran (and may have failed)
};

// "10s", or "1500ms" for an interval of no whole number of seconds.
std::string intervalText(std::chrono::steady_clock::duration interval) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(interval);
  if (ms % seconds(1) == milliseconds(0)) return std::to_string(ms / seconds(1)) + "s";
  return std::to_string(ms.count()) + "ms";
}

#if TARNHOLD_PROFILING

// Profiles show the process's addresses and what it does: for its own user
// only.
constexpr mode_t kProfileMode = 0600;

// Opens the profile file at `path` the one safe way (os::ReplaceRegular),
// so that a file the process may not write, or a link, FIFO or directory
// planted at that name, is refused with its reason before a profiler (which
// words its failures vaguely) is asked to write there. The profilers take
// only a file name and open it themselves: they are handed
// os::DescriptorPath of the descriptor opened here, which names this very
// file however the directory changes after the check, so no link swapped
// in at `path` between the check and their open can redirect them.
os::OpenResult openProfile(const std::string& path) {
  return os::ReplaceRegular(path, kProfileMode);
}

// Serialises starting and stopping the CPU profiler, so that checking its
// state, truncating the file and starting it are one step. Never destroyed.
sync::Mutex& cpuMutex() {
  static sync::NoDestructor<sync::Mutex> mu;
  return *mu;
}

template <typename T>
bool readCtl(const char* name, T& value) {
  size_t size = sizeof value;
  return mallctl(name, &value, &size, nullptr, 0) == 0 && size == sizeof value;
}

template <typename T>
int writeCtl(const char* name, T value) {
  return mallctl(name, nullptr, nullptr, &value, sizeof value);
}

#define TARNHOLD_STR2(x) #x
#define TARNHOLD_STR(x) TARNHOLD_STR2(x)

bool heapProfilerBuiltIn() {
  bool prof = false;
  return readCtl("opt.prof", prof) && prof;
}

// Sums one counter over every size class of the arenas merged together:
// `name` is the counter of arena 0 and class 0, as in
// "stats.arenas.0.bins.0.curregs"; components 2 and 4 are the arena and the
// class.
uint64_t sumOverClasses(const char* name, unsigned classes) {
  size_t mib[6];
  size_t length = 6;
  if (mallctlnametomib(name, mib, &length) != 0 || length != 6) return 0;
  mib[2] = MALLCTL_ARENAS_ALL;
  uint64_t sum = 0;
  for (unsigned i = 0; i < classes; ++i) {
    mib[4] = i;
    size_t count = 0;
    size_t size = sizeof count;
    if (mallctlbymib(mib, length, &count, &size, nullptr, 0) == 0) sum += count;
  }
  return sum;
}

#endif  // TARNHOLD_PROFILING

}  // namespace

int LgSampleForRate(int rate) {
  if (rate <= 0) return -1;
  return std::bit_width(static_cast<unsigned>(rate)) - 1;
}

#if TARNHOLD_PROFILING

void SetMemProfileRate(int rate) {
  if (!heapProfilerBuiltIn()) return;
  const int lg = LgSampleForRate(rate);
  if (lg < 0) {
    (void)writeCtl("prof.active", false);
    return;
  }
  (void)writeCtl("prof.reset", static_cast<size_t>(lg));
  (void)writeCtl("prof.active", true);
}

namespace {

DumpResult dumpHeapProfile(const std::string& path) {
  // Without the heap profiler no file is made: an empty one would look like
  // a profile.
  if (!heapProfilerBuiltIn()) {
    return {Error("heap profiling is not available in this build"), false};
  }
  const os::OpenResult file = openProfile(path);
  if (file.err) return {file.err, false};
  // With sampling off the profile is still written; it holds the samples
  // taken while sampling was on.
  const std::string name = os::DescriptorPath(file.fd);
  if (writeCtl("prof.dump", name.c_str()) != 0) {
    return {Error("write " + path + ": the heap profile could not be written"), true};
  }
  return {{}, true};
}

}  // namespace

Error DumpHeapProfile(const std::string& path) { return dumpHeapProfile(path).err; }

Error StartCPUProfile(const std::string& path) {
  sync::MutexLock lock(cpuMutex());
  ProfilerState state;
  ProfilerGetCurrentState(&state);
  if (state.enabled) return Error("cpu profiling already in use");
  const os::OpenResult file = openProfile(path);
  if (file.err) return file.err;
  // The profiler opens the name for itself at once and keeps its own
  // descriptor; this one is closed on return.
  if (ProfilerStart(os::DescriptorPath(file.fd).c_str()) == 0) {
    return Error("cpu profiler did not start");
  }
  return {};
}

void StopCPUProfile() {
  sync::MutexLock lock(cpuMutex());
  // The profiler reports its own totals on standard error; the log is kept
  // to lines of its own format.
  log::RunWithStderrSilenced([] { ProfilerStop(); });
}

void ReturnFreeMemory() {
  // This thread's cached free regions go back to their arenas first, then
  // the unused pages of every arena to the system.
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  (void)mallctl("arena." TARNHOLD_STR(MALLCTL_ARENAS_ALL) ".purge", nullptr, nullptr, nullptr, 0);
}

MemFigures ReadMemFigures() {
  // The figures are about live allocations, not about cached free memory.
  ReturnFreeMemory();
  std::this_thread::yield();
  // The statistics are a snapshot taken when the epoch advances.
  (void)writeCtl("epoch", uint64_t{1});

  MemFigures figures{0, 0};
  size_t allocated = 0;
  if (readCtl("stats.allocated", allocated)) figures.alloc = allocated;
  unsigned bins = 0;
  unsigned largeClasses = 0;
  if (readCtl("arenas.nbins", bins)) {
    figures.objects += sumOverClasses("stats.arenas.0.bins.0.curregs", bins);
  }
  if (readCtl("arenas.nlextents", largeClasses)) {
    figures.objects += sumOverClasses("stats.arenas.0.lextents.0.curlextents", largeClasses);
  }
  return figures;
}

#else  // !TARNHOLD_PROFILING

void SetMemProfileRate(int /*rate*/) {}

namespace {

DumpResult dumpHeapProfile(const std::string& /*path*/) {
  return {Error("heap profiling is not available in this build"), false};
}

}  // namespace

Error DumpHeapProfile(const std::string& path) { return dumpHeapProfile(path).err; }

Error StartCPUProfile(const std::string& /*path*/) {
  return Error("cpu profiling is not available in this build");
}

void StopCPUProfile() {}

void ReturnFreeMemory() {
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  malloc_trim(0);
#endif
}

MemFigures ReadMemFigures() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  std::this_thread::yield();
  // The sanitizer allocators keep no count of live allocations: 0 objects.
  return {__sanitizer_get_current_allocated_bytes(), 0};
#else
  ReturnFreeMemory();
  std::this_thread::yield();
  const struct mallinfo2 info = mallinfo2();
  // glibc counts in-use bytes (heap chunks plus blocks served by mmap) but
  // not in-use chunks; the one count it keeps of live allocations is the
  // number of mmap-served blocks, so small objects are missing from it.
  return {info.uordblks + info.hblkhd, info.hblks};
#endif
}

#endif  // TARNHOLD_PROFILING

PacedHeapDumps::PacedHeapDumps(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

void PacedHeapDumps::Reset(std::chrono::steady_clock::duration interval, Clock clock) {
  sync::MutexLock lock(mu_);
  interval_ = interval;
  clock_ = std::move(clock);
  last_.reset();
}

Error PacedHeapDumps::Dump(const std::string& path) {
  sync::MutexLock lock(mu_);
  const std::chrono::steady_clock::time_point now = clock_();
  if (last_ && now - *last_ < interval_) {
    return Error("another dump ran less than " + intervalText(interval_) + " ago");
  }
  DumpResult r = dumpHeapProfile(path);
  if (r.opened) last_ = now;
  return std::move(r.err);
}

int RunningThreads() {
  std::ifstream status("/proc/self/status");
  constexpr std::string_view kKey = "Threads:";
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(kKey)) continue;
    const size_t start = line.find_first_not_of(" \t", kKey.size());
    if (start == std::string::npos) return 0;
    int threads = 0;
    std::from_chars(line.data() + start, line.data() + line.size(), threads);
    return threads;
  }
  return 0;
}

}  // namespace tarnhold::profile
