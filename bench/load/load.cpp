// tarnhold_load: holds many connections to a running server at once.
//
//   tarnhold_load <port> <connections> [seconds]
//
// Opens <connections> TCP connections to 127.0.0.1:<port>, waits until each
// has received its first prompt (">"), holds them all open for [seconds]
// (default 10), prints how many were established and how long that took,
// then closes them. While they are held, the server's memory and thread
// count can be read from /proc/<pid>/status.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "utils/os/descriptor.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connections whose handshake or welcome is still outstanding; more would
// overrun the server's accept queue and cost SYN retries.
constexpr int kInFlight = 256;
// The whole establishment phase gives up after this long.
constexpr auto kEstablishTimeout = std::chrono::seconds(120);

enum class State { kConnecting, kAwaitingPrompt, kEstablished, kFailed };

struct Conn {
  tarnhold::os::Descriptor fd;
  State state = State::kConnecting;
};

void raiseFileLimit(std::size_t needed) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_max < needed) {
    rlimit want{needed, needed};
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return;  // allowed to root
  }
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

int usage() {
  std::fprintf(stderr, "usage: tarnhold_load <port> <connections> [seconds]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  const int port = std::atoi(argv[1]);
  const long count = std::atol(argv[2]);
  const long seconds = argc == 4 ? std::atol(argv[3]) : 10;
  if (port <= 0 || port > 65535 || count <= 0 || seconds < 0) return usage();

  raiseFileLimit(static_cast<std::size_t>(count) + 64);
  const tarnhold::os::Descriptor ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep.valid()) {
    std::perror("epoll_create1");
    return 1;
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::vector<Conn> conns(static_cast<std::size_t>(count));
  std::size_t next = 0;  // the next connection to open
  long inFlight = 0;
  long established = 0;
  long failed = 0;
  std::string firstError;
  auto fail = [&](Conn& c, const char* what, int err) {
    if (firstError.empty()) firstError = std::string(what) + ": " + std::strerror(err);
    (void)c.fd.Close();
    c.state = State::kFailed;
    --inFlight;
    ++failed;
  };

  const auto start = Clock::now();
  const auto deadline = start + kEstablishTimeout;
  std::vector<epoll_event> events(1024);
  while (established + failed < count && Clock::now() < deadline) {
    while (next < conns.size() && inFlight < kInFlight) {
      Conn& c = conns[next];
      ++inFlight;
      c.fd = tarnhold::os::Descriptor(
          ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!c.fd.valid()) {
        fail(c, "socket", errno);
      } else if (::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                 errno != EINPROGRESS) {
        fail(c, "connect", errno);
      } else {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        ev.data.u64 = next;
        if (::epoll_ctl(ep.get(), EPOLL_CTL_ADD, c.fd.get(), &ev) != 0) fail(c, "epoll_ctl", errno);
      }
      ++next;
    }
    const int n = ::epoll_wait(ep.get(), events.data(), static_cast<int>(events.size()), 100);
    if (n < 0 && errno != EINTR) {
      std::perror("epoll_wait");
      break;
    }
    for (int i = 0; i < n; ++i) {
      Conn& c = conns[events[i].data.u64];
      if (c.state == State::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          fail(c, "connect", err);
          continue;
        }
        c.state = State::kAwaitingPrompt;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = events[i].data.u64;
        ::epoll_ctl(ep.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
      }
      if (c.state != State::kAwaitingPrompt || !(events[i].events & (EPOLLIN | EPOLLRDHUP))) {
        continue;
      }
      char buf[1024];
      const ssize_t got = ::recv(c.fd.get(), buf, sizeof buf, 0);
      if (got > 0) {
        if (std::memchr(buf, '>', static_cast<std::size_t>(got)) != nullptr) {
          c.state = State::kEstablished;
          ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
          --inFlight;
          ++established;
        }
      } else if (got == 0) {
        fail(c, "recv", ECONNRESET);
      } else if (errno != EAGAIN && errno != EINTR) {
        fail(c, "recv", errno);
      }
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("established %ld of %ld connections in %.3f s", established, count, took);
  if (failed > 0) std::printf(" (%ld failed, first: %s)", failed, firstError.c_str());
  if (established + failed < count) std::printf(" (%ld timed out)", count - established - failed);
  std::printf("\n");
  std::fflush(stdout);

  if (seconds > 0) {
    std::printf("holding them for %ld s\n", seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  // The connections close as conns goes, before the epoll descriptor.
  return established == count ? 0 : 1;
}
