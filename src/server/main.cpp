#include <cstdlib>
#include <string>

#include "entities/location/location.h"
#include "entities/mobile/player/player_file.h"
#include "entities/world/world.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/stats/stats.h"

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

using namespace tarnhold;

int main() {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";

  // The log's format (date, time, file:line) is fixed by the log itself.
  TLOG("Starting Tarnhold server...");
  TLOG("Tarnhold version: %s", version);

  config::Read();

  stats::Start();

  // The world is complete before the listener starts, and never reloaded.
  recordjar::LoadDir(config::DataDir);
  if (location::StartCount() == 0) {
    TLOG("No start locations loaded: players cannot enter the game");
  }

  // What a crash in the middle of an account creation left behind goes
  // before anyone can log in.
  player::RemoveUnfinishedFiles();

  // One thread per connection: allow as many descriptors as the system lets
  // us have, and keep each connection thread's stack small.
  world::RaiseFileLimit();
  world::SetDefaultThreadStackSize(world::kThreadStackSize);

  world::World{config::ListenAddress, config::ListenPort}.Genesis();

  TLOG("Tarnhold server ending");
  log::Flush();
  // Connection threads may still be running: end without running static
  // destructors under their feet.
  std::_Exit(0);
}
