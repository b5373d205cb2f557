#include "utils/uid/uid.h"

#include <atomic>

namespace tarnhold::uid {

namespace {

// Set before any code runs and trivially destroyed, so usable from every
// static initialiser and by connection threads until the process ends.
// fetch_add hands every value out exactly once.
constinit std::atomic<UID> counter{0};

}  // namespace

UID Next() { return counter.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace tarnhold::uid
