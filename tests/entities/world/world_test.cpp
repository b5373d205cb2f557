#include "entities/world/world.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "entities/world/stop.h"
#include "utils/log/log.h"
#include "utils/os/address.h"
#include "utils/os/descriptor.h"

namespace tarnhold::world {
namespace {

TEST(ParsePort, TakesNumbersAndServiceNamesOnly) {
  const std::string notAPort = "\": not a number from 0 to 65535 or a TCP service name";
  const struct {
    std::string in;
    uint16_t want;
    std::string err;
  } cases[] = {
      {"", 0, ""},
      {"0", 0, ""},
      {"4001", 4001, ""},
      {"0004001", 4001, ""},
      {"65535", 65535, ""},
      {"telnet", 23, ""},
      {"65536", 0, "port \"65536\" out of range 0-65535"},
      {"99999", 0, "port \"99999\" out of range 0-65535"},
      // Far past any integer type: the check comes before it could wrap.
      {"18446744073709551617", 0, "port \"18446744073709551617\" out of range 0-65535"},
      {"-1", 0, "unknown port \"-1" + notAPort},
      {"+23", 0, "unknown port \"+23" + notAPort},
      {" 23", 0, "unknown port \" 23" + notAPort},
      {"23 ", 0, "unknown port \"23 " + notAPort},
      {"0x17", 0, "unknown port \"0x17" + notAPort},
      {"nosuchservice", 0, "unknown port \"nosuchservice" + notAPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    const Port p = ParsePort(c.in);
    EXPECT_EQ(p.number, c.want);
    EXPECT_EQ(p.err.message(), c.err);
  }
}

// The signals are taken through the descriptor, one at a time, and only
// while they are pending.
TEST(StopSignals, TakesEachPendingSignalOnce) {
  BlockStopSignals();
  StopSignals stop = StopSignals::Open();
  ASSERT_FALSE(stop.err()) << stop.err().message();
  auto readable = [&] {
    pollfd p{stop.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  EXPECT_EQ(stop.Take(), 0);
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Sent to this thread, which blocks it: it stays pending, and the
    // process goes on.
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_TRUE(readable());
    EXPECT_EQ(stop.Take(), sig);
    EXPECT_FALSE(readable());
    EXPECT_EQ(stop.Take(), 0);
  }
}

// The captured lines that start with `prefix`, once `count` of them are
// there or the time is up.
std::vector<std::string> awaitLines(const log::CaptureForTesting& capture,
                                    const std::string& prefix, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> found;
    for (const std::string& line : capture.Lines()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What `fd` sends until `end` has come, the peer closes or the time is up.
std::string readUntil(int fd, const std::string& end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (got.find(end) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A loopback port that nothing listened on a moment ago.
uint16_t freePort() {
  const os::Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return 0;
  }
  return ntohs(a.sin_port);
}

// Genesis on a thread of its own, asked to stop and waited for when this
// goes away.
class runningWorld {
 public:
  explicit runningWorld(uint16_t port) {
    int p[2];
    if (::pipe(p) != 0) return;
    stopRead_ = os::Descriptor(p[0]);
    stopWrite_ = os::Descriptor(p[1]);
    thread_ = std::thread([this, port] {
      result_ = World{"127.0.0.1", std::to_string(port)}.Genesis(stopRead_.get());
    });
  }
  ~runningWorld() { Stop(); }
  runningWorld(const runningWorld&) = delete;
  runningWorld& operator=(const runningWorld&) = delete;

  // Asks Genesis to stop and returns what it returned.
  Error Stop() {
    (void)stopWrite_.Close();  // end of file on the pipe: readable, a stop
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  os::Descriptor stopRead_;
  os::Descriptor stopWrite_;
  Error result_{"not started"};
  std::thread thread_;
};

// A burst of connections that all arrive before the first is welcomed: each
// is logged once and gets its own welcome, and a stop request ends the
// listener with every one of them handed to its client.
TEST(Genesis, WelcomesEveryConnectionOfABurstAndStopsOnRequest) {
  log::CaptureForTesting capture;
  const uint16_t port = freePort();
  ASSERT_NE(port, 0);
  runningWorld world(port);
  ASSERT_EQ(
      awaitLines(capture, "Accepting connections on: 127.0.0.1:" + std::to_string(port), 1).size(),
      1u);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  constexpr std::size_t kBurst = 40;
  std::vector<os::Descriptor> conns;
  std::vector<std::string> peers;
  for (std::size_t i = 0; i < kBurst; ++i) {
    os::Descriptor c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(c.valid());
    ASSERT_EQ(::connect(c.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    ASSERT_EQ(::getsockname(c.get(), reinterpret_cast<sockaddr*>(&self), &len), 0);
    peers.push_back(os::AddressText(reinterpret_cast<const sockaddr*>(&self), len));
    conns.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < kBurst; ++i) {
    SCOPED_TRACE(peers[i]);
    const std::string got = readUntil(conns[i].get(), "create a new account:");
    EXPECT_NE(got.find("Tarn"), std::string::npos) << got;
  }

  const std::vector<std::string> logged = awaitLines(capture, "Connection from: ", kBurst);
  EXPECT_EQ(logged.size(), kBurst);
  for (const std::string& peer : peers) {
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Connection from: " + peer), 1) << peer;
  }

  const Error stopped = world.Stop();
  EXPECT_FALSE(stopped) << stopped.message();

  // Each client ends once its peer has gone.
  conns.clear();
  EXPECT_EQ(awaitLines(capture, "Clean player exit, socket closed for: ", kBurst).size(), kBurst);
}

}  // namespace
}  // namespace tarnhold::world
