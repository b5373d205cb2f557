#pragma once

// Locations: the places of the world. Each is a thing that holds other
// things in an inventory, has up to ten one-way exits and carries its own
// lock. Basic is an ordinary place; Start is a Basic that also enters itself
// in the start list when it is loaded.
//
// Thread safety: each location's contents, and everything in them (items,
// mobiles, players, what they carry, their current location), are guarded
// by that location's lock (Lock/Unlock). Lock order: the logged-in accounts,
// then location locks in descending UniqueId, then the player list, then a
// client's write lock. Exits, the start list and the direction tables are
// written only while the world loads and read freely afterwards.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/messaging/messaging.h"
#include "utils/sync/mutex.h"
#include "utils/uid/uid.h"

namespace tarnhold::location {

using direction = std::uint8_t;
inline constexpr int kDirections = 10;
inline constexpr int kCrowd = 10;  // Crowded at this many things

// "North" ... "Down", indexed by direction.
[[nodiscard]] std::string_view LongName(direction d);
// The direction for a short name ("N" ... "D", exact case), or -1.
[[nodiscard]] int ShortIndex(std::string_view shortName);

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

class Basic : public thing::Thing, public inventory::Inventory, public virtual Interface {
 public:
  void Unmarshal(recordjar::Decoder& d) override;
  void Init(recordjar::Decoder& d, const recordjar::Refs& refs) override;
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "location.Basic"; }

  // Relocates a locateable thing to here, then adds it.
  void Add(const thing::Ptr& t) override;
  // Relocates a locateable thing to nowhere, then removes it.
  void Remove(const thing::Ptr& t) override;
  [[nodiscard]] bool Crowded() const override { return Length() >= kCrowd; }
  void LinkExit(direction d, Ptr to) override;
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override;
  // Taken and released in separate calls by the command cycle, through the
  // lock set; the pairing is the cycle's, not this scope's.
  void Lock() override ACQUIRE(mutex_) { mutex_.Lock(); }
  void Unlock() override RELEASE(mutex_) { mutex_.Unlock(); }
  [[nodiscard]] std::string String() const override;

  bool Process(command::Command& cmd) override;
  bool look(command::Command& cmd) override;
  bool exits(command::Command& cmd);
  bool move(command::Command& cmd, direction d);

  // This location as a shared location reference.
  [[nodiscard]] Ptr SelfLocation();

 private:
  std::array<Ptr, kDirections> directionalExits_;
  sync::Mutex mutex_;
};

class Start : public Basic {
 public:
  // Reads the location, then appends it to the start list.
  void Unmarshal(recordjar::Decoder& d) override;
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "location.Start"; }
};

// A start location chosen uniformly at random; nullptr when none was loaded.
// Safe from several threads.
[[nodiscard]] Ptr GetStart();
// How many start locations were loaded.
[[nodiscard]] int StartCount();

}  // namespace tarnhold::location
