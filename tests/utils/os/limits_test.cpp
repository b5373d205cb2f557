#include "utils/os/limits.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnhold::os {
namespace {

// The first limit the figures show reached is named, in the order a
// service meets them: its control group, the user's rlimit, the system.
TEST(ThreadLimitCause, NamesTheLimitReached) {
  struct {
    std::string name;
    ThreadFigures f;
    std::string want;
  } cases[] = {
      {"control group full",
       {.cgroupMax = 4915,
        .cgroupCurrent = 4915,
        .userMax = 96333,
        .systemMax = 192666,
        .systemCurrent = 5200,
        .processThreads = 4913},
       "the control group's limit of 4915 tasks is reached (pids.max; TasksMax= of a service)"},
      {"user limit, group has room",
       {.cgroupMax = 10000, .cgroupCurrent = 300, .userMax = 300, .processThreads = 300},
       "the user's limit of 300 processes and threads is reached (RLIMIT_NPROC; ulimit -u, "
       "LimitNPROC= of a service)"},
      {"system full",
       {.systemMax = 1000, .systemCurrent = 1000, .processThreads = 10},
       "the system's limit of 1000 threads is reached (kernel.threads-max)"},
      {"user limit may be reached elsewhere",
       {.cgroupMax = 10000,
        .cgroupCurrent = 300,
        .userMax = 500,
        .systemMax = 1000,
        .systemCurrent = 600,
        .processThreads = 200},
       "the user's limit of 500 processes and threads may be reached by other processes "
       "(RLIMIT_NPROC; ulimit -u), or memory for the thread's stack ran out"},
      {"nothing reached",
       {.systemMax = 1000, .systemCurrent = 10, .processThreads = 5},
       "memory for the thread's stack ran out (no limit on threads is reached)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThreadLimitCause(c.f), c.want);
  }
}

// This process's own figures are read: it has threads, and the system
// counts at least as many.
TEST(ReadThreadFigures, CountsThisProcess) {
  const ThreadFigures f = ReadThreadFigures();
  EXPECT_GE(f.processThreads, 1u);
  ASSERT_TRUE(f.systemCurrent.has_value());
  EXPECT_GE(*f.systemCurrent, f.processThreads);
  ASSERT_TRUE(f.systemMax.has_value());
  if (f.cgroupCurrent) {
    EXPECT_GE(*f.cgroupCurrent, f.processThreads);
  }
}

}  // namespace
}  // namespace tarnhold::os
