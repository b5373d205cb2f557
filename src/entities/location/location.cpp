/*
 * Implements the places of the world: loading them from records, linking them through a table of
 * exits indexed by direction number, and answering commands given inside them. Unmarshal reads a
 * record, and Init later turns its exit names into pointers, once the other records exist to refer
 * to. At run time Process sends a verb to look, exits or move, and move hands the issuer from one
 * location's inventory to another's. Start locations also join a process-wide list from which
 * GetStart draws.
 */
#include "entities/location/location.h"

#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "utils/log/log.h"
#include "utils/text/text.h"

namespace tarnhold::location {

namespace {

constexpr std::string_view directionLongNames[kDirections] = {
    "North", "Northeast", "East", "Southeast", "South",
    "Southwest", "West", "Northwest", "Up", "Down"};

// The map is allocated once and not deleted, so it stays usable while other statics are destroyed.
// The transparent comparator lets ShortIndex search with a string_view without building a string.
const std::map<std::string, direction, std::less<>>& directionShortIndex() {
  static const auto* index = [] {
    auto* m = new std::map<std::string, direction, std::less<>>;
    const std::pair<const char*, direction> table[kDirections] = {
        {"N", 0}, {"NE", 1}, {"E", 2}, {"SE", 3}, {"S", 4},
        {"SW", 5}, {"W", 6}, {"NW", 7}, {"U", 8}, {"D", 9}};
    for (const auto& [name, d] : table) m->emplace(name, d);
    return m;
  }();
  return *index;
}

// Written only while the world loads; read freely afterwards.
std::vector<Ptr>& start() {
  static auto* list = new std::vector<Ptr>;
  return *list;
}

[[maybe_unused]] const bool registered = [] {
  (void)directionShortIndex();
  recordjar::RegisterUnmarshaler("basic", std::make_shared<Basic>());
  recordjar::RegisterUnmarshaler("start", std::make_shared<Start>());
  return true;
}();

}  // namespace

std::string_view LongName(direction d) {
  return d < kDirections ? directionLongNames[d] : std::string_view();
}

// Matching is exact: "NE" gives 1, while "ne" and "NORTH" give -1.
int ShortIndex(std::string_view shortName) {
  const auto& index = directionShortIndex();
  const auto it = index.find(shortName);
  return it == index.end() ? -1 : it->second;
}

void Basic::Unmarshal(recordjar::Decoder& d) { Thing::Unmarshal(d); }

// An exit is skipped silently if its reference is unknown, is not a location, or has an unknown
// direction. If a direction occurs twice, the later usable pair wins.
void Basic::Init(recordjar::Decoder& d, const recordjar::Refs& refs) {
  for (const auto& pair : d.PairList("exits")) {
    const auto it = refs.find(pair.second);
    if (it == refs.end()) continue;
    auto to = std::dynamic_pointer_cast<location::Interface>(it->second);
    if (!to) continue;
    const int dir = ShortIndex(pair.first);
    if (dir < 0) continue;
    directionalExits_[static_cast<std::size_t>(dir)] = std::move(to);
  }
}

std::shared_ptr<recordjar::Unmarshaler> Basic::New() const {
  return std::make_shared<Basic>();
}

// Requires that a shared_ptr already owns this object.
Ptr Basic::SelfLocation() {
  return std::dynamic_pointer_cast<location::Interface>(shared_from_this());
}

// Add and Remove keep two records in step: the thing's own link to its location and this
// inventory. Changing only one would make Process misjudge where an issuer stands.
void Basic::Add(const thing::Ptr& t) {
  if (!t) return;
  if (auto* l = dynamic_cast<Locateable*>(t.get())) l->Relocate(SelfLocation());
  Inventory::Add(t);
}

void Basic::Remove(const thing::Ptr& t) {
  if (!t) return;
  if (auto* l = dynamic_cast<Locateable*>(t.get())) l->Relocate(nullptr);
  Inventory::Remove(t);
}

void Basic::LinkExit(direction d, Ptr to) {
  if (d < kDirections) directionalExits_[d] = std::move(to);
}

// Responders share one text, formatted and coloured once; other broadcasters get the raw format
// and values.
void Basic::Broadcast(const thing::Things& omit, std::string_view format,
                      const format::Values& any) {
  const std::string message =
      text::Colorize(format::Format(std::string("\n").append(format), any));
  for (const auto& t : List(omit)) {
    // Responder must be tested first. A Player is both, and its Broadcast calls its location's
    // Broadcast, so the reverse order would recurse without end.
    if (auto* r = dynamic_cast<messaging::Responder*>(t.get())) {
      r->Respond(message, {});
    } else if (auto* b = dynamic_cast<messaging::Broadcaster*>(t.get())) {
      b->Broadcast(omit, format, any);
    }
  }
}

std::string Basic::String() const {
  std::string names;
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (!directionalExits_[d]) continue;
    if (!names.empty()) names += ", ";
    names += directionLongNames[d];
  }
  if (names.empty()) return "[CYAN]You can see no immediate exits from here.";
  return "[CYAN]You can see exits: [YELLOW]" + names;
}

