// Colour off, as a player meets it over TCP: after COLOUR OFF not one
// escape reaches the player's terminal, whoever the message comes from, but
// the one reset in front of the first plain message, and the lines fold
// where they did; the setting is kept in the player file,
// across a logout and a restart of the server, and a file without it means
// colour on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"
#include "entities/mobile/player/player_file.h"

namespace tarnhold::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// A hall whose description folds, and a yard north of it.
constexpr std::string_view kWorld =
    R"(// Everyone starts in the hall.
    Type: start
     Ref: HALL
    Name: Great Hall
   Exits: N:YARD

A vaulted hall with a long oak table down its middle, banners of faded red and gold hanging from the beams, and a fire that never quite warms the far end.
%%
    Type: basic
     Ref: YARD
    Name: Stable Yard
   Exits: S:HALL

Cobbles and the smell of horses.
%%
)";
constexpr std::string_view kHallDescription =
    "A vaulted hall with a long oak table down its middle, banners of faded red and gold hanging "
    "from the beams, and a fire that never quite warms the far end.";

const Account kAnn{"ann@example.org", "a long password", "Ann"};
const Account kBob{"bob@example.org", "another long one", "Bob"};

// The prompt without colour.
constexpr std::string_view kPlainPrompt = "\r\n>";
// What the first message without colour starts with: the terminal's own
// colours, after the magenta of the last prompt.
const std::string kReset = "\033[0m";

// What a terminal without colour receives for `wire`, what Wire gives for a
// message: the same bytes less every colour escape. Wire folds counting
// escapes as invisible, so this is also where the plain text folds.
std::string Plain(std::string wire) {
  for (std::size_t at = wire.find('\033'); at != std::string::npos; at = wire.find('\033', at)) {
    wire.erase(at, 5);
  }
  return wire;
}

std::string NextPlain(Connection& c) { return c.ReadUntil(kPlainPrompt); }
std::string ReplyPlain(Connection& c, std::string_view line) {
  c.Send(std::string(line) + "\n");
  return NextPlain(c);
}

std::string hall(const std::vector<std::string>& things) {
  return Wire(Look("Great Hall", kHallDescription, things, ExitsLine({"North"})));
}

ServerOptions withPlayers(const std::vector<PlayerFile>& extra = {}) {
  ServerOptions o;
  o.files = {{"world.trj", std::string(kWorld)}};
  AddPlayers(o, {kAnn, kBob});
  for (const PlayerFile& f : extra) o.files[f.path] = f.content;
  return o;
}

std::string playerFile(const Server& server, const Account& a) {
  return ReadFile(server.dir() + "/players/" + player::HashAccount(a.id) + ".trj");
}

TEST(Colour, OffSendsNoEscapeAtAll) {
  Server server(withPlayers());
  ASSERT_TRUE(server.started());
  Connection ann = Login(server.port(), kAnn);
  EXPECT_EQ(EnterGame(ann), hall({}));
  Connection bob = Login(server.port(), kBob);
  (void)EnterGame(bob);
  EXPECT_EQ(Next(ann),
            Bystander("There is a puff of smoke and Bob appears spluttering and coughing."));

  EXPECT_EQ(Reply(ann, "colour"), Wire("[GREEN]Colour is on."));
  // The answer to COLOUR OFF is the first message without colour.
  ann.Send("COLOUR OFF\n");
  EXPECT_EQ(Printable(NextPlain(ann)), Printable(kReset + "Colour is off.\r\n>"));

  std::string seen;
  const auto expect = [&](std::string got, const std::string& want) {
    EXPECT_EQ(Printable(got), Printable(want));
    seen += got;
  };
  // The look folds at the columns it did with colour.
  const std::string look = Plain(hall({"Bob"}));
  ASSERT_THAT(look, HasSubstr("banners of faded red and\r\ngold"));
  expect(ReplyPlain(ann, "look"), look);
  // What others do, and what they say with colour tags of their own.
  bob.Send("say Hello [RED]Ann[WHITE]!\n");
  EXPECT_EQ(Next(bob), Wire("[YELLOW]You say: Hello [RED]Ann[WHITE]!"));
  expect(NextPlain(ann), Plain(Bystander("[CYAN]Bob says: Hello [RED]Ann[WHITE]!")));
  // A message to everyone, colourised before it is sent to each.
  bob.Send("north\n");
  (void)Next(bob);
  expect(NextPlain(ann), Plain(Bystander("You see Bob go North.")));
  bob.Send("sneeze\n");
  (void)Next(bob);
  expect(NextPlain(ann), Plain(Bystander("You hear a loud sneeze.")));
  expect(ReplyPlain(ann, "xyzzy"), "Eh?\r\n>");
  expect(ReplyPlain(ann, ""), "\r\n>");
  expect(ReplyPlain(ann, "Colour"), "Colour is off.\r\n>");
  expect(ReplyPlain(ann, "color off"), "Colour is off.\r\n>");
  for (const char* line : {"colour purple", "colour on off"}) {
    SCOPED_TRACE(line);
    expect(ReplyPlain(ann, line), "Colour on or off?\r\n>");
  }
  // Quitting, the menu and the goodbye.
  ann.Send("quit\n");
  expect(NextPlain(ann), Plain(Wire(kMenu)));
  ann.Send("3\n");
  expect(ann.ReadUntil("Bye Bye\r\n\r\n"), "Bye Bye\r\n\r\n");
  EXPECT_TRUE(ann.WaitClosed());
  seen += ann.ReadAvailable(200ms);
  EXPECT_EQ(seen.find('\033'), std::string::npos) << Printable(seen);

  // Bob kept his colour all along.
  EXPECT_EQ(Reply(bob, "colour"), Wire("[GREEN]Colour is on."));
}

