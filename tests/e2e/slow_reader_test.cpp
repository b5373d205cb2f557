// A player whose client stops reading must not hold up anyone else: the
// others in its room, in the next room, at the login and in account
// creation are answered as quickly as ever, and the stuck connection is
// dropped once its output queue is full.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::Not;

struct account {
  std::string id;
  std::string password;
  std::string name;
};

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
  const std::vector<account> players = {
      {"stuck@example.org", "never reads a byte", "Stuck"},
      {"talker@example.org", "talks all the time", "Talker"},
      {"bystander@example.org", "looks and sneezes", "Bystander"},
      {"walker@example.org", "walks to and fro", "Walker"},
      {"neighbour@example.org", "stays in the yard", "Neighbour"},
  };
  std::vector<account> visitors;
  for (int i = 0; i < 40; ++i) {
    visitors.push_back({"visitor-" + std::to_string(i) + "@example.org", "visiting password",
                        "Visitor"});
  }
  ServerOptions options;
  options.files["world.trj"] = std::string(kHallAndYard);
  for (const auto& list : {players, visitors}) {
    for (const account& a : list) {
      const PlayerFile f = MakePlayerFile(a.id, a.password, a.name);
      options.files[f.path] = f.content;
    }
  }
  Server server(options);
  ASSERT_TRUE(server.started());

  // The stuck client has a tiny receive buffer; it reads its way into the
  // game and then never reads again.
  Connection stuck = [&] {
    Connection c(server.port(), 5s, 1024);
    (void)Next(c);
    c.Send(players[0].id + "\n");
    (void)Next(c);
    c.Send(players[0].password + "\n");
    EXPECT_EQ(Next(c), Greeting("Stuck"));
    c.Send("1\n");
    EXPECT_THAT(Next(c), HasSubstr("Great Hall"));
    return c;
  }();
  std::map<std::string, Connection> c;
  for (std::size_t i = 1; i < players.size(); ++i) {
    c.emplace(players[i].name,
              Login(server.port(), players[i].id, players[i].password, players[i].name));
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
    worst.measure("sneeze", [&] { command("Bystander", "sneeze", "You sneeze. Aaahhhccchhhooo!"); });
    const account& v = visitors[round % visitors.size()];
    worst.measure("login", [&] {
      Connection visitor = Login(server.port(), v.id, v.password, v.name);
      visitor.Send("3\n");
      EXPECT_EQ(visitor.ReadUntil(kWireByeBye), kWireByeBye);
    });
    if (round % 10 == 0) {
      Connection fresh(server.port());
      (void)Next(fresh);
      for (const std::string& line :
           {std::string(""), "newcomer-" + std::to_string(round) + "@example.org",
            std::string("a fresh password"), std::string("a fresh password"),
            std::string("Newcomer"), std::string("f")}) {
        worst.measure("account creation", [&] {
          fresh.Send(line + "\n");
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
  c.at("Neighbour").Send("who\n");
  const std::string who = c.at("Neighbour").ReadUntil("TOTAL PLAYERS: 4");
  EXPECT_THAT(who, Not(HasSubstr("Stuck"))) << Printable(who);
}

}  // namespace
}  // namespace tarnhold::e2e
