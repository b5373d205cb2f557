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
    default:
      // Telnet makes no events of the web port's kinds.
      return "?";
  }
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
      {"binary input is refused", {WILL + BINARY}, {"send:" + DONT + BINARY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(false, status);
    EXPECT_THAT(show(t.Start()), ElementsAreArray(std::vector<std::string>{}));
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.want));
    EXPECT_EQ(t.PromptEnd(), "");
    EXPECT_EQ(t.Width(), 80);
    EXPECT_EQ(t.Echo(false), "");
    EXPECT_EQ(t.Echo(true), "");
  }
}

TEST(Telnet, NegotiatesWhenAsked) {
  Telnet t(true, status);
  EXPECT_THAT(show(t.Start()),
              ElementsAreArray({"send:" + DO + BINARY + WILL + EOR + DO + NAWS + WILL + GMCP}));
  // Nothing agreed yet: prompts end with go-ahead.
  EXPECT_EQ(t.PromptEnd(), IAC + "\xf9");
  // Answers to the server's own offers are not answered again.
  EXPECT_THAT(feed(t, {WILL + BINARY + DO + EOR + WILL + NAWS}),
              ElementsAreArray(std::vector<std::string>{}));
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

// The BSD-style telnet sends UTF-8 text as typed once it may send binary;
// before, it sends the 0x83 and 0x9C in the text as IAC IP and IAC BRK,
// each followed by a timing mark, as below.
TEST(Telnet, TakesBinaryInput) {
  // "say ☃ 日本語 Ã ă" and LF, as inetutils telnet sends it in binary mode.
  const std::string said =
      "say \xe2\x98\x83 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\x83 \xc4\x83";
  const std::string willTM = "send:" + WILL + TM;
  lineCase cases[] = {
      {"agreed, then UTF-8 text", {WILL + BINARY + said + "\n"}, {"line:" + said}},
      {"agreed, lines end at LF, CR LF and CR NUL alike",
       {WILL + BINARY, "a\xc3\x83\nb\xe6\x9c\xac\r\nc\xc4\x83\r"s + '\0' + "d\r\n"},
       {"line:a\xc3\x83", "line:b\xe6\x9c\xac", "line:c\xc4\x83", "line:d"}},
      {"agreed, a CR alone is still data", {WILL + BINARY + "a\rb\n"}, {"line:a\rb"}},
      {"agreed, IAC IAC is the byte 255",
       {WILL + BINARY + "say " + IAC + IAC + "\x83" + IAC + IAC + "\n"},
       {"line:say \xff\x83\xff"}},
      {"agreed, an interrupt still drops the line",
       {WILL + BINARY + "say \xe2\x98" + IAC + "\xf4" + DO + TM + "look\n"},
       {willTM, "line:look"}},
      {"agreed across reads", {IAC, "\xfb", BINARY + "\xe2\x98", "\x83\n"}, {"line:\xe2\x98\x83"}},
      {"refused: as without binary",
       {WONT + BINARY + "say \xe2\x98" + IAC + "\xf4" + DO + TM,
        "\xe6\x97\xa5\xe6" + IAC + "\xf3" + DO + TM + "\xac\r\n"},
       {willTM, willTM, "line:\xe6\x97\xa5\xe6\xac"}},
      {"agreed, then given up",
       {WILL + BINARY + "a\n" + WONT + BINARY + "b\n"},
       {"line:a", "send:" + DONT + BINARY, "line:b"}},
      {"asked again once agreed: no answer", {WILL + BINARY + WILL + BINARY + "a\n"}, {"line:a"}},
      // The server sends text as it always did: binary output is refused.
      {"the peer's request for binary output", {DO + BINARY}, {"send:" + WONT + BINARY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(true, status);
    EXPECT_THAT(show(t.Start()),
                ElementsAreArray({"send:" + DO + BINARY + WILL + EOR + DO + NAWS + WILL + GMCP}));
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.want));
  }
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

// The reads of `bytes`, `size` bytes each (the last may be shorter).
std::vector<std::string> split(const std::vector<std::string>& reads, std::size_t size) {
  std::string all;
  for (const std::string& r : reads) all += r;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < all.size(); at += size) out.push_back(all.substr(at, size));
  return out;
}

// As feed, with the answers that several reads made joined in one.
std::vector<std::string> feedJoined(Telnet& t, const std::vector<std::string>& reads) {
  std::vector<std::string> joined;
  for (std::string& e : feed(t, reads)) {
    if (!joined.empty() && e.starts_with("send:") && joined.back().starts_with("send:")) {
      joined.back() += e.substr(5);
    } else {
      joined.push_back(std::move(e));
    }
  }
  return joined;
}

// What a peer sends inside IAC SB ... IAC SE never becomes input, however
// long it is and whatever option it names; only a window size is taken, and
// only with negotiation while the peer has not refused it. libtelnet would
// inflate all that follows IAC SB COMPRESS2 IAC SE, and read the rest of a
// subnegotiation of 16 KiB or more as data.
TEST(Telnet, DropsSubnegotiationsItDoesNotTake) {
  const std::string COMPRESS2 = "\x56";
  // Some bytes that zlib would inflate to "look\n" and more: a compressed
  // stream's header, then a block of literals.
  const std::string deflated = "\x78\x9c\xca\xc9\xcf\xcf\xe6\x02\x00";
  const std::string inside = "\nsay inside\n";
  const auto filler = [](std::size_t n) { return std::string(n, 'x'); };
  const std::string sb20k = SB + TTYPE + filler(20 * 1024) + inside + filler(100);
  const std::string sb100k = SB + TTYPE + filler(100 * 1024) + inside + filler(100);
  const std::string stillInside = "say still inside\n" + DO + TM;
  const std::string naws60 = SB + NAWS + "\0<\0\x18"s + SE;
  struct {
    std::string name;
    bool negotiate;
    std::vector<std::string> reads;
    std::vector<std::string> want;
    int width = Telnet::kDefaultWidth;
  } cases[] = {
      {"COMPRESS2 unasked, without negotiation",
       false,
       {SB + COMPRESS2 + SE + "look\n" + deflated + "\nsay plain\n"},
       {"line:look", "line:" + deflated, "line:say plain"}},
      {"COMPRESS2 unasked, with negotiation",
       true,
       {SB + COMPRESS2 + SE + "look\n" + deflated + "\nsay plain\n"},
       {"line:look", "line:" + deflated, "line:say plain"}},
      {"COMPRESS2 offered and asked for",
       true,
       {WILL + COMPRESS2 + DO + COMPRESS2 + SB + COMPRESS2 + SE + "look\n"},
       {"send:" + DONT + COMPRESS2 + WONT + COMPRESS2, "line:look"}},
      // Until its IAC SE comes, all is inside it: a line, a timing mark.
      {"20 KiB, without negotiation",
       false,
       {sb20k, stillInside, SE + "say after\n"},
       {"line:say after"}},
      {"20 KiB, with negotiation",
       true,
       {sb20k, stillInside, SE + "say after\n"},
       {"line:say after"}},
      {"100 KiB, without negotiation",
       false,
       {sb100k, stillInside, SE + "say after\n"},
       {"line:say after"}},
      {"100 KiB, with negotiation",
       true,
       {sb100k, stillInside, SE + "say after\n"},
       {"line:say after"}},
      {"a long one of the window size is dropped too",
       true,
       {WILL + NAWS + SB + NAWS + "\0<\0\x18"s + filler(17 * 1024) + inside + SE + "look\n"},
       {"line:look"}},
      {"IAC IAC and other commands inside one",
       false,
       {"lo" + SB + TTYPE + IAC + IAC + "\n" + IAC + "\xf8" + DO + TM + inside + SE + "ok\n"},
       {"line:look"}},
      {"IAC SB after IAC WILL is its option and data",
       false,
       {WILL + IAC + "\xfa\x1fsay hi\n"},
       {"send:" + DONT + IAC, "line:\xfa\x1fsay hi"}},
      {"a window size with negotiation",
       true,
       {WILL + NAWS + naws60 + "look\n"},
       {"line:look"},
       60},
      {"a window size without negotiation",
       false,
       {WILL + NAWS + naws60 + "look\n"},
       {"send:" + DONT + NAWS, "line:look"}},
      {"a window size after the peer refused it",
       true,
       {WONT + NAWS + naws60 + "look\n"},
       {"line:look"}},
      {"a window size after the peer refused it and agreed again",
       true,
       {WONT + NAWS + WILL + NAWS + naws60 + "look\n"},
       {"send:" + DO + NAWS, "line:look"},
       60},
      {"a window size with a command inside it",
       true,
       {WILL + NAWS + SB + NAWS + "\0<" + IAC + "\xf1\0\x18"s + SE + "look\n"},
       {"line:look"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4099}}) {
      SCOPED_TRACE(c.name + ", reads of " + (size == 0 ? "any size" : std::to_string(size)));
      Telnet t(c.negotiate, status);
      (void)t.Start();
      EXPECT_THAT(feedJoined(t, size == 0 ? c.reads : split(c.reads, size)),
                  ElementsAreArray(c.want));
      EXPECT_EQ(t.Width(), c.width);
    }
  }
}

