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
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/format/format.h"
#include "utils/messaging/messaging.h"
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
  // Offers `cmd` to each held handler except the issuer, in insertion order,
  // over a snapshot taken at the start, until one handles it. A handler
  // whose OthersVerbs lack the command's verb is passed over without being
  // called. The handlers called may change this inventory: what they add is
  // not offered this time, what they take out is still offered (and kept
  // alive until the offering ends). REQUIRES: this inventory outlives the
  // call.
  bool Process(command::Command& cmd);
  // Delivers to each held thing not in `omit` (each omitted thing
  // suppresses at most one entry), in insertion order: a Responder is sent
  // `message` with no values, a Broadcaster that is no Responder is handed
  // `omit`, `format` and `any`; other things are passed over. Goes over a
  // snapshot taken at the start, as Process does, with the same guarantees
  // when a receiver changes this inventory. REQUIRES: this inventory
  // outlives the call.
  void Deliver(const thing::Things& omit, std::string_view message, std::string_view format,
               const format::Values& any);
  [[nodiscard]] int Length() const { return static_cast<int>(live_); }
  // The entries' storage; 0 once the last entry has been removed.
  [[nodiscard]] std::size_t capacityForTesting() const { return entries_.capacity(); }

 private:
  struct entry {
    thing::Ptr thing;   // nullptr: a hole
    uid::UID uid;       // the thing's
    std::uint64_t seq;  // when it was added: larger is later
    int group;          // its handler's place in groups_, or -1: no handler
    // What Deliver hands messages to, found once at Add: the thing as a
    // Responder, else as a Broadcaster, else neither (both nullptr).
    messaging::Responder* responder;
    messaging::Broadcaster* broadcaster;
  };
  // A receiver as Deliver sees it.
  struct receiver {
    messaging::Responder* responder;
    messaging::Broadcaster* broadcaster;
  };
  // Counts a Process or Deliver under way for as long as it lives, and cuts
  // the thread's snapshot buffer back to where that call's run began.
  template <typename T>
  class offering;
  // A handler as it is offered commands.
  struct offer {
    command::Interface* handler;  // nullptr: a hole
    thing::Interface* thing;      // the same object
    std::uint64_t seq;
  };
  // The held handlers with one set of OthersVerbs, in insertion order
  // (ascending seq). Holes as in entries_.
  struct group {
    const command::Verbs* verbs;  // nullptr: offered every command
    std::vector<offer> members;
    std::size_t live = 0;
  };

  // Position of `t` in entries_, or -1.
  [[nodiscard]] long find(const uid::Interface& t) const { return find(t.UniqueId()); }
  [[nodiscard]] long find(uid::UID uid) const;
  // Fills slot_ from entries_, or empties it when entries_ is short.
  void index();
  // Closes the holes left by Remove, keeping the order.
  void compact();

  // The held things in insertion order. Remove leaves a hole (nullptr) in
  // place of the entry; holes are skipped by every walk and closed once they
  // make up half of the entries.
  std::vector<entry> entries_;
  // From the UID of each held thing to its position in entries_, once
  // entries_ is longer than kScanned; a shorter one is searched from the
  // start, and holds no table (most hold a few things, and most of the
  // world's inventories are those of its locations).
  static constexpr std::size_t kScanned = 8;
  std::unordered_map<uid::UID, std::size_t> slot_;
  std::size_t live_ = 0;  // the entries that are no holes
  // The handlers among the entries, by verb set: a few groups (one per kind
  // of handler), so that a command is offered only to the groups that may
  // act on it, without a look at the others.
  std::vector<group> groups_;
  std::uint64_t nextSeq_ = 0;
  // How many Process and Deliver calls on this inventory are under way (nested ones
  // included), and the things taken out meanwhile, which their snapshots
  // still name: they are released when the outermost call ends.
  int offering_ = 0;
  thing::Things retired_;
};

}  // namespace tarnhold::inventory
