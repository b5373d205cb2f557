/*
 * Checks the periodic statistics line from its parts up to the running collection: scaling of byte
 * counts, layout of the line, choice of the next tick, and what Start logs. The parts are tested
 * with fixed numbers, while Start reads real figures, so there only the shape of the line and
 * relations within it are checked. Start takes its interval from config::StatsRate, a global, so
 * those tests set it first and the fixture restores it.
 */
#include "utils/stats/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::stats {
namespace {

TEST(Scale, Unsigned) {
  // Each unit is 1024 times the one before, and the rest is cut off rather than rounded: 1048575
  // is one byte short of 1 Mb and shows as 1023 kb. The largest value is just under 16 Eb and
  // gives 15.
  struct {
    uint64_t in;
    int64_t value;
    std::string_view unit;
  } cases[] = {
      {0, 0, "b"},
      {1023, 1023, "b"},
      {1024, 1, "kb"},
      {1048575, 1023, "kb"},
      {1048576, 1, "Mb"},
      {2'500'000, 2, "Mb"},
      {uint64_t{1} << 60, 1, "Eb"},
      {std::numeric_limits<uint64_t>::max(), 15, "Eb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Scaled got = uscale(c.in);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.unit, c.unit);
  }
}

TEST(Scale, Signed) {
  // Negative values scale by their size and keep their sign. The smallest value is -2^63, or -8
  // times 2^60; its positive counterpart does not fit in 64 signed bits, so it cannot simply be
  // negated first.
  struct {
    int64_t in;
    int64_t value;
    std::string_view unit;
  } cases[] = {
      {0, 0, "b"},
      {100'000, 97, "kb"},
      {-600, -600, "b"},
      {-1023, -1023, "b"},
      {-1024, -1, "kb"},
      {std::numeric_limits<int64_t>::max(), 7, "Eb"},
      {std::numeric_limits<int64_t>::min(), -8, "Eb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Scaled got = scale(c.in);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.unit, c.unit);
  }
}

TEST(Line, FromFigures) {
  // Changes are taken from the raw figures and not from the scaled ones: 2400000 and 2500000 bytes
  // both show as 2Mb, yet the change of 100000 shows as +97kb. The fourth number in the previous
  // record is its highest player count, so 3 players after a peak of 1 show as 3/3.
  struct {
    std::string name;
    stats previous;
    Figures now;
    int players;
    std::string want;
  } cases[] = {
      {"first line: the changes are the values",
       {},
       {2'500'000, 12345, 10},
       0,
       "A[   2Mb    +2Mb] HO[         12345    +12345] GO[    10    +10] PL 0/0"},
      {"growth in memory, fewer objects and threads",
       {2'400'000, 12345, 10, 1},
       {2'500'000, 12000, 8},
       3,
       "A[   2Mb   +97kb] HO[         12000      -345] GO[     8     -2] PL 3/3"},
      {"a fall in memory shows the unit of the fall",
       {1000, 7, 4, 5},
       {400, 7, 4},
       2,
       "A[ 400b   -600b ] HO[             7        +0] GO[     4     +0] PL 2/5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Line(c.previous, c.now, c.players), c.want);
  }
}

TEST(Line, KeepsTheHighestPlayerCount) {
  const Figures figures{4096, 3, 5};
  stats record;
  EXPECT_TRUE(Line(record, figures, 3).ends_with("PL 3/3"));
  record.store(figures, 3);
  EXPECT_EQ(Line(record, figures, 2),
            "A[   4kb    +0b ] HO[             3        +0] GO[     5     +0] PL 2/3");
  // Storing a lower count must not pull the peak down.
  record.store(figures, 2);
  EXPECT_EQ(record.MaxPlayers, 3);
}

TEST(NextTick, StaysOnTheGridAndDropsMissedTicks) {
  using std::chrono::seconds;
  const Clock::time_point t0{seconds{1000}};
  const Clock::duration rate = seconds{10};
  // The last tick is at t0 and the rate is 10 seconds. At 35 seconds the ticks at 10 and 20 are
  // dropped and the one at 30 is already due, so it runs late but the following ones keep to
  // multiples of 10.
  struct {
    std::string name;
    Clock::time_point now;
    Clock::time_point want;
  } cases[] = {
      {"collection ended before the next tick", t0 + seconds{1}, t0 + seconds{10}},
      {"collection ended on the next tick", t0 + seconds{10}, t0 + seconds{10}},
      {"collection overran three ticks: only the last runs", t0 + seconds{35}, t0 + seconds{30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextTick(t0, c.now, rate), c.want);
  }
  // Adding the rate here would pass the end of the clock's range, so the result stops at the
  // largest time.
  EXPECT_EQ(NextTick(Clock::time_point::max() - seconds{1}, t0, rate), Clock::time_point::max());
}

int noPlayers() { return 0; }

// Sets config::StatsRate for one test and puts it back afterwards.
class StartTest : public ::testing::Test {
 protected:
  void TearDown() override { config::StatsRate = saved_; }

 private:
  // Read when the fixture is built, before the test body changes the setting.
  timefmt::Duration saved_ = config::StatsRate;
};

TEST_F(StartTest, ZeroRateDisables) {
  config::StatsRate = timefmt::Duration{0};
  log::CaptureForTesting capture;
  Start(noPlayers);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Stats collection disabled"});
}

TEST_F(StartTest, NegativeRateLogsTheFirstLineOnly) {
  config::StatsRate = timefmt::Duration{-timefmt::kSecond.ns};
  log::CaptureForTesting capture;
  Start(noPlayers);
  // Gives a collection that wrongly kept running time to log more lines before they are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // From the zeroed record every change equals its value.
  static const std::regex kFirst(
      R"(A\[ *(\d+)(b |kb|Mb|Gb) +\+(\d+)(b |kb|Mb|Gb)\] HO\[ *(\d+) +\+(\d+)\] )"
      R"(GO\[ *(\d+) +\+(\d+)\] PL 0/0)");
  std::smatch m;
  // Stops the test on a mismatch, since the groups below would be empty. They point into the
  // matched string, which must stay alive while they are used.
  ASSERT_TRUE(std::regex_match(lines[0], m, kFirst)) << lines[0];
  EXPECT_EQ(m[1], m[3]);
  EXPECT_EQ(m[2], m[4]);
  EXPECT_EQ(m[5], m[6]);
  EXPECT_EQ(m[7], m[8]);
  // At least the thread running the test is there to be counted.
  EXPECT_NE(m[7], "0");
  EXPECT_EQ(lines[1], "Stats collection started, frequency: -1s");
}

// The count is the one the function handed to Start gives.
TEST_F(StartTest, TheLineCountsThePlayersOfTheGivenFunction) {
  config::StatsRate = timefmt::Duration{-timefmt::kSecond.ns};
  log::CaptureForTesting capture;
  Start([] { return 3; });
  // Read without waiting: both lines must be there as soon as Start returns.
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] PL 3/3")) << lines[0];
}

}  // namespace
}  // namespace tarnhold::stats
