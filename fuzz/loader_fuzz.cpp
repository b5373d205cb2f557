// The two-phase loader over every entity type: the input is read as a world
// file (seeds hold records of every registered type, with refs, exits and
// items placed in containers) and loaded, then every entity is looked at.
//
// A start location stays in the process-wide start list, so start records
// make the process grow a little with every input that holds them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

#include "entities/is/is.h"
#include "entities/location/location.h"
#include "entities/thing/thing.h"
#include "support/unlink.h"
#include "utils/inventory/inventory.h"
#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/uid/uid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnhold;
  const log::CaptureForTesting quiet;  // loading logs every record
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  recordjar::ReadResult read = recordjar::Read(in);
  const recordjar::Refs refs = recordjar::UnmarshalJar(read.jar);
  // Every thing stands in one place at most: an item named in several
  // containers puts a copy of itself, with a UID of its own, into each.
  std::unordered_set<uid::UID> placed;
  std::unordered_set<const inventory::Interface*> containers;
  for (const auto& [ref, u] : refs) {
    const auto* inv = dynamic_cast<const inventory::Interface*>(u.get());
    if (inv == nullptr || !containers.insert(inv).second) continue;  // a ref given twice
    for (const thing::Ptr& held : inv->List()) {
      if (!placed.insert(held->UniqueId()).second) __builtin_trap();
    }
  }
  for (const auto& [ref, u] : refs) {
    if (ref.empty()) __builtin_trap();  // every entity has a ref, given or made
    if (const auto* t = dynamic_cast<const thing::Interface*>(u.get())) {
      (void)t->Name();
      (void)t->Description();
      for (const std::string& alias : t->Aliases()) {
        if (!t->IsAlias(alias)) __builtin_trap();
      }
    }
    if (const auto* inv = dynamic_cast<const inventory::Interface*>(u.get())) {
      for (const thing::Ptr& held : inv->List()) {
        if (!held || !inv->Contains(held)) __builtin_trap();
      }
    }
    if (const auto* l = dynamic_cast<const location::Interface*>(u.get())) {
      (void)l->String();
      (void)l->Crowded();
    }
  }
  // Exits make cycles; the world of one input is taken apart before the next.
  for (const auto& [ref, u] : refs) {
    if (auto* l = dynamic_cast<location::Interface*>(u.get())) fixture::Unlink(*l);
  }
  return 0;
}
