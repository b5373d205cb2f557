// What the server promises about outside input and secrets, as seen over
// TCP: passwords, salts and hashes never reach the log; what one user says
// reaches another without control characters and without being read as a
// format; and login attempts, not limited unless login.failures.max is set
// (what a public deployment without it must make up for), limited by the
// address they come from when it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"
#include "entities/mobile/player/player_file.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::string_view kHall =
    "Type: start\nRef: HALL\nName: Great Hall\n\nA vaulted hall with a long table.\n%%\n";

// The password and salt of the player file at `path`.
struct secrets {
  std::string hash;
  std::string salt;
};
secrets secretsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const recordjar::ReadResult read = recordjar::Read(in);
  if (read.jar.empty()) return {};
  const recordjar::Record& r = read.jar.front();
  return {r.Find("password") ? *r.Find("password") : "", r.Find("salt") ? *r.Find("salt") : ""};
}

// Creating an account, logging in, a wrong password and a player file that
// cannot be restored (whose record the log shows) leave no password, salt
// or hash in the log.
TEST(Secrets, NeverReachTheLog) {
  constexpr std::string_view kCreated = "Zebra-Quartz-1917";
  constexpr std::string_view kWrong = "Wrong-Quartz-1917";
  constexpr std::string_view kBroken = "Broken-Quartz-1917";
  PlayerFile broken = MakePlayerFile("broken@example.org", kBroken, "Bruno");
  // Under another ref: the player cannot be restored, and the whole record
  // is logged.
  const std::size_t ref = broken.content.find("Ref: PLAYER");
  ASSERT_NE(ref, std::string::npos);
  broken.content.replace(ref, 11, "Ref: HERO");

  ServerOptions options;
  options.files["zone.trj"] = std::string(kHall);
  options.files[broken.path] = broken.content;
  Server server(options);
  ASSERT_TRUE(server.started());

  {
    Connection c(server.port());
    (void)Next(c);
    ASSERT_TRUE(CreateAccount(c, {"secret@example.org", std::string(kCreated), "Sabine", "f"}));
  }
  ASSERT_TRUE(server.WaitForLog("Logout: "));
  {
    Connection c(server.port());
    (void)Next(c);
    ASSERT_EQ(Reply(c, "secret@example.org"), Wire(kPasswordQuestion));
    EXPECT_EQ(Reply(c, kWrong), Wire(Join({kIncorrect, kAccountQuestion})));
    ASSERT_EQ(Reply(c, "secret@example.org"), Wire(kPasswordQuestion));
    EXPECT_EQ(Reply(c, kCreated), Greeting("Sabine"));
    ASSERT_EQ(Reply(c, "1"), Wire(Look("Great Hall", "A vaulted hall with a long table.", {},
                                       "[CYAN]You can see no immediate exits from here.")));
    EXPECT_EQ(Reply(c, "quit"), Wire(kMenu));
  }
  {
    Connection c(server.port());
    (void)Next(c);
    ASSERT_EQ(Reply(c, "broken@example.org"), Wire(kPasswordQuestion));
    EXPECT_EQ(Reply(c, kBroken), Wire(Join({kSqueak, kAccountQuestion})));
  }
  ASSERT_TRUE(server.WaitForLog("Error loading player: "));
  ASSERT_TRUE(server.WaitForLog("Logout: ", 5s, 2));

  const secrets created =
      secretsOf(server.dir() + "/players/" + player::HashAccount("secret@example.org") + ".trj");
  const secrets loaded = secretsOf(server.dir() + "/" + broken.path);
  ASSERT_EQ(created.hash.size(), 88u);
  ASSERT_EQ(loaded.hash.size(), 88u);
  std::vector<std::string> forbidden = {std::string(kCreated), std::string(kWrong),
                                        std::string(kBroken), created.salt, loaded.salt};
  // Any sizeable piece of a hash.
  for (const secrets& s : {created, loaded}) {
    for (std::size_t at = 0; at + 16 <= s.hash.size(); at += 16) {
      forbidden.push_back(s.hash.substr(at, 16));
    }
  }
  const std::vector<std::string> log = server.LogLines();
  ASSERT_THAT(log, testing::Contains(HasSubstr("\"password\":\"<redacted>\"")));
  for (const std::string& line : log) {
    for (const std::string& secret : forbidden) {
      EXPECT_THAT(line, Not(HasSubstr(secret))) << "secret: " << secret;
    }
  }
}

const Account kAnn{"Ann@example.org", "a long password", "Ann"};
const Account kBob{"Bob@example.org", "a long password", "Bob"};

