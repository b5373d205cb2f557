/*
 * Links a place to its neighbours when the world loads, then answers the commands given there. A
 * command goes first to the things in the place, then to its own look, exits and movement verbs,
 * the latter ending with a look at the destination. Add and Remove keep a thing's own location
 * link in step with the contents, so every move goes through them rather than through Inventory
 * directly.
 */
#include "entities/location/basic.h"

#include <utility>

#include "utils/recordjar/cast.h"
#include "utils/text/text.h"

namespace tarnhold::location {

namespace {

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("basic", std::make_shared<Basic>());
  return true;
}();

}  // namespace

// An exit is dropped, and loading goes on, when its reference is unknown, its target is not a
// location or its key is not an exact short name: "N" fills slot 0, "North" gives -1 and is
// skipped.
void Basic::Init(recordjar::Decoder& d, const recordjar::Refs& refs) {
  for (const auto& pair : d.PairList("exits")) {
    const auto it = refs.find(pair.second);
    if (it == refs.end()) continue;
    auto to = recordjar::CachedPointerCast<location::Interface>(it->second);
    if (!to) continue;
    const int dir = ShortIndex(pair.first);
    if (dir < 0) continue;
    directionalExits_[static_cast<std::size_t>(dir)] = std::move(to);
  }
}

std::shared_ptr<recordjar::Unmarshaler> Basic::New() const { return std::make_shared<Basic>(); }

// The place must already be owned by a shared_ptr, or shared_from_this throws.
Ptr Basic::SelfLocation() {
  return std::dynamic_pointer_cast<location::Interface>(shared_from_this());
}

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

void Basic::Broadcast(const thing::Things& omit, std::string_view format,
                      const format::Values& any) {
  const std::string message = text::Colorize(format::Format(std::string("\n").append(format), any));
  Deliver(omit, message, format, any);
}

std::string Basic::String() const {
  std::string names;
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (!directionalExits_[d]) continue;
    if (!names.empty()) names += ", ";
    names += LongName(static_cast<direction>(d));
  }
  if (names.empty()) return "[CYAN]You can see no immediate exits from here.";
  return "[CYAN]You can see exits: [YELLOW]" + names;
}

bool Basic::Process(command::Command& cmd) {
  if (Inventory::Process(cmd)) return true;
  // A locateable issuer standing elsewhere gets no answer from this place, though the things in it
  // were still asked.
  if (auto* l = dynamic_cast<Locateable*>(cmd.Issuer.get())) {
    const Ptr here = l->Locate();
    if (!here || !here->IsAlso(*this)) return false;
  }
  const std::string& verb = cmd.Verb;
  if (verb == "L" || verb == "LOOK") return look(cmd);
  if (verb == "EX" || verb == "EXITS") return exits(cmd);
  if (const int d = MoveIndex(verb); d >= 0) return move(cmd, static_cast<direction>(d));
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
  // The list of things ends in its own line feed, so one blank line precedes the exits whether or
  // not the list is empty.
  cmd.Respond("[CYAN]%s\n[WHITE]%s\n%s\n%s", {Name(), Description(), std::move(things), String()});
  cmd.Room(roomInfo());
  return true;
}

sender::RoomInfo Basic::roomInfo() const {
  sender::RoomInfo room{UniqueId(), text::StripTags(Name()), {}};
  for (std::size_t d = 0; d < kDirections; ++d) {
    if (!directionalExits_[d]) continue;
    room.exits.push_back({std::string(kDirectionNames[d].shortName),
                          std::string(kDirectionNames[d].longName),
                          directionalExits_[d]->UniqueId()});
  }
  return room;
}

bool Basic::exits(command::Command& cmd) {
  cmd.Respond("%s", {String()});
  return true;
}

bool Basic::move(command::Command& cmd, direction d) {
  const Ptr to = directionalExits_[d];
  if (!to) {
    cmd.Respond("[RED]You can't go %s from here!", {LongName(d)});
    return true;
  }
  // This comes before any change, because the whole command runs again once the destination's lock
  // is added.
  if (!cmd.CanLock(*to)) {
    cmd.AddLock(to);
    return true;
  }
  const std::string name = cmd.Issuer->Name();
  Remove(cmd.Issuer);
  // Crowding is judged after the change on both sides: leaving a place of ten is announced to the
  // nine left, while arriving as the tenth is silent.
  if (!Crowded()) {
    Broadcast({cmd.Issuer}, "[YELLOW]You see %s go %s.", {name, LongName(d)});
  }
  to->Add(cmd.Issuer);
  if (!to->Crowded()) {
    to->Broadcast({cmd.Issuer}, "[YELLOW]You see %s walk in.", {name});
  }
  return to->look(cmd);
}

}  // namespace tarnhold::location
