#include "utils/os/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "utils/os/address.h"

namespace tarnhold::os {

namespace {

// The port of a resolved address.
uint16_t portOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

struct wildcard {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The wildcard address of `family` with `port`.
wildcard anyOf(int family, uint16_t port) {
  wildcard w;
  if (family == AF_INET6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    std::memcpy(&w.addr, &any, sizeof any);
    w.len = sizeof any;
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    std::memcpy(&w.addr, &any, sizeof any);
    w.len = sizeof any;
  }
  return w;
}

// Faults of the listening socket itself, after which no accept can succeed.
// Every other failure (out of descriptors or memory, a connection aborted
// before it was taken, a network error) concerns one connection or passes.
bool listenerBroken(int err) {
  return err == EBADF || err == ENOTSOCK || err == EINVAL || err == EFAULT;
}

}  // namespace

std::optional<uint16_t> TcpServicePort(const std::string& name) {
  servent entry{};
  servent* found = nullptr;
  char buf[4096];
  if (::getservbyname_r(name.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 &&
      found != nullptr) {
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return std::nullopt;
}

std::string ListenAddress::Text() const {
  if (every_) return JoinHostPort("", std::to_string(port()));
  return AddressText(reinterpret_cast<const sockaddr*>(&addr_), len_);
}

uint16_t ListenAddress::port() const { return portOf(addr_); }

ResolveResult ResolveListenAddress(const std::string& host, uint16_t port) {
  ResolveResult r;
  const std::string number = std::to_string(port);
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
  ListenAddress& at = r.address;
  std::copy_n(reinterpret_cast<const char*>(chosen->ai_addr), chosen->ai_addrlen,
              reinterpret_cast<char*>(&at.addr_));
  at.len_ = chosen->ai_addrlen;
  at.every_ = host.empty();
  ::freeaddrinfo(list);
  return r;
}

ListenResult Listener::Open(const ListenAddress& at) {
  std::string name = at.Text();
  auto fail = [&name](std::string_view op) {
    const std::string why = Error::FromErrno(errno).message();
    return ListenResult{Listener(),
                        Error("listen tcp " + name + ": " + std::string(op) + ": " + why)};
  };
  wildcard bindTo{at.addr_, at.len_};
  bool dualStack = false;
  if (at.every_) {
    bindTo = anyOf(AF_INET6, at.port());
    dualStack = true;
  }
  constexpr int kType = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
  Descriptor s(::socket(bindTo.addr.ss_family, kType, IPPROTO_TCP));
  if (!s.valid() && dualStack && errno == EAFNOSUPPORT) {
    bindTo = anyOf(AF_INET, at.port());
    dualStack = false;
    s = Descriptor(::socket(AF_INET, kType, IPPROTO_TCP));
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
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&bindTo.addr), bindTo.len) != 0) {
    return fail("bind");
  }
  if (::listen(s.get(), SOMAXCONN) != 0) return fail("listen");
  return {Listener(std::move(s), std::move(name)), {}};
}

AcceptResult Listener::Accept() {
  AcceptResult r;
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // Another wake-up, or a connection that went away before it was taken.
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) return r;
    r.status = listenerBroken(e) ? AcceptStatus::kBroken : AcceptStatus::kFailed;
    r.err = Error("accept tcp " + name_ + ": " + Error::FromErrno(e).message());
    return r;
  }
  r.conn = Socket(Descriptor(fd));
  r.peer = AddressText(reinterpret_cast<const sockaddr*>(&peer), peerLen);
  r.status = AcceptStatus::kAccepted;
  return r;
}

ReadableResult AwaitReadable(std::span<const int> fds, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
  ReadableResult r;
  r.readable.assign(fds.size(), false);
  const int n = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
  if (n < 0) {
    if (errno != EINTR) r.err = Error::FromErrno(errno);
    return r;
  }
  for (std::size_t i = 0; i < polled.size(); ++i) r.readable[i] = polled[i].revents != 0;
  return r;
}

}  // namespace tarnhold::os
