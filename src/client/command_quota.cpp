#include "client/command_quota.h"

#include <algorithm>

namespace tarnhold::client {

CommandQuota::CommandQuota(int rate)
    : rate_(std::max(rate, 0)), capacity_(kCost * kBurstSeconds * rate_), credit_(capacity_) {}

std::int64_t CommandQuota::creditAt(Clock::time_point now) const {
  if (!started_ || now <= last_) return credit_;
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
  // What is missing, in nanoseconds of filling: capping the time first keeps
  // the product within 64 bits however long the connection was idle.
  const std::int64_t toFull = (capacity_ - credit_ + rate_ - 1) / rate_;
  return std::min(capacity_, credit_ + std::min(elapsed, toFull) * rate_);
}

bool CommandQuota::Take(Clock::time_point now) {
  if (rate_ == 0) return true;
  credit_ = creditAt(now);
  if (!started_ || now > last_) last_ = now;
  started_ = true;
  if (credit_ < kCost) return false;
  credit_ -= kCost;
  return true;
}

CommandQuota::Clock::time_point CommandQuota::NextAt(Clock::time_point now) const {
  if (rate_ == 0) return now;
  const std::int64_t credit = creditAt(now);
  if (credit >= kCost) return now;
  // Not started means full, so last_ is set here.
  const std::int64_t wait = (kCost - credit_ + rate_ - 1) / rate_;
  return last_ + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(wait));
}

}  // namespace tarnhold::client
