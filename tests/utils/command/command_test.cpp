#include "utils/command/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/format/format.h"
#include "utils/messaging/messaging.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::command {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A thing with a given identifier and nothing else.
class Stub : public virtual thing::Interface {
 public:
  explicit Stub(uid::UID id) : id_(id) {}
  [[nodiscard]] std::vector<std::string> Aliases() const override { return {}; }
  [[nodiscard]] std::string Description() const override { return ""; }
  [[nodiscard]] bool IsAlias(std::string_view) const override { return false; }
  [[nodiscard]] std::string Name() const override { return "stub"; }
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }

 private:
  uid::UID id_;
};

// A lock with a given identifier; taking it is never needed here.
class FakeLock : public uid::UIDLocker {
 public:
  explicit FakeLock(uid::UID id) : id_(id) {}
  void Lock() override {}
  void Unlock() override {}
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }

 private:
  uid::UID id_;
};

// Makes a new object on every call, so L(5) twice gives two distinct locks with one identifier.
// The tests of duplicates and of CanLock depend on that.
std::shared_ptr<FakeLock> L(uid::UID id) { return std::make_shared<FakeLock>(id); }

// One delivery to an issuer, with the values in their %v form and the omit
// list as identifiers.
struct Call {
  // "Respond" or "Broadcast", after the method that was called.
  std::string op;
  std::string format;
  std::vector<std::string> values;
  // Empty for a Respond, which has no omit list.
  std::vector<uid::UID> omit;

  // Compares every field, with values and omit in order, so an expected Call also fixes the order
  // in which things were omitted.
  friend bool operator==(const Call&, const Call&) = default;
  // Lets GoogleTest print a readable Call when an expectation fails. PrintToString quotes the
  // strings and shows control characters such as a newline in escaped form.
  friend std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << c.op << "(" << ::testing::PrintToString(c.format) << ", "
       << ::testing::PrintToString(c.values) << ", omit " << ::testing::PrintToString(c.omit)
       << ")";
    return os;
  }
};

// Formats each value by itself, so the int 50 becomes the string "50". The type is lost, which
// lets one Call hold values of any kind but makes them unfit for formatting again with %d.
std::vector<std::string> Texts(const format::Values& any) {
  std::vector<std::string> out;
  for (const auto& v : any) out.push_back(format::Sprintf("%v", {v}));
  return out;
}

// Keeps the order of the list and drops no duplicates, so repeats would show in a test. Every
// element is dereferenced, so the list must hold no null.
std::vector<uid::UID> Ids(const thing::Things& things) {
  std::vector<uid::UID> out;
  for (const auto& t : things) out.push_back(t->UniqueId());
  return out;
}

// Room data as a call: the name as its format, then the UID and each exit
// as "N>2".
Call RoomCall(const sender::RoomInfo& room) {
  Call c{"Room", room.name, {std::to_string(room.id)}, {}};
  for (const auto& e : room.exits) c.values.push_back(e.shortName + ">" + std::to_string(e.to));
  return c;
}

class Responding : public Stub, public messaging::Responder {
 public:
  using Stub::Stub;
  void Respond(std::string_view format, const format::Values& any) override {
    calls.push_back({"Respond", std::string(format), Texts(any), {}});
  }
  void Room(const sender::RoomInfo& room) override { calls.push_back(RoomCall(room)); }
  std::vector<Call> calls;
};

class Broadcasting : public Stub, public messaging::Broadcaster {
 public:
  using Stub::Stub;
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override {
    calls.push_back({"Broadcast", std::string(format), Texts(any), Ids(omit)});
  }
  std::vector<Call> calls;
};

// A player-like issuer: both a Responder and a Broadcaster.
class Issuer : public Stub, public messaging::Responder, public messaging::Broadcaster {
 public:
  Issuer() : Stub(100) {}
  void Respond(std::string_view format, const format::Values& any) override {
    calls.push_back({"Respond", std::string(format), Texts(any), {}});
  }
  void Room(const sender::RoomInfo& room) override { calls.push_back(RoomCall(room)); }
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override {
    calls.push_back({"Broadcast", std::string(format), Texts(any), Ids(omit)});
  }
  std::vector<Call> calls;
};

