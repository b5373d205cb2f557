/*
 * Counts failed logins by peer address and tells the login dialogue when to turn an address away.
 * A list holds one entry per address, ordered by latest failure, and a map finds an address's
 * entry in it; both change together under one mutex. Checking and recording first drop entries
 * whose latest failure has left the window. Each entry keeps its failure times in a ring no longer
 * than the limit last used to record one.
 */
#include "driver/login_failures.h"

#include <algorithm>
#include <utility>

#include "utils/sync/no_destructor.h"

namespace tarnhold::driver {

namespace {

// The n-th newest of the failure times of a ring whose oldest is at
// `oldest` (0 while it is not yet full).
// REQUIRES: 0 < n <= times.size().
loginFailures::Clock::time_point nthNewest(
    const std::vector<loginFailures::Clock::time_point>& times, std::size_t oldest, std::size_t n) {
  // With 5 times and oldest 2, n = 1 gives slot 1, just before the oldest, and n = 5 gives slot 2.
  // Adding the size first keeps the unsigned subtraction from wrapping.
  return times[(oldest + times.size() - n) % times.size()];
}

}  // namespace

// Both bounds are at least 1: with maxTimes_ at 0, fail could not store a time.
loginFailures::loginFailures(Now now, std::size_t maxAddresses, std::size_t maxTimes)
    : now_(std::move(now)),
      maxAddresses_(std::max<std::size_t>(maxAddresses, 1)),
      maxTimes_(std::max<std::size_t>(maxTimes, 1)) {}

loginFailures& loginFailures::shared() {
  // Never destroyed: connection threads may log in while the process ends.
  static sync::NoDestructor<loginFailures> table;
  return *table;
}

loginFailures::verdict loginFailures::check(const std::string& address, int max) {
  if (max <= 0) return {};
  sync::MutexLock lock(mu_);
  const Clock::time_point now = now_();
  sweep(now);
  const auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return {};
  entry& e = *found->second;
  const auto limit = static_cast<std::size_t>(max);
  // With a limit of 3 and a ten-minute window, failures at minutes 0, 6 and 9 refuse the address
  // until minute 19; at 0, 6 and 11 they do not. A refusal leaves e.last alone, so asking again
  // does not prolong it.
  if (e.times.size() < limit || e.last - nthNewest(e.times, e.oldest, limit) >= kWindow) return {};
  verdict v{.refused = true};
  if (!e.logged || now - *e.logged >= kLogEvery) {
    v.log = true;
    e.logged = now;
  }
  return v;
}

void loginFailures::fail(const std::string& address, int max) {
  if (max <= 0) return;
  sync::MutexLock lock(mu_);
  const Clock::time_point now = now_();
  sweep(now);
  auto found = byAddress_.find(address);
  if (found == byAddress_.end()) {
    while (!entries_.empty() && (entries_.size() >= maxAddresses_ || times_ >= maxTimes_)) {
      dropOldest();
    }
    entries_.emplace_back().address = address;
    found = byAddress_.emplace(entries_.back().address, std::prev(entries_.end())).first;
  } else {
    // Splicing moves the node without invalidating the iterator in the map, and keeps the order
    // sweep relies on.
    entries_.splice(entries_.end(), entries_, found->second);
  }
  entry& e = entries_.back();
  e.last = now;

  const auto limit = static_cast<std::size_t>(max);
  // A full ring overwrites its oldest time, so times_ stays the same.
  if (e.times.size() == limit) {
    e.times[e.oldest] = now;
    e.oldest = (e.oldest + 1) % limit;
    return;
  }
  // Not yet full, or kept for another limit: oldest first, then the newest
  // limit - 1 of them and this one.
  std::rotate(e.times.begin(), e.times.begin() + static_cast<std::ptrdiff_t>(e.oldest),
              e.times.end());
  e.oldest = 0;
  if (e.times.size() >= limit) {
    // Five times under a limit of 3 lose 3, leaving room for the new one.
    const std::size_t drop = e.times.size() - limit + 1;
    e.times.erase(e.times.begin(), e.times.begin() + static_cast<std::ptrdiff_t>(drop));
    times_ -= drop;
  }
  while (times_ >= maxTimes_ && entries_.size() > 1) dropOldest();
  if (times_ >= maxTimes_) return;  // this address alone holds them all
  e.times.push_back(now);
  ++times_;
}

std::size_t loginFailures::size() {
  sync::MutexLock lock(mu_);
  sweep(now_());
  return entries_.size();
}

void loginFailures::resetForTesting(Now now) {
  sync::MutexLock lock(mu_);
  now_ = std::move(now);
  byAddress_.clear();
  entries_.clear();
  times_ = 0;
}

void loginFailures::sweep(Clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().last >= kWindow) dropOldest();
}

void loginFailures::dropOldest() {
  const entry& e = entries_.front();
  times_ -= e.times.size();
  // The map goes first, since e dies with the list node.
  byAddress_.erase(e.address);
  entries_.pop_front();
}

std::string peerAddress(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find("]:");
    if (close != std::string_view::npos) return std::string(peer.substr(1, close - 1));
    return std::string(peer);
  }
  const std::size_t colon = peer.rfind(':');
  // More than one colon without brackets is taken as a bare IPv6 address and kept whole.
  if (colon == std::string_view::npos || peer.find(':') != colon) return std::string(peer);
  const std::string_view port = peer.substr(colon + 1);
  const bool numeric = !port.empty() && std::all_of(port.begin(), port.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
  return std::string(numeric ? peer.substr(0, colon) : peer);
}

}  // namespace tarnhold::driver
