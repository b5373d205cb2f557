// The game as its users meet it: account creation, login, the menu and the
// world, each test against a server of its own with several clients at once.

#include "e2e/game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/server.h"
#include "entities/mobile/player/player_file.h"

namespace tarnhold::e2e {
namespace {

using testing::AnyOf;
using testing::Eq;
using testing::HasSubstr;
using testing::Not;

// ------------------------------------------------------ the dialogue's texts

std::string tooShort(int count, int min) {
  return "[RED]You only entered " + std::to_string(count) + " characters, minimum length is " +
         std::to_string(min) + " characters.";
}
// These texts hold colour tags such as [RED], so a test has to pass them through Wire before it
// compares them with what arrives. Joined with the question that follows, they make one message
// with one prompt at its end.
constexpr std::string_view kMismatch = "[RED]Passwords do not match. Please try again.";
constexpr std::string_view kNameRefused =
    "[RED]Names can only contain upper or lower cased letters in the range A to Z.";
constexpr std::string_view kGenderRefused = "[RED]Please enter M, F, Male or Female.";
constexpr std::string_view kCreateFailed = "[RED]Oops, there was an error creating your account :(";
constexpr std::string_view kAlreadyIn = "[RED]That account is already logged in!";
constexpr std::string_view kNews = "[YELLOW]Latest news is - we have no news...";
constexpr std::string_view kBackdoor =
    "[YELLOW]You have found a backdoor! Unfortunatly someone has locked it ;)";
constexpr std::string_view kInvalidOption = "[RED]Invalid option selected.";
// One text answers two cases: a word that is no command ("xyzzy") and a command whose target isn't
// found ("get feather" in the hall).
constexpr std::string_view kEh = "[RED]Eh?";

std::string strangledCry(std::string_view name) {
  return std::string(name) +
         " gives a strangled cry of 'Bye Bye', and then slowly fades away and is gone.";
}
std::string puff(std::string_view name) {
  return "There is a puff of smoke and " + std::string(name) + " appears spluttering and coughing.";
}

// -------------------------------------------------------------- the world

constexpr std::string_view kWorld =
    R"(// A small keep: a hall with a tower to the north and a garden to the east.
    Type: start
     Ref: HALL
    Name: Great Hall
 Aliases: HALL
   Exits: E:GARDEN N:TOWER

A vaulted hall with a long table.
%%
    Type: basic
     Ref: TOWER
    Name: North Tower
   Exits: S:HALL

A draughty room at the top of a stair.
%%
    Type: basic
     Ref: GARDEN
    Name: Walled Garden
   Exits: W:HALL

Roses climb the old brick walls.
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
Location: hall

A heavy iron key, red with rust.
%%
    Type: item
    Name: a grey feather
 Aliases: FEATHER
Location: GARDEN

A soft grey feather.
%%
)";

// The names of things as a look lists them. With nothing moved, they stand in the order of kWorld,
// lamp before key. Commands take the aliases instead: "get lamp" works, "get a brass lamp"
// doesn't.
constexpr std::string_view kLamp = "a brass lamp";
constexpr std::string_view kKey = "a rusty key";

// The order of `things` matters, and the one who looks is left out: Alice alone expects lamp and
// key, Bob after her expects lamp, key and "Alice". The exits are named North before East although
// kWorld lists E before N.
std::string hall(const std::vector<std::string>& things) {
  return Wire(Look("Great Hall", "A vaulted hall with a long table.", things,
                   ExitsLine({"North", "East"})));
}
std::string tower(const std::vector<std::string>& things) {
  return Wire(
      Look("North Tower", "A draughty room at the top of a stair.", things, ExitsLine({"South"})));
}
std::string garden(const std::vector<std::string>& things) {
  return Wire(
      Look("Walled Garden", "Roses climb the old brick walls.", things, ExitsLine({"West"})));
}

const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};
const Account kBob{"bob@example.org", "bob's secret word", "Bob"};
const Account kCarol{"carol@example.org", "carol's secret word", "Carol"};

