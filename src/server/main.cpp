#include <cstdlib>
#include <string>

#include "entities/world/world.h"
#include "utils/config/config.h"
#include "utils/log/log.h"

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

  // TODO(stats): stats::Start() goes here, once the statistics logger exists.

  // TODO(loader): recordjar::LoadDir(config::DataDir) goes here, once data
  // loading exists; the world must be complete before the listener starts.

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
