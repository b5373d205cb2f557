/*
 * Tests items in three roles: read from a record, placed with their copies while a jar loads, and
 * answering players' commands. Single items are built from a record by Make, mostly through
 * NewItem; the loading tests feed a whole jar to LoadJarLogging, which returns the references and
 * the log lines its filter keeps. The command tests put an item in Pat's hands or in the hall, run
 * one line and compare the messages and the item's place afterwards. Two tests call Process
 * directly, to see its result and the response and broadcast held in the command.
 */
#include "entities/thing/item/item.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "support/world_fixture.h"
#include "utils/command/command.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/messaging/messaging.h"

namespace tarnhold::item {
namespace {

using fixture::Find;
using fixture::LoadJarLogging;
using fixture::Make;
using fixture::Object;
using fixture::Person;
using fixture::Place;
using fixture::RecordingIssuer;
using fixture::RunCommand;

// The weight is passed as text because the item parses it from the record itself: "24" becomes 24.
// Aliases are likewise one string, split at spaces, so "LAMP LIGHT" gives two words to answer to.
std::shared_ptr<Item> NewItem(const std::string& name, const std::string& aliases,
                              const std::string& weight, const std::string& description) {
  return Make<Item>(
      {{"name", name}, {"aliases", aliases}, {"weight", weight}, {":data:", description}});
}

// Pat, who issues the commands, and Olly, who watches, in a hall.
struct Scene {
  // The members below are initialized before this body runs, so the hall and both people exist by
  // now. Pat must stand in the hall to get or drop things there, and Olly to see it happen.
  Scene() {
    hall->Add(pat);
    hall->Add(olly);
  }
  std::shared_ptr<location::Basic> hall = Place("The Hall");
  std::shared_ptr<RecordingIssuer> pat = Person("Pat");
  std::shared_ptr<RecordingIssuer> olly = Person("Olly");
};

// Sixteen units make a pound. From two pounds up the rows show whole pounds only: 40 is exactly
// two and a half and gives 2lb, while 41 is just past it and gives 3lb. A weight that is absent or
// no number becomes 0 and logs one line.
TEST(ItemUnmarshal, ReadsTheWeight) {
  struct {
    // With nullopt the property is left out of the record altogether, which logs a different line
    // from text that cannot be parsed.
    std::optional<std::string> weight;
    int want;
    std::string wording;
    std::string log;  // the start of the one line logged; empty: none
  } cases[] = {
      {"24", 24, "1lb and 8oz", ""},
      {"40", 40, "2lb", ""},
      {"41", 41, "3lb", ""},
      {"0", 0, "nothing", ""},
      {std::nullopt, 0, "nothing", "Property \"weight\" not found. Defaulting to zero"},
      {"heavy", 0, "nothing", "Error retrieving \"heavy\" as type int: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight.value_or("(missing)"));
    recordjar::Record r{{"name", "a lantern"}, {"aliases", "LAMP"}, {":data:", "A lamp."}};
    if (c.weight) r.Set("weight", *c.weight);
    std::vector<std::string> lines;
    std::shared_ptr<Item> lamp;
    {
      // The block limits the capture to the building of the item, so that nothing logged by the
      // scene or the command below is counted. The lines are copied out before the capture ends.
      log::CaptureForTesting capture;
      lamp = Make<Item>(r);
      lines = capture.Lines();
    }
    EXPECT_EQ(lamp->weight().Int(), c.want);
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // An ASSERT, since the next line indexes the first entry. Only the start is compared: the
      // parse error goes on after the colon.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.log)) << lines[0];
    }

    // The wording has no accessor here, so it is checked through the reply to a command. The item
    // answers to its alias LAMP, while the reply uses its name.
    Scene s;
    s.pat->Add(lamp);
    RunCommand(s.pat, "weigh lamp");
    EXPECT_EQ(s.pat->received,
              std::vector<std::string>{"You estimate a lantern to weigh about " + c.wording + "."});
  }
}

// The item itself belongs to the first reference of its location list, and each later one gets a
// copy, even if the first fails. With "NOWHERE HALL YARD" the item is used up on NOWHERE, so HALL
// and YARD both hold copies and the item stands in neither.
TEST(ItemInit, PlacesTheItemAndCopiesOfIt) {
  // A copy has the item's properties but a UID of its own.
  enum Holds { kNothing, kTheItem, kACopy };
  struct {
    std::optional<std::string> location;
    std::vector<std::string> log;  // the lines about placing
    Holds hall, yard, bob;
  } cases[] = {
      {"HALL YARD", {"Added lantern to HALL", "Added lantern to YARD"}, kTheItem, kACopy, kNothing},
      {"NOWHERE HALL YARD",
       {"Cannot add \"lantern\" to \"NOWHERE\": Ref not found", "Added lantern to HALL",
        "Added lantern to YARD"},
       kACopy,
       kACopy,
       kNothing},
      {"ROCK HALL",
       {"Cannot add \"lantern\" to \"ROCK\": Not an inventory", "Added lantern to HALL"},
       kACopy,
       kNothing,
       kNothing},
      {"BOB", {"Added lantern to BOB"}, kNothing, kNothing, kTheItem},
      // References are upper-cased before they are looked up.
      {"hall", {"Added lantern to HALL"}, kTheItem, kNothing, kNothing},
      {std::nullopt,
       {"Property \"location\" not found. Defaulting to empty list"},
       kNothing,
       kNothing,
       kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.value_or("(missing)"));
    // The item comes first: it refers to records further down the file.
    std::string jar = "Type: item\nRef: LAMP\nName: lantern\nAliases: LAMP\nWeight: 24\n";
    // Without a location the line is left out, so the row sees the default of an empty list and no
    // placing.
    if (c.location) jar += "Location: " + *c.location + "\n";
    jar +=
        "\nA brass lamp.\n%%\n"
        "Type: basic\nRef: HALL\nName: Hall\nExits: \n%%\n"
        "Type: basic\nRef: YARD\nName: Yard\nExits: \n%%\n"
        "Type: thing\nRef: ROCK\nName: a rock\n%%\n"
        "Type: mobile\nRef: BOB\nName: Bob\n%%\n";
    // Loading logs other lines as well, so only those about placing are kept, in the order they
    // were logged.
    auto [refs, placing] = LoadJarLogging(jar, [](std::string_view line) {
      return line.starts_with("Added") || line.starts_with("Cannot add") ||
             line.starts_with("Property \"location\"");
    });
    EXPECT_EQ(placing, c.log);

    const auto lamp = Find<Item>(refs, "LAMP");
    ASSERT_NE(lamp, nullptr);
    // Starts with the item's own UID. Each copy's UID is inserted below, and the insert fails if
    // the item or an earlier copy already has it.
    std::set<uid::UID> ids = {lamp->UniqueId()};
    const struct {
      const char* ref;
      Holds want;
    } containers[] = {{"HALL", c.hall}, {"YARD", c.yard}, {"BOB", c.bob}};
    for (const auto& container : containers) {
      SCOPED_TRACE(container.ref);
      // Looked up by the inventory interface, because the containers are of different types: two
      // locations and a mobile.
      const auto inv = Find<inventory::Interface>(refs, container.ref);
      ASSERT_NE(inv, nullptr);
      const thing::Things held = inv->List();
      if (container.want == kNothing) {
        EXPECT_TRUE(held.empty());
        continue;
      }
      // Stops the test here unless there is exactly one thing, as held[0] is read next.
      ASSERT_EQ(held.size(), 1u);
      const auto got = std::dynamic_pointer_cast<Item>(held[0]);
      ASSERT_NE(got, nullptr);
      if (container.want == kTheItem) {
        EXPECT_TRUE(got->IsAlso(*lamp));
      } else {
        EXPECT_TRUE(ids.insert(got->UniqueId()).second) << "UID " << got->UniqueId();
        EXPECT_EQ(got->Name(), "lantern");
        EXPECT_EQ(got->Description(), "A brass lamp.");
        EXPECT_EQ(got->Aliases(), std::vector<std::string>{"LAMP"});
        EXPECT_EQ(got->weight().Int(), 24);
      }
    }
  }
}

// Getting works only on an item lying here and dropping only on one carried, while examining,
// weighing and junking answer in both places and leave the item where it is. Verbs and aliases
// match in any case. A bare verb, or an alias used as a verb as in "light lamp", gets "Eh?" and
// shows Olly nothing.
TEST(ItemProcess, Verbs) {
  enum Where { kCarried, kLyingHere };
  struct {
    std::string line;
    Where before;
    std::string reply;
    std::vector<std::string> seen;  // by the other player in the hall
    Where after;
  } cases[] = {
      {"get lamp", kLyingHere, "You pickup lantern.", {"\nYou see Pat pick up lantern."}, kCarried},
      {"GET Light",
       kLyingHere,
       "You pickup lantern.",
       {"\nYou see Pat pick up lantern."},
       kCarried},
      {"get lamp", kCarried, "[RED]Eh?", {}, kCarried},
      {"take lamp",
       kLyingHere,
       "You pickup lantern.",
       {"\nYou see Pat pick up lantern."},
       kCarried},
      {"TAKE light",
       kLyingHere,
       "You pickup lantern.",
       {"\nYou see Pat pick up lantern."},
       kCarried},
      {"take lamp", kCarried, "[RED]Eh?", {}, kCarried},
      {"drop lamp", kCarried, "You drop lantern.", {"\nYou see Pat drop lantern."}, kLyingHere},
      {"drop lamp", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"exam lamp",
       kCarried,
       "You examine lantern. A dented brass lamp.",
       {"\nYou see Pat study lantern."},
       kCarried},
      {"examine lamp",
       kLyingHere,
       "You examine lantern. A dented brass lamp.",
       {"\nYou see Pat study lantern."},
       kLyingHere},
      {"x lamp",
       kCarried,
       "You examine lantern. A dented brass lamp.",
       {"\nYou see Pat study lantern."},
       kCarried},
      {"X Light",
       kLyingHere,
       "You examine lantern. A dented brass lamp.",
       {"\nYou see Pat study lantern."},
       kLyingHere},
      {"weigh lamp",
       kCarried,
       "You estimate lantern to weigh about 1lb and 8oz.",
       {"\nYou see Pat estimate the weight of lantern."},
       kCarried},
      {"weigh light",
       kLyingHere,
       "You estimate lantern to weigh about 1lb and 8oz.",
       {"\nYou see Pat estimate the weight of lantern."},
       kLyingHere},
      {"junk lamp", kCarried, "Junk not implemented yet.", {}, kCarried},
      {"junk lamp", kLyingHere, "Junk not implemented yet.", {}, kLyingHere},
      // Only the aliases count, never the name.
      {"get lantern", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"examine lantern", kCarried, "[RED]Eh?", {}, kCarried},
      {"take lantern", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"x lantern", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"get", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"take", kLyingHere, "[RED]Eh?", {}, kLyingHere},
      {"x", kCarried, "[RED]Eh?", {}, kCarried},
      {"light lamp", kCarried, "[RED]Eh?", {}, kCarried},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.before == kCarried ? " (carried)" : " (lying here)"));
    Scene s;
    const auto lamp = NewItem("lantern", "LAMP LIGHT", "24", "A dented brass lamp.");
    if (c.before == kCarried) s.pat->Add(lamp);
    if (c.before == kLyingHere) s.hall->Add(lamp);

