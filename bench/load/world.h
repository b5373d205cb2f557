#pragma once

// The generated world of the scale runs: `locations` locations in a square
// grid joined north, south, east and west, `starts` of them (spread evenly,
// at least one) start locations, and two items in each location, written as
// one world file with a configuration file beside it and an empty players
// directory, ready for the server to run in.
//
// Thread safety: the function keeps no state.

#include <string>

namespace tarnhold::load {

struct WorldShape {
  long locations = 0;
  long starts = 0;  // 0: every location is a start location
  int port = 4001;
};

// Writes "world.trj", "config.trj" and "players/" into `dir`, which is made
// if needed. The text of the failure, or empty.
[[nodiscard]] std::string WriteWorld(const std::string& dir, const WorldShape& shape);

}  // namespace tarnhold::load
