#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "utils/log/log.h"

namespace tarnhold::log {
namespace {

// Standard error pointed at /dev/null for the whole run, so that what is
// measured is the logging call, not a terminal. Restored at exit.
class StderrToDevNull {
 public:
  StderrToDevNull() : saved_(::dup(STDERR_FILENO)) {
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      ::dup2(devnull, STDERR_FILENO);
      ::close(devnull);
    }
  }
  ~StderrToDevNull() {
    Flush();
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  StderrToDevNull(const StderrToDevNull&) = delete;
  StderrToDevNull& operator=(const StderrToDevNull&) = delete;

 private:
  int saved_;
};

// One TLOG call with a text and a number, as the connection threads log
// them; with several threads at once under ->Threads.
const StderrToDevNull quiet;

void BM_TLOG(benchmark::State& state) {
  const std::string peer = "127.0.0.1:54321";
  int64_t n = 0;
  for (auto _ : state) {
    TLOG("Connection from %s closed after %d lines", peer, ++n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TLOG)->Threads(1)->Threads(8)->UseRealTime();

// A line of the world's loading, three texts; and one with a verb only
// the general formatter takes.
void BM_TLOGLoadLine(benchmark::State& state) {
  const std::string name = "a yellow ribbon";
  const std::string type = "item";
  const std::string ref = "I123456";
  for (auto _ : state) {
    TLOG("Init: %s (%s, %s)", name, type, ref);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TLOGLoadLine);

void BM_TLOGQuoted(benchmark::State& state) {
  const std::string name = "a yellow ribbon";
  const std::string ref = "I123456";
  for (auto _ : state) {
    TLOG("Cannot add %q to %q: Ref not found", name, ref);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TLOGQuoted);

// The same call while a test capture is active: the formatting alone.
void BM_TLOGCaptured(benchmark::State& state) {
  CaptureForTesting capture;
  const std::string peer = "127.0.0.1:54321";
  int64_t n = 0;
  for (auto _ : state) {
    TLOG("Connection from %s closed after %d lines", peer, ++n);
    if ((n & 1023) == 0) capture.Clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TLOGCaptured);

}  // namespace
}  // namespace tarnhold::log
