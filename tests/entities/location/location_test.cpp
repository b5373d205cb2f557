/*
 * Checks how a location reads its exits from jar text, when it counts as crowded, and how adding,
 * removing and broadcasting treat the things it holds. Places come from LoadJar, whose refs are
 * looked up with Find, or directly from Place, and players made by Person keep the messages they
 * get in received. Exits are tested by walking: RunCommand carries out a typed verb, then the test
 * asks the player where it stands. Relay takes broadcasts without being able to respond, so its
 * raw arguments can be set against the finished text that players get.
 */
#include "entities/location/location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "entities/thing/item/item.h"
#include "support/world_fixture.h"
#include "utils/log/log.h"
#include "utils/text/text.h"

namespace tarnhold::location {
namespace {

using fixture::Find;
using fixture::LoadJar;
using fixture::Make;
using fixture::Object;
using fixture::Person;
using fixture::Place;
using fixture::RecordingIssuer;
using fixture::RunCommand;

constexpr std::string_view kNoExits = "[CYAN]You can see no immediate exits from here.";

// A thing that only relays broadcasts: it records what it is given.
class Relay : public thing::Thing, public virtual messaging::Broadcaster {
 public:
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override {
    omitted = omit;
    this->format = format;
    // Values are kept as text rendered with %v so that they compare with plain strings. They are
    // appended, so a second broadcast would lengthen the list, while omitted and format would be
    // overwritten.
    for (const auto& v : any) values.push_back(format::Sprintf("%v", {v}));
  }
  thing::Things omitted;
  std::string format;
  std::vector<std::string> values;
};

// The lookup matches whole upper-case words: "North" and "NORT" both give -1, so a typed verb has
// to be upper-cased first. A match gives the direction's index in kDirectionNames, for example 5
// for both SW and SOUTHWEST.
TEST(Directions, NamesAndVerbsComeFromTheOneTable) {
  struct {
    std::string_view verb;
    int want;
  } cases[] = {
      {"N", 0},         {"NORTH", 0},   {"NE", 1},   {"NORTHEAST", 1}, {"SW", 5},
      {"SOUTHWEST", 5}, {"U", 8},       {"DOWN", 9}, {"North", -1},    {"north", -1},
      {"NORT", -1},     {"NORTHX", -1}, {"NN", -1},  {"", -1},         {"L", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    EXPECT_EQ(MoveIndex(c.verb), c.want);
  }
  for (int d = 0; d < kDirections; ++d) {
    const auto dir = static_cast<direction>(d);
    EXPECT_EQ(ShortIndex(kDirectionNames[d].shortName), d);
    EXPECT_EQ(LongName(dir), kDirectionNames[d].longName);
  }
  // ShortIndex is stricter than MoveIndex: it takes the short form alone, so NORTH, which
  // MoveIndex maps to 0, is not found here.
  EXPECT_EQ(ShortIndex("n"), -1);
  EXPECT_EQ(ShortIndex("NORTH"), -1);
  // kDirections is one past the last valid direction, and LongName answers it with an empty
  // string.
  EXPECT_EQ(LongName(kDirections), "");
}

TEST(LocationInit, ExitPairsAreMatchedExactlyAsWritten) {
  // Another file: its refs are not visible to the file below.
  (void)LoadJar("Type: basic\nRef: FAR\nName: Far Away\n%%\n");
  struct Move {
    std::string verb;
    std::string want;  // the ref reached; empty: no exit that way
  };
  struct {
    std::string exits;
    std::string line;
    std::vector<Move> moves;
  } cases[] = {
      {"NW:B W:C", "[CYAN]You can see exits: [YELLOW]West, Northwest", {{"nw", "B"}, {"w", "C"}}},
      {"N:B N:C", "[CYAN]You can see exits: [YELLOW]North", {{"n", "C"}}},
      {"n:B S:B", "[CYAN]You can see exits: [YELLOW]South", {{"n", ""}, {"s", "B"}}},
      {"N:b", std::string(kNoExits), {{"n", ""}}},
      {"N:FAR", std::string(kNoExits), {{"n", ""}}},
      {"N:ROCK", std::string(kNoExits), {{"n", ""}}},
      {"X:B NORTH:B", std::string(kNoExits), {{"n", ""}}},
      {"U:A", "[CYAN]You can see exits: [YELLOW]Up", {{"u", "A"}}},
  };
  // A pair counts when its left side is an upper-case short name and its right side is the exact
  // ref of a location in the same jar. Bad pairs are dropped one at a time, so "n:B S:B" still
  // yields South. For a repeated direction the later pair wins: "N:B N:C" leads to C.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exits);
    const recordjar::Refs refs =
        LoadJar("Type: basic\nRef: A\nName: Here\nExits: " + c.exits +
                "\n%%\nType: basic\nRef: B\nName: Bee\n%%\nType: basic\nRef: C\nName: Sea\n"
                "%%\nType: thing\nRef: ROCK\nName: a rock\n%%\n");
    const auto a = Find<Basic>(refs, "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->String(), c.line);
    for (const auto& m : c.moves) {
      SCOPED_TRACE(m.verb);
      // A fresh player for each verb keeps received down to the reply to that one command.
      const auto p = Person("Pat");
      a->Add(p);
      RunCommand(p, m.verb);
      ASSERT_NE(p->Locate(), nullptr);
      if (m.want.empty()) {
        EXPECT_TRUE(p->Locate()->IsAlso(*a));
        ASSERT_EQ(p->received.size(), 1u);
        EXPECT_TRUE(p->received[0].starts_with("[RED]You can't go ")) << p->received[0];
      } else {
        EXPECT_TRUE(p->Locate()->IsAlso(*Find<Basic>(refs, m.want))) << p->Locate()->Name();
      }
      // Taking the player out of wherever it ended up leaves the places empty for the next verb.
      p->Locate()->Remove(p);
    }
  }
}

TEST(LocationInit, NoExitsPropertyLogsAndLeavesNoExits) {
  // The capture has to exist before the jar is loaded, because the message is logged during
  // loading.
  log::CaptureForTesting capture;
  const recordjar::Refs refs = LoadJar("Type: basic\nRef: A\nName: Here\n%%\n");
  ASSERT_NE(Find<Basic>(refs, "A"), nullptr);
  EXPECT_EQ(Find<Basic>(refs, "A")->String(), kNoExits);
  const auto lines = capture.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Property \"exits\" not found. Defaulting to empty pair list"),
            lines.end());
}

TEST(LocationCrowded, FromTenThings) {
  struct {
    int things;
    bool want;
  } cases[] = {{0, false}, {9, false}, {10, true}, {11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.things);
    const auto here = Place("Hall");
    // Every kind of thing counts: a player, an item and plain things.
    if (c.things > 0) here->Add(Person("Pat"));
    if (c.things > 1) here->Add(Make<item::Item>({{"name", "a lamp"}, {"weight", "1"}}));
    // Counting starts at 2 because the player and the lamp are already in: for 10 things the loop
    // adds 8 stones.
    for (int i = 2; i < c.things; ++i) here->Add(Object("a stone"));
    EXPECT_EQ(here->Crowded(), c.want);
  }
}

TEST(LocationInventory, AddAndRemoveRelocateEvenWhenNothingChanges) {
  const auto here = Place("Hall");
  const auto elsewhere = Place("Yard");
  const auto p = Person("Pat");

  here->Add(p);
  // This changes where the player believes it is, while Hall still holds it, so the two sides now
  // disagree.
  p->Relocate(elsewhere);
  here->Add(p);  // already held
  ASSERT_NE(p->Locate(), nullptr);
  EXPECT_TRUE(p->Locate()->IsAlso(*here));
  // The repeated Add put the player's location right without making a second entry.
  EXPECT_EQ(here->Length(), 1);

  elsewhere->Remove(p);  // not held there
  // Remove clears the location even though Yard did not hold the player. Pat is now in Hall's
  // inventory yet located nowhere, until the last Remove.
  EXPECT_EQ(p->Locate(), nullptr);
  EXPECT_TRUE(here->Contains(p));

  here->Remove(p);
  EXPECT_EQ(p->Locate(), nullptr);
  EXPECT_EQ(here->Length(), 0);
}

TEST(LocationBroadcast, ReachesEveryResponderButTheOmittedAtOnce) {
  const auto here = Place("Hall");
  const auto ann = Person("Ann");
  const auto bob = Person("Bob");
  const auto cat = Person("Cat");
  const auto relay = Make<Relay>({{"name", "a speaking tube"}});
  here->Add(ann);
  here->Add(Make<item::Item>({{"name", "a lamp"}, {"aliases", "LAMP"}}));
  here->Add(bob);
  here->Add(relay);
  here->Add(Object("a stone"));
  here->Add(cat);

  // The values hold a "%": the finished message is passed on without
  // values, so it is not formatted a second time.
  here->Broadcast({ann}, "[YELLOW]%s is %s sure.", {"Ann", "100%"});

  // Players get the text with a newline in front and the colour tag already replaced by its code.
  // Comparing with a one-element vector also shows that the message arrives exactly once.
  const std::string want = "\n" + std::string(text::kYellow) + "Ann is 100% sure.";
  EXPECT_TRUE(ann->received.empty());
  EXPECT_EQ(bob->received, std::vector<std::string>{want});
  EXPECT_EQ(cat->received, std::vector<std::string>{want});
  // A broadcaster that cannot respond builds its own message.
  ASSERT_EQ(relay->omitted.size(), 1u);
  EXPECT_TRUE(relay->omitted[0]->IsAlso(*ann));
  EXPECT_EQ(relay->format, "[YELLOW]%s is %s sure.");
  EXPECT_EQ(relay->values, (std::vector<std::string>{"Ann", "100%"}));
}

}  // namespace
}  // namespace tarnhold::location
