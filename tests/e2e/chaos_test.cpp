// Chaos: many players at once, each a seeded random walk through a small
// world of nine places: moves in all ten directions (most of them blocked),
// gets and drops of the items lying about (one by one and all at once), looks, inventories, talk,
// sneezes heard everywhere, WHO; some go back to the menu and enter again
// mid-run, some drop the connection at the end instead of quitting. Each
// client reads everything sent to it and checks every reply against what it
// knows: where it stands, what it carries. Afterwards one more player walks
// the world and picks up everything: each item is in exactly one place, none
// is lost and none doubled. The log holds nothing these sessions do not
// explain, and the server ends with status 0 on SIGTERM.
//
// What it is meant to catch in the server: lost, doubled or garbled replies
// (each command is answered by exactly one message that ends in the prompt,
// besides the broadcasts that start on a new line), items lost or doubled
// by races between rooms, deadlocks (a per-read deadline fails the client
// that waits, naming its last command and what it received).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <deque>
#include <latch>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <set>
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

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr int kPlayers = 40;
constexpr int kMaxCommands = 300;  // per player
constexpr auto kPlayTime = 20s;    // per player, from the moment all are in
// Each read's deadline. Generous: under ThreadSanitizer the server is many
// times slower, and a deadlock is caught all the same.
constexpr Millis kWait = 20s;
// Broadcasts from others that may come before a reply; more means a client
// that never gets its answer.
constexpr int kMaxMessagesPerReply = 5000;
constexpr unsigned kSeed = 20250117;

// ------------------------------------------------------------------- world

struct direction {
  std::string_view shortName;
  std::string_view longName;
};
constexpr direction kDirections[] = {
    {"N", "North"}, {"NE", "Northeast"}, {"E", "East"}, {"SE", "Southeast"},
    {"S", "South"}, {"SW", "Southwest"}, {"W", "West"}, {"NW", "Northwest"},
    {"U", "Up"},    {"D", "Down"},
};
constexpr int kDirectionCount = static_cast<int>(std::size(kDirections));

struct place {
  std::string_view ref;
  std::string_view name;
  std::string_view description;
  bool start;
  std::string_view exits;  // as the record writes them
};
// A crossroads with a gate on each side and a ring of eight places around
// it, two of them also joined to the crossroads on the diagonal and the bell
// tower above it. Three of them are where players start.
constexpr place kPlaces[] = {
    {"CROSS", "Crossroads", "Four roads meet at a weathered stone cross.", true,
     "N:NGATE E:EGATE S:SGATE W:WGATE NW:ORCHARD SE:POND U:BELFRY"},
    {"ORCHARD", "Old Orchard", "Gnarled apple trees lean over the long grass.", false,
     "E:NGATE S:WGATE SE:CROSS"},
    {"NGATE", "North Gate", "A gatehouse with its portcullis rusted open.", false,
     "W:ORCHARD E:BELFRY S:CROSS"},
    {"BELFRY", "Bell Tower", "Pigeons roost among the beams of the belfry.", true,
     "W:NGATE S:EGATE D:CROSS"},
    {"EGATE", "East Gate", "The road east runs out through a low arch.", false,
     "N:BELFRY S:POND W:CROSS"},
    {"POND", "Mill Pond", "A water wheel turns slowly at the edge of the pond.", false,
     "N:EGATE W:SGATE NW:CROSS"},
    {"SGATE", "South Gate", "Two stone lions guard the southern gate.", false,
     "E:POND W:CHAPEL N:CROSS"},
    {"CHAPEL", "Chapel Ruins", "Only the walls of the chapel still stand.", true,
     "E:SGATE N:WGATE"},
    {"WGATE", "West Gate", "A narrow gate in the western wall.", false,
     "S:CHAPEL N:ORCHARD E:CROSS"},
};
constexpr int kPlaceCount = static_cast<int>(std::size(kPlaces));

