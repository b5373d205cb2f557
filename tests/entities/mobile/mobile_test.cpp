/*
 * Runs a mobile's commands in small worlds built from a hall, one or two people and a few things.
 * Most checks go through RunCommand, whose result is the number of times the command was run, and
 * then compare the text that people received and where the things ended up. Others call Process on
 * one mobile directly, which shows that mobile's own answer without the location's part in the
 * cycle. Catcher and Gate are things that answer commands themselves: the first shows whether a
 * command got as far as it, the second makes the command run twice.
 */
#include "entities/mobile/mobile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entities/location/location.h"
#include "entities/thing/item/item.h"
#include "support/world_fixture.h"
#include "utils/command/command.h"

namespace tarnhold::mobile {
namespace {

using fixture::Make;
using fixture::Object;
using fixture::Person;
using fixture::Place;
using fixture::RecordingIssuer;
using fixture::RunCommand;

// Takes every command it is offered and counts them.
class Catcher : public thing::Thing, public virtual command::Interface {
 public:
  // True is returned whatever the words are, so the command ends at the net. A count of 0
  // therefore proves that the command was answered, or given up, before it got here.
  bool Process(command::Command& cmd) override {
    ++calls;
    cmd.Respond("caught");
    return true;
  }
  int calls = 0;
};

// The name is what an inventory lists. The alias plays no part in Catcher's Process, which takes a
// command without looking at its target.
std::shared_ptr<Catcher> NewCatcher() {
  return Make<Catcher>({{"name", "a net"}, {":data:", "A net."}, {"aliases", "NET"}});
}

TEST(MobileInventory, ListsWhatIsCarriedInOrder) {
  struct {
    std::string line;
    std::vector<std::string> carried;
    std::string want;
  } cases[] = {
      {"inventory", {}, "You are not carrying anything."},
      {"INV", {}, "You are not carrying anything."},
      // The names are part of the text: a "%" in one stays as it is.
      {"inv",
       {"a lamp", "a 100% wool scarf"},
       "You are currently carrying:\n\ta lamp\n\ta 100% wool scarf\n"},
      {"Inventory",
       {"a lamp", "a 100% wool scarf"},
       "You are currently carrying:\n\ta lamp\n\ta 100% wool scarf\n"},
      {"i", {}, "You are not carrying anything."},
      {"I", {"a lamp"}, "You are currently carrying:\n\ta lamp\n"},
  };
  // A new hall and a new Ann per case, so that received holds the replies of one command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto here = Place("Hall");
    const auto ann = Person("Ann");
    here->Add(ann);
    for (const auto& name : c.carried) ann->Add(Object(name));
    // One run is enough for a plain inventory; a second would mean that something had asked for
    // another lock.
    EXPECT_EQ(RunCommand(ann, c.line), 1);
    EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
  }
}

// The count and the text together tell the two uses apart. With the net carried, "i" gives a count
// of 0 and a list that names the net, while "i net" gives a count of 1 and the net's own "caught".
TEST(MobileInventory, WithAWordGoesOnToCarriedThingsAndLocation) {
  enum Where { kNone, kCarried, kLyingHere };
  struct {
    std::string line;
    Where catcher;
    int calls;
    std::string want;
  } cases[] = {
      {"inv net", kCarried, 1, "caught"},
      {"inventory net", kLyingHere, 1, "caught"},
      {"inv net", kNone, 0, "[RED]Eh?"},
      {"i net", kCarried, 1, "caught"},
      {"i net", kNone, 0, "[RED]Eh?"},
      {"i", kCarried, 0, "You are currently carrying:\n\ta net\n"},
      {"inv", kCarried, 0, "You are currently carrying:\n\ta net\n"},
      {"inv", kLyingHere, 0, "You are not carrying anything."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + std::to_string(c.catcher));
    const auto here = Place("Hall");
    const auto ann = Person("Ann");
    here->Add(ann);
    const auto catcher = NewCatcher();
    // With kNone the net is put in neither place. Its count must then stay 0 and Ann gets the
    // reply for a command that nobody took.
    if (c.catcher == kCarried) ann->Add(catcher);
    if (c.catcher == kLyingHere) here->Add(catcher);
    RunCommand(ann, c.line);
    EXPECT_EQ(catcher->calls, c.calls);
    EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
  }
}

TEST(MobileProcess, BystanderPassesNothingOn) {
  const auto here = Place("Hall");
  const auto ann = Person("Ann");
  const auto bob = Person("Bob");
  const auto net = NewCatcher();
  here->Add(ann);
  here->Add(bob);
  bob->Add(net);

  // Offered straight to the bystander: were it passed on, the net would take
  // it, or the hall would answer Ann, who stands there.
  for (const char* line : {"look", "get net"}) {
    SCOPED_TRACE(line);
    command::Command cmd = command::New(ann, line);
    // Both checks are needed: false says that Bob did not take the command, and the empty format
    // says that he wrote no reply before declining.
    EXPECT_FALSE(bob->Process(cmd));
    EXPECT_TRUE(cmd.responseForTesting().format.empty());
  }

  // Through the command cycle the hall offers it to Bob, who declines.
  RunCommand(ann, "zap net");
  EXPECT_EQ(ann->received, std::vector<std::string>{"[RED]Eh?"});
  EXPECT_EQ(net->calls, 0);
  EXPECT_TRUE(bob->received.empty());
}

// Ann is added to no place. "look" then has nobody to answer it and Process must return false,
// while "inv" needs nothing but Ann's own things and works as usual.
TEST(MobileProcess, StandingNowhereSkipsTheLocation) {
  const auto ann = Person("Ann");
  ann->Add(Object("a lamp"));
  command::Command cmd = command::New(ann, "look");
  EXPECT_FALSE(ann->Process(cmd));
  command::Command inv = command::New(ann, "inv");
  EXPECT_TRUE(ann->Process(inv));
  EXPECT_EQ(inv.responseForTesting().format,
            std::vector<std::string>{"You are currently carrying:\n\ta lamp\n"});
}

// An empty alias string makes an item that cannot be picked up by name, as the ghost below shows.
// The weight is the same throughout because no case depends on it.
std::shared_ptr<item::Item> NewItem(const std::string& name, const std::string& aliases) {
  return Make<item::Item>(
      {{"name", name}, {":data:", "Plain."}, {"aliases", aliases}, {"weight", "1"}});
}

// The names of `things`, in order.
std::vector<std::string> names(const thing::Things& things) {
  // The order is kept, not sorted, since the tests also check in which order the things were
  // moved.
  std::vector<std::string> out;
  for (const auto& t : things) out.push_back(t->Name());
  return out;
}

// GET, TAKE and DROP treat a lone ALL as everything at hand; other verbs see an ordinary word. So
// "x all" examines the flour, which has ALL among its aliases, and leaves the lamp alone. The
// replies for the single things reach Pat as one message, joined by "[WHITE]" and a line break,
// and Olly likewise gets one message.
TEST(MobileAll, GetTakeAndDropEachThingAtHandInTurn) {
  enum Where { kLyingHere, kCarried };
  struct placed {
    std::string name;
    std::string aliases;  // "-": a plain thing, not an item
    Where where;
  };
  const placed lamp{"a lamp", "LAMP", kLyingHere}, key{"a key", "KEY", kLyingHere},
      statue{"a statue", "-", kLyingHere}, ghost{"a ghost", "", kLyingHere},
      flour{"some flour", "ALL FLOUR", kLyingHere};
  // Takes its argument by value, so the thing it is given still lies in the hall for the other
  // cases of the table.
  const auto carried = [](placed p) {
    p.where = kCarried;
    return p;
  };
  struct {
    std::string line;
    std::vector<placed> things;  // put in place in this order
    std::string reply;
    // What Olly, who stands there too, receives, with the colour tags turned
    // into escapes as a location hands them on; empty: nothing.
    std::string seen;
    // In order: what Pat held before comes first, then what was picked up, in the order in which
    // it lay in the hall.
    std::vector<std::string> carriedAfter;
    std::vector<std::string> hereAfter;  // less Pat and Olly
  } cases[] = {
      // Neither a plain thing, nor an item with no alias, nor Olly is taken,
      // and none of them answers.
      {"get all",
       {lamp, statue, ghost, key},
       "You pickup a lamp.[WHITE]\nYou pickup a key.",
       "\nYou see Pat pick up a lamp.\033[37m\nYou see Pat pick up a key.",
       {"a lamp", "a key"},
       {"a statue", "a ghost"}},
      {"TAKE ALL",
       {key, lamp},
       "You pickup a key.[WHITE]\nYou pickup a lamp.",
       "\nYou see Pat pick up a key.\033[37m\nYou see Pat pick up a lamp.",
       {"a key", "a lamp"},
       {}},
      {"Get All",
       {carried(lamp), key},
       "You pickup a key.",
       "\nYou see Pat pick up a key.",
       {"a lamp", "a key"},
       {}},
      // Nothing to take: as for the GET of a thing that is not here.
      {"get all", {carried(lamp), statue}, "[RED]Eh?", "", {"a lamp"}, {"a statue"}},
      {"take all", {}, "[RED]Eh?", "", {}, {}},
      {"drop all",
       {carried(lamp), statue, carried(key)},
       "You drop a lamp.[WHITE]\nYou drop a key.",
       "\nYou see Pat drop a lamp.\033[37m\nYou see Pat drop a key.",
       {},
       {"a statue", "a lamp", "a key"}},
      {"drop all",
       {carried(statue), carried(lamp)},
       "You drop a lamp.",
       "\nYou see Pat drop a lamp.",
       {"a statue"},
       {"a lamp"}},
      {"drop all", {lamp}, "[RED]Eh?", "", {}, {"a lamp"}},
      // ALL alone means everything, whatever a thing's aliases.
      {"get all",
       {lamp, flour},
       "You pickup a lamp.[WHITE]\nYou pickup some flour.",
       "\nYou see Pat pick up a lamp.\033[37m\nYou see Pat pick up some flour.",
       {"a lamp", "some flour"},
       {}},
      {"get all", {carried(flour)}, "[RED]Eh?", "", {"some flour"}, {}},
      {"drop all",
       {carried(flour), carried(lamp)},
       "You drop some flour.[WHITE]\nYou drop a lamp.",
       "\nYou see Pat drop some flour.\033[37m\nYou see Pat drop a lamp.",
       {},
       {"some flour", "a lamp"}},
      {"x all",
       {lamp, flour},
       "You examine some flour. Plain.",
       "\nYou see Pat study some flour.",
       {},
       {"a lamp", "some flour"}},
      // ALL with more words is not everything.
      {"get all lamp", {lamp}, "[RED]Eh?", "", {}, {"a lamp"}},
      {"drop all lamp", {carried(lamp)}, "[RED]Eh?", "", {"a lamp"}, {}},
      {"get all flour",
       {lamp, flour},
       "You pickup some flour.",
       "\nYou see Pat pick up some flour.",
       {"some flour"},
       {"a lamp"}},
  };
  // The number of things is part of the trace because lines such as "get all" stand in the table
  // more than once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " with " + std::to_string(c.things.size()) + " things");
    const auto hall = Place("Hall");
    const auto pat = Person("Pat");
    const auto olly = Person("Olly");
    hall->Add(pat);
    hall->Add(olly);
    // The order of adding is the order in which the things are taken or dropped later, and so
    // fixes the order of the lines in both messages.
    for (const auto& p : c.things) {
      const thing::Ptr t =
          p.aliases == "-" ? thing::Ptr(Object(p.name)) : thing::Ptr(NewItem(p.name, p.aliases));
      if (p.where == kCarried) pat->Add(t);
      if (p.where == kLyingHere) hall->Add(t);
    }

    EXPECT_EQ(RunCommand(pat, c.line), 1);

    EXPECT_EQ(pat->received, std::vector<std::string>{c.reply});
    EXPECT_EQ(olly->received,
              c.seen.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.seen});
    EXPECT_EQ(names(pat->List()), c.carriedAfter);
    // Pat and Olly stand in the hall's list too and are left out here, so that the cases name
    // things alone.
    EXPECT_EQ(names(hall->List({pat, olly})), c.hereAfter);
  }
}

