#pragma once

// The server log: one line per event on standard error,
//   2026/12/21 07:48:45 decoder.cpp:87: message
// local date and time, the base name of the source file and the line of the
// logging call. There are no levels. Each line is written whole, within one
// write (with the lines queued beside it, up to PIPE_BUF bytes), and lines
// never interleave.
//
// Logging never waits for standard error. The logging thread formats its
// line and hands it to a bounded queue; one thread of the log's own writes
// the queue to standard error, whole lines at a time, in the order they were
// queued. While standard error takes nothing (a pipe nobody reads), the
// queue fills up to kQueueBytes; lines that would pass that bound are
// dropped and counted, and where they would have stood the log later shows
// the line "Log queue full, lines dropped: N".
//
// Usable from the first static initialiser on; never destroyed. In a child
// made by fork, which has no writer thread, the logging thread writes its
// line itself.
//
// Thread safety: every function here may be called from any thread.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/format/format.h"

namespace tarnhold::log {

// The most text, in bytes, that waits in the queue to be written.
inline constexpr std::size_t kQueueBytes = 8 << 20;

// Logs one line. The message is formatted with format::Format, so a
// message without values is logged exactly as given.
void Write(const char* file, int line, std::string_view message);

// Logs one line when format::AppendPlain can make its message, and returns
// whether it did; the line is the same as Write's of Sprintf's message.
[[nodiscard]] bool WritePlain(const char* file, int line, std::string_view fmt,
                              std::span<const format::PlainValue> values);

template <typename... Args>
void Printf(const char* file, int line, std::string_view fmt, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    Write(file, line, fmt);
  } else {
    if constexpr ((format::PlainType<std::remove_cvref_t<Args>> && ...)) {
      const format::PlainValue plain[] = {format::PlainValue(args)...};
      if (WritePlain(file, line, fmt, plain)) return;
    }
    Write(file, line,
          format::Sprintf(fmt, format::Values{format::Value(std::forward<Args>(args))...}));
  }
}

// While on, every log line is dropped: neither written nor captured. For
// programs that load the server's data but serve nothing and show only
// their own output. It may be switched from a static initialiser that runs
// before the first line is logged (the registrations log theirs from static
// initialisers too).
void SetDiscard(bool discard);

// Returns once every line queued before the call has been written (or
// found unwritable); called before the process ends. Waits as long as
// standard error takes nothing.
void Flush();

// Runs `fn` with standard error pointed at /dev/null, holding back every log
// line meanwhile, so that a library that writes its own chatter to standard
// error cannot put a line without date and source into the log. Logging
// threads are not held up: their lines wait in the queue.
// REQUIRES: `fn` does not call Flush.
void RunWithStderrSilenced(const std::function<void()>& fn);

// While an instance lives, log messages (without the date and source prefix)
// are collected here instead of being written to standard error, each one
// before its logging call returns. For tests.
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

#define TLOG(fmt, ...) ::tarnhold::log::Printf(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
