// A player whose client stops reading must not hold up anyone else: the
// others in its room, in the next room, at the login and in account
// creation are answered as quickly as ever, and the stuck connection is
// dropped once its output queue is full.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::Not;

// The slowest of the answers measured so far, and what it answered.
struct slowest {
  Clock::duration time{};
  std::string what;

  template <typename F>
  void measure(const std::string& what, F&& f) {
    const auto start = Clock::now();
    f();
    const auto took = Clock::now() - start;
    if (took > time) {
      time = took;
      this->what = what;
    }
  }
};

TEST(SlowReader, StallsNobodyAndIsDropped) {
  const std::vector<Account> players = {
      {"stuck@example.org", "never reads a byte", "Stuck"},
      {"talker@example.org", "talks all the time", "Talker"},
      {"bystander@example.org", "looks and sneezes", "Bystander"},
      {"walker@example.org", "walks to and fro", "Walker"},
      {"neighbour@example.org", "stays in the yard", "Neighbour"},
  };
  std::vector<Account> visitors;
  for (int i = 0; i < 40; ++i) {
    visitors.push_back(
        {"visitor-" + std::to_string(i) + "@example.org", "visiting password", "Visitor"});
  }
  ServerOptions options;
  options.files["world.trj"] = std::string(kHallAndYard);
  AddPlayers(options, players);
  AddPlayers(options, visitors);
  Server server(options);
  ASSERT_TRUE(server.started());

  // The stuck client has a tiny receive buffer; it reads its way into the
  // game and then never reads again.
  Connection stuck = Login(server.port(), players[0], 5s, 1024);
  EXPECT_THAT(EnterGame(stuck), HasSubstr("Great Hall"));
  std::map<std::string, Connection> c;
  for (std::size_t i = 1; i < players.size(); ++i) {
    c.emplace(players[i].name, Login(server.port(), players[i]));
    c.at(players[i].name).Send("1\n");
    (void)c.at(players[i].name).ReadUntil("You can see exits");
  }
  c.at("Neighbour").Send("north\n");
  (void)c.at("Neighbour").ReadUntil("Stable Yard");

  // A command's answer, found among the broadcasts that arrive around it.
  auto command = [&](const std::string& who, const std::string& line, const std::string& answer) {
    c.at(who).Send(line + "\n");
    (void)c.at(who).ReadUntil(answer);
  };

  slowest worst;
  const std::string stuckDropped = "Comms error for: " + stuck.peerName();
  const std::string message(240, 'x');
  const auto deadline = Clock::now() + 60s;
  bool dropped = false;
  std::size_t round = 0;
  while (!dropped && Clock::now() < deadline) {
    for (int i = 0; i < 100; ++i) {
      worst.measure("say", [&] { command("Talker", "say " + message, "You say:"); });
    }
    worst.measure("look", [&] { command("Bystander", "look", "You can see exits"); });
    worst.measure("walk out", [&] { command("Walker", "north", "Stable Yard"); });
    worst.measure("walk in", [&] { command("Walker", "south", "Great Hall"); });
    worst.measure("who", [&] { command("Neighbour", "who", "TOTAL PLAYERS: "); });
    worst.measure("sneeze",
                  [&] { command("Bystander", "sneeze", "You sneeze. Aaahhhccchhhooo!"); });
    const Account& v = visitors[round % visitors.size()];
    worst.measure("login", [&] {
      Connection visitor = Login(server.port(), v);
      visitor.Send("3\n");
      EXPECT_EQ(visitor.ReadUntil(kWireByeBye), kWireByeBye);
    });
    if (round % 10 == 0) {
      Connection fresh(server.port());
      (void)Next(fresh);
      const Account newcomer{"newcomer-" + std::to_string(round) + "@example.org",
                             "a fresh password", "Newcomer", "f"};
      for (const Step& s : CreationSteps(newcomer)) {
        worst.measure("account creation", [&] {
          fresh.Send(s.send + "\n");
          (void)Next(fresh);
        });
      }
    }
    dropped = server.WaitForLog(stuckDropped, 1ms);
    ++round;
  }
  ASSERT_TRUE(dropped) << "the stuck connection was never dropped";
  EXPECT_LT(worst.time, 1s) << "the slowest answer was to " << worst.what;

  // Dropped as a write that timed out, and its player has left the world
  // (its strangled cry went by among the broadcasts above).
  const std::string serverEnd = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_TRUE(server.WaitForLog(stuckDropped + ", write tcp " + serverEnd + "->" +
                                stuck.peerName() + ": i/o timeout"));
  EXPECT_TRUE(server.WaitForLog("Clean player exit, socket closed for: " + stuck.peerName()));
  // The log says why, right before the comms error.
  const std::vector<std::string> log = server.LogMessages();
  const auto at = std::find_if(log.begin(), log.end(),
                               [&](const std::string& m) { return m.starts_with(stuckDropped); });
  ASSERT_NE(at, log.end());
  ASSERT_NE(at, log.begin());
  EXPECT_EQ(*(at - 1), "Output queue over 262144 bytes for: " + stuck.peerName());
  c.at("Neighbour").Send("who\n");
  const std::string who = c.at("Neighbour").ReadUntil("TOTAL PLAYERS: 4");
  EXPECT_THAT(who, Not(HasSubstr("Stuck"))) << Printable(who);
}