// ------------------------------------------------------------- playing

// Nothing further arrives for a while.
void expectQuiet(Connection& c, std::string_view who) {
  // Call this after the expected messages were read with Next, since one still pending would count
  // as surplus. The 200ms give a late or doubled broadcast time to arrive; `who` tells which
  // client got it.
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "") << who << " received more";
}

// ---------------------------------------------------------- account creation

TEST(AccountCreation, RefusesEachBadAnswerAndCountsCharactersNotBytes) {
  Server server;  // both minimum lengths 10
  ASSERT_TRUE(server.started());
  // In UTF-8 each of these letters takes two bytes. A server that counted bytes would accept nine
  // of them as 18, so the nine-letter answers below are what tells the two counts apart.
  const std::string id = "éééééééééé";        // 10 characters, 20 bytes
  const std::string password = "ßßßßßßßßßß";  // 10 characters, 20 bytes
  Connection c(server.port());
  (void)Next(c);
  // The empty first answer asks for a new account. A mismatch goes back to the new password, not
  // to the ID, so the password is typed twice again. "Mary Ann" fails for its space and "R2D2" for
  // its digits, while the "ë" of Zoë is accepted; "Man" shows that a first letter M isn't enough.
  Play(c, {
              {"", Wire(Join({IdExplanation(10), kNewAccount}))},
              {"", Wire(Join({tooShort(0, 10), kNewAccount}))},
              {"ééééééééé", Wire(Join({tooShort(9, 10), kNewAccount}))},
              {id, Wire(Join({PasswordExplanation(10), kNewPassword}))},
              {"", Wire(Join({tooShort(0, 10), kNewPassword}))},
              {"ßßßßßßßßß", Wire(Join({tooShort(9, 10), kNewPassword}))},
              {password, Wire(kVerify)},
              {"ßßßßßßßßßs", Wire(Join({kMismatch, kNewPassword}))},
              {password, Wire(kVerify)},
              {password, Wire(Join({kNameExplanation, kNameQuestion}))},
              {"", Wire(kNameQuestion)},
              {"R2D2", Wire(Join({kNameRefused, kNameQuestion}))},
              {"Mary Ann", Wire(Join({kNameRefused, kNameQuestion}))},
              {"Zoë", Wire(kGenderQuestion)},
              {"Man", Wire(Join({kGenderRefused, kGenderQuestion}))},
              {"Female", Wire(kMenu)},
          });
  EXPECT_TRUE(server.WaitForLog("Successful login: " + c.peerName()));

  const std::string file = server.dir() + "/players/" + player::HashAccount(id) + ".trj";
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string content = ReadFile(file);
  EXPECT_THAT(content, HasSubstr("Name: Zoë\n"));
  EXPECT_THAT(content, HasSubstr("Gender: FEMALE\n"));
  EXPECT_THAT(content, Not(HasSubstr(password)));

  // The new account opens with what was typed, once this connection left.
  Leave(c);
  Connection again = Login(server.port(), id, password, "Zoë");
}