TEST(CommandTest, ParsesTheLineIntoWords) {
  struct {
    std::string line;
    std::vector<std::string> input;
    std::string verb;
    std::vector<std::string> nouns;
    std::string target;
  } cases[] = {
      {"", {}, "", {}, ""},
      {"  \t  ", {}, "", {}, ""},
      {"look", {"look"}, "LOOK", {}, ""},
      {"  look\t", {"look"}, "LOOK", {}, ""},
      {"get  the lamp", {"get", "the", "lamp"}, "GET", {"THE", "LAMP"}, "THE"},
      {"Get Lamp", {"Get", "Lamp"}, "GET", {"LAMP"}, "LAMP"},
      // No punctuation is split off.
      {"' hello", {"'", "hello"}, "'", {"HELLO"}, "HELLO"},
      {"'hello", {"'hello"}, "'HELLO", {}, ""},
      {"say hi, there!", {"say", "hi,", "there!"}, "SAY", {"HI,", "THERE!"}, "HI,"},
      // Unicode: upper-casing beyond ASCII and white space beyond ASCII
      // (no-break space, ideographic space).
      {"wield épée", {"wield", "épée"}, "WIELD", {"ÉPÉE"}, "ÉPÉE"},
      {"get\u00A0lamp\u3000now", {"get", "lamp", "now"}, "GET", {"LAMP", "NOW"}, "LAMP"},
      // The colon at the start of the line is a word of its own, with or
      // without a blank after it, on both paths; nowhere else, and only
      // the colon.
      {":waves.", {":", "waves."}, ":", {"WAVES."}, "WAVES."},
      {": waves.", {":", "waves."}, ":", {"WAVES."}, "WAVES."},
      {"  :waves at Bob", {":", "waves", "at", "Bob"}, ":", {"WAVES", "AT", "BOB"}, "WAVES"},
      {":", {":"}, ":", {}, ""},
      {" : ", {":"}, ":", {}, ""},
      {"::waves", {":", ":waves"}, ":", {":WAVES"}, ":WAVES"},
      {":épée", {":", "épée"}, ":", {"ÉPÉE"}, "ÉPÉE"},
      {":\u00A0bows", {":", "bows"}, ":", {"BOWS"}, "BOWS"},
      {"\u3000:sourit", {":", "sourit"}, ":", {"SOURIT"}, "SOURIT"},
      {"say :-)", {"say", ":-)"}, "SAY", {":-)"}, ":-)"},
      {"a:b", {"a:b"}, "A:B", {}, ""},
  };
  const auto issuer = std::make_shared<Stub>(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Command cmd = New(issuer, c.line);
    EXPECT_EQ(cmd.Issuer, issuer);
    EXPECT_EQ(cmd.Input, c.input);
    EXPECT_EQ(cmd.Verb, c.verb);
    EXPECT_EQ(cmd.Nouns, c.nouns);
    EXPECT_EQ(cmd.Target, c.target);
  }
}

// A line of ASCII alone is parsed on a path of its own; every line must give
// what the general definition gives: the fields of the line, and the fields
// of the upper-cased line, each with a leading colon split off its word.
TEST(CommandTest, ParsingMatchesTheGeneralDefinitionForEveryLine) {
  std::vector<std::string> lines = {
      "",
      "look",
      "GET the Lamp",
      " \t\n\v\f\r get \r\n lamp \t",
      // Control characters and DEL that are no white space; punctuation and
      // the characters just outside a-z.
      "get\x1c\x1d\x1e\x1flamp \x7f \x01x",
      "@`[{ az AZ ~",
      // Non-ASCII: letters, white space, letters that upper-case to ASCII
      // (dotless i, long s), sharp s, and bytes that are not UTF-8.
      "wield épée now",
      "get\u00A0lamp\u0085x\u2003y\u3000z",
      "\u0131 \u017f stra\u00dfe",
      "get \xff\xfe lamp \xc3 \xe2\x80 x\x80y",
      // The leading colon, before ASCII, before other text and alone.
      ":waves",
      " \t:waves at Bob",
      ":\xff",
      ":\u00A0x",
      ":\u0131",
      ": :",
  };
  // Every ASCII byte between two words, alone, and after a leading colon.
  for (int b = 0; b < 0x80; ++b) {
    lines.push_back("ab" + std::string(1, static_cast<char>(b)) + "yz");
    lines.push_back(std::string(1, static_cast<char>(b)));
    lines.push_back(":" + std::string(1, static_cast<char>(b)) + "yz");
  }
  Command cmd(nullptr);
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    std::vector<std::string> input = unicode::Fields(line);
    std::vector<std::string> upper = unicode::Fields(unicode::ToUpper(line));
    for (auto* words : {&input, &upper}) {
      if (!words->empty() && words->front().size() > 1 && words->front().front() == ':') {
        words->insert(words->begin() + 1, words->front().substr(1));
        words->front().resize(1);
      }
    }
    // Reused after a line of more words: nothing of it may stay.
    cmd.New("drop the other thing at once");
    cmd.New(line);
    EXPECT_EQ(cmd.Input, input);
    EXPECT_EQ(cmd.Verb, upper.empty() ? "" : upper.front());
    EXPECT_EQ(cmd.Nouns,
              std::vector<std::string>(upper.begin() + (upper.empty() ? 0 : 1), upper.end()));
    EXPECT_EQ(cmd.Target, upper.size() > 1 ? upper[1] : "");
  }
}

