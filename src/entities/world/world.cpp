#include "entities/world/world.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/worker.h"
#include "utils/config/config.h"
#include "utils/error/error.h"
#include "utils/log/log.h"
#include "utils/os/address.h"
#include "utils/os/descriptor.h"

namespace tarnhold::world {

namespace {

using std::chrono::milliseconds;

// The wait after a failed accept starts here and doubles while failures go
// on, up to the cap; a successful accept starts it afresh.
constexpr milliseconds kFirstBackoff{5};
constexpr milliseconds kMaxBackoff{1000};

// A resolved listening address. An empty host resolves to no address at
// all, which means every local address of both families; only the port of
// `addr` counts then.
struct resolved {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool anyAddress = false;
  Error err;
};

// The port of a resolved address.
uint16_t portOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

// The TCP address that host:port names, for listening on. The port is read
// by ParsePort and handed to the resolver as its number. Of the host's
// addresses the first IPv4 one is taken, unless the host is written as an
// IPv6 address (it holds a colon), in which case the first other one is;
// failing that, the first.
resolved resolve(const std::string& host, const std::string& port) {
  resolved r;
  const Port p = ParsePort(port);
  if (p.err) {
    r.err = p.err;
    return r;
  }
  const std::string number = std::to_string(p.number);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), number.c_str(), &hints, &list);
  if (rc != 0) {
    const std::string why =
        rc == EAI_SYSTEM ? Error::FromErrno(errno).message() : ::gai_strerror(rc);
    r.err = Error("lookup " + host + ": " + why);
    return r;
  }
  const bool wantIPv6 = host.find(':') != std::string::npos;
  const addrinfo* chosen = list;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if ((a->ai_family == AF_INET) != wantIPv6) {
      chosen = a;
      break;
    }
  }
  std::copy_n(reinterpret_cast<const char*>(chosen->ai_addr), chosen->ai_addrlen,
              reinterpret_cast<char*>(&r.addr));
  r.len = chosen->ai_addrlen;
  r.anyAddress = host.empty();
  ::freeaddrinfo(list);
  return r;
}

// How a resolved address prints: ip:port, or :port for every address.
std::string resolvedText(const resolved& r) {
  if (r.anyAddress) return os::JoinHostPort("", std::to_string(portOf(r.addr)));
  return os::AddressText(reinterpret_cast<const sockaddr*>(&r.addr), r.len);
}

struct listening {
  os::Descriptor socket;  // non-blocking
  Error err;
};

// The wildcard address of `family` with `port` (in network order).
resolved anyOf(int family, uint16_t port) {
  resolved r;
  if (family == AF_INET6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = port;
    std::memcpy(&r.addr, &any, sizeof any);
    r.len = sizeof any;
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = port;
    std::memcpy(&r.addr, &any, sizeof any);
    r.len = sizeof any;
  }
  return r;
}

// A non-blocking socket listening on `addr`, which `name` prints. Every address is one
// IPv6 socket that takes IPv4 connections too, or an IPv4 socket where the
// system has no IPv6.
listening listenOn(const resolved& addr, const std::string& name) {
  auto fail = [&name](std::string_view op) {
    const std::string why = Error::FromErrno(errno).message();
    return listening{os::Descriptor(),
                     Error("listen tcp " + name + ": " + std::string(op) + ": " + why)};
  };
  resolved at = addr;
  bool dualStack = false;
  if (addr.anyAddress) {
    at = anyOf(AF_INET6, htons(portOf(addr.addr)));
    dualStack = true;
  }
  constexpr int kType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
  os::Descriptor s(::socket(at.addr.ss_family, kType, IPPROTO_TCP));
  if (!s.valid() && dualStack && errno == EAFNOSUPPORT) {
    at = anyOf(AF_INET, htons(portOf(addr.addr)));
    dualStack = false;
    s = os::Descriptor(::socket(AF_INET, kType, IPPROTO_TCP));
  }
  if (!s.valid()) return fail("socket");
  const int off = 0;
  if (dualStack && ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    return fail("setsockopt");
  }
  const int on = 1;
  if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail("setsockopt");
  }
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&at.addr), at.len) != 0) {
    return fail("bind");
  }
  if (::listen(s.get(), SOMAXCONN) != 0) return fail("listen");
  return {std::move(s), {}};
}

// Faults of the listening socket itself, after which no accept can succeed.
// Every other failure (out of descriptors or memory, a connection aborted
// before it was taken, a network error) concerns one connection or passes.
bool listenerBroken(int err) {
  return err == EBADF || err == ENOTSOCK || err == EINVAL || err == EFAULT;
}

// Has the client of `conn`, accepted from `peer`, served by one of the
// workers.
void serve(os::Descriptor conn, std::string peer, bool web) {
  client::Options options;
  options.peer = std::move(peer);
  options.web = web;
  if (web) options.webHosts = config::WebHostsOrDefault();
  options.negotiate = !web && config::TelnetNegotiate;
  options.commandsPerSecond = config::CommandsPerSecond;
  client::Workers::Serve(std::move(conn), std::move(options));
}

// What woke the listener: a stop request, a connection to take, neither
// yet (a signal, or the end of a back-off), or a failure of the wait itself
// (errno tells it).
enum class woken { kStop, kListener, kNothing, kFailed };

