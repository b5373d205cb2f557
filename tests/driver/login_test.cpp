#include "driver/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "driver/login_failures.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_file.h"
#include "utils/config/config.h"
#include "utils/log/log.h"

namespace tarnhold::driver {
namespace {

using dialogue::connection;
using dialogue::join;
using dialogue::kAccountQuestion;
using dialogue::kAlreadyLoggedIn;
using dialogue::kIncorrect;
using dialogue::kMenu;
using dialogue::kPasswordQuestion;
using dialogue::kSqueak;
using ::testing::Contains;
using ::testing::Not;
using namespace std::chrono_literals;

TEST(Login, Dialogue) {
  const std::string id = dialogue::uniqueAccountId();
  dialogue::makeAccount(id, "correct horse", "Alice");
  const std::string greeting =
      join({"[GREEN]A loud voice booms 'You have been brought back Alice'.", kMenu});

  struct {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> want;  // the messages of the last line
  } cases[] = {
      {"account ID asks for the password", {id}, {std::string(kPasswordQuestion)}},
      {"empty password asks for the account again", {id, ""}, {std::string(kAccountQuestion)}},
      {"wrong password", {id, "wrong horse"}, {join({kIncorrect, kAccountQuestion})}},
      {"no such account", {id + "x", "correct horse"}, {join({kIncorrect, kAccountQuestion})}},
      {"the account ID is case-sensitive",
       {"ACCOUNT" + id.substr(7), "correct horse"},
       {join({kIncorrect, kAccountQuestion})}},
      {"only QUIT in capitals is special", {id, "quit"}, {join({kIncorrect, kAccountQuestion})}},
      {"QUIT sends nothing", {id, "QUIT"}, {}},
      {"QUIT keeps waiting for the password", {id, "QUIT", "correct horse"}, {greeting}},
      {"a failure starts over at the account ID",
       {id, "wrong horse", id, "correct horse"},
       {greeting}},
      {"right password: greeting and menu in one message", {id, "correct horse"}, {greeting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection conn;
    EXPECT_EQ(conn.typeAll(c.lines), c.want);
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

TEST(Login, UnreadablePlayerFileSqueaks) {
  const std::string id = dialogue::uniqueAccountId();
  { std::ofstream empty(dialogue::playerFile(id)); }
  connection c;
  EXPECT_EQ(c.typeAll({id, "any password"}),
            std::vector<std::string>{join({kSqueak, kAccountQuestion})});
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
  EXPECT_EQ(second.typeAll({id, "correct horse"}),
            std::vector<std::string>{join({kAlreadyLoggedIn, kAccountQuestion})});
  EXPECT_EQ(second.driver->player(), nullptr);
  EXPECT_THAT(dialogue::dialogueLog(logs), Contains("Duplicate login: peer-second"));

  // The refused connection's logout leaves the first one logged in.
  second.driver->Logout();
  connection third("peer-third");
  EXPECT_EQ(third.typeAll({id, "correct horse"}),
            std::vector<std::string>{join({kAlreadyLoggedIn, kAccountQuestion})});

  // Once the first has gone, the account is free again.
  first.driver->Logout();
  EXPECT_EQ(third.typeAll({id, "correct horse"}),
            std::vector<std::string>{
                join({"[GREEN]A loud voice booms 'You have been brought back Carla'.", kMenu})});
}

constexpr const char* kTooMany = "[RED]Too many failed logins from your address. Try again later.";

// login.failures.max at 3, and the shared table of failures empty and on a
// clock of the test's own; both put back afterwards.
class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    config::LoginFailuresMax = 3;
    loginFailures::shared().resetForTesting([this] { return now_; });
    id_ = dialogue::uniqueAccountId();
    dialogue::makeAccount(id_, "correct horse", "Dora");
  }
  void TearDown() override {
    config::LoginFailuresMax = 0;
    loginFailures::shared().resetForTesting(loginFailures::Clock::now);
  }

  // A wrong password for the test's account, which must be told so.
  void guess(connection& c) {
    EXPECT_EQ(c.typeAll({id_, "wrong horse"}),
              std::vector<std::string>{join({kIncorrect, kAccountQuestion})});
  }
  // The right password for the test's account; the messages it brings.
  std::vector<std::string> rightPassword(connection& c) {
    std::vector<std::string> got = c.typeAll({id_, "correct horse"});
    c.driver->Logout();
    return got;
  }

  const std::vector<std::string> refused_{join({kTooMany, kAccountQuestion})};
  const std::vector<std::string> greeting_{
      join({"[GREEN]A loud voice booms 'You have been brought back Dora'.", kMenu})};
  loginFailures::Clock::time_point now_ = loginFailures::Clock::time_point() + 24h;
  std::string id_;
};

// After the limit of wrong passwords even the right one is turned away,
// from every port of that host, without its player file being read; other
// hosts log in as before.
TEST_F(Throttle, RefusesTheAddressAfterTheLimit) {
  log::CaptureForTesting logs;
  connection c("192.0.2.7:4001");
  for (int i = 0; i < 3; ++i) guess(c);
  EXPECT_EQ(rightPassword(c), refused_);
  EXPECT_EQ(c.driver->player(), nullptr);
  // The next line is an account ID again.
  EXPECT_EQ(c.type(id_), std::vector<std::string>{std::string(kPasswordQuestion)});

  connection otherPort("192.0.2.7:4002");
  EXPECT_EQ(rightPassword(otherPort), refused_);
  connection otherHost("192.0.2.8:4001");
  EXPECT_EQ(rightPassword(otherHost), greeting_);

  const std::vector<std::string> lines = dialogue::dialogueLog(logs);
  EXPECT_THAT(lines, Contains("Refused login from: 192.0.2.7, too many failed logins"));
  EXPECT_THAT(lines, Not(Contains("Successful login: 192.0.2.7:4001")));
  EXPECT_THAT(lines, Contains("Successful login: 192.0.2.8:4001"));
}

// A player file is not even opened: one that cannot be restored does not
// squeak, and logs nothing of its own.
TEST_F(Throttle, RefusalReadsNoPlayerFile) {
  const std::string broken = dialogue::uniqueAccountId();
  { std::ofstream empty(dialogue::playerFile(broken)); }
  connection c("192.0.2.9:4001");
  for (int i = 0; i < 3; ++i) guess(c);
  log::CaptureForTesting logs;
  EXPECT_EQ(c.typeAll({broken, "any password"}), refused_);
  EXPECT_EQ(dialogue::dialogueLog(logs),
            std::vector<std::string>{"Refused login from: 192.0.2.9, too many failed logins"});
}

TEST_F(Throttle, WaitLastsTenMinutesFromTheLastFailure) {
  connection c("198.51.100.1:4001");
  const auto start = now_;
  guess(c);
  now_ = start + 9min;
  guess(c);
  now_ = start + 10min;
  guess(c);  // the first is ten minutes older than this one: not three yet
  guess(c);
  EXPECT_EQ(rightPassword(c), refused_);

  // Refused attempts add no failure, so they do not lengthen the wait.
  now_ = start + 15min;
  EXPECT_EQ(rightPassword(c), refused_);
  now_ = start + 20min - 1s;
  EXPECT_EQ(rightPassword(c), refused_);
  now_ = start + 20min;
  EXPECT_EQ(rightPassword(c), greeting_);
}

TEST_F(Throttle, FailuresMoreThanTenMinutesApartDoNotAddUp) {
  connection c("198.51.100.2:4001");
  for (int i = 0; i < 6; ++i) {
    guess(c);
    now_ += 5min + 1s;
  }
  EXPECT_EQ(rightPassword(c), greeting_);
}

TEST_F(Throttle, RefusalIsLoggedOnceAMinute) {
  log::CaptureForTesting logs;
  connection c("198.51.100.3:4001");
  for (int i = 0; i < 3; ++i) guess(c);
  const std::string line = "Refused login from: 198.51.100.3, too many failed logins";
  const auto start = now_;
  for (const auto at : {0s, 10s, 59s, 60s, 61s, 119s}) {
    now_ = start + at;
    EXPECT_EQ(rightPassword(c), refused_);
  }
  EXPECT_EQ(std::ranges::count(dialogue::dialogueLog(logs), line), 2);
}

// An empty password, QUIT and a player file that cannot be restored are no
// guesses.
TEST_F(Throttle, OnlyWrongPasswordsCount) {
  const std::string broken = dialogue::uniqueAccountId();
  { std::ofstream empty(dialogue::playerFile(broken)); }
  connection c("198.51.100.4:4001");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.typeAll({id_, ""}), std::vector<std::string>{std::string(kAccountQuestion)});
    EXPECT_EQ(c.typeAll({id_, "QUIT", ""}),
              std::vector<std::string>{std::string(kAccountQuestion)});
    EXPECT_EQ(c.typeAll({broken, "any password"}),
              std::vector<std::string>{join({kSqueak, kAccountQuestion})});
  }
  guess(c);
  guess(c);
  EXPECT_EQ(rightPassword(c), greeting_);
}

TEST_F(Throttle, NoLimitWithoutTheSetting) {
  config::LoginFailuresMax = 0;
  connection c("198.51.100.5:4001");
  for (int i = 0; i < 20; ++i) guess(c);
  EXPECT_EQ(rightPassword(c), greeting_);
  EXPECT_EQ(loginFailures::shared().size(), 0u);
}

}  // namespace
}  // namespace tarnhold::driver
