#include "utils/config/config.h"
#include "utils/profile/profile.h"

namespace tarnhold::config {

// The configured rate reaches the heap profiler at once, so that loading the
// world is already sampled at that rate.
void ApplyMemProfileRate(int rate) { profile::SetMemProfileRate(rate); }

}  // namespace tarnhold::config
