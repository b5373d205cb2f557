#pragma once

// The figures of one phase of a load run, every client against one target
// (the server or the floor), as the phase gathered them and the report
// reads them.
//
// Thread safety: a Result belongs to the thread of its phase until the
// phase returns it; merged and reported by the thread of main.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "load/stats.h"

namespace tarnhold::load {

struct Result {
  bool ran = false;
  std::string name;
  long clients = 0;
  long settled = 0;  // in the game, or holding
  double setupSeconds = 0;
  double acceptRate = 0;  // connections given their banner per second
  double window = 0;
  std::uint64_t repliesInWindow = 0;
  std::uint64_t measured = 0;
  std::uint64_t replyBytes = 0;
  std::array<Samples, kKinds> rtt;
  std::array<std::uint64_t, kKinds> eh{};
  Samples all;
  std::vector<std::uint64_t> perClient;
  std::uint64_t broadcastsSeen = 0;
  std::uint64_t timeouts = 0;
  long clientsTimedOut = 0;
  std::map<std::string, std::uint64_t> errors;
  ProcSample before, atWindow, after;
  ProcSample gone;  // --stall: --seconds after the stalled readers went
  // Broadcast rounds.
  std::uint64_t rounds = 0;
  long listeners = 0;
  long minReached = -1;
  Samples deliveries;
  Samples roundMax;
  std::uint64_t lateDeliveries = 0;
  // Of the measured window: the busiest of the tool's client threads and of
  // the floor's threads, as a share of one core (1: a core's worth), and
  // the messages from others received.
  double toolBusy = 0;
  double floorBusy = 0;
  std::uint64_t heardInWindow = 0;
};

// Adds the figures of `part`, the phase of another thread against the same
// target, to `all`: counts and samples summed, the set-up and the window
// the longest, the busiest thread the busiest of both. The process figures,
// the floor's threads and the broadcast rounds are `all`'s alone: only one
// thread samples the process, and a broadcast run has one thread.
void Merge(Result& all, const Result& part);

}  // namespace tarnhold::load
