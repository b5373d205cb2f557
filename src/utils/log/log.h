#pragma once

// The server log: one line per event on standard error,
//   2026/12/21 07:48:45 decoder.cpp:87: message
// local date and time, the base name of the source file and the line of the
// logging call. There are no levels. Each line is written whole, in one
// write, and lines of different threads never interleave.
//
// Usable from the first static initialiser on; never destroyed.
//
// Thread safety: every function here may be called from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/format/format.h"

namespace tarnhold::log {

// Writes one line. The message is formatted with format::Format, so a
// message without values is logged exactly as given.
void Write(const char* file, int line, std::string_view message);

template <typename... Args>
void Printf(const char* file, int line, std::string_view fmt, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    Write(file, line, fmt);
  } else {
    Write(file, line,
          format::Sprintf(fmt, format::Values{format::Value(std::forward<Args>(args))...}));
  }
}

// Flushes whatever the log holds; called before the process ends.
void Flush();

// Runs `fn` with standard error pointed at /dev/null, holding back every log
// line meanwhile, so that a library that writes its own chatter to standard
// error cannot put a line without date and source into the log.
void RunWithStderrSilenced(const std::function<void()>& fn);

// While an instance lives, log messages (without the date and source prefix)
// are collected here instead of being written to standard error. For tests.
class CaptureForTesting {
 public:
  CaptureForTesting();
  ~CaptureForTesting();
  CaptureForTesting(const CaptureForTesting&) = delete;
  CaptureForTesting& operator=(const CaptureForTesting&) = delete;

  [[nodiscard]] std::vector<std::string> Lines() const;
  void Clear();
};

}  // namespace tarnhold::log

#define TLOG(fmt, ...) \
  ::tarnhold::log::Printf(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
