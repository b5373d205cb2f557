// Many players in one small world at once: moves in opposite directions,
// items picked up and dropped, talk and looks, all at the same time. When
// everyone has gone, every item lies in exactly one place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 50;
constexpr int kRooms = 6;
constexpr int kMaxCommands = 400;  // per player
constexpr auto kPlayTime = 3s;     // per player, from the moment all are in
// Generous: under ThreadSanitizer the server is many times slower.
constexpr Millis kWait = 30s;
constexpr int kMaxMessagesPerReply = 5000;
constexpr unsigned kSeed = 20240611;

struct item {
  std::string_view alias;
  std::string_view name;
  int room;
};
// At most nine things make a room crowded; eight items and the one player
// who counts them never do.
constexpr item kItems[] = {
    {"COIN", "a copper coin", 0},     {"FEATHER", "a white feather", 1},
    {"ACORN", "an acorn", 1},         {"BELL", "a tin bell", 2},
    {"CANDLE", "a tallow candle", 3}, {"ROPE", "a coil of rope", 4},
    {"SHELL", "a spiral shell", 5},   {"BONE", "an old bone", 5},
};

std::string roomName(int room) { return "Chamber " + std::to_string(room + 1); }

// A ring of rooms, each with an exit east to the next and west to the one
// before; two of them are start locations.
std::string ringWorld() {
  std::ostringstream out;
  for (int r = 0; r < kRooms; ++r) {
    out << "Type: " << (r % 3 == 0 ? "start" : "basic") << "\n"
        << "Ref: ROOM" << r << "\n"
        << "Name: " << roomName(r) << "\n"
        << "Exits: E:ROOM" << (r + 1) % kRooms << " W:ROOM" << (r + kRooms - 1) % kRooms << "\n"
        << "\nOne of six chambers in a ring.\n%%\n";
  }
  for (const item& i : kItems) {
    out << "Type: item\nName: " << i.name << "\nAliases: " << i.alias << "\nLocation: ROOM"
        << i.room << "\n\nSomething lying about.\n%%\n";
  }
  return out.str();
}

std::string accountOf(int player) { return "player account " + std::to_string(player); }
std::string passwordOf(int player) { return "player password " + std::to_string(player); }
std::string nameOf(int player) {
  return std::string{'P', static_cast<char>('a' + player / 26),
                     static_cast<char>('a' + player % 26)};
}

// The room a look reply shows, by its name; -1 if it is not a look.
int roomOf(std::string_view look) {
  constexpr std::string_view kStart = "\033[37m\033[36m";
  if (!look.starts_with(kStart)) return -1;
  look.remove_prefix(kStart.size());
  const std::string_view name = look.substr(0, look.find("\r\n"));
  for (int r = 0; r < kRooms; ++r) {
    if (name == roomName(r)) return r;
  }
  return -1;
}

// The names of a look reply's "You can see ... here." lines; a crowded
// room gives "a crowd". The exits line never ends in " here.".
std::vector<std::string> thingsIn(std::string_view look) {
  std::vector<std::string> out;
  constexpr std::string_view kBefore = "You can see ";
  constexpr std::string_view kAfter = " here.";
  for (std::size_t at = look.find(kBefore); at != std::string_view::npos;
       at = look.find(kBefore, at + 1)) {
    const std::size_t begin = at + kBefore.size();
    const std::size_t end = look.find(kAfter, begin);
    if (end == std::string_view::npos) break;
    out.emplace_back(look.substr(begin, end - begin));
  }
  return out;
}

struct outcome {
  bool finished = false;
  int commands = 0;
  int pickups = 0;
  std::vector<std::string> faults;
};

// One player's session: log in, enter, wait for everyone, play, leave.
class session {
 public:
  session(int index, int port, outcome& out) : index_(index), port_(port), out_(out) {
    rng_.seed(kSeed + static_cast<unsigned>(index));
  }

  void run(std::latch& everyoneIn) {
    Connection c = Login(port_, accountOf(index_), passwordOf(index_), nameOf(index_), kWait);
    c.Send("1\n", kWait);
    const std::optional<std::string> arrival = reply(c);
    room_ = arrival ? roomOf(*arrival) : -1;
    if (room_ < 0) fault("no arrival look: " + Printable(arrival.value_or("")));
    everyoneIn.arrive_and_wait();
    if (room_ < 0) return;

    if (index_ == 0 && !who(c)) return;
    const auto deadline = Clock::now() + kPlayTime;
    while (out_.commands < kMaxCommands && Clock::now() < deadline) {
      if (!command(c)) return;
      ++out_.commands;
    }
    if (index_ % 2 == 0) {
      if (!quit(c)) return;
    } else {
      c.Close();  // the server makes the player quit
    }
    out_.finished = true;
  }

