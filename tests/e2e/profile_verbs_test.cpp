// The profiling verbs as players meet them over TCP: switched off by the
// configuration, and refusing a link planted where they write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

#ifndef TARNHOLD_PROFILING
#define TARNHOLD_PROFILING 0
#endif

namespace tarnhold::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEh = "[RED]Eh?";
const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};

ServerOptions withAlice() {
  ServerOptions o;
  o.files["world.trj"] = std::string(kHallAndYard);
  AddPlayers(o, {kAlice});
  return o;
}

// Logs in as Alice and enters the game.
Connection enter(const Server& server) {
  Connection c = Login(server.port(), kAlice);
  (void)EnterGame(c);
  return c;
}

// Sends `line` and expects `want`, the whole reply as it arrives.
void expectReply(Connection& c, const std::string& line, const std::string& want) {
  SCOPED_TRACE("sent \"" + line + "\"");
  c.Send(line + "\n");
  EXPECT_EQ(Printable(Next(c)), Printable(want));
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProfileVerbs, SwitchedOffTheyAreUnknownAndWriteNothing) {
  ServerOptions options = withAlice();
  options.config["profile.verbs"] = "off";
  Server server(options);
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.WaitForLog("profile.verbs: off"));
  Connection alice = enter(server);
  for (const char* line : {"CPUSTART", "cpustop", "MEMPROF", "memprof", "cpustart"}) {
    expectReply(alice, line, Wire(kEh));
  }
  for (const char* name : {"cpuprof", "memprof"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(server.dir()) / name))) << name;
  }
}

TEST(ProfileVerbs, ALinkAtTheirFileIsRefusedAndItsTargetKept) {
  if (!TARNHOLD_PROFILING) GTEST_SKIP() << "the server is built without the profilers";
  ServerOptions options = withAlice();
  options.files["target"] = "precious";
  Server server(options);
  ASSERT_TRUE(server.started());
  const fs::path dir = server.dir();
  fs::create_symlink(dir / "target", dir / "memprof");
  fs::create_symlink(dir / "target", dir / "cpuprof");
  Connection alice = enter(server);

  expectReply(
      alice, "memprof",
      Wire(Join(
          {"Memory Profile Not Dumped: open memprof: Too many levels of symbolic links", kEh})));
  expectReply(alice, "cpustart",
              Wire(Join({"CPU Profile Not Started: open cpuprof: Too many levels of symbolic links",
                         kEh})));
  EXPECT_EQ(readFile(dir / "target"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir / "memprof"));
  EXPECT_TRUE(fs::is_symlink(dir / "cpuprof"));

  // Without the link the dump is written, for the server's user alone; a
  // refused dump did not count, but the one written does.
  fs::remove(dir / "memprof");
  expectReply(alice, "memprof", Wire("Memory profile dumped"));
  EXPECT_EQ(readFile(dir / "memprof").substr(0, 8), "heap_v2/");
  EXPECT_EQ(
      fs::status(dir / "memprof").permissions() & ~(fs::perms::owner_read | fs::perms::owner_write),
      fs::perms::none);
  expectReply(alice, "memprof",
              Wire(Join({"Memory Profile Not Dumped: another dump ran less than 10s ago", kEh})));
}

}  // namespace
}  // namespace tarnhold::e2e
