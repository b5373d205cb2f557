/*
 * Types lines into a connection already at the menu and compares the messages that come back, the
 * driver's quitting flag and the player's location, where null means outside the world. The menu
 * tests cover which inputs count as an option. The game tests follow a player in through option 1
 * and out again by QUIT or by Logout. They share one world, loaded once per process, so whoever
 * enters arrives in the same Hall.
 */
#include "driver/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"

namespace tarnhold::driver {
namespace {

using dialogue::connection;
using dialogue::join;
using dialogue::kMenu;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kInvalid = "[RED]Invalid option selected.";
// Compared as a prefix only, so whatever a look adds after the description is left open.
constexpr const char* kHallLook = "[CYAN]Hall\n[WHITE]A bare hall.\n";

// A world of one start location, loaded before any test runs.
class worldEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    recordjar::RecordJar jar = {recordjar::Record{
        {"type", "start"}, {"ref", "HALL"}, {"name", "Hall"}, {":data:", "A bare hall."}}};
    (void)recordjar::UnmarshalJar(jar);
    // The unmarshal result is discarded above, so this count is what proves the load worked. A
    // fatal failure here keeps GoogleTest from running the tests.
    ASSERT_EQ(location::StartCount(), 1);
  }
};

// Initialised before main, early enough for registration to take effect. GoogleTest owns and
// deletes the environment.
[[maybe_unused]] ::testing::Environment* const world =
    ::testing::AddGlobalTestEnvironment(new worldEnvironment);

TEST(Menu, Options) {
  struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"2", join({"[YELLOW]Latest news is - we have no news...", kMenu})},
      {"42",
       join({"[YELLOW]You have found a backdoor! Unfortunatly someone has locked it ;)", kMenu})},
      {"+42",
       join({"[YELLOW]You have found a backdoor! Unfortunatly someone has locked it ;)", kMenu})},
      {"", join({kInvalid, kMenu})},
      {" 1", join({kInvalid, kMenu})},
      {"0", join({kInvalid, kMenu})},
      {"-1", join({kInvalid, kMenu})},
      {"+", join({kInvalid, kMenu})},
      {"+-1", join({kInvalid, kMenu})},
      {"1x", join({kInvalid, kMenu})},
      {"0x1", join({kInvalid, kMenu})},
      {"one", join({kInvalid, kMenu})},
      {"\xef\xbc\x91", join({kInvalid, kMenu})},  // a full-width digit one
      {"99999999999999999999", join({kInvalid, kMenu})},
      // Too large to hold: never wrapped round to 1 (2^32 + 1, 2^64 + 1).
      {"4294967297", join({kInvalid, kMenu})},
      {"18446744073709551617", join({kInvalid, kMenu})},
  };
  // One connection serves the whole table, so each case also shows that the one before it left the
  // menu usable.
  auto c = dialogue::inMenu("peer", "Menuer");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.input);
    // Comparing the whole vector demands exactly one message: the answer and the menu arrive
    // together, not as two sends.
    EXPECT_EQ(c->type(tc.input), std::vector<std::string>{tc.want});
    EXPECT_FALSE(c->driver->IsQuitting());
    EXPECT_EQ(c->driver->player()->Locate(), nullptr);
  }
}

TEST(Menu, ThreeEndsTheDialogue) {
  for (const std::string input : {"3", "+3", "003"}) {
    SCOPED_TRACE(input);
    // A fresh connection for each spelling, because a 3 ends the one it is typed into.
    auto c = dialogue::inMenu("peer", "Leaver");
    EXPECT_THAT(c->type(input), IsEmpty());
    EXPECT_TRUE(c->driver->IsQuitting());
    // A line in the same packet as the 3 is ignored.
    EXPECT_THAT(c->type("1"), IsEmpty());
    // At a live menu the 1 would have entered the Hall, so a null location shows it had no effect.
    EXPECT_EQ(c->driver->player()->Locate(), nullptr);
  }
}

TEST(Game, EnterPlayAndQuitBackToTheMenu) {
  for (const std::string input : {"1", "+1", "01"}) {
    SCOPED_TRACE(input);
    auto c = dialogue::inMenu("peer", "Walker");
    // Held across the QUIT so that the player can be compared by identity on re-entry.
    const std::shared_ptr<player::Player> p = c->driver->player();

    // The arrival look comes from the player; the menu adds nothing.
    const std::vector<std::string> arrival = c->type(input);
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(arrival.size(), 1u);
    EXPECT_THAT(arrival[0], StartsWith(kHallLook));
    ASSERT_NE(p->Locate(), nullptr);

    // Every line goes to the player, an empty one too.
    EXPECT_EQ(c->type(""), std::vector<std::string>{""});
    // At the menu a 2 gives the news; this answer shows that the player, not the menu, received
    // the line.
    EXPECT_EQ(c->type("2"), std::vector<std::string>{"[RED]Eh?"});

    EXPECT_EQ(c->type("QUIT"), std::vector<std::string>{std::string(kMenu)});
    EXPECT_EQ(p->Locate(), nullptr);
    EXPECT_FALSE(c->driver->IsQuitting());

    // The same player goes back in.
    const std::vector<std::string> again = c->type("1");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_THAT(again[0], StartsWith(kHallLook));
    EXPECT_EQ(c->driver->player(), p);
    EXPECT_NE(p->Locate(), nullptr);
  }
}

TEST(Game, LogoutMakesAPlayerInTheGameQuitFirst) {
  // Enters first and stays in the Hall, the only start location, to witness the other player's
  // departure.
  auto watcher = dialogue::inMenu("peer-watcher", "Watcher");
  ASSERT_EQ(watcher->type("1").size(), 1u);

  // Capture starts after the watcher's login, which keeps that line out of the exact list below.
  log::CaptureForTesting logs;
  auto c = dialogue::inMenu("peer-leaver", "Leaver");
  ASSERT_EQ(c->type("1").size(), 1u);
  // Counted after the leaver's arrival, so only messages caused by the logout come on top.
  const std::size_t seen = watcher->sender->sends.size();
  c->driver->Logout();
  // The repeated call must add nothing: one quit line, one logout line and one farewell are
  // expected in total.
  c->driver->Logout();

  EXPECT_EQ(c->driver->player()->Locate(), nullptr);
  EXPECT_THAT(dialogue::dialogueLog(logs), ElementsAre("Successful login: peer-leaver",
                                                       "Leaver is quiting", "Logout: peer-leaver"));
  ASSERT_EQ(watcher->sender->sends.size(), seen + 1);
  EXPECT_EQ(watcher->sender->sends.back().text,
            "\nLeaver gives a strangled cry of 'Bye Bye', and then slowly fades away and is gone.");
}

TEST(Game, LogoutAfterLeavingTheGameDoesNotQuitAgain) {
  log::CaptureForTesting logs;
  auto c = dialogue::inMenu("peer-back", "Returner");
  // The single "is quiting" line comes from this QUIT; Logout then adds only its own line.
  c->typeAll({"1", "QUIT"});
  c->driver->Logout();
  EXPECT_THAT(dialogue::dialogueLog(logs), ElementsAre("Successful login: peer-back",
                                                       "Returner is quiting", "Logout: peer-back"));
}

}  // namespace
}  // namespace tarnhold::driver