TEST(AccountCreation, AcceptsEachGenderAnswerAndNeverReplacesAnAccount) {
  ServerOptions options;
  // The minimum of 10 used above would refuse "account 0", which has 9 characters, and "sesame",
  // which has 6. CreationSteps gets the same 3 and 3 below, because the explanations name the
  // minimum.
  options.config = {{"account.id.min", "3"}, {"account.password.min", "3"}};
  Server server(options);
  ASSERT_TRUE(server.started());
  // Through the dialogue up to the gender question.
  const auto toGender = [&](Connection& c, const std::string& id, std::string_view name) {
    (void)Next(c);
    // The dialogue is built whole and its last step taken off, so each caller sends a gender
    // answer of its own and states the reply it expects.
    std::vector<Step> steps = CreationSteps({id, "sesame", std::string(name)}, 3, 3);
    steps.pop_back();  // the gender's
    Play(c, steps);
  };

  const struct {
    std::string answer;
    std::string stored;
  } cases[] = {
      {"m", "MALE"}, {"male", "MALE"}, {"MALE", "MALE"}, {"f", "FEMALE"}, {"Female", "FEMALE"},
  };
  // Each answer needs an ID of its own, "account 0" to "account 4", since an ID that is taken is
  // refused; the name "Hero" repeats, which shows that names need not differ. The file of "account
  // 0" serves the rest of the test.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].answer);
    const std::string id = "account " + std::to_string(i);
    Connection c(server.port());
    toGender(c, id, "Hero");
    Play(c, {{cases[i].answer, Wire(kMenu)}});
    const std::string content =
        ReadFile(server.dir() + "/players/" + player::HashAccount(id) + ".trj");
    EXPECT_THAT(content, HasSubstr("Gender: " + cases[i].stored + "\n"));
  }

  // An ID that is taken fails only at the end, and on every further try.
  const std::string taken = server.dir() + "/players/" + player::HashAccount("account 0") + ".trj";
  const std::string before = ReadFile(taken);
  Connection c(server.port());
  toGender(c, "account 0", "Villain");
  Play(c, {
              {"m", Wire(Join({kCreateFailed, kNameQuestion}))},
              {"Rogue", Wire(kGenderQuestion)},
              {"f", Wire(Join({kCreateFailed, kNameQuestion}))},
          });
  EXPECT_TRUE(server.WaitForLog("Error creating account: ", 5s, 2));
  EXPECT_EQ(ReadFile(taken), before);
}

// ------------------------------------------------------------------ login

class LoginTest : public testing::Test {
 protected:
  // Static, because it is called from the initializer of `server_`, while the fixture is still
  // being built. GoogleTest makes a new fixture for each test, so no test sees another's server,
  // logins or files.
  static ServerOptions options() {
    ServerOptions o;
    AddPlayers(o, {kAlice});
    return o;
  }
  // ASSERT needs a function that returns void, so it can't stand in a constructor; a fatal failure
  // here also keeps the test body from running against a server that didn't start.
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  Server server_{options()};
};

TEST_F(LoginTest, RefusesBadCredentialsAndReturnsToTheAccountQuestion) {
  const std::string id(kAlice.id);
  const std::string password(kAlice.password);
  Connection c(server_.port());
  (void)Next(c);
  // An unknown ID gets the password question and the same refusal as a wrong password, so the
  // replies don't tell which IDs exist. The ID in capitals counts as another ID. An empty password
  // returns to the question without a refusal. The last step stops at the password question, where
  // the QUIT below is sent.
  Play(c, {
              {id, Wire(kPasswordQuestion)},
              {"the wrong password", Wire(Join({kIncorrect, kAccountQuestion}))},
              {"nobody@example.org", Wire(kPasswordQuestion)},
              {password, Wire(Join({kIncorrect, kAccountQuestion}))},
              {"ALICE@EXAMPLE.ORG", Wire(kPasswordQuestion)},
              {password, Wire(Join({kIncorrect, kAccountQuestion}))},
              {id, Wire(kPasswordQuestion)},
              {"", Wire(kAccountQuestion)},
              {id, Wire(kPasswordQuestion)},
          });

  // QUIT as a password is answered with nothing, and the next line is still
  // taken as the password.
  c.Send("QUIT\n");
  // No prompt comes either, so Next would wait out its timeout; the 300ms of silence are the
  // expected result.
  EXPECT_EQ(Printable(c.ReadAvailable(300ms)), "");
  Play(c, {{password, Greeting("Alice")}});
  EXPECT_TRUE(server_.WaitForLog("Successful login: " + c.peerName()));
}

