#include "utils/uid/uid.h"

#include <atomic>

namespace tarnhold::uid {

UID Next() {
  // Never destroyed: connection threads take identifiers until the process
  // ends. fetch_add hands every value out exactly once.
  static std::atomic<UID>* counter = new std::atomic<UID>(0);
  return counter->fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tarnhold::uid
