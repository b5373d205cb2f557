#include "driver/game.h"

#include "entities/mobile/player/player.h"

namespace tarnhold::driver {

// REQUIRES: player_ is set (a login or an account creation loaded it).
Driver::Step Driver::newGame() {
  auto g = std::make_shared<driver::game>(*this);
  player_->Start(sender_);
  return g->bind(&game::forward);
}

void game::forward() {
  player()->Parse(input());
  if (player()->IsQuitting()) setNext(newMenu());
}

}  // namespace tarnhold::driver
