#pragma once

// The game: every line goes to the driver's player until the player quits,
// which brings the main menu back. Everything the game says goes straight
// to the sender through the player; this state buffers nothing itself.
//
// Thread safety: used only by the driver's connection thread.

#include "driver/driver.h"
#include "driver/state.h"

namespace tarnhold::driver {

class game final : public state<game> {
 public:
  using state::state;

  // REQUIRES: the driver's player is set and started.
  void forward();
};

}  // namespace tarnhold::driver