TEST_F(LoginTest, RefusesASecondLoginUntilTheFirstHasLeft) {
  const std::string id(kAlice.id);
  const std::string password(kAlice.password);
  Connection first = Login(server_.port(), id, password, "Alice");

  Connection second(server_.port());
  (void)Next(second);
  // The refusal comes after a right password, not at the ID, and leaves the connection open at the
  // account question, so the same client can try again below.
  Play(second, {
                   {id, Wire(kPasswordQuestion)},
                   {password, Wire(Join({kAlreadyIn, kAccountQuestion}))},
               });
  EXPECT_TRUE(server_.WaitForLog("Duplicate login: " + second.peerName()));

  Leave(first);
  // The server handles the departure in its own time. Without this wait the next login could
  // arrive while the account still counts as in use, and the test would fail now and then.
  EXPECT_TRUE(server_.WaitForLog("Logout: " + first.peerName()));
  Play(second, {
                   {id, Wire(kPasswordQuestion)},
                   {password, Greeting("Alice")},
               });
}

// ---------------------------------------------------------------- the game

class GameTest : public testing::Test {
 protected:
  static ServerOptions options() {
    ServerOptions o;
    o.files["zone.trj"] = std::string(kWorld);
    AddPlayers(o, {kAlice, kBob, kCarol});
    return o;
  }
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  Connection login(const Account& a) { return Login(server_.port(), a); }
  // Logs in and enters the game; `arrival` gets the first look.
  Connection enter(const Account& a, std::string& arrival) {
    Connection c = login(a);
    arrival = EnterGame(c);
    return c;
  }

  Server server_{options()};
};

TEST_F(GameTest, MenuAnswersEachOptionAndEntersTheGameAgainAndAgain) {
  Connection c = login(kAlice);
  Play(c, {
              {"2", Wire(Join({kNews, kMenu}))},
              {"42", Wire(Join({kBackdoor, kMenu}))},
              {" 1", Wire(Join({kInvalidOption, kMenu}))},
              {"", Wire(Join({kInvalidOption, kMenu}))},
              {"one", Wire(Join({kInvalidOption, kMenu}))},
          });
  // The option is taken as a number: "+1" and "01" enter like "1", although " 1" was refused
  // above. The quit at the end of each round puts the client back at the menu for the next.
  for (const std::string entry : {"1", "+1", "01"}) {
    SCOPED_TRACE(entry);
    Play(c, {
                {entry, hall({std::string(kLamp), std::string(kKey)})},
                {"quit", Wire(kMenu)},
            });
  }
  const std::string peer = c.peerName();
  Leave(c);
  EXPECT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  EXPECT_TRUE(server_.WaitForLog("Logout: " + peer));
}

TEST_F(GameTest, MenuOptionThreeEndsTheConnectionWhateverFollowsInThePacket) {
  // The lines after the 3 would enter the game, read the news or open the
  // backdoor; none of them may show or change anything.
  for (const std::string packet : {"3\n1\n", "3\r\n2\r\n42\r\n"}) {
    SCOPED_TRACE(Printable(packet));
    Connection c = login(kAlice);
    const std::string peer = c.peerName();
    c.Send(packet);
    // The goodbye carries no prompt, so Next can't find its end; ReadUntil looks for the goodbye
    // itself.
    EXPECT_EQ(Printable(c.ReadUntil(kWireByeBye)), Printable(kWireByeBye));
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(Printable(c.ReadAvailable(0ms)), "");

    const std::string closed = "Clean player exit, socket closed for: " + peer;
    ASSERT_TRUE(server_.WaitForLog(closed));
    const std::vector<std::string> log = server_.LogMessages();
    // IndexHolding gives the log's size when nothing matches, so "equal to the size" below means
    // absent, and a missing logout would fail here too. Alice never got past the menu, so no line
    // may say she quit the game.
    EXPECT_LT(IndexHolding(log, "Logout: " + peer), IndexHolding(log, closed));
    EXPECT_EQ(IndexHolding(log, "Comms error for: " + peer), log.size());
    EXPECT_EQ(IndexHolding(log, "Alice is quiting"), log.size());
  }
}

