#pragma once

// Clock: the time a connection's deadlines are measured by (idle, write,
// request head, quota, shutdown, close), and the timers that wake the
// connection's loop when one comes. A connection is handed its clock in its
// Options. The server's connections use SteadyClock(): its time is
// std::chrono::steady_clock's and its timers are the loop's own
// (boost::asio::steady_timer). A test hands a connection a ManualClock
// instead, whose time moves only when the test moves it, so that a test of
// a time-out never waits for one.
//
// Thread safety: Now may be called from any thread. A Timer belongs to the
// loop it was made for, and is set and destroyed on that loop's thread.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

#include "utils/sync/mutex.h"

namespace tarnhold::client {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // One wait at a time, whose end runs on the timer's loop.
  class Timer {
   public:
    virtual ~Timer() = default;
    // `fire` runs on the loop, never within Set, once Now() has reached
    // `at` (soon after the time that `at` had passed already). Replaces the
    // wait set before: that one never fires unless its time had come
    // already, in which case its fire may be on its way still.
    virtual void Set(TimePoint at, std::function<void()> fire) = 0;
  };

  virtual ~Clock() = default;

  [[nodiscard]] virtual TimePoint Now() const = 0;
  // A timer whose waits end on `loop`; a wait still set when the timer goes
  // never fires.
  // REQUIRES: the clock and `loop` outlive the timer.
  [[nodiscard]] virtual std::unique_ptr<Timer> NewTimer(boost::asio::io_context& loop) = 0;
};

// The clock of the server's connections: std::chrono::steady_clock, with
// the loop's own timers. Never destroyed.
[[nodiscard]] Clock& SteadyClock();

// A clock for tests: its time stands still until Advance moves it on.
//
// Thread safety: every operation may be called from any thread. Its lock is
// held only for an instant, with nothing taken under it.
class ManualClock final : public Clock {
 public:
  // Starts at steady_clock's time now.
  ManualClock();
  // REQUIRES: no timer of the clock is left.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  [[nodiscard]] TimePoint Now() const override;
  [[nodiscard]] std::unique_ptr<Timer> NewTimer(boost::asio::io_context& loop) override;

  // Moves the time on by `by`, and runs every wait whose time has then come
  // on its loop. Returns once each of them has run, or has been dropped
  // with its loop; what they set in their turn is not waited for.
  // REQUIRES: not called on the loop of one of the clock's timers, and each
  // of those loops runs or goes away.
  void Advance(std::chrono::nanoseconds by) EXCLUDES(mu_);

 private:
  class timer;
  struct wait {
    boost::asio::io_context* loop = nullptr;
    TimePoint at;
    std::function<void()> fire;
  };

  void set(const timer* t, boost::asio::io_context& loop, TimePoint at, std::function<void()> fire)
      EXCLUDES(mu_);
  void forget(const timer* t) EXCLUDES(mu_);

  mutable sync::Mutex mu_;
  TimePoint now_ GUARDED_BY(mu_);
  // The wait set on each timer, until it comes or is replaced.
  std::unordered_map<const timer*, wait> waits_ GUARDED_BY(mu_);
};

}  // namespace tarnhold::client
