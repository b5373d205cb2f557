#include "utils/inventory/inventory.h"

#include <algorithm>
#include <utility>

namespace tarnhold::inventory {

long Inventory::find(uid::UID uid) const {
  if (entries_.size() <= kScanned) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].thing && entries_[i].uid == uid) return static_cast<long>(i);
    }
    return -1;
  }
  const auto it = slot_.find(uid);
  return it == slot_.end() ? -1 : static_cast<long>(it->second);
}

void Inventory::index() {
  if (entries_.size() <= kScanned) {
    std::unordered_map<uid::UID, std::size_t>().swap(slot_);
    return;
  }
  slot_.clear();
  slot_.reserve(live_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].thing) slot_.emplace(entries_[i].uid, i);
  }
}

void Inventory::Add(const thing::Ptr& t) {
  if (!t) return;
  const uid::UID uid = t->UniqueId();
  if (find(uid) != -1) return;
  const std::uint64_t seq = nextSeq_++;
  int g = -1;
  auto* responder = dynamic_cast<messaging::Responder*>(t.get());
  auto* broadcaster =
      responder != nullptr ? nullptr : dynamic_cast<messaging::Broadcaster*>(t.get());
  if (auto* handler = dynamic_cast<command::Interface*>(t.get())) {
    const command::Verbs* verbs = handler->OthersVerbs();
    const auto same = std::find_if(groups_.begin(), groups_.end(),
                                   [verbs](const group& x) { return x.verbs == verbs; });
    g = static_cast<int>(same - groups_.begin());
    if (same == groups_.end()) groups_.push_back(group{verbs, {}, 0});
    group& to = groups_[static_cast<std::size_t>(g)];
    to.members.push_back(offer{handler, t.get(), seq});
    ++to.live;
  }
  entries_.push_back(entry{t, uid, seq, g, responder, broadcaster});
  ++live_;
  if (entries_.size() == kScanned + 1) {
    index();
  } else if (entries_.size() > kScanned + 1) {
    slot_.emplace(uid, entries_.size() - 1);
  }
}

bool Inventory::Contains(const thing::Ptr& t) const { return t && find(*t) != -1; }

void Inventory::Remove(const thing::Ptr& t) {
  if (!t) return;
  const long at = find(*t);
  if (at < 0) return;
  entry& e = entries_[static_cast<std::size_t>(at)];
  if (e.group >= 0) {
    group& g = groups_[static_cast<std::size_t>(e.group)];
    // Members are in ascending seq: the entry's offer is found by halving.
    const auto m = std::lower_bound(g.members.begin(), g.members.end(), e.seq,
                                    [](const offer& o, std::uint64_t seq) { return o.seq < seq; });
    m->handler = nullptr;
    --g.live;
    if (g.live == 0) {
      std::vector<offer>().swap(g.members);
    } else if (g.members.size() >= 2 * g.live) {
      std::erase_if(g.members, [](const offer& o) { return o.handler == nullptr; });
    }
  }
  if (entries_.size() > kScanned) slot_.erase(e.uid);
  // A snapshot of a Process under way may still name the thing: it stays
  // alive until that Process ends.
  if (offering_ > 0) retired_.push_back(std::move(e.thing));
  e.thing = nullptr;
  --live_;
  if (live_ == 0) {
    // Back to the state of a new inventory: no entries, no storage.
    std::vector<entry>().swap(entries_);
    std::unordered_map<uid::UID, std::size_t>().swap(slot_);
    std::vector<group>().swap(groups_);
    return;
  }
  if (entries_.size() >= 2 * live_) compact();
}

void Inventory::compact() {
  std::size_t to = 0;
  for (std::size_t from = 0; from < entries_.size(); ++from) {
    if (!entries_[from].thing) continue;
    if (to != from) entries_[to] = std::move(entries_[from]);
    ++to;
  }
  entries_.resize(to);
  index();
}

thing::Things Inventory::List(const thing::Things& omit) const {
  thing::Things omitted = omit;
  thing::Things list;
  list.reserve(live_);
  for (const auto& e : entries_) {
    if (!e.thing) continue;
    bool skip = false;
    for (auto it = omitted.begin(); it != omitted.end(); ++it) {
      if (*it && e.thing->IsAlso(**it)) {
        omitted.erase(it);
        skip = true;
        break;
      }
    }
    if (!skip) list.push_back(e.thing);
  }
  return list;
}

