#pragma once

// The wrong passwords of recent logins, by the address they came from, so
// that an address that has guessed too often is refused for a while.
//
// An address is refused once its last `max` wrong passwords all lie within
// kWindow of each other, and stays refused until kWindow has passed since
// the last of them. A refused attempt reads no password, so it adds no
// failure and does not lengthen the wait.
//
// Memory is bounded: an address whose last failure is kWindow old is
// dropped the next time the table is used, an address keeps at most its
// last `max` failure times, and past `maxAddresses` addresses or
// `maxTimes` failure times in all the addresses whose last failure is the
// oldest are dropped first.
//
// Thread safety: every operation may be called from any thread; the table
// is guarded by its own lock. Lock order: the lock is taken alone, with no
// other lock held under it, and nothing is called while it is held but the
// clock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/sync/mutex.h"

namespace tarnhold::driver {

class loginFailures {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr Clock::duration kWindow = std::chrono::minutes(10);
  // A refused address is logged at most once in this time.
  static constexpr Clock::duration kLogEvery = std::chrono::minutes(1);
  static constexpr std::size_t kMaxAddresses = 100'000;
  static constexpr std::size_t kMaxTimes = 1'000'000;

  explicit loginFailures(Now now = Clock::now, std::size_t maxAddresses = kMaxAddresses,
                         std::size_t maxTimes = kMaxTimes);
  loginFailures(const loginFailures&) = delete;
  loginFailures& operator=(const loginFailures&) = delete;

  // The table shared by every connection; never destroyed.
  static loginFailures& shared();

  struct verdict {
    bool refused = false;
    bool log = false;  // refused, and not logged for kLogEvery
  };
  // Whether a login attempt from `address` is refused, with limit `max`
  // (0 or less: never). A refusal that it reports to be logged counts as
  // logged from now on.
  [[nodiscard]] verdict check(const std::string& address, int max) EXCLUDES(mu_);
  // Records a wrong password from `address`, with limit `max` (0 or less:
  // nothing is recorded).
  void fail(const std::string& address, int max) EXCLUDES(mu_);

  // The number of addresses held, after dropping those that have expired.
  [[nodiscard]] std::size_t size() EXCLUDES(mu_);
  // For tests of the shared table: replaces its clock and forgets every
  // failure.
  void resetForTesting(Now now) EXCLUDES(mu_);

 private:
  struct entry {
    std::string address;
    // The last failure times, at most `max`: a ring whose oldest is at
    // `oldest` once it is full.
    std::vector<Clock::time_point> times;
    std::size_t oldest = 0;
    Clock::time_point last;
    std::optional<Clock::time_point> logged;  // the last refusal logged
  };
  using order = std::list<entry>;  // by last failure, oldest first

  // Drops the addresses whose last failure is kWindow old at `now`.
  void sweep(Clock::time_point now) REQUIRES(mu_);
  void dropOldest() REQUIRES(mu_);

  sync::Mutex mu_;
  Now now_ GUARDED_BY(mu_);
  const std::size_t maxAddresses_;
  const std::size_t maxTimes_;
  order entries_ GUARDED_BY(mu_);
  std::unordered_map<std::string_view, order::iterator> byAddress_ GUARDED_BY(mu_);
  std::size_t times_ GUARDED_BY(mu_) = 0;  // failure times held in all
};

// The address of a peer as a sender prints it: the host without the port
// ("192.0.2.7:4001" -> "192.0.2.7", "[::1]:4001" -> "::1"). A text with no
// port (a local socket's path) is the address as it stands.
[[nodiscard]] std::string peerAddress(std::string_view peer);

}  // namespace tarnhold::driver
