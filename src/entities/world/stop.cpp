/*
 * Applies the os signal calls to one fixed pair, SIGTERM and SIGINT; a failed open is reported
 * inside the returned object.
 */
#include "entities/world/stop.h"

#include <csignal>

namespace tarnhold::world {

void BlockStopSignals() { os::BlockSignals({SIGTERM, SIGINT}); }

void UnblockStopSignals() { os::UnblockSignals({SIGTERM, SIGINT}); }

StopSignals StopSignals::Open() {
  os::SignalSourceResult opened = os::SignalSource::Open({SIGTERM, SIGINT});
  return StopSignals(std::move(opened.source), std::move(opened.err));
}

}  // namespace tarnhold::world
