/*
 * Checks how a mobile answers the inventory command and when it hands a command on to the things
 * it carries and the place it stands in. The fixture builds the people, places and objects; a
 * Catcher, which accepts whatever command reaches it, shows by its counter and its reply how far a
 * command got. Most commands go through RunCommand, and their reply is then read from the issuer's
 * received list. Where Process is called directly, the reply is read from the command itself.
 */
#include "entities/mobile/mobile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entities/location/location.h"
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
  bool Process(command::Command& cmd) override {
    ++calls;
    cmd.Respond("caught");
    return true;
  }
  int calls = 0;
};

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Hall and Ann are made anew for each case, so received holds the reply to this one command
    // and nothing from the case before.
    const auto here = Place("Hall");
    const auto ann = Person("Ann");
    here->Add(ann);
    for (const auto& name : c.carried) ann->Add(Object(name));
    EXPECT_EQ(RunCommand(ann, c.line), 1);
    EXPECT_EQ(ann->received, std::vector<std::string>{c.want});
  }
}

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
      {"inv", kCarried, 0, "You are currently carrying:\n\ta net\n"},
      {"inv", kLyingHere, 0, "You are not carrying anything."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " " + std::to_string(c.catcher));
    const auto here = Place("Hall");
    const auto ann = Person("Ann");
    here->Add(ann);
    // The net is made even for kNone, where it is put nowhere. Its count must then stay 0, and the
    // command ends in "Eh?" because nobody took it.
    const auto catcher = NewCatcher();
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
    EXPECT_FALSE(bob->Process(cmd));
    EXPECT_TRUE(cmd.responseForTesting().format.empty());
  }

  // Through the command cycle the hall offers it to Bob, who declines.
  RunCommand(ann, "zap net");
  // Had Bob passed the command on, his net would have answered "caught". "Eh?" shows that it came
  // back from him untaken.
  EXPECT_EQ(ann->received, std::vector<std::string>{"[RED]Eh?"});
  EXPECT_EQ(net->calls, 0);
  EXPECT_TRUE(bob->received.empty());
}

TEST(MobileProcess, StandingNowhereSkipsTheLocation) {
  const auto ann = Person("Ann");
  ann->Add(Object("a lamp"));
  // Ann was added to no place, so "look" finds no taker and Process returns false. "inv" needs
  // only what she carries and is answered all the same.
  command::Command cmd = command::New(ann, "look");
  EXPECT_FALSE(ann->Process(cmd));
  command::Command inv = command::New(ann, "inv");
  EXPECT_TRUE(ann->Process(inv));
  EXPECT_EQ(inv.responseForTesting().format,
            std::vector<std::string>{"You are currently carrying:\n\ta lamp\n"});
}

}  // namespace
}  // namespace tarnhold::mobile