    // The result is 1 in every row, refused commands included, so it says nothing about success;
    // the messages and places below do.
    EXPECT_EQ(RunCommand(s.pat, c.line), 1);

    EXPECT_EQ(s.pat->received, std::vector<std::string>{c.reply});
    EXPECT_EQ(s.olly->received, c.seen);
    // Both containers are checked, so an item that was lost or stood in two places at once would
    // fail.
    EXPECT_EQ(s.pat->Contains(lamp), c.after == kCarried);
    EXPECT_EQ(s.hall->Contains(lamp), c.after == kLyingHere);
  }
}

// A carried item is preferred to one lying here. Only get and take reach past it: the tin lamp is
// already carried and does not take the command, so the brass one in the hall answers.
TEST(ItemProcess, SameAliasCarriedAnswersFirstButGetTakesTheOneLyingHere) {
  struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"get lamp", "You pickup a brass lamp."},
      {"take lamp", "You pickup a brass lamp."},
      {"examine lamp", "You examine a tin lamp. A battered tin lamp."},
      {"x lamp", "You examine a tin lamp. A battered tin lamp."},
      {"weigh lamp", "You estimate a tin lamp to weigh about half a pound."},
      {"drop lamp", "You drop a tin lamp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Scene s;
    // The two share the alias but differ in name, weight and description, so each reply shows
    // which one answered.
    const auto tin = NewItem("a tin lamp", "LAMP", "8", "A battered tin lamp.");
    const auto brass = NewItem("a brass lamp", "LAMP", "24", "A dented brass lamp.");
    s.pat->Add(tin);
    s.hall->Add(brass);
    RunCommand(s.pat, c.line);
    EXPECT_EQ(s.pat->received, std::vector<std::string>{c.reply});
  }
}

