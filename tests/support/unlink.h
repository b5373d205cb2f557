#pragma once

// Unlink: takes one location of a world apart, for tests and fuzz targets
// that must free the worlds they build. A world's shared references point
// both ways (a location holds what stands in it and each mobile there points
// back at it; exits lead from one location to another and back), so a world
// that is merely dropped is never freed.

#include "entities/location/location.h"

namespace tarnhold::fixture {

// Empties `l` and cuts its exits. Removing a mobile relocates it to
// nowhere, so that it no longer points back at `l`. Takes `l`'s lock.
inline void Unlink(location::Interface& l) {
  l.Lock();
  for (const auto& t : l.List()) l.Remove(t);
  for (location::direction d = 0; d < location::kDirections; ++d) l.LinkExit(d, nullptr);
  l.Unlock();
}

}  // namespace tarnhold::fixture
