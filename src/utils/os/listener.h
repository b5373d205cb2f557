#pragma once

// Listening for TCP connections: resolving the address to listen on, the
// listening socket itself, and taking its connections. Errors read as the
// log shows them: "lookup <host>: <reason>", "listen tcp <address>: <call>:
// <reason>", "accept tcp <address>: <reason>".
//
// Thread safety: the functions keep no state. A Listener belongs to the
// thread that opened it.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/error/error.h"
#include "utils/os/descriptor.h"
#include "utils/os/socket.h"

namespace tarnhold::os {

// The port of the TCP service `name` ("telnet" is 23) in the system's
// services database; empty for a name it does not know.
[[nodiscard]] std::optional<uint16_t> TcpServicePort(const std::string& name);

struct ResolveResult;

// A resolved address to listen on. Every address (an empty host) is no
// address of its own: only its port counts, and it prints as ":port".
class ListenAddress {
 public:
  ListenAddress() = default;

  // ip:port ("[ip]:port" for IPv6), or ":port" for every address.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] uint16_t port() const;
  [[nodiscard]] bool every() const { return every_; }

 private:
  friend ResolveResult ResolveListenAddress(const std::string& host, uint16_t port);
  friend class Listener;

  sockaddr_storage addr_{};
  socklen_t len_ = 0;
  bool every_ = false;
};

struct ResolveResult {
  ListenAddress address;
  Error err;  // "lookup <host>: <the resolver's reason>"
};

// The TCP address that `host` and `port` name, for listening on. Of the
// host's addresses the first IPv4 one is taken, unless the host is written
// as an IPv6 address (it holds a colon), in which case the first other one
// is; failing that, the first. An empty host is every local address.
[[nodiscard]] ResolveResult ResolveListenAddress(const std::string& host, uint16_t port);

// What an Accept came to.
enum class AcceptStatus {
  kAccepted,
  kNothing,  // no connection waits (any more), or the call was interrupted
  kFailed,   // a failure of this one connection or a passing one (out of
             // descriptors or memory, a connection aborted before it was
             // taken): later accepts may succeed
  kBroken,   // the listening socket itself fails: no accept can succeed
};

struct AcceptResult {
  Socket conn;       // kAccepted: the connection, blocking, closed on exec
  std::string peer;  // kAccepted: its address, as AddressText prints it
  AcceptStatus status = AcceptStatus::kNothing;
  Error err;  // kFailed and kBroken: "accept tcp <address>: <reason>"
};

struct ListenResult;

// A non-blocking TCP socket listening on one address. Every address is one
// IPv6 socket that takes IPv4 connections too, or an IPv4 socket where the
// system has no IPv6. The address may be taken again at once after an
// earlier listener on it has gone (SO_REUSEADDR).
class Listener {
 public:
  Listener() = default;

  // Listens on `at`; the error names `at` as its Text().
  [[nodiscard]] static ListenResult Open(const ListenAddress& at);

  // The listening descriptor, to wait on; -1 when not open.
  [[nodiscard]] int fd() const { return fd_.get(); }
  // The address as Text() printed it.
  [[nodiscard]] const std::string& name() const { return name_; }

  // Takes one waiting connection, without waiting for one.
  [[nodiscard]] AcceptResult Accept();

 private:
  Listener(Descriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  Descriptor fd_;
  std::string name_;
};

struct ListenResult {
  Listener listener;  // not open on error
  Error err;          // "listen tcp <address>: <call>: <reason>"
};

struct ReadableResult {
  std::vector<bool> readable;  // one for each descriptor waited on
  Error err;                   // the wait itself failed: the system's text
};

// Waits until one of `fds` is readable (or has an error or a hang-up to
// tell), for at most `timeout`, or forever when it is negative. A -1 in
// `fds` is waited on for nothing. A wait that a signal interrupts, or that
// times out, returns with nothing readable and no error.
[[nodiscard]] ReadableResult AwaitReadable(std::span<const int> fds,
                                           std::chrono::milliseconds timeout);

}  // namespace tarnhold::os
