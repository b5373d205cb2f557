// Telnet clients as they meet the server: with negotiation on, the offers
// before the banner, hidden passwords, marked prompts, the window width; with
// it off, a stream that a client without telnet sees unchanged; either way
// timing marks, interrupts and status requests answered; and, either way,
// nothing a client sends inside a subnegotiation played as a command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/accounts.h"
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

const std::string kOffers = DO + BINARY + WILL + EOR + DO + NAWS + WILL + GMCP;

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

// Each password question is hidden as it is asked, whether or not the client
// has answered the WONT ECHO that showed the answer before: netkit telnet,
// tf5, kbtin and PuTTY answer it with DONT ECHO, after the WILL ECHO that came
// with it; TinTin++ never answers it. No answer of the client's is answered.
TEST(Telnet, NegotiatingClientCreatesAnAccountUnseen) {
  for (const bool answersWont : {true, false}) {
    SCOPED_TRACE(answersWont ? "a client that answers WONT" : "a client that never answers WONT");
    const std::string dont = answersWont ? DONT + ECHO : "";
    Server server(options(true));
    ASSERT_TRUE(server.started());
    Connection c(server.port());
    (void)c.ReadUntil(GA);
    c.Send(DO + EOR + WONT + NAWS + "\r\nharbourmaster@example.org\r\n");
    (void)c.ReadUntil(EOR_MARK);  // the explanation and the account ID question
    EXPECT_EQ(nextRecord(c),
              Printable(WILL + ECHO +
                        Wire(Join({"Passwords must be at least [CYAN]10[WHITE] charaters long and "
                                   "may contain upper and lower case letters, numbers and "
                                   "symbols. Please [CYAN]DO NOT[WHITE] reuse an existing "
                                   "password from your email, online banking or any other "
                                   "accounts!\n",
                                   "Enter a password for your account:"})) +
                        EOR_MARK));
    c.Send(DO + ECHO + "short\r\n");
    EXPECT_EQ(nextRecord(c),
              Printable(WONT + ECHO + "\r\n" + WILL + ECHO +
                        Wire(Join({"[RED]You only entered 5 characters, minimum length is 10 "
                                   "characters.",
                                   "Enter a password for your account:"})) +
                        EOR_MARK));
    c.Send(dont + DO + ECHO + "lobster pots\r\n");
    EXPECT_EQ(nextRecord(c),
              Printable(WONT + ECHO + "\r\n" + WILL + ECHO +
                        Wire("Please verify your password by entering it again:") + EOR_MARK));
    c.Send(dont + DO + ECHO + "lobster pots\r\n");
    const std::string after = c.ReadUntil(EOR_MARK);
    EXPECT_TRUE(after.starts_with(WONT + ECHO + "\r\n\033[37mThe name for you character"))
        << Printable(after);
    // Neither the name nor the gender question hides what is typed.
    c.Send(dont + "Tamsin\r\n");
    EXPECT_EQ(
        nextRecord(c),
        Printable(Wire("What gender would you like your character to be?\n\n\tF - Female\n\tM - "
                       "Male\n") +
                  EOR_MARK));
    c.Send("f\r\n");
    EXPECT_EQ(nextRecord(c), Printable(Wire(kMenu) + EOR_MARK));
    EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
  }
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
  EXPECT_TRUE(reply.starts_with(DONT + NAWS + WONT + ECHO + DONT + SGA + WONT + SGA +
                                "\033[37mYour account ID"))
      << Printable(reply);
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
}

// inetutils telnet (Debian's telnet) in its default line mode, once it may
// send binary: the UTF-8 text as typed and a bare LF. Before, it sent the
// 0x83 of "☃" as IAC IP, which dropped the line typed so far, and the answer
// was "[RED]Eh?".
TEST(Telnet, BinaryInputBringsUtf8TextAsTyped) {
  ServerOptions o = options(true);
  AddPlayers(o, {{"Ann@example.org", "a long password", "Ann"}});
  Server server(o);
  ASSERT_TRUE(server.started());
  Connection c(server.port());
  EXPECT_EQ(Printable(c.ReadUntil(kOffers)), Printable(kOffers));
  (void)c.ReadUntil(GA);
  // The client's answers to the offers, as it sends them.
  c.Send(WILL + BINARY + DO + EOR + WILL + NAWS + SB + NAWS + "\0P\0\x18"s + SE);
  for (const std::string line : {"Ann@example.org", "a long password", "1"}) {
    c.Send(line + "\n");
    (void)c.ReadUntil(EOR_MARK);
  }
  const std::string snowman = "\xe2\x98\x83";
  const std::string nihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  const std::string others = "\xc3\x83 \xc4\x83 \xe2\x80\x9c";  // Ã ă “
  c.Send("say " + snowman + " " + nihongo + "\n");
  EXPECT_EQ(nextRecord(c),
            Printable(Wire("[YELLOW]You say: " + snowman + " " + nihongo) + EOR_MARK));
  // A 255 among the bytes comes doubled, a line may end in CR LF or CR NUL.
  c.Send("say " + others + "\r\n" + "say a" + IAC + IAC + "b\r" + "\0"s);
  EXPECT_EQ(nextRecord(c), Printable(Wire("[YELLOW]You say: " + others) + EOR_MARK));
  // Say keeps no byte that is not UTF-8: the 255 goes.
  EXPECT_EQ(nextRecord(c), Printable(Wire("[YELLOW]You say: ab") + EOR_MARK));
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
      "\x01"
      "CODEBASE\x02Tarnhold " +
      version + "\xff\xf0");
  EXPECT_TRUE(std::regex_match(got, kStatus)) << Printable(got);
}

