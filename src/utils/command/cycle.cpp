/*
 * Reruns a handler under freshly taken locks until one attempt leaves the lock set unmodified.
 */
#include "utils/command/cycle.h"

#include <utility>

namespace tarnhold::command {

HeldLocks::HeldLocks(std::vector<std::shared_ptr<uid::UIDLocker>> locks)
    : locks_(std::move(locks)) {
  for (const auto& l : locks_) l->Lock();
}

HeldLocks::~HeldLocks() {
  for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) (*it)->Unlock();
}

void Run(Command& cmd, const Handler& handle) {
  (void)cmd.LocksModified();
  for (;;) {
    // A copy: the set may grow while it is held.
    const HeldLocks held(cmd.Locks);
    const bool handled = handle(cmd);
    // Tested before `handled`, because an attempt that lacked a lock is discarded whatever it
    // returned; `continue` destroys `held`, releasing everything first.
    if (cmd.LocksModified()) continue;
    if (!handled) cmd.Respond("[RED]Eh?");
    cmd.Flush();
    return;
  }
}

}  // namespace tarnhold::command
