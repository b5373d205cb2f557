#pragma once

// Basic: an ordinary place, registered as the record type "basic".
//
// Thread safety: as for every location (interface.h), its contents are
// guarded by its own lock; its exits are written only while the world loads.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "entities/location/interface.h"
#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace tarnhold::location {

class Basic : public thing::Thing, public inventory::Inventory, public virtual Interface {
 public:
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
  // The reply and then the room data: its UID, its name and its exits.
  bool look(command::Command& cmd) override;
  bool exits(command::Command& cmd);
  bool move(command::Command& cmd, direction d);

  // This location as a shared location reference.
  [[nodiscard]] Ptr SelfLocation();

 private:
  // What a look hands the looker's client beside its text.
  [[nodiscard]] sender::RoomInfo roomInfo() const;

  std::array<Ptr, kDirections> directionalExits_;
  // Guards this location's contents. Lock order: the logged-in accounts,
  // then location locks in descending UniqueId, then the player list, then
  // a client's write lock.
  sync::Mutex mutex_;
};

}  // namespace tarnhold::location