struct item {
  std::string_view alias;
  std::string_view name;
  int place;
};
// At most four in a place at first, so that one player looking never makes
// a crowd there; play moves them around.
constexpr item kItems[] = {
    {"COIN", "a copper coin", 0},         {"LANTERN", "a brass lantern", 0},
    {"MAP", "a folded map", 0},           {"PEBBLE", "a white pebble", 0},
    {"APPLE", "a red apple", 1},          {"PEAR", "a windfall pear", 1},
    {"BASKET", "a wicker basket", 1},     {"SPEAR", "a broken spear", 2},
    {"HELM", "a dented helm", 2},         {"BANNER", "a torn banner", 2},
    {"BELL", "a cracked bell", 3},        {"ROPE", "a bell rope", 3},
    {"FEATHER", "a pigeon feather", 3},   {"WHISTLE", "a tin whistle", 3},
    {"HORSESHOE", "a bent horseshoe", 4}, {"NAIL", "a square nail", 4},
    {"TOKEN", "a toll token", 4},         {"FLOUR", "a sack of flour", 5},
    {"PADDLE", "a mill paddle", 5},       {"FROG", "a stone frog", 5},
    {"LAMP", "an oil lamp", 6},           {"KEY", "an iron key", 6},
    {"CHAIN", "a rusty chain", 6},        {"CORD", "a length of cord", 6},
    {"CANDLE", "a church candle", 7},     {"PSALTER", "a mouldy psalter", 7},
    {"SKULL", "a yellowed skull", 7},     {"CLOAK", "a grey cloak", 8},
    {"DICE", "a pair of dice", 8},        {"FLASK", "a leather flask", 8},
};
constexpr int kItemCount = static_cast<int>(std::size(kItems));

std::string world() {
  std::ostringstream out;
  out << "// Nine places round a crossroads, and what lies about in them.\n";
  for (const place& p : kPlaces) {
    out << "    Type: " << (p.start ? "start" : "basic") << "\n"
        << "     Ref: " << p.ref << "\n"
        << "    Name: " << p.name << "\n"
        << "   Exits: " << p.exits << "\n\n"
        << p.description << "\n%%\n";
  }
  for (const item& i : kItems) {
    out << "    Type: item\n"
        << "    Name: " << i.name << "\n"
        << " Aliases: " << i.alias << "\n"
        << "Location: " << kPlaces[i.place].ref << "\n\n"
        << "Something someone left behind.\n%%\n";
  }
  return out.str();
}

int placeByRef(std::string_view ref) {
  for (int p = 0; p < kPlaceCount; ++p) {
    if (kPlaces[p].ref == ref) return p;
  }
  return -1;
}

// Where each direction leads from each place; -1 where there is no exit.
using exitTable = std::array<std::array<int, kDirectionCount>, kPlaceCount>;
exitTable exits() {
  exitTable out;
  for (int p = 0; p < kPlaceCount; ++p) {
    out[p].fill(-1);
    std::istringstream pairs{std::string(kPlaces[p].exits)};
    for (std::string pair; pairs >> pair;) {
      const std::size_t colon = pair.find(':');
      for (int d = 0; d < kDirectionCount; ++d) {
        if (pair.substr(0, colon) == kDirections[d].shortName) {
          out[p][d] = placeByRef(pair.substr(colon + 1));
        }
      }
    }
  }
  return out;
}
const exitTable kExits = exits();

std::string exitsLine(int p) {
  std::string names;
  for (int d = 0; d < kDirectionCount; ++d) {
    if (kExits[p][d] < 0) continue;
    if (!names.empty()) names += ", ";
    names += kDirections[d].longName;
  }
  return "[CYAN]You can see exits: [YELLOW]" + names;
}

