#pragma once

// The figures of a load run: the kinds of command the clients play and the
// mix that weighs them, round-trip summaries, and the samples of a process
// read from /proc.
//
// Thread safety: the functions keep no state; a Samples object belongs to
// the thread that fills it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::load {

enum class Kind : std::uint8_t { kLook, kExits, kMove, kSay, kGet, kDrop, kInventory, kWho };
inline constexpr std::size_t kKinds = 8;
inline constexpr std::array<std::string_view, kKinds> kKindNames = {
    "look", "exits", "move", "say", "get", "drop", "inventory", "who"};

// Weights of the kinds, in the order of Kind.
using Mix = std::array<unsigned, kKinds>;
inline constexpr std::string_view kDefaultMix =
    "look=30,exits=10,move=25,say=10,get=8,drop=7,inventory=8,who=2";
// The crowded say mix: half the commands speech and no moves, so everyone
// stays in the start locations and each say is heard by the others there.
inline constexpr std::string_view kCrowdSayMix = "look=30,exits=10,say=50,inventory=10";
// Reads "look=30,move=25,...": every kind named at most once, weights of
// whole numbers, at least one above zero; kinds not named weigh 0. Empty on
// any fault.
[[nodiscard]] std::optional<Mix> ParseMix(std::string_view text);
[[nodiscard]] std::string MixText(const Mix& mix);

// Reads a CPU list as taskset -c takes it ("0-3", "1,4,6-7"): ascending
// and without repeats; empty on any fault.
[[nodiscard]] std::optional<std::vector<int>> ParseCpuList(std::string_view text);

// Round trips in microseconds.
using Samples = std::vector<std::uint32_t>;

struct Summary {
  std::size_t count = 0;
  double p50 = 0;  // milliseconds, as are the others
  double p90 = 0;
  double p99 = 0;
  double max = 0;
};
// The nearest-rank percentile `p` (0 < p <= 100) of `sorted`, ascending; 0
// for no samples.
[[nodiscard]] std::uint32_t Percentile(const Samples& sorted, double p);
// Sorts `samples` and summarises them.
[[nodiscard]] Summary Summarise(Samples& samples);

// What /proc tells of a process, or of one thread of this one.
struct ProcSample {
  bool valid = false;
  double cpuSeconds = 0;  // user and system time
  long rssKiB = 0;        // resident memory; 0 for a thread
  long threads = 0;       // 0 for a thread
};
// `pid` > 0: that process. Otherwise thread `tid` of this process.
[[nodiscard]] ProcSample ReadProc(int pid, int tid = 0);

// Min, median and max of per-client counts.
struct Spread {
  std::uint64_t min = 0;
  std::uint64_t median = 0;
  std::uint64_t max = 0;
};
[[nodiscard]] Spread SpreadOf(std::vector<std::uint64_t> counts);

}  // namespace tarnhold::load