TEST_F(GameTest, LookExitsAndMovesAreSeenByThoseThere) {
  const std::string lamp(kLamp), key(kKey);
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  EXPECT_EQ(arrival, hall({lamp, key}));
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(arrival, hall({lamp, key, "Alice"}));
  // Each broadcast has to be read before the same client sends again; left pending, it would be
  // taken for the reply to the next command.
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));

  // Any case, long or short, and further words change nothing.
  for (const std::string line : {"look", "L", "LoOk", "look at the lamp"}) {
    Play(alice, {{line, hall({lamp, key, "Bob"})}});
  }
  for (const std::string line : {"exits", "EX", "Exits please"}) {
    Play(alice, {{line, Wire(ExitsLine({"North", "East"}))}});
  }
  Play(alice, {
                  {"w", Wire("[RED]You can't go West from here!")},
                  {"NW", Wire("[RED]You can't go Northwest from here!")},
                  {"up", Wire("[RED]You can't go Up from here!")},
              });

  Play(bob, {{"n", tower({})}});
  EXPECT_EQ(Next(alice), Bystander("[YELLOW]You see Bob go North."));
  Play(alice, {{"NORTH", tower({"Bob"})}});
  EXPECT_EQ(Next(bob), Bystander("[YELLOW]You see Alice walk in."));
  Play(bob, {{"South", hall({lamp, key})}});
  EXPECT_EQ(Next(alice), Bystander("[YELLOW]You see Bob go South."));
  // Nobody in the tower sees what happens in the hall.
  Play(bob, {{"e", garden({"a grey feather"})}});
  expectQuiet(alice, "Alice");
  expectQuiet(bob, "Bob");
}

TEST_F(GameTest, SayReachesTheLocationAndASneezeTheWholeWorld) {
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));
  Connection carol = enter(kCarol, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Carol")));
  EXPECT_EQ(Next(bob), Bystander(puff("Carol")));
  // Carol moves away so that the steps below can tell the two ranges apart: speech stays in the
  // hall, while a sneeze also reaches the garden.
  Play(carol, {{"east", garden({"a grey feather"})}});
  EXPECT_EQ(Next(alice), Bystander("[YELLOW]You see Carol go East."));
  EXPECT_EQ(Next(bob), Bystander("[YELLOW]You see Carol go East."));

  Play(alice, {{"say   Hello   World", Wire("[YELLOW]You say: Hello World")}});
  EXPECT_EQ(Next(bob), Bystander("[CYAN]Alice says: Hello World"));
  // The ' followed by a space is a short form of say. The % has to reach both clients unchanged.
  Play(alice, {{"' 100% sure", Wire("[YELLOW]You say: 100% sure")}});
  EXPECT_EQ(Next(bob), Bystander("[CYAN]Alice says: 100% sure"));
  Play(alice, {
                  {"'hello", Wire(kEh)},
                  {"SAY", Wire("[RED]Was there anything in particular you wanted to say?")},
              });

  Play(alice, {{"sneeze", Wire("You sneeze. Aaahhhccchhhooo!")}});
  EXPECT_EQ(Next(bob), Bystander("You see Alice sneeze."));
  EXPECT_EQ(Next(carol), Bystander("You hear a loud sneeze."));
  expectQuiet(alice, "Alice");
  expectQuiet(bob, "Bob");
  expectQuiet(carol, "Carol");
}

