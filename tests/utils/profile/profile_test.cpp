/*
 * Exercises heap and CPU profile dumping, the memory and thread figures, and the pacing of heap
 * dumps, using real files in throwaway directories. TARNHOLD_PROFILING picks the half that is
 * compiled: with it the tests query jemalloc and look into the written files, without it they
 * check that both profilers refuse and leave no file. Pacing runs on clocks the tests supply, so
 * no test has to sleep through an interval. The sampling settings and the CPU profiler belong to
 * the whole process, so a test that starts a CPU profile also stops it, and the sampling test ends
 * with sampling on.
 */
#include "utils/profile/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef TARNHOLD_PROFILING
// The macro also stands in an ordinary expression below, where an undefined name would not
// compile, so it needs a value even when the build sets none.
#define TARNHOLD_PROFILING 0
#endif
#if TARNHOLD_PROFILING
#include <jemalloc/jemalloc.h>
#endif

namespace tarnhold::profile {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six trailing X characters in place, so it needs a writable string
    // rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "profile_test.XXXXXX").string();
    // If no directory could be made, path_ stays empty: File then gives names relative to the
    // working directory, and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    // The overload taking an error code reports a failed removal there instead of throwing; an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Builds the name only and creates nothing, so a test can also ask for a file under a directory
  // that does not exist.
  [[nodiscard]] std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(LgSampleForRate, LargestPowerOfTwoNotAboveRate) {
  // 524288 is 2^19 and gives 19, one less falls back to 18, and INT_MAX, 2^31 - 1, gives 30. Zero
  // and negative rates have no logarithm and give -1.
  struct {
    int rate;
    int want;
  } cases[] = {
      {1, 0},       {2, 1},        {3, 1},  {4, 2},   {524287, 18},
      {524288, 19}, {INT_MAX, 30}, {0, -1}, {-1, -1}, {INT_MIN, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(LgSampleForRate(c.rate), c.want);
  }
}

TEST(ReadMemFigures, CountsLiveAllocationsOnly) {
  // 10240 pieces of 1024 bytes make 10 MiB, enough to stand out from whatever else the process
  // allocates between two readings.
  constexpr size_t kPiece = 1024;
  constexpr size_t kPieces = 10 * 1024;
  const MemFigures before = ReadMemFigures();
  std::vector<std::unique_ptr<char[]>> kept;
  // Room for all the pointers is taken at once, so the vector does not reallocate between the
  // pieces.
  kept.reserve(kPieces);
  for (size_t i = 0; i < kPieces; ++i) kept.emplace_back(new char[kPiece]);
  const MemFigures during = ReadMemFigures();
  EXPECT_GE(during.alloc, before.alloc + kPiece * kPieces);
#if TARNHOLD_PROFILING
  EXPECT_GE(during.objects, before.objects + kPieces);
#endif
  kept.clear();
  // clear frees the pieces but keeps the array of pointers; this asks for that to be given back
  // too.
  kept.shrink_to_fit();
  const MemFigures after = ReadMemFigures();
  // Only nine tenths, 9437184 of the 10485760 bytes, must be gone, which leaves room for unrelated
  // allocations made in the meantime.
  EXPECT_LE(after.alloc + kPiece * kPieces * 9 / 10, during.alloc);
#if TARNHOLD_PROFILING
  EXPECT_LE(after.objects + kPieces * 9 / 10, during.objects);
#endif
}

// Threads that wait until the object goes away.
class BlockedThreads {
 public:
  ~BlockedThreads() {
    {
      // The flag changes under the mutex, so a thread cannot test it, miss the notification and
      // then sleep for good.
      std::lock_guard lock(mu_);
      release_ = true;
    }
    cv_.notify_all();
    // The threads use the mutex and the condition variable, so they must have ended before the
    // members are destroyed; destroying a joinable std::thread would also terminate the program.
    for (std::thread& t : threads_) t.join();
  }

  // Returns once the new thread runs.
  void Add() {
    // The new thread writes this local through a reference. That works because Add waits for the
    // write and the thread does not touch the variable afterwards.
    bool started = false;
    threads_.emplace_back([this, &started] {
      std::unique_lock lock(mu_);
      started = true;
      // Threads added earlier wait on the same condition variable for release_, so waking just one
      // could wake the wrong one. The mutex is still held here, so Add goes on only once this
      // thread has let go of it by waiting.
      cv_.notify_all();
      cv_.wait(lock, [this] { return release_; });
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&started] { return started; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool release_ = false;
  std::vector<std::thread> threads_;
};

TEST(RunningThreads, CountsAStartedThread) {
  BlockedThreads threads;
  // The first thread may bring helper threads of the runtime along (the
  // sanitizer's); the second comes alone.
  threads.Add();
  const int before = RunningThreads();
  // The main thread and the first added one make at least two.
  ASSERT_GT(before, 1);
  threads.Add();
  EXPECT_EQ(RunningThreads(), before + 1);
}

// Threads asking at once: one dump runs, the others are told it did (or,
// without the heap profiler, none runs and none counts).
TEST(PacedHeapDumps, OneOfManyAtOnce) {
  TempDir dir;
  const std::string path = dir.File("memprof");
  const auto now = std::chrono::steady_clock::now();
  // The clock stands still, so every call falls in the same instant and the interval can let no
  // second dump through.
  PacedHeapDumps dumps(std::chrono::seconds(10), [now] { return now; });
  constexpr int kThreads = 8;
  // Sized up front: each thread writes its own element, so the results need no lock.
  std::vector<Error> got(kThreads);
  {
    // A jthread joins when destroyed, so the end of this block waits for all dumps before the
    // results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&dumps, &got, &path, i] { got[i] = dumps.Dump(path); });
    }
  }
  int ran = 0;
  for (const Error& err : got) {
    if (err.ok()) {
      ++ran;
      continue;
    }
#if TARNHOLD_PROFILING
    EXPECT_EQ(err.message(), "another dump ran less than 10s ago");
#else
    EXPECT_EQ(err.message(), "heap profiling is not available in this build");
#endif
  }
  EXPECT_EQ(ran, TARNHOLD_PROFILING ? 1 : 0);
}

#if TARNHOLD_PROFILING

TEST(DumpHeapProfile, ReportsAFileItCannotCreate) {
  TempDir dir;
  const std::string path = dir.File("missing/memprof");
  EXPECT_EQ(DumpHeapProfile(path).message(), "open " + path + ": No such file or directory");
}

// Gives an empty string for a file that cannot be opened, so a check for non-empty contents also
// proves that the file exists.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(HeapProfiler, OnFromTheStart) {
  bool prof = false;
  // mallctl takes the size of the buffer and writes back the size it filled. The null new value
  // makes this a pure read.
  size_t size = sizeof prof;
  ASSERT_EQ(mallctl("opt.prof", &prof, &size, nullptr, 0), 0);
  EXPECT_TRUE(prof);
}

TEST(SetMemProfileRate, SetsTheSampleIntervalOrStopsSampling) {
  auto lgSample = [] {
    size_t lg = 0;
    size_t size = sizeof lg;
    EXPECT_EQ(mallctl("prof.lg_sample", &lg, &size, nullptr, 0), 0);
    return lg;
  };
  auto active = [] {
    bool on = false;
    size_t size = sizeof on;
    EXPECT_EQ(mallctl("prof.active", &on, &size, nullptr, 0), 0);
    return on;
  };
  TempDir dir;
  const std::string path = dir.File("memprof");

  SetMemProfileRate(4096);
  // 4096 is 2^12; jemalloc keeps the interval as that exponent.
  EXPECT_EQ(lgSample(), 12u);
  EXPECT_TRUE(active());

  // With sampling stopped a profile is still dumped.
  SetMemProfileRate(0);
  EXPECT_FALSE(active());
  // Clears the name, so what is read below can only come from this dump.
  fs::remove(path);
  const Error off = DumpHeapProfile(path);
  EXPECT_TRUE(off.ok()) << off.message();
  EXPECT_TRUE(contents(path).starts_with("heap_v2/")) << contents(path).substr(0, 80);

  // Leaves sampling on again, at one sample per 2^19 bytes on average, for the tests that follow
  // in this process.
  SetMemProfileRate(524288);
  EXPECT_EQ(lgSample(), 19u);
  EXPECT_TRUE(active());
  EXPECT_TRUE(DumpHeapProfile(path).ok());
}

TEST(DumpHeapProfile, WritesAHeapProfile) {
  TempDir dir;
  const std::string path = dir.File("memprof");
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the dump starts.
  std::ofstream(path) << "an older profile that must be replaced";
  const Error err = DumpHeapProfile(path);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(contents(path).starts_with("heap_v2/")) << contents(path).substr(0, 80);
}

TEST(CPUProfile, OneAtATimeAndWrittenOnStop) {
  TempDir dir;
  const std::string path = dir.File("cpuprof");
  const std::string other = dir.File("other");
  StopCPUProfile();  // none running: nothing happens

  ASSERT_TRUE(StartCPUProfile(path).ok());
  // The refused start must leave this file alone; opening it before noticing the running profile
  // would truncate it.
  std::ofstream(other) << "untouched";
  EXPECT_EQ(StartCPUProfile(other).message(), "cpu profiling already in use");
  EXPECT_EQ(contents(other), "untouched");
  StopCPUProfile();
  EXPECT_FALSE(contents(path).empty());

  const std::string missing = dir.File("missing/cpuprof");
  EXPECT_EQ(StartCPUProfile(missing).message(), "open " + missing + ": No such file or directory");
  // Keeps a profile from running on into later tests should the start above have succeeded.
  StopCPUProfile();
}

// Both profilers open their file the one safe way: what is planted at the
// name is refused with the reason, and a new file is the owner's alone.
TEST(Profilers, RefuseWhatIsNotARegularFileAndMakePrivateFiles) {
  TempDir dir;
  const std::string target = dir.File("target");
  std::ofstream(target) << "precious";
  const std::string link = dir.File("link");
  fs::create_symlink(target, link);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The four calls run in order while the array is built. A link is refused rather than followed,
  // and a fifo without a reader fails at once where a blocking open would hang the test.
  struct {
    std::string what;
    Error got;
    std::string want;
  } cases[] = {
      {"heap, link", DumpHeapProfile(link), "open " + link + ": Too many levels of symbolic links"},
      {"heap, fifo", DumpHeapProfile(fifo), "open " + fifo + ": No such device or address"},
      {"cpu, link", StartCPUProfile(link), "open " + link + ": Too many levels of symbolic links"},
      {"cpu, fifo", StartCPUProfile(fifo), "open " + fifo + ": No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.message(), c.want);
  }
  StopCPUProfile();
  EXPECT_EQ(contents(target), "precious");

  // Every permission bit except the owner's read and write; none of these may be set on a new
  // file.
  const auto wider = ~(fs::perms::owner_read | fs::perms::owner_write);
  const std::string heap = dir.File("memprof");
  ASSERT_TRUE(DumpHeapProfile(heap).ok());
  EXPECT_EQ(fs::status(heap).permissions() & wider, fs::perms::none);
  const std::string cpu = dir.File("cpuprof");
  ASSERT_TRUE(StartCPUProfile(cpu).ok());
  StopCPUProfile();
  EXPECT_EQ(fs::status(cpu).permissions() & wider, fs::perms::none);
  EXPECT_FALSE(contents(cpu).empty());
}

// A clock that moves only when the test moves it.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // The returned function keeps a pointer to this object and reads the time at each call, so the
  // FakeClock must outlive whatever holds the function and must not be moved.
  PacedHeapDumps::Clock clock() {
    return [this] { return now; };
  }
};

TEST(PacedHeapDumps, OneDumpInAnyInterval) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string path = dir.File("memprof");
  FakeClock t;
  PacedHeapDumps dumps(10s, t.clock());
  const std::string tooSoon = "another dump ran less than 10s ago";

  // A dump whose file cannot be opened does not run and does not count.
  fs::create_directory(path);
  // The clock does not move between this failure and the dump below, so that dump could not
  // succeed if the failure counted.
  EXPECT_EQ(dumps.Dump(path).message(), "open " + path + ": Is a directory");
  fs::remove(path);
  ASSERT_TRUE(dumps.Dump(path).ok());
  const auto first = t.now;

  // A refused dump does not even open the file.
  std::ofstream(path) << "kept";
  // Times since the first dump: 9999ms is still refused, while exactly 10s, tried after the loop,
  // is allowed.
  for (std::chrono::milliseconds after : {0ms, 1ms, 9999ms}) {
    SCOPED_TRACE(after.count());
    t.now = first + after;
    EXPECT_EQ(dumps.Dump(path).message(), tooSoon);
  }
  EXPECT_EQ(contents(path), "kept");
  t.now = first + 10s;
  ASSERT_TRUE(dumps.Dump(path).ok());
  EXPECT_TRUE(contents(path).starts_with("heap_v2/"));
  // The interval now counts from the second dump, so this is 19999ms after the first and still too
  // soon.
  t.now += 9999ms;
  EXPECT_EQ(dumps.Dump(path).message(), tooSoon);

  // Reset forgets the last dump and takes the new interval.
  dumps.Reset(1500ms, t.clock());
  ASSERT_TRUE(dumps.Dump(path).ok());
  EXPECT_EQ(dumps.Dump(path).message(), "another dump ran less than 1500ms ago");
}

#else  // !TARNHOLD_PROFILING

TEST(Profilers, NotAvailableInThisBuild) {
  TempDir dir;
  EXPECT_EQ(DumpHeapProfile(dir.File("memprof")).message(),
            "heap profiling is not available in this build");
  EXPECT_EQ(StartCPUProfile(dir.File("cpuprof")).message(),
            "cpu profiling is not available in this build");
  StopCPUProfile();
  // Neither leaves a file that could be taken for a profile.
  EXPECT_FALSE(std::filesystem::exists(dir.File("memprof")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("cpuprof")));
}

#endif  // TARNHOLD_PROFILING

}  // namespace
}  // namespace tarnhold::profile
