#pragma once

// The statistics logger: one log line of memory in use, live heap objects,
// running threads and players, each with its change since the previous
// line, at start-up and then every config::StatsRate.
//
//   A[   2Mb   +97kb] HO[         12000      -345] GO[     8     -2] PL 3/3
//
// Thread safety: Start is called once, on the start-up thread. The one
// `stats` record it makes is used by the first collection on that thread
// and then handed to the logger's own thread, which alone touches it; it
// needs no lock. The player count comes from the function given to Start,
// called on both threads: it takes whatever lock the count needs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnhold::stats {

// Unit names, indexed by the number of divisions by 1024.
inline constexpr std::array<std::string_view, 7> unitPrefixs = {"b",  "kb", "Mb", "Gb",
                                                                "Tb", "Pb", "Eb"};

struct Scaled {
  int64_t value;  // below 1024 in magnitude
  std::string_view unit;
};

// `bytes` divided by 1024 while above 1023, the remainder dropped each time.
[[nodiscard]] Scaled uscale(uint64_t bytes);
// The same for a signed count: a negative one is scaled by its magnitude and
// keeps its sign, so a drop of 1024 bytes is -1 "kb".
[[nodiscard]] Scaled scale(int64_t bytes);

// The figures of one line, as read from the process.
struct Figures {
  uint64_t Alloc;        // bytes in use
  uint64_t HeapObjects;  // allocations in use
  int Tasks;             // running threads
};

// The number of players in the game now, for the "PL" part of a line.
using PlayerCount = std::function<int()>;

// The figures of the previous line; zero before the first.
struct stats {
  uint64_t Alloc = 0;
  uint64_t HeapObjects = 0;
  int Tasks = 0;
  int MaxPlayers = 0;  // highest player count of any line so far

  // Reads the figures and counts the players with `players`, logs their
  // line and stores them.
  void collect(const PlayerCount& players);
  // Keeps `now` for the next line and raises MaxPlayers to `players`.
  void store(const Figures& now, int players);
};

// The line for `now` and `players` after the line recorded in `previous`.
[[nodiscard]] std::string Line(const stats& previous, const Figures& now, int players);

// Logs "Stats collection disabled" when config::StatsRate is zero.
// Otherwise logs the first line, then "Stats collection started, frequency:
// %s"; with a positive rate a detached thread logs one more line per tick
// for the rest of the run. A negative rate has no ticks. Every line counts
// the players through `players`, which the logger keeps for the run.
// REQUIRES: `players` is set and may be called from any thread.
void Start(PlayerCount players);

using Clock = std::chrono::steady_clock;

// When the tick after the one due at `due` is to run, on the grid due +
// k * rate, given that the previous collection ended at `now`. Ticks missed
// while a collection overran are not piled up: the latest of them runs at
// once (the result is then not after `now`) and the others are dropped.
// Saturates at Clock::time_point::max().
// REQUIRES: rate > 0.
[[nodiscard]] Clock::time_point NextTick(Clock::time_point due, Clock::time_point now,
                                         Clock::duration rate);

}  // namespace tarnhold::stats