// Messages and a lock are added before the command is parsed again, then checked afterwards to
// show that New(line) replaces only the words.
TEST(CommandTest, ReparseKeepsLocksAndBuffers) {
  const auto issuer = std::make_shared<Issuer>();
  const auto other = std::make_shared<Stub>(7);
  Command cmd = New(issuer, "get lamp from the box");
  cmd.AddLock(L(3));
  (void)cmd.LocksModified();
  cmd.Respond("You pickup %s.", {"lamp"});
  cmd.Broadcast({other}, "You see %s pick up %s.", {"Ann", "lamp"});

  cmd.New("DROP LAMP");
  EXPECT_THAT(cmd.Input, ElementsAre("DROP", "LAMP"));
  EXPECT_EQ(cmd.Verb, "DROP");
  EXPECT_THAT(cmd.Nouns, ElementsAre("LAMP"));
  EXPECT_EQ(cmd.Target, "LAMP");
  EXPECT_EQ(cmd.Issuer, issuer);
  ASSERT_EQ(cmd.Locks.size(), 1u);
  EXPECT_EQ(cmd.Locks[0]->UniqueId(), 3u);
  // The call made after AddLock has already cleared the flag, so false here shows that parsing
  // again does not count as a change of locks.
  EXPECT_FALSE(cmd.LocksModified());

  // A line without words empties the words but nothing else.
  cmd.New("   ");
  EXPECT_THAT(cmd.Input, IsEmpty());
  EXPECT_EQ(cmd.Verb, "");
  EXPECT_THAT(cmd.Nouns, IsEmpty());
  EXPECT_EQ(cmd.Target, "");
  EXPECT_EQ(cmd.Locks.size(), 1u);

  // Both messages were buffered under the first line and still arrive after two more parses.
  cmd.Flush();
  EXPECT_THAT(issuer->calls,
              ElementsAre(Call{"Respond", "You pickup %s.", {"lamp"}, {}},
                          Call{"Broadcast", "You see %s pick up %s.", {"Ann", "lamp"}, {7}}));
}

