#pragma once

// The location interface, the ten directions of its exits, and Locateable.
// Each location is a thing that holds other things in an inventory, has up
// to ten one-way exits and carries its own lock.
//
// Thread safety: each location's contents, and everything in them (items,
// mobiles, players, what they carry, their current location), are guarded
// by that location's lock (Lock/Unlock). Lock order: the logged-in accounts,
// then location locks in descending UniqueId, then the player list, then a
// client's write lock. Exits are written only while the world loads and
// read freely afterwards; the direction table is a constant.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/messaging/messaging.h"
#include "utils/uid/uid.h"

namespace tarnhold::location {

using direction = std::uint8_t;
inline constexpr int kDirections = 10;
inline constexpr int kCrowd = 10;  // Crowded at this many things

struct DirectionName {
  std::string_view shortName;  // "N"
  std::string_view longName;   // "North"
};

// The one table of directions, indexed by direction; every name and every
// movement verb comes from it.
inline constexpr std::array<DirectionName, kDirections> kDirectionNames = {{
    {"N", "North"},
    {"NE", "Northeast"},
    {"E", "East"},
    {"SE", "Southeast"},
    {"S", "South"},
    {"SW", "Southwest"},
    {"W", "West"},
    {"NW", "Northwest"},
    {"U", "Up"},
    {"D", "Down"},
}};

// "North" ... "Down", indexed by direction; empty for no direction.
[[nodiscard]] constexpr std::string_view LongName(direction d) {
  return d < kDirections ? kDirectionNames[d].longName : std::string_view();
}

// The direction for a short name ("N" ... "D", exact case), or -1.
[[nodiscard]] constexpr int ShortIndex(std::string_view shortName) {
  for (int d = 0; d < kDirections; ++d) {
    if (kDirectionNames[d].shortName == shortName) return d;
  }
  return -1;
}

// The direction a movement verb names: its short name or its long name in
// upper case ("N" or "NORTH"), exactly; -1 for any other verb.
[[nodiscard]] constexpr int MoveIndex(std::string_view verb) {
  const auto upperIs = [](std::string_view name, std::string_view upper) {
    if (name.size() != upper.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c =
          name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
      if (c != upper[i]) return false;
    }
    return true;
  };
  for (int d = 0; d < kDirections; ++d) {
    if (verb == kDirectionNames[d].shortName || upperIs(kDirectionNames[d].longName, verb)) {
      return d;
    }
  }
  return -1;
}

// The location interface.
class Interface : public virtual thing::Interface,
                  public virtual inventory::Interface,
                  public virtual uid::UIDLocker,
                  public virtual command::Interface,
                  public virtual messaging::Broadcaster {
 public:
  // Sends the formatted, colourised message, with a line feed in front, at
  // once to every Responder here not in `omit`; a Broadcaster here that is
  // no Responder is handed `omit`, `format` and `any` unchanged.
  // REQUIRES: this location's lock is held.
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override = 0;
  [[nodiscard]] virtual bool Crowded() const = 0;
  virtual void LinkExit(direction d, std::shared_ptr<Interface> to) = 0;
  // The exits line: "[CYAN]You can see exits: [YELLOW]North, Up" or
  // "[CYAN]You can see no immediate exits from here."
  [[nodiscard]] virtual std::string String() const = 0;
  virtual bool look(command::Command& cmd) = 0;
};

using Ptr = std::shared_ptr<Interface>;

// Things that know where they are: mobiles and players.
class Locateable {
 public:
  virtual ~Locateable() = default;
  [[nodiscard]] virtual Ptr Locate() const = 0;  // nullptr: nowhere
  virtual void Relocate(Ptr l) = 0;
};

}  // namespace tarnhold::location
