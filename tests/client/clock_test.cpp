#include "client/clock.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tarnhold::client {
namespace {

using namespace std::chrono_literals;

// A loop on a thread of its own, as a worker runs one.
class loop {
 public:
  loop() : work_(boost::asio::make_work_guard(ctx_)), thread_([this] { ctx_.run(); }) {}
  ~loop() {
    work_.reset();
    thread_.join();
  }
  boost::asio::io_context& ctx() { return ctx_; }
  // Runs `fn` on the loop and waits for it.
  template <typename F>
  void on(F&& fn) {
    std::promise<void> done;
    boost::asio::post(ctx_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The time stands still until it is moved; a wait ends, on its loop, in the
// Advance that reaches its time, and a wait replaced or dropped first
// never ends.
TEST(ManualClock, AdvanceEndsTheWaitsItReaches) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  loop l;
  std::vector<std::string> fired;  // only on the loop, or after it is joined
  std::thread::id firedOn;
  std::unique_ptr<Clock::Timer> a, b, c;
  l.on([&] {
    a = clock.NewTimer(l.ctx());
    b = clock.NewTimer(l.ctx());
    c = clock.NewTimer(l.ctx());
    a->Set(start + 10s, [&] {
      fired.push_back("a");
      firedOn = std::this_thread::get_id();
    });
    b->Set(start + 5s, [&] { fired.push_back("b at 5s"); });
    b->Set(start + 20s, [&] { fired.push_back("b at 20s"); });  // replaces the wait at 5s
    c->Set(start + 1s, [&] { fired.push_back("c"); });
    c.reset();  // a dropped timer never fires
  });
  EXPECT_EQ(clock.Now(), start);

  clock.Advance(9s);
  l.on([&] { EXPECT_TRUE(fired.empty()); });
  clock.Advance(1s);
  EXPECT_EQ(clock.Now(), start + 10s);
  l.on([&] {
    EXPECT_EQ(fired, std::vector<std::string>{"a"});
    EXPECT_EQ(firedOn, std::this_thread::get_id());
  });
  clock.Advance(1h);
  l.on([&] {
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b at 20s"}));
    // A time that has passed ends the wait soon, with no Advance.
    a->Set(start, [&] { fired.push_back("a again"); });
  });
  l.on([&] {
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b at 20s", "a again"}));
    a.reset();
    b.reset();
  });
}

}  // namespace
}  // namespace tarnhold::client
