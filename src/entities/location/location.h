#pragma once

// Locations: the places of the world. The package's public header: the
// location interface and its directions (interface.h), Basic, an ordinary
// place (basic.h), and Start, a Basic that enters itself in the start list
// (start.h).

#include "entities/location/basic.h"      // IWYU pragma: export
#include "entities/location/interface.h"  // IWYU pragma: export
#include "entities/location/start.h"      // IWYU pragma: export
