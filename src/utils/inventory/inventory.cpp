#include "utils/inventory/inventory.h"

namespace tarnhold::inventory {

long Inventory::find(const uid::Interface& t) const {
  const auto it = slot_.find(t.UniqueId());
  return it == slot_.end() ? -1 : static_cast<long>(it->second);
}

void Inventory::Add(const thing::Ptr& t) {
  if (!t) return;
  const auto [it, added] = slot_.try_emplace(t->UniqueId(), entries_.size());
  if (added) entries_.push_back(t);
}

bool Inventory::Contains(const thing::Ptr& t) const { return t && find(*t) != -1; }

void Inventory::Remove(const thing::Ptr& t) {
  if (!t) return;
  const auto it = slot_.find(t->UniqueId());
  if (it == slot_.end()) return;
  entries_[it->second] = nullptr;
  slot_.erase(it);
  if (slot_.empty()) {
    // Back to the state of a new inventory: no entries, no storage.
    thing::Things().swap(entries_);
    std::unordered_map<uid::UID, std::size_t>().swap(slot_);
    return;
  }
  if (entries_.size() >= 2 * slot_.size()) compact();
}

void Inventory::compact() {
  std::size_t to = 0;
  for (std::size_t from = 0; from < entries_.size(); ++from) {
    if (!entries_[from]) continue;
    if (to != from) {
      entries_[to] = std::move(entries_[from]);
      slot_[entries_[to]->UniqueId()] = to;
    }
    ++to;
  }
  entries_.resize(to);
}

thing::Things Inventory::List(const thing::Things& omit) const {
  thing::Things omitted = omit;
  thing::Things list;
  for (const auto& entry : entries_) {
    if (!entry) continue;
    bool skip = false;
    for (auto it = omitted.begin(); it != omitted.end(); ++it) {
      if (*it && entry->IsAlso(**it)) {
        omitted.erase(it);
        skip = true;
        break;
      }
    }
    if (!skip) list.push_back(entry);
  }
  return list;
}

bool Inventory::Process(command::Command& cmd) {
  const thing::Things snapshot = List();
  for (const auto& entry : snapshot) {
    if (cmd.Issuer && entry->IsAlso(*cmd.Issuer)) continue;
    if (auto* handler = dynamic_cast<command::Interface*>(entry.get())) {
      if (handler->Process(cmd)) return true;
    }
  }
  return false;
}

}  // namespace tarnhold::inventory