TEST_F(GameTest, WhoListsTheOthersAndCountsEveryone) {
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  Play(alice, {{"who", Wire("You are all alone in this world.")}});
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));
  Connection carol = enter(kCarol, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Carol")));
  EXPECT_EQ(Next(bob), Bystander(puff("Carol")));
  Play(carol, {{"e", garden({"a grey feather"})}});
  EXPECT_EQ(Next(alice), Bystander("[YELLOW]You see Carol go East."));
  EXPECT_EQ(Next(bob), Bystander("[YELLOW]You see Carol go East."));

  for (const std::string line : {"WHO", "who is there"}) {
    SCOPED_TRACE(line);
    // The others may be listed in either order, so Send and Next with two allowed texts replace
    // Play, which is given one. The total of 3 counts Alice, who isn't listed.
    alice.Send(line + "\n");
    EXPECT_THAT(Next(alice), AnyOf(Eq(Wire("  Bob\n  Carol\n\nTOTAL PLAYERS: 3")),
                                   Eq(Wire("  Carol\n  Bob\n\nTOTAL PLAYERS: 3"))));
    EXPECT_EQ(Next(bob), Bystander("You see Alice concentrate."));
  }
  expectQuiet(carol, "Carol");
}

TEST_F(GameTest, ItemsArePickedUpExaminedWeighedAndDropped) {
  const std::string lamp(kLamp), key(kKey);
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));

  // Each pair: what Alice types and reads, and what Bob then sees, if anything.
  const struct {
    std::string send;
    std::string reply;
    std::string seen;
  } cases[] = {
      {"inventory", "You are not carrying anything.", ""},
      {"get lamp", "You pickup a brass lamp.", "You see Alice pick up a brass lamp."},
      {"get lamp", std::string(kEh), ""},          // carried already
      {"get feather", std::string(kEh), ""},       // lies in the garden
      {"get a brass lamp", std::string(kEh), ""},  // the target is "A"
      {"drop key", std::string(kEh), ""},          // lies here, not carried
      {"Get KEY", "You pickup a rusty key.", "You see Alice pick up a rusty key."},
      {"INV", "You are currently carrying:\n\ta brass lamp\n\ta rusty key\n", ""},
      {"inv lamp", std::string(kEh), ""},
      {"examine brass", "You examine a brass lamp. A dented brass lamp, still half full of oil.",
       "You see Alice study a brass lamp."},
      {"exam key", "You examine a rusty key. A heavy iron key, red with rust.",
       "You see Alice study a rusty key."},
      {"weigh lamp", "You estimate a brass lamp to weigh about 1lb and 8oz.",
       "You see Alice estimate the weight of a brass lamp."},
      {"weigh key", "You estimate a rusty key to weigh about 3lb.",
       "You see Alice estimate the weight of a rusty key."},
      {"junk lamp", "Junk not implemented yet.", ""},
      {"xyzzy", std::string(kEh), ""},
      {"", "", ""},
      {"drop lamp", "You drop a brass lamp.", "You see Alice drop a brass lamp."},
  };
  // The rows depend on each other: lamp and key have to be taken before "INV" can list them, in
  // the order they were taken, and the last row drops the lamp again, leaving Alice with the key.
  for (const auto& c : cases) {
    SCOPED_TRACE("sent \"" + c.send + "\"");
    Play(alice, {{c.send, Wire(c.reply)}});
    // An empty `seen` isn't checked at once, but a stray message isn't lost: Bob's next read would
    // get it in place of the expected one, or expectQuiet would find it after the loop.
    if (!c.seen.empty()) {
      EXPECT_EQ(Next(bob), Bystander(c.seen));
    }
  }
  expectQuiet(bob, "Bob");

  // A dropped thing goes to the end of the location's contents; a thing
  // lying there can be weighed too.
  Play(bob, {
                {"look", hall({"Alice", lamp})},
                {"weigh lamp", Wire("You estimate a brass lamp to weigh about 1lb and 8oz.")},
            });
  EXPECT_EQ(Next(alice), Bystander("You see Bob estimate the weight of a brass lamp."));
  // A thing without a Weight, like the feather, weighs about nothing. With 16oz to the pound, the
  // lamp's 24 is exactly 1lb and 8oz, while the key's 41 would be 2lb and 9oz and is given as 3lb,
  // so the replies are estimates.
  Play(alice, {
                  {"e", garden({"a grey feather"})},
                  {"weigh feather", Wire("You estimate a grey feather to weigh about nothing.")},
              });
  EXPECT_EQ(Next(bob), Bystander("[YELLOW]You see Alice go East."));
}