TEST(Colour, IsKeptInThePlayerFileAcrossLoginsAndARestart) {
  std::string saved;
  {
    Server server(withPlayers());
    ASSERT_TRUE(server.started());
    Connection ann = Login(server.port(), kAnn);
    (void)EnterGame(ann);
    EXPECT_EQ(ReplyPlain(ann, "colour off"), kReset + "Colour is off.\r\n>");
    // Switching it off again resets and writes nothing new.
    EXPECT_EQ(ReplyPlain(ann, "colour off"), "Colour is off.\r\n>");
    const std::string file = playerFile(server, kAnn);
    EXPECT_THAT(file, HasSubstr("Colour: OFF\n"));
    EXPECT_THAT(file, HasSubstr("    Name: Ann\n"));

    // While Ann plays, a second login to her account is refused in colour:
    // until a login succeeds, the dialogue is as it always was.
    Connection again(server.port());
    (void)Next(again);
    again.Send(kAnn.id + "\n");
    EXPECT_EQ(Next(again), Wire(kPasswordQuestion));
    again.Send(kAnn.password + "\n");
    EXPECT_EQ(Next(again), Wire(Join({"[RED]That account is already logged in!",
                                      "Please enter your account ID or just press "
                                      "[CYAN]ENTER[WHITE] to create a new account:"})));

    ann.Send("quit\n");
    (void)NextPlain(ann);
    ann.Send("3\n");
    (void)ann.ReadUntil("Bye Bye\r\n\r\n");

    // Logged in again, the greeting and the menu come without colour.
    Connection back(server.port());
    (void)Next(back);
    back.Send(kAnn.id + "\n");
    EXPECT_EQ(Next(back), Wire(kPasswordQuestion));
    back.Send(kAnn.password + "\n");
    EXPECT_EQ(Printable(NextPlain(back)), Printable(kReset + Plain(Greeting("Ann"))));
    back.Send("1\n");
    EXPECT_EQ(Printable(NextPlain(back)), Printable(Plain(hall({}))));
    back.Send("quit\n");
    (void)NextPlain(back);
    back.Send("3\n");
    (void)back.ReadUntil("Bye Bye\r\n\r\n");
    saved = playerFile(server, kAnn);
    EXPECT_FALSE(server.WaitForLog("Error saving colour", 200ms));
  }

  // A new server that finds the file as the last one left it.
  Server restarted(withPlayers({{"players/" + player::HashAccount(kAnn.id) + ".trj", saved}}));
  ASSERT_TRUE(restarted.started());
  Connection ann(restarted.port());
  (void)Next(ann);
  ann.Send(kAnn.id + "\n");
  (void)Next(ann);
  ann.Send(kAnn.password + "\n");
  EXPECT_EQ(Printable(NextPlain(ann)), Printable(kReset + Plain(Greeting("Ann"))));
  ann.Send("1\n");
  (void)NextPlain(ann);
  // Colour on comes back at once, with its answer.
  EXPECT_EQ(Reply(ann, "colour ON"), Wire("[GREEN]Colour is on."));
  EXPECT_EQ(Reply(ann, "look"), hall({}));
  EXPECT_THAT(playerFile(restarted, kAnn), HasSubstr("Colour: ON\n"));
  ann.Send("quit\n");
  (void)Next(ann);
  Leave(ann);
  // And stays on at the next login.
  Connection back = Login(restarted.port(), kAnn);
  EXPECT_EQ(EnterGame(back), hall({}));
}

// Files written by hand or by an older server: the property is optional,
// and a value other than ON or OFF means on, with a line in the log.
TEST(Colour, PlayerFileWithoutOrWithTheSetting) {
  const Account cid{"cid@example.org", "yet another one", "Cid"};
  const Account dee{"dee@example.org", "and one for Dee", "Dee"};
  PlayerFile off = MakePlayerFile(cid.id, cid.password, cid.name);
  off.content.insert(0, "  Colour: off\n");
  PlayerFile odd = MakePlayerFile(dee.id, dee.password, dee.name);
  odd.content.insert(0, "  Colour: purple\n");
  Server server(withPlayers({off, odd}));
  ASSERT_TRUE(server.started());

  // Ann's file, as account creation writes it, has no such property.
  ASSERT_THAT(playerFile(server, kAnn), Not(HasSubstr("olour")));
  Connection ann = Login(server.port(), kAnn);
  EXPECT_EQ(EnterGame(ann), hall({}));
  EXPECT_EQ(Reply(ann, "color"), Wire("[GREEN]Colour is on."));
  EXPECT_FALSE(server.WaitForLog("\"colour\"", 200ms));

  Connection c(server.port());
  (void)Next(c);
  c.Send(cid.id + "\n");
  (void)Next(c);
  c.Send(cid.password + "\n");
  EXPECT_EQ(Printable(NextPlain(c)), Printable(kReset + Plain(Greeting("Cid"))));

  Connection d = Login(server.port(), dee);
  EXPECT_TRUE(
      server.WaitForLog("Property \"colour\" is neither ON nor OFF: \"PURPLE\". "
                        "Defaulting to ON"));
}

}  // namespace
}  // namespace tarnhold::e2e
