#include "client/worker.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "client/client.h"
#include "utils/log/log.h"
#include "utils/os/limits.h"
#include "utils/sync/no_destructor.h"

namespace tarnhold::client {

Worker::Worker() : work_(boost::asio::make_work_guard(ctx_)) {}

Worker::~Worker() = default;

void Worker::Post(std::function<void()> fn) { boost::asio::post(ctx_, std::move(fn)); }

void Worker::Prepare() {
  if (prepared_) return;
  // Any I/O object makes them; this one is gone again at once.
  const boost::asio::steady_timer made(ctx_);
  prepared_ = true;
}

void Worker::Add(std::shared_ptr<Client> c) {
  Post([this, c = std::move(c)] {
    ++connections_;
    c->begin();
  });
}

void Worker::Ready(const std::shared_ptr<Client>& c) { ready_.push_back(c); }

void Worker::Closed(const Client* /*c*/) {
  --connections_;
  if (untilEmpty_ && connections_ == 0) ctx_.stop();
}

void Worker::Run(bool untilEmpty) {
  untilEmpty_ = untilEmpty;
  while (!ctx_.stopped()) {
    // Waits for something to happen only when no line is ready; then takes
    // every event that is there before the turn.
    if (ready_.empty()) ctx_.run_one();
    ctx_.poll();
    if (ctx_.stopped()) break;
    turn();
  }
}

void Worker::turn() {
  if (ready_.empty()) return;
  const Client::Outbox box;
  // Those that became ready during the turn wait for the next one.
  for (std::size_t n = ready_.size(); n > 0; --n) {
    std::shared_ptr<Client> c = std::move(ready_.front());
    ready_.pop_front();
    if (c->serveOne()) ready_.push_back(std::move(c));
  }
}

namespace {

// The server's workers, made once by Start and never destroyed: they run
// until the process ends.
struct pool {
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<std::size_t> next{0};

  static pool& get() {
    static sync::NoDestructor<pool> p;
    return *p;
  }
};

}  // namespace

void Workers::Start(int n) {
  pool& p = pool::get();
  if (!p.workers.empty()) return;
  if (n < 1) n = 1;
  // Each worker's loop holds a few descriptors of its own (its epoll set,
  // its wake-up, its timers), made with its first connection; they may take
  // no more than a quarter of what the process may open, the rest being for
  // the connections.
  constexpr int kDescriptorsEach = 3;
  if (const std::optional<std::uint64_t> files = os::OpenFileLimit()) {
    const auto most = static_cast<int>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(*files / (4 * kDescriptorsEach), 1),
                                static_cast<std::uint64_t>(n)));
    if (most < n) {
      TLOG("Starting %d of %d workers: the limit of %d open files leaves room for no more", most, n,
           static_cast<long long>(*files));
      n = most;
    }
  }
  for (int i = 0; i < n; ++i) {
    try {
      auto w = std::make_unique<Worker>();
      std::thread([w = w.get()] { w->Run(); }).detach();
      p.workers.push_back(std::move(w));
    } catch (const std::system_error& e) {
      // Out of threads: the system's text names no cause, so the limit
      // that was reached is named beside it.
      const bool threads = e.code() == std::errc::resource_unavailable_try_again;
      TLOG("Started %d of %d workers: %s%s", i, n, e.code().message(),
           threads ? ": " + os::ThreadLimitCause(os::ReadThreadFigures()) : std::string());
      if (i == 0) throw;
      break;
    } catch (const std::exception& e) {
      // Out of descriptors: the workers made serve everyone.
      TLOG("Started %d of %d workers: %s", i, n, e.what());
      if (i == 0) throw;
      break;
    }
  }
}

void Workers::Serve(os::Socket conn, Options options) {
  pool& p = pool::get();
  Worker& w = *p.workers[p.next.fetch_add(1, std::memory_order_relaxed) % p.workers.size()];
  try {
    w.Prepare();
  } catch (const std::exception& e) {
    // Out of descriptors: the connection is closed, as one not accepted.
    TLOG("Error accepting connection: %s", e.what());
    return;
  }
  Client::New(std::move(conn), std::move(options))->Serve(w);
}

std::size_t Workers::Count() { return pool::get().workers.size(); }

}  // namespace tarnhold::client
