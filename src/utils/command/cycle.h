#pragma once

// The command cycle: how a command runs under the locks of its lock set.
// Each attempt takes the whole set from nothing, in descending UniqueId
// order, offers the command to a handler and gives every lock back; when a
// handler added a lock, the next attempt takes the larger set and offers the
// command again from the start. Because a thread never waits for a lock
// while it holds one that comes later in that order, two commands that need
// the same locations cannot deadlock.
//
// Thread safety: runs on the thread that owns the command; the locks of the
// set are the only shared state it touches.

#include <functional>
#include <memory>
#include <vector>

#include "utils/command/command.h"
#include "utils/uid/uid.h"

namespace tarnhold::command {

// Holds the locks of a lock set: takes them in list order when made (a
// command's Locks are largest UniqueId first) and releases them in the
// reverse order when it goes. Neither copyable nor movable.
class HeldLocks {
 public:
  explicit HeldLocks(std::vector<std::shared_ptr<uid::UIDLocker>> locks);
  ~HeldLocks();
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;

 private:
  const std::vector<std::shared_ptr<uid::UIDLocker>> locks_;
};

// Offers a command to the handlers; true when one of them took it.
using Handler = std::function<bool(Command&)>;

// Runs `cmd` to completion. The locks already in its set are the first
// attempt's; whether adding them modified the set is forgotten. Each attempt
// holds every lock of the set while it calls `handle`. When `handle` added a
// lock, the attempt only releases the locks and the next one begins; the
// buffers are kept as they are. Otherwise "[RED]Eh?" is buffered if `handle`
// did not take the command, the command is flushed while the locks are
// still held, and the run ends.
void Run(Command& cmd, const Handler& handle);

}  // namespace tarnhold::command
