#pragma once

// The operator's request to stop the server: SIGTERM or SIGINT, taken in one
// place only.
//
// BlockStopSignals blocks both signals in the calling thread before any
// other thread exists; every thread started afterwards inherits the block,
// so neither signal ever interrupts or ends a thread of the server. A
// signal that arrives stays pending for the process until a StopSignals
// descriptor takes it: the listener waits for that descriptor beside its
// listening socket. A second signal while the first is being acted on only
// stays pending; it neither ends the process nor interrupts the shutdown.
//
// Thread safety: BlockStopSignals runs before any other thread of the
// program. A StopSignals belongs to the thread that opened it.

#include <utility>

#include "utils/error/error.h"
#include "utils/os/signals.h"

namespace tarnhold::world {

// Blocks SIGTERM and SIGINT in the calling thread and gives both their
// default disposition, so that a signal ignored by whoever started the
// server (as a shell does for SIGINT in a background job) still reaches it.
// REQUIRES: no other thread runs yet, or those that run need not block them.
void BlockStopSignals();

// Undoes the block in the calling thread: where no StopSignals can be
// opened, a stop signal then ends the process at once, as it would by
// default.
void UnblockStopSignals();

class StopSignals {
 public:
  // A descriptor that becomes readable while SIGTERM or SIGINT is pending.
  // REQUIRES: BlockStopSignals has run in every thread of the process.
  [[nodiscard]] static StopSignals Open();

  // The descriptor to wait on; -1 when Open failed (see err).
  [[nodiscard]] int fd() const { return source_.fd(); }
  // Why Open failed; no error once it succeeded.
  [[nodiscard]] const Error& err() const { return err_; }
  // Takes one pending stop signal and returns its number; 0 when none is
  // pending.
  int Take() { return source_.Take(); }

 private:
  StopSignals(os::SignalSource source, Error err)
      : source_(std::move(source)), err_(std::move(err)) {}

  os::SignalSource source_;
  Error err_;
};

}  // namespace tarnhold::world
