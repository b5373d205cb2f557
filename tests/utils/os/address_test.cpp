/*
 * Builds socket addresses by hand and compares the text AddressText gives for them with literal
 * strings, then does the same for JoinHostPort. The helpers v4, v6 and local each fill a zeroed
 * sockaddr_storage and record the length that goes with it, and the tests pass that pair on as a
 * plain sockaddr. No socket is opened, so the addresses need not exist on the machine.
 */
#include "utils/os/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace tarnhold::os {
namespace {

struct address {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

address v4(const char* ip, uint16_t port) {
  address a;
  auto& in = reinterpret_cast<sockaddr_in&>(a.ss);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, ip, &in.sin_addr);
  a.len = sizeof in;
  return a;
}

address v6(const char* ip, uint16_t port, uint32_t scope = 0) {
  address a;
  auto& in6 = reinterpret_cast<sockaddr_in6&>(a.ss);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_scope_id = scope;
  inet_pton(AF_INET6, ip, &in6.sin6_addr);
  a.len = sizeof in6;
  return a;
}

// A local socket address holding `name` (which may start with a NUL byte)
// and nothing after it.
address local(const std::string& name) {
  // The length counts the bytes of the name alone, so it decides what the address means:
  // "/run/tarnhold.sock" adds 18 to the offset of sun_path, and an empty name adds nothing, which
  // is an unnamed socket. The name must fit in sun_path, as the copy does not check.
  address a;
  auto& un = reinterpret_cast<sockaddr_un&>(a.ss);
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, name.data(), name.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return a;
}

TEST(AddressText, IsTheNumericFormOfEachFamily) {
  const unsigned lo = if_nametoindex("lo");
  address unspecified;
  // The family stays zero, and the full length ensures that a short address is not the reason for
  // the empty text.
  unspecified.len = sizeof unspecified.ss;
  struct {
    std::string what;
    address addr;
    std::string want;
  } cases[] = {
      {"IPv4", v4("192.0.2.7", 4001), "192.0.2.7:4001"},
      {"IPv4 any", v4("0.0.0.0", 0), "0.0.0.0:0"},
      {"IPv6", v6("2001:db8::1", 4001), "[2001:db8::1]:4001"},
      {"IPv6 loopback", v6("::1", 65535), "[::1]:65535"},
      {"IPv4-mapped IPv6", v6("::ffff:192.0.2.7", 5555), "192.0.2.7:5555"},
      {"scope without an interface", v6("fe80::1", 1, 4000000), "[fe80::1%4000000]:1"},
      {"local path", local("/run/tarnhold.sock"), "/run/tarnhold.sock"},
      {"local path with its NUL", local(std::string("/tmp/s\0", 7)), "/tmp/s"},
      {"abstract name", local(std::string("\0tarnhold", 9)), "@tarnhold"},
      {"unnamed local socket", local(""), ""},
      {"other family", unspecified, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddressText(reinterpret_cast<const sockaddr*>(&c.addr.ss), c.addr.len), c.want);
  }
  // The index of an interface differs between machines, so this case takes it at run time and is
  // skipped where there is no "lo".
  if (lo != 0) {
    const address scoped = v6("fe80::1", 4001, lo);
    EXPECT_EQ(AddressText(reinterpret_cast<const sockaddr*>(&scoped.ss), scoped.len),
              "[fe80::1%lo]:4001");
  }
}

TEST(JoinHostPort, BracketsAHostWithAColon) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "4001"), "127.0.0.1:4001");
  EXPECT_EQ(JoinHostPort("::1", "4001"), "[::1]:4001");
  EXPECT_EQ(JoinHostPort("", "4001"), ":4001");
}

}  // namespace
}  // namespace tarnhold::os
