/*
 * Folds the result of one phase thread into another's, field by field. `name` and `clients` stay
 * as `all` has them, and `ran` is and-ed, so an `all` that starts out default-constructed stays
 * not run.
 */
#include "load/result.h"

#include <algorithm>
#include <cstddef>

namespace tarnhold::load {

void Merge(Result& all, const Result& part) {
  all.ran = all.ran && part.ran;
  all.settled += part.settled;
  all.setupSeconds = std::max(all.setupSeconds, part.setupSeconds);
  all.acceptRate += part.acceptRate;
  all.window = std::max(all.window, part.window);
  all.repliesInWindow += part.repliesInWindow;
  all.measured += part.measured;
  all.replyBytes += part.replyBytes;
  for (std::size_t k = 0; k < kKinds; ++k) {
    all.rtt[k].insert(all.rtt[k].end(), part.rtt[k].begin(), part.rtt[k].end());
    all.eh[k] += part.eh[k];
  }
  // Appending leaves the samples unsorted, so they need sorting again before a percentile is read.
  all.all.insert(all.all.end(), part.all.begin(), part.all.end());
  all.perClient.insert(all.perClient.end(), part.perClient.begin(), part.perClient.end());
  all.broadcastsSeen += part.broadcastsSeen;
  all.heardInWindow += part.heardInWindow;
  all.toolBusy = std::max(all.toolBusy, part.toolBusy);
  all.timeouts += part.timeouts;
  all.clientsTimedOut += part.clientsTimedOut;
  for (const auto& [why, count] : part.errors) all.errors[why] += count;
}

}  // namespace tarnhold::load