bool Basic::Process(command::Command& cmd) {
  if (Inventory::Process(cmd)) return true;
  if (auto* l = dynamic_cast<Locateable*>(cmd.Issuer.get())) {
    const Ptr here = l->Locate();
    // A locateable issuer standing elsewhere gets no answer to the verbs below, though the things
    // here have already been offered the command.
    if (!here || !here->IsAlso(*this)) return false;
  }
  const std::string& verb = cmd.Verb;
  if (verb == "L" || verb == "LOOK") return look(cmd);
  if (verb == "EX" || verb == "EXITS") return exits(cmd);
  // The numbers index directionalExits_, so they must agree with directionLongNames and
  // directionShortIndex.
  static const std::map<std::string, direction, std::less<>>* moves = [] {
    auto* m = new std::map<std::string, direction, std::less<>>;
    const std::pair<const char*, direction> table[] = {
        {"N", 0}, {"NORTH", 0}, {"NE", 1}, {"NORTHEAST", 1},
        {"E", 2}, {"EAST", 2}, {"SE", 3}, {"SOUTHEAST", 3},
        {"S", 4}, {"SOUTH", 4}, {"SW", 5}, {"SOUTHWEST", 5},
        {"W", 6}, {"WEST", 6}, {"NW", 7}, {"NORTHWEST", 7},
        {"U", 8}, {"UP", 8}, {"D", 9}, {"DOWN", 9}};
    for (const auto& [name, d] : table) m->emplace(name, d);
    return m;
  }();
  const auto it = moves->find(verb);
  if (it != moves->end()) return move(cmd, it->second);
  return false;
}

bool Basic::look(command::Command& cmd) {
  std::string things;
  if (Crowded()) {
    things = "[GREEN]You can see a crowd here.\n";
  } else {
    std::string lines;
    for (const auto& t : List({cmd.Issuer})) {
      if (!lines.empty()) lines += '\n';
      lines += "You can see " + t->Name() + " here.";
    }
    if (!lines.empty()) things = "[GREEN]" + lines + "\n";
  }
  // A non-empty list ends in its own newline, so one blank line precedes the exits whether or not
  // anything is listed.
  cmd.Respond("[CYAN]%s\n[WHITE]%s\n%s\n%s",
              {Name(), Description(), std::move(things), String()});
  return true;
}

bool Basic::exits(command::Command& cmd) {
  cmd.Respond("%s", {String()});
  return true;
}

// Indexes without a range check, so d must be below kDirections; the table in Process yields only
// 0 to 9.
bool Basic::move(command::Command& cmd, direction d) {
  const Ptr to = directionalExits_[d];
  if (!to) {
    cmd.Respond("[RED]You can't go %s from here!", {LongName(d)});
    return true;
  }
  // Nothing may change before the destination's lock is held. This attempt only asks for the lock
  // and returns true, and the move happens when the command is processed again with both locations
  // locked.
  if (!cmd.CanLock(*to)) {
    cmd.AddLock(to);
    return true;
  }
  const std::string name = cmd.Issuer->Name();
  Remove(cmd.Issuer);
  // Crowding is judged after the issuer has left here and, below, after it has arrived there.
  if (!Crowded()) {
    Broadcast({cmd.Issuer}, "[YELLOW]You see %s go %s.", {name, LongName(d)});
  }
  to->Add(cmd.Issuer);
  if (!to->Crowded()) {
    to->Broadcast({cmd.Issuer}, "[YELLOW]You see %s walk in.", {name});
  }
  return to->look(cmd);
}

// The base part is read first, so the list receives a location whose record has been read; its
// exits are still unresolved until Init.
void Start::Unmarshal(recordjar::Decoder& d) {
  Basic::Unmarshal(d);
  start().push_back(SelfLocation());
}

std::shared_ptr<recordjar::Unmarshaler> Start::New() const {
  return std::make_shared<Start>();
}

Ptr GetStart() {
  const auto& list = start();
  if (list.empty()) return nullptr;
  // One generator for the process, behind its own lock: a generator per
  // thread would cost every one of thousands of connection threads its state.
  static std::mutex* mu = new std::mutex;
  static std::mt19937_64* rng = new std::mt19937_64(std::random_device{}());
  // The empty check above keeps size() - 1 from wrapping round. With three starts the range is 0
  // to 2.
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  // Drawing changes the generator's state, so the lock must cover the pick.
  std::lock_guard<std::mutex> lock(*mu);
  return list[pick(*rng)];
}

int StartCount() { return static_cast<int>(start().size()); }

}  // namespace tarnhold::location
