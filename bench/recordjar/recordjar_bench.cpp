#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::recordjar {
namespace {

// About 1 MB of world file: locations with a few header lines, a long
// continued header and a description of two paragraphs.
std::string worldFile() {
  std::string out = "// Generated world for benchmarking\n%%\n";
  for (int i = 0; out.size() < (1 << 20); ++i) {
    const std::string n = std::to_string(i);
    out += "     Type: basic\n";
    out += "      Ref: L" + n + "\n";
    out += "     Name: Location number " + n + "\n";
    out += "  Aliases: ROOM" + n + " PLACE HALL\n";
    out += "    Exits: N:L" + std::to_string(i + 1) + " S:L" + std::to_string(i + 2) + " E:L" +
           std::to_string(i + 3) + "\n";
    out += "           W:L" + std::to_string(i + 4) + "\n";
    out += "\n";
    out += "You are standing in a long hall with a vaulted ceiling. Dust\n";
    out += "hangs in the light that falls through narrow windows high up\n";
    out += "in the eastern wall.\n";
    out += "\n";
    out += "A faded tapestry covers most of the western wall.\n";
    out += "%%\n";
  }
  return out;
}

void BM_ReadWorldFile(benchmark::State& state) {
  const std::string text = worldFile();
  std::istringstream in(text);
  std::size_t records = 0;
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    ReadResult r = Read(in);
    records = r.jar.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadWorldFile)->Unit(benchmark::kMillisecond);

// The same file read with the line of every record and property.
void BM_ReadWorldFileWithPositions(benchmark::State& state) {
  const std::string text = worldFile();
  std::istringstream in(text);
  std::vector<RecordPositions> positions;
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    ReadResult r = Read(in, positions);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadWorldFileWithPositions)->Unit(benchmark::kMillisecond);

// What the loader decodes of every record: its type and ref as keywords,
// its aliases as a keyword list.
void BM_DecodeKeywords(benchmark::State& state) {
  const Record r = {{"type", "basic"}, {"ref", "L12345"}, {"aliases", "ROOM12345 place hall"}};
  for (auto _ : state) {
    const Decoder d(r);
    benchmark::DoNotOptimize(d.Keyword("type"));
    benchmark::DoNotOptimize(d.Keyword("ref"));
    benchmark::DoNotOptimize(d.KeywordList("aliases"));
  }
}
BENCHMARK(BM_DecodeKeywords);

// A location's exits as a pair list.
void BM_DecodeExits(benchmark::State& state) {
  const Record r = {{"exits", "E:L12346 S:L12445 W:L12344 N:L12245"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(Decoder(r).PairList("exits"));
  }
}
BENCHMARK(BM_DecodeExits);

}  // namespace
}  // namespace tarnhold::recordjar
