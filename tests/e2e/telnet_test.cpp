// Telnet clients as they meet the server: with negotiation on, the offers
// before the banner, hidden passwords, marked prompts, the window width; with
// it off, a stream that a client without telnet sees unchanged; either way
// timing marks, interrupts and status requests answered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/game.h"
#include "e2e/server.h"
#include "support/telnet_bytes.h"

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

namespace tarnhold::e2e {
namespace {

using namespace std::string_literals;
using namespace telnet_bytes;
using testing::HasSubstr;

const std::string kOffers = WILL + EOR + DO + NAWS;

constexpr std::string_view kWorld =
    R"(// One room whose description is long enough to fold.
    Type: start
     Ref: QUAY
    Name: Harbour Quay
   Exits: N:QUAY

Gulls wheel above the quay where the fishing boats tie up, and the smell of tar and salt hangs over the wet stones and the stacked lobster pots.
%%
)";
constexpr std::string_view kDescription =
    "Gulls wheel above the quay where the fishing boats tie up, and the smell of tar and salt "
    "hangs over the wet stones and the stacked lobster pots.";

constexpr std::string_view kAccount = "keeper@harbour.example";
constexpr std::string_view kPassword = "tar and salt";

ServerOptions options(bool negotiate) {
  const PlayerFile player = MakePlayerFile(kAccount, kPassword, "Maren", "female");
  ServerOptions o;
  if (negotiate) o.config["telnet.negotiate"] = "on";
  o.files = {{"world.trj", std::string(kWorld)}, {player.path, player.content}};
  return o;
}

std::string greeting(std::size_t width) {
  return Wire(Join({"[GREEN]A loud voice booms 'You have been brought back Maren'.", kMenu}),
              width);
}
std::string quay(std::size_t width) {
  return Wire(Look("Harbour Quay", kDescription, {}, ExitsLine({"North"})), width);
}

// Everything up to and including the next end-of-record mark.
std::string nextRecord(Connection& c) { return Printable(c.ReadUntil(EOR_MARK)); }

TEST(Telnet, NegotiatingClientHidesPasswordsAndFoldsToItsWindow) {
  Server server(options(true));
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.WaitForLog("telnet.negotiate: on"));

  Connection c(server.port());
  // The offers come first; the welcome's prompt is marked with go-ahead,
  // since the client has agreed to nothing yet.
  EXPECT_EQ(Printable(c.ReadUntil(kOffers)), Printable(kOffers));
  EXPECT_THAT(c.ReadUntil(kWirePrompt), HasSubstr(Wire(kAccountQuestion).substr(5)));
  EXPECT_EQ(Printable(c.ReadUntil(GA)), Printable(GA));

  // End-of-record and a window 60 columns wide.
  c.Send(DO + EOR + WILL + NAWS + SB + NAWS + "\0<\0\x18"s + SE);
  c.Send(std::string(kAccount) + "\r\n");
  EXPECT_EQ(nextRecord(c), Printable(WILL + ECHO + Wire(kPasswordQuestion, 60) + EOR_MARK));
  c.Send(DO + ECHO + std::string(kPassword) + "\r\n");
  EXPECT_EQ(nextRecord(c), Printable(WONT + ECHO + "\r\n" + greeting(60) + EOR_MARK));
  c.Send(DONT + ECHO + "1\r\n");
  const std::string look = quay(60);
  EXPECT_NE(look, quay(80));
  EXPECT_EQ(nextRecord(c), Printable(look + EOR_MARK));

  // A new window width applies to the next message.
  c.Send(SB + NAWS + "\0x\0\x18"s + SE + "look\r\n");
  EXPECT_EQ(nextRecord(c), Printable(quay(120) + EOR_MARK));
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
}

