/*
 * Logs in to existing accounts with typed lines and checks the replies, the loaded player and the
 * log. The accounts are first made through the real creation dialogue, whose connection logs out
 * again, since an account still in use would be refused. Failures fall into three kinds with
 * different replies: wrong ID or password, a player file that cannot be used, and an account
 * already logged in. All three return to the account question, so the same connection can try
 * again.
 */
#include "driver/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_file.h"
#include "utils/log/log.h"

namespace tarnhold::driver {
namespace {

using dialogue::connection;
using dialogue::join;
using dialogue::kAlreadyLoggedIn;
using dialogue::kIncorrect;
using dialogue::kMenu;
using dialogue::kNeedAccount;
using dialogue::kNeedPassword;
using ::testing::Contains;

constexpr const char* kSqueak =
    "[RED]An embarrassed sounding little voice squeaks 'Sorry... there seems "
    "to be a problem restoring you. Please contact the MUD Admin staff.";

TEST(Login, Dialogue) {
  const std::string id = dialogue::uniqueAccountId();
  // All cases share this one account. None of them changes it.
  dialogue::makeAccount(id, "correct horse", "Alice");
  const std::string greeting =
      join({"[GREEN]A loud voice booms 'You have been brought back Alice'.", kMenu});

  // The list may be empty, as for QUIT, which sends nothing. In the case-sensitivity row substr(7)
  // drops "account", so "account-number-5" becomes "ACCOUNT-number-5".
  struct {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> want;  // the messages of the last line
  } cases[] = {
      {"account ID asks for the password", {id}, {std::string(kNeedPassword)}},
      {"empty password asks for the account again", {id, ""}, {std::string(kNeedAccount)}},
      {"wrong password", {id, "wrong horse"}, {join({kIncorrect, kNeedAccount})}},
      {"no such account", {id + "x", "correct horse"}, {join({kIncorrect, kNeedAccount})}},
      {"the account ID is case-sensitive",
       {"ACCOUNT" + id.substr(7), "correct horse"},
       {join({kIncorrect, kNeedAccount})}},
      {"only QUIT in capitals is special", {id, "quit"}, {join({kIncorrect, kNeedAccount})}},
      {"QUIT sends nothing", {id, "QUIT"}, {}},
      {"QUIT keeps waiting for the password", {id, "QUIT", "correct horse"}, {greeting}},
      {"a failure starts over at the account ID",
       {id, "wrong horse", id, "correct horse"},
       {greeting}},
      {"right password: greeting and menu in one message", {id, "correct horse"}, {greeting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that its destructor logs out after each case. With one left logged
    // in, the next correct password would be answered with kAlreadyLoggedIn.
    connection conn;
    EXPECT_EQ(conn.typeAll(c.lines), c.want);
    // Holds after QUIT too: at the password question it does not end the session.
    EXPECT_FALSE(conn.driver->IsQuitting());
  }
}

TEST(Login, LoadsThePlayerAndLogsIn) {
  const std::string id = dialogue::uniqueAccountId();
  dialogue::makeAccount(id, "correct horse", "Bertha");
  log::CaptureForTesting logs;
  connection c("peer-login");
  c.typeAll({id, "correct horse"});
  ASSERT_NE(c.driver->player(), nullptr);
  EXPECT_EQ(c.driver->player()->Name(), "Bertha");
  EXPECT_EQ(c.driver->account(), player::HashAccount(id));
  EXPECT_THAT(dialogue::dialogueLog(logs), Contains("Successful login: peer-login"));
}

// The file exists but has no record, which must be told apart from a missing file: that one gives
// kIncorrect. No password could match here, so the one typed does not matter.
TEST(Login, UnreadablePlayerFileSqueaks) {
  const std::string id = dialogue::uniqueAccountId();
  { std::ofstream empty(dialogue::playerFile(id)); }
  connection c;
  EXPECT_EQ(c.typeAll({id, "any password"}),
            std::vector<std::string>{join({kSqueak, kNeedAccount})});
  EXPECT_EQ(c.driver->player(), nullptr);
}

// A name edited into the file by hand is greeted as it stands, never read as
// a format.
TEST(Login, NameFromTheFileIsNeverAFormat) {
  const std::string id = dialogue::uniqueAccountId();
  dialogue::makeAccount(id, "correct horse", "Alice");
  std::string file;
  {
    std::ifstream in(dialogue::playerFile(id));
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = file.find("Name: Alice\n");
  // The newline in the search makes sure the whole name was matched. Without this stop, replace
  // would throw on npos.
  ASSERT_NE(at, std::string::npos) << file;
  // 11 is the length of "Name: Alice" without its newline, so the line ending stays in place.
  file.replace(at, 11, "Name: 100% %s %d %n %%");
  std::ofstream(dialogue::playerFile(id), std::ios::trunc) << file;

  connection c;
  // The "%%" must come back as two signs. Used as a format it would shrink to one, and %s and %d
  // would look for values that were not given.
  EXPECT_EQ(
      c.typeAll({id, "correct horse"}),
      std::vector<std::string>{join(
          {"[GREEN]A loud voice booms 'You have been brought back 100% %s %d %n %%'.", kMenu})});
}

TEST(Login, SecondLoginOfAnAccountIsRefused) {
  const std::string id = dialogue::uniqueAccountId();
  dialogue::makeAccount(id, "correct horse", "Carla");
  log::CaptureForTesting logs;
  connection first("peer-first");
  first.typeAll({id, "correct horse"});
  ASSERT_NE(first.driver->player(), nullptr);

  connection second("peer-second");
  // The password is right, so it is the login step that refuses. No player is left on the driver,
  // as the next check shows.
  EXPECT_EQ(second.typeAll({id, "correct horse"}),
            std::vector<std::string>{join({kAlreadyLoggedIn, kNeedAccount})});
  EXPECT_EQ(second.driver->player(), nullptr);
  EXPECT_THAT(dialogue::dialogueLog(logs), Contains("Duplicate login: peer-second"));

  // The refused connection's logout leaves the first one logged in.
  second.driver->Logout();
  connection third("peer-third");
  EXPECT_EQ(third.typeAll({id, "correct horse"}),
            std::vector<std::string>{join({kAlreadyLoggedIn, kNeedAccount})});

  // Once the first has gone, the account is free again.
  first.driver->Logout();
  // The third connection is back at the account question after its refusal, so it can simply type
  // ID and password again.
  EXPECT_EQ(third.typeAll({id, "correct horse"}),
            std::vector<std::string>{
                join({"[GREEN]A loud voice booms 'You have been brought back Carla'.", kMenu})});
}

}  // namespace
}  // namespace tarnhold::driver