const item* itemByName(std::string_view name) {
  for (const item& i : kItems) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

// ------------------------------------------------------------------ people

std::string accountOf(int player) { return "chaos account " + std::to_string(player); }
std::string passwordOf(int player) { return "chaos password " + std::to_string(player); }
std::string nameOf(int player) {
  return std::string{'C', static_cast<char>('a' + player / 26),
                     static_cast<char>('a' + player % 26)};
}
// The one who counts the items at the end.
constexpr int kObserver = kPlayers;

// Some players go back to the menu and enter again during the run; some end
// by dropping the connection in the game, which makes the server quit them.
bool requits(int player) { return player % 3 == 0; }
bool dropsConnection(int player) { return player % 4 == 3; }

// ------------------------------------------------------------ wire reading

// A broadcast starts on a new line; a reply does not.
bool isBroadcast(std::string_view m) { return m.starts_with("\033[37m\r\n"); }

// The names of a look reply's "You can see ... here." lines; a crowded
// place gives "a crowd". Every place here has exits, so the exits line
// never ends in " here.".
std::vector<std::string> thingsIn(std::string_view look) {
  std::vector<std::string> out;
  constexpr std::string_view kBefore = "You can see ";
  constexpr std::string_view kAfter = " here.";
  for (std::size_t at = look.find(kBefore); at != std::string_view::npos;
       at = look.find(kBefore, at + 1)) {
    const std::size_t begin = at + kBefore.size();
    const std::size_t end = look.find(kAfter, begin);
    if (end == std::string_view::npos) break;
    const std::string_view thing = look.substr(begin, end - begin);
    out.emplace_back(thing);
  }
  return out;
}

// The place whose look reply `m` is, checked byte for byte with the things
// it lists; -1 if it is none.
int placeOfLook(std::string_view m) {
  const std::vector<std::string> things = thingsIn(m);
  for (int p = 0; p < kPlaceCount; ++p) {
    if (m == Wire(Look(kPlaces[p].name, kPlaces[p].description, things, exitsLine(p)))) return p;
  }
  return -1;
}

std::string inventoryReply(const std::vector<std::string>& carried) {
  if (carried.empty()) return Wire("You are not carrying anything.");
  std::string text = "You are currently carrying:\n";
  for (const std::string& name : carried) text += "\t" + name + "\n";
  return Wire(text);
}

// What QUIT answers while carrying `carried` (in the order picked up).
std::string dropsReply(const std::vector<std::string>& carried) {
  std::string drops;
  for (const std::string& name : carried) {
    if (!drops.empty()) drops += "[WHITE]\n";
    drops += "You drop " + name + ".";
  }
  return Wire(drops);
}

// ----------------------------------------------------------------- session

struct tally {
  std::string peer;  // as the server's log names the connection
  bool finished = false;
  int commands = 0;
  int broadcasts = 0;
  int moves = 0;  // that went somewhere
  int pickups = 0;
  int drops = 0;
  int quits = 0;  // "is quiting" lines this player causes
  int reentries = 0;
  int crowds = 0;  // looks that showed a crowd
  std::vector<std::string> faults;
};

// One player's connection and what it knows of its own state: where it
// stands and what it carries. The first fault ends the session; the
// connection then closes, and the server quits the player.
//
// Thread safety: a session and its tally belong to the one thread that runs
// it until that thread is joined.
class session {
 public:
  session(int index, int port, tally& out) : index_(index), port_(port), out_(out) {
    rng_.seed(kSeed + static_cast<unsigned>(index));
  }

  // Logs in and stays at the menu.
  bool login() {
    c_.emplace(Login(port_, accountOf(index_), passwordOf(index_), nameOf(index_), kWait));
    out_.peer = c_->peerName();
    return c_->connected();
  }

  // Option 1 of the menu: the arrival look, at a start location.
  bool enter() {
    if (!send("1")) return false;
    const std::optional<std::string> arrival = reply();
    if (!arrival) return false;
    room_ = placeOfLook(*arrival);
    if (room_ < 0 || !kPlaces[room_].start) return fault("no arrival look at a start", *arrival);
    return checkSeen(*arrival);
  }

  void play(std::latch& everyoneIn) {
    const bool in = login() && enter();
    everyoneIn.arrive_and_wait();
    if (!in) return;
    const auto deadline = Clock::now() + kPlayTime;
    for (int n = 0; n < kMaxCommands && Clock::now() < deadline; ++n) {
      if (!command()) return;
    }
    if (dropsConnection(index_)) {
      // What it carries is left to the server's quit.
      if (!inventory()) return;
      c_->Close();
      ++out_.quits;
    } else if (!quit() || !leave()) {
      return;
    }
    out_.finished = true;
  }

  // The final count, as the only player in the world: walks every place,
  // tries to pick up every item in each, and leaves with them. Returns how
  // often each item was picked up, by name.
  std::map<std::string, int> collect() {
    std::map<std::string, int> picked;
    if (!enter()) return picked;
    std::set<int> visited;
    for (;;) {
      visited.insert(room_);
      if (!look()) return picked;
      // The look of a place that is no crowd lists exactly what is picked
      // up there, and nobody is left behind.
      std::multiset<std::string> listed(seenHere_.begin(), seenHere_.end());
      const bool crowd = listed.count("a crowd") > 0;
      for (const std::string& thing : listed) {
        if (!crowd && itemByName(thing) == nullptr) {
          fault("\"" + thing + "\" is still in " + std::string(kPlaces[room_].name), "");
          return picked;
        }
      }
      std::multiset<std::string> got;
      for (const item& i : kItems) {
        const std::string name(i.name);
        const std::optional<std::string> r = ask(
            "get " + std::string(i.alias), {Wire("You pickup " + name + "."), Wire("[RED]Eh?")});
        if (!r) return picked;
        if (*r == Wire("[RED]Eh?")) continue;
        ++picked[name];
        got.insert(name);
        if (std::find(carried_.begin(), carried_.end(), name) == carried_.end()) {
          carried_.push_back(name);
        }
      }
      if (!crowd && listed != got) {
        std::string want;
        for (const std::string& s : listed) want += "\"" + s + "\" ";
        fault("in " + std::string(kPlaces[room_].name) + " the look listed " + want + "but " +
                  std::to_string(got.size()) + " items were picked up",
              "");
        return picked;
      }
      const std::optional<int> d = towardUnvisited(visited);
      if (!d) break;
      if (!move(*d)) return picked;
    }
    if (visited.size() != static_cast<std::size_t>(kPlaceCount)) {
      fault("visited " + std::to_string(visited.size()) + " places", "");
    }
    if (inventory() && quit() && leave()) out_.finished = true;
    return picked;
  }

 private:
  bool fault(const std::string& what, std::string_view received) {
    std::string f = nameOf(index_) + " (" + out_.peer + "), command " +
                    std::to_string(out_.commands) + " \"" + last_ + "\": " + what;
    if (!received.empty()) f += "; received \"" + Printable(received) + "\"";
    f += "; before that:";
    for (const std::string& h : history_) f += "\n    " + h;
    out_.faults.push_back(std::move(f));
    return false;
  }

  void remember(std::string line) {
    history_.push_back(std::move(line));
    if (history_.size() > 8) history_.pop_front();
  }

  bool send(const std::string& line) {
    last_ = line;
    ++out_.commands;
    remember("> " + line);
    c_->Send(line + "\n", kWait);
    return c_->connected();
  }

  // The next message, checked for its frame: the white escape first, the
  // prompt last.
  std::optional<std::string> message() {
    std::string m = Next(*c_, kWait);
    if (!m.ends_with(kWirePrompt) || !m.starts_with("\033[37m")) {
      fault("no whole message by the deadline", m);
      return std::nullopt;
    }
    return m;
  }

  // The next message that is no broadcast: the reply to the line just sent.
  std::optional<std::string> reply() {
    for (int i = 0; i < kMaxMessagesPerReply; ++i) {
      std::optional<std::string> m = message();
      if (!m) return std::nullopt;
      if (!isBroadcast(*m)) {
        remember("< " + Printable(*m));
        return m;
      }
      ++out_.broadcasts;
    }
    fault("no reply among " + std::to_string(kMaxMessagesPerReply) + " broadcasts", "");
    return std::nullopt;
  }

  // Sends `line`; its reply must be one of `allowed`.
  std::optional<std::string> ask(const std::string& line, const std::vector<std::string>& allowed) {
    if (!send(line)) return std::nullopt;
    std::optional<std::string> r = reply();
    if (r && std::find(allowed.begin(), allowed.end(), *r) == allowed.end()) {
      fault("unexpected reply", *r);
      return std::nullopt;
    }
    return r;
  }

  // What a look shows of the place the player stands in: never the player
  // itself nor what it carries, nothing twice, only known things.
  bool checkSeen(std::string_view look) {
    seenHere_ = thingsIn(look);
    if (std::find(seenHere_.begin(), seenHere_.end(), "a crowd") != seenHere_.end()) {
      ++out_.crowds;
      if (seenHere_.size() > 1) return fault("a crowd and names besides", look);
    }
    std::set<std::string> distinct;
    for (const std::string& thing : seenHere_) {
      const bool known = thing == "a crowd" || itemByName(thing) != nullptr ||
                         (thing.size() == 3 && thing[0] == 'C' && thing != nameOf(index_));
      if (!known) return fault("a look listed \"" + thing + "\"", look);
      if (!distinct.insert(thing).second)
        return fault("a look listed \"" + thing + "\" twice", look);
      if (std::find(carried_.begin(), carried_.end(), thing) != carried_.end()) {
        return fault("a look listed \"" + thing + "\", which this player carries", look);
      }
    }
    return true;
  }

  // A move typed in short or long form and any case.
  std::string directionWord(int d) {
    std::string word(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? kDirections[d].shortName
                                                                         : kDirections[d].longName);
    switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
      case 0:
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        break;
      case 1:
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        break;
      default:
        break;
    }
    return word;
  }

  bool move(int d) {
    const int to = kExits[room_][d];
    if (!send(directionWord(d))) return false;
    const std::optional<std::string> r = reply();
    if (!r) return false;
    if (to < 0) {
      const std::string blocked =
          Wire("[RED]You can't go " + std::string(kDirections[d].longName) + " from here!");
      return *r == blocked ? true : fault("a blocked move answered otherwise", *r);
    }
    if (placeOfLook(*r) != to) {
      return fault("no look of " + std::string(kPlaces[to].name) + " after a move from " +
                       std::string(kPlaces[room_].name),
                   *r);
    }
    room_ = to;
    ++out_.moves;
    return checkSeen(*r);
  }

  bool look() {
    if (!send(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? "look" : "L")) return false;
    const std::optional<std::string> r = reply();
    if (!r) return false;
    if (placeOfLook(*r) != room_) {
      return fault("no look of " + std::string(kPlaces[room_].name), *r);
    }
    return checkSeen(*r);
  }

  bool inventory() {
    return ask(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? "inventory" : "inv",
               {inventoryReply(carried_)})
        .has_value();
  }

  // An item to pick up: most often one the last look showed here.
  const item& getTarget() {
    std::vector<const item*> seen;
    for (const std::string& thing : seenHere_) {
      if (const item* i = itemByName(thing)) seen.push_back(i);
    }
    if (!seen.empty() && std::uniform_int_distribution<int>(0, 2)(rng_) > 0) {
      return *seen[std::uniform_int_distribution<std::size_t>(0, seen.size() - 1)(rng_)];
    }
    return kItems[std::uniform_int_distribution<int>(0, kItemCount - 1)(rng_)];
  }

  bool get() {
    const item& i = getTarget();
    const std::string name(i.name);
    const bool carried = std::find(carried_.begin(), carried_.end(), name) != carried_.end();
    // What is carried is never picked up again; anything else may have gone.
    std::vector<std::string> allowed{Wire("[RED]Eh?")};
    if (!carried) allowed.push_back(Wire("You pickup " + name + "."));
    const std::optional<std::string> r = ask("get " + std::string(i.alias), allowed);
    if (!r) return false;
    if (*r != Wire("[RED]Eh?")) {
      carried_.push_back(name);
      ++out_.pickups;
    }
    return true;
  }

  // Most often something carried; otherwise any item, which is dropped
  // exactly when it is carried.
  bool drop() {
    const item* i = nullptr;
    if (!carried_.empty() && std::uniform_int_distribution<int>(0, 3)(rng_) > 0) {
      i = itemByName(
          carried_[std::uniform_int_distribution<std::size_t>(0, carried_.size() - 1)(rng_)]);
    } else {
      i = &kItems[std::uniform_int_distribution<int>(0, kItemCount - 1)(rng_)];
    }
    const std::string name(i->name);
    const bool carried = std::find(carried_.begin(), carried_.end(), name) != carried_.end();
    std::string alias(i->alias);
    if (std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
      std::transform(alias.begin(), alias.end(), alias.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    }
    if (!ask("drop " + alias, {carried ? Wire("You drop " + name + ".") : Wire("[RED]Eh?")})) {
      return false;
    }
    if (carried) {
      std::erase(carried_, name);
      ++out_.drops;
    }
    return true;
  }

  // GET ALL or TAKE ALL: "Eh?" when nothing here could be taken, else a
  // pickup line for each item taken, in one reply, none carried already and
  // none twice.
  bool getAll() {
    if (!send(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? "get all" : "TAKE ALL")) {
      return false;
    }
    const std::optional<std::string> r = reply();
    if (!r) return false;
    if (*r == Wire("[RED]Eh?")) return true;
    constexpr std::string_view kBefore = "You pickup ";
    std::vector<std::string> taken;
    std::string lines;
    for (std::size_t at = r->find(kBefore); at != std::string::npos;
         at = r->find(kBefore, at + 1)) {
      const std::size_t begin = at + kBefore.size();
      const std::size_t end = r->find(".\033[", begin);
      if (end == std::string::npos) break;
      std::string name = r->substr(begin, end - begin);
      const bool again = std::find(carried_.begin(), carried_.end(), name) != carried_.end() ||
                         std::find(taken.begin(), taken.end(), name) != taken.end();
      if (itemByName(name) == nullptr || again) return fault("GET ALL took \"" + name + "\"", *r);
      if (!lines.empty()) lines += "[WHITE]\n";
      lines += "You pickup " + name + ".";
      taken.push_back(std::move(name));
    }
    if (taken.empty() || *r != Wire(lines)) return fault("GET ALL answered otherwise", *r);
    carried_.insert(carried_.end(), taken.begin(), taken.end());
    out_.pickups += static_cast<int>(taken.size());
    return true;
  }

  // DROP ALL: the drops of what is carried, in the order picked up, as QUIT
  // makes them; "Eh?" when nothing is carried.
  bool dropAll() {
    const std::string want = carried_.empty() ? Wire("[RED]Eh?") : dropsReply(carried_);
    if (!ask(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? "drop all" : "Drop All",
             {want})) {
      return false;
    }
    out_.drops += static_cast<int>(carried_.size());
    carried_.clear();
    return true;
  }

  // WHO names everyone else in the world once, never the issuer; the total
  // is counted apart from the listing, so others may come and go between.
  bool who() {
    if (!send("who")) return false;
    const std::optional<std::string> r = reply();
    if (!r) return false;
    if (*r == Wire("You are all alone in this world.")) return true;
    constexpr std::string_view kTotal = "\r\nTOTAL PLAYERS: ";
    const std::size_t total = r->rfind(kTotal);
    if (total == std::string::npos) return fault("WHO without a total", *r);
    std::string_view names = std::string_view(*r).substr(5, total - 5);  // after the white escape
    std::set<std::string> listed;
    while (!names.empty()) {
      const std::size_t end = names.find("\r\n");
      if (!names.starts_with("  ") || end == std::string_view::npos) {
        return fault("a broken WHO listing", *r);
      }
      const std::string name(names.substr(2, end - 2));
      if (name == nameOf(index_)) return fault("WHO listed the issuer", *r);
      if (!listed.insert(name).second) return fault("WHO listed " + name + " twice", *r);
      names.remove_prefix(end + 2);
    }
    if (listed.size() > static_cast<std::size_t>(kPlayers)) return fault("WHO listed too many", *r);
    return true;
  }

  // QUIT: the drops of what is carried, in the order picked up, as one
  // reply, and then the menu. A sneeze from elsewhere may still come between
  // them, and broadcasts before the quit takes effect; nothing but the menu
  // after the drops otherwise.
  bool quit() {
    if (!send(std::uniform_int_distribution<int>(0, 1)(rng_) == 0 ? "quit" : "QUIT")) return false;
    if (!carried_.empty()) {
      const std::optional<std::string> r = reply();
      if (!r) return false;
      if (*r != dropsReply(carried_)) return fault("QUIT dropped otherwise", *r);
      out_.drops += static_cast<int>(carried_.size());
      carried_.clear();
    }
    for (int i = 0; i < kMaxMessagesPerReply; ++i) {
      const std::optional<std::string> m = message();
      if (!m) return false;
      if (*m == Wire(kMenu)) {
        remember("< the menu");
        ++out_.quits;
        room_ = -1;
        return true;
      }
      if (!isBroadcast(*m)) return fault("QUIT answered otherwise than with the menu", *m);
      ++out_.broadcasts;
    }
    return fault("no menu after QUIT", "");
  }

  // Option 3 of the menu: the goodbye, and the server closes.
  bool leave() {
    if (!send("3")) return false;
    const std::string bye = c_->ReadUntil(kWireByeBye, kWait);
    if (bye != kWireByeBye) return fault("option 3 answered otherwise", bye);
    if (!c_->WaitClosed(kWait)) return fault("still open after the goodbye", "");
    return true;
  }

  bool command() {
    const int roll = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (roll < 30) return move(std::uniform_int_distribution<int>(0, kDirectionCount - 1)(rng_));
    if (roll < 46) return get();
    if (roll < 58) return drop();
    if (roll < 64) return inventory();
    if (roll < 72) return look();
    if (roll < 79) {
      const std::string words =
          "chaos " + std::to_string(out_.commands) + " from " + nameOf(index_);
      return ask("say " + words, {Wire("[YELLOW]You say: " + words)}).has_value();
    }
    if (roll < 85) return ask("sneeze", {Wire("You sneeze. Aaahhhccchhhooo!")}).has_value();
    if (roll < 92) return who();
    if (roll < 93) return ask("xyzzy", {Wire("[RED]Eh?")}).has_value();
    if (roll < 94) return getAll();
    if (roll < 95) return dropAll();
    if (requits(index_) && out_.reentries < 2) {
      if (!quit() || !enter()) return false;
      ++out_.reentries;
      return true;
    }
    return look();
  }

  // The first step toward the nearest place not yet visited, if any.
  std::optional<int> towardUnvisited(const std::set<int>& visited) const {
    std::array<int, kPlaceCount> firstStep;
    firstStep.fill(-1);
    std::queue<int> frontier;
    frontier.push(room_);
    std::set<int> reached{room_};
    while (!frontier.empty()) {
      const int p = frontier.front();
      frontier.pop();
      if (!visited.contains(p)) return firstStep[p];
      for (int d = 0; d < kDirectionCount; ++d) {
        const int to = kExits[p][d];
        if (to < 0 || !reached.insert(to).second) continue;
        firstStep[to] = p == room_ ? d : firstStep[p];
        frontier.push(to);
      }
    }
    return std::nullopt;
  }

  const int index_;
  const int port_;
  tally& out_;
  std::mt19937 rng_;
  std::optional<Connection> c_;        // from the login on
  int room_ = -1;                      // where the player stands; -1 at the menu
  std::vector<std::string> carried_;   // item names, in the order picked up
  std::vector<std::string> seenHere_;  // what the last look here listed
  std::string last_;                   // the last line sent
  std::deque<std::string> history_;    // the last lines sent and replies, for faults
};

// Each key whose count differs between the two maps, with both counts.
template <typename Count>
std::vector<std::string> differences(const std::map<std::string, Count>& got,
                                     const std::map<std::string, Count>& want) {
  std::set<std::string> keys;
  for (const auto& [k, n] : got) keys.insert(k);
  for (const auto& [k, n] : want) keys.insert(k);
  std::vector<std::string> out;
  for (const std::string& k : keys) {
    const auto g = got.find(k);
    const auto w = want.find(k);
    const Count gn = g == got.end() ? Count{} : g->second;
    const Count wn = w == want.end() ? Count{} : w->second;
    if (gn != wn) {
      out.push_back("\"" + Printable(k) + "\": " + std::to_string(gn) + ", not " +
                    std::to_string(wn));
    }
  }
  return out;
}

TEST(Chaos, RandomPlayKeepsEveryReplyAndEveryItem) {
  ServerOptions options;
  options.files["chaos.trj"] = world();
  for (int p = 0; p <= kObserver; ++p) {
    AddPlayers(options, {{accountOf(p), passwordOf(p), nameOf(p)}});
  }
  options.startTimeout = kWait;
  Server server(options);
  ASSERT_TRUE(server.started());

  // The observer logs in first and waits at the menu: its connection's name
  // is then no other's.
  std::vector<tally> tallies(kPlayers + 1);
  session observer(kObserver, server.port(), tallies[kObserver]);
  ASSERT_TRUE(observer.login());

  const auto began = Clock::now();
  {
    std::latch everyoneIn(kPlayers);
    std::vector<std::jthread> players;
    for (int p = 0; p < kPlayers; ++p) {
      players.emplace_back([&, p] { session(p, server.port(), tallies[p]).play(everyoneIn); });
    }
  }  // joins every player
  RecordProperty("play_ms", static_cast<int>(
                                std::chrono::duration_cast<Millis>(Clock::now() - began).count()));

  tally sum;
  bool clean = true;  // every session went as planned
  for (int p = 0; p < kPlayers; ++p) {
    SCOPED_TRACE(nameOf(p));
    EXPECT_TRUE(tallies[p].finished);
    EXPECT_THAT(tallies[p].faults, testing::IsEmpty());
    clean = clean && tallies[p].finished && tallies[p].faults.empty();
    sum.commands += tallies[p].commands;
    sum.broadcasts += tallies[p].broadcasts;
    sum.moves += tallies[p].moves;
    sum.pickups += tallies[p].pickups;
    sum.drops += tallies[p].drops;
    sum.reentries += tallies[p].reentries;
    sum.crowds += tallies[p].crowds;
  }
  RecordProperty("commands", sum.commands);
  RecordProperty("broadcasts", sum.broadcasts);
  RecordProperty("moves", sum.moves);
  RecordProperty("pickups", sum.pickups);
  RecordProperty("drops", sum.drops);
  RecordProperty("reentries", sum.reentries);
  RecordProperty("crowds", sum.crowds);
  // Otherwise the counts below would prove little.
  EXPECT_GT(sum.moves, 0);
  EXPECT_GT(sum.pickups, 0);
  EXPECT_GT(sum.drops, 0);
  EXPECT_GT(sum.reentries, 0);
  ASSERT_TRUE(server.WaitForLog("Clean player exit, socket closed for: ", kWait, kPlayers));

  const std::map<std::string, int> picked = observer.collect();
  EXPECT_TRUE(tallies[kObserver].finished);
  EXPECT_THAT(tallies[kObserver].faults, testing::IsEmpty());
  if (tallies[kObserver].faults.empty()) {
    std::map<std::string, int> want;
    for (const item& i : kItems) want[std::string(i.name)] = 1;
    EXPECT_THAT(differences(picked, want), testing::IsEmpty())
        << "how often each item was picked up in the final walk";
  }
  clean = clean && tallies[kObserver].finished && tallies[kObserver].faults.empty();

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitForExit(kWait), 0);

  const std::vector<std::string> messages = server.LogMessages();
  for (const std::string& line : server.LogLines()) {
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("ThreadSanitizer")));
    EXPECT_THAT(line, testing::Not(testing::HasSubstr("WARNING")));
  }
  // A session that failed ended its connection at some odd moment, which
  // leaves lines its tally does not account for; its own failure says more.
  if (!clean) return;

  // The log after start-up: only what these connections explain, each line
  // as often as they explain it.
  const auto listening = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("Accepting connections on: ");
  });
  ASSERT_NE(listening, messages.end());
  const std::vector<std::string> served(listening + 1, messages.end());
  std::map<std::string, std::size_t> explained;  // by line
  for (int p = 0; p <= kObserver; ++p) {
    const tally& t = tallies[p];
    for (const std::string_view what : {"Connection from: ", "Successful login: ", "Logout: ",
                                        "Clean player exit, socket closed for: "}) {
      ++explained[std::string(what) + t.peer];
    }
    // The player file, loaded at the login: a record without aliases or
    // description.
    for (const std::string& loaded :
         {"Property \":data:\" not found. Defaulting to empty string"s,
          "Property \"aliases\" not found. Defaulting to empty list"s, "Loaded: PLAYER (PLAYER)"s,
          "Init: " + nameOf(p) + " (PLAYER, PLAYER)"}) {
      ++explained[loaded];
    }
    explained[nameOf(p) + " is quiting"] += static_cast<std::size_t>(t.quits);
  }
  explained["Shutdown requested"] = 1;
  explained["Tarnhold server ending"] = 1;
  std::map<std::string, std::size_t> comms;  // the errors of dropped connections, by peer
  std::map<std::string, std::size_t> found;
  for (const std::string& line : served) {
    constexpr std::string_view kComms = "Comms error for: ";
    if (line.starts_with(kComms)) {
      ++comms[line.substr(kComms.size(), line.find(", ") - kComms.size())];
    } else {
      ++found[line];
    }
  }
  EXPECT_THAT(differences(found, explained), testing::IsEmpty()) << "log lines after start-up";
  std::map<std::string, std::size_t> wantComms;
  for (int p = 0; p < kPlayers; ++p) {
    if (dropsConnection(p)) wantComms[tallies[p].peer] = 1;
  }
  EXPECT_THAT(differences(comms, wantComms), testing::IsEmpty())
      << "\"Comms error\" lines, by connection";
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.back(), "Tarnhold server ending");
}

}  // namespace
}  // namespace tarnhold::e2e