template <typename T>
class Inventory::offering {
 public:
  offering(Inventory& inv, std::vector<T>& snapshot, std::size_t begin)
      : inv_(inv), snapshot_(snapshot), begin_(begin) {
    ++inv_.offering_;
  }
  ~offering() {
    snapshot_.resize(begin_);
    if (--inv_.offering_ == 0) {
      // Released last, once the inventory is consistent again: a thing's
      // destructor may be anything.
      const thing::Things gone = std::exchange(inv_.retired_, {});
    }
  }
  offering(const offering&) = delete;
  offering& operator=(const offering&) = delete;

 private:
  Inventory& inv_;
  std::vector<T>& snapshot_;
  const std::size_t begin_;
};

// The snapshot is a run of raw handler pointers at the end of a buffer that
// the thread reuses, so taking it costs no allocation and no reference
// count. The pointers stay valid for the whole offering: a thing is freed
// only when the inventory drops it, and while offering_ is above zero
// Remove hands what it drops to retired_ instead, which the outermost
// Process empties when it ends; compacting moves only the shared
// references, never the things. A handler that calls Process again (on this
// or another inventory) appends its own run after this one and cuts the
// buffer back to where its run began, so the positions of this run stay
// good even if the buffer grows and moves: it is read by index, never
// through a kept pointer. Things added while the offering is under way are
// not in the snapshot, things taken out are in it: the same as a copy of the
// contents taken at the start.
bool Inventory::Process(command::Command& cmd) {
  thread_local std::vector<offer> snapshot;
  const std::size_t begin = snapshot.size();
  int groups = 0;
  for (const group& g : groups_) {
    if (g.live == 0 || (g.verbs != nullptr && !g.verbs->Contains(cmd.Verb))) continue;
    ++groups;
    for (const offer& o : g.members) {
      if (o.handler != nullptr) snapshot.push_back(o);
    }
  }
  const std::size_t end = snapshot.size();
  if (begin == end) return false;
  if (groups > 1) {
    // Back to insertion order across the groups.
    std::sort(snapshot.begin() + static_cast<long>(begin), snapshot.end(),
              [](const offer& a, const offer& b) { return a.seq < b.seq; });
  }

  const offering<offer> guard(*this, snapshot, begin);

  for (std::size_t i = begin; i < end; ++i) {
    const offer o = snapshot[i];
    if (cmd.Issuer && o.thing->IsAlso(*cmd.Issuer)) continue;
    if (o.handler->Process(cmd)) return true;
  }
  return false;
}

// The snapshot works as Process's does (see there): raw receiver pointers
// in a run of a buffer that the thread reuses, read by index, the things
// that receivers take out kept alive until the outermost call ends. The
// omitted things are found by their UIDs, as positions in entries_ taken
// before any receiver runs, so that each suppresses the one entry it names.
void Inventory::Deliver(const thing::Things& omit, std::string_view message,
                        std::string_view format, const format::Values& any) {
  thread_local std::vector<receiver> snapshot;
  thread_local std::vector<std::size_t> skipped;
  skipped.clear();
  for (const auto& o : omit) {
    if (!o) continue;
    if (const long at = find(*o); at >= 0) skipped.push_back(static_cast<std::size_t>(at));
  }
  std::sort(skipped.begin(), skipped.end());
  const std::size_t begin = snapshot.size();
  std::size_t next = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    while (next < skipped.size() && skipped[next] < i) ++next;
    if (next < skipped.size() && skipped[next] == i) continue;
    const entry& e = entries_[i];
    if (!e.thing) continue;
    if (e.responder != nullptr || e.broadcaster != nullptr) {
      snapshot.push_back(receiver{e.responder, e.broadcaster});
    }
  }
  const std::size_t end = snapshot.size();
  if (begin == end) return;
  const offering<receiver> guard(*this, snapshot, begin);
  for (std::size_t i = begin; i < end; ++i) {
    const receiver r = snapshot[i];
    if (r.responder != nullptr) {
      r.responder->Respond(message, {});
    } else {
      r.broadcaster->Broadcast(omit, format, any);
    }
  }
}

}  // namespace tarnhold::inventory
