/*
 * Tests the driver beneath the dialogue: how a step's responses become one message, how steps
 * replace each other and quit, who holds an account's login, and when input is hidden. Small steps
 * are installed with setNext and run by Process. Logins are shared between drivers and keyed by
 * account digest, so a test has to log out before another driver can take the same account. The
 * welcome is already message 0, which is why replies are looked up from index 1.
 */
#include "driver/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/dialogue.h"
#include "entities/mobile/player/player_file.h"
#include "utils/log/log.h"

namespace tarnhold::driver {
namespace {

using dialogue::connection;
using dialogue::join;
using dialogue::kAccountQuestion;
using dialogue::kBanner;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Driver, WelcomeIsOneMessageBeforeAnyInput) {
  connection c;
  ASSERT_EQ(c.sender->sends.size(), 1u);
  EXPECT_EQ(c.sender->sends[0].format, join({kBanner, kAccountQuestion}));
  EXPECT_EQ(c.sender->sends[0].values, 0u);
  EXPECT_FALSE(c.driver->IsQuitting());
}

// Formats are joined with "[WHITE]\n" between them, not after the last, and the values are
// appended in order: 2 + 0 + 1 gives 3.
TEST(Driver, FlushSendsAllResponsesOfALineAsOneMessage) {
  connection c;
  Driver& d = *c.driver;
  d.setNext([&d] {
    d.Respond("%s has %d", {"Alice", 3});
    d.Respond("[RED]no values");
    d.Respond("and %s", {"Bob"});
  });
  d.Process("x");
  ASSERT_EQ(c.sender->sends.size(), 2u);
  const auto& s = c.sender->sends[1];
  EXPECT_EQ(s.format, "%s has %d[WHITE]\n[RED]no values[WHITE]\nand %s");
  EXPECT_EQ(s.values, 3u);
  EXPECT_EQ(s.text, "Alice has 3[WHITE]\n[RED]no values[WHITE]\nand Bob");

  // The buffer starts empty again for the next line.
  d.setNext([&d] { d.Respond("100%"); });
  d.Process("y");
  ASSERT_EQ(c.sender->sends.size(), 3u);
  // With no values, a bare percent sign must be handed on unchanged.
  EXPECT_EQ(c.sender->sends[2].format, "100%");
  EXPECT_EQ(c.sender->sends[2].values, 0u);
}

TEST(Driver, NothingBufferedOrQuittingSendsNothing) {
  connection c;
  Driver& d = *c.driver;
  d.setNext([] {});
  d.Process("x");
  // The one message is still the welcome.
  EXPECT_EQ(c.sender->sends.size(), 1u);

  bool ran = false;
  d.setNext([&d, &ran] {
    ran = true;
    // A null step is what puts the driver into the quitting state.
    d.setNext(nullptr);
  });
  d.Process("3");
  EXPECT_TRUE(ran);
  EXPECT_TRUE(d.IsQuitting());
  // After quitting, the line is still stored as input, but no step runs and nothing is sent.
  d.Process("look");
  EXPECT_EQ(c.sender->sends.size(), 1u);
  EXPECT_EQ(d.input(), "look");
}

TEST(Driver, StepMayReplaceItselfWhileRunning) {
  connection c;
  Driver& d = *c.driver;
  auto owned = std::make_shared<std::string>("still here");
  d.setNext([&d, owned] {
    d.setNext([&d] { d.Respond("second"); });
    // The step that was replaced is still running and its state must live.
    d.Respond(*owned);
  });
  // Leaves the step's capture as the only owner. If replacing the step destroyed the running one,
  // the string would die before it is sent.
  owned.reset();
  d.Process("a");
  d.Process("b");
  ASSERT_EQ(c.sender->sends.size(), 3u);
  // The replacement waits for the next line, so "a" is answered by the old step and "b" by the new
  // one.
  EXPECT_EQ(c.sender->sends[1].format, "still here");
  EXPECT_EQ(c.sender->sends[2].format, "second");
}

TEST(Accounts, DuplicateLoginIsRefusedUntilLogout) {
  log::CaptureForTesting logs;
  connection a("peer-a");
  connection b("peer-b");
  const std::string digest = player::HashAccount("accounts-duplicate");
  // Setting the account claims nothing, so both drivers can carry the same digest; only login
  // takes it.
  a.driver->setAccount(digest);
  b.driver->setAccount(digest);

  EXPECT_TRUE(a.driver->login().ok());
  Error err = b.driver->login();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "Duplicate login");

