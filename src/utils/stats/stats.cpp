/*
 * Samples memory, heap object, thread and player counts and logs them with their changes since the
 * previous sample. Start takes the first sample on the caller's thread, then moves the record into
 * a detached thread that sleeps until each tick and samples again. Ticks lie on a fixed grid, so
 * the time a collection takes does not shift later ones.
 */
#include "utils/stats/stats.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "utils/config/config.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::stats {
namespace {

// The logger thread's loop: one collection per tick, for ever.
[[noreturn]] void tick(std::unique_ptr<stats> record, Clock::duration rate,
                       const PlayerCount& players) {
  Clock::time_point due = Clock::now();
  for (;;) {
    due = NextTick(due, Clock::now(), rate);
    std::this_thread::sleep_until(due);
    record->collect(players);
  }
}

}  // namespace

Scaled uscale(uint64_t bytes) {
  std::size_t unit = 0;
  // The largest uint64_t is down to 15 after six divisions, so unit stays within the seven
  // prefixes.
  while (bytes > 1023) {
    bytes /= 1024;
    ++unit;
  }
  return {static_cast<int64_t>(bytes), unitPrefixs[unit]};
}

Scaled scale(int64_t bytes) {
  if (bytes >= 0) return uscale(static_cast<uint64_t>(bytes));
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one too.
  const Scaled magnitude = uscale(0 - static_cast<uint64_t>(bytes));
  return {-magnitude.value, magnitude.unit};
}

std::string Line(const stats& previous, const Figures& now, int players) {
  const int maxPlayers = std::max(previous.MaxPlayers, players);
  // Differences of unsigned counts wrap and convert back to the signed
  // difference.
  const auto deltaAlloc = static_cast<int64_t>(now.Alloc - previous.Alloc);
  const auto deltaObjects = static_cast<int64_t>(now.HeapObjects - previous.HeapObjects);
  const int deltaTasks = now.Tasks - previous.Tasks;
  const Scaled alloc = uscale(now.Alloc);
  const Scaled change = scale(deltaAlloc);
  return format::Sprintf("A[%4d%-2s %+5d%-2s] HO[%14d %+9d] GO[%6d %+6d] PL %d/%d",
                         {alloc.value, alloc.unit, change.value, change.unit, now.HeapObjects,
                          deltaObjects, now.Tasks, deltaTasks, players, maxPlayers});
}

void stats::store(const Figures& now, int players) {
  Alloc = now.Alloc;
  HeapObjects = now.HeapObjects;
  Tasks = now.Tasks;
  MaxPlayers = std::max(MaxPlayers, players);
}

void stats::collect(const PlayerCount& players) {
  const profile::MemFigures memory = profile::ReadMemFigures();
  const Figures now{memory.alloc, memory.objects, profile::RunningThreads()};
  const int count = players();
  // Must come before store, which overwrites the figures the changes are taken from; otherwise
  // every change would print as 0.
  TLOG("%s", Line(*this, now, count));
  store(now, count);
}

Clock::time_point NextTick(Clock::time_point due, Clock::time_point now, Clock::duration rate) {
  // Here due + rate would overflow the clock's signed count.
  if (due > Clock::time_point::max() - rate) return Clock::time_point::max();
  Clock::time_point next = due + rate;
  // With rate 10, due 10 and now 47, next is 20 and moves on by 27 / 10 = 2 whole rates to 40,
  // which is due at once; the following tick is 50.
  if (next <= now) next += ((now - next) / rate) * rate;
  return next;
}

void Start(PlayerCount players) {
  const timefmt::Duration rate = config::StatsRate;
  if (rate.ns == 0) {
    TLOG("Stats collection disabled");
    return;
  }
  auto record = std::make_unique<stats>();
  record->collect(players);
  // Logged before the thread starts, so that it always comes right after
  // the first line, however short the rate.
  TLOG("Stats collection started, frequency: %s", rate);
  if (rate.ns > 0) {
    // The thread holds its own players object, to which tick's reference is bound, so it stays
    // valid after Start returns.
    std::thread(tick, std::move(record), std::chrono::nanoseconds(rate.ns), std::move(players))
        .detach();
  }
}

}  // namespace tarnhold::stats
