#include "utils/config/config.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "utils/error/error.h"
#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/os/path.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/sync/no_destructor.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::config {

namespace {

constexpr std::string_view kConfigName = "config.trj";

// The program's import path, relative to the checkout's src/ folder, used
// to name the checkout's own data folder as the last search path. The binary
// is built into build/ at the top of the checkout, so the executable
// directory followed by "/../src/" + ".." + "/data" is the checkout's data/.
constexpr std::string_view kImportPath = "..";

constexpr const char* kDefaultListenAddress = "127.0.0.1";
constexpr const char* kDefaultListenPort = "4001";
constexpr int kDefaultMemProfileRate = 512 * 1024;
constexpr timefmt::Duration kDefaultStatsRate = {5 * timefmt::kMinute.ns};
constexpr const char* kDefaultDataDir = ".";
constexpr int kDefaultAccountIdMin = 10;
constexpr int kDefaultAccountPasswordMin = 10;
constexpr bool kDefaultTelnetNegotiate = false;
constexpr std::uint64_t kDefaultOutputBudget = std::uint64_t{512} << 20;
constexpr bool kDefaultProfileVerbs = true;
constexpr int kDefaultLoginFailuresMax = 0;
constexpr int kDefaultWorkers = 0;
constexpr int kDefaultCommandsPerSecond = 0;

// The first command-line argument, as the process was started with it.
std::string programPath() {
  const std::string path = "/proc/self/cmdline";
  const os::OpenResult f = os::Open(path, O_RDONLY);
  if (f.err) return {};
  const std::string args = os::ReadAll(f.fd, path).content;
  return args.substr(0, args.find('\0'));
}

// Built on first use, and at the latest during static initialisation (see
// kBuiltBeforeMain), so that it always sees the start-up working directory.
std::vector<std::string>& searchPaths() {
  static sync::NoDestructor<std::vector<std::string>> paths(
      BuildSearchPaths(os::WorkingDir(), programPath()));
  return *paths;
}

[[maybe_unused]] const bool kBuiltBeforeMain = (searchPaths(), true);

// The data folder named by `raw` for a configuration file found in
// `configDir`, with one trailing separator.
std::string dataDirFor(const std::string& configDir, const std::string& raw) {
  // An absolute data.dir names its folder by itself: joining it to the
  // configuration directory would bury it inside that directory.
  std::string dir = !raw.empty() && raw.front() == os::kSeparator
                        ? os::Clean(raw)
                        : os::Absolute(configDir + os::kSeparator + raw);
  if (dir.back() != os::kSeparator) dir += os::kSeparator;  // the root has one
  return dir;
}

struct Found {
  std::string content;
  Error err;             // a failure other than the file's absence
  bool present = false;  // the file was opened and read
};

// Reads the whole of the file at `path`. A file that can be opened but not
// read (a directory of that name, an I/O error) counts as one that cannot
// be opened, so the search goes on past it.
Found readWhole(const std::string& path) {
  const os::OpenResult f = os::Open(path, O_RDONLY);
  if (f.err) {
    if (f.errnum == ENOENT) return {};
    return {{}, f.err, false};
  }
  os::ReadAllResult r = os::ReadAll(f.fd, path);
  if (r.err) return {{}, r.err, false};
  return {std::move(r.content), {}, true};
}

// An on/off setting: "on" or "off" in any case; empty is `fallback`, and
// anything else is logged and taken as `fallback` too.
bool onOff(std::string_view key, const std::string& raw, bool fallback) {
  const std::string value = unicode::ToLower(unicode::TrimSpace(raw));
  if (value == "on") return true;
  if (value == "off") return false;
  if (!value.empty()) {
    TLOG("Unknown %s value %q, using %s", key, raw, fallback ? "on" : "off");
  }
  return fallback;
}

// A plain decimal count that fits in an int.
std::optional<int> parseCount(const std::string& raw) {
  const std::string t(unicode::TrimSpace(raw));
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(t);
}

// An optional count: a key that is missing or empty leaves `value` as it is
// and logs nothing; one that is not a count is logged and leaves it too.
void optionalCount(const recordjar::Record& record, std::string_view key, int& value) {
  const std::string* raw = record.Find(key);
  if (raw == nullptr || unicode::TrimSpace(*raw).empty()) return;
  if (const std::optional<int> n = parseCount(*raw)) {
    value = *n;
  } else {
    TLOG("Unknown %s value %q, using %d", key, *raw, value);
  }
  TLOG("%s: %d", key, value);
}

}  // namespace

