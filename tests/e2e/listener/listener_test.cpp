// Where the server listens and how its log names the listening address and
// each peer: IPv4 in dotted form, IPv6 in brackets, and no host at all when
// it listens on every address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

constexpr std::string_view kPrompt = "\033[35m\r\n>";

// A connection to [::1]:port that has read the welcome; its local port, or
// 0 with a test failure.
struct ipv6Peer {
  int fd = -1;
  int port = 0;
  ~ipv6Peer() {
    if (fd >= 0) ::close(fd);
  }
};

void connectIPv6(int port, ipv6Peer& peer) {
  peer.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer.fd, 0) << std::strerror(errno);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(peer.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
      << std::strerror(errno);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(peer.fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  peer.port = ntohs(a.sin6_port);
  std::string got;
  char buf[512];
  timeval timeout{5, 0};
  ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  while (got.find(kPrompt) == std::string::npos) {
    const ssize_t n = ::recv(peer.fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "no welcome over IPv6: " << Printable(got);
    got.append(buf, static_cast<std::size_t>(n));
  }
}

bool hasLine(const std::vector<std::string>& messages, const std::string& line) {
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

TEST(Listener, NamesItsAddressAndEachPeer) {
  const std::string port = std::to_string(FreePort());
  const struct {
    std::string address;
    std::string listening;  // what "Accepting connections on:" names
    bool ipv4;              // takes connections on 127.0.0.1
    bool ipv6;              // takes connections on ::1
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:" + port, true, false},
      {"::1", "[::1]:" + port, false, true},
      {"", ":" + port, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("listen.address \"" + c.address + "\"");
    ServerOptions options;
    options.config["listen.address"] = c.address;
    options.config["listen.port"] = port;
    Server server(options);
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(hasLine(server.LogMessages(), "Accepting connections on: " + c.listening));

    std::vector<std::string> peers;
    if (c.ipv4) {
      Connection v4(server.port());
      v4.ReadUntil(kPrompt);
      peers.push_back(v4.peerName());
    }
    ipv6Peer v6;
    if (c.ipv6) {
      connectIPv6(server.port(), v6);
      peers.push_back("[::1]:" + std::to_string(v6.port));
    }
    for (const std::string& peer : peers) {
      // The log is written by a thread of its own: wait for the line.
      EXPECT_TRUE(server.WaitForLog("Connection from: " + peer)) << peer;
    }
  }
}

TEST(Listener, NoPortIsAnyFreePortAndLoggedAsZero) {
  ServerOptions options;
  options.config["listen.address"] = "";
  options.config["listen.port"] = "";
  Server server(options);
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(hasLine(server.LogMessages(), "Accepting connections on: :0"));
}

}  // namespace
}  // namespace tarnhold::e2e
