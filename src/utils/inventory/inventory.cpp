#include "utils/inventory/inventory.h"

namespace tarnhold::inventory {

int Inventory::find(const uid::Interface& t) const {
  for (std::size_t i = 0; i < contents_.size(); ++i) {
    if (contents_[i]->IsAlso(t)) return static_cast<int>(i);
  }
  return -1;
}

void Inventory::Add(const thing::Ptr& t) {
  if (!t || find(*t) != -1) return;
  contents_.push_back(t);
}

bool Inventory::Contains(const thing::Ptr& t) const {
  return t && find(*t) != -1;
}

void Inventory::Remove(const thing::Ptr& t) {
  if (!t) return;
  const int index = find(*t);
  if (index == -1) return;
  contents_.erase(contents_.begin() + index);
  if (contents_.empty()) thing::Things().swap(contents_);  // release storage
}

thing::Things Inventory::List(const thing::Things& omit) const {
  thing::Things omitted = omit;
  thing::Things list;
  for (const auto& entry : contents_) {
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
  const thing::Things snapshot = contents_;
  for (const auto& entry : snapshot) {
    if (cmd.Issuer && entry->IsAlso(*cmd.Issuer)) continue;
    if (auto* handler = dynamic_cast<command::Interface*>(entry.get())) {
      if (handler->Process(cmd)) return true;
    }
  }
  return false;
}

}  // namespace tarnhold::inventory
