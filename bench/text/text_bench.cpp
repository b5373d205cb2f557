#include <benchmark/benchmark.h>

#include <string>

#include "utils/text/text.h"

namespace tarnhold::text {
namespace {

// A location description as the client sends it: tags, a long paragraph
// that folds at 80 columns, and an exits line. About 300 bytes.
const std::string kTagged =
    "\n[CYAN]The Great Hall[WHITE]\nTall pillars of grey stone hold up a "
    "vaulted ceiling lost in shadow, and the flagstones are worn smooth by "
    "the feet of countless travellers who passed this way long before you. "
    "A [YELLOW]brass lamp[WHITE] hangs from a chain.\n[GREEN]You can see "
    "exits: north, east, south and down.[WHITE]\n";

// A reply without tags, the common case: about 280 bytes in lines well
// under 80 columns, so Fold walks it but breaks nothing.
const std::string kPlain =
    "\nYou are carrying:\n  a wooden staff\n  a small leather pouch\n  a "
    "loaf of bread\n  a brass key\n  a coil of rope\n  a tinderbox\n  "
    "three silver coins\n  a worn map of the northern valleys\n  a "
    "waterskin, half full\n  a bundle of dried herbs\n  a whetstone\n  "
    "a candle stub\n  a bone dice\n";

void BM_ColorizeTagged(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Colorize(kTagged));
  state.SetBytesProcessed(state.iterations() * kTagged.size());
}
BENCHMARK(BM_ColorizeTagged);

void BM_ColorizePlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Colorize(kPlain));
  state.SetBytesProcessed(state.iterations() * kPlain.size());
}
BENCHMARK(BM_ColorizePlain);

void BM_FoldTagged(benchmark::State& state) {
  const std::string in = Colorize(kTagged);
  for (auto _ : state) benchmark::DoNotOptimize(Fold(in, 80));
  state.SetBytesProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_FoldTagged);

void BM_FoldPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Fold(kPlain, 80));
  state.SetBytesProcessed(state.iterations() * kPlain.size());
}
BENCHMARK(BM_FoldPlain);

// A short message of at most 80 bytes: Fold's fast path.
void BM_FoldShort(benchmark::State& state) {
  const std::string in = "\033[37mYou pick up the brass lamp.\n\033[35m>";
  for (auto _ : state) benchmark::DoNotOptimize(Fold(in, 80));
}
BENCHMARK(BM_FoldShort);

}  // namespace
}  // namespace tarnhold::text
