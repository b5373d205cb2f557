#include "utils/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tarnhold::log {

namespace {

// Never destroyed: connection threads may still log while the process ends.
spdlog::logger& Logger() {
  static spdlog::logger* logger = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto* l = new spdlog::logger("tarnhold", std::move(sink));
    l->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y/%m/%d %H:%M:%S %s:%#: %v", spdlog::pattern_time_type::local));
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::trace);
    return l;
  }();
  return *logger;
}

// Held around every write to standard error, and around the sections that
// silence it. A leaf lock: nothing is taken while it is held.
std::mutex& WriteMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

struct Capture {
  std::mutex mu;
  std::vector<std::string>* lines = nullptr;  // guarded by mu
};

Capture& TheCapture() {
  static Capture* capture = new Capture;
  return *capture;
}

}  // namespace

void Write(const char* file, int line, std::string_view message) {
  {
    Capture& c = TheCapture();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.lines != nullptr) {
      c.lines->emplace_back(message);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(WriteMutex());
  Logger().log(spdlog::source_loc{file, line, ""}, spdlog::level::info,
               spdlog::string_view_t(message.data(), message.size()));
}

void RunWithStderrSilenced(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || devnull < 0) {
    // Cannot silence: run it anyway rather than skip the work.
    if (saved >= 0) ::close(saved);
    if (devnull >= 0) ::close(devnull);
    fn();
    return;
  }
  ::dup2(devnull, STDERR_FILENO);
  ::close(devnull);
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

void Flush() { Logger().flush(); }

CaptureForTesting::CaptureForTesting() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> lock(c.mu);
  c.lines = new std::vector<std::string>;
}

CaptureForTesting::~CaptureForTesting() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> lock(c.mu);
  delete c.lines;
  c.lines = nullptr;
}

std::vector<std::string> CaptureForTesting::Lines() const {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.lines ? *c.lines : std::vector<std::string>{};
}

void CaptureForTesting::Clear() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.lines) c.lines->clear();
}

}  // namespace tarnhold::log
