#include "client/command_quota.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace tarnhold::client {
namespace {

using namespace std::chrono_literals;
using Clock = CommandQuota::Clock;

// Some moment well after the clock's zero.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

// The odd rates and what they give: the burst and the wait for one token.
struct Rate {
  int rate;
  int burst;
  std::chrono::nanoseconds wait;
};
constexpr Rate kRates[] = {
    {1, 4, 1s},
    {3, 12, 333'333'334ns},  // a third of a second, rounded up
    {20, 80, 50ms},
    {1000, 4000, 1ms},
};

// Takes every token there is at `now`; returns how many.
int drain(CommandQuota& q, Clock::time_point now) {
  int n = 0;
  while (q.Take(now)) ++n;
  return n;
}

// A new quota is full: its burst passes at once, the next waits one token.
TEST(CommandQuotaTest, BurstPassesThenTheNextWaitsOneToken) {
  for (const Rate& c : kRates) {
    SCOPED_TRACE(c.rate);
    CommandQuota q(c.rate);
    EXPECT_EQ(q.NextAt(kStart), kStart);
    EXPECT_EQ(drain(q, kStart), c.burst);
    EXPECT_EQ(q.NextAt(kStart), kStart + c.wait);
    EXPECT_FALSE(q.Take(kStart + c.wait - 1ns));
    EXPECT_EQ(q.NextAt(kStart + c.wait - 1ns), kStart + c.wait);
    EXPECT_TRUE(q.Take(kStart + c.wait));
    EXPECT_FALSE(q.Take(kStart + c.wait));
  }
}

// Over a long run the commands average the rate, also when the fractions
// of a token between polls add up only over many of them.
TEST(CommandQuotaTest, LongRunAveragesTheRate) {
  for (const Rate& c : kRates) {
    SCOPED_TRACE(c.rate);
    for (const std::chrono::nanoseconds step : {std::chrono::nanoseconds(7ms), 1s + 1ns}) {
      SCOPED_TRACE(step.count());
      CommandQuota q(c.rate);
      std::int64_t taken = 0;
      Clock::time_point now = kStart;
      for (; now + step <= kStart + 100s; now += step) taken += drain(q, now);
      taken += drain(q, now);
      const std::int64_t elapsed = (now - kStart).count();
      EXPECT_EQ(taken, c.burst + elapsed * c.rate / 1'000'000'000);
    }
    // Taking each token as it comes: exactly the rate, second by second.
    CommandQuota q(c.rate);
    std::int64_t taken = drain(q, kStart);
    for (Clock::time_point at = q.NextAt(kStart); at <= kStart + 100s; at = q.NextAt(at)) {
      ASSERT_TRUE(q.Take(at));
      ++taken;
    }
    EXPECT_EQ(taken, c.burst + 100 * c.rate);
  }
}

// However long a connection is quiet, the bucket holds one burst at most.
TEST(CommandQuotaTest, RefillNeverExceedsTheBurst) {
  for (const Rate& c : kRates) {
    SCOPED_TRACE(c.rate);
    for (const auto idle : {std::chrono::nanoseconds(4s), std::chrono::nanoseconds(1h),
                            std::chrono::nanoseconds(24h * 365 * 100)}) {
      SCOPED_TRACE(idle.count());
      CommandQuota q(c.rate);
      ASSERT_EQ(drain(q, kStart), c.burst);
      EXPECT_EQ(drain(q, kStart + idle), c.burst);
      EXPECT_EQ(q.NextAt(kStart + idle), kStart + idle + c.wait);
    }
    // A half-used bucket fills up to the burst, not past it.
    CommandQuota q(c.rate);
    ASSERT_TRUE(q.Take(kStart));
    EXPECT_EQ(drain(q, kStart + 1h), c.burst);
  }
}

// A time before the last one adds nothing and takes nothing back.
TEST(CommandQuotaTest, AnEarlierTimeCountsAsNoTimePassed) {
  for (const Rate& c : kRates) {
    SCOPED_TRACE(c.rate);
    CommandQuota q(c.rate);
    ASSERT_EQ(drain(q, kStart), c.burst);
    EXPECT_FALSE(q.Take(kStart - 1h));
    EXPECT_EQ(q.NextAt(kStart - 1h), kStart + c.wait);
    EXPECT_TRUE(q.Take(kStart + c.wait));
  }
}

// Rate 0 is no limit: every command passes and none ever waits.
TEST(CommandQuotaTest, RateZeroNeverLimits) {
  CommandQuota q(0);
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(q.Take(kStart));
  EXPECT_EQ(q.NextAt(kStart), kStart);
  EXPECT_TRUE(q.Take(kStart - 1h));
  EXPECT_EQ(q.NextAt(kStart + 1h), kStart + 1h);
}

// The largest rate the settings read keeps its arithmetic within 64 bits.
TEST(CommandQuotaTest, LargestRateHoldsItsBurst) {
  constexpr int kMax = 999'999'999;
  CommandQuota q(kMax);
  for (std::int64_t i = 0; i < 1000; ++i) ASSERT_TRUE(q.Take(kStart));
  EXPECT_EQ(q.NextAt(kStart), kStart);
  EXPECT_EQ(q.NextAt(kStart + 24h * 365 * 100), kStart + 24h * 365 * 100);
}

}  // namespace
}  // namespace tarnhold::client
