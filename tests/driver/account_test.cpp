/*
 * Plays account creation through a real driver, one typed line at a time, and checks the replies,
 * the stored player file and the captured log. The lines run in a fixed order: an empty account ID
 * to start, the new ID, the password, its repeat, the name and the gender. The gender answer is
 * the one that writes the file and logs in, so failures of either step show up there. Tests that
 * get that far take an ID of their own, because an ID that already has a file is refused.
 */
#include "driver/account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_file.h"
#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::driver {
namespace {

using dialogue::connection;
using dialogue::join;
using dialogue::kAlreadyLoggedIn;
using dialogue::kGenderQuestion;
using dialogue::kMenu;
using dialogue::kNameExplanation;
using dialogue::kNameQuestion;
using dialogue::kNewAccount;
using dialogue::kNewPassword;
using dialogue::kVerify;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

// Compared character for character with the reply, colour tags included. The closing newline
// belongs to the text and comes on top of the separator placed between responses.
constexpr const char* kExplainAccount =
    "Your account ID can be anything you want: email address, book title, "
    "film title, a quote - anything that you can remember. You can use upper "
    "and lower case characters, numbers and symbols. The only restriction is "
    "it has to be [CYAN]10[WHITE] characters or more in length. This is "
    "[CYAN]NOT[WHITE] your character's name.\n";
constexpr const char* kExplainPassword =
    "Passwords must be at least [CYAN]10[WHITE] charaters long and may contain "
    "upper and lower case letters, numbers and symbols. Please [CYAN]DO "
    "NOT[WHITE] reuse an existing password from your email, online banking or "
    "any other accounts!\n";
constexpr const char* kMismatch = "[RED]Passwords do not match. Please try again.";
constexpr const char* kBadName =
    "[RED]Names can only contain upper or lower cased letters in the range A to Z.";
constexpr const char* kBadGender = "[RED]Please enter M, F, Male or Female.";
constexpr const char* kCreateFailed = "[RED]Oops, there was an error creating your account :(";

// The count is in characters, not bytes: nine two-byte letters fill 18 bytes but must be reported
// as 9.
std::string tooShort(int n) {
  return "[RED]You only entered " + std::to_string(n) +
         " characters, minimum length is 10 characters.";
}

// Each case plays the dialogue up to one point and checks the reply to its last line. None ends
// with a valid gender, so no account is created and all cases can share one fixed ID.
TEST(Account, Dialogue) {
  const std::string id = "an account id";
  // At 15 characters it passes the minimum of 10. The mismatch case repeats it with one trailing
  // space, which must count as a different password.
  const std::string pw = "a long password";
  struct {
    std::string name;
    std::vector<std::string> lines;  // after the empty account ID
    std::string want;                // the one message of the last line
  } cases[] = {
      {"explanation and question", {}, join({kExplainAccount, kNewAccount})},
      {"ID of 9 characters", {"123456789"}, join({tooShort(9), kNewAccount})},
      {"empty ID counts 0", {""}, join({tooShort(0), kNewAccount})},
      {"ID of 10 characters", {"1234567890"}, join({kExplainPassword, kNewPassword})},
      {"ID of 9 two-byte characters",
       {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
       join({tooShort(9), kNewAccount})},
      {"ID of 10 two-byte characters",
       {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
       join({kExplainPassword, kNewPassword})},
      {"ID accepted after a short one", {"short", id}, join({kExplainPassword, kNewPassword})},
      {"password of 9 characters", {id, "123456789"}, join({tooShort(9), kNewPassword})},
      {"empty password counts 0", {id, ""}, join({tooShort(0), kNewPassword})},
      {"password of 10 two-byte characters",
       {id, "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc"},
       std::string(kVerify)},
      {"password long enough", {id, pw}, std::string(kVerify)},
      {"verify differs: password again, no explanation",
       {id, pw, pw + " "},
       join({kMismatch, kNewPassword})},
      {"verify checks the new password after a mismatch",
       {id, pw, "other", "another password", "another password"},
       join({kNameExplanation, kNameQuestion})},
      {"verify matches", {id, pw, pw}, join({kNameExplanation, kNameQuestion})},
      {"empty name asks again silently", {id, pw, pw, ""}, std::string(kNameQuestion)},
      {"name with a digit", {id, pw, pw, "Bob1"}, join({kBadName, kNameQuestion})},
      {"name with a space", {id, pw, pw, "Bob Smith"}, join({kBadName, kNameQuestion})},
      {"name with punctuation", {id, pw, pw, "O'Brien"}, join({kBadName, kNameQuestion})},
      {"name with invalid UTF-8",
       {id, pw, pw,
        "Bo\xff"
        "b"},
       join({kBadName, kNameQuestion})},
      {"plain name", {id, pw, pw, "Bob"}, std::string(kGenderQuestion)},
      {"name with diacritics", {id, pw, pw, "Zo\u00eb"}, std::string(kGenderQuestion)},
      {"non-Latin name", {id, pw, pw, "\u039f\u03bb\u03b3\u03b1"}, std::string(kGenderQuestion)},
      {"gender Man", {id, pw, pw, "Bob", "Man"}, join({kBadGender, kGenderQuestion})},
      {"empty gender", {id, pw, pw, "Bob", ""}, join({kBadGender, kGenderQuestion})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection conn;
    // The empty line answers the first question and starts account creation. In the case without
    // further lines it is itself the last line, so its reply is the one compared.
    std::vector<std::string> lines = {""};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    // Comparing with a one-element vector also proves that explanation and question leave as a
    // single message.
    EXPECT_EQ(conn.typeAll(lines), std::vector<std::string>{c.want});
  }
}

TEST(Account, GenderAnswersCreateTheAccount) {
  struct {
    std::string answer;
    std::string stored;
  } cases[] = {
      {"m", "MALE"}, {"male", "MALE"}, {"MALE", "MALE"}, {"f", "FEMALE"}, {"Female", "FEMALE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Every case creates a real player file, so reusing one ID would make the second case fail
    // with the creation error instead of reaching the menu.
    const std::string id = dialogue::uniqueAccountId();
    connection conn;
    EXPECT_EQ(dialogue::createAccount(conn, id, "a long password", "Dora", c.answer),
              std::vector<std::string>{std::string(kMenu)});
    std::ifstream in(dialogue::playerFile(id));
    const recordjar::ReadResult read = recordjar::Read(in);
    // Must stop here on failure, since the lines below index the first record and dereference the
    // field found in it.
    ASSERT_EQ(read.jar.size(), 1u);
    ASSERT_TRUE(read.jar[0].Has("gender"));
    EXPECT_EQ(*read.jar[0].Find("gender"), c.stored);
  }
}

TEST(Account, CreateWritesThePlayerFileAndLogsIn) {
  // Declared before the connection, so it captures the login and is destroyed only after the
  // connection's own logout.
  log::CaptureForTesting logs;
  const std::string id = dialogue::uniqueAccountId();
  // The stored time has whole seconds only. An account created at 5.7 s is stored as 5 s, which
  // would lie before a start of 5.6 s; one second of slack moves the bound to 4.6 s.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  connection c("peer-new");
  ASSERT_EQ(dialogue::createAccount(c, id, "a long password", "Zo\u00eb", "f"),
            std::vector<std::string>{std::string(kMenu)});

  std::ifstream in(dialogue::playerFile(id));
  const recordjar::ReadResult read = recordjar::Read(in);
  ASSERT_EQ(read.jar.size(), 1u);
  const recordjar::Record& r = read.jar[0];
  // A missing field yields a marker with its name, so the comparison fails readably instead of
  // dereferencing null.
  const auto value = [&r](const char* name) {
    const std::string* v = r.Find(name);
    return v ? *v : "<missing " + std::string(name) + ">";
  };
  // The eight are type, ref, account, name, gender, salt, password and created, all checked below;
  // a field added to the file breaks this count.
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(value("type"), "PLAYER");
  EXPECT_EQ(value("ref"), "PLAYER");
  EXPECT_EQ(value("account"), player::HashAccount(id));
  EXPECT_EQ(value("name"), "Zo\u00eb");
  EXPECT_EQ(value("gender"), "FEMALE");
  // The password is checked through the stored salt and hash, so both must have been written and
  // belong together.
  EXPECT_TRUE(player::PasswordValid("a long password", value("salt"), value("password")));
  const timefmt::TimeResult created = timefmt::ParseRFC1123(value("created"));
  ASSERT_TRUE(created.err.ok()) << value("created");
  EXPECT_GE(created.value, before);

  ASSERT_NE(c.driver->player(), nullptr);
  EXPECT_EQ(c.driver->player()->Name(), "Zo\u00eb");
  // Logs out explicitly so that the logout line exists before the log is compared; the
  // connection's destructor then has nothing left to release.
  c.driver->Logout();
  EXPECT_THAT(dialogue::dialogueLog(logs),
              ElementsAre("Successful login: peer-new", "Logout: peer-new"));
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A taken ID passes the ID question and fails only after the gender. The dialogue then returns to
// the name question, so a name and a gender are enough for another attempt.
TEST(Account, TakenIDFailsAtTheEndEveryTime) {
  const std::string id = dialogue::uniqueAccountId();
  dialogue::makeAccount(id, "first password", "Edna");
  const std::string file = contents(dialogue::playerFile(id));

  // Starts after the first account was made, which keeps that account's login and logout out of
  // the lines counted below.
  log::CaptureForTesting logs;
  connection c("peer-taken");
  EXPECT_EQ(dialogue::createAccount(c, id, "second password", "Fred"),
            std::vector<std::string>{join({kCreateFailed, kNameQuestion})});
  EXPECT_EQ(c.typeAll({"Gus", "f"}),
            std::vector<std::string>{join({kCreateFailed, kNameQuestion})});

  // Neither attempt may alter the existing account, so the file must still match the copy taken
  // before them.
  EXPECT_EQ(contents(dialogue::playerFile(id)), file);
  EXPECT_EQ(c.driver->player(), nullptr);
  const std::vector<std::string> lines = dialogue::dialogueLog(logs);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_THAT(line, StartsWith("Error creating account: "));
  // Some cause must follow the prefix; its wording is left open.
  EXPECT_GT(lines[0].size(), std::string("Error creating account: ").size());
}

TEST(Account, AccountLoggedInElsewhereFailsAfterWritingTheFile) {
  const std::string id = dialogue::uniqueAccountId();
  log::CaptureForTesting logs;
  connection holder("peer-holder");
  // Logs in directly, without the dialogue, so the account is held but has no player file. The
  // later creation can therefore write its file and fails only at the login.
  holder.driver->setAccount(player::HashAccount(id));
  ASSERT_TRUE(holder.driver->login().ok());

  connection c("peer-late");
  EXPECT_EQ(dialogue::createAccount(c, id, "a long password", "Hilda"),
            std::vector<std::string>{join({kAlreadyLoggedIn, kNameQuestion})});
  // The player is set even though the login was refused.
  ASSERT_NE(c.driver->player(), nullptr);
  EXPECT_EQ(c.driver->player()->Name(), "Hilda");
  // The refused login logs its own line, then account creation logs the error it got back.
  EXPECT_THAT(dialogue::dialogueLog(logs),
              ElementsAre("Successful login: peer-holder", "Duplicate login: peer-late",
                          "Error setting up account: Duplicate login"));

  // The file stays, so the next attempt cannot write it again.
  holder.driver->Logout();
  // With the holder gone a login would succeed, so this failure can only come from the existing
  // file.
  EXPECT_EQ(c.typeAll({"Ida", "f"}),
            std::vector<std::string>{join({kCreateFailed, kNameQuestion})});
  EXPECT_THAT(dialogue::dialogueLog(logs), Not(Contains("Successful login: peer-late")));
}

}  // namespace
}  // namespace tarnhold::driver
