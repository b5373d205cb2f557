// Private talk and emotes over TCP: a tell reaches one player wherever that
// player stands and nobody else; an emote is seen by everyone in the place
// and nowhere else.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};
const Account kBob{"bob@example.org", "bob's secret word", "Bob"};
const Account kCarol{"carol@example.org", "carol's secret word", "Carol"};

constexpr std::string_view kWhomWhat = "[RED]Tell whom what?";
constexpr std::string_view kEmoteWhat = "[RED]Emote what?";

std::string puff(std::string_view name) {
  return "There is a puff of smoke and " + std::string(name) + " appears spluttering and coughing.";
}

// Nothing further arrives for a while.
void expectQuiet(Connection& c, std::string_view who) {
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "") << who << " received more";
}

// Alice and Bob in the hall, Carol in the yard north of it, each having
// read what the others' arrivals showed.
class TalkTest : public testing::Test {
 protected:
  static ServerOptions options() {
    ServerOptions o;
    o.files["zone.trj"] = std::string(kHallAndYard);
    AddPlayers(o, {kAlice, kBob, kCarol});
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    (void)EnterGame(alice_);
    (void)EnterGame(bob_);
    EXPECT_EQ(Next(alice_), Bystander(puff("Bob")));
    (void)EnterGame(carol_);
    EXPECT_EQ(Next(alice_), Bystander(puff("Carol")));
    EXPECT_EQ(Next(bob_), Bystander(puff("Carol")));
    carol_.Send("n\n");
    (void)Next(carol_);
    EXPECT_EQ(Next(alice_), Bystander("[YELLOW]You see Carol go North."));
    EXPECT_EQ(Next(bob_), Bystander("[YELLOW]You see Carol go North."));
  }
  void TearDown() override {
    expectQuiet(alice_, "Alice");
    expectQuiet(bob_, "Bob");
    expectQuiet(carol_, "Carol");
  }

  Server server_{options()};
  Connection alice_ = Login(server_.port(), kAlice);
  Connection bob_ = Login(server_.port(), kBob);
  Connection carol_ = Login(server_.port(), kCarol);
};

TEST_F(TalkTest, TellReachesOnlyTheOneToldWhereverTheyStand) {
  // The name in any case, to the same place and to another; the others
  // there see nothing.
  Play(alice_, {{"tell bob hello", Wire("[YELLOW]You tell Bob: hello")}});
  EXPECT_EQ(Next(bob_), Bystander("[CYAN]Alice tells you: hello"));
  expectQuiet(carol_, "Carol");

  Play(alice_, {{"TELL cArOl   far   away", Wire("[YELLOW]You tell Carol: far away")}});
  EXPECT_EQ(Next(carol_), Bystander("[CYAN]Alice tells you: far away"));
  expectQuiet(bob_, "Bob");

  Play(carol_, {{"Tell ALICE 100% %s back", Wire("[YELLOW]You tell Alice: 100% %s back")}});
  EXPECT_EQ(Next(alice_), Bystander("[CYAN]Carol tells you: 100% %s back"));
  expectQuiet(bob_, "Bob");

  // The exact bytes of a tell as the one told receives it.
  Play(alice_, {{"tell bob hi", Wire("[YELLOW]You tell Bob: hi")}});
  EXPECT_EQ(Printable(Next(bob_)),
            Printable("\033[37m\r\n\033[36mAlice tells you: hi\033[35m\r\n>"));
}

TEST_F(TalkTest, TellRefusesWhatItCannotDeliverAndAllowsOneself) {
  Play(alice_, {
                   {"tell dave hi", Wire("[RED]There is nobody called dave in the game.")},
                   {"tell", Wire(kWhomWhat)},
                   {"tell bob", Wire(kWhomWhat)},
                   {"tell bob \x07\x7f", Wire(kWhomWhat)},
                   {"tell alice note to self", Wire(Join({"[YELLOW]You tell Alice: note to self",
                                                          "[CYAN]Alice tells you: note to self"}))},
               });
  // One who went back to the menu is no longer in the game.
  Play(carol_, {{"quit", Wire(kMenu)}});
  Play(alice_, {{"tell Carol hi", Wire("[RED]There is nobody called Carol in the game.")}});
}

