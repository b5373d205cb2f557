#pragma once

// Inventory: the ordered things a location or a mobile holds, without
// duplicates (identity is the UID, never the name), in insertion order.
//
// Thread safety: none of its own. A location's inventory is used only under
// that location's lock; a mobile's only by commands that hold the lock of the
// location where the mobile stands.

#include <cstddef>
#include <memory>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/command/command.h"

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

class Inventory : public virtual Interface {
 public:
  void Add(const thing::Ptr& t) override;
  [[nodiscard]] bool Contains(const thing::Ptr& t) const override;
  [[nodiscard]] thing::Things List(const thing::Things& omit = {}) const override;
  void Remove(const thing::Ptr& t) override;
  // Offers `cmd` to each held thing except the issuer, over a snapshot taken
  // at the start, until one handles it.
  bool Process(command::Command& cmd);
  [[nodiscard]] int Length() const { return static_cast<int>(contents_.size()); }
  // The entries' storage; 0 once the last entry has been removed. For tests
  // and diagnostics.
  [[nodiscard]] std::size_t capacity() const { return contents_.capacity(); }

 private:
  [[nodiscard]] int find(const uid::Interface& t) const;

  thing::Things contents_;
};

}  // namespace tarnhold::inventory