// Ten more than one batch: the first command moves kAllAtOnce pebbles, the second the ten left
// over, and the third finds nothing and fails as for a thing that is not there. Dropping goes
// through the same three stages.
TEST(MobileAll, MovesAtMostABatchAtOnce) {
  const int total = Mobile::kAllAtOnce + 10;
  const auto hall = Place("Hall");
  const auto pat = Person("Pat");
  hall->Add(pat);
  for (int i = 0; i < total; ++i) hall->Add(NewItem("pebble " + std::to_string(i), "PEBBLE"));
  // How many things the one reply of the last command names, and which of
  // them first.
  const auto lines = [&] {
    const std::string& reply = pat->received.back();
    // The separators stand between the lines, so there is one line more than there are separators:
    // ten pebbles give nine separators and n ends at 10. A reply without a separator, such as
    // "[RED]Eh?", counts as 1.
    std::size_t n = 1;
    // Moving on by one character keeps find from meeting the same separator again, which would
    // loop for ever.
    for (std::size_t at = 0; (at = reply.find("[WHITE]\n", at)) != std::string::npos; ++at) ++n;
    return n;
  };

  struct {
    std::string line;
    std::size_t replyLines;
    // Pebbles are numbered from 0, so the second batch begins with the number kAllAtOnce. The full
    // stop that ends the text keeps "pebble 1." from matching "pebble 10.".
    std::string firstLine;
    std::size_t carriedAfter;
  } steps[] = {
      {"get all", Mobile::kAllAtOnce, "You pickup pebble 0.", Mobile::kAllAtOnce},
      {"get all", 10, "You pickup pebble " + std::to_string(Mobile::kAllAtOnce) + ".",
       static_cast<std::size_t>(total)},
      {"get all", 1, "[RED]Eh?", static_cast<std::size_t>(total)},
      {"drop all", Mobile::kAllAtOnce, "You drop pebble 0.", 10},
      {"drop all", 10, "You drop pebble " + std::to_string(Mobile::kAllAtOnce) + ".", 0},
      {"drop all", 1, "[RED]Eh?", 0},
  };
  // The steps share one hall and one Pat, and each starts from what the step before left behind.
  // They cannot be reordered or run singly.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line + " leaving " + std::to_string(s.carriedAfter));
    pat->received.clear();
    EXPECT_EQ(RunCommand(pat, s.line), 1);
    // Fatal on failure, because lines() takes the last message and needs one to be there.
    ASSERT_EQ(pat->received.size(), 1u);
    EXPECT_EQ(lines(), s.replyLines);
    EXPECT_TRUE(pat->received[0].starts_with(s.firstLine)) << pat->received[0];
    EXPECT_EQ(pat->List().size(), s.carriedAfter);
  }
}

