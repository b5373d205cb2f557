/*
 * Checks the load test's reports against literal text: the JSON object, the text table, and the
 * verdict whether a run was clean. The results are filled in by hand rather than measured, so an
 * expected figure can be worked out from the input. twoClients and twoClientOptions supply one
 * small run, which the JSON test and the server-beside-floor test each take and then alter; a
 * change to either helper therefore moves the expected text of both. The idle and clean tests
 * build their own input.
 */
#include "load/report.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnhold::load {
namespace {

// A server phase of two clients: two looks of 1 and 3 ms, one of them in
// the window of 2 s; one time-out, one error.
Result twoClients() {
  Result r;
  r.ran = true;
  r.name = "server";
  r.clients = 2;
  r.settled = 2;
  r.setupSeconds = 0.5;
  r.acceptRate = 4;
  r.window = 2;
  // 10 replies over the window of 2 s come out as 5 commands per second in both reports.
  r.repliesInWindow = 10;
  r.measured = 2;
  // Microseconds, out of order: the report has to sort them. Of 1000 and 3000 the p50 is the
  // lower, 1.000 ms, and p90 and p99 are the upper, so a percentile is one of the samples and not
  // a value between two.
  r.rtt[static_cast<std::size_t>(Kind::kLook)] = {3000, 1000};
  // Must hold the same samples as the kind above, or the totals and the figures by kind no longer
  // agree with the text expected below.
  r.all = {3000, 1000};
  r.eh[static_cast<std::size_t>(Kind::kLook)] = 1;
  // With two values the median reported is the lower one, 4, not the mean 5.
  r.perClient = {6, 4};
  r.broadcastsSeen = 3;
  r.timeouts = 1;
  r.clientsTimedOut = 1;
  r.errors["said \"no\"\n"] = 1;
  return r;
}

Options twoClientOptions() {
  Options o;
  o.clients = 2;
  o.seconds = 2;
  // The dereference needs a mix text that ParseMix accepts.
  o.mix = *ParseMix("look=1");
  return o;
}

TEST(JsonReport, OneObjectATargetThatDidNotRunNull) {
  Options o = twoClientOptions();
  Result server = twoClients();
  Result floor;
  EXPECT_EQ(
      JsonReport(o, server, floor),
      R"({"clients":2,"seconds":2,"think":0,"server":{"settled":2,"setup_s":0.500,)"
      R"("accept_per_s":4.0,"window_s":2.000,"commands_per_s":5.0,)"
      R"("round_trip":{"count":2,"p50_ms":1.000,"p90_ms":3.000,"p99_ms":3.000,"max_ms":3.000},)"
      R"("kinds":{"look":{"count":2,"p50_ms":1.000,"p90_ms":3.000,"p99_ms":3.000,"max_ms":3.000}},)"
      R"("replies_per_client":{"min":4,"median":4,"max":6},)"
      R"("timeouts":1,"clients_timed_out":1,"broadcasts_seen":3,)"
      R"("errors":{"said \"no\"\u000a":1}},"floor":null})");

  // The process's figures when it was read; the rounds of a broadcast run.
  o.broadcast = true;
  server.after.valid = true;
  server.before.rssKiB = 1000;
  server.atWindow = {true, 1.25, 3048, 7};
  // CPU time counts from the reading at the window: 1.75 - 1.25 gives the 0.500 of cpu_s.
  server.after.cpuSeconds = 1.75;
  server.rounds = 4;
  server.listeners = 1;
  server.minReached = 1;
  // A single sample is every percentile and the maximum at once: 500 microseconds, 0.500 ms.
  server.deliveries = {500};
  server.roundMax = {500};
  const std::string json = JsonReport(o, server, floor);
  // Adjacent literals join, so these are two parts, each ended by a comma outside its literal. The
  // keys inside a part must follow one another in just this order.
  for (
      const char* part : {
          R"("broadcasts_seen":3,"rounds":4,"listeners":1,"min_reached":1,)"
          R"("delivery":{"count":1,"p50_ms":0.500,"p90_ms":0.500,"p99_ms":0.500,"max_ms":0.500},)"
          R"("round_max":{"count":1,"p50_ms":0.500,)",
          R"("rss_before_kib":1000,"rss_kib":3048,"threads":7,"cpu_s":0.500,"commands":2,"errors":)",
      }) {
    SCOPED_TRACE(part);
    EXPECT_NE(json.find(part), std::string::npos) << json;
  }
}

