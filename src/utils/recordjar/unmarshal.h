#pragma once

// The unmarshaling half of the record jar package: the registry of entity
// types (registry.h) and the two-phase loading of jars and world files
// (loader.h). The one header for users of either.

#include "utils/recordjar/loader.h"    // IWYU pragma: export
#include "utils/recordjar/registry.h"  // IWYU pragma: export