// Receives messages but stands nowhere and carries nothing: neither
// locateable nor an inventory.
class Voice : public thing::Thing,
              public virtual messaging::Responder,
              public virtual messaging::Broadcaster {
 public:
  // Both overrides can stay empty, since the test reads the texts from the command and not from
  // the issuer.
  void Respond(std::string_view, const format::Values&) override {}
  void Broadcast(const thing::Things&, std::string_view, const format::Values&) override {}
};

// The item handles the command but refuses it: Process returns true, both texts are set and the
// lamp stays put. Pat the person holds the lamp in both rows, even when the issuer is a Voice of
// the same name.
TEST(ItemProcess, IssuerWithNowhereToDropKeepsTheItem) {
  struct {
    std::string label;
    bool locateable;  // false: a Voice; true: a person standing nowhere
  } cases[] = {{"not locateable", false}, {"standing nowhere", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto lamp = NewItem("lantern", "LAMP", "24", "A dented brass lamp.");
    const auto pat = Person("Pat");
    pat->Add(lamp);
    // One arm is converted to thing::Ptr explicitly because shared pointers to two unrelated types
    // have no common type for the conditional.
    const thing::Ptr issuer = c.locateable ? thing::Ptr(pat) : Make<Voice>({{"name", "Pat"}});
    command::Command cmd = command::New(issuer, "drop lamp");

    EXPECT_TRUE(lamp->Process(cmd));

    // The command keeps the format and its values apart, so the raw text still has its %s and is
    // then filled in with the values.
    EXPECT_EQ(cmd.responseForTesting().format,
              std::vector<std::string>{"You don't see anywhere to drop %s."});
    EXPECT_EQ(format::Format(cmd.responseForTesting().format[0], cmd.responseForTesting().any),
              "You don't see anywhere to drop lantern.");
    EXPECT_EQ(cmd.broadcastForTesting().format,
              std::vector<std::string>{"You see %s try and drop %s."});
    EXPECT_EQ(format::Format(cmd.broadcastForTesting().format[0], cmd.broadcastForTesting().any),
              "You see Pat try and drop lantern.");
    // The issuer is left out of the broadcast, as the response already tells them.
    ASSERT_EQ(cmd.broadcastForTesting().omit.size(), 1u);
    EXPECT_TRUE(cmd.broadcastForTesting().omit[0]->IsAlso(*issuer));
    EXPECT_TRUE(pat->Contains(lamp));
  }
}

// Unlike the refused drop, this leaves the command unhandled: Process returns false without a
// response, and the lamp stays in the hall.
TEST(ItemProcess, GetByAnIssuerStandingNowhereIsNotHandled) {
  const auto lamp = NewItem("lantern", "LAMP", "24", "A dented brass lamp.");
  const auto hall = Place("The Hall");
  hall->Add(lamp);
  const auto pat = Person("Pat");
  command::Command cmd = command::New(pat, "get lamp");
  EXPECT_FALSE(lamp->Process(cmd));
  EXPECT_TRUE(cmd.responseForTesting().format.empty());
  EXPECT_TRUE(hall->Contains(lamp));
  EXPECT_FALSE(pat->Contains(lamp));
}

TEST(ItemInit, EachCopyLogsTheMissingPropertiesAgainBeforeItIsPlaced) {
  // The locations have aliases of their own, so the alias lines that pass the filter come from the
  // item and its copy alone.
  const std::string jar =
      "Type: item\nRef: LAMP\nName: lantern\nLocation: HALL YARD\n\nA brass lamp.\n%%\n"
      "Type: basic\nRef: HALL\nName: Hall\nAliases: HALL\nExits: \n\nA hall.\n%%\n"
      "Type: basic\nRef: YARD\nName: Yard\nAliases: YARD\nExits: \n\nA yard.\n%%\n";
  const auto [refs, lines] = LoadJarLogging(jar, [](std::string_view line) {
    return line.starts_with("Property \"weight\"") || line.starts_with("Property \"aliases\"") ||
           line.starts_with("Added");
  });
  const std::string weight = "Property \"weight\" not found. Defaulting to zero";
  const std::string aliases = "Property \"aliases\" not found. Defaulting to empty list";
  // The order matters: the first pair of defaults comes from the item, then it is placed in HALL;
  // the second pair comes from the copy, before that goes to YARD.
  EXPECT_EQ(lines, (std::vector<std::string>{weight, aliases, "Added lantern to HALL", weight,
                                             aliases, "Added lantern to YARD"}));

  const auto lamp = Find<Item>(refs, "LAMP");
  const auto yard = Find<location::Basic>(refs, "YARD");
  ASSERT_NE(lamp, nullptr);
  ASSERT_NE(yard, nullptr);
  ASSERT_EQ(yard->Length(), 1);
  const auto copy = std::dynamic_pointer_cast<Item>(yard->List()[0]);
  ASSERT_NE(copy, nullptr);
  // The copy is a separate thing with the same defaults as the item: weight 0 and no aliases.
  EXPECT_FALSE(copy->IsAlso(*lamp));
  EXPECT_EQ(copy->weight().Int(), 0);
  EXPECT_TRUE(copy->Aliases().empty());
}

// Two item records under one ref: the later item replaces the earlier in the
// reference map, and both records lead to it in the second phase. It must
// still stand in one place only, or it could be picked up twice.
TEST(ItemInit, ARefGivenTwiceStillPlacesTheItemOnce) {
  const std::string jar =
      "Type: item\nRef: LAMP\nName: lantern\nAliases: LAMP\nWeight: 1\nLocation: HALL\n\n"
      "A brass lamp.\n%%\n"
      "Type: item\nRef: LAMP\nName: torch\nAliases: TORCH\nWeight: 1\nLocation: YARD\n\n"
      "A pine torch.\n%%\n"
      "Type: basic\nRef: HALL\nName: Hall\nAliases: HALL\nExits: \n\nA hall.\n%%\n"
      "Type: basic\nRef: YARD\nName: Yard\nAliases: YARD\nExits: \n\nA yard.\n%%\n";
  // "Init: torch" is expected twice, as each of the two records finds the torch under LAMP, but
  // "Added" only once.
  const auto [refs, lines] = LoadJarLogging(jar, [](std::string_view line) {
    return line.starts_with("Init: torch") || line.starts_with("Added");
  });
  // The loader's lines are those of every load; only the one placing shows.
  EXPECT_EQ(lines, (std::vector<std::string>{"Init: torch (ITEM, LAMP)", "Added torch to HALL",
                                             "Init: torch (ITEM, LAMP)"}));

  const auto torch = Find<Item>(refs, "LAMP");
  ASSERT_NE(torch, nullptr);
  // Counts the torch over both places, so a second placing in either would make it 2.
  int found = 0;
  for (const char* place : {"HALL", "YARD"}) {
    const auto inv = Find<inventory::Interface>(refs, place);
    ASSERT_NE(inv, nullptr);
    for (const auto& t : inv->List()) {
      if (t->IsAlso(*torch)) ++found;
    }
  }
  EXPECT_EQ(found, 1);
  // The first record decides the place. It is the lantern's and names HALL, so the torch lies
  // there, although its own record says YARD.
  EXPECT_TRUE(Find<location::Basic>(refs, "HALL")->Contains(torch));
}

}  // namespace
}  // namespace tarnhold::item