Size ParseSize(std::string_view text) {
  const std::string_view t = unicode::TrimSpace(text);
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(t[i] - '0');
    if (n > (UINT64_MAX - digit) / 10) return {};
    n = n * 10 + digit;
    ++i;
  }
  if (i == 0) return {};
  const std::string unit = unicode::ToLower(unicode::TrimSpace(t.substr(i)));
  struct {
    std::string_view name;
    int shift;
  } const units[] = {{"", 0}, {"b", 0}, {"kib", 10}, {"mib", 20}, {"gib", 30}, {"tib", 40}};
  for (const auto& u : units) {
    if (unit != u.name) continue;
    if (u.shift > 0 && n > (UINT64_MAX >> u.shift)) return {};
    return {n << u.shift, true};
  }
  return {};
}

std::string FormatSize(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t u = 0;
  while (u + 1 < std::size(kUnits) && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++u;
  }
  return std::to_string(bytes) + std::string(kUnits[u]);
}

std::vector<std::string> BuildSearchPaths(std::string_view workingDir, std::string_view program) {
  std::vector<std::string> paths;
  const std::string wd(workingDir);
  if (!wd.empty()) {
    paths.push_back(wd);
    paths.push_back(wd + "/data");
  }

  if (!program.empty()) {
    // The executable's directory made absolute and cleaned; a relative one
    // needs the working directory.
    std::string exeDir = os::Dir(program);
    if (exeDir.front() == os::kSeparator) {
      exeDir = os::Clean(exeDir);
    } else if (!wd.empty()) {
      exeDir = os::Clean(wd + os::kSeparator + exeDir);
    } else {
      exeDir.clear();
    }
    if (!exeDir.empty()) {
      if (paths.empty() || paths.front() != exeDir) paths.push_back(exeDir);
      paths.push_back(exeDir + "/data");
      paths.push_back(exeDir + "/../data");
      paths.push_back(exeDir + "/../src/" + std::string(kImportPath) + "/data");
    }
  }
  // The separator is already the forward slash on this platform.
  return paths;
}

std::string ListenAddress = kDefaultListenAddress;
std::string ListenPort = kDefaultListenPort;
int MemProfileRate = kDefaultMemProfileRate;
timefmt::Duration StatsRate = kDefaultStatsRate;
std::string DataDir = kDefaultDataDir;
int AccountIdMin = kDefaultAccountIdMin;
int AccountPasswordMin = kDefaultAccountPasswordMin;
bool TelnetNegotiate = kDefaultTelnetNegotiate;
std::string WebPort;
std::uint64_t OutputBudget = kDefaultOutputBudget;
bool ProfileVerbs = kDefaultProfileVerbs;
std::vector<std::string> WebHosts;
int LoginFailuresMax = kDefaultLoginFailuresMax;
int Workers = kDefaultWorkers;
int CommandsPerSecond = kDefaultCommandsPerSecond;

std::vector<std::string> WebHostsOrDefault() {
  if (!WebHosts.empty()) return WebHosts;
  return {ListenAddress, "localhost"};
}

