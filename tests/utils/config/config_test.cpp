/*
 * Checks where a configuration file is searched for, how its settings are parsed into globals, and
 * what is logged on the way. The search path tests look at the list built at start-up and at the
 * function that builds such lists from made-up paths. The other tests share a fixture that writes
 * files into a temporary directory, resets the configuration to a given path list, reads it and
 * hands back the log lines. Expected log lines are mostly compared in full and in order, so a new,
 * dropped or moved line fails a test just as a wrong value does. Settings are process-wide, so a
 * case must reset before it reads.
 */
#include "utils/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/log/log.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::config {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The search paths as package initialisation built them, taken before any
// test replaces them.
const std::vector<std::string> kStartPaths = SearchPaths();

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in the buffer itself, which is why the template is a
  // modifiable string. The canonical form then resolves symbolic links in the temporary path, so
  // paths built from it can be compared as text.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "config_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = fs::canonical(tmpl).string();
  }
  // The overload with an error code is used so that a failed removal is ignored instead of
  // throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, and the first of the two to go would
  // take the files from the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // Writes `content` to `name` below the directory, making folders as needed;
  // returns the folder the file is in.
  std::string Write(const std::string& name, const std::string& content) const {
    // The name may hold folders: "conf/config.trj" creates conf and returns its path, while plain
    // "config.trj" returns the directory itself. Existing folders are accepted, so a loop can
    // write the same name again.
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    // The temporary stream truncates an existing file and is closed at the end of the statement,
    // so the content is on file before a test reads it.
    std::ofstream(p) << content;
    return p.parent_path().string();
  }

 private:
  std::string path_;
};

// The fixture owns the directory and the log capture for one test. Helpers return log lines, while
// parsed values are read from the configuration globals afterwards, so those checks must follow
// the helper call.
class ConfigTest : public testing::Test {
 protected:
  // Puts the start-up paths back, so that a later test does not search a directory that has been
  // removed. The body runs before the members are destroyed, while the directory and the capture
  // still exist.
  ~ConfigTest() override { ResetForTesting(kStartPaths); }

  // Searches `paths`, then returns what was logged.
  std::vector<std::string> ReadFrom(std::vector<std::string> paths) {
    // The order matters: reset first, then clear the capture, then read. Clearing just before the
    // read keeps lines from earlier cases out of the result.
    ResetForTesting(std::move(paths));
    capture_.Clear();
    Read();
    return capture_.Lines();
  }

  // Reads a file of the last of the seven settings and then `settings`;
  // returns what was logged after the seven.
  std::vector<std::string> LoggedAfterTheSeven(const std::string& settings) {
    // The password minimum is the last of the seven to be logged, so its line marks where optional
    // settings begin. The other six keys are absent here, and their not-found lines come before
    // that mark. The settings text must end in a newline, or be empty, for "%%" to stand on its
    // own line.
    const std::string dir =
        tmp_.Write("config.trj", "Account.Password.Min: 4\n" + settings + "%%\n");
    const std::vector<std::string> lines = ReadFrom({dir});
    const auto after = std::find(lines.begin(), lines.end(), "account.password.min: 4");
    // Without the marker an empty list is returned, which would match a case that expects no
    // lines; the added failure still makes that test fail.
    if (after == lines.end()) {
      ADD_FAILURE() << "account.password.min was not logged";
      return {};
    }
    // When the marker is the last line, both iterators are the end and the result is empty, which
    // is what a case without optional settings expects.
    return {after + 1, lines.end()};
  }

  TempDir tmp_;

 private:
  log::CaptureForTesting capture_;
};

// The second record repeats Listen.Port with 6666, so a reader that went past the first "%%" would
// show up as a port other than 5555. The relative data directory and the indented keys are part of
// what is tested too.
constexpr const char* kFullFile =
    "      Listen.Address: 0.0.0.0\n"
    "         Listen.Port: 5555\n"
    "    Mem.Profile.Rate: 1\n"
    "          Stats.Rate: 30s\n"
    "            Data.Dir: zones\n"
    "      Account.Id.Min: 3\n"
    "Account.Password.Min: 4\n"
    "%%\n"
    "Listen.Port: 6666\n"
    "%%\n";

