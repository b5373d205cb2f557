/*
 * Gathers the kernel's figures on threads from /proc, the cgroup file system and getrlimit, and
 * turns them into a sentence on why a thread could not be started. ReadThreadFigures does all the
 * reading; ThreadLimitCause judges only the figures it is given. A limit or count that cannot be
 * read stays unset, which takes its check out of the judgement. The remaining functions read or
 * change process-wide settings, and those that change them report no failure.
 */
#include "utils/os/limits.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <charconv>
#include <string_view>

#include "utils/os/file.h"

namespace tarnhold::os {

namespace {

constexpr std::size_t kSmallFile = 64 * 1024;

// A file that cannot be opened or read, or that holds more than kSmallFile bytes, gives an empty
// string, which the parsers below treat as no figure.
std::string readSmall(const std::string& path) {
  const OpenResult f = Open(path, O_RDONLY);
  if (f.err) return {};
  return ReadAll(f.fd, path, kSmallFile).content;
}

// The leading decimal number of `text` (after blanks); nothing for "max" or
// anything else that is not a number.
std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t n = 0;
  // Parsing stops at the first character that is not a digit, so a trailing newline does no harm;
  // a number too large for 64 bits gives nothing.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return n;
}

// The folder of the process's pids controller: the cgroup v1 "pids" line,
// else the unified (v2) one.
std::string pidsFolder() {
  const std::string lines = readSmall("/proc/self/cgroup");
  std::string unified;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string_view line(lines.data() + start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    // "4:pids:/a" gives the controllers "pids" and the path "/a", while the v2 line "0::/a" gives
    // empty controllers. Later colons stay in the path.
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers == "pids") return "/sys/fs/cgroup/pids" + path;
    // Only remembered, not returned, because a v1 "pids" line may still follow and takes
    // precedence.
    if (controllers.empty()) unified = "/sys/fs/cgroup" + path;
  }
  return unified;
}

// The value after `key` on its line of a /proc status file.
std::optional<std::uint64_t> statusField(const std::string& status, std::string_view key) {
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return std::nullopt;
  return number(std::string_view(status).substr(at + key.size()));
}

}  // namespace

ThreadFigures ReadThreadFigures() {
  ThreadFigures f;
  if (const std::string dir = pidsFolder(); !dir.empty()) {
    f.cgroupMax = number(readSmall(dir + "/pids.max"));
    f.cgroupCurrent = number(readSmall(dir + "/pids.current"));
  }
  rlimit nproc{};
  if (::getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY) {
    f.userMax = nproc.rlim_cur;
  }
  f.systemMax = number(readSmall("/proc/sys/kernel/threads-max"));
  // The fourth field of loadavg is "running/total" scheduling entities.
  const std::string loadavg = readSmall("/proc/loadavg");
  if (const std::size_t slash = loadavg.find('/'); slash != std::string::npos) {
    f.systemCurrent = number(std::string_view(loadavg).substr(slash + 1));
  }
  // The newline in the key ties the match to the start of a line.
  f.processThreads = statusField(readSmall("/proc/self/status"), "\nThreads:").value_or(0);
  return f;
}

std::string ThreadLimitCause(const ThreadFigures& f) {
  if (f.cgroupMax && f.cgroupCurrent && *f.cgroupCurrent >= *f.cgroupMax) {
    return "the control group's limit of " + std::to_string(*f.cgroupMax) +
           " tasks is reached (pids.max; TasksMax= of a service)";
  }
  // The limit counts all of the user's threads, but processThreads only this process's. With a
  // limit of 1000 and 400 threads here this check fails, and the hedged answer further down covers
  // the rest.
  if (f.userMax && f.processThreads >= *f.userMax) {
    return "the user's limit of " + std::to_string(*f.userMax) +
           " processes and threads is reached (RLIMIT_NPROC; ulimit -u, LimitNPROC= of a service)";
  }
  if (f.systemMax && f.systemCurrent && *f.systemCurrent >= *f.systemMax) {
    return "the system's limit of " + std::to_string(*f.systemMax) +
           " threads is reached (kernel.threads-max)";
  }
  if (f.userMax) {
    return "the user's limit of " + std::to_string(*f.userMax) +
           " processes and threads may be reached by other processes (RLIMIT_NPROC; ulimit -u), "
           "or memory for the thread's stack ran out";
  }
  return "memory for the thread's stack ran out (no limit on threads is reached)";
}

// Nothing stands both for no limit and for a failed query.
std::optional<std::uint64_t> OpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(files.rlim_cur);
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

// Affects only threads created later with default attributes. A size that
// pthread_attr_setstacksize rejects, such as one below PTHREAD_STACK_MIN, leaves the default as it
// was.
void SetDefaultThreadStackSize(std::size_t bytes) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, bytes) == 0) {
    (void)::pthread_setattr_default_np(&attr);
  }
  ::pthread_attr_destroy(&attr);
}

}  // namespace tarnhold::os