// One step around a password question: the dialogue hides (Echo(false)) or
// shows (Echo(true)) what is typed and gets `want` as the bytes to send, or
// the peer sends `peer` and out come the events in `events`.
struct echoStep {
  enum class Kind { kHide, kShow, kPeer };
  Kind kind;
  std::string peer;
  std::vector<std::string> events;
  std::string want;
};
echoStep hide(std::string want) { return {echoStep::Kind::kHide, {}, {}, std::move(want)}; }
echoStep show(std::string want) { return {echoStep::Kind::kShow, {}, {}, std::move(want)}; }
echoStep peer(std::string bytes, std::vector<std::string> events = {}) {
  return {echoStep::Kind::kPeer, std::move(bytes), std::move(events), {}};
}

// The server's WILL ECHO and WONT ECHO go out as the dialogue asks, whatever
// the peer has answered so far; what the peer answers is never answered
// again, but a DO that answers nothing is refused, and a DONT that takes an
// agreement back is agreed to. "\r\n" follows the WONT only where the peer
// had agreed to hide the answer, which then ended unseen.
TEST(Telnet, HidesInputAroundPasswords) {
  const std::string willEcho = WILL + ECHO;
  const std::string wontEcho = WONT + ECHO;
  const std::string shown = WONT + ECHO + "\r\n";
  // Many more questions than the server keeps answers pending for.
  std::vector<echoStep> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(hide(willEcho));
    silent.push_back(show(wontEcho));
  }
  struct {
    std::string name;
    std::vector<echoStep> steps;
  } cases[] = {
      {"nothing to undo, and asked only once",
       {show(""), hide(willEcho), hide(""), peer(DO + ECHO), hide(""), show(shown), show("")}},
      // The new password, asked again after a short one, then verified, as
      // netkit telnet, tf5, kbtin and PuTTY answer: the DONT to each WONT
      // comes after the WILL sent with it.
      {"a peer that answers everything late",
       {hide(willEcho), peer(DO + ECHO + "short\r\n", {"line:short"}), show(shown), hide(willEcho),
        peer(DONT + ECHO), peer(DO + ECHO + "lobster pots\r\n", {"line:lobster pots"}), show(shown),
        hide(willEcho), peer(DONT + ECHO + DO + ECHO), show(shown),
        peer(DONT + ECHO + "Tamsin\r\n", {"line:Tamsin"})}},
      {"a peer that answers everything at once",
       {hide(willEcho), peer(DO + ECHO), show(shown), peer(DONT + ECHO), hide(willEcho),
        peer(DO + ECHO), show(shown), peer(DONT + ECHO)}},
      // TinTin++: a WONT is never answered, a WILL always is.
      {"a peer that never answers a WONT",
       {hide(willEcho), peer(DO + ECHO), show(shown), hide(willEcho), peer(DO + ECHO), show(shown),
        hide(willEcho), peer(DO + ECHO), show(shown)}},
      {"the peer refuses",
       {hide(willEcho), peer(DONT + ECHO), show(""), hide(willEcho), peer(DONT + ECHO), show("")}},
      {"the peer refuses the next offer, having answered the WONT",
       {hide(willEcho), peer(DO + ECHO), show(shown), hide(willEcho), peer(DONT + ECHO),
        peer(DONT + ECHO), show(""), hide(willEcho), peer(DO + ECHO), show(shown)}},
      // The answer came before the agreement: it was shown, and the late DO
      // hides nothing.
      {"the agreement comes after the WONT",
       {hide(willEcho), show(wontEcho), peer(DO + ECHO), peer(DONT + ECHO), show(""),
        hide(willEcho), peer(DO + ECHO), show(shown)}},
      {"the agreement comes after the WONT, whose answer never comes",
       {hide(willEcho), show(wontEcho), peer(DO + ECHO), hide(willEcho), peer(DO + ECHO),
        show(shown)}},
      {"a peer that answers nothing",
       {hide(willEcho), show(wontEcho), hide(willEcho), show(wontEcho), hide(willEcho),
        show(wontEcho)}},
      {"a peer that answers nothing, for many questions", silent},
      {"an unasked DO is refused, each time",
       {peer(DO + ECHO, {"send:" + wontEcho}), peer(DO + ECHO, {"send:" + wontEcho}),
        peer(DONT + ECHO), hide(willEcho), peer(DO + ECHO), show(shown), peer(DONT + ECHO),
        peer(DO + ECHO, {"send:" + wontEcho}), peer(DONT + ECHO)}},
      {"an unasked DO after a WONT never answered is refused",
       {hide(willEcho), peer(DO + ECHO), show(shown), peer(DO + ECHO, {"send:" + wontEcho})}},
      {"an agreement repeated is not answered",
       {hide(willEcho), peer(DO + ECHO + DO + ECHO), show(shown)}},
      {"the peer takes its agreement back",
       {hide(willEcho), peer(DO + ECHO), peer(DONT + ECHO, {"send:" + wontEcho}), peer(DONT + ECHO),
        show(""), hide(willEcho), peer(DO + ECHO), show(shown)}},
      // The peer's own echo is another matter, refused as ever, and leaves
      // the server's alone.
      {"the peer offers to echo",
       {hide(willEcho), peer(WILL + ECHO, {"send:" + DONT + ECHO}), peer(DO + ECHO),
        peer(WONT + ECHO), show(shown)}},
  };
  for (const auto& c : cases) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(c.name + (size == 0 ? "" : ", a byte a read"));
      Telnet t(true, status);
      (void)t.Start();
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const echoStep& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (s.kind) {
          case echoStep::Kind::kHide:
          case echoStep::Kind::kShow:
            EXPECT_EQ(t.Echo(s.kind == echoStep::Kind::kShow), s.want);
            break;
          case echoStep::Kind::kPeer: {
            const std::vector<std::string> reads = {s.peer};
            EXPECT_THAT(feedJoined(t, size == 0 ? reads : split(reads, size)),
                        ElementsAreArray(s.events));
            break;
          }
        }
      }
    }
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

