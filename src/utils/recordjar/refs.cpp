/*
 * Builds a hash table from refs to entities in two stages and answers lookups in it. RefsBuilder
 * appends each new ref to an entry vector and records its position in a linearly probed slot
 * table. Build then sorts positions rather than entries, so places handed out by Set stay valid in
 * the finished Refs, and moves the entries and slots over. Nothing is ever removed singly, so a
 * probe may stop at the first empty slot.
 */
#include "utils/recordjar/refs.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace tarnhold::recordjar {

namespace {

std::size_t hashOf(std::string_view ref) { return std::hash<std::string_view>()(ref); }

// The slots for `n` entries: a power of two, at least twice `n`.
std::size_t capacityFor(std::size_t n) {
  // For example, 8 entries get 16 slots and 9 get 32.
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  return capacity;
}

// The first eight bytes of `ref`, zero-padded, as a number whose order is
// their byte order: two refs whose keys differ are in the order of their
// keys; equal keys say nothing.
std::uint64_t sortKey(std::string_view ref) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, ref.data(), std::min<std::size_t>(ref.size(), sizeof bytes));
  std::uint64_t key = 0;
  // The first byte ends up most significant on any machine: "AB" gives 0x4142000000000000.
  for (const unsigned char b : bytes) key = key << 8 | b;
  return key;
}

}  // namespace

Refs::Refs(std::vector<value_type> entries) {
  RefsBuilder b(entries.size());
  // A repeated ref keeps the place of its first entry but takes the later entity.
  for (value_type& e : entries) b.Set(e.first, std::move(e.second));
  *this = std::move(b).Build();
}

Refs::const_iterator Refs::find(std::string_view ref) const {
  // An empty Refs has no slots, and the mask below would wrap around.
  if (slots_.empty()) return end();
  const std::size_t mask = slots_.size() - 1;
  // Ends even for an unknown ref, since at least half the slots are empty.
  for (std::size_t slot = hashOf(ref) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t at = slots_[slot] - 1;
    if (entries_[at].first == ref) return AtPlace(at);
  }
  return end();
}

const std::shared_ptr<Unmarshaler>& Refs::at(std::string_view ref) const {
  const auto it = find(ref);
  if (it == end()) throw std::out_of_range("recordjar::Refs::at: no ref " + std::string(ref));
  return it->second;
}

RefsBuilder::RefsBuilder(std::size_t expected) {
  entries_.reserve(expected);
  hashes_.reserve(expected);
  slots_.assign(capacityFor(expected), 0);
}

std::size_t RefsBuilder::slotOf(std::string_view ref, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    const std::size_t at = slots_[slot] - 1;
    if (hashes_[at] == hash && entries_[at].first == ref) return slot;
    slot = (slot + 1) & mask;
  }
  return slot;
}

void RefsBuilder::grow() {
  slots_.assign(slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  // Entries keep their places; the stored hashes spare rehashing, and as refs are distinct, none
  // need comparing.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = hashes_[i] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::pair<std::size_t, bool> RefsBuilder::Set(std::string_view ref,
                                              std::shared_ptr<Unmarshaler> u) {
  const std::size_t hash = hashOf(ref);
  std::size_t slot = slotOf(ref, hash);
  if (slots_[slot] != 0) {
    const std::size_t place = slots_[slot] - 1;
    entries_[place].second = std::move(u);
    return {place, false};
  }
  // With 16 slots the ninth new ref grows the table: 2 * 9 > 16. Growing moves the slots, so the
  // one found above must be looked up again.
  if (2 * (entries_.size() + 1) > slots_.size()) {
    grow();
    slot = slotOf(ref, hash);
  }
  entries_.emplace_back(std::string(ref), std::move(u));
  hashes_.push_back(hash);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return {entries_.size() - 1, true};
}

Refs RefsBuilder::Build() && {
  // Sorted by the refs' first bytes as numbers, the whole refs compared
  // only where those are equal: most comparisons never leave the table.
  struct keyed {
    std::uint64_t key;
    std::uint32_t at;
  };
  std::vector<keyed> order(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    order[i] = {sortKey(entries_[i].first), static_cast<std::uint32_t>(i)};
  }
  // Must run before entries_ is moved out, as ties read the refs there.
  std::sort(order.begin(), order.end(), [this](const keyed& a, const keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return entries_[a.at].first < entries_[b.at].first;
  });
  Refs refs;
  refs.order_.resize(order.size());
  refs.rank_.resize(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    refs.order_[k] = order[k].at;
    // The inverse of order_: order {2, 0, 1} gives rank {1, 2, 0}.
    refs.rank_[order[k].at] = static_cast<std::uint32_t>(k);
  }
  refs.entries_ = std::move(entries_);
  if (!refs.entries_.empty()) refs.slots_ = std::move(slots_);
  entries_.clear();
  hashes_.clear();
  // Leaves the builder ready for another Set, whose probing needs a table that isn't empty.
  slots_.assign(capacityFor(0), 0);
  return refs;
}

}  // namespace tarnhold::recordjar
