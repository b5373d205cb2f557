#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/inventory/inventory.h"
#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/uid/uid.h"

namespace tarnhold::inventory {
namespace {

// A thing that is nothing but its identifier.
class Token : public thing::Interface {
 public:
  Token() : id_(uid::Next()) {}
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }
  [[nodiscard]] std::string Name() const override { return "token"; }
  [[nodiscard]] std::vector<std::string> Aliases() const override { return {}; }
  [[nodiscard]] std::string Description() const override { return ""; }
  [[nodiscard]] bool IsAlias(std::string_view) const override { return false; }

 private:
  uid::UID id_;
};

thing::Things Tokens(int n) {
  thing::Things out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(std::make_shared<Token>());
  return out;
}

// Adds n distinct things to an empty inventory.
void BM_InventoryAdd(benchmark::State& state) {
  const thing::Things things = Tokens(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Inventory inv;
    for (const auto& t : things) inv.Add(t);
    benchmark::DoNotOptimize(inv.Length());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InventoryAdd)->Arg(1000)->Arg(64000)->Unit(benchmark::kMillisecond);

// Contains and Remove of things that are held, in a full inventory: each
// iteration removes every tenth thing from a fresh copy.
void BM_InventoryRemove(benchmark::State& state) {
  const thing::Things things = Tokens(static_cast<int>(state.range(0)));
  Inventory full;
  for (const auto& t : things) full.Add(t);
  for (auto _ : state) {
    state.PauseTiming();
    Inventory inv = full;
    state.ResumeTiming();
    for (std::size_t i = 0; i < things.size(); i += 10) {
      if (inv.Contains(things[i])) inv.Remove(things[i]);
    }
    benchmark::DoNotOptimize(inv.Length());
  }
  state.SetItemsProcessed(state.iterations() * (state.range(0) / 10));
}
BENCHMARK(BM_InventoryRemove)->Arg(1000)->Arg(64000)->Unit(benchmark::kMillisecond);

// One world file: a location, and an item whose record names that location
// n times, so that loading puts the item and n-1 copies of it into the one
// location. The log lines go to a capture, not to the terminal.
void BM_LoadCopiesIntoOneLocation(benchmark::State& state) {
  std::string text = "Type: item\nRef: PEBBLE\nName: a pebble\nAliases: PEBBLE\nWeight: 1\n";
  text += "Location:";
  for (int64_t i = 0; i < state.range(0); ++i) text += " BEACH";
  text += "\n\nA smooth grey pebble.\n%%\n";
  text += "Type: basic\nRef: BEACH\nName: The Beach\nExits:\n\nSand.\n%%\n";
  std::size_t held = 0;
  for (auto _ : state) {
    std::istringstream in(text);
    recordjar::ReadResult read = recordjar::Read(in);
    log::CaptureForTesting capture;
    const recordjar::Refs refs = recordjar::UnmarshalJar(read.jar);
    held = std::dynamic_pointer_cast<inventory::Interface>(refs.at("BEACH"))->List().size();
  }
  state.counters["held"] = static_cast<double>(held);
}
BENCHMARK(BM_LoadCopiesIntoOneLocation)
    ->Arg(1000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace tarnhold::inventory
