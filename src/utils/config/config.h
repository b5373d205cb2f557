#pragma once

// The server's settings, read once at start-up from config.trj (the first
// record of a record jar found on a fixed list of search paths).
//
// Thread safety: the variables are written only by Read, on the start-up
// thread before any other server thread exists, and only read afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/timefmt/timefmt.h"

namespace tarnhold::config {

extern std::string ListenAddress;    // "listen.address", default "127.0.0.1"
extern std::string ListenPort;       // "listen.port", default "4001"
extern int MemProfileRate;           // "mem.profile.rate", default 524288
extern timefmt::Duration StatsRate;  // "stats.rate", default 5 minutes
extern std::string DataDir;          // "data.dir", default "."
extern int AccountIdMin;             // "account.id.min", default 10
extern int AccountPasswordMin;       // "account.password.min", default 10
extern bool TelnetNegotiate;         // "telnet.negotiate" ("on" or "off"), default off
extern std::string WebPort;          // "web.port", default "": no web listener
// All queued output of every connection together, in bytes: "output.budget",
// a size such as 512MiB, default 512 MiB.
extern std::uint64_t OutputBudget;
// "profile.verbs" ("on" or "off"), default on: off makes CPUSTART, CPUSTOP
// and MEMPROF unknown verbs.
extern bool ProfileVerbs;
// "web.hosts": the host names (each with or without a port) a web request
// may name in Host, comma-separated; default empty, which stands for the
// listen address and localhost (see WebHostsOrDefault).
extern std::vector<std::string> WebHosts;
// "login.failures.max": wrong passwords from one address within ten minutes
// before its logins are refused for a while; default 0, no limit.
extern int LoginFailuresMax;
// "workers": the number of worker threads that serve the connections;
// default 0, not set: one per CPU the process may run on (see WorkerCount).
extern int Workers;
// "commands.per.second": the commands a connection may run each second on
// average, with a burst of four seconds' worth; default 0, no limit.
extern int CommandsPerSecond;

// WebHosts, or when it is empty the listen address and "localhost".
[[nodiscard]] std::vector<std::string> WebHostsOrDefault();

// Workers when it is set, else the number of CPUs the process may run on
// (its affinity mask), at least 1.
[[nodiscard]] int WorkerCount();

// A size: a decimal count of bytes, optionally followed by B, KiB, MiB,
// GiB or TiB (case-insensitive, blanks allowed between). Nothing when the
// text is not one or the count does not fit in 64 bits.
struct Size {
  std::uint64_t bytes = 0;
  bool ok = false;
};
[[nodiscard]] Size ParseSize(std::string_view text);
// The shortest exact form of a size: 512MiB, 1536KiB, 100B.
[[nodiscard]] std::string FormatSize(std::uint64_t bytes);

// Finds and reads the configuration file, logs the search and the values.
// When it finds a file, it gives the heap profiler the configured rate
// (profile::SetMemProfileRate).
void Read();

// The directories Read searches, in order, built before the entry point
// from the working directory and the program's path (its first
// command-line argument).
[[nodiscard]] const std::vector<std::string>& SearchPaths();
// The search paths for `workingDir` (empty when it cannot be determined)
// and `program`: the working directory and its data/, the program's
// directory made absolute and cleaned (left out when it is the working
// directory) and its data/, then that directory followed by "/../data" and
// by the source checkout's data folder. Nothing is cleaned after joining:
// the ".." of those last two entries stays. An empty program path adds no
// entries, and neither does a relative one without a working directory.
[[nodiscard]] std::vector<std::string> BuildSearchPaths(std::string_view workingDir,
                                                        std::string_view program);
// For tests: replace the search paths and put every variable back to its
// default.
void ResetForTesting(std::vector<std::string> searchPaths);

}  // namespace tarnhold::config