// Lies in the hall and, asked to GET, wants the yard's lock before it does
// anything; with it, it answers and stays where it is.
class Gate : public thing::Thing, public virtual command::Interface {
 public:
  // The target has to match the gate's own alias, which the word ALL does not. For "get all" to
  // reach the code below, the gate must be offered the command with its alias as the target.
  bool Process(command::Command& cmd) override {
    if (cmd.Verb != "GET" || !IsUpperAlias(cmd.Target)) return false;
    ++calls;
    // On the first run the yard is not among the locks: the gate asks for it and returns true
    // without a reply. On the second run CanLock succeeds and the gate answers.
    if (!cmd.CanLock(*yard)) {
      cmd.AddLock(yard);
      return true;
    }
    cmd.Respond("The gate creaks.");
    return true;
  }
  // Must be set before a GET reaches the gate, since Process dereferences it unchecked.
  location::Ptr yard;
  int calls = 0;
};

// The lamp lies before the gate and the key after it, so the request for a lock comes in the
// middle of the batch. Despite two runs, both messages must name each thing once and in the order
// of the hall.
TEST(MobileAll, AThingThatAsksForALockRunsTheCommandAgainWithoutRepeats) {
  const auto hall = Place("Hall");
  const auto yard = Place("Yard");
  const auto pat = Person("Pat");
  const auto olly = Person("Olly");
  hall->Add(pat);
  hall->Add(olly);
  hall->Add(NewItem("a lamp", "LAMP"));
  const auto gate = Make<Gate>({{"name", "a gate"}, {":data:", "A gate."}, {"aliases", "GATE"}});
  gate->yard = yard;
  hall->Add(gate);
  hall->Add(NewItem("a key", "KEY"));

  // One entry for each call of the hook, which here is one for each run. Two entries go with the
  // returned 2, and both find two locks in the command.
  std::vector<std::size_t> lockSets;
  EXPECT_EQ(RunCommand(pat, "get all",
                       [&](int, const command::Command& cmd) {
                         lockSets.push_back(cmd.Locks.size());
                         // The command keeps the words typed.
                         EXPECT_EQ(cmd.Input, (std::vector<std::string>{"get", "all"}));
                       }),
            2);

  EXPECT_EQ(lockSets, (std::vector<std::size_t>{2, 2}));
  // Asked once in each run: first to request the lock, then to answer with it held.
  EXPECT_EQ(gate->calls, 2);
  EXPECT_EQ(pat->received, std::vector<std::string>{"You pickup a lamp.[WHITE]\nThe gate "
                                                    "creaks.[WHITE]\nYou pickup a key."});
  EXPECT_EQ(olly->received, std::vector<std::string>{"\nYou see Pat pick up a lamp.\033[37m\nYou "
                                                     "see Pat pick up a key."});
  EXPECT_EQ(names(pat->List()), (std::vector<std::string>{"a lamp", "a key"}));
  EXPECT_EQ(names(hall->List({pat, olly})), std::vector<std::string>{"a gate"});
}

// Ann is the one who gives the command, yet it is handed to Bob's Process. If Bob acted on it,
// "get all" would move the lamp into his hands and "drop all" would put his key on the floor.
TEST(MobileAll, ABystanderTakesNothingForAnother) {
  const auto hall = Place("Hall");
  const auto ann = Person("Ann");
  const auto bob = Person("Bob");
  hall->Add(ann);
  hall->Add(bob);
  hall->Add(NewItem("a lamp", "LAMP"));
  bob->Add(NewItem("a key", "KEY"));
  for (const char* line : {"get all", "take all", "drop all"}) {
    SCOPED_TRACE(line);
    command::Command cmd = command::New(ann, line);
    EXPECT_FALSE(bob->Process(cmd));
    EXPECT_TRUE(cmd.responseForTesting().format.empty());
    EXPECT_EQ(names(bob->List()), std::vector<std::string>{"a key"});
    EXPECT_EQ(names(hall->List({ann, bob})), std::vector<std::string>{"a lamp"});
  }
}

}  // namespace
}  // namespace tarnhold::mobile