class SayTest : public testing::Test {
 protected:
  static ServerOptions options() {
    ServerOptions o;
    o.files["zone.trj"] = std::string(kHall);
    AddPlayers(o, {kAnn, kBob});
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    ann_.emplace(Login(server_.port(), kAnn));
    (void)EnterGame(*ann_);
    bob_.emplace(Login(server_.port(), kBob));
    (void)EnterGame(*bob_);
    EXPECT_EQ(Next(*ann_), Bystander("There is a puff of smoke and Bob appears spluttering and "
                                     "coughing."));
  }

  Server server_{options()};
  std::optional<Connection> ann_;
  std::optional<Connection> bob_;
};

// Raw terminal sequences (a screen clear, a title change, a C1 control
// sequence introducer) reach the listener without their control
// characters: the only escapes that arrive are those of colour tags.
TEST_F(SayTest, ControlCharactersNeverReachTheListener) {
  EXPECT_EQ(Reply(*ann_,
                  "say \x1b[2J\x1b]0;owned\x07 hi \xc2\x9b"
                  "31m"),
            Wire("[YELLOW]You say: [2J]0;owned hi 31m"));
  const std::string heard = Next(*bob_);
  EXPECT_EQ(Printable(heard), Printable(Bystander("[CYAN]Ann says: [2J]0;owned hi 31m")));
  EXPECT_THAT(heard, Not(HasSubstr("\x1b[2J")));
  EXPECT_THAT(heard, Not(HasSubstr("\x07")));
  EXPECT_THAT(heard, Not(HasSubstr("\xc2\x9b")));
}

// What is said is a value of the message, never its format.
TEST_F(SayTest, PlaceholdersArriveAsTyped) {
  EXPECT_EQ(Reply(*ann_, "say %s %d %n %x %% 100%"), Wire("[YELLOW]You say: %s %d %n %x %% 100%"));
  EXPECT_EQ(Next(*bob_), Bystander("[CYAN]Ann says: %s %d %n %x %% 100%"));
}

// Without login.failures.max there is no limit on login attempts, no delay
// after a failure and no log line for one: what a public deployment must
// then add in front of the server.
TEST(Login, AttemptsAreNotLimited) {
  const PlayerFile f = MakePlayerFile("target@example.org", "the right password", "Tess");
  ServerOptions options;
  options.files[f.path] = f.content;
  Server server(options);
  ASSERT_TRUE(server.started());

  Connection c(server.port());
  (void)Next(c);
  ASSERT_TRUE(server.WaitForLog("Connection from: " + c.peerName()));
  const std::vector<std::string> before = server.LogMessages();
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Reply(c, "target@example.org"), Wire(kPasswordQuestion));
    ASSERT_EQ(Reply(c, "guess number " + std::to_string(i)),
              Wire(Join({kIncorrect, kAccountQuestion})));
  }
  EXPECT_EQ(server.LogMessages(), before);
  ASSERT_EQ(Reply(c, "target@example.org"), Wire(kPasswordQuestion));
  EXPECT_EQ(Reply(c, "the right password"), Greeting("Tess"));
}

// With the setting, the wrong passwords of one address reaching it turn
// away its next login, the right password included, on any connection from
// that address, logged with the address.
TEST(Login, FailuresFromOneAddressAreLimited) {
  constexpr std::string_view kTooMany =
      "[RED]Too many failed logins from your address. Try again later.";
  const PlayerFile f = MakePlayerFile("target@example.org", "the right password", "Tess");
  ServerOptions options;
  options.config["Login.Failures.Max"] = "2";
  options.files[f.path] = f.content;
  Server server(options);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.WaitForLog("login.failures.max: 2"));

  Connection c(server.port());
  (void)Next(c);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Reply(c, "target@example.org"), Wire(kPasswordQuestion));
    ASSERT_EQ(Reply(c, "guess number " + std::to_string(i)),
              Wire(Join({kIncorrect, kAccountQuestion})));
  }
  ASSERT_EQ(Reply(c, "target@example.org"), Wire(kPasswordQuestion));
  EXPECT_EQ(Reply(c, "the right password"), Wire(Join({kTooMany, kAccountQuestion})));
  EXPECT_TRUE(server.WaitForLog("Refused login from: 127.0.0.1, too many failed logins"));

  Connection other(server.port());
  (void)Next(other);
  ASSERT_EQ(Reply(other, "target@example.org"), Wire(kPasswordQuestion));
  EXPECT_EQ(Reply(other, "the right password"), Wire(Join({kTooMany, kAccountQuestion})));
  const std::vector<std::string> log = server.LogMessages();
  EXPECT_THAT(log, Not(testing::Contains(HasSubstr("Successful login: "))));
}

}  // namespace
}  // namespace tarnhold::e2e
