// The short verbs players type, over TCP: i, x and take, and GET (or TAKE)
// ALL and DROP ALL, as the one who types them and those standing by see
// them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"
#include "entities/mobile/mobile.h"

namespace tarnhold::e2e {
namespace {

constexpr std::string_view kEh = "[RED]Eh?";
constexpr std::string_view kLamp = "a brass lamp";
constexpr std::string_view kKey = "a rusty key";
constexpr int kPebbles = mobile::Mobile::kAllAtOnce + 5;

// A hall with a lamp and a key, an empty garden east of it, and a cellar
// below it crowded with pebbles.
std::string world() {
  std::string w = R"(    Type: start
     Ref: HALL
    Name: Great Hall
   Exits: E:GARDEN D:CELLAR

A vaulted hall with a long table.
%%
    Type: basic
     Ref: GARDEN
    Name: Walled Garden
   Exits: W:HALL

Roses climb the old brick walls.
%%
    Type: basic
     Ref: CELLAR
    Name: Damp Cellar
   Exits: U:HALL

Water drips from the vault.
%%
    Type: item
    Name: a brass lamp
 Aliases: LAMP BRASS
  Weight: 24
Location: HALL

A dented brass lamp, still half full of oil.
%%
    Type: item
    Name: a rusty key
 Aliases: KEY
  Weight: 41
Location: HALL

A heavy iron key, red with rust.
%%
)";
  for (int i = 0; i < kPebbles; ++i) {
    w += "    Type: item\n    Name: pebble " + std::to_string(i) +
         "\n Aliases: PEBBLE\nLocation: CELLAR\n\nA smooth pebble.\n%%\n";
  }
  return w;
}

std::string hall(const std::vector<std::string>& things) {
  return Wire(
      Look("Great Hall", "A vaulted hall with a long table.", things, ExitsLine({"East", "Down"})));
}
std::string garden(const std::vector<std::string>& things) {
  return Wire(
      Look("Walled Garden", "Roses climb the old brick walls.", things, ExitsLine({"West"})));
}

std::string puff(std::string_view name) {
  return "There is a puff of smoke and " + std::string(name) + " appears spluttering and coughing.";
}

// Nothing further arrives for a while.
void expectQuiet(Connection& c, std::string_view who) {
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "") << who << " received more";
}

const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};
const Account kBob{"bob@example.org", "bob's secret word", "Bob"};

class ShortVerbsTest : public testing::Test {
 protected:
  static ServerOptions options() {
    ServerOptions o;
    o.files["zone.trj"] = world();
    AddPlayers(o, {kAlice, kBob});
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    EXPECT_EQ(arrival_, hall({std::string(kLamp), std::string(kKey)}));
    EXPECT_EQ(Next(alice_), Bystander(puff("Bob")));
  }

  Connection enter(const Account& a, std::string* arrival = nullptr) {
    Connection c = Login(server_.port(), a);
    const std::string look = EnterGame(c);
    if (arrival != nullptr) *arrival = look;
    return c;
  }

  // Alice types each line and reads its reply; Bob, beside her, sees what
  // goes with it (nothing when empty).
  struct step {
    std::string send;
    std::string reply;  // tagged
    std::string seen;   // tagged; empty: nothing
  };
  void play(const std::vector<step>& steps) {
    for (const auto& s : steps) {
      SCOPED_TRACE("sent \"" + s.send + "\"");
      Play(alice_, {{s.send, Wire(s.reply)}});
      if (!s.seen.empty()) {
        EXPECT_EQ(Printable(Next(bob_)), Printable(Bystander(s.seen)));
      }
    }
    expectQuiet(bob_, "Bob");
  }

  Server server_{options()};
  std::string arrival_;
  Connection alice_ = enter(kAlice, &arrival_);
  Connection bob_ = enter(kBob);
};

TEST_F(ShortVerbsTest, IXAndTakeAnswerAsInventoryExamineAndGet) {
  const std::string lamp(kLamp), key(kKey);
  play({
      {"i", "You are not carrying anything.", ""},
      {"take lamp", "You pickup a brass lamp.", "You see Alice pick up a brass lamp."},
      {"take lamp", std::string(kEh), ""},  // carried already
      {"TAKE Key", "You pickup a rusty key.", "You see Alice pick up a rusty key."},
      {"I", "You are currently carrying:\n\ta brass lamp\n\ta rusty key\n", ""},
      {"i lamp", std::string(kEh), ""},
      {"x brass", "You examine a brass lamp. A dented brass lamp, still half full of oil.",
       "You see Alice study a brass lamp."},
      {"X KEY", "You examine a rusty key. A heavy iron key, red with rust.",
       "You see Alice study a rusty key."},
      {"x", std::string(kEh), ""},
      {"take", std::string(kEh), ""},
      {"x feather", std::string(kEh), ""},
      // The long forms are as they were.
      {"inventory", "You are currently carrying:\n\ta brass lamp\n\ta rusty key\n", ""},
      {"examine key", "You examine a rusty key. A heavy iron key, red with rust.",
       "You see Alice study a rusty key."},
      {"drop key", "You drop a rusty key.", "You see Alice drop a rusty key."},
      {"get key", "You pickup a rusty key.", "You see Alice pick up a rusty key."},
  });
  // Bob, beside her, gets no answer for what is hers.
  Play(bob_, {{"x lamp", Wire(kEh)}, {"i", Wire("You are not carrying anything.")}});
  expectQuiet(alice_, "Alice");
}