TEST(TextReport, ServerBesideFloorWithTheirRatio) {
  const Options o = twoClientOptions();
  Result server = twoClients();
  Result floor = twoClients();
  floor.name = "floor";
  // 40 replies in 2 s are 20 per second; the ratio is server over floor, 5 / 20 = 0.25.
  floor.repliesInWindow = 40;
  // The p99 is 1.500 ms, so the server's 3.000 gives 2.00, both in the main table and under p99x.
  floor.all = {500, 1500};
  floor.rtt[static_cast<std::size_t>(Kind::kLook)] = {500, 1500};
  floor.errors.clear();
  const std::string text = TextReport(o, server, floor);
  // A leading newline pins a row to the start of a line. Trailing blanks count as well: a row
  // without a ratio is still padded to the full width.
  for (const char* line : {
           "tarnhold-load: 2 clients, closed loop, 2 s, mix look=1\n"
           "  server 127.0.0.1:0\n"
           "\n"
           "                                           server        floor    ratio\n"
           "  clients in the game                           2            2         \n"
           "  set-up time (s)                            0.50         0.50     1.00\n",
           "\n  commands per second                           5           20     0.25\n",
           "\n  round trip p99 (ms)                       3.000        1.500     2.00\n",
           "\n  replies per client min/median/max         4/4/6        4/4/6\n",
           "\n  errors                                        1            0         \n",
           "\n  round trips by kind (ms)    count      p50      p90      p99      max     fl.p50 "
           "  fl.p99   fl.max    p99x   Eh?\n"
           "  look                           2    1.000    3.000    3.000    3.000      0.500 "
           "   1.500    1.500    2.00     1\n",
           "\n\n  server errors:\n         1  said \"no\"\n\n",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("floor errors"), std::string::npos);
}

TEST(TextReport, IdleServerAloneWithItsProcess) {
  Options o;
  o.clients = 3;
  o.seconds = 5;
  o.idle = true;
  o.stall = 2;
  o.port = 4100;
  o.pid = 42;
  Result server;
  server.ran = true;
  // Memory per connection divides by the clients that settled, not by the 3 asked for: (3072 -
  // 1024) / 2 = 1024.0 KiB.
  server.settled = 2;
  server.setupSeconds = 0.25;
  server.acceptRate = 8;
  server.before.rssKiB = 1024;
  server.atWindow = {true, 0, 3072, 5};
  // Printed as the stalled reading, 4096 / 1024 = 4.0 MiB; the next one, after the connections are
  // gone, gives 2.0.
  server.after = {true, 0, 4096, 5};
  server.gone = {true, 0, 2048, 5};
  server.errors["connect: Connection refused"] = 1;
  Result floor;
  EXPECT_EQ(TextReport(o, server, floor),
            "tarnhold-load: 3 clients, idle connections, 5 s\n"
            "  server 127.0.0.1:4100, pid 42\n"
            "\n"
            "                                           server        floor    ratio\n"
            "  connections holding                           2            -         \n"
            "  set-up time (s)                            0.25            -         \n"
            "  accept rate (banners/s)                       8            -         \n"
            "  time-outs                                     0            -         \n"
            "  clients with a time-out                       0            -         \n"
            "  errors                                        1            -         \n"
            "\n"
            "  server process (pid 42)\n"
            "  resident memory before (MiB)                1.0\n"
            "  resident memory in the run (MiB)            3.0\n"
            "  memory per connection (KiB)              1024.0\n"
            "  threads in the run                            5\n"
            "  resident memory, stalled (MiB)              4.0\n"
            "  resident memory, gone (MiB)                 2.0\n"
            "\n"
            "  server errors:\n"
            "         1  connect: Connection refused\n");
}

// The settled count is held against the clients of the options. A target that did not run is left
// out of the verdict, so a server with 0 settled does not spoil a clean floor.
TEST(Clean, EveryClientOfEachTargetThatRanSetUpAndNoError) {
  Options o;
  o.clients = 2;
  auto result = [](bool ran, long settled, bool error) {
    Result r;
    r.ran = ran;
    r.settled = settled;
    if (error) r.errors["closed by the peer"] = 1;
    return r;
  };
  struct {
    const char* name;
    Result server, floor;
    bool want;
  } cases[] = {
      {"both clean", result(true, 2, false), result(true, 2, false), true},
      {"the floor alone", result(false, 0, false), result(true, 2, false), true},
      {"a server client missing", result(true, 1, false), result(true, 2, false), false},
      {"a floor error", result(true, 2, false), result(true, 2, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Clean(o, c.server, c.floor), c.want);
  }
}

}  // namespace
}  // namespace tarnhold::load
