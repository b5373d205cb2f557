#pragma once

// The main menu, reached after a login or an account creation and again
// whenever the player leaves the game: enter the game, read the news, or
// quit, which ends the dialogue.
//
// Thread safety: used only by the driver's connection thread.

#include "driver/driver.h"
#include "driver/state.h"

namespace tarnhold::driver {

class menu final : public state<menu> {
 public:
  using state::state;

  void needOption();
  void checkOption();
};

}  // namespace tarnhold::driver
