#pragma once

// Limits of the process: which of the system's limits stands in the way when
// a new thread cannot be made (pthread_create's EAGAIN names none of them),
// the open files it may hold, and the stack its threads get.
//
// Thread safety: the functions keep no state.

#include <cstddef>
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

// The soft limit of open files (RLIMIT_NOFILE); empty when unlimited or
// unknown.
[[nodiscard]] std::optional<std::uint64_t> OpenFileLimit();

// Raises the soft limit of open files to the hard limit. Where it cannot, the
// old limit stays.
void RaiseOpenFileLimit();

// Makes `bytes` the stack size of every thread created from now on without
// a size of its own (std::thread among them). Where it cannot, threads keep
// the old size.
void SetDefaultThreadStackSize(std::size_t bytes);

}  // namespace tarnhold::os
