/*
 * Drives a Telnet object with byte strings and checks what it gives back: input lines, refusals of
 * long lines, and bytes to send to the peer. The tests build an object with negotiation off or on
 * and pass in reads through feed(), which flattens the resulting events into strings that can be
 * compared as a list. Prompt endings, echo changes and the window width are not events, so they
 * are checked by direct calls between the reads. An object keeps partial lines and option state
 * from one read to the next, so the order of those calls is part of what is tested.
 */
#include "client/telnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/telnet_bytes.h"

namespace tarnhold::client {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAreArray;

using namespace telnet_bytes;

// An event in a form that reads well in a failure: "line:look", "too long",
// "send:" and the bytes.
std::string show(const Telnet::Event& e) {
  switch (e.kind) {
    case Telnet::Event::Kind::kLine:
      return "line:" + e.data;
    case Telnet::Event::Kind::kTooLong:
      return "too long";
    case Telnet::Event::Kind::kSend:
      return "send:" + e.data;
  }
  // Reached only if kind holds a value that none of the cases names, since each case returns.
  return "?";
}

// Keeps the order of the events, which the tests rely on to check that an answer follows the input
// before it.
std::vector<std::string> show(const Telnet::Events& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(show(e));
  return out;
}

// Feeds each read in turn; everything that came out of them.
std::vector<std::string> feed(Telnet& t, const std::vector<std::string>& reads) {
  // The result does not show which read an event came from. A case that splits its input checks
  // the total outcome, not the moment an event appears.
  std::vector<std::string> out;
  for (const std::string& r : reads) {
    for (auto& s : show(t.Receive(r))) out.push_back(std::move(s));
  }
  return out;
}

// Passed to each Telnet as its source of status variables. The status request test spells out
// these same names and values, so the two must change together.
std::vector<Telnet::StatusVariable> status() { return {{"NAME", "Tarnhold"}, {"PLAYERS", "3"}}; }

// One table row: each element of reads goes to its own Receive call, and want lists the events of
// all of them together, in the form show() gives.
struct lineCase {
  std::string name;
  std::vector<std::string> reads;
  std::vector<std::string> want;
};

TEST(Telnet, CutsLines) {
  // The limit counts the line ending: 255 bytes in all pass and 256 do not. So 254 letters with LF
  // are a line, but with CR LF they are too long, and 253 letters are the most that fit before CR
  // LF.
  const std::string a254(254, 'a');
  // Literals with a NUL inside carry the s suffix, because a plain literal would be cut at the NUL
  // when it became a string. The expected \xff and b are separate literals because a hex escape
  // would swallow the b as another digit.
  lineCase cases[] = {
      {"LF", {"look\n"}, {"line:look"}},
      {"CR LF", {"look\r\n"}, {"line:look"}},
      {"CR NUL", {"look\r"s + '\0'}, {"line:look"}},
      {"CR NUL in the middle", {"a\r"s + '\0' + "b\n"}, {"line:a", "line:b"}},
      {"CR NUL across reads", {"a\r", "\0"s + "b\n"}, {"line:a", "line:b"}},
      {"a CR alone is data", {"a\rb\n"}, {"line:a\rb"}},
      {"a NUL alone is data", {"a\0b\n"s}, {"line:a\0b"s}},
      {"trailing white space goes, leading stays", {"  hi \t\r\n"}, {"line:  hi"}},
      {"an empty line", {"\r\n"}, {"line:"}},
      {"many lines in one read", {"a\nb\r\nc\n"}, {"line:a", "line:b", "line:c"}},
      {"a line over three reads", {"lo", "o", "k\n"}, {"line:look"}},
      {"IAC IAC is the byte 255",
       {"a" + IAC + IAC + "b\n"},
       {"line:a\xff"
        "b"}},
      {"a command inside a line", {"lo" + IAC + "\xf1" + "ok\n"}, {"line:look"}},
      {"a subnegotiation inside a line",
       {"lo" + SB + TTYPE + "\0xterm"s + SE + "ok\n"},
       {"line:look"}},
      {"a command split across reads", {"lo" + IAC, "\xf1", "ok\n"}, {"line:look"}},
      {"254 bytes and LF", {a254 + "\n"}, {"line:" + a254}},
      {"255 bytes and LF", {a254 + "a\n"}, {"too long"}},
      {"253 bytes and CR LF", {a254.substr(1) + "\r\n"}, {"line:" + a254.substr(1)}},
      {"254 bytes and CR LF", {a254 + "\r\n"}, {"too long"}},
      {"a long line over many reads, then a short one",
       {std::string(300, 'x'), std::string(300, 'y'), "sneeze\nlook\n"},
       {"too long", "line:look"}},
      {"a long line ends at CR NUL",
       {std::string(300, 'x') + "\r" + '\0' + "look\n"},
       {"too long", "line:look"}},
      {"say, 252 letters and sneeze", {"say " + std::string(252, 'x') + "sneeze\n"}, {"too long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that an unfinished line or an overlong one cannot spill into
    // the next.
    Telnet t(false, status);
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.want));
  }
}

TEST(Telnet, EditsTheLineBeingTyped) {
  // One erase takes a whole character: the \b after \xc3\x83 removes both bytes and leaves the
  // three before them. Being too long sticks until the line ends: 300 letters less 100 erased
  // would fit, yet the line is still refused.
  lineCase cases[] = {
      {"BS", {"lookk\b\n"}, {"line:look"}},
      {"DEL", {"lookk\x7f\n"}, {"line:look"}},
      {"IAC EC", {"lookk" + IAC + "\xf7\n"}, {"line:look"}},
      {"a whole UTF-8 character", {"say \xe2\x98\x83\xc3\x83\b\n"}, {"line:say \xe2\x98\x83"}},
      {"erasing more than there is", {"a\b\b\bb\n"}, {"line:b"}},
      {"erase across reads", {"lookx", "\b\n"}, {"line:look"}},
      {"IAC EL", {"say hi" + IAC + "\xf8" + "look\n"}, {"line:look"}},
      {"IAC IP", {"say hi" + IAC + "\xf4" + "look\n"}, {"line:look"}},
      {"erasing does not shorten a line already too long",
       {std::string(300, 'x') + std::string(100, '\b') + "\n"},
       {"too long"}},
      {"an interrupt does not end a line too long",
       {std::string(300, 'x') + IAC + "\xf4" + "look\n"},
       {"too long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(false, status);
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.want));
  }
}

// Without negotiation every option is refused, each time it is asked for
// and only then, but a timing mark is answered.
TEST(Telnet, AnswersWithoutNegotiation) {
  const std::string willTM = "send:" + WILL + TM;
  // Answers that arise in one read with no line between them come out as a single send. The
  // terminal's seven offers therefore give one event holding seven refusals, in the order of the
  // offers.
  lineCase cases[] = {
      {"a timing mark after the input before it", {"look\n" + DO + TM}, {"line:look", willTM}},
      {"every timing mark", {DO + TM, DO + TM}, {willTM, willTM}},
      {"a timing mark split across reads", {"a\n" + IAC, "\xfd", TM}, {"line:a", willTM}},
      {"Ctrl-C in a line", {"say hi" + IAC + "\xf4" + DO + TM, "look\n"}, {willTM, "line:look"}},
      {"are you there", {IAC + "\xf6"}, {"send:[Yes]\r\n"}},
      {"DO is refused with WONT",
       {DO + ECHO, DO + ECHO},
       {"send:" + WONT + ECHO, "send:" + WONT + ECHO}},
      {"WILL is refused with DONT", {WILL + NAWS}, {"send:" + DONT + NAWS}},
      {"WONT and DONT of an option that is off get no answer",
       {WONT + ECHO + DONT + ECHO + WONT + TM + DONT + TM + "x\n"},
       {"line:x"}},
      {"a terminal's opening offers, then ENTER",
       {WILL + NAWS + WILL + TSPEED + WILL + TTYPE + WILL + NEW_ENVIRON + DO + ECHO + WILL + SGA +
            DO + SGA,
        "\r\n"},
       {"send:" + DONT + NAWS + DONT + TSPEED + DONT + TTYPE + DONT + NEW_ENVIRON + WONT + ECHO +
            DONT + SGA + WONT + SGA,
        "line:"}},
      {"a status request", {DO + MSSP}, {"send:" + WONT + MSSP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(false, status);
    // The empty vector is written out with its type because ElementsAreArray cannot deduce one
    // from bare braces.
    EXPECT_THAT(show(t.Start()), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.want));
    // Checked after the reads, so these also show that refused requests changed nothing: the width
    // is still 80 even after an offer of NAWS.
    EXPECT_EQ(t.PromptEnd(), "");
    EXPECT_EQ(t.Width(), 80);
    EXPECT_EQ(t.Echo(false), "");
    EXPECT_EQ(t.Echo(true), "");
  }
}

TEST(Telnet, NegotiatesWhenAsked) {
  Telnet t(true, status);
  EXPECT_THAT(show(t.Start()), ElementsAreArray({"send:" + WILL + EOR + DO + NAWS}));
  // Nothing agreed yet: prompts end with go-ahead.
  EXPECT_EQ(t.PromptEnd(), IAC + "\xf9");
  // Answers to the server's own offers are not answered again.
  EXPECT_THAT(feed(t, {DO + EOR + WILL + NAWS}), ElementsAreArray(std::vector<std::string>{}));
  // The peer's DO EOR switches the prompt ending from go-ahead to the end-of-record command.
  EXPECT_EQ(t.PromptEnd(), IAC + "\xef");
  // Options the server does not have are still refused, suppress-go-ahead
  // among them; a timing mark is still answered.
  EXPECT_THAT(feed(t, {DO + ECHO + WILL + TTYPE + DO + SGA + WILL + SGA + DO + TM}),
              ElementsAreArray(
                  {"send:" + WONT + ECHO + DONT + TTYPE + WONT + SGA + DONT + SGA + WILL + TM}));
  // Turning end-of-record off brings go-ahead back.
  EXPECT_THAT(feed(t, {DONT + EOR}), ElementsAreArray({"send:" + WONT + EOR}));
  EXPECT_EQ(t.PromptEnd(), IAC + "\xf9");
}

TEST(Telnet, TakesTheWindowWidth) {
  // The payload is width then height, two bytes each, high byte first: "\0<" is 60 columns and
  // "\0\x18" is 24 rows. Widths from 40 to 250 are taken; others leave the previous width, which
  // is 80 at first.
  struct {
    std::string name;
    std::vector<std::string> reads;
    int want;
  } cases[] = {
      {"60 columns", {SB + NAWS + "\0<\0\x18"s + SE}, 60},
      {"40 columns", {SB + NAWS + "\0(\0\x18"s + SE}, 40},
      {"250 columns", {SB + NAWS + "\0\xfa\0\x18"s + SE}, 250},
      {"39 columns are too few", {SB + NAWS + "\0'\0\x18"s + SE}, 80},
      {"251 columns are too many", {SB + NAWS + "\0\xfb\0\x18"s + SE}, 80},
      {"unknown width", {SB + NAWS + "\0\0\0\0"s + SE}, 80},
      {"255 columns, escaped", {SB + NAWS + "\0" + IAC + IAC + "\0\x18"s + SE}, 80},
      {"split across reads", {SB + NAWS + "\0"s, "<\0\x18"s + IAC, "\xf0"}, 60},
      {"the last one counts", {SB + NAWS + "\0<\0\x18"s + SE + SB + NAWS + "\0x\0\x18"s + SE}, 120},
      {"a width that is refused later keeps the last good one",
       {SB + NAWS + "\0<\0\x18"s + SE + SB + NAWS + "\0\x10\0\x18"s + SE},
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(true, status);
    (void)t.Start();
    // A window size calls for no reply, so no event is expected. Start has already asked for it,
    // and the size counts even though the peer sends no WILL NAWS first.
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_EQ(t.Width(), c.want);
  }
  // Without negotiation the window size is refused and never taken.
  Telnet off(false, status);
  EXPECT_THAT(feed(off, {WILL + NAWS + SB + NAWS + "\0<\0\x18"s + SE}),
              ElementsAreArray({"send:" + DONT + NAWS}));
  EXPECT_EQ(off.Width(), 80);
}

// Echo returns the bytes to send instead of an event. Echo(false) asks the peer to stop showing
// input, and what Echo(true) returns depends on whether the peer has agreed, refused or not yet
// replied.
TEST(Telnet, HidesInputAroundPasswords) {
  {
    SCOPED_TRACE("the peer agrees");
    Telnet t(true, status);
    (void)t.Start();
    EXPECT_EQ(t.Echo(true), "");  // not hidden: nothing to undo
    EXPECT_EQ(t.Echo(false), WILL + ECHO);
    EXPECT_EQ(t.Echo(false), "");  // asked already
    EXPECT_THAT(feed(t, {DO + ECHO, "secret\r\n"}), ElementsAreArray({"line:secret"}));
    // The line feed the peer did not show.
    EXPECT_EQ(t.Echo(true), WONT + ECHO + "\r\n");
    // This DONT only confirms the WONT just sent; answering it could start an endless exchange.
    EXPECT_THAT(feed(t, {DONT + ECHO}), ElementsAreArray(std::vector<std::string>{}));
    // Asked again, for the next question.
    EXPECT_EQ(t.Echo(false), WILL + ECHO);
    EXPECT_THAT(feed(t, {DO + ECHO}), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_EQ(t.Echo(true), WONT + ECHO + "\r\n");
  }
  {
    SCOPED_TRACE("the peer refuses: it showed the answer itself");
    Telnet t(true, status);
    (void)t.Start();
    EXPECT_EQ(t.Echo(false), WILL + ECHO);
    EXPECT_THAT(feed(t, {DONT + ECHO}), ElementsAreArray(std::vector<std::string>{}));
    // Input was never hidden, so there is neither an option to withdraw nor a line feed to make up
    // for.
    EXPECT_EQ(t.Echo(true), "");
  }
  {
    SCOPED_TRACE("the answer comes before the peer's reply");
    Telnet t(true, status);
    (void)t.Start();
    EXPECT_EQ(t.Echo(false), WILL + ECHO);
    // With the request still open nothing is sent yet; the withdrawal waits for the peer's reply.
    EXPECT_EQ(t.Echo(true), "");
    // The late agreement is taken back at once and hides nothing.
    EXPECT_THAT(feed(t, {DO + ECHO}), ElementsAreArray({"send:" + WONT + ECHO}));
    EXPECT_EQ(t.Echo(true), "");
  }
}

TEST(Telnet, AnswersAStatusRequest) {
  Telnet t(true, status);
  (void)t.Start();
  // The agreement and the table go out in one send. Byte 1 comes before each name and byte 2
  // before each value; the "3" stands in its own literal so that \x02 does not absorb it.
  EXPECT_THAT(feed(t, {DO + MSSP}), ElementsAreArray({"send:" + WILL + MSSP + SB + MSSP +
                                                      "\x01NAME\x02Tarnhold\x01PLAYERS\x02"
                                                      "3" +
                                                      SE}));
}

}  // namespace
}  // namespace tarnhold::client
