#pragma once

// The references of one jar: from each record's ref to the entity the first
// phase of loading made for it (loader.h), handed to every entity's Init.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnhold::recordjar {

class Unmarshaler;

// From reference (upper case) to the entity loaded from that record: made
// once, from all its entries, then only read. Iterates in byte order of the
// refs; a lookup is a hash and one comparison, however many refs a world
// holds.
//
// Thread safety: none of its own; being read-only once made, it may be read
// by several threads at once.
class Refs {
 public:
  using value_type = std::pair<std::string, std::shared_ptr<Unmarshaler>>;

  // Walks the entries in byte order of the refs.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Refs::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return *entry_; }
    pointer operator->() const { return entry_; }
    const_iterator& operator++() {
      *this = refs_->atRank(rank_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // REQUIRES: both iterate over the same Refs.
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.rank_ == b.rank_;
    }

   private:
    friend class Refs;
    const_iterator(const Refs* refs, std::size_t rank, const value_type* entry)
        : refs_(refs), rank_(rank), entry_(entry) {}

    const Refs* refs_ = nullptr;
    std::size_t rank_ = 0;  // the place in byte order; size() at the end
    const value_type* entry_ = nullptr;
  };
  using iterator = const_iterator;

  Refs() = default;
  // From `entries` in any order; of two entries with one ref, the later is
  // kept.
  explicit Refs(std::vector<value_type> entries);

  [[nodiscard]] const_iterator begin() const { return atRank(0); }
  [[nodiscard]] const_iterator end() const { return atRank(entries_.size()); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // The entry of `ref`, or end().
  [[nodiscard]] const_iterator find(std::string_view ref) const;
  [[nodiscard]] std::size_t count(std::string_view ref) const { return find(ref) != end() ? 1 : 0; }
  // The entity of `ref`; throws std::out_of_range when there is none.
  [[nodiscard]] const std::shared_ptr<Unmarshaler>& at(std::string_view ref) const;
  // The entry of the ref at `place` among those set (RefsBuilder::Set).
  [[nodiscard]] const_iterator AtPlace(std::size_t place) const {
    return {this, rank_[place], &entries_[place]};
  }

 private:
  friend class RefsBuilder;

  [[nodiscard]] const_iterator atRank(std::size_t rank) const {
    return {this, rank, rank < order_.size() ? &entries_[order_[rank]] : nullptr};
  }

  // In the order they were set, as the records that made them stand in the
  // file: records mostly refer to others near them, whose entries are then
  // near in memory too.
  std::vector<value_type> entries_;
  // Open addressing over entries_: per slot the position of an entry plus
  // one, or 0 for none; a power of two in size, at most half full.
  std::vector<std::uint32_t> slots_;
  // The positions of the entries in byte order of their refs, and per
  // entry its place in that order.
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> rank_;
};

// No place among the refs.
inline constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

// The entries of a Refs, gathered one at a time.
//
// Thread safety: none; used by one thread.
class RefsBuilder {
 public:
  // Room for `expected` refs without growing.
  explicit RefsBuilder(std::size_t expected = 0);
  // Sets the entity of `ref`. Returns the ref's place among those set (in
  // the order they were first set) and whether it is new: a ref set before
  // is given the new entity in place of its earlier one.
  std::pair<std::size_t, bool> Set(std::string_view ref, std::shared_ptr<Unmarshaler> u);
  // The entity of the ref at `place`, as set last.
  [[nodiscard]] Unmarshaler* Entity(std::size_t place) const {
    return entries_[place].second.get();
  }
  // The refs of every entry set.
  [[nodiscard]] Refs Build() &&;

 private:
  // The slot of `ref` in slots_: its entry's, or the empty one where it
  // would go.
  [[nodiscard]] std::size_t slotOf(std::string_view ref, std::size_t hash) const;
  void grow();

  std::vector<Refs::value_type> entries_;  // in the order set
  std::vector<std::size_t> hashes_;        // per entry, its ref's hash
  std::vector<std::uint32_t> slots_;       // as in Refs, over entries_
};

}  // namespace tarnhold::recordjar