// All stalled readers' queues together have a budget: once they reach it,
// the one with the largest queue (the reader that stalled first) is
// dropped, with its own log line before the comms error; the others stay,
// and read all that waited for them once they read again.
TEST(SlowReader, OutputBudgetDropsTheLargestQueue) {
  const std::vector<Account> players = {
      {"first@example.org", "stalls first of all", "First"},
      {"second@example.org", "stalls second", "Second"},
      {"third@example.org", "stalls last of all", "Third"},
      {"talker@example.org", "talks all the time", "Talker"},
  };
  ServerOptions options;
  options.config["output.budget"] = "320KiB";
  options.files["world.trj"] = std::string(kHallAndYard);
  AddPlayers(options, players);
  Server server(options);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.WaitForLog("output.budget: 320KiB"));

  Connection talker = Login(server.port(), players[3]);
  talker.Send("1\n");
  (void)talker.ReadUntil("You can see exits");
  const std::string message(240, 'x');
  const std::string budgetSpent =
      "Output budget of 327680 bytes reached, ending the largest queue: ";
  // `n` says, or fewer if the budget is reached first; true if it was.
  auto say = [&](int n) {
    for (int i = 0; i < n; ++i) {
      talker.Send("say " + message + "\n");
      (void)talker.ReadUntil("You say:");
      if (i % 10 == 9 && server.WaitForLog(budgetSpent, 1ms)) return true;
    }
    return false;
  };

  // Each reader enters with a tiny receive buffer and never reads again;
  // the talker's says between their arrivals make their queues unequal,
  // the first about 100 KiB longer than the second, the second about 30
  // KiB longer than the third (whatever the system's buffers take of each),
  // so that the first is at about 190 KiB, well below its own limit of 256
  // KiB, when the budget is reached.
  std::vector<Connection> stalled;
  for (std::size_t i = 0; i < 3; ++i) {
    Connection c = Login(server.port(), players[i], 5s, 1024);
    c.Send("1\n");
    (void)c.ReadUntil("You can see exits");
    stalled.push_back(std::move(c));
    ASSERT_FALSE(say(i == 0 ? 400 : i == 1 ? 120 : 0));
  }
  ASSERT_TRUE(say(20000)) << "the budget was never reached";

  const std::string first = stalled[0].peerName();
  ASSERT_TRUE(server.WaitForLog("Comms error for: " + first));
  const std::vector<std::string> log = server.LogMessages();
  const auto at = std::find(log.begin(), log.end(), budgetSpent + first);
  ASSERT_NE(at, log.end());
  ASSERT_NE(at + 1, log.end());
  const std::string serverEnd = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(*(at + 1), "Comms error for: " + first + ", write tcp " + serverEnd + "->" + first +
                           ": i/o timeout");
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const std::string& m) { return m.starts_with(budgetSpent); }),
            1);

  // The others are still there, and get everything once they read.
  talker.Send("say the end\n");
  (void)talker.ReadUntil("You say:");
  for (std::size_t i = 1; i < stalled.size(); ++i) {
    SCOPED_TRACE(players[i].name);
    const std::string got = stalled[i].ReadUntil("the end", 30s);
    EXPECT_THAT(got, HasSubstr("Talker says: "));
  }
  for (const std::string& m : server.LogMessages()) {
    EXPECT_THAT(m, Not(HasSubstr("Comms error for: " + stalled[1].peerName())));
    EXPECT_THAT(m, Not(HasSubstr("Comms error for: " + stalled[2].peerName())));
  }
  talker.Send("who\n");
  EXPECT_THAT(talker.ReadUntil("TOTAL PLAYERS: 3"), Not(HasSubstr("First")));
}

}  // namespace
}  // namespace tarnhold::e2e
