#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/protocol.h"

namespace tarnhold::load {
namespace {

TEST(IdentityOf, AccountPasswordAndCharacterName) {
  struct {
    std::string prefix;
    long number;
    std::string account, name;
  } cases[] = {
      {"load", 1, "load000001", "Loadaaaab"},
      {"x", 42, "x000000042", "Xaaabq"},  // padded to ten characters
      {"verylongprefix", 7, "verylongprefix000007", "Verylongprefixaaaah"},  // six digits at least
      {"b-2", 26 * 26 + 1, "b-20000677", "Baabab"},  // letters only in the name
      {"12", 3, "1200000003", "Loadaaaad"},          // no letters: "Load"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const Identity id = IdentityOf(c.prefix, c.number);
    EXPECT_EQ(id.account, c.account);
    EXPECT_EQ(id.password, c.account + "-secret");
    EXPECT_EQ(id.name, c.name);
  }
}

// The plain texts of the dialogue's questions, as the server asks them.
const std::string kAccount =
    "Please enter your account ID or just press ENTER to create a new account:\n>";
const std::string kIncorrect = "Account or password is incorrect. Please try again.\n" + kAccount;
const std::string kAlreadyIn = "That account is already logged in!\n" + kAccount;

TEST(LoginDialogue, AnswersEachQuestionAndGivesUpWhereItMust) {
  using Do = LoginDialogue::Do;
  struct Exchange {
    std::string asked;
    Do what;
    std::string text;
  };
  struct {
    const char* name;
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"login",
       {{kAccount, Do::kSend, "load000001"},
        {"Enter character's password or just press ENTER to abort:\n>", Do::kSend,
         "load000001-secret"},
        {"Please select one of the following options:\n\n    1 - Enter the game\n>", Do::kEnter,
         "1"}}},
      {"refused, so the account is made",
       {{kAccount, Do::kSend, "load000001"},
        {"Enter character's password or just press ENTER to abort:\n>", Do::kSend,
         "load000001-secret"},
        {kIncorrect, Do::kSend, ""},
        {"Enter your new account ID:\n>", Do::kSend, "load000001"},
        {"Enter a password for your account:\n>", Do::kSend, "load000001-secret"},
        {"Please verify your password by entering it again:\n>", Do::kSend, "load000001-secret"},
        {"Enter a name for your character:\n>", Do::kSend, "Loadaaaab"},
        {"What gender would you like your character to be?\n>", Do::kSend, "m"},
        {"Please select one of the following options:\n>", Do::kEnter, "1"}}},
      {"refused again after the account was made",
       {{kIncorrect, Do::kSend, ""},
        {kIncorrect, Do::kFail, "login refused for an account just made"}}},
      {"playing elsewhere: tried again later, five times",
       {{kAlreadyIn, Do::kSendLater, "load000001"},
        {kAlreadyIn, Do::kSendLater, "load000001"},
        {kAlreadyIn, Do::kSendLater, "load000001"},
        {kAlreadyIn, Do::kSendLater, "load000001"},
        {kAlreadyIn, Do::kSendLater, "load000001"},
        {kAlreadyIn, Do::kFail, "account already logged in"}}},
      {"the account exists with another password",
       {{"Oops, there was an error creating your account :(\n>", Do::kFail,
         "account exists with another password"}}},
      {"anything else, its first 60 characters on one line",
       {{"Eh?\nThe quick brown fox jumps over the lazy dog and keeps on running\n>", Do::kFail,
         "unexpected text: Eh? The quick brown fox jumps over the lazy dog and keeps on"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginDialogue login(IdentityOf("load", 1));
    for (const Exchange& e : c.exchanges) {
      SCOPED_TRACE(e.asked);
      const LoginDialogue::Step step = login.Answer(e.asked);
      EXPECT_EQ(step.what, e.what);
      EXPECT_EQ(step.text, e.text);
    }
  }
}

TEST(CommandLine, EachKindAsTyped) {
  struct {
    Kind kind;
    std::string word;
    std::string want;
  } cases[] = {
      {Kind::kLook, "", "look"},
      {Kind::kExits, "", "exits"},
      {Kind::kMove, "NorthEast", "northeast"},
      {Kind::kSay, "", "say the wind off the tarn is cold today, 12"},
      {Kind::kGet, "LANTERN", "get LANTERN"},
      {Kind::kDrop, "TANKARD", "drop TANKARD"},
      {Kind::kInventory, "", "inventory"},
      {Kind::kWho, "", "who"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(CommandLine(c.kind, c.word, 12), c.want);
  }
}

TEST(BroadcastRound, TheRoundASayCarries) {
  EXPECT_EQ(BroadcastLine(17), "say bcast 17");
  EXPECT_EQ(BroadcastRound("\033[37m\r\n\033[36mLoadaaaab says: bcast 17\033[35m\r\n>"), 17u);
  EXPECT_EQ(BroadcastRound("\033[37m\r\nLoadaaaab says: bcast ?\033[35m\r\n>"), 0u);
  EXPECT_EQ(BroadcastRound("\033[37m\r\nLoadaaaab arrives.\033[35m\r\n>"), std::nullopt);
}

TEST(Reply, WhatTheClientLearnsFromIt) {
  EXPECT_TRUE(IsEh("\033[37mEh?\033[35m\r\n>"));
  EXPECT_FALSE(IsEh("\033[37mYou say: eh\033[35m\r\n>"));
  EXPECT_TRUE(IsPickedUp("\033[37mYou pickup LANTERN.\033[35m\r\n>"));
  EXPECT_FALSE(IsPickedUp("\033[37mYou see no LANTERN here.\033[35m\r\n>"));
  EXPECT_TRUE(IsDropped("\033[37mYou drop LANTERN.\033[35m\r\n>"));
  EXPECT_FALSE(IsDropped("\033[37mYou are not carrying LANTERN.\033[35m\r\n>"));
}

}  // namespace
}  // namespace tarnhold::load
