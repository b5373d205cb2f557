#pragma once

// CommandQuota: how many commands one connection may run, as a token
// bucket. Tokens come at `rate` a second, evenly, up to a burst of four
// seconds' worth (4 × rate); the bucket starts full, and each command takes
// one token. A rate of 0 sets no limit.
//
// The quota keeps no clock: every call is given the time, and the bucket is
// filled for the time passed since the last call. A time earlier than the
// last one counts as no time passed. The arithmetic is exact (whole
// nanoseconds times the rate), so the average over any run is the rate.
//
// Thread safety: none; it belongs to one connection and is used only by
// the worker that serves it.

#include <chrono>
#include <cstdint>

namespace tarnhold::client {

class CommandQuota {
 public:
  using Clock = std::chrono::steady_clock;
  // A burst holds this many seconds of commands.
  static constexpr int kBurstSeconds = 4;

  // A rate below 0 counts as 0.
  explicit CommandQuota(int rate);

  // Takes one token if there is one at `now`.
  [[nodiscard]] bool Take(Clock::time_point now);
  // When the next token is there: `now` when there is one already (and
  // always without a limit), else the time it comes.
  [[nodiscard]] Clock::time_point NextAt(Clock::time_point now) const;

  [[nodiscard]] int rate() const { return rate_; }

 private:
  // The credit the bucket holds at `now`, without taking any.
  [[nodiscard]] std::int64_t creditAt(Clock::time_point now) const;

  // Credit is counted in token-nanoseconds over the rate: a token costs
  // 10^9 and every nanosecond adds `rate_`, so a second adds `rate_` tokens.
  static constexpr std::int64_t kCost = 1'000'000'000;

  int rate_;
  std::int64_t capacity_;  // kBurstSeconds × rate_ tokens
  std::int64_t credit_;
  bool started_ = false;  // the first call sets last_, with the bucket full
  Clock::time_point last_{};
};

}  // namespace tarnhold::client
