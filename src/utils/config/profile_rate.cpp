#include "utils/config/config.h"

namespace tarnhold::config {

// The allocator has no sampling profiler yet, so there is nothing to set;
// this file is replaced when one is wired in.
void ApplyMemProfileRate(int /*rate*/) {}

}  // namespace tarnhold::config
