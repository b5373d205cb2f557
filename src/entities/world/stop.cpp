/*
 * Turns SIGTERM and SIGINT into something a thread can wait for: both are blocked, then read from
 * a signalfd. The block has to come before Open, since an unblocked signal acts at once instead of
 * staying pending for the descriptor.
 */
#include "entities/world/stop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace tarnhold::world {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockStopSignals() {
  // Blocking goes first: with the default disposition restored earlier, a signal arriving between
  // the two steps would end the process.
  const sigset_t set = stopSet();
  (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // An ignored signal is dropped even while it is blocked; the default
  // disposition never acts on a blocked one.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(SIGTERM, &dfl, nullptr);
  (void)::sigaction(SIGINT, &dfl, nullptr);
}

void UnblockStopSignals() {
  // A stop signal already pending is delivered as soon as the mask changes.
  const sigset_t set = stopSet();
  (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals StopSignals::Open() {
  const sigset_t set = stopSet();
  os::Descriptor fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) return StopSignals(os::Descriptor(), Error::FromErrno(errno));
  return StopSignals(std::move(fd), Error());
}

int StopSignals::Take() {
  if (!fd_.valid()) return 0;
  for (;;) {
    signalfd_siginfo info{};
    // With one SIGTERM pending, the first call returns 15; the next read fails with EAGAIN instead
    // of blocking, which gives 0.
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace tarnhold::world