TEST(Telnet, NegotiatingClientCreatesAnAccountUnseen) {
  Server server(options(true));
  ASSERT_TRUE(server.started());
  Connection c(server.port());
  (void)c.ReadUntil(GA);
  c.Send(DO + EOR + WONT + NAWS + "\r\nharbourmaster@example.org\r\n");
  (void)c.ReadUntil(EOR_MARK);  // the explanation and the account ID question
  EXPECT_EQ(nextRecord(c),
            Printable(WILL + ECHO +
                      Wire(Join({"Passwords must be at least [CYAN]10[WHITE] charaters long and "
                                 "may contain upper and lower case letters, numbers and symbols. "
                                 "Please [CYAN]DO NOT[WHITE] reuse an existing password from "
                                 "your email, online banking or any other accounts!\n",
                                 "Enter a password for your account:"})) +
                      EOR_MARK));
  c.Send(DO + ECHO + "short\r\n");
  EXPECT_EQ(nextRecord(c),
            Printable(WONT + ECHO + "\r\n" +
                      Wire(Join({"[RED]You only entered 5 characters, minimum length is 10 "
                                 "characters.",
                                 "Enter a password for your account:"})) +
                      EOR_MARK));
  // By RFC 1143 the server offers echo again only once the client has
  // answered the WONT; it does so at once.
  c.Send(DONT + ECHO);
  EXPECT_EQ(Printable(c.ReadUntil(WILL + ECHO)), Printable(WILL + ECHO));
  c.Send(DO + ECHO + "lobster pots\r\n");
  EXPECT_EQ(nextRecord(c),
            Printable(WONT + ECHO + "\r\n" +
                      Wire("Please verify your password by entering it again:") + EOR_MARK));
  c.Send(DONT + ECHO);
  EXPECT_EQ(Printable(c.ReadUntil(WILL + ECHO)), Printable(WILL + ECHO));
  c.Send(DO + ECHO + "lobster pots\r\n");
  const std::string after = c.ReadUntil(EOR_MARK);
  EXPECT_TRUE(after.starts_with(WONT + ECHO + "\r\n\033[37mThe name for you character"))
      << Printable(after);
  // Neither the name nor the gender question hides what is typed.
  c.Send(DONT + ECHO + "Tamsin\r\n");
  EXPECT_EQ(nextRecord(c),
            Printable(Wire("What gender would you like your character to be?\n\n\tF - Female\n\tM - "
                           "Male\n") +
                      EOR_MARK));
  c.Send("f\r\n");
  EXPECT_EQ(nextRecord(c), Printable(Wire(kMenu) + EOR_MARK));
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
}

TEST(Telnet, TimingMarkIsAnsweredAfterTheRepliesBeforeIt) {
  for (const bool negotiate : {false, true}) {
    SCOPED_TRACE(negotiate ? "negotiating" : "not negotiating");
    Server server(options(negotiate));
    ASSERT_TRUE(server.started());
    Connection c(server.port());
    (void)c.ReadUntil(kWirePrompt);
    const std::string mark = negotiate ? GA : "";
    if (negotiate) (void)c.ReadUntil(GA);
    // An interrupt drops what was typed of the line: "some" never arrives.
    c.Send("some" + IAC + "\xf4" + DO + TM);
    EXPECT_EQ(Printable(c.ReadUntil(WILL + TM)), Printable(WILL + TM));
    c.Send("one\r\n" + DO + TM);
    const std::string echoOff = negotiate ? WILL + ECHO : "";
    EXPECT_EQ(Printable(c.ReadUntil(WILL + TM)),
              Printable(echoOff + Wire(kPasswordQuestion) + mark + WILL + TM));
    // Are you there?
    c.Send(IAC + "\xf6");
    EXPECT_EQ(Printable(c.ReadUntil("[Yes]\r\n")), "[Yes]\\r\\n");
    EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
  }
}

TEST(Telnet, WithoutNegotiationOptionsAreRefusedAndNothingIsOffered) {
  Server server(options(false));
  ASSERT_TRUE(server.started());
  Connection c(server.port());
  const std::string welcome = c.ReadUntil(kWirePrompt);
  EXPECT_EQ(welcome.find(IAC), std::string::npos);
  EXPECT_TRUE(welcome.starts_with("\033[37m\r\n\r\n")) << Printable(welcome);
  // A terminal's opening offers, then ENTER at the first question.
  c.Send(WILL + NAWS + DO + ECHO + WILL + SGA + DO + SGA + "\r\n");
  const std::string reply = c.ReadUntil(kWirePrompt);
  EXPECT_TRUE(reply.starts_with(DONT + NAWS + WONT + ECHO + DONT + SGA + WONT + SGA + "\033[37mYour account ID"))
      << Printable(reply);
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
}

TEST(Telnet, StatusRequestListsTheServer) {
  Server server(options(true));
  ASSERT_TRUE(server.started());
  Connection player(server.port());
  (void)player.ReadUntil(GA);
  player.Send(std::string(kAccount) + "\n");
  (void)player.ReadUntil(GA);
  player.Send(std::string(kPassword) + "\n");
  EXPECT_THAT(player.ReadUntil(GA), HasSubstr("brought back Maren"));
  player.Send("1\n");
  EXPECT_THAT(player.ReadUntil(GA), HasSubstr("Harbour Quay"));

  Connection crawler(server.port());
  (void)crawler.ReadUntil(GA);
  crawler.Send(DO + MSSP);
  const std::string got = crawler.ReadUntil(SE);
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  static const std::regex kStatus(
      "\xff\xfb\x46\xff\xfa\x46"
      "\x01NAME\x02Tarnhold"
      "\x01PLAYERS\x02"
      "1"
      "\x01UPTIME\x02[0-9]+"
      "\x01" "CODEBASE\x02Tarnhold " +
      version + "\xff\xf0");
  EXPECT_TRUE(std::regex_match(got, kStatus)) << Printable(got);
}

}  // namespace
}  // namespace tarnhold::e2e
