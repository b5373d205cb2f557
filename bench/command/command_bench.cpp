#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "entities/location/basic.h"
#include "entities/mobile/player/player.h"
#include "entities/thing/item/item.h"
#include "utils/command/command.h"
#include "utils/command/cycle.h"
#include "utils/recordjar/decoder.h"

namespace tarnhold::command {
namespace {

template <typename T>
std::shared_ptr<T> Make(recordjar::Record r) {
  auto t = std::make_shared<T>();
  recordjar::Decoder d(r);
  t->Unmarshal(d);
  return t;
}

// A location holding `n` things, half of them players (the first is the
// issuer of every command) and half items, interleaved as they would come
// and go. The players have no connection: what they are sent goes nowhere.
struct Crowd {
  explicit Crowd(int n) {
    here = Make<location::Basic>({{"name", "The Square"}, {":data:", "A wide square."}});
    for (int i = 0; i < n; ++i) {
      const std::string name = "p" + std::to_string(i);
      if (i % 2 == 0) {
        auto p = Make<player::Player>({{"name", name}, {":data:", "Someone."}, {"aliases", name}});
        players.push_back(p);
        here->Add(p);
      } else {
        here->Add(Make<item::Item>({{"name", "a pebble"},
                                    {":data:", "A smooth pebble."},
                                    {"aliases", "PEBBLE STONE"},
                                    {"weight", "1"}}));
      }
    }
  }
  ~Crowd() {
    for (const auto& t : here->List()) here->Remove(t);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  std::shared_ptr<location::Basic> here;
  std::vector<std::shared_ptr<player::Player>> players;
};

// One line typed by a player in a location of n things, through the whole
// command cycle: parsing, the lock set, the offering to everything there
// and the reply's buffering.
void BM_PlayerCommandIn(benchmark::State& state, const char* line) {
  const Crowd crowd(static_cast<int>(state.range(0)));
  player::Player& issuer = *crowd.players.front();
  for (auto _ : state) issuer.Parse(line);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PlayerCommandIn, look, "look")->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
// Offered to every item: none is a nail.
BENCHMARK_CAPTURE(BM_PlayerCommandIn, get, "get nail")->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
// Offered to every player: WHO is one of theirs.
BENCHMARK_CAPTURE(BM_PlayerCommandIn, who, "who")->Arg(10)->Arg(100)->Arg(1000);

// A say: its broadcast reaches every other player there.
BENCHMARK_CAPTURE(BM_PlayerCommandIn, say, "say hello there")->Arg(10)->Arg(100)->Arg(1000);

// A location's broadcast alone, as a say makes it: the message is built once
// and handed to every player there but the speaker; the items are passed
// over. The players have no connection, so what is measured is the walk
// and the hand-over, not the sending.
void BM_Broadcast(benchmark::State& state) {
  const Crowd crowd(static_cast<int>(state.range(0)));
  const thing::Things omit{crowd.players.front()};
  for (auto _ : state) crowd.here->Broadcast(omit, "[CYAN]%s says: %s", {"p0", "hello there"});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(100)->Arg(1000)->Arg(2000);

// Offering alone: the location's inventory, for a verb nothing there takes.
void BM_OfferLook(benchmark::State& state) {
  const Crowd crowd(static_cast<int>(state.range(0)));
  Command cmd = New(crowd.players.front(), "look");
  for (auto _ : state) benchmark::DoNotOptimize(crowd.here->Inventory::Process(cmd));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferLook)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// Splitting a typed line into its verb and nouns.
void BM_ParseLine(benchmark::State& state) {
  Command cmd(nullptr);
  for (auto _ : state) {
    cmd.New("get the small brass lamp");
    benchmark::DoNotOptimize(cmd.Nouns.data());
  }
}
BENCHMARK(BM_ParseLine);

// A lock set of n locations, added in ascending order (each insertion goes
// to the back of the descending set's search), then taken and given back.
void BM_LockSet(benchmark::State& state) {
  std::vector<std::shared_ptr<location::Basic>> places;
  for (int64_t i = 0; i < state.range(0); ++i) {
    places.push_back(Make<location::Basic>({{"name", "room"}, {":data:", "A room."}}));
  }
  for (auto _ : state) {
    Command cmd(nullptr);
    for (const auto& p : places) cmd.AddLock(p);
    const HeldLocks held(cmd.Locks);
    benchmark::DoNotOptimize(cmd.Locks.data());
  }
}
BENCHMARK(BM_LockSet)->Arg(1)->Arg(3);

}  // namespace
}  // namespace tarnhold::command