// A zlib stream that inflates to "say inflated\n" and then 258 bytes more of
// the same, `repeats` times: the stream's header and one block of fixed
// codes, never ended: the literals, then each time a copy of 258 bytes from
// 13 back.
std::string deflatedSays(int repeats) {
  constexpr std::string_view kText = "say inflated\n";
  std::string out = "\x78\x01";
  unsigned bits = 0;
  int count = 0;
  const auto put = [&](unsigned value, int n) {  // the low n bits, the lowest first
    bits |= value << count;
    count += n;
    for (; count >= 8; count -= 8, bits >>= 8) out += static_cast<char>(bits & 0xff);
  };
  const auto code = [&](unsigned value, int n) {  // a code, its highest bit first
    for (int i = n - 1; i >= 0; --i) put(value >> i & 1, 1);
  };
  put(0b010, 3);  // not the last block, of fixed codes
  for (const char c : kText) code(0x30 + static_cast<unsigned char>(c), 8);
  for (int i = 0; i < repeats; ++i) {
    code(0xc5, 8);  // length 258
    code(7, 5);     // distances 13 to 16...
    put(0, 2);      // ...13
  }
  if (count > 0) out += static_cast<char>(bits & 0xff);
  return out;
}

// Ann and Bob on the quay, with negotiation on or off, their clients
// agreeing to nothing.
class Subnegotiation : public testing::TestWithParam<bool> {
 protected:
  static ServerOptions twoPlayers() {
    ServerOptions o = options(GetParam());
    AddPlayers(o, {{"Ann@example.org", "a long password", "Ann"},
                   {"Bob@example.org", "a long password", "Bob"}});
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    ann_.emplace(enter("Ann"));
    bob_.emplace(enter("Bob"));
    EXPECT_EQ(Printable(next(*ann_)),
              Printable(end(Bystander("There is a puff of smoke and Bob appears spluttering and "
                                      "coughing."))));
  }

  // What the server sends for `message`: with negotiation, go-ahead after it.
  std::string end(std::string message) const { return message + (GetParam() ? GA : ""); }
  std::string next(Connection& c) const { return c.ReadUntil(end(std::string(kWirePrompt))); }

  Connection enter(std::string_view name) {
    Connection c(server_.port());
    (void)next(c);
    for (const std::string& line :
         {std::string(name) + "@example.org", std::string("a long password"), std::string("1")}) {
      c.Send(line + "\r\n");
      (void)next(c);
    }
    return c;
  }

  // After whatever Ann sent, "say plain" is what she says, and all she says.
  void onlyPlainIsSaid() {
    EXPECT_EQ(Printable(next(*ann_)), Printable(end(Wire("[YELLOW]You say: plain"))));
    EXPECT_EQ(Printable(next(*bob_)), Printable(end(Bystander("[CYAN]Ann says: plain"))));
    EXPECT_EQ(Printable(ann_->ReadAvailable(200ms)), "");
    EXPECT_EQ(Printable(bob_->ReadAvailable(200ms)), "");
  }

  Server server_{twoPlayers()};
  std::optional<Connection> ann_;
  std::optional<Connection> bob_;
};

// IAC SB COMPRESS2 IAC SE, never asked for, turns nothing on: what follows
// is read as it comes, and the compressed says are never inflated and run.
// Here they are bytes that an erase line drops, before a plain say.
TEST_P(Subnegotiation, CompressionIsNeverTurnedOn) {
  const std::string compressed = deflatedSays(64);
  ASSERT_LT(compressed.size(), 200u);  // shorter than a line
  ann_->Send(SB + "\x56" + SE + compressed + IAC + "\xf8" + "say plain\r\n");
  onlyPlainIsSaid();
}

// However long a subnegotiation is, the lines inside it are not played:
// libtelnet alone reads past 16 KiB of one as data.
TEST_P(Subnegotiation, LongOneIsDroppedWhole) {
  ann_->Send(SB + TTYPE + std::string(17 * 1024, 'x') + "\r\nsay inside\r\n" +
             std::string(3 * 1024, 'y') + SE + "say plain\r\n");
  onlyPlainIsSaid();
}

INSTANTIATE_TEST_SUITE_P(Telnet, Subnegotiation, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Negotiating" : "NotNegotiating";
                         });

}  // namespace
}  // namespace tarnhold::e2e
