/*
 * Tests loginFailures on a clock set by hand, so ten-minute waits and one-minute log intervals
 * take no real time. The cases record failures with fail, move the clock, then read the verdict of
 * check or the count from size. The limit goes with each call, while the caps on addresses and
 * stored times go to the constructor. Each case or block builds its own table, so no failure
 * carries over. Threads sharing one table and the host part of peer names are covered last.
 */
#include "driver/login_failures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarnhold::driver {
namespace {

using namespace std::chrono_literals;
using Clock = loginFailures::Clock;

// A clock that moves only when told to.
struct fakeClock {
  Clock::time_point now = Clock::time_point() + 24h;
  // The returned function points at this clock, so the clock must outlive the table that uses it
  // and stay where it is.
  [[nodiscard]] loginFailures::Now fn() {
    return [this] { return now; };
  }
};

// An address is refused when its last max failures span less than ten minutes, until ten minutes
// after the last one. With a limit of 3, failures at 0, 5 and 10 min span exactly ten and do not
// refuse; one more at 11 min does, since 5, 10 and 11 span six.
TEST(LoginFailures, RefusedOnceTheLastFailuresFitTheWindow) {
  struct {
    std::string name;
    int max;
    std::vector<Clock::duration> failures;  // since the start
    Clock::duration at;                     // the attempt, since the start
    bool want;
  } cases[] = {
      {"fewer failures than the limit", 3, {0s, 1min}, 2min, false},
      {"the limit reached", 3, {0s, 1min, 2min}, 2min, true},
      {"a limit of one", 1, {0s}, 1s, true},
      {"just within ten minutes", 3, {0s, 5min, 10min - 1s}, 10min - 1s, true},
      {"ten minutes apart is too far", 3, {0s, 5min, 10min}, 10min, false},
      {"an old failure falls out, newer ones fill in", 3, {0s, 5min, 10min, 11min}, 11min, true},
      {"still refused just before ten minutes since the last",
       3,
       {0s, 1min, 2min},
       12min - 1s,
       true},
      {"free ten minutes after the last", 3, {0s, 1min, 2min}, 12min, false},
      {"a failure after the wait starts a new count", 2, {0s, 1min, 11min}, 11min, false},
      {"no limit", 0, {0s, 0s, 0s, 0s, 0s}, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeClock clock;
    loginFailures table(clock.fn());
    const Clock::time_point start = clock.now;
    for (const Clock::duration d : c.failures) {
      clock.now = start + d;
      table.fail("192.0.2.7", c.max);
    }
    clock.now = start + c.at;
    EXPECT_EQ(table.check("192.0.2.7", c.max).refused, c.want);
    EXPECT_FALSE(table.check("192.0.2.8", c.max).refused) << "another address";
  }
}

TEST(LoginFailures, RefusalIsLoggedOnceAMinute) {
  fakeClock clock;
  loginFailures table(clock.fn());
  // At a limit of 1 a single failure refuses, and the last case, at 121 s, is still within the
  // ten-minute wait.
  table.fail("192.0.2.7", 1);
  table.fail("192.0.2.9", 1);
  const Clock::time_point start = clock.now;
  struct {
    Clock::duration at;
    bool log;
  } cases[] = {{0s, true}, {30s, false}, {60s, true}, {119s, false}, {120s, true}, {121s, false}};
  // The cases share one table and depend on their order: 119 s is 59 s after the line logged at 60
  // s, so it stays quiet, and 120 s logs again.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.at).count());
    clock.now = start + c.at;
    const loginFailures::verdict v = table.check("192.0.2.7", 1);
    EXPECT_TRUE(v.refused);
    EXPECT_EQ(v.log, c.log);
  }
  // Each address is logged on its own.
  EXPECT_TRUE(table.check("192.0.2.9", 1).log);
}

TEST(LoginFailures, MemoryIsBounded) {
  fakeClock clock;
  {
    SCOPED_TRACE("an address is dropped ten minutes after its last failure");
    loginFailures table(clock.fn());
    table.fail("a", 5);
    clock.now += 5min;
    table.fail("b", 5);
    EXPECT_EQ(table.size(), 2u);
    // Now a's failure is ten minutes old and b's five, so only b still counts.
    clock.now += 5min;
    EXPECT_EQ(table.size(), 1u);
    clock.now += 5min;
    EXPECT_EQ(table.size(), 0u);
  }
  {
    SCOPED_TRACE("past the cap the address whose last failure is the oldest goes");
    loginFailures table(clock.fn(), 2);
    table.fail("a", 1);
    clock.now += 1s;
    table.fail("b", 1);
    clock.now += 1s;
    // Eviction goes by the last failure, not the first: a now stands at 2 s and b at 1 s, so c
    // pushes out b.
    table.fail("a", 1);  // now b is the oldest
    clock.now += 1s;
    table.fail("c", 1);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.check("a", 1).refused);
    EXPECT_FALSE(table.check("b", 1).refused);
    EXPECT_TRUE(table.check("c", 1).refused);
  }
  {
    SCOPED_TRACE("past the cap on failure times the oldest addresses go");
    // The third argument caps failure times over all addresses together. Three for a and two for b
    // make five, over the cap of 4, so a goes with all its times and b keeps its two.
    loginFailures table(clock.fn(), 100, 4);
    for (int i = 0; i < 3; ++i) table.fail("a", 3);
    clock.now += 1s;
    table.fail("b", 3);
    table.fail("b", 3);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_FALSE(table.check("a", 3).refused);
    table.fail("b", 3);
    EXPECT_TRUE(table.check("b", 3).refused);
  }
  {
    SCOPED_TRACE("an address keeps only its last failures");
    // Two times for a and one for b just fill the cap of 3; if older ones were kept, an address
    // would be pushed out.
    loginFailures table(clock.fn(), 100, 3);
    for (int i = 0; i < 10; ++i) {
      clock.now += 1s;
      table.fail("a", 2);
      table.fail("b", 1);
    }
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.check("a", 2).refused);
    EXPECT_TRUE(table.check("b", 1).refused);
  }
}

// Connection threads fail and check at once; the ThreadSanitizer run checks
// the lock.
TEST(LoginFailures, SharedByThreads) {
  const Clock::time_point fixed = Clock::time_point() + 24h;
  loginFailures table([fixed] { return fixed; }, 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string address = "192.0.2." + std::to_string((i + t) % 12);
        // Another thread may act between check and fail, so the test asserts only the final size,
        // not who was refused.
        if (!table.check(address, 3).refused) table.fail(address, 3);
        if (i % 100 == 0) (void)table.size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The clock stands still, so nothing expires, and twelve addresses compete for eight places.
  EXPECT_EQ(table.size(), 8u);
}

// A port is cut off only when the host before it is unambiguous: "::1" stays whole although it
// ends like a port, and a bracketed host loses its brackets but keeps its zone.
TEST(LoginFailures, PeerAddressIsTheHost) {
  struct {
    std::string peer;
    std::string want;
  } cases[] = {
      {"192.0.2.7:4001", "192.0.2.7"},
      {"[::1]:4001", "::1"},
      {"[fe80::1%eth0]:52000", "fe80::1%eth0"},
      {"/run/tarnhold.sock", "/run/tarnhold.sock"},
      {"unix", "unix"},
      {"peer", "peer"},
      {"host:name", "host:name"},
      {"::1", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(peerAddress(c.peer), c.want);
  }
}

}  // namespace
}  // namespace tarnhold::driver