TEST_F(TalkTest, TellAndEmoteCleanControlCharactersAndEscapes) {
  // A screen clear, a title change and a C1 control sequence introducer
  // lose their control characters; the name in a refusal too.
  const std::string raw = "\x1b[2J\x1b]0;owned\x07 hi \xc2\x9b";
  Play(alice_, {{"tell bob " + raw, Wire("[YELLOW]You tell Bob: [2J]0;owned hi")}});
  const std::string heard = Next(bob_);
  EXPECT_EQ(heard, Bystander("[CYAN]Alice tells you: [2J]0;owned hi"));
  EXPECT_EQ(heard.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(heard.find("\x07"), std::string::npos);
  Play(alice_, {{"tell \x1b[2Jbob hi", Wire("[RED]There is nobody called [2Jbob in the game.")}});

  Play(alice_, {{":" + raw, Wire("Alice [2J]0;owned hi")}});
  EXPECT_EQ(Next(bob_), Bystander("Alice [2J]0;owned hi"));
  Play(alice_, {{"emote \x1b\x07", Wire(kEmoteWhat)}});
}

// Players on different workers tell each other in bursts at the same
// moment: every tell arrives once, each teller's in the order sent, and each
// teller gets every reply.
TEST_F(TalkTest, TellsInBurstsFromSeveralPlacesAllArriveInOrder) {
  constexpr int kTells = 30;
  const struct {
    Connection* from;
    std::string teller;
    Connection* to;
    std::string told;
  } senders[] = {
      {&alice_, "Alice", &carol_, "Carol"},
      {&carol_, "Carol", &alice_, "Alice"},
      {&bob_, "Bob", &carol_, "Carol"},
  };
  // What each connection should receive, by stream: its replies, and the
  // tells of each teller. Within a stream the order is the order sent; the
  // streams may interleave.
  using Streams = std::map<std::string, std::vector<std::string>>;
  std::map<Connection*, Streams> want;
  std::map<std::string, std::string> streamOf;  // every message is unique
  for (const auto& s : senders) {
    std::string burst;
    for (int i = 1; i <= kTells; ++i) {
      const std::string text = s.teller + " " + std::to_string(i);
      burst += "tell " + s.told + " " + text + "\n";
      const std::string reply = Wire("[YELLOW]You tell " + s.told + ": " + text);
      const std::string heard = Bystander("[CYAN]" + s.teller + " tells you: " + text);
      want[s.from]["replies"].push_back(reply);
      want[s.to][s.teller].push_back(heard);
      streamOf[reply] = "replies";
      streamOf[heard] = s.teller;
    }
    s.from->Send(burst);
  }
  for (auto& [c, streams] : want) {
    std::size_t count = 0;
    for (const auto& [name, messages] : streams) count += messages.size();
    Streams got;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string m = Next(*c);
      if (m.empty()) break;
      const auto known = streamOf.find(m);
      got[known == streamOf.end() ? "unexpected" : known->second].push_back(Printable(m));
    }
    for (auto& [name, messages] : streams) {
      for (auto& m : messages) m = Printable(m);
    }
    EXPECT_EQ(got, streams);
  }
}

TEST_F(TalkTest, EmoteIsSeenByEveryoneHereAndNoOneElsewhere) {
  const struct {
    std::string line;
    std::string seen;
  } cases[] = {
      {"emote waves.", "Alice waves."},
      {"EMOTE  grins   broadly", "Alice grins broadly"},
      {":waves.", "Alice waves."},
      {": waves.", "Alice waves."},
      {"  :bows low", "Alice bows low"},
      {":salue la compagnie \xe2\x80\x94 \xc3\xa0 bient\xc3\xb4t",
       "Alice salue la compagnie \xe2\x80\x94 \xc3\xa0 bient\xc3\xb4t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.line));
    Play(alice_, {{c.line, Wire(c.seen)}});
    EXPECT_EQ(Next(bob_), Bystander(c.seen));
  }
  expectQuiet(carol_, "Carol");

  Play(alice_, {
                   {"emote", Wire(kEmoteWhat)},
                   {":", Wire(kEmoteWhat)},
                   {" :  ", Wire(kEmoteWhat)},
                   // The quote of say keeps its one-word form.
                   {"'hello", Wire("[RED]Eh?")},
               });
}

}  // namespace
}  // namespace tarnhold::e2e
