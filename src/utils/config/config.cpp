#include "utils/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <string_view>
#include <utility>

#include "utils/error/error.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::config {

namespace {

constexpr std::string_view kConfigName = "config.trj";
constexpr char kSeparator = '/';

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

// The process's working directory; empty if it cannot be determined.
std::string workingDir() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// The first command-line argument, as the process was started with it.
std::string programPath() {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string arg;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    const std::size_t nul = chunk.find('\0');
    arg.append(chunk.substr(0, nul));
    if (nul != std::string_view::npos) break;
  }
  ::close(fd);
  return arg;
}

// `path` with redundant separators, "." elements and ".." elements that
// follow a name removed, lexically: "/a/./b/../c/" gives "/a/c". A rooted
// path never goes above the root; an empty result is ".".
std::string clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == kSeparator;
  std::vector<std::string_view> parts;
  std::size_t leadingUps = 0;  // ".." kept at the front of a relative path
  while (!path.empty()) {
    const std::size_t end = path.find(kSeparator);
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leadingUps;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? std::string(1, kSeparator) : std::string();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

// The directory part of `path`: everything before its last separator, "/"
// for a file in the root and "." for a bare name.
std::string dirOf(std::string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  const std::size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return std::string(1, kSeparator);
  return std::string(path.substr(0, slash));
}

// Built on first use, and at the latest during static initialisation (see
// kBuiltBeforeMain), so that it always sees the start-up working directory.
std::vector<std::string>& searchPaths() {
  static std::vector<std::string>* paths =
      new std::vector<std::string>(BuildSearchPaths(workingDir(), programPath()));
  return *paths;
}

[[maybe_unused]] const bool kBuiltBeforeMain = (searchPaths(), true);

// `path` made absolute against the working directory and cleaned.
std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == kSeparator) return clean(path);
  return clean(workingDir() + kSeparator + std::string(path));
}

// The data folder named by `raw` for a configuration file found in
// `configDir`, with one trailing separator.
std::string dataDirFor(const std::string& configDir, const std::string& raw) {
  // An absolute data.dir names its folder by itself: joining it to the
  // configuration directory would bury it inside that directory.
  std::string dir = !raw.empty() && raw.front() == kSeparator
                        ? clean(raw)
                        : absolute(configDir + kSeparator + raw);
  if (dir.back() != kSeparator) dir += kSeparator;  // the root has one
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
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return {};
    return {{}, Error("open " + path + ": " + Error::FromErrno(e).message()),
            false};
  }
  Found f;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = Error::FromErrno(errno).message();
      f.err = Error("read " + path + ": " + why);
      f.content.clear();
      break;
    }
    if (n == 0) {
      f.present = true;
      break;
    }
    f.content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return f;
}

}  // namespace

std::vector<std::string> BuildSearchPaths(std::string_view workingDir,
                                          std::string_view program) {
  std::vector<std::string> paths;
  const std::string wd(workingDir);
  if (!wd.empty()) {
    paths.push_back(wd);
    paths.push_back(wd + "/data");
  }

  if (!program.empty()) {
    // The executable's directory made absolute and cleaned; a relative one
    // needs the working directory.
    std::string exeDir = dirOf(program);
    if (exeDir.front() == kSeparator) {
      exeDir = clean(exeDir);
    } else if (!wd.empty()) {
      exeDir = clean(wd + kSeparator + exeDir);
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

void Read() {
  std::string configDir;
  Found found;
  for (const std::string& dir : searchPaths()) {
    TLOG("Checking for %s in: %s", kConfigName, dir);
    found = readWhole(dir + kSeparator + std::string(kConfigName));
    if (found.present) {
      configDir = dir;
      break;
    }
    if (found.err) TLOG("Error checking for %s: %s", kConfigName, found.err);
  }
  if (!found.present) return;

  TLOG("Using: %s%s%s", configDir, std::string(1, kSeparator), kConfigName);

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
  ApplyMemProfileRate(MemProfileRate);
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
}

}  // namespace tarnhold::config