TEST(SearchPathsTest, BuiltFromWorkingAndExecutableDirectories) {
  const std::string wd = fs::current_path().string();
  // This stops the test on a short list, because the indexing and the iterator arithmetic below
  // need at least five entries.
  ASSERT_GE(kStartPaths.size(), 5u);
  EXPECT_EQ(kStartPaths[0], wd);
  EXPECT_EQ(kStartPaths[1], wd + "/data");

  // The last four entries hang off the executable's directory.
  const std::string last = kStartPaths.back();
  // The executable's directory is recovered by cutting this suffix off the last entry:
  // "/a/bin/../src/../data" gives "/a/bin". The suffix has to be confirmed first, since the
  // subtraction of sizes would wrap around for a shorter string.
  const std::string suffix = "/../src/../data";
  ASSERT_TRUE(last.ends_with(suffix)) << last;
  const std::string exeDir = last.substr(0, last.size() - suffix.size());
  ASSERT_TRUE(fs::path(exeDir).is_absolute()) << exeDir;
  // On Linux this link names the running program. The comparison is by file identity, not
  // spelling, so a directory reached through a symbolic link still matches.
  EXPECT_TRUE(fs::equivalent(exeDir, fs::read_symlink("/proc/self/exe").parent_path()));
  const std::vector<std::string> tail(kStartPaths.end() - 3, kStartPaths.end());
  EXPECT_THAT(tail, ElementsAre(exeDir + "/data", exeDir + "/../data", last));
  // The executable's directory itself is listed only when it is not the
  // working directory.
  EXPECT_EQ(kStartPaths.size(), exeDir == wd ? 5u : 6u);
  // With five entries, index 2 is already the data folder below the executable's directory, so it
  // can be compared with the directory itself only when there are six.
  if (exeDir != wd) {
    EXPECT_EQ(kStartPaths[2], exeDir);
  }
}

// The paths are invented and need not exist, as the results follow from the text alone. For
// example, "../mud/tarnhold" started in /srv/mud cleans to /srv/mud, equals the working directory
// and adds no entry of its own, while "build/../bin//tarnhold" adds /srv/mud/bin before its three
// data entries.
TEST(SearchPathsTest, ExecutableDirectoryIsMadeAbsoluteAndCleaned) {
  const std::string wd = "/srv/mud";
  // Leaves out the executable's directory itself; the cases join it in front where it differs from
  // the working directory. The ".." parts stay as they are, since only the directory is cleaned,
  // not the entries made from it.
  const auto exeEntries = [](const std::string& exe) {
    return std::vector<std::string>{exe + "/data", exe + "/../data", exe + "/../src/../data"};
  };
  // The first list is taken by value, so it can be extended and returned without changing the
  // shared working directory entries.
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> wdEntries = {wd, wd + "/data"};
  struct {
    std::string workingDir;
    std::string program;
    std::vector<std::string> want;
  } cases[] = {
      // Started from its own directory: the working directory's data/ is
      // listed twice.
      {wd, "./tarnhold", join(wdEntries, exeEntries(wd))},
      {wd, "tarnhold", join(wdEntries, exeEntries(wd))},
      {wd, "../mud/tarnhold", join(wdEntries, exeEntries(wd))},
      {wd, "/srv/mud/tarnhold", join(wdEntries, exeEntries(wd))},
      {wd, "./build/tarnhold", join(wdEntries, join({wd + "/build"}, exeEntries(wd + "/build")))},
      {wd, "build/../bin//tarnhold", join(wdEntries, join({wd + "/bin"}, exeEntries(wd + "/bin")))},
      {wd, "/opt//tarnhold/./bin/tarnhold",
       join(wdEntries, join({"/opt/tarnhold/bin"}, exeEntries("/opt/tarnhold/bin")))},
      {wd, "", wdEntries},
      // Without a working directory only an absolute program path helps.
      {"", "/opt/bin/tarnhold", join({"/opt/bin"}, exeEntries("/opt/bin"))},
      {"", "bin/tarnhold", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workingDir + " " + c.program);
    EXPECT_EQ(BuildSearchPaths(c.workingDir, c.program), c.want);
  }
}

