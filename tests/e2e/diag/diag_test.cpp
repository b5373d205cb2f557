// The operator's diagnostics, seen from outside: the statistics lines in the
// log, and the CPUSTART, CPUSTOP and MEMPROF verbs with the profiles they
// write, read back by the profile readers that ship with the allocator and
// the CPU profiler.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

namespace fs = std::filesystem;

// One location, so that everyone who enters stands in the same place.
const std::map<std::string, std::string> kWorld = {{"world.trj",
                                                    "    Type: start\n"
                                                    "     Ref: HALL\n"
                                                    "    Name: Great Hall\n"
                                                    "\n"
                                                    "A vaulted hall with a long table.\n"
                                                    "%%\n"}};

ServerOptions options(std::map<std::string, std::optional<std::string>> config = {}) {
  ServerOptions o;
  o.config = {{"account.id.min", "1"}, {"account.password.min", "1"}};
  for (const auto& [key, value] : config) o.config[key] = value;
  o.files = kWorld;
  return o;
}

// Connects, creates an account named after `name` and enters the game:
// `name` serves as the account ID, the password and the character's name.
Connection enter(int port, std::string_view name) {
  Connection c(port);
  (void)Next(c);  // the welcome and the account question
  const std::string n(name);
  CreateAccount(c, {n, n, n, "m"}, 1, 1);
  const std::string look = EnterGame(c);
  EXPECT_NE(look.find("Great Hall"), std::string::npos) << Printable(look);
  return c;
}

// Runs a profile reader on `profile` and reports its exit status, with what
// it wrote when it refuses the file. The reader gets 60 seconds.
[[maybe_unused]] testing::AssertionResult readerAccepts(std::string_view reader,
                                                        const std::string& profile) {
  const std::string output = profile + "." + std::string(reader) + ".txt";
  const std::string cmd = "timeout 60 " + std::string(reader) + " --text '" +
                          std::string(TARNHOLD_BINARY) + "' '" + profile + "' > '" + output +
                          "' 2>&1";
  const int status = std::system(cmd.c_str());
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return testing::AssertionSuccess();
  }
  std::ifstream in(output);
  std::ostringstream text;
  text << in.rdbuf();
  return testing::AssertionFailure() << cmd << " gave status " << status << ":\n" << text.str();
}

// ------------------------------------------------------------ statistics

// "A[%4d%-2s %+5d%-2s] HO[%14d %+9d] GO[%6d %+6d] PL %d/%d": each number
// right-aligned in exactly its width, each unit in two columns.
const std::regex kStatsLine(
    R"(^A\[((?= *\d+\D)[ \d]{4})(b |kb|Mb|Gb|Tb|Pb|Eb) ((?= *[+-]\d+\D)[ +\-\d]{5}))"
    R"((b |kb|Mb|Gb|Tb|Pb|Eb)\] HO\[((?= *\d+\D)[ \d]{14}) ((?= *[+-]\d+\D)[ +\-\d]{9})\])"
    R"( GO\[((?= *\d+\D)[ \d]{6}) ((?= *[+-]\d+\D)[ +\-\d]{6})\] PL (\d+)/(\d+)$)");

struct statsLine {
  long long alloc;
  std::string allocUnit;
  long long allocChange;
  std::string changeUnit;
  long long objects, objectsChange, tasks, tasksChange, players, maxPlayers;
};

std::optional<statsLine> parseStats(const std::string& message) {
  std::smatch m;
  if (!std::regex_match(message, m, kStatsLine)) return std::nullopt;
  const auto n = [&](int i) { return std::stoll(m[i].str()); };
  return statsLine{n(1), m[2], n(3), m[4], n(5), n(6), n(7), n(8), n(9), n(10)};
}

// Waits until the log holds a statistics line with `players` and
// `maxPlayers`; false at the deadline.
bool waitForPlayers(const Server& server, long long players, long long maxPlayers,
                    Millis timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& m : server.LogMessages()) {
      const auto s = parseStats(m);
      if (s && s->players == players && s->maxPlayers == maxPlayers) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(StatisticsLog, FirstLineBeforeTheStartMessageThenPlayersAndTheirHighestCount) {
  Server server(options({{"stats.rate", "1s"}}));
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.WaitForLog("Stats collection started"));

  const std::vector<std::string> messages = server.LogMessages();
  std::size_t started = 0;
  while (started < messages.size() && !messages[started].starts_with("Stats collection started")) {
    ++started;
  }
  ASSERT_GT(started, 0u);
  EXPECT_EQ(messages[started], "Stats collection started, frequency: 1s");
  for (std::size_t i = 0; i + 1 < started; ++i) {
    EXPECT_FALSE(parseStats(messages[i])) << "a statistics line before the first: " << messages[i];
  }
  const std::optional<statsLine> first = parseStats(messages[started - 1]);
  ASSERT_TRUE(first) << "not a statistics line: \"" << messages[started - 1] << "\"";
  // Against a zeroed record every change equals its value.
  EXPECT_EQ(first->allocChange, first->alloc);
  EXPECT_EQ(first->changeUnit, first->allocUnit);
  EXPECT_EQ(first->objectsChange, first->objects);
  EXPECT_EQ(first->tasksChange, first->tasks);
  EXPECT_GT(first->tasks, 0);
  EXPECT_EQ(first->players, 0);
  EXPECT_EQ(first->maxPlayers, 0);

  Connection c = enter(server.port(), "Alice");
  EXPECT_TRUE(waitForPlayers(server, 1, 1)) << "no line with PL 1/1";
  Reply(c, "quit");  // back at the menu: out of the world, the highest count stays
  EXPECT_TRUE(waitForPlayers(server, 0, 1)) << "no line with PL 0/1";
}

