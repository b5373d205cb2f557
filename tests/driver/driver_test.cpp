#include "driver/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entities/mobile/player/player_file.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/sender/sender.h"

namespace tarnhold::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kBanner =
    "\n\n"
    "[GREEN]Tarn[WHITE]hold - a world of stone and story\n"
    "\n"
    "    [GREEN]T[WHITE]read\n"
    "    [GREEN]A[WHITE]ll\n"
    "    [GREEN]R[WHITE]oads\n"
    "    [GREEN]N[WHITE]obly\n"
    "\n\n";
constexpr std::string_view kNeedAccount =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create "
    "a new account:";
constexpr std::string_view kNeedPassword =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
constexpr std::string_view kIncorrect =
    "[RED]Account or password is incorrect. Please try again.";

std::string join(std::string_view a, std::string_view b) {
  return std::string(a) + "[WHITE]\n" + std::string(b);
}

// Records every Send: its format as given, how many values came with it, and
// the text they make together.
class recordingSender final : public sender::Interface {
 public:
  struct sent {
    std::string format;
    std::size_t values;
    std::string text;
  };

  explicit recordingSender(std::string name) : name_(std::move(name)) {}

  std::string Prompt(std::string newPrompt) override {
    return std::exchange(prompt_, std::move(newPrompt));
  }
  void Send(std::string_view format, const format::Values& any) override {
    sends.push_back(
        {std::string(format), any.size(), format::Format(format, any)});
  }
  std::string String() const override { return name_; }

  std::vector<sent> sends;

 private:
  std::string name_;
  std::string prompt_;
};

struct connection {
  explicit connection(std::string name)
      : sender(std::make_shared<recordingSender>(std::move(name))),
        driver(Driver::New(sender)) {}

  std::vector<std::string> formatsAfterWelcome() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < sender->sends.size(); ++i) {
      out.push_back(sender->sends[i].format);
    }
    return out;
  }

  std::shared_ptr<recordingSender> sender;
  std::unique_ptr<Driver> driver;
};

TEST(Driver, WelcomeIsOneMessageBeforeAnyInput) {
  connection c("peer");
  ASSERT_EQ(c.sender->sends.size(), 1u);
  EXPECT_EQ(c.sender->sends[0].format, join(kBanner, kNeedAccount));
  EXPECT_EQ(c.sender->sends[0].values, 0u);
  EXPECT_FALSE(c.driver->IsQuitting());
}

TEST(Login, Dialogue) {
  struct {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> want;  // one format per Send after the welcome
  } cases[] = {
      {"account ID asks for the password",
       {"diesel"},
       {std::string(kNeedPassword)}},
      {"empty password asks for the account again",
       {"diesel", ""},
       {std::string(kNeedPassword), std::string(kNeedAccount)}},
      {"wrong password: error and question in one message",
       {"diesel", "secret"},
       {std::string(kNeedPassword), join(kIncorrect, kNeedAccount)}},
      {"QUIT sends nothing and keeps waiting for a password",
       {"diesel", "QUIT", "secret"},
       {std::string(kNeedPassword), join(kIncorrect, kNeedAccount)}},
      {"only QUIT in capitals is special",
       {"diesel", "quit"},
       {std::string(kNeedPassword), join(kIncorrect, kNeedAccount)}},
      {"a failure starts over at the account ID",
       {"diesel", "secret", "diesel"},
       {std::string(kNeedPassword), join(kIncorrect, kNeedAccount),
        std::string(kNeedPassword)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection conn("peer");
    for (const auto& line : c.lines) conn.driver->Process(line);
    EXPECT_EQ(conn.formatsAfterWelcome(), c.want);
    EXPECT_FALSE(conn.driver->IsQuitting());
  }
}

TEST(Login, AccountIsTheDigestOfTheIDAsTyped) {
  connection c("peer");
  EXPECT_EQ(c.driver->account(), "");
  c.driver->Process("Diesel");
  EXPECT_EQ(c.driver->account(), player::HashAccount("Diesel"));
  c.driver->Process("");
  c.driver->Process("diesel");
  EXPECT_EQ(c.driver->account(), player::HashAccount("diesel"));
}

TEST(Driver, FlushSendsAllResponsesOfALineAsOneMessage) {
  connection c("peer");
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
  EXPECT_EQ(c.sender->sends[2].format, "100%");
  EXPECT_EQ(c.sender->sends[2].values, 0u);
}

TEST(Driver, NothingBufferedOrQuittingSendsNothing) {
  connection c("peer");
  Driver& d = *c.driver;
  d.setNext([] {});
  d.Process("x");
  EXPECT_EQ(c.sender->sends.size(), 1u);

  bool ran = false;
  d.setNext([&d, &ran] {
    ran = true;
    d.setNext(nullptr);
  });
  d.Process("3");
  EXPECT_TRUE(ran);
  EXPECT_TRUE(d.IsQuitting());
  d.Process("look");
  EXPECT_EQ(c.sender->sends.size(), 1u);
  EXPECT_EQ(d.input(), "look");
}

TEST(Driver, StepMayReplaceItselfWhileRunning) {
  connection c("peer");
  Driver& d = *c.driver;
  auto owned = std::make_shared<std::string>("still here");
  d.setNext([&d, owned] {
    d.setNext([&d] { d.Respond("second"); });
    // The step that was replaced is still running and its state must live.
    d.Respond(*owned);
  });
  owned.reset();
  d.Process("a");
  d.Process("b");
  ASSERT_EQ(c.sender->sends.size(), 3u);
  EXPECT_EQ(c.sender->sends[1].format, "still here");
  EXPECT_EQ(c.sender->sends[2].format, "second");
}

TEST(Accounts, DuplicateLoginIsRefusedUntilLogout) {
  log::CaptureForTesting logs;
  connection a("peer-a");
  connection b("peer-b");
  const std::string digest = player::HashAccount("accounts-duplicate");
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
              ElementsAre("Successful login: peer-a", "Duplicate login: peer-b",
                          "Logout: peer-a", "Successful login: peer-b",
                          "Logout: peer-b"));
}

TEST(Accounts, LogoutWithoutLoginLogsNothing) {
  log::CaptureForTesting logs;
  connection c("peer");
  c.driver->Logout();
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
  ASSERT_EQ(other.driver->account(), owner.driver->account());
  other.driver->Logout();

  connection third("peer-third");
  third.driver->setAccount(player::HashAccount("accounts-own"));
  EXPECT_FALSE(third.driver->login().ok());

  owner.driver->Logout();
  EXPECT_THAT(logs.Lines(),
              ElementsAre("Successful login: peer-owner",
                          "Duplicate login: peer-third", "Logout: peer-owner"));
}

}  // namespace
}  // namespace tarnhold::driver
