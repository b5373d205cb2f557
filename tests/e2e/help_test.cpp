// The players' help over TCP: the bundled topics as a client receives
// them, and a server whose help file is missing or holds bad topics.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};

ServerOptions withAlice(const std::string& help) {
  ServerOptions o;
  o.files["world.trj"] = std::string(kHallAndYard);
  // An empty `help` writes no file at all, not an empty one; that is how a test gets a server
  // whose help file is missing.
  if (!help.empty()) o.files["help/help.trj"] = help;
  AddPlayers(o, {kAlice});
  return o;
}

Connection enter(const Server& server) {
  Connection c = Login(server.port(), kAlice);
  (void)EnterGame(c);
  return c;
}

// The lines of a reply as the terminal shows them: the escapes taken out,
// the prompt left off.
std::vector<std::string> shownLines(std::string reply) {
  std::string plain;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == '\033') {
      // This counts on escapes of five bytes, as in "\033[37m": from the escape byte, 4 more lead
      // to its "m" and the loop's own step goes past it. A sequence of another length would leave
      // or eat text.
      i += 4;
    } else if (reply[i] != '\r') {
      plain += reply[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A piece becomes a line when a line feed ends it: "ab\r\nc\033[35m\r\n>" was reduced to
  // "ab\nc\n>" and gives "ab" and "c".
  for (std::size_t end; (end = plain.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(plain.substr(start, end - start));
  }
  return lines;  // the prompt's ">" is not a line
}

TEST(Help, BundledTopicsAsTheClientReceivesThem) {
  ServerOptions options = withAlice(ReadFile(TARNHOLD_SOURCE_DIR "/data/help/help.trj"));
  // With these verbs off, cpustart is missing from the list, and asking for its topic gets the
  // same answer as an unknown word.
  options.config["profile.verbs"] = "off";
  Server server(options);
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.WaitForLog("Help topics loaded: "));
  Connection alice = enter(server);

  const std::string list = Reply(alice, "help");
  EXPECT_THAT(list, StartsWith("\033[37m\033[36mWhat you can do (for more about one, type help "
                               "and its name):\r\n\033[33mMoving\033[37m\r\n  n ne e se s sw w nw "
                               "u d  Walk that way (help directions)\r\n"));
  EXPECT_THAT(list, HasSubstr("\r\n\033[33mLeaving\033[37m\r\n  quit                     Leave "
                              "the world for the menu\033[35m\r\n>"));
  // Every command's line fits the screen, and the operators' are left out
  // while their verbs are off.
  for (const std::string& line : shownLines(list)) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr("cpustart")));
  }
  EXPECT_EQ(Reply(alice, "commands"), list);
  EXPECT_EQ(Reply(alice, "?"), list);

  // A topic is found by its other names too: n brings up the one topic for all ten directions, and
  // color below the one for colour.
  EXPECT_THAT(Reply(alice, "help n"),
              StartsWith("\033[37m\033[36mn ne e se s sw w nw u d\r\n\033[37mWalk from one place "
                         "to the next."));
  const std::string colour = Reply(alice, "HELP Colour");
  EXPECT_THAT(colour, StartsWith("\033[37m\033[36mcolour on, colour off\r\n\033[37mThe texts "));
  EXPECT_EQ(Reply(alice, "help color"), colour);
  EXPECT_EQ(Reply(alice, "help xyzzy"), "\033[37m\033[31mThere is no help on xyzzy.\033[35m\r\n>");
  // The lookup ignores case, as HELP Colour shows, but the refusal repeats the word as it was
  // typed.
  EXPECT_EQ(Reply(alice, "help XyZZy"), "\033[37m\033[31mThere is no help on XyZZy.\033[35m\r\n>");
  EXPECT_EQ(Reply(alice, "help cpustart"),
            "\033[37m\033[31mThere is no help on cpustart.\033[35m\r\n>");
}

TEST(Help, WithoutItsFileTheGameGoesOn) {
  Server server(withAlice(""));
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.WaitForLog("Help not loaded: open " + server.dir() +
                                "/help/help.trj: No such file or directory: players are told "
                                "there is no help"));
  Connection alice = enter(server);
  // With no topics, the bare commands get the refusal too, which then names the command itself,
  // help or ?.
  EXPECT_EQ(Reply(alice, "help"), Wire("[RED]There is no help on help."));
  EXPECT_EQ(Reply(alice, "?"), Wire("[RED]There is no help on ?."));
  EXPECT_EQ(Reply(alice, "help look"), Wire("[RED]There is no help on look."));
  EXPECT_EQ(Reply(alice, "exits"), Wire(ExitsLine({"North"})));
}

TEST(Help, BadTopicsAreLoggedAndTheRestServed) {
  Server server(withAlice(
      "Topic: look\nAliases: l\nGroup: looking\nSummary: Look about you\n\nSee it all.\n%%\n"
      "Topic: quit\nGroup: leaving\nSummary: Leave\n%%\n"));
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(
      server.WaitForLog("Help help/help.trj:8: topic \"quit\" has no text: it is left out"));
  EXPECT_TRUE(server.WaitForLog("Help topics loaded: 1"));
  EXPECT_TRUE(server.WaitForLog("Help has no topic for the command QUIT"));
  Connection alice = enter(server);
  // The heading shows the topic's name and then its alias, although the alias was asked for.
  EXPECT_EQ(Reply(alice, "help l"), Wire("[CYAN]look, l\n[WHITE]See it all."));
  EXPECT_EQ(Reply(alice, "help quit"), Wire("[RED]There is no help on quit."));
}

}  // namespace
}  // namespace tarnhold::e2e