TEST_F(ShortVerbsTest, GetAllAndDropAllMoveEverythingAtHandInTurn) {
  const std::string lamp(kLamp), key(kKey);
  // The bytes on the wire, once in full: each reply on its own line, the
  // colour switched back to white before each line break, one prompt.
  alice_.Send("get all\n");
  EXPECT_EQ(Printable(Next(alice_)),
            Printable("\033[37mYou pickup a brass lamp.\033[37m\r\nYou pickup a rusty key."
                      "\033[35m\r\n>"));
  EXPECT_EQ(Printable(Next(bob_)),
            Printable("\033[37m\r\nYou see Alice pick up a brass lamp.\033[37m\r\nYou see Alice "
                      "pick up a rusty key.\033[35m\r\n>"));

  play({
      // Nothing is left here to take: as for the GET of a thing not here.
      {"get all", std::string(kEh), ""},
      {"take all", std::string(kEh), ""},
      {"i", "You are currently carrying:\n\ta brass lamp\n\ta rusty key\n", ""},
      {"drop all", Join({"You drop a brass lamp.", "You drop a rusty key."}),
       Join({"You see Alice drop a brass lamp.", "You see Alice drop a rusty key."})},
      {"drop all", std::string(kEh), ""},
      {"look",
       Look("Great Hall", "A vaulted hall with a long table.", {"Bob", lamp, key},
            ExitsLine({"East", "Down"})),
       ""},
      {"TAKE ALL", Join({"You pickup a brass lamp.", "You pickup a rusty key."}),
       Join({"You see Alice pick up a brass lamp.", "You see Alice pick up a rusty key."})},
      // ALL with more words is not everything.
      {"drop all lamp", std::string(kEh), ""},
  });

  // In the garden there is nothing at all; what she drops there lands in
  // the order she carried it, and Bob, in the hall, sees none of it.
  Play(alice_, {{"e", garden({})}});
  EXPECT_EQ(Next(bob_), Bystander("[YELLOW]You see Alice go East."));
  Play(alice_, {
                   {"get all", Wire(kEh)},
                   {"drop all", Wire(Join({"You drop a brass lamp.", "You drop a rusty key."}))},
                   {"look", garden({lamp, key})},
                   {"Get All", Wire(Join({"You pickup a brass lamp.", "You pickup a rusty key."}))},
                   {"w", hall({"Bob"})},
               });
  EXPECT_EQ(Next(bob_), Bystander("[YELLOW]You see Alice walk in."));

  // Bob's GET ALL finds nothing, though Alice carries two things.
  Play(bob_, {{"get all", Wire(kEh)}});
  expectQuiet(alice_, "Alice");
}

TEST_F(ShortVerbsTest, GetAllInACrowdTakesABatchAtATime) {
  const int batch = mobile::Mobile::kAllAtOnce;
  // The replies for pebbles `from` to `to` (less one), each "You <verb>
  // pebble N.".
  const auto each = [](std::string_view verb, int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) {
      if (!out.empty()) out += "[WHITE]\n";
      out += "You " + std::string(verb) + " pebble " + std::to_string(i) + ".";
    }
    return out;
  };
  Play(alice_, {{"d", Wire("[CYAN]Damp Cellar\n[WHITE]Water drips from the vault.\n[GREEN]You "
                           "can see a crowd here.\n\n" +
                           ExitsLine({"Up"}))}});
  EXPECT_EQ(Next(bob_), Bystander("[YELLOW]You see Alice go Down."));
  Play(alice_, {
                   {"get all", Wire(each("pickup", 0, batch))},
                   {"get all", Wire(each("pickup", batch, kPebbles))},
                   {"get all", Wire(kEh)},
                   {"drop all", Wire(each("drop", 0, batch))},
                   {"drop all", Wire(each("drop", batch, kPebbles))},
                   {"drop all", Wire(kEh)},
               });
  expectQuiet(bob_, "Bob");
}

}  // namespace
}  // namespace tarnhold::e2e
