#pragma once

// Signals taken as data: a set of signals blocked in every thread and read,
// one at a time, from a descriptor that is readable while one of them is
// pending (signalfd).
//
// Thread safety: BlockSignals and UnblockSignals act on the calling thread
// only. A SignalSource belongs to the thread that opened it.

#include <initializer_list>
#include <utility>

#include "utils/error/error.h"
#include "utils/os/descriptor.h"

namespace tarnhold::os {

// Blocks `signals` in the calling thread (threads made afterwards inherit
// the block) and gives each its default disposition, so that a signal that
// whoever started the process ignores (as a shell does for SIGINT in a
// background job) still stays pending: an ignored signal is dropped even
// while it is blocked, and the default disposition never acts on a blocked
// one.
void BlockSignals(std::initializer_list<int> signals);

// Undoes the block of `signals` in the calling thread.
void UnblockSignals(std::initializer_list<int> signals);

struct SignalSourceResult;

class SignalSource {
 public:
  SignalSource() = default;

  // A non-blocking descriptor, closed on exec, that is readable while one
  // of `signals` is pending. The system's text when it cannot be made.
  // REQUIRES: `signals` are blocked in every thread of the process.
  [[nodiscard]] static SignalSourceResult Open(std::initializer_list<int> signals);

  // The descriptor to wait on; -1 when not open.
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Takes one pending signal and returns its number; 0 when none is pending
  // (or the source is not open).
  int Take();

 private:
  explicit SignalSource(Descriptor fd) : fd_(std::move(fd)) {}

  Descriptor fd_;
};

struct SignalSourceResult {
  SignalSource source;  // not open on error
  Error err;
};

}  // namespace tarnhold::os