// The three folders are searched in the same order each time and only the set of folders holding a
// file changes. The search must stop at the first hit, so no "Checking" line may follow "Using".
TEST_F(ConfigTest, FirstPathHoldingTheFileWins) {
  const std::string cwd = tmp_.path() + "/cwd";
  const std::string data = cwd + "/data";
  const std::string exe = tmp_.path() + "/bin";
  fs::create_directories(data);
  fs::create_directories(exe);
  struct {
    std::vector<std::string> holders;  // folders given a config.trj
    std::vector<std::string> want;
  } cases[] = {
      {{cwd, data, exe}, {"Checking for config.trj in: " + cwd, "Using: " + cwd + "/config.trj"}},
      {{data, exe},
       {"Checking for config.trj in: " + cwd, "Checking for config.trj in: " + data,
        "Using: " + data + "/config.trj"}},
      {{exe},
       {"Checking for config.trj in: " + cwd, "Checking for config.trj in: " + data,
        "Checking for config.trj in: " + exe, "Using: " + exe + "/config.trj"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.back());
    // Files from the previous case have to go first: a config.trj left in cwd would win again in
    // the second case. Removing a file that does not exist is not an error.
    for (const std::string& dir : {cwd, data, exe}) fs::remove(dir + "/config.trj");
    for (const std::string& dir : c.holders) {
      std::ofstream(dir + "/config.trj") << "Listen.Port: 1\n";
    }
    const std::vector<std::string> lines = ReadFrom({cwd, data, exe});
    // The settings are logged after the search, so only the leading lines are compared, four of
    // them in the last case. The size check keeps the iterator range below inside the vector.
    ASSERT_GE(lines.size(), c.want.size());
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + c.want.size()),
                ElementsAreArray(c.want));
  }
}

TEST_F(ConfigTest, EveryKeyIsReadFromTheFirstRecord) {
  const std::string dir = tmp_.Write("config.trj", kFullFile);
  // The match is exact, so optional settings missing from the file must not log anything. The data
  // directory is logged as resolved against the file's folder, not as written.
  EXPECT_THAT(ReadFrom({dir}),
              ElementsAre("Checking for config.trj in: " + dir, "Using: " + dir + "/config.trj",
                          "listen.address: 0.0.0.0", "listen.port: 5555", "mem.profile.rate: 1",
                          "stats.rate: 30s", "data.dir: " + dir + "/zones/", "account.id.min: 3",
                          "account.password.min: 4"));
  EXPECT_EQ(ListenAddress, "0.0.0.0");
  EXPECT_EQ(ListenPort, "5555");
  EXPECT_EQ(MemProfileRate, 1);
  EXPECT_EQ(StatsRate, (timefmt::Duration{30 * timefmt::kSecond.ns}));
  EXPECT_EQ(DataDir, dir + "/zones/");
  EXPECT_EQ(AccountIdMin, 3);
  EXPECT_EQ(AccountPasswordMin, 4);
}