TEST(CommandTest, AddLockKeepsTheSetInDescendingOrder) {
  struct {
    std::string label;
    std::vector<uid::UID> added;
    std::vector<uid::UID> want;
  } cases[] = {
      {"mixed", {5, 9, 7}, {9, 7, 5}},
      {"ascending", {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"descending", {4, 3, 2, 1}, {4, 3, 2, 1}},
      {"into the middle", {10, 1, 6, 3, 8}, {10, 8, 6, 3, 1}},
      {"duplicates dropped", {5, 9, 5, 7, 9}, {9, 7, 5}},
      {"one", {42}, {42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Command cmd = New(std::make_shared<Stub>(1), "north");
    EXPECT_FALSE(cmd.LocksModified());
    for (const uid::UID id : c.added) cmd.AddLock(L(id));
    std::vector<uid::UID> got;
    for (const auto& l : cmd.Locks) got.push_back(l->UniqueId());
    EXPECT_EQ(got, c.want);
    // Asking also resets the answer: the first call reports the added locks, and the second finds
    // nothing new since then.
    EXPECT_TRUE(cmd.LocksModified());
    EXPECT_FALSE(cmd.LocksModified());
  }
}

TEST(CommandTest, AddLockOfAHeldOrAbsentLockChangesNothing) {
  Command cmd = New(std::make_shared<Stub>(1), "north");
  const auto nine = L(9);
  cmd.AddLock(L(5));
  cmd.AddLock(nine);
  // Besides checking the two additions, this clears the flag. Without it the first case below
  // would see true left over from the setup.
  ASSERT_TRUE(cmd.LocksModified());

  struct {
    std::string label;
    std::shared_ptr<uid::UIDLocker> lock;
  } cases[] = {
      {"the same object", nine},
      // Identity is the identifier, not the object.
      {"another object with a held identifier", L(5)},
      {"no object", nullptr},
  };
  // The cases share one command, so each must leave the set exactly as it found it for the next to
  // hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cmd.AddLock(c.lock);
    ASSERT_EQ(cmd.Locks.size(), 2u);
    // Compares pointers: the object added first stays in the set.
    EXPECT_EQ(cmd.Locks[0], nine);
    EXPECT_EQ(cmd.Locks[1]->UniqueId(), 5u);
    EXPECT_FALSE(cmd.LocksModified());
  }
}

TEST(CommandTest, CanLockComparesIdentifiers) {
  Command cmd = New(std::make_shared<Stub>(1), "north");
  cmd.AddLock(L(9));
  cmd.AddLock(L(5));
  EXPECT_TRUE(cmd.CanLock(*L(9)));
  EXPECT_TRUE(cmd.CanLock(*L(5)));
  // A Stub is no lock at all; having an identifier that is in the set is enough.
  EXPECT_TRUE(cmd.CanLock(Stub(5)));
  EXPECT_FALSE(cmd.CanLock(*L(7)));
  EXPECT_FALSE(New(std::make_shared<Stub>(1), "north").CanLock(*L(9)));
}

TEST(CommandTest, BuffersOnlyForIssuersThatCanReceive) {
  const auto plain = std::make_shared<Stub>(1);
  const auto responding = std::make_shared<Responding>(2);
  const auto broadcasting = std::make_shared<Broadcasting>(3);
  const auto both = std::make_shared<Issuer>();
  const auto bystander = std::make_shared<Stub>(50);
  struct {
    std::string label;
    thing::Ptr issuer;
    // Points into the issuer's own record, which the issuer in the same row keeps alive. Null for
    // the plain Stub, which records nothing.
    std::vector<Call>* calls;
    std::vector<Call> want;
  } cases[] = {
      {"neither", plain, nullptr, {}},
      {"Responder", responding, &responding->calls, {{"Respond", "Hello %s.", {"you"}, {}}}},
      {"Broadcaster",
       broadcasting,
       &broadcasting->calls,
       {{"Broadcast", "%s waves.", {"Ann"}, {50}}}},
      {"both",
       both,
       &both->calls,
       {{"Respond", "Hello %s.", {"you"}, {}}, {"Broadcast", "%s waves.", {"Ann"}, {50}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Command cmd = New(c.issuer, "wave");
    // Broadcast first: delivery still puts the replies first.
    cmd.Broadcast({bystander}, "%s waves.", {"Ann"});
    cmd.Respond("Hello %s.", {"you"});
    // Works out from the issuer's type what the command should have buffered, so the counts below
    // need no columns in the table.
    const bool canRespond = dynamic_cast<messaging::Responder*>(c.issuer.get()) != nullptr;
    const bool canBroadcast = dynamic_cast<messaging::Broadcaster*>(c.issuer.get()) != nullptr;
    EXPECT_EQ(cmd.responseForTesting().format.size(), canRespond ? 1u : 0u);
    EXPECT_EQ(cmd.broadcastForTesting().format.size(), canBroadcast ? 1u : 0u);
    // The omit list is kept only along with a broadcast that can be delivered.
    EXPECT_EQ(cmd.broadcastForTesting().omit.size(), canBroadcast ? 1u : 0u);

    cmd.Flush();
    if (c.calls != nullptr) {
      EXPECT_EQ(*c.calls, c.want);
    }
    EXPECT_THAT(cmd.responseForTesting().format, IsEmpty());
    EXPECT_THAT(cmd.responseForTesting().any, IsEmpty());
    EXPECT_THAT(cmd.broadcastForTesting().format, IsEmpty());
    EXPECT_THAT(cmd.broadcastForTesting().any, IsEmpty());
    EXPECT_THAT(cmd.broadcastForTesting().omit, IsEmpty());
  }
}

// Fragments are joined by "[WHITE]\n", with none after the last, so a colour set in one does not
// run into the next. Their values are appended in the same order: one, none and two make three.
// The format is passed on unexpanded, which is why "%%" is still doubled in the recorded Call.
TEST(CommandTest, FlushJoinsFragmentsIntoOneMessageEach) {
  const auto issuer = std::make_shared<Issuer>();
  const auto ann = std::make_shared<Stub>(10);
  Command cmd = New(issuer, "look");
  cmd.Respond("You see a %s.", {"lamp"});
  cmd.Respond("Nothing else.");
  cmd.Respond("%d%% of %s", {50, "it"});
  cmd.Broadcast({ann}, "%s looks.", {"Bob"});
  cmd.Broadcast({}, "[RED]Sneeze!");
  cmd.Flush();

  EXPECT_THAT(issuer->calls,
              ElementsAre(Call{"Respond",
                               "You see a %s.[WHITE]\nNothing else.[WHITE]\n%d%% of %s",
                               {"lamp", "50", "it"},
                               {}},
                          Call{"Broadcast", "%s looks.[WHITE]\n[RED]Sneeze!", {"Bob"}, {10}}));
  // Each placeholder takes the value that came with its fragment.
  EXPECT_EQ(format::Format(issuer->calls[0].format, {"lamp", 50, "it"}),
            "You see a lamp.[WHITE]\nNothing else.[WHITE]\n50% of it");
}

TEST(CommandTest, FlushWithNothingBufferedMakesNoCall) {
  const auto issuer = std::make_shared<Issuer>();
  Command cmd = New(issuer, "look");
  cmd.Flush();
  EXPECT_THAT(issuer->calls, IsEmpty());

  cmd.Respond("One.");
  cmd.Flush();
  // The flush before it emptied the buffers, so this one must not deliver "One." again.
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Respond", "One.", {}, {}}));

  // Only the buffer that holds something is delivered.
  issuer->calls.clear();
  cmd.Broadcast({}, "Two.");
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Broadcast", "Two.", {}, {}}));
}

// Room data leaves after the text of the replies, whenever it was buffered,
// each in the order it came, and before the broadcasts.
TEST(CommandTest, FlushDeliversRoomDataAfterTheReplies) {
  const auto issuer = std::make_shared<Issuer>();
  Command cmd = New(issuer, "north");
  cmd.Room({1, "Hall", {{"N", "North", 2}}});
  cmd.Broadcast({}, "%s goes.", {"Ann"});
  cmd.Respond("Yard");
  cmd.Room({2, "Yard", {{"S", "South", 1}, {"U", "Up", 3}}});
  cmd.Respond("More.");
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Respond", "Yard[WHITE]\nMore.", {}, {}},
                                         Call{"Room", "Hall", {"1", "N>2"}, {}},
                                         Call{"Room", "Yard", {"2", "S>1", "U>3"}, {}},
                                         Call{"Broadcast", "%s goes.", {"Ann"}, {}}));
  EXPECT_THAT(cmd.roomsForTesting(), IsEmpty());
  issuer->calls.clear();
  cmd.Flush();
  EXPECT_THAT(issuer->calls, IsEmpty());

  // Room data alone is delivered alone.
  cmd.Room({3, "Loft", {}});
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Room", "Loft", {"3"}, {}}));

  // An issuer that takes no replies takes no room data: none is kept.
  for (const thing::Ptr& other :
       {thing::Ptr(std::make_shared<Stub>(4)), thing::Ptr(std::make_shared<Broadcasting>(5))}) {
    Command c = New(other, "look");
    c.Room({1, "Hall", {}});
    EXPECT_THAT(c.roomsForTesting(), IsEmpty());
  }
}

TEST(CommandTest, BroadcastOmitsEachThingOnce) {
  const auto issuer = std::make_shared<Issuer>();
  const auto ann = std::make_shared<Stub>(10);
  const auto bob = std::make_shared<Stub>(20);
  const auto annAgain = std::make_shared<Stub>(10);  // another object, same thing
  Command cmd = New(issuer, "say hi");

  cmd.Broadcast({ann, ann, issuer}, "a");
  EXPECT_THAT(Ids(cmd.broadcastForTesting().omit), ElementsAre(10, 100));
  // Only bob is new. annAgain has the identifier 10 already listed, the issuer's 100 is listed
  // too, and the null is dropped, so 20 is appended to 10 and 100.
  cmd.Broadcast({bob, annAgain, issuer, nullptr}, "b");
  EXPECT_THAT(Ids(cmd.broadcastForTesting().omit), ElementsAre(10, 100, 20));
  // Of two objects with one identifier, the one listed first is kept.
  EXPECT_EQ(cmd.broadcastForTesting().omit[0], ann);
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Broadcast", "a[WHITE]\nb", {}, {10, 100, 20}}));

  // Flushed: the next broadcast starts with nobody omitted.
  issuer->calls.clear();
  cmd.Broadcast({bob}, "c");
  cmd.Flush();
  EXPECT_THAT(issuer->calls, ElementsAre(Call{"Broadcast", "c", {}, {20}}));
}

}  // namespace
}  // namespace tarnhold::command