// A room of the bundled world's kind: exits in the order of the exits line.
sender::RoomInfo square() {
  return {1, "Market Square", {{"N", "North", 2}, {"NE", "Northeast", 4}, {"U", "Up", 12}}};
}
const std::string kSquareInfo = SB + GMCP +
                                R"(Room.Info {"num":1,"name":"Market Square",)"
                                R"("exits":{"n":2,"ne":4,"u":12}})" +
                                SE;

// Room.Info goes only to a peer that agreed to GMCP, for as long as it has;
// GMCP messages of the peer's own are dropped like any subnegotiation not
// taken, and none of their bytes becomes input.
TEST(Telnet, SendsRoomInfoOnlyWhileThePeerAgreesToGmcp) {
  const std::string hello = SB + GMCP + R"(Core.Hello {"client":"Mudlet","version":"4.17"})" + SE;
  const std::string supports = SB + GMCP + R"(Core.Supports.Set ["Room 1","Char 1"])" + SE;
  struct {
    std::string name;
    bool negotiate;
    std::vector<std::string> reads;
    std::vector<std::string> answers;
    std::string want;
  } cases[] = {
      {"agreed", true, {DO + GMCP}, {}, kSquareInfo},
      {"agreed, then hello and supports, split across reads",
       true,
       {DO + GMCP + hello.substr(0, 9), hello.substr(9) + supports + "look\n"},
       {"line:look"},
       kSquareInfo},
      {"asked for unoffered, after refusing",
       true,
       {DONT + GMCP, DO + GMCP},
       {"send:" + WILL + GMCP},
       kSquareInfo},
      {"no answer", true, {}, {}, ""},
      {"refused", true, {DONT + GMCP}, {}, ""},
      {"agreed, then refused", true, {DO + GMCP, DONT + GMCP}, {"send:" + WONT + GMCP}, ""},
      {"hello without agreeing", true, {hello + "look\n"}, {"line:look"}, ""},
      {"without negotiation", false, {DO + GMCP + hello}, {"send:" + WONT + GMCP}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(c.negotiate, status);
    (void)t.Start();
    EXPECT_THAT(feed(t, c.reads), ElementsAreArray(c.answers));
    EXPECT_EQ(t.Room(square()), c.want);
  }
}

TEST(Telnet, RoomInfoIsJsonInOneSubnegotiation) {
  struct {
    std::string name;
    sender::RoomInfo room;
    std::string json;
  } cases[] = {
      {"no exits", {7, "Hall Gallery", {}}, R"({"num":7,"name":"Hall Gallery","exits":{}})"},
      {"a quote, a backslash and a letter beyond ASCII",
       {31, "Rook's \"Café\" \\ Inn", {{"D", "Down", 30}}},
       R"({"num":31,"name":"Rook's \"Café\" \\ Inn","exits":{"d":30}})"},
      {"every direction",
       {5,
        "Crossing",
        {{"N", "North", 1},
         {"NE", "Northeast", 2},
         {"E", "East", 3},
         {"SE", "Southeast", 4},
         {"S", "South", 6},
         {"SW", "Southwest", 7},
         {"W", "West", 8},
         {"NW", "Northwest", 9},
         {"U", "Up", 10},
         {"D", "Down", 18446744073709551615u}}},
       R"({"num":5,"name":"Crossing","exits":{"n":1,"ne":2,"e":3,"se":4,"s":6,"sw":7,"w":8,)"
       R"("nw":9,"u":10,"d":18446744073709551615}})"},
      // A byte 255 is no UTF-8: it becomes U+FFFD, so no IAC is left in the
      // data for the peer to take as a command.
      {"a byte that is not UTF-8",
       {2, "Tarn\xff Shore", {}},
       "{\"num\":2,\"name\":\"Tarn\xef\xbf\xbd Shore\",\"exits\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telnet t(true, status);
    (void)t.Start();
    (void)t.Receive(DO + GMCP);
    EXPECT_EQ(t.Room(c.room), SB + GMCP + "Room.Info " + c.json + SE);
  }
}

}  // namespace
}  // namespace tarnhold::client
