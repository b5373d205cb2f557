#include "entities/world/world.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <string>

#include "entities/world/stop.h"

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

}  // namespace
}  // namespace tarnhold::world