 private:
  void fault(std::string what) { out_.faults.push_back(nameOf(index_) + ": " + std::move(what)); }

  // The next message that is no broadcast: the reply to the line just sent.
  // Broadcasts from others may come first; they start on a new line.
  std::optional<std::string> reply(Connection& c) {
    for (int i = 0; i < kMaxMessagesPerReply; ++i) {
      std::string m = Next(c, kWait);
      if (!m.ends_with(kWirePrompt) || !m.starts_with("\033[37m")) {
        fault("broken message: " + Printable(m));
        return std::nullopt;
      }
      if (!m.starts_with("\033[37m\r\n")) return m;
    }
    fault("no reply among the broadcasts");
    return std::nullopt;
  }

  // Sends `line` and checks that its reply is one of `allowed`.
  std::optional<std::string> expectOneOf(Connection& c, const std::string& line,
                                         const std::vector<std::string>& allowed) {
    c.Send(line + "\n", kWait);
    std::optional<std::string> r = reply(c);
    if (r && std::find(allowed.begin(), allowed.end(), *r) == allowed.end()) {
      fault("\"" + line + "\" answered \"" + Printable(*r) + "\"");
      return std::nullopt;
    }
    return r;
  }

  bool who(Connection& c) {
    c.Send("who\n", kWait);
    const std::optional<std::string> r = reply(c);
    if (!r || r->find("TOTAL PLAYERS: " + std::to_string(kPlayers)) == std::string::npos) {
      fault("WHO answered " + Printable(r.value_or("")));
      return false;
    }
    return true;
  }

  bool move(Connection& c, std::string_view line, int to) {
    c.Send(std::string(line) + "\n", kWait);
    const std::optional<std::string> r = reply(c);
    if (!r) return false;
    if (roomOf(*r) != to) {
      fault(std::string(line) + " from " + roomName(room_) + " answered " + Printable(*r));
      return false;
    }
    room_ = to;
    return true;
  }

  bool command(Connection& c) {
    const item& any =
        kItems[std::uniform_int_distribution<std::size_t>(0, std::size(kItems) - 1)(rng_)];
    const std::string alias(any.alias);
    const std::string name(any.name);
    const bool carried = std::find(carried_.begin(), carried_.end(), name) != carried_.end();
    switch (std::uniform_int_distribution<int>(0, 9)(rng_)) {
      case 0:
      case 1:
      case 2:
        return move(c, "e", (room_ + 1) % kRooms);
      case 3:
      case 4:
      case 5:
        return move(c, "WEST", (room_ + kRooms - 1) % kRooms);
      case 6: {
        // Something carried is never picked up again.
        const std::vector<std::string> allowed =
            carried ? std::vector<std::string>{Wire("[RED]Eh?")}
                    : std::vector<std::string>{Wire("You pickup " + name + "."), Wire("[RED]Eh?")};
        const std::optional<std::string> r = expectOneOf(c, "get " + alias, allowed);
        if (!r) return false;
        if (*r != Wire("[RED]Eh?")) {
          carried_.push_back(name);
          ++out_.pickups;
        }
        return true;
      }
      case 7: {
        if (carried_.empty() || std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
          // Something not carried cannot be dropped.
          const std::vector<std::string> allowed =
              carried ? std::vector<std::string>{Wire("You drop " + name + ".")}
                      : std::vector<std::string>{Wire("[RED]Eh?")};
          if (!expectOneOf(c, "drop " + alias, allowed)) return false;
          if (carried) std::erase(carried_, name);
          return true;
        }
        const std::string mine = carried_.front();
        const auto it = std::find_if(std::begin(kItems), std::end(kItems),
                                     [&](const item& i) { return i.name == mine; });
        if (!expectOneOf(c, "drop " + std::string(it->alias), {Wire("You drop " + mine + ".")})) {
          return false;
        }
        carried_.erase(carried_.begin());
        return true;
      }
      case 8: {
        const std::string words = "hello from " + nameOf(index_);
        return expectOneOf(c, "say " + words, {Wire("[YELLOW]You say: " + words)}).has_value();
      }
      default: {
        c.Send("look\n", kWait);
        const std::optional<std::string> r = reply(c);
        if (r && roomOf(*r) != room_) fault("look in " + roomName(room_) + ": " + Printable(*r));
        return r && roomOf(*r) == room_;
      }
    }
  }