// Telnet negotiation is optional: a file without the key logs nothing more
// (see above), one with it logs its value after the others.
TEST_F(ConfigTest, TelnetNegotiateIsLoggedWhenPresent) {
  struct {
    std::string value;
    std::vector<std::string> logged;
    bool want;
  } cases[] = {
      {"on", {"telnet.negotiate: on"}, true},
      {"off", {"telnet.negotiate: off"}, false},
      {"ON", {"telnet.negotiate: on"}, true},
      {"", {"telnet.negotiate: off"}, false},
      {"yes",
       {"Unknown telnet.negotiate value \"yes\", using off", "telnet.negotiate: off"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // An empty value means off without a warning, yet the setting is still logged because the key
    // is present. An unknown value gives two lines, the warning before the value used. Case does
    // not matter, as "ON" shows.
    EXPECT_THAT(LoggedAfterTheSeven("Telnet.Negotiate: " + c.value + "\n"),
                ElementsAreArray(c.logged));
    EXPECT_EQ(TelnetNegotiate, c.want);
  }
}

// The web port is optional as well: logged after the others, and only when
// it asks for a listener; without the key or with an empty value there is
// none.
TEST_F(ConfigTest, WebPortIsLoggedWhenSet) {
  struct {
    std::string line;  // of the file, after the other settings
    std::vector<std::string> logged;
    std::string want;
  } cases[] = {
      {"Web.Port: 4080\n", {"web.port: 4080"}, "4080"},
      {"Web.Port:  http-alt \n", {"web.port: http-alt"}, "http-alt"},
      {"Web.Port:\n", {}, ""},
      {"", {}, ""},
      {"Telnet.Negotiate: on\nWeb.Port: 0\n", {"telnet.negotiate: on", "web.port: 0"}, "0"},
  };
  // Cases hold whole lines, so that the key can be left out altogether. The port is kept as text
  // with outer spaces trimmed, which lets a service name through, and "0" counts as a value,
  // unlike an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(LoggedAfterTheSeven(c.line), ElementsAreArray(c.logged));
    EXPECT_EQ(WebPort, c.want);
  }
}

// The limits added for public servers are optional in the same way: each is
// logged after the others when the file gives it a value, and a missing or
// empty key keeps its default without a line.
TEST_F(ConfigTest, OptionalLimitsAreLoggedWhenGiven) {
  // The member initialisers are the built-in defaults, so a case names only what it changes.
  // Budgets are in bytes: "1536 kib" is 1536 * 1024 = 1572864, and is logged in KiB because it is
  // not a whole number of MiB. The 64-bit type is needed for 2GiB, as 2 << 30 does not fit a
  // 32-bit int.
  struct {
    std::string line;  // of the file, after the other settings
    std::vector<std::string> logged;
    std::uint64_t budget = std::uint64_t{512} << 20;
    bool profileVerbs = true;
    std::vector<std::string> webHosts = {};
    int loginFailuresMax = 0;
    int workers = 0;
    int commandsPerSecond = 0;
  } cases[] = {
      {.line = "", .logged = {}},
      {.line = "Output.Budget:\nProfile.Verbs:\nWeb.Hosts:\nLogin.Failures.Max:\nWorkers: \n"
               "Commands.Per.Second:\n",
       .logged = {}},
      {.line = "Output.Budget: 64MiB\n",
       .logged = {"output.budget: 64MiB"},
       .budget = std::uint64_t{64} << 20},
      {.line = "Output.Budget: 1536 kib\n",
       .logged = {"output.budget: 1536KiB"},
       .budget = 1536 * 1024},
      {.line = "Output.Budget: 1000\n", .logged = {"output.budget: 1000B"}, .budget = 1000},
      {.line = "Output.Budget: 2GiB\n",
       .logged = {"output.budget: 2GiB"},
       .budget = std::uint64_t{2} << 30},
      {.line = "Output.Budget: lots\n",
       .logged = {"Unknown output.budget value \"lots\", using 512MiB", "output.budget: 512MiB"}},
      {.line = "Output.Budget: 0\n",
       .logged = {"Unknown output.budget value \"0\", using 512MiB", "output.budget: 512MiB"}},
      {.line = "Output.Budget: 99999999999999999999\n",
       .logged = {"Unknown output.budget value \"99999999999999999999\", using 512MiB",
                  "output.budget: 512MiB"}},
      {.line = "Profile.Verbs: off\n", .logged = {"profile.verbs: off"}, .profileVerbs = false},
      {.line = "Profile.Verbs: ON\n", .logged = {"profile.verbs: on"}},
      {.line = "Profile.Verbs: maybe\n",
       .logged = {"Unknown profile.verbs value \"maybe\", using on", "profile.verbs: on"}},
      {.line = "Web.Hosts: Mud.Example.org, 127.0.0.1:4080 ,,\n",
       .logged = {"web.hosts: mud.example.org, 127.0.0.1:4080"},
       .webHosts = {"mud.example.org", "127.0.0.1:4080"}},
      {.line = "Login.Failures.Max: 10\n",
       .logged = {"login.failures.max: 10"},
       .loginFailuresMax = 10},
      {.line = "Login.Failures.Max: 0\n", .logged = {"login.failures.max: 0"}},
      {.line = "Login.Failures.Max: -3\n",
       .logged = {"Unknown login.failures.max value \"-3\", using 0", "login.failures.max: 0"}},
      {.line = "Telnet.Negotiate: on\nLogin.Failures.Max: 5\nWeb.Port: 80\nOutput.Budget: 1MiB\n",
       .logged = {"telnet.negotiate: on", "web.port: 80", "output.budget: 1MiB",
                  "login.failures.max: 5"},
       .budget = std::uint64_t{1} << 20,
       .loginFailuresMax = 5},
      {.line = "Workers: 4\n", .logged = {"workers: 4"}, .workers = 4},
      {.line = "Workers: 0\n", .logged = {"workers: 0"}},
      {.line = "Workers: many\n",
       .logged = {"Unknown workers value \"many\", using 0", "workers: 0"}},
      {.line = "Workers: -2\n", .logged = {"Unknown workers value \"-2\", using 0", "workers: 0"}},
      {.line = "Commands.Per.Second: 20\n",
       .logged = {"commands.per.second: 20"},
       .commandsPerSecond = 20},
      {.line = "Commands.Per.Second:  1000 \n",
       .logged = {"commands.per.second: 1000"},
       .commandsPerSecond = 1000},
      {.line = "Commands.Per.Second: 0\n", .logged = {"commands.per.second: 0"}},
      {.line = "Commands.Per.Second: 2.5\n",
       .logged = {"Unknown commands.per.second value \"2.5\", using 0", "commands.per.second: 0"}},
      {.line = "Commands.Per.Second: 9999999999\n",
       .logged = {"Unknown commands.per.second value \"9999999999\", using 0",
                  "commands.per.second: 0"}},
      // After the others, workers first, whatever the order in the file.
      {.line = "Commands.Per.Second: 3\nWorkers: 2\nLogin.Failures.Max: 1\nWeb.Port: 80\n",
       .logged = {"web.port: 80", "login.failures.max: 1", "workers: 2", "commands.per.second: 3"},
       .loginFailuresMax = 1,
       .workers = 2,
       .commandsPerSecond = 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A rejected value logs a warning and then the default in use. That covers negative counts,
    // fractions and numbers too large for the type, such as 9999999999 for an int.
    EXPECT_THAT(LoggedAfterTheSeven(c.line), ElementsAreArray(c.logged));
    // Each case compares all six settings, so a value left over from the case before is noticed:
    // after the 2GiB case, "lots" must give 512MiB again.
    EXPECT_EQ(OutputBudget, c.budget);
    EXPECT_EQ(ProfileVerbs, c.profileVerbs);
    // Hosts are lower-cased, trimmed and stripped of empty entries, so the trailing ",," of the
    // example adds nothing and two hosts remain.
    EXPECT_EQ(WebHosts, c.webHosts);
    EXPECT_EQ(LoginFailuresMax, c.loginFailuresMax);
    EXPECT_EQ(Workers, c.workers);
    EXPECT_EQ(CommandsPerSecond, c.commandsPerSecond);
  }
}

// Without workers, one per CPU the process may run on; a set value stands
// as it is.
TEST_F(ConfigTest, WorkerCountIsTheSettingOrTheCpusOfTheProcess) {
  // The expected count is taken from the affinity mask directly, independent of the function under
  // test. A pid of 0 stands for the calling thread.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = CPU_COUNT(&set);
  ASSERT_GE(cpus, 1);

  struct {
    int workers;
    int want;
  } cases[] = {{0, cpus}, {1, 1}, {3, 3}, {64, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workers);
    // The setting is assigned directly, without reading a file. The value 64 must come back even
    // on a machine with fewer CPUs.
    Workers = c.workers;
    EXPECT_EQ(WorkerCount(), c.want);
  }

  // The mask, not the machine: a thread held to one CPU counts one.
  Workers = 0;
  // Stays 0 if the affinity cannot be changed, so the check at the end fails instead of passing
  // without having tested anything.
  int pinned = 0;
  // Affinity belongs to a thread, so pinning a short-lived one leaves the test's own thread as it
  // was. The join comes before the result is read, which makes the capture by reference sound.
  std::thread([&pinned, set] {
    // Finds the lowest CPU the process may use: a mask of 2 and 3 gives 2. CPU 0 may not be in the
    // mask, and the earlier check for at least one CPU guarantees that the loop ends.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = WorkerCount();
  }).join();
  EXPECT_EQ(pinned, 1);
}

// Without web.hosts, web requests may name the listen address or localhost.
TEST_F(ConfigTest, WebHostsDefaultToTheListenAddressAndLocalhost) {
  const std::string dir = tmp_.Write("config.trj", "Listen.Address: 0.0.0.0\n%%\n");
  ReadFrom({dir});
  EXPECT_THAT(WebHostsOrDefault(), ElementsAre("0.0.0.0", "localhost"));
  // A list that is set replaces both fallbacks; localhost is not added to it.
  WebHosts = {"mud.example.org"};
  EXPECT_THAT(WebHostsOrDefault(), ElementsAre("mud.example.org"));
}

// Once a file is found, a key it lacks takes the getter's fallback rather
// than the built-in default; a file without any record reads the same way.
TEST_F(ConfigTest, MissingKeysTakeTheGettersFallbacks) {
  struct {
    std::string content;
    std::string dataDir;  // below the configuration directory
  } cases[] = {
      {"Data.Dir: zones\n%%\n", "/zones/"},
      {"", "/"},
      {"// only a comment\n", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string dir = tmp_.Write("config.trj", c.content);
    // The six not-found lines come as a block before the seven values, since the keys are read
    // before any value is logged. The data directory has no such line, even when it is missing.
    // The fallbacks differ from the defaults: the port becomes empty, not 4001.
    EXPECT_THAT(ReadFrom({dir}),
                ElementsAre("Checking for config.trj in: " + dir, "Using: " + dir + "/config.trj",
                            "Property \"listen.address\" not found. Defaulting to empty string",
                            "Property \"listen.port\" not found. Defaulting to empty string",
                            "Property \"mem.profile.rate\" not found. Defaulting to zero",
                            "Property \"stats.rate\" not found. Defaulting to zero",
                            "Property \"account.id.min\" not found. Defaulting to zero",
                            "Property \"account.password.min\" not found. Defaulting to zero",
                            "listen.address: ", "listen.port: ", "mem.profile.rate: 0",
                            "stats.rate: 0", "data.dir: " + dir + c.dataDir, "account.id.min: 0",
                            "account.password.min: 0"));
    EXPECT_EQ(ListenAddress, "");
    EXPECT_EQ(ListenPort, "");
    EXPECT_EQ(MemProfileRate, 0);
    EXPECT_EQ(StatsRate, timefmt::Duration{});
    EXPECT_EQ(DataDir, dir + c.dataDir);
    EXPECT_EQ(AccountIdMin, 0);
    EXPECT_EQ(AccountPasswordMin, 0);
  }
}

TEST_F(ConfigTest, DataDirIsAbsoluteCleanAndEndsWithASeparator) {
  const std::string dir = tmp_.Write("conf/config.trj", "");
  // Names the same folder through "..", so the results show that the configuration folder is
  // cleaned as well: "../shared" from here must give the shared folder directly below the
  // temporary directory.
  const std::string viaDotDot = tmp_.path() + "/conf/../conf";
  struct {
    std::string line;  // the data.dir line, if any
    std::string want;
  } cases[] = {
      {"", dir + "/"},
      {"Data.Dir:\n", dir + "/"},
      {"Data.Dir: .\n", dir + "/"},
      {"Data.Dir: zones\n", dir + "/zones/"},
      {"Data.Dir: zones/\n", dir + "/zones/"},
      {"Data.Dir: ./a//b/../zones\n", dir + "/a/zones/"},
      {"Data.Dir: ../shared\n", tmp_.path() + "/shared/"},
      {"Data.Dir: /srv//world/./zones/..\n", "/srv/world/"},
      {"Data.Dir: /\n", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The port line keeps a record in the file even when the case has no data.dir line.
    tmp_.Write("conf/config.trj", "Listen.Port: 1\n" + c.line);
    const std::vector<std::string> lines = ReadFrom({viaDotDot});
    EXPECT_EQ(DataDir, c.want);
    EXPECT_THAT(lines, testing::Contains("data.dir: " + c.want));
    // data.dir is read raw: never a not-found line of its own.
    EXPECT_THAT(lines, testing::Not(testing::Contains(testing::HasSubstr("\"data.dir\""))));
  }
}

// A duration that cannot be parsed becomes zero, not the built-in five minutes. Values are logged
// in normal form, so "1h2m", which is 62 minutes, appears as "1h2m0s".
TEST_F(ConfigTest, StatsRateIsAParsedDuration) {
  struct {
    std::string value;
    timefmt::Duration want;
    std::string shown;
    std::string decoderLine;  // empty for none
  } cases[] = {
      {"30s", {30 * timefmt::kSecond.ns}, "30s", ""},
      {"1h2m", {62 * timefmt::kMinute.ns}, "1h2m0s", ""},
      {"0", {}, "0", ""},
      {"soon",
       {},
       "0",
       "Error parsing \"soon\" as type time.Duration: time: invalid duration \"soon\". "
       "Defaulting to zero."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The other settings are given values, so that no not-found lines mix with the decoder's
    // message.
    const std::string dir = tmp_.Write("config.trj",
                                       "Listen.Address: ::1\n"
                                       "Listen.Port: 7\n"
                                       "Mem.Profile.Rate: 2\n"
                                       "Stats.Rate: " +
                                           c.value +
                                           "\n"
                                           "Account.Id.Min: 5\n"
                                           "Account.Password.Min: 6\n");
    std::vector<std::string> want = {"Checking for config.trj in: " + dir,
                                     "Using: " + dir + "/config.trj"};
    // The decoder complains while the file is being read, so its line stands between "Using" and
    // the first logged setting.
    if (!c.decoderLine.empty()) want.push_back(c.decoderLine);
    for (const std::string& l :
         std::vector<std::string>{"listen.address: ::1", "listen.port: 7", "mem.profile.rate: 2",
                                  "stats.rate: " + c.shown, "data.dir: " + dir + "/",
                                  "account.id.min: 5", "account.password.min: 6"}) {
      want.push_back(l);
    }
    EXPECT_THAT(ReadFrom({dir}), ElementsAreArray(want));
    EXPECT_EQ(StatsRate, c.want);
  }
}

TEST_F(ConfigTest, NoFileKeepsTheDefaults) {
  const std::string a = tmp_.path() + "/a";
  const std::string b = tmp_.path() + "/missing/b";
  fs::create_directories(a);
  // A folder without the file and a folder that does not exist are both passed over without an
  // error line. A path listed twice is checked twice.
  EXPECT_THAT(ReadFrom({a, b, a}),
              ElementsAre("Checking for config.trj in: " + a, "Checking for config.trj in: " + b,
                          "Checking for config.trj in: " + a));
  EXPECT_EQ(ListenAddress, "127.0.0.1");
  EXPECT_EQ(ListenPort, "4001");
  EXPECT_EQ(MemProfileRate, 524288);
  EXPECT_EQ(StatsRate, (timefmt::Duration{5 * timefmt::kMinute.ns}));
  // The default stays as it is, neither absolute nor ending in a separator, because the directory
  // is only resolved once a file has been found.
  EXPECT_EQ(DataDir, ".");
  EXPECT_EQ(AccountIdMin, 10);
  EXPECT_EQ(AccountPasswordMin, 10);
}

// These fail for root too, unlike missing permissions.
TEST_F(ConfigTest, UnreadablePlaceIsLoggedAndSkipped) {
  const std::string good = tmp_.Write("good/config.trj", kFullFile);
  const std::string notADir = tmp_.path() + "/plain";
  // A regular file used as a folder makes the open itself fail.
  tmp_.Write("plain", "a file where a folder is expected");
  const std::string holdsADir = tmp_.path() + "/dir";
  // A directory with the configuration file's name can be opened for reading on Linux, but reading
  // from it fails. This reaches the second error path, which is logged with "read" instead of
  // "open".
  fs::create_directories(holdsADir + "/config.trj");
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {notADir, "open " + notADir + "/config.trj: Not a directory"},
      {holdsADir, "read " + holdsADir + "/config.trj: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The good folder comes second, so its lines appear only if the search goes on after the
    // error.
    const std::vector<std::string> lines = ReadFrom({c.path, good});
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        ElementsAre("Checking for config.trj in: " + c.path,
                    "Error checking for config.trj: " + c.error,
                    "Checking for config.trj in: " + good, "Using: " + good + "/config.trj"));
    // This port comes from the full file, which shows that the second folder's file was parsed and
    // not just found.
    EXPECT_EQ(ListenPort, "5555");
  }
}

}  // namespace
}  // namespace tarnhold::config
