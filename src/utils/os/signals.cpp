#include "utils/os/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace tarnhold::os {

namespace {

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : signals) sigaddset(&set, s);
  return set;
}

}  // namespace

void BlockSignals(std::initializer_list<int> signals) {
  const sigset_t set = setOf(signals);
  (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (const int s : signals) (void)::sigaction(s, &dfl, nullptr);
}

void UnblockSignals(std::initializer_list<int> signals) {
  const sigset_t set = setOf(signals);
  (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalSourceResult SignalSource::Open(std::initializer_list<int> signals) {
  const sigset_t set = setOf(signals);
  Descriptor fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.valid()) return {SignalSource(), Error::FromErrno(errno)};
  return {SignalSource(std::move(fd)), Error()};
}

int SignalSource::Take() {
  if (!fd_.valid()) return 0;
  for (;;) {
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace tarnhold::os