  // QUIT drops what is carried, in the order it was picked up, then the
  // menu comes back; option 3 ends the connection. Broadcasts may come
  // before the quit takes effect, none after it. The menu itself starts on
  // a new line, like a broadcast.
  bool quit(Connection& c) {
    c.Send("quit\n", kWait);
    if (!carried_.empty()) {
      std::string drops;
      for (const std::string& name : carried_) {
        if (!drops.empty()) drops += "[WHITE]\n";
        drops += "You drop " + name + ".";
      }
      const std::optional<std::string> r = reply(c);
      if (r != Wire(drops)) {
        fault("QUIT dropped " + Printable(r.value_or("")));
        return false;
      }
      const std::string menu = Next(c, kWait);
      if (menu != Wire(kMenu)) {
        fault("QUIT then " + Printable(menu));
        return false;
      }
    } else {
      for (int i = 0;; ++i) {
        const std::string m = Next(c, kWait);
        if (m == Wire(kMenu)) break;
        if (i == kMaxMessagesPerReply || !m.starts_with("\033[37m\r\n")) {
          fault("QUIT then " + Printable(m));
          return false;
        }
      }
    }
    c.Send("3\n", kWait);
    const std::string bye = c.ReadUntil(kWireByeBye, kWait);
    if (bye != kWireByeBye) fault("option 3 gave " + Printable(bye));
    return c.WaitClosed(kWait) && bye == kWireByeBye;
  }

  const int index_;
  const int port_;
  outcome& out_;
  std::mt19937 rng_;
  int room_ = -1;
  std::vector<std::string> carried_;  // item names, in the order picked up
};

TEST(Concurrency, ManyPlayersMoveAndSwapItemsWithoutLosingAny) {
  ServerOptions options;
  options.files["ring.trj"] = ringWorld();
  for (int p = 0; p <= kPlayers; ++p) {  // one more, to count the items at the end
    AddPlayers(options, {{accountOf(p), passwordOf(p), nameOf(p)}});
  }
  options.startTimeout = kWait;
  Server server(options);
  ASSERT_TRUE(server.started());

  std::vector<outcome> outcomes(kPlayers);
  {
    std::latch everyoneIn(kPlayers);
    std::vector<std::jthread> players;
    for (int p = 0; p < kPlayers; ++p) {
      players.emplace_back([&, p] { session(p, server.port(), outcomes[p]).run(everyoneIn); });
    }
  }  // joins every player
  int commands = 0;
  int pickups = 0;
  for (int p = 0; p < kPlayers; ++p) {
    SCOPED_TRACE(nameOf(p));
    EXPECT_TRUE(outcomes[p].finished);
    EXPECT_THAT(outcomes[p].faults, testing::IsEmpty());
    commands += outcomes[p].commands;
    pickups += outcomes[p].pickups;
  }
  RecordProperty("commands", commands);
  // Otherwise the count below would prove nothing.
  EXPECT_GT(pickups, 0);
  ASSERT_TRUE(server.WaitForLog("Logout: ", kWait, kPlayers));
  ASSERT_TRUE(server.WaitForLog(" is quiting", kWait, kPlayers));

  // Walk the ring once, looking everywhere: each item lies in exactly one
  // place, and nobody is left behind.
  Connection counter =
      Login(server.port(), accountOf(kPlayers), passwordOf(kPlayers), nameOf(kPlayers), kWait);
  std::map<std::string, int> seen;
  std::vector<int> rooms;
  counter.Send("1\n", kWait);
  std::string look = Next(counter, kWait);
  for (int step = 0; step < kRooms; ++step) {
    SCOPED_TRACE(Printable(look));
    rooms.push_back(roomOf(look));
    for (const std::string& thing : thingsIn(look)) ++seen[thing];
    if (step + 1 < kRooms) {
      counter.Send("e\n", kWait);
      look = Next(counter, kWait);
    }
  }
  std::sort(rooms.begin(), rooms.end());
  EXPECT_THAT(rooms, testing::ElementsAre(0, 1, 2, 3, 4, 5));
  std::map<std::string, int> want;
  for (const item& i : kItems) want[std::string(i.name)] = 1;
  EXPECT_EQ(seen, want);

  const std::vector<std::string> log = server.LogMessages();
  for (const std::string& line : log) {
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("Error")));
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("ThreadSanitizer")));
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("Duplicate login")));
  }
}

}  // namespace
}  // namespace tarnhold::e2e
