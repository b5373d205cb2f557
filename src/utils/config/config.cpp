#include "utils/config/config.h"

#include <fcntl.h>

#include <cerrno>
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

}  // namespace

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
    const std::string value = unicode::ToLower(unicode::TrimSpace(*raw));
    TelnetNegotiate = value == "on";
    if (!value.empty() && value != "on" && value != "off") {
      TLOG("Unknown telnet.negotiate value %q, using off", *raw);
    }
    TLOG("telnet.negotiate: %s", TelnetNegotiate ? "on" : "off");
  }
  // Optional too, and only logged when it asks for a web listener.
  if (const std::string* raw = first.Find("web.port")) {
    WebPort = unicode::TrimSpace(*raw);
    if (!WebPort.empty()) TLOG("web.port: %s", WebPort);
  }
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
}

}  // namespace tarnhold::config
