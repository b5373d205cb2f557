/*
 * Runs typed commands against small worlds and checks how a location answers looking, listing
 * exits and moving. A typical case puts a recording player in a place, passes a line to
 * RunCommand, then compares the exact messages received and where the player ended up. RunCommand
 * returns the number of attempts: one when the command needs no further lock, two when a move must
 * first add the destination's lock. Bystanders are checked through the broadcasts they receive,
 * which stop once a place holds ten things. Messages pile up in a player's received list, so cases
 * use a fresh player to start from an empty one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "support/world_fixture.h"
#include "utils/command/command.h"
#include "utils/format/format.h"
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

// Has no final newline because the exits line ends a look reply, whereas the crowd text below ends
// in one because it stands in for the list of things.
constexpr std::string_view kNoExits = "[CYAN]You can see no immediate exits from here.";
constexpr std::string_view kCrowd = "[GREEN]You can see a crowd here.\n";

// The things text brings its own final newline, so a blank line always precedes the exits. With
// nothing to list, "The Hall" gives "[CYAN]The Hall\n[WHITE]A long hall.\n\n" and then the exits
// line. Colour tags stay as plain text, since a player's own reply is recorded before colouring,
// unlike the broadcasts built by Seen.
std::string LookReply(std::string_view name, std::string_view description, std::string_view things,
                      std::string_view exits) {
  return "[CYAN]" + std::string(name) + "\n[WHITE]" + std::string(description) + "\n" +
         std::string(things) + "\n" + std::string(exits);
}

// What a bystander receives from a location's broadcast of `text`.
std::string Seen(std::string_view text) { return "\n" + text::Colorize(text); }

// The looker is never listed but does count towards the crowd. Eight others plus Ann make nine,
// and all eight are named; nine others plus Ann make ten, and the crowd line replaces the whole
// list.
TEST(LocationLook, NameDescriptionThingsAndExits) {
  struct {
    std::string name;
    std::vector<std::string> others;  // the first is a player, the rest things
    // Given out of order in the third case, 8 before 0, to show that the reply sorts them: North
    // comes before Up.
    std::vector<direction> exits;
    std::string things;
    std::string exitsLine;
  } cases[] = {
      {"empty place", {}, {}, "", std::string(kNoExits)},
      {"another player", {"Bob"}, {}, "[GREEN]You can see Bob here.\n", std::string(kNoExits)},
      {"player and thing, with exits",
       {"Bob", "a lamp"},
       {8, 0},
       "[GREEN]You can see Bob here.\nYou can see a lamp here.\n",
       "[CYAN]You can see exits: [YELLOW]North, Up"},
      {"nine things",
       {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8"},
       {},
       "[GREEN]You can see T1 here.\nYou can see T2 here.\nYou can see T3 here.\n"
       "You can see T4 here.\nYou can see T5 here.\nYou can see T6 here.\n"
       "You can see T7 here.\nYou can see T8 here.\n",
       std::string(kNoExits)},
      {"ten things",
       {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"},
       {},
       std::string(kCrowd),
       std::string(kNoExits)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto here = Place("The Hall", "A long hall.");
    const auto ann = Person("Ann");
    here->Add(ann);
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      // Mixes a player with plain things to show that both are listed with the same wording, in
      // the order they were added.
      if (i == 0) {
        here->Add(Person(c.others[i]));
      } else {
        here->Add(Object(c.others[i]));
      }
    }
    for (const direction d : c.exits) here->LinkExit(d, Place("Beyond", "Further on."));

    EXPECT_EQ(RunCommand(ann, "look"), 1);
    // Comparing the whole vector also proves that exactly one message arrived.
    EXPECT_EQ(ann->received, std::vector<std::string>{
                                 LookReply("The Hall", "A long hall.", c.things, c.exitsLine)});
  }
}

// Room data as one line: "UID name", then each exit as " N/North>UID".
std::string Shown(const sender::RoomInfo& room) {
  std::string out = std::to_string(room.id) + " " + room.name;
  for (const auto& e : room.exits) {
    // Exits are appended in the order the room data holds them, so comparing these strings checks
    // the order as well as the content.
    out += " " + e.shortName + "/" + e.longName + ">" + std::to_string(e.to);
  }
  return out;
}

// Every look buffers the room data of the place looked at for the looker,
// after its reply: the moved-to place's after a move, nothing for the other
// verbs.
TEST(LocationLook, RoomDataOfThePlaceLookedAt) {
  // The jar lists A's exits as U, E, N, yet the expected data runs N, E, U. The colour tags in A's
  // name must also be gone: "[CYAN]Great [RED]Hall" becomes "Great Hall". Two exits lead to B, so
  // its id appears twice.
  const recordjar::Refs refs = LoadJar(
      "Type: basic\nRef: A\nName: [CYAN]Great [RED]Hall\nExits: U:C E:B N:B\n%%\n"
      "Type: basic\nRef: B\nName: Yard\nExits: S:A\n%%\n"
      "Type: basic\nRef: C\nName: Loft\n%%\n");
  const auto a = Find<Basic>(refs, "A");
  const auto b = Find<Basic>(refs, "B");
  const auto c = Find<Basic>(refs, "C");
  // Stops the test here if a lookup failed, since the pointers are dereferenced just below. The
  // ids are read at run time because the expected strings must match whatever the loaded places
  // were given.
  ASSERT_TRUE(a && b && c);
  const std::string ua = std::to_string(a->UniqueId());
  const std::string ub = std::to_string(b->UniqueId());
  const std::string uc = std::to_string(c->UniqueId());
  struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"look", {ua + " Great Hall N/North>" + ub + " E/East>" + ub + " U/Up>" + uc}},
      {"n", {ub + " Yard S/South>" + ua}},
      {"u", {uc + " Loft"}},
      {"exits", {}},
      {"d", {}},
      {"smile", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    const auto ann = Person("Ann");
    a->Add(ann);
    std::vector<std::string> rooms;
    RunCommand(ann, k.line, [&](int, const command::Command& cmd) {
      // The callback runs after every attempt, and a move takes two. Clearing first leaves only
      // what the last attempt buffered.
      rooms.clear();
      for (const auto& r : cmd.roomsForTesting()) rooms.push_back(Shown(r));
    });
    EXPECT_EQ(rooms, k.want);
    // Ann may have moved, so she is taken out of wherever she now stands. The three places are
    // shared by all cases, and this leaves them empty for the next one.
    if (const auto here = ann->Locate()) here->Remove(ann);
  }
}

// The last case names all ten exits in reverse, and they still come out from North round to Down.
// They all lead to B, so several exits may share one destination.
TEST(LocationExits, LineListsLongNamesInDirectionOrder) {
  struct {
    std::string exits;
    std::string want;
  } cases[] = {
      {"", std::string(kNoExits)},
      {"U:B E:B N:B", "[CYAN]You can see exits: [YELLOW]North, East, Up"},
      {"D:B U:B NW:B W:B SW:B S:B SE:B E:B NE:B N:B",
       "[CYAN]You can see exits: [YELLOW]North, Northeast, East, Southeast, South, "
       "Southwest, West, Northwest, Up, Down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exits);
    const recordjar::Refs refs = LoadJar("Type: basic\nRef: A\nName: Here\nExits: " + c.exits +
                                         "\n%%\nType: basic\nRef: B\nName: There\n%%\n");
    const auto here = Find<Basic>(refs, "A");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(here->String(), c.want);
    for (const char* line : {"ex", "EXITS", "Exits please"}) {
      SCOPED_TRACE(line);
      const auto ann = Person("Ann");
      here->Add(ann);
      RunCommand(ann, line);
      EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
      here->Remove(ann);
    }
  }
}

// Only the first word counts, and it must match a verb in full: "l at the sky" looks, while
// "looks" and "exit" are refused, as is an empty line.
TEST(LocationProcess, LookVerbsInAnyCaseIgnoreFurtherWords) {
  const auto here = Place("The Hall", "A long hall.");
  const std::string look = LookReply("The Hall", "A long hall.", "", kNoExits);
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"look", look},        {"L", look},           {"LoOk", look},       {"l at the sky", look},
      {"LOOK AROUND", look}, {"looks", "[RED]Eh?"}, {"exit", "[RED]Eh?"}, {"", "[RED]Eh?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto ann = Person("Ann");
    here->Add(ann);
    RunCommand(ann, c.line);
    EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
    // The place is shared by all cases. An Ann left behind would show up in the next Ann's look as
    // "You can see Ann here." and break the exact match.
    here->Remove(ann);
  }
}

TEST(LocationProcess, MoveVerbsLongAndShortInAnyCase) {
  const auto hub = Place("Hub", "Ways lead off in every direction.");
  for (int d = 0; d < kDirections; ++d) {
    // Each destination is named after its direction, so the name of the place reached tells which
    // exit was taken.
    hub->LinkExit(static_cast<direction>(d),
                  Place(std::string(LongName(static_cast<direction>(d))), "Somewhere."));
  }
  struct {
    std::string line;
    std::string want;  // the name of the place reached
  } cases[] = {
      {"n", "North"}, {"North", "North"},      {"NE", "Northeast"}, {"northeast", "Northeast"},
      {"e", "East"},  {"EAST", "East"},        {"Se", "Southeast"}, {"southEAST", "Southeast"},
      {"S", "South"}, {"south", "South"},      {"sw", "Southwest"}, {"SOUTHWEST", "Southwest"},
      {"W", "West"},  {"west", "West"},        {"nW", "Northwest"}, {"Northwest", "Northwest"},
      {"u", "Up"},    {"UP the stairs", "Up"}, {"D", "Down"},       {"down", "Down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto ann = Person("Ann");
    hub->Add(ann);
    // The first attempt finds the destination's lock missing and the second makes the move, hence
    // two.
    EXPECT_EQ(RunCommand(ann, c.line), 2);
    ASSERT_NE(ann->Locate(), nullptr);
    EXPECT_EQ(ann->Locate()->Name(), c.want);
    EXPECT_FALSE(hub->Contains(ann));
    ann->Locate()->Remove(ann);
  }
}

// Calls Process directly to see its return value. A false return must leave the response empty, so
// that a command the place did not handle carries no stray text from it.
TEST(LocationProcess, AnswersOnlyWhoStandsInIt) {
  enum Where { kHere, kElsewhere, kNowhere };
  struct {
    std::string name;
    Where where;
    bool want;
  } cases[] = {
      {"here", kHere, true},
      {"elsewhere", kElsewhere, false},
      {"nowhere", kNowhere, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto here = Place("The Hall", "A long hall.");
    const auto elsewhere = Place("The Yard", "A yard.");
    const auto ann = Person("Ann");
    if (c.where == kHere) here->Add(ann);
    if (c.where == kElsewhere) elsewhere->Add(ann);
    for (const char* line : {"look", "exits"}) {
      SCOPED_TRACE(line);
      // A fresh command for each line keeps the reply to "look" from being counted with the reply
      // to "exits".
      command::Command cmd = command::New(ann, line);
      EXPECT_EQ(here->Process(cmd), c.want);
      EXPECT_EQ(cmd.responseForTesting().format.size(), c.want ? 1u : 0u);
    }
  }
}

// A thing lying here that takes every command it is offered.
class Catcher : public thing::Thing, public virtual command::Interface {
 public:
  // Returning true marks the command as handled, which ends the location's own processing before
  // it can act on the verb.
  bool Process(command::Command& cmd) override {
    cmd.Respond("caught");
    return true;
  }
};

// The net answers even when Ann is elsewhere or nowhere, cases in which the location itself would
// decline. With Ann present, "caught" must be the only text, so the look never ran as well.
TEST(LocationProcess, OffersTheCommandToWhatIsHereBeforeAskingWhereTheIssuerStands) {
  enum Where { kHere, kElsewhere, kNowhere };
  for (const Where where : {kHere, kElsewhere, kNowhere}) {
    // Prints the enum as a number in failures: 0 is here, 1 elsewhere, 2 nowhere.
    SCOPED_TRACE(where);
    const auto here = Place("The Hall", "A long hall.");
    const auto elsewhere = Place("The Yard", "A yard.");
    const auto ann = Person("Ann");
    if (where == kHere) here->Add(ann);
    if (where == kElsewhere) elsewhere->Add(ann);
    here->Add(Make<Catcher>({{"name", "a net"}}));
    command::Command cmd = command::New(ann, "look");
    EXPECT_TRUE(here->Process(cmd));
    EXPECT_EQ(cmd.responseForTesting().format, std::vector<std::string>{"caught"});
  }
}

// Notes, with every message it receives, where the mover stands just then.
class Watcher : public RecordingIssuer {
 public:
  // Asks for the mover's place at the moment of delivery, so each entry in moverWas matches the
  // message with the same index in received.
  void Respond(std::string_view format, const format::Values& any) override {
    RecordingIssuer::Respond(format, any);
    const auto l = mover ? mover->Locate() : nullptr;
    moverWas.push_back(l ? l->Name() : "nowhere");
  }
  // Must be set before the command runs: an unset mover is also noted as "nowhere", which would
  // hide a departure told at the wrong time.
  std::shared_ptr<RecordingIssuer> mover;
  std::vector<std::string> moverWas;
};

// Bob's message must come while Ann is in neither place and Cat's once she is in the yard. Telling
// the hall before removing her would make Bob note "The Hall" instead. Ann gets only the look at
// the new place, not the news of her own arrival.
TEST(LocationMove, LeavesThenTellsThoseLeftThenArrivesThenTellsThoseThere) {
  const auto hall = Place("The Hall", "A long hall.");
  const auto yard = Place("The Yard", "A cobbled yard.");
  hall->LinkExit(0, yard);
  const auto ann = Person("Ann");
  const auto bob = Make<Watcher>({{"name", "Bob"}});
  const auto cat = Make<Watcher>({{"name", "Cat"}});
  bob->mover = ann;
  cat->mover = ann;
  hall->Add(ann);
  hall->Add(bob);
  yard->Add(cat);

  EXPECT_EQ(RunCommand(ann, "n"), 2);
  EXPECT_EQ(bob->received, std::vector<std::string>{Seen("[YELLOW]You see Ann go North.")});
  EXPECT_EQ(bob->moverWas, std::vector<std::string>{"nowhere"});
  EXPECT_EQ(cat->received, std::vector<std::string>{Seen("[YELLOW]You see Ann walk in.")});
  EXPECT_EQ(cat->moverWas, std::vector<std::string>{"The Yard"});
  EXPECT_EQ(ann->received,
            std::vector<std::string>{LookReply("The Yard", "A cobbled yard.",
                                               "[GREEN]You can see Cat here.\n", kNoExits)});
}

// The only exit is direction 2, which none of the lines asks for. A refusal needs no second lock,
// so one attempt is enough, and Bob hears nothing because Ann never leaves.
TEST(LocationMove, NoExitThatWay) {
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"nw", "[RED]You can't go Northwest from here!"},
      {"Down", "[RED]You can't go Down from here!"},
      {"se", "[RED]You can't go Southeast from here!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto here = Place("The Hall", "A long hall.");
    here->LinkExit(2, Place("The Yard", "A yard."));
    const auto ann = Person("Ann");
    const auto bob = Person("Bob");
    here->Add(ann);
    here->Add(bob);
    EXPECT_EQ(RunCommand(ann, c.line), 1);
    EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
    EXPECT_TRUE(bob->received.empty());
    ASSERT_NE(ann->Locate(), nullptr);
    EXPECT_TRUE(ann->Locate()->IsAlso(*here));
    EXPECT_TRUE(here->Contains(ann));
  }
}

TEST(LocationMove, FirstAttemptTakesTheLockSecondMoves) {
  const auto hall = Place("The Hall", "A long hall.");
  const auto yard = Place("The Yard", "A cobbled yard.");
  hall->LinkExit(0, yard);
  const auto ann = Person("Ann");
  const auto bob = Person("Bob");
  const auto cat = Person("Cat");
  hall->Add(ann);
  hall->Add(bob);
  yard->Add(cat);

  const int attempts = RunCommand(ann, "north", [&](int attempt, const command::Command& cmd) {
    SCOPED_TRACE(attempt);
    // Both attempts show two locks because the callback runs after the attempt, when the first has
    // already added the destination's. A failed ASSERT returns from this lambda only, so the
    // checks after RunCommand still run.
    ASSERT_EQ(cmd.Locks.size(), 2u);
    // The first attempt must change nothing and say nothing. The command is run again from the
    // start, so any text or move made here would be repeated by the second attempt.
    if (attempt == 1) {
      EXPECT_TRUE(hall->Contains(ann));
      EXPECT_FALSE(yard->Contains(ann));
      ASSERT_NE(ann->Locate(), nullptr);
      EXPECT_TRUE(ann->Locate()->IsAlso(*hall));
      EXPECT_TRUE(cmd.responseForTesting().format.empty());
      EXPECT_TRUE(cmd.broadcastForTesting().format.empty());
      EXPECT_TRUE(bob->received.empty());
      EXPECT_TRUE(cat->received.empty());
    } else {
      EXPECT_FALSE(hall->Contains(ann));
      EXPECT_TRUE(yard->Contains(ann));
    }
  });

  EXPECT_EQ(attempts, 2);
  ASSERT_NE(ann->Locate(), nullptr);
  EXPECT_TRUE(ann->Locate()->IsAlso(*yard));
  EXPECT_EQ(ann->received,
            std::vector<std::string>{LookReply("The Yard", "A cobbled yard.",
                                               "[GREEN]You can see Cat here.\n", kNoExits)});
  EXPECT_EQ(bob->received, std::vector<std::string>{Seen("[YELLOW]You see Ann go North.")});
  EXPECT_EQ(cat->received, std::vector<std::string>{Seen("[YELLOW]You see Ann walk in.")});
}

// Departure is judged by the count after leaving, arrival by the count with the mover included.
// Nine left behind still hear, ten do not; eight waiting plus Ann make nine and hear, nine waiting
// plus Ann make ten and do not. The two places are judged separately, as the mixed cases show.
TEST(LocationMove, CrowdsHearNothingButTheMoverStillLooks) {
  struct {
    int leftBehind;  // things in the old place once the mover has left
    int waiting;     // things in the new place before the mover arrives
    bool departure;
    bool arrival;
  } cases[] = {
      {9, 8, true, true},
      {10, 9, false, false},
      {10, 8, false, true},
      {9, 9, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.leftBehind) + " left, " + std::to_string(c.waiting) + " waiting");
    const auto hall = Place("The Hall", "A long hall.");
    const auto yard = Place("The Yard", "A cobbled yard.");
    hall->LinkExit(4, yard);
    const auto ann = Person("Ann");
    const auto bob = Person("Bob");
    const auto cat = Person("Cat");
    hall->Add(ann);
    hall->Add(bob);
    // Starts at 1 because Bob is already one of those left: a count of 9 adds eight stones. Cat
    // counts in the same way in the yard.
    for (int i = 1; i < c.leftBehind; ++i) hall->Add(Object("a stone"));
    yard->Add(cat);
    for (int i = 1; i < c.waiting; ++i) yard->Add(Object("a leaf"));

    EXPECT_EQ(RunCommand(ann, "s"), 2);

    EXPECT_EQ(bob->received.size(), c.departure ? 1u : 0u);
    EXPECT_EQ(cat->received.size(), c.arrival ? 1u : 0u);
    ASSERT_EQ(ann->received.size(), 1u);
    EXPECT_TRUE(ann->received[0].starts_with("[CYAN]The Yard\n"));
    // The look shows the crowd line exactly when the arrival goes untold, since both depend on the
    // same count in the new place.
    EXPECT_EQ(ann->received[0].find(kCrowd) != std::string::npos, !c.arrival);
  }
}

// The count differs between the two broadcasts although the place is the same. With nine others,
// nine remain while Ann is out and hear her go, but her return makes ten, so the arrival is not
// told.
TEST(LocationMove, ExitBackIntoTheSameLocation) {
  struct {
    int others;  // things here besides the mover
    std::vector<std::string> seen;
  } cases[] = {
      {1, {Seen("[YELLOW]You see Ann go Up."), Seen("[YELLOW]You see Ann walk in.")}},
      {9, {Seen("[YELLOW]You see Ann go Up.")}},
      {10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.others);
    const auto hall = Place("The Hall", "A long hall.");
    hall->LinkExit(8, hall);
    const auto ann = Person("Ann");
    const auto bob = Person("Bob");
    hall->Add(ann);
    hall->Add(bob);
    for (int i = 1; i < c.others; ++i) hall->Add(Object("a stone"));

    // One attempt suffices, unlike other moves, because the destination is the place whose lock is
    // already held.
    EXPECT_EQ(RunCommand(ann, "up"), 1);

    EXPECT_EQ(bob->received, c.seen);
    ASSERT_EQ(ann->received.size(), 1u);
    EXPECT_TRUE(ann->received[0].starts_with("[CYAN]The Hall\n"));
    EXPECT_TRUE(ann->received[0].ends_with("[CYAN]You can see exits: [YELLOW]Up"));
    ASSERT_NE(ann->Locate(), nullptr);
    EXPECT_TRUE(ann->Locate()->IsAlso(*hall));
    // Ann must be removed before she is added again. In the opposite order the removal would come
    // last and leave her outside the place.
    EXPECT_TRUE(hall->Contains(ann));
  }
}

}  // namespace
}  // namespace tarnhold::location