int WorkerCount() {
  if (Workers > 0) return Workers;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

void Read() {
  std::string configDir;
  Found found;
  for (const std::string& dir : searchPaths()) {
    TLOG("Checking for %s in: %s", kConfigName, dir);
    found = readWhole(dir + os::kSeparator + std::string(kConfigName));
    if (found.present) {
      configDir = dir;
      break;
    }
    if (found.err) TLOG("Error checking for %s: %s", kConfigName, found.err);
  }
  if (!found.present) return;

  TLOG("Using: %s%s%s", configDir, std::string(1, os::kSeparator), kConfigName);

  std::istringstream in(std::move(found.content));
  recordjar::ReadResult jar = recordjar::Read(in);
  // A file without a single record is read as one record without keys: every
  // setting then takes its getter's fallback, as for a file that omits it.
  const recordjar::Record empty;
  const recordjar::Record& first = jar.jar.empty() ? empty : jar.jar.front();
  const recordjar::Decoder d(first);

  ListenAddress = d.String("listen.address");
  ListenPort = d.String("listen.port");
  MemProfileRate = d.Int("mem.profile.rate");
  // The configured rate reaches the heap profiler at once, so that loading
  // the world is already sampled at that rate.
  profile::SetMemProfileRate(MemProfileRate);
  StatsRate = d.Duration("stats.rate");
  AccountIdMin = d.Int("account.id.min");
  AccountPasswordMin = d.Int("account.password.min");
  const std::string* rawDataDir = first.Find("data.dir");
  DataDir = dataDirFor(configDir, rawDataDir ? *rawDataDir : std::string());

  TLOG("listen.address: %s", ListenAddress);
  TLOG("listen.port: %s", ListenPort);
  TLOG("mem.profile.rate: %d", MemProfileRate);
  TLOG("stats.rate: %s", StatsRate);
  TLOG("data.dir: %s", DataDir);
  TLOG("account.id.min: %d", AccountIdMin);
  TLOG("account.password.min: %d", AccountPasswordMin);

  // An optional setting: a file without it logs nothing more.
  if (const std::string* raw = first.Find("telnet.negotiate")) {
    TelnetNegotiate = onOff("telnet.negotiate", *raw, false);
    TLOG("telnet.negotiate: %s", TelnetNegotiate ? "on" : "off");
  }
  // Optional too, and only logged when it asks for a web listener.
  if (const std::string* raw = first.Find("web.port")) {
    WebPort = unicode::TrimSpace(*raw);
    if (!WebPort.empty()) TLOG("web.port: %s", WebPort);
  }
  // The settings below are optional in the same way: a key that is missing
  // or empty keeps its default and logs nothing.
  if (const std::string* raw = first.Find("output.budget");
      raw && !unicode::TrimSpace(*raw).empty()) {
    const Size size = ParseSize(*raw);
    if (size.ok && size.bytes > 0) {
      OutputBudget = size.bytes;
    } else {
      TLOG("Unknown output.budget value %q, using %s", *raw, FormatSize(kDefaultOutputBudget));
    }
    TLOG("output.budget: %s", FormatSize(OutputBudget));
  }
  if (const std::string* raw = first.Find("profile.verbs");
      raw && !unicode::TrimSpace(*raw).empty()) {
    ProfileVerbs = onOff("profile.verbs", *raw, kDefaultProfileVerbs);
    TLOG("profile.verbs: %s", ProfileVerbs ? "on" : "off");
  }
  if (const std::string* raw = first.Find("web.hosts")) {
    std::string joined;
    std::size_t start = 0;
    while (start <= raw->size()) {
      std::size_t comma = raw->find(',', start);
      if (comma == std::string::npos) comma = raw->size();
      std::string host = unicode::ToLower(unicode::TrimSpace(raw->substr(start, comma - start)));
      if (!host.empty()) {
        joined += (joined.empty() ? "" : ", ") + host;
        WebHosts.push_back(std::move(host));
      }
      start = comma + 1;
    }
    if (!WebHosts.empty()) TLOG("web.hosts: %s", joined);
  }
  optionalCount(first, "login.failures.max", LoginFailuresMax);
  optionalCount(first, "workers", Workers);
  optionalCount(first, "commands.per.second", CommandsPerSecond);
}

const std::vector<std::string>& SearchPaths() { return searchPaths(); }

void ResetForTesting(std::vector<std::string> paths) {
  searchPaths() = std::move(paths);
  ListenAddress = kDefaultListenAddress;
  ListenPort = kDefaultListenPort;
  MemProfileRate = kDefaultMemProfileRate;
  StatsRate = kDefaultStatsRate;
  DataDir = kDefaultDataDir;
  AccountIdMin = kDefaultAccountIdMin;
  AccountPasswordMin = kDefaultAccountPasswordMin;
  TelnetNegotiate = kDefaultTelnetNegotiate;
  WebPort.clear();
  OutputBudget = kDefaultOutputBudget;
  ProfileVerbs = kDefaultProfileVerbs;
  WebHosts.clear();
  LoginFailuresMax = kDefaultLoginFailuresMax;
  Workers = kDefaultWorkers;
  CommandsPerSecond = kDefaultCommandsPerSecond;
}

}  // namespace tarnhold::config
