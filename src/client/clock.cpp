#include "client/clock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <latch>
#include <utility>
#include <vector>

#include "utils/sync/no_destructor.h"

namespace tarnhold::client {

namespace {

namespace asio = boost::asio;

class steadyTimer final : public Clock::Timer {
 public:
  explicit steadyTimer(asio::io_context& loop) : timer_(loop) {}

  void Set(Clock::TimePoint at, std::function<void()> fire) override {
    // Setting the time cancels the wait before: its handler runs with an
    // error, and does nothing.
    timer_.expires_at(at);
    timer_.async_wait([fire = std::move(fire)](const boost::system::error_code& ec) {
      if (!ec) fire();
    });
  }

 private:
  asio::steady_timer timer_;
};

class steadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  [[nodiscard]] std::unique_ptr<Timer> NewTimer(asio::io_context& loop) override {
    return std::make_unique<steadyTimer>(loop);
  }
};

// Counts a latch down when it goes, whether the handler that holds it ran
// or was dropped with its loop.
class countDown {
 public:
  explicit countDown(std::shared_ptr<std::latch> latch) : latch_(std::move(latch)) {}
  countDown(countDown&&) noexcept = default;
  countDown& operator=(countDown&&) noexcept = default;
  ~countDown() {
    if (latch_) latch_->count_down();
  }

 private:
  std::shared_ptr<std::latch> latch_;
};

}  // namespace

Clock& SteadyClock() {
  static sync::NoDestructor<steadyClock> clock;
  return *clock;
}

class ManualClock::timer final : public Clock::Timer {
 public:
  timer(ManualClock& clock, asio::io_context& loop) : clock_(clock), loop_(loop) {}
  ~timer() override { clock_.forget(this); }
  timer(const timer&) = delete;
  timer& operator=(const timer&) = delete;

  void Set(TimePoint at, std::function<void()> fire) override {
    clock_.set(this, loop_, at, std::move(fire));
  }

 private:
  ManualClock& clock_;
  asio::io_context& loop_;
};

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()) {}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::Now() const {
  sync::MutexLock lock(mu_);
  return now_;
}

std::unique_ptr<Clock::Timer> ManualClock::NewTimer(asio::io_context& loop) {
  return std::make_unique<timer>(*this, loop);
}

void ManualClock::set(const timer* t, asio::io_context& loop, TimePoint at,
                      std::function<void()> fire) {
  wait replaced;
  {
    sync::MutexLock lock(mu_);
    auto [it, added] = waits_.try_emplace(t);
    replaced = std::exchange(it->second, wait{&loop, at, std::move(fire)});
    if (at > now_) {
      fire = nullptr;
    } else {
      fire = std::move(it->second.fire);
      waits_.erase(it);
    }
  }
  // A time that has passed ends the wait on the loop's next turn.
  if (fire) asio::post(loop, std::move(fire));
  // `replaced` goes here, outside the lock: its fire may hold the last
  // reference to what set it.
}

void ManualClock::forget(const timer* t) {
  wait gone;
  sync::MutexLock lock(mu_);
  if (auto it = waits_.find(t); it != waits_.end()) {
    gone = std::move(it->second);
    waits_.erase(it);
  }
}

void ManualClock::Advance(std::chrono::nanoseconds by) {
  std::vector<wait> due;
  {
    sync::MutexLock lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (it->second.at <= now_) {
        due.push_back(std::move(it->second));
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (due.empty()) return;
  auto done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(due.size()));
  for (wait& w : due) {
    asio::post(*w.loop, [fire = std::move(w.fire), count = countDown(done)] { fire(); });
  }
  done->wait();
}

}  // namespace tarnhold::client
