#include "load/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnhold::load {
namespace {

// Parses `args` as the tool's command line (after its name).
Command parse(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"tarnhold-load"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseCommand(static_cast<int>(words.size()), argv.data());
}

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(ParseCommand, ValuesGoWhereTheTableSays) {
  struct {
    std::vector<std::string> args;
    std::function<void(const Command&)> check;
  } cases[] = {
      {{},
       [](const Command& c) {
         EXPECT_EQ(c.options.host, "127.0.0.1");
         EXPECT_EQ(c.options.port, 0);
         EXPECT_EQ(c.options.clients, 10);
         EXPECT_TRUE(c.options.floor);
         EXPECT_FALSE(c.options.mixGiven);
         EXPECT_EQ(MixText(c.options.mix), kDefaultMix);
       }},
      {{"--host", "127.0.0.9", "--port", "4000", "--clients=50", "--seconds", "2.5", "--think", "1",
        "--pid", "77", "--prefix", "zz", "--first", "100"},
       [](const Command& c) {
         EXPECT_EQ(c.options.host, "127.0.0.9");
         EXPECT_EQ(c.options.port, 4000);
         EXPECT_EQ(c.options.clients, 50);
         EXPECT_DOUBLE_EQ(c.options.seconds, 2.5);
         EXPECT_DOUBLE_EQ(c.options.think, 1);
         EXPECT_EQ(c.options.pid, 77);
         EXPECT_EQ(c.options.prefix, "zz");
         EXPECT_EQ(c.options.first, 100);
       }},
      // getopt_long takes an unambiguous prefix of a name.
      {{"--cli", "7", "--no-f", "--port", "1"},
       [](const Command& c) {
         EXPECT_EQ(c.options.clients, 7);
         EXPECT_FALSE(c.options.floor);
       }},
      {{"--stall", "3"},
       [](const Command& c) {
         EXPECT_TRUE(c.options.idle);
         EXPECT_EQ(c.options.stall, 3);
       }},
      {{"--crowd"},
       [](const Command& c) {
         EXPECT_EQ(MixText(c.options.mix), "look=50,exits=25,inventory=25");
       }},
      {{"--crowd-say"}, [](const Command& c) { EXPECT_EQ(MixText(c.options.mix), kCrowdSayMix); }},
      // A given mix wins over the one --crowd implies, in either order.
      {{"--mix", "who=1", "--crowd"},
       [](const Command& c) {
         EXPECT_TRUE(c.options.mixGiven);
         EXPECT_EQ(MixText(c.options.mix), "who=1");
       }},
      {{"--floor-threads", "3", "--floor-cpus", "0-2", "--floor-room", "200", "--threads", "64",
        "--reply-size", "512", "--ramp", "9", "--timeout", "0.5", "--setup-timeout", "0",
        "--broadcast", "--json"},
       [](const Command& c) {
         EXPECT_EQ(c.options.floorThreads, 3);
         EXPECT_EQ(c.options.floorCpus, (std::vector<int>{0, 1, 2}));
         EXPECT_EQ(c.options.floorRoom, 200u);
         EXPECT_EQ(c.options.threads, 64);
         EXPECT_EQ(c.options.replySize, 512u);
         EXPECT_EQ(c.options.ramp, 9);
         EXPECT_DOUBLE_EQ(c.options.timeout, 0.5);
         EXPECT_DOUBLE_EQ(c.options.setupTimeout, 0);
         EXPECT_TRUE(c.options.broadcast);
         EXPECT_TRUE(c.options.json);
       }},
      {{"--world", "400", "out", "--starts", "4", "--port", "4100"},
       [](const Command& c) {
         EXPECT_EQ(c.action, Action::kWorld);
         EXPECT_EQ(c.world, 400);
         EXPECT_EQ(c.starts, 4);
         EXPECT_EQ(c.dir, "out");
         EXPECT_EQ(c.options.port, 4100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args));
    const Command command = parse(c.args);
    if (command.action != Action::kWorld) {
      EXPECT_EQ(command.action, Action::kRun);
      EXPECT_EQ(command.error, "");
    }
    c.check(command);
  }
}

TEST(ParseCommand, FaultsAndEarlyStops) {
  struct {
    std::vector<std::string> args;
    Action action;
    std::string error;
  } cases[] = {
      {{"--port", "65536"}, Action::kBad, "bad --port"},
      {{"--port", "-1"}, Action::kBad, "bad --port"},
      {{"--port", "40x"}, Action::kBad, "bad --port"},
      {{"--port", "1e10"}, Action::kBad, "bad --port"},
      {{"--clients", "inf"}, Action::kBad, "bad --clients"},
      {{"--clients", "0"}, Action::kBad, "bad --clients"},
      {{"--seconds", "-2"}, Action::kBad, "bad --seconds"},
      {{"--mix", "dance=1"}, Action::kBad, "bad --mix"},
      {{"--stall", "0"}, Action::kBad, "bad --stall"},
      {{"--threads", "65"}, Action::kBad, "bad --threads"},
      {{"--floor-threads", "0"}, Action::kBad, "bad --floor-threads"},
      {{"--floor-cpus", "3-1"}, Action::kBad, "bad --floor-cpus"},
      {{"--timeout", "0"}, Action::kBad, "bad --timeout"},
      {{"--ramp", "0"}, Action::kBad, "bad --ramp"},
      {{"--world", "0", "d"}, Action::kBad, "bad --world"},
      {{"--world", "3"}, Action::kBad, "--world N needs one DIR"},
      {{"--world", "3", "a", "b"}, Action::kBad, "--world N needs one DIR"},
      {{"stray"}, Action::kBad, "unexpected argument"},
      {{"--no-floor"}, Action::kBad, "neither --port nor the floor"},
      {{"--nonesuch"}, Action::kBad, "unknown option"},
      {{"--port"}, Action::kBad, "unknown option"},  // its argument missing
      {{"--fl"}, Action::kBad, "unknown option"},    // --floor, --floor-cpus, ...
      {{"--json=1"}, Action::kBad, "unknown option"},
      // --help and --free-port act where they stand: what follows is not read.
      {{"--help", "--port", "x"}, Action::kHelp, ""},
      {{"--port", "x", "--help"}, Action::kBad, "bad --port"},
      {{"--free-port", "stray"}, Action::kFreePort, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args));
    const Command command = parse(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.error, c.error);
  }
}

TEST(OptionTable, EveryOptionIsReadAsItsHelpShowsIt) {
  for (const OptionSpec& entry : OptionTable()) {
    SCOPED_TRACE(entry.name);
    std::vector<std::string> args = {std::string("--") + entry.name};
    if (!entry.argument.empty()) args.emplace_back("1");
    const Command command = parse(args);
    // The argument is taken when the help names one, and only then.
    EXPECT_NE(command.error, "unknown option");
    EXPECT_NE(command.error, "unexpected argument");
    const std::string head =
        "\n  --" + std::string(entry.name) +
        (entry.argument.empty() ? std::string() : " " + std::string(entry.argument)) + " ";
    EXPECT_NE(HelpText().find(head), std::string::npos);
  }
}

TEST(HelpText, OptionsInAColumnWithTheirFurtherLinesUnderIt) {
  const std::string help = HelpText();
  EXPECT_TRUE(help.starts_with("usage: tarnhold-load [options]\n"));
  for (const char* part : {
           "\n\n  --host ADDR        the server's address (127.0.0.1)\n",
           "\n  --think S          think time between a reply and the next command, drawn\n"
           "                     evenly from 0.5 S to 1.5 S (0: closed loop)\n",
           "\n  --setup-timeout S  the longest the connecting and logging in may take (300)\n",
           "\n  --world N DIR      write a generated world of N locations (a grid) and 2N\n",
       }) {
    SCOPED_TRACE(part);
    EXPECT_NE(help.find(part), std::string::npos);
  }
  EXPECT_TRUE(help.ends_with("\n  --help             this text\n"));
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace tarnhold::load
