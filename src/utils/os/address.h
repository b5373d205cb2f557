#pragma once

// The text form of socket addresses, as the log and the client show them.
//
// Thread safety: the functions keep no state and may run at once.

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace tarnhold::os {

// host:port, with a host that holds a colon (an IPv6 address) in brackets:
// "127.0.0.1:4001", "[::1]:4001", and ":4001" for an empty host.
[[nodiscard]] std::string JoinHostPort(std::string_view host, std::string_view port);

// The numeric form of the socket address `addr` of `len` bytes: ip:port for
// IPv4, [ip]:port for IPv6 (with "%" and the interface after a scoped
// address), an IPv4-mapped IPv6 address shown as IPv4; the path of a local
// socket ("@" and the name for an abstract one). Empty when there is
// nothing to show: an unnamed local socket, or a family of another kind.
[[nodiscard]] std::string AddressText(const sockaddr* addr, socklen_t len);

}  // namespace tarnhold::os