TEST_F(GameTest, QuitLeavesWhatWasCarriedAndTheSamePlayerComesBack) {
  const std::string lamp(kLamp), key(kKey);
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));
  Play(alice, {{"get lamp", Wire("You pickup a brass lamp.")}});
  EXPECT_EQ(Next(bob), Bystander("You see Alice pick up a brass lamp."));
  Play(alice, {{"get key", Wire("You pickup a rusty key.")}});
  EXPECT_EQ(Next(bob), Bystander("You see Alice pick up a rusty key."));

  // With things in hand, quit is answered in two messages, the drops and then the menu, each with
  // its own prompt, so a single expected reply wouldn't fit.
  alice.Send("quit\n");
  EXPECT_EQ(Next(alice), Wire(Join({"You drop a brass lamp.", "You drop a rusty key."})));
  EXPECT_EQ(Next(alice), Wire(kMenu));
  EXPECT_EQ(Next(bob), Bystander(Join({"You see Alice drop a brass lamp.",
                                       "You see Alice drop a rusty key.", strangledCry("Alice")})));
  EXPECT_TRUE(server_.WaitForLog("Alice is quiting"));
  Play(bob, {
                {"look", hall({lamp, key})},
                {"who", Wire("You are all alone in this world.")},
            });

  // Contents are listed in order of arrival. Bob now stands before the lamp and the key, because
  // he was in the hall already when they were dropped again.
  Play(alice, {{"1", hall({"Bob", lamp, key})}});
  EXPECT_EQ(Next(bob), Bystander(puff("Alice")));
  // Nothing is kept from the earlier visit, so this quit has no drops to tell: Alice gets the menu
  // alone and Bob the cry alone.
  Play(alice, {
                  {"inventory", Wire("You are not carrying anything.")},
                  {"QUIT", Wire(kMenu)},
              });
  EXPECT_EQ(Next(bob), Bystander(strangledCry("Alice")));
  expectQuiet(alice, "Alice");
  expectQuiet(bob, "Bob");
}

TEST_F(GameTest, ADisconnectInTheGameQuitsThePlayer) {
  const std::string lamp(kLamp), key(kKey);
  std::string arrival;
  Connection alice = enter(kAlice, arrival);
  Connection bob = enter(kBob, arrival);
  EXPECT_EQ(Next(alice), Bystander(puff("Bob")));
  Play(bob, {{"get key", Wire("You pickup a rusty key.")}});
  EXPECT_EQ(Next(alice), Bystander("You see Bob pick up a rusty key."));

  const std::string peer = bob.peerName();
  bob.Close();
  // To the others a lost connection looks just like a quit: what Bob carried is dropped first and
  // the cry follows, in one message, though he sent no command.
  EXPECT_EQ(Next(alice), Bystander(Join({"You see Bob drop a rusty key.", strangledCry("Bob")})));
  ASSERT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::vector<std::string> log = server_.LogMessages();
  const std::size_t quiting = IndexHolding(log, "Bob is quiting");
  const std::size_t logout = IndexHolding(log, "Logout: " + peer);
  EXPECT_LT(quiting, log.size());
  EXPECT_LT(logout, log.size());
  // The player leaves the world before the account is freed. The two checks against the size are
  // needed, since a missing logout would give the size itself and pass this comparison.
  EXPECT_LT(quiting, logout);
  // Here the end of the stream is logged as a comms error; leaving through the menu's 3 must not
  // log one.
  EXPECT_LT(IndexHolding(log, "Comms error for: " + peer + ", EOF"), log.size());

  Play(alice, {{"look", hall({lamp, key})}});
  // The account is free again.
  Connection again = login(kBob);
}

}  // namespace
}  // namespace tarnhold::e2e