// ---------------------------------------------------------------- profiles

#if TARNHOLD_SERVER_PROFILING

TEST(ProfilingVerbs, MemprofWritesAHeapProfileTheReaderAccepts) {
  // One sample per 512 KiB, as the harness sets it, and sampling off: the
  // profile is written either way.
  for (const std::string rate : {"524288", "0"}) {
    SCOPED_TRACE("mem.profile.rate " + rate);
    Server server(options({{"mem.profile.rate", rate}}));
    ASSERT_TRUE(server.started());
    Connection c = enter(server.port(), "Alice");

    EXPECT_EQ(Printable(Reply(c, "memprof")), Printable(Wire("Memory profile dumped")));
    const std::string profile = server.dir() + "/memprof";
    ASSERT_TRUE(fs::is_regular_file(profile));
    EXPECT_GT(fs::file_size(profile), 0u);
    EXPECT_TRUE(readerAccepts("jeprof", profile));
  }
}

TEST(ProfilingVerbs, SecondCpustartIsRefusedAndTheRunningProfileStillCompletes) {
  Server server(options());
  ASSERT_TRUE(server.started());
  Connection c = enter(server.port(), "Alice");
  const std::string profile = server.dir() + "/cpuprof";

  // Stopping with nothing running is answered all the same.
  EXPECT_EQ(Printable(Reply(c, "cpustop")), Printable(Wire("CPU profile stopped")));
  EXPECT_FALSE(fs::exists(profile));

  EXPECT_EQ(Printable(Reply(c, "cpustart")), Printable(Wire("CPU profile started")));
  for (int i = 0; i < 20; ++i) Reply(c, "look");
  EXPECT_EQ(
      Printable(Reply(c, "cpustart")),
      Printable(Wire(Join({"CPU Profile Not Started: cpu profiling already in use", "[RED]Eh?"}))));
  EXPECT_EQ(Printable(Reply(c, "cpustop")), Printable(Wire("CPU profile stopped")));
  ASSERT_TRUE(fs::is_regular_file(profile));
  EXPECT_TRUE(readerAccepts("google-pprof", profile));

  // Once stopped, the profiler can be started again.
  EXPECT_EQ(Printable(Reply(c, "cpustart")), Printable(Wire("CPU profile started")));
  EXPECT_EQ(Printable(Reply(c, "cpustop")), Printable(Wire("CPU profile stopped")));

  // The profiler's own report of its totals never reaches the log: every
  // line keeps the log's format.
  static const std::regex kLogLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: .*)");
  for (const std::string& line : server.LogLines()) {
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
  }
}

TEST(ProfilingVerbs, AFileThatCannotBeCreatedIsReportedAndTheCommandDeclined) {
  Server server(options());
  ASSERT_TRUE(server.started());
  // Opening a directory for writing fails for every user, root included.
  fs::create_directory(server.dir() + "/memprof");
  fs::create_directory(server.dir() + "/cpuprof");

  const struct {
    std::string verb;
    std::string refusal;
  } cases[] = {
      {"memprof", "Memory Profile Not Dumped: open memprof: Is a directory"},
      {"cpustart", "CPU Profile Not Started: open cpuprof: Is a directory"},
  };

  Connection alice = enter(server.port(), "Alice");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " alone");
    EXPECT_EQ(Printable(Reply(alice, c.verb)), Printable(Wire(Join({c.refusal, "[RED]Eh?"}))));
  }

  // A declined command goes on to what stands in the location, and another
  // player there runs the same verb again for the issuer.
  Connection bob = enter(server.port(), "Bob");
  EXPECT_EQ(
      Printable(alice.ReadUntil(kWirePrompt)),
      Printable(Bystander("There is a puff of smoke and Bob appears spluttering and coughing.")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " with Bob there");
    EXPECT_EQ(Printable(Reply(alice, c.verb)),
              Printable(Wire(Join({c.refusal, c.refusal, "[RED]Eh?"}))));
    EXPECT_EQ(Printable(bob.ReadAvailable(200ms)), "");
  }
  EXPECT_TRUE(fs::is_directory(server.dir() + "/memprof"));
  EXPECT_TRUE(fs::is_directory(server.dir() + "/cpuprof"));
}

#else  // !TARNHOLD_SERVER_PROFILING

// A server built without the profilers (a sanitizer build) says so, writes
// no file, and stopping is answered as always.
TEST(ProfilingVerbs, AnswerThatProfilingIsNotAvailable) {
  Server server(options());
  ASSERT_TRUE(server.started());
  Connection c = enter(server.port(), "Alice");
  EXPECT_EQ(Printable(Reply(c, "memprof")),
            Printable(Wire(
                Join({"Memory Profile Not Dumped: heap profiling is not available in this build",
                      "[RED]Eh?"}))));
  EXPECT_EQ(
      Printable(Reply(c, "cpustart")),
      Printable(Wire(Join(
          {"CPU Profile Not Started: cpu profiling is not available in this build", "[RED]Eh?"}))));
  EXPECT_EQ(Printable(Reply(c, "cpustop")), Printable(Wire("CPU profile stopped")));
  EXPECT_FALSE(fs::exists(server.dir() + "/memprof"));
  EXPECT_FALSE(fs::exists(server.dir() + "/cpuprof"));
}

#endif  // TARNHOLD_SERVER_PROFILING

}  // namespace
}  // namespace tarnhold::e2e
