#pragma once

// The clients' side of a load run. A phase plays every client of the run
// against one target, from the first connection to the last close: it
// connects them a ramp at a time, takes each through the login dialogue
// (or, against the floor, to its banner), opens the measured window when
// all are set up, plays the command mix (or holds, stalls or broadcasts)
// for --seconds, drains the replies still owed and gathers the figures.
// The wire is read and written through load/protocol.h.
//
// Thread safety: RunPhases belongs to the thread of main; the threads it
// starts each play a phase of their own, sharing only the Options (read
// only) and a barrier that opens their windows together.

#include <vector>

#include "load/options.h"
#include "load/result.h"

namespace tarnhold::load {

enum class Target { kServer, kFloor };

// The phases of `o.threads` threads (one for a broadcast run) against the
// target at --host and `port`, each with its share of the clients (and of
// the account numbers), their windows opened together; their results as
// one. `floorTids` are the floor's threads, whose CPU time a phase against
// the floor reads.
[[nodiscard]] Result RunPhases(const Options& o, Target target, int port,
                               const std::vector<int>& floorTids);

}  // namespace tarnhold::load