  a.driver->Logout();
  a.driver->Logout();  // the second finds nothing to release
  EXPECT_TRUE(b.driver->login().ok());
  b.driver->Logout();

  EXPECT_THAT(logs.Lines(),
              ElementsAre("Successful login: peer-a", "Duplicate login: peer-b", "Logout: peer-a",
                          "Successful login: peer-b", "Logout: peer-b"));
}

TEST(Accounts, LogoutWithoutLoginLogsNothing) {
  log::CaptureForTesting logs;
  connection c;
  c.driver->Logout();
  // Typing an ID sets the account without logging in, so the logout that follows must stay silent
  // too.
  c.driver->Process("never-logged-in");
  c.driver->Logout();
  EXPECT_THAT(logs.Lines(), IsEmpty());
}

TEST(Accounts, LogoutReleasesOnlyItsOwnLogin) {
  log::CaptureForTesting logs;
  connection owner("peer-owner");
  owner.driver->setAccount(player::HashAccount("accounts-own"));
  ASSERT_TRUE(owner.driver->login().ok());

  // Another connection types the same account ID and leaves before its
  // password is checked.
  connection other("peer-other");
  other.driver->Process("accounts-own");
  // Makes sure both really carry the same digest; otherwise the logout below would prove nothing.
  ASSERT_EQ(other.driver->account(), owner.driver->account());
  other.driver->Logout();

  connection third("peer-third");
  third.driver->setAccount(player::HashAccount("accounts-own"));
  // Being refused shows that the owner's login survived the other connection's logout.
  EXPECT_FALSE(third.driver->login().ok());

  owner.driver->Logout();
  EXPECT_THAT(logs.Lines(), ElementsAre("Successful login: peer-owner",
                                        "Duplicate login: peer-third", "Logout: peer-owner"));
}

// The terminal stops showing what the user types just before each password
// question leaves, and shows it again as soon as the answer arrives, before
// anything is said about it; no other question hides the input.
TEST(Driver, HidesInputForPasswordAnswersOnly) {
  using echo = dialogue::recordingSender::echo;
  // No account exists for this ID until the last case creates it, so the login cases before it run
  // against an unknown account.
  const std::string id = dialogue::uniqueAccountId();
  struct {
    std::string name;
    std::vector<std::string> lines;
    // The count includes the welcome. In the first case the ID hides input at 1, the password
    // question becomes message 2, and the answer shows input at 2.
    std::vector<echo> want;  // with the number of messages sent before each
  } cases[] = {
      {"login, wrong password", {id, "wrong"}, {{false, 1}, {true, 2}}},
      {"login, QUIT answers the question without a reply", {id, "QUIT"}, {{false, 1}, {true, 2}}},
      {"login, empty password, then another ID",
       {id, "", "x"},
       {{false, 1}, {true, 2}, {false, 3}}},
      {"account creation",
       {"", id, "short", "a long password", "a long passworx", "a long password", "a long password",
        "Nina", "f"},
       {{false, 2},
        {true, 3},
        {false, 3},
        {true, 4},
        {false, 4},
        {true, 5},
        {false, 5},
        {true, 6},
        {false, 6},
        {true, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection conn;
    (void)conn.typeAll(c.lines);
    // The whole list is compared, so an extra switch at the name or gender question would fail the
    // case.
    EXPECT_EQ(conn.sender->echoes, c.want);
  }
}

}  // namespace
}  // namespace tarnhold::driver
