#pragma once

// Inventory: the ordered things a location or a mobile holds, without
// duplicates (identity is the UID, never the name), in insertion order.
//
// Add, Contains and Remove take constant time on average, however many
// things are held: a location may hold tens of thousands of copies of one
// item. List and Process walk the contents in order.
//
// Thread safety: none of its own. A location's inventory is used only under
// that location's lock; a mobile's only by commands that hold the lock of the
// location where the mobile stands.

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/uid/uid.h"

namespace tarnhold::inventory {

// The inventory interface: what item commands use to move things between
// containers.
class Interface {
 public:
  virtual ~Interface() = default;
  // Appends `t` unless it is already held.
  virtual void Add(const thing::Ptr& t) = 0;
  [[nodiscard]] virtual bool Contains(const thing::Ptr& t) const = 0;
  // A new list of the contents in order, less the omitted things; each
  // omitted thing suppresses at most one entry.
  [[nodiscard]] virtual thing::Things List(const thing::Things& omit = {}) const = 0;
  // Takes `t` out if held.
  virtual void Remove(const thing::Ptr& t) = 0;
};

// REQUIRES: a held thing keeps its UID for as long as it is held (a UID
// changes only when a thing is unmarshalled, before it is shared).
class Inventory : public virtual Interface {
 public:
  void Add(const thing::Ptr& t) override;
  [[nodiscard]] bool Contains(const thing::Ptr& t) const override;
  [[nodiscard]] thing::Things List(const thing::Things& omit = {}) const override;
  void Remove(const thing::Ptr& t) override;
  // Offers `cmd` to each held thing except the issuer, over a snapshot taken
  // at the start, until one handles it.
  bool Process(command::Command& cmd);
  [[nodiscard]] int Length() const { return static_cast<int>(slot_.size()); }
  // The entries' storage; 0 once the last entry has been removed.
  [[nodiscard]] std::size_t capacityForTesting() const { return entries_.capacity(); }

 private:
  // Position of `t` in entries_, or -1.
  [[nodiscard]] long find(const uid::Interface& t) const;
  // Closes the holes left by Remove, keeping the order.
  void compact();

  // The held things in insertion order. Remove leaves a hole (nullptr) in
  // place of the entry; holes are skipped by every walk and closed once they
  // make up half of the entries.
  thing::Things entries_;
  // From the UID of each held thing to its position in entries_.
  std::unordered_map<uid::UID, std::size_t> slot_;
};

}  // namespace tarnhold::inventory
