#pragma once

// Limits on threads: which of the system's limits stands in the way when a
// new thread cannot be made (pthread_create's EAGAIN names none of them).
//
// Thread safety: the functions keep no state.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnhold::os {

// The figures that decide whether one more thread can be made. A figure the
// system does not give (no pids controller, an unlimited rlimit) is empty.
struct ThreadFigures {
  std::optional<std::uint64_t> cgroupMax = {};      // pids.max of the process's control group
  std::optional<std::uint64_t> cgroupCurrent = {};  // pids.current of the same
  std::optional<std::uint64_t> userMax = {};        // RLIMIT_NPROC (ulimit -u)
  std::optional<std::uint64_t> systemMax = {};      // kernel.threads-max
  std::optional<std::uint64_t> systemCurrent = {};  // threads of the whole system
  std::uint64_t processThreads = 0;                 // threads of this process
};

// The figures of this process, read from /proc and the control group file
// system.
[[nodiscard]] ThreadFigures ReadThreadFigures();

// Names the limit `f` shows reached, such as "the control group's limit of
// 4915 tasks is reached (pids.max; TasksMax= of a service)"; when none is,
// the likeliest other cause, memory for the thread's stack.
[[nodiscard]] std::string ThreadLimitCause(const ThreadFigures& f);

}  // namespace tarnhold::os
