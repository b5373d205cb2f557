/*
 * Turns socket addresses into display text. AddressText copies the raw bytes into a zeroed local
 * buffer and picks a branch by address family. The IP branches produce a numeric host and a port
 * and pass them to JoinHostPort, while local sockets go to unixPath. That helper also needs the
 * length, because the bytes alone do not show where an abstract name ends.
 */
#include "utils/os/address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tarnhold::os {

namespace {

std::string unixPath(const sockaddr_un& un, socklen_t len) {
  const auto offset = offsetof(sockaddr_un, sun_path);
  // An unnamed socket's length stops at the path field, so nothing in sun_path may be read.
  if (len <= offset) return "";
  const std::size_t n = std::min<std::size_t>(len - offset, sizeof un.sun_path);
  if (un.sun_path[0] == '\0') {  // abstract name
    // An abstract name has no terminator, so its end comes from n: with the path at offset 2 and
    // len 6, n is 4 and "\0abc" becomes "@abc".
    return n > 1 ? "@" + std::string(un.sun_path + 1, n - 1) : "";
  }
  // A path that fills sun_path may lack its terminator, so the search is bounded by n.
  return std::string(un.sun_path, strnlen(un.sun_path, n));
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  const bool bracket = host.find(':') != std::string_view::npos;
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  out += port;
  return out;
}

std::string AddressText(const sockaddr* addr, socklen_t len) {
  // Copied out, so that no cast has to trust the alignment of `addr`.
  sockaddr_storage ss{};
  std::memcpy(&ss, addr, std::min<std::size_t>(len, sizeof ss));
  char ip[INET6_ADDRSTRLEN] = {};
  switch (ss.ss_family) {
    case AF_INET: {
      const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
      inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
      return JoinHostPort(ip, std::to_string(ntohs(in.sin_port)));
    }
    case AF_INET6: {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
      const auto port = std::to_string(ntohs(in6.sin6_port));
      // An IPv4 peer of a dual-stack socket arrives as an IPv4-mapped
      // IPv6 address.
      if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        // The IPv4 address is the last four of the sixteen bytes.
        inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], ip, sizeof ip);
        return JoinHostPort(ip, port);
      }
      inet_ntop(AF_INET6, &in6.sin6_addr, ip, sizeof ip);
      std::string host = ip;
      if (in6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += "%";
        // An interface that no longer has a name is shown by its number.
        host += if_indextoname(in6.sin6_scope_id, name) != nullptr
                    ? std::string(name)
                    : std::to_string(in6.sin6_scope_id);
      }
      return JoinHostPort(host, port);
    }
    case AF_UNIX:
      return unixPath(reinterpret_cast<const sockaddr_un&>(ss),
                      std::min<socklen_t>(len, sizeof ss));
    default:
      return "";
  }
}

}  // namespace tarnhold::os