// A listening socket: the telnet port or the web port.
struct listenPort {
  os::Descriptor socket;
  std::string name;  // its address as logged
  bool web = false;
};

// Waits until `stop` or one of `ports` is readable, for at most `timeout`
// (forever when negative); `stop` may be -1: it is left out. For kListener,
// `current` becomes the readable port that comes first after it, so that
// ports that are both busy take turns.
woken await(const std::vector<listenPort>& ports, int stop, milliseconds timeout,
            std::size_t& current) {
  pollfd fds[3] = {{stop, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
  for (std::size_t i = 0; i < ports.size() && i < 2; ++i) fds[i + 1].fd = ports[i].socket.get();
  const int r =
      ::poll(fds, 1 + std::min<nfds_t>(ports.size(), 2), static_cast<int>(timeout.count()));
  if (r < 0) return errno == EINTR ? woken::kNothing : woken::kFailed;
  if (r == 0) return woken::kNothing;
  if (fds[0].revents != 0) return woken::kStop;
  for (std::size_t k = 1; k <= ports.size(); ++k) {
    const std::size_t i = (current + k) % ports.size();
    if (fds[i + 1].revents != 0) {
      current = i;
      return woken::kListener;
    }
  }
  return woken::kNothing;
}

// Resolves host:port and listens there, adding the socket to `ports`; logs
// "Accepting connections on: %s" ("Accepting web connections on: %s" for
// the web port), or the failure, which it returns.
Error openPort(const std::string& host, const std::string& port, bool web,
               std::vector<listenPort>& ports) {
  const resolved addr = resolve(host, port);
  if (addr.err) {
    TLOG("Error resolving local address: %s", addr.err);
    return addr.err;
  }
  std::string name = resolvedText(addr);
  listening l = listenOn(addr, name);
  if (l.err) {
    TLOG("Error setting up listener: %s", l.err);
    return l.err;
  }
  if (web) {
    TLOG("Accepting web connections on: %s", name);
  } else {
    TLOG("Accepting connections on: %s", name);
  }
  ports.push_back({std::move(l.socket), std::move(name), web});
  return Error();
}

}  // namespace

Port ParsePort(const std::string& text) {
  if (text.empty()) return {};
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t n = 0;
    for (const char c : text) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (n > 65535) return {0, Error("port \"" + text + "\" out of range 0-65535")};
    }
    return {static_cast<uint16_t>(n), {}};
  }
  servent entry{};
  servent* found = nullptr;
  char buf[4096];
  if (::getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 &&
      found != nullptr) {
    return {ntohs(static_cast<uint16_t>(found->s_port)), {}};
  }
  return {0, Error("unknown port \"" + text +
                   "\": not a number from 0 to 65535 or a TCP service name")};
}

Error World::Genesis(int stop) {
  // The workers that serve every connection; started by the first listener.
  client::Workers::Start(config::WorkerCount());
  std::vector<listenPort> ports;
  if (Error err = openPort(host, port, false, ports)) return err;
  if (!webPort.empty()) {
    if (Error err = openPort(host, webPort, true, ports)) return err;
  }
  const std::string& name = ports.front().name;
  constexpr milliseconds kForever{-1};
  milliseconds backoff{0};
  // After a connection was taken the next accept is tried at once, without
  // waiting on the descriptors first, up to kAcceptBurst in a row (then the
  // stop descriptor is looked at again): a burst of connections costs one
  // wait per burst instead of one each. An accept that finds nothing
  // (EAGAIN) ends the burst.
  constexpr int kAcceptBurst = 64;
  int burst = 0;
  std::size_t current = 0;
  for (;;) {
    if (burst == 0 || burst >= kAcceptBurst) {
      burst = 0;
      const woken w = await(ports, stop, kForever, current);
      if (w == woken::kStop) return Error();
      if (w == woken::kNothing) continue;
      if (w == woken::kFailed) {
        const Error err("accept tcp " + name + ": poll: " + Error::FromErrno(errno).message());
        TLOG("Error accepting connection: %s", err);
        return err;
      }
    }

    const listenPort& at = ports[current];
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    const int fd =
        ::accept4(at.socket.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) {
      burst = 0;
      const int e = errno;
      // Another wake-up, or a connection that went away before it was taken.
      if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) continue;
      const Error err("accept tcp " + at.name + ": " + Error::FromErrno(e).message());
      TLOG("Error accepting connection: %s", err);
      if (listenerBroken(e)) return err;
      backoff = backoff == milliseconds{0} ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
      std::size_t none = 0;
      if (await({}, stop, backoff, none) == woken::kStop) return Error();
      continue;
    }
    backoff = milliseconds{0};
    ++burst;
    os::Descriptor conn(fd);
    std::string from = os::AddressText(reinterpret_cast<const sockaddr*>(&peer), peerLen);
    TLOG("Connection from: %s", from);
    serve(std::move(conn), std::move(from), at.web);
  }
}

void RaiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);  // the old limit still works
}

void SetDefaultThreadStackSize(std::size_t bytes) {
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, bytes) == 0) {
    (void)::pthread_setattr_default_np(&attr);  // else threads keep the old size
  }
  ::pthread_attr_destroy(&attr);
}

}  // namespace tarnhold::world
