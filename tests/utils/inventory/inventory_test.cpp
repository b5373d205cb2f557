#include "utils/inventory/inventory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/command/command.h"
#include "utils/messaging/messaging.h"

namespace tarnhold::inventory {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A thing with a given identifier; the name only labels it in failures.
class Stub : public virtual thing::Interface {
 public:
  Stub(uid::UID id, std::string name) : id_(id), name_(std::move(name)) {}
  [[nodiscard]] std::vector<std::string> Aliases() const override { return {}; }
  [[nodiscard]] std::string Description() const override { return ""; }
  [[nodiscard]] bool IsAlias(std::string_view) const override { return false; }
  [[nodiscard]] std::string Name() const override { return name_; }
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }

 private:
  uid::UID id_;
  std::string name_;
};

// A thing that handles commands: it notes every offer in `offers` and
// answers `handles`, after running `onOffer` if there is one. `verbs`, if
// given, are the only verbs it may act on for others.
class Handler : public Stub, public command::Interface {
 public:
  Handler(uid::UID id, std::string name, bool handles, std::vector<std::string>* offers,
          const command::Verbs* verbs = nullptr)
      : Stub(id, std::move(name)), handles_(handles), offers_(offers), verbs_(verbs) {}
  bool Process(command::Command&) override {
    offers_->push_back(Name());
    if (onOffer) onOffer();
    return handles_;
  }
  [[nodiscard]] const command::Verbs* OthersVerbs() const override { return verbs_; }
  std::function<void()> onOffer;

 private:
  bool handles_;
  std::vector<std::string>* offers_;
  const command::Verbs* verbs_;
};

constexpr std::string_view kGetVerbs[] = {"GET", "DROP"};
constexpr command::Verbs kGet{kGetVerbs};
constexpr std::string_view kWhoVerbs[] = {"WHO", "GET"};
constexpr command::Verbs kWho{kWhoVerbs};

std::vector<std::string> Names(const thing::Things& things) {
  std::vector<std::string> out;
  for (const auto& t : things) out.push_back(t->Name());
  return out;
}

class InventoryTest : public ::testing::Test {
 protected:
  const thing::Ptr a_ = std::make_shared<Stub>(1, "A");
  const thing::Ptr b_ = std::make_shared<Stub>(2, "B");
  const thing::Ptr c_ = std::make_shared<Stub>(3, "C");
  // Not held by any inventory below.
  const thing::Ptr d_ = std::make_shared<Stub>(4, "D");
  // Another object that reports A's identifier: the same thing as A.
  const thing::Ptr alsoA_ = std::make_shared<Stub>(1, "A'");
};

TEST_F(InventoryTest, AddKeepsOneEntryPerThingWhereItFirstStood) {
  Inventory inv;
  EXPECT_EQ(inv.Length(), 0);
  inv.Add(a_);
  inv.Add(b_);
  inv.Add(a_);
  inv.Add(alsoA_);
  inv.Add(nullptr);
  EXPECT_EQ(inv.Length(), 2);
  EXPECT_THAT(Names(inv.List()), ElementsAre("A", "B"));

  EXPECT_TRUE(inv.Contains(a_));
  EXPECT_TRUE(inv.Contains(alsoA_));
  EXPECT_FALSE(inv.Contains(c_));
  EXPECT_FALSE(inv.Contains(nullptr));

  // Removing through the other object removes the one entry.
  inv.Remove(alsoA_);
  EXPECT_FALSE(inv.Contains(a_));
  EXPECT_THAT(Names(inv.List()), ElementsAre("B"));
}

TEST_F(InventoryTest, RemoveClosesTheGap) {
  struct {
    std::string label;
    thing::Ptr removed;
    std::vector<std::string> want;
  } cases[] = {
      {"first", a_, {"B", "C"}},
      {"middle", b_, {"A", "C"}},
      {"last", c_, {"A", "B"}},
      {"not held", d_, {"A", "B", "C"}},
      {"no object", nullptr, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Inventory inv;
    inv.Add(a_);
    inv.Add(b_);
    inv.Add(c_);
    inv.Remove(c.removed);
    EXPECT_THAT(Names(inv.List()), c.want);
    EXPECT_EQ(inv.Length(), static_cast<int>(c.want.size()));
  }
}

TEST_F(InventoryTest, EmptiedInventoryReleasesItsStorageAndWorksAgain) {
  Inventory inv;
  EXPECT_EQ(inv.capacityForTesting(), 0u);
  inv.Add(a_);
  inv.Add(b_);
  inv.Remove(a_);
  EXPECT_GT(inv.capacityForTesting(), 0u);
  inv.Remove(b_);
  EXPECT_EQ(inv.Length(), 0);
  EXPECT_EQ(inv.capacityForTesting(), 0u);
  EXPECT_THAT(inv.List(), IsEmpty());
  EXPECT_FALSE(inv.Contains(b_));

  inv.Add(b_);
  inv.Add(a_);
  EXPECT_THAT(Names(inv.List()), ElementsAre("B", "A"));
}

TEST_F(InventoryTest, ListLeavesOutEachOmittedThingOnce) {
  struct {
    std::string label;
    thing::Things omit;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing omitted", {}, {"A", "B", "C"}},
      {"one held", {b_}, {"A", "C"}},
      {"not held", {d_}, {"A", "B", "C"}},
      {"twice", {b_, b_}, {"A", "C"}},
      {"by identifier", {alsoA_}, {"B", "C"}},
      {"in another order", {c_, d_, a_}, {"B"}},
      {"all", {a_, b_, c_}, {}},
      {"no object", {nullptr, b_}, {"A", "C"}},
  };
  Inventory inv;
  inv.Add(a_);
  inv.Add(b_);
  inv.Add(c_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const thing::Things before = c.omit;
    EXPECT_THAT(Names(inv.List(c.omit)), c.want);
    EXPECT_EQ(c.omit, before);
  }
  EXPECT_THAT(Names(inv.List()), ElementsAre("A", "B", "C"));
  EXPECT_THAT(Inventory().List({a_}), IsEmpty());
}

TEST_F(InventoryTest, ListIsACopy) {
  Inventory inv;
  inv.Add(a_);
  inv.Add(b_);
  // Walking the list while emptying the inventory, as a location does when
  // a quitting player drops everything.
  const thing::Things list = inv.List();
  for (const auto& t : list) inv.Remove(t);
  EXPECT_THAT(Names(list), ElementsAre("A", "B"));
  EXPECT_EQ(inv.Length(), 0);
}

// A long run of adds and removes, some of them through a second object with
// the same identifier, checked after every step against a plain list kept
// the simple way: order, membership and length stay right however the
// removed entries are tidied away, and an emptied inventory starts again
// from nothing.
TEST(InventoryModelTest, AgreesWithAPlainListOverManyChanges) {
  constexpr int kThings = 40;
  thing::Things things, twins;
  for (int i = 0; i < kThings; ++i) {
    const auto id = static_cast<uid::UID>(i + 1);
    things.push_back(std::make_shared<Stub>(id, "T" + std::to_string(i)));
    twins.push_back(std::make_shared<Stub>(id, "T" + std::to_string(i) + "'"));
  }
  Inventory inv;
  std::vector<int> model;  // the held things, in order
  const auto check = [&](int i) {
    std::vector<int> got;
    for (const auto& entry : inv.List()) got.push_back(static_cast<int>(entry->UniqueId() - 1));
    ASSERT_EQ(got, model);
    ASSERT_EQ(inv.Length(), static_cast<int>(model.size()));
    ASSERT_EQ(inv.Contains(twins[i]), std::find(model.begin(), model.end(), i) != model.end());
    if (model.empty()) {
      ASSERT_EQ(inv.capacityForTesting(), 0u);
    }
  };
  unsigned state = 12345;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    state = state * 1103515245u + 12345u;
    const int i = static_cast<int>((state >> 8) % kThings);
    const thing::Ptr& t = (state >> 20) % 3 == 0 ? twins[i] : things[i];
    const auto held = std::find(model.begin(), model.end(), i);
    // Phases that mostly add and phases that mostly remove.
    const unsigned addPercent = (step / 250) % 2 == 0 ? 80 : 20;
    if ((state >> 16) % 100 < addPercent) {
      inv.Add(t);
      if (held == model.end()) model.push_back(i);
    } else {
      inv.Remove(t);
      if (held != model.end()) model.erase(held);
    }
    ASSERT_NO_FATAL_FAILURE(check(i));
    // At the end of each removing phase the rest is taken out from the
    // front, as a quitting player's pack is emptied.
    if (step % 500 == 499) {
      for (const auto& entry : inv.List()) {
        inv.Remove(entry);
        model.erase(model.begin());
        ASSERT_NO_FATAL_FAILURE(check(static_cast<int>(entry->UniqueId() - 1)));
      }
    }
  }
}

TEST(InventoryProcessTest, OffersTheCommandInOrderUntilOneHandlesIt) {
  struct Held {
    std::string name;
    bool handles;
  };
  struct {
    std::string label;
    std::vector<Held> held;
    bool want;
    std::vector<std::string> offered;
  } cases[] = {
      {"empty", {}, false, {}},
      {"none handles", {{"A", false}, {"B", false}}, false, {"A", "B"}},
      {"first of two wins", {{"A", true}, {"B", true}}, true, {"A"}},
      {"later one handles", {{"A", false}, {"B", true}, {"C", true}}, true, {"A", "B"}},
      // The issuer's identifier is 100: it is skipped even though it would
      // handle the command.
      {"issuer skipped", {{"ISSUER", true}, {"B", false}}, false, {"B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> offered;
    Inventory inv;
    uid::UID next = 1;
    for (const auto& h : c.held) {
      const uid::UID id = h.name == "ISSUER" ? 100 : next++;
      inv.Add(std::make_shared<Handler>(id, h.name, h.handles, &offered));
    }
    command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "get lamp");
    EXPECT_EQ(inv.Process(cmd), c.want);
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(InventoryProcessTest, PassesOverThingsThatAreNoHandlers) {
  std::vector<std::string> offered;
  Inventory inv;
  inv.Add(std::make_shared<Stub>(1, "rock"));
  inv.Add(std::make_shared<Handler>(2, "lamp", true, &offered));
  command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "get lamp");
  EXPECT_TRUE(inv.Process(cmd));
  EXPECT_THAT(offered, ElementsAre("lamp"));

  Inventory stones;
  stones.Add(std::make_shared<Stub>(3, "stone"));
  EXPECT_FALSE(stones.Process(cmd));
}

TEST(InventoryProcessTest, OffersTheEntriesHeldWhenItBegan) {
  std::vector<std::string> offered;
  Inventory inv;
  const auto a = std::make_shared<Handler>(1, "A", false, &offered);
  const auto b = std::make_shared<Handler>(2, "B", false, &offered);
  const auto c = std::make_shared<Handler>(3, "C", false, &offered);
  inv.Add(a);
  inv.Add(b);
  // A takes B out and puts C in; B is still offered, C is not.
  a->onOffer = [&] {
    inv.Remove(b);
    inv.Add(c);
  };
  command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "look");
  EXPECT_FALSE(inv.Process(cmd));
  EXPECT_THAT(offered, ElementsAre("A", "B"));
  EXPECT_THAT(Names(inv.List()), ElementsAre("A", "C"));
}

// Handlers of three kinds, interleaved: each command is offered, in the
// order the handlers were added, to exactly those whose verbs hold it, and
// to the ones without a verb set always.
TEST(InventoryProcessTest, OffersOnlyHandlersWhoseVerbsHoldTheCommandInInsertionOrder) {
  std::vector<std::string> offered;
  Inventory inv;
  const struct {
    const char* name;
    const command::Verbs* verbs;
  } held[] = {{"g1", &kGet}, {"w1", &kWho}, {"any1", nullptr}, {"g2", &kGet},
              {"w2", &kWho}, {"g3", &kGet}, {"any2", nullptr}};
  uid::UID id = 1;
  for (const auto& h : held) {
    inv.Add(std::make_shared<Handler>(id++, h.name, false, &offered, h.verbs));
  }
  const struct {
    const char* line;
    std::vector<std::string> offered;
  } cases[] = {
      {"look", {"any1", "any2"}},
      {"who", {"w1", "any1", "w2", "any2"}},
      {"drop lamp", {"g1", "any1", "g2", "g3", "any2"}},
      {"get lamp", {"g1", "w1", "any1", "g2", "w2", "g3", "any2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    offered.clear();
    command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), c.line);
    EXPECT_FALSE(inv.Process(cmd));
    EXPECT_EQ(offered, c.offered);
  }

  // Taking a kind out entirely and putting one back keeps the rest in order.
  for (uid::UID gone : {1, 4, 6}) inv.Remove(std::make_shared<Stub>(gone, ""));
  inv.Add(std::make_shared<Handler>(50, "g4", false, &offered, &kGet));
  offered.clear();
  command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "get lamp");
  EXPECT_FALSE(inv.Process(cmd));
  EXPECT_THAT(offered, ElementsAre("w1", "any1", "w2", "any2", "g4"));
}

// The inventory may hold the only reference to what a handler takes out,
// the handler itself included: everything the offering began with is still
// offered, alive, and freed once the offering is over.
TEST(InventoryProcessTest, WhatAHandlerTakesOutStaysAliveUntilTheOfferingEnds) {
  std::vector<std::string> offered;
  Inventory inv;
  std::weak_ptr<Handler> a, b, c;
  {
    auto sa = std::make_shared<Handler>(1, "A", false, &offered);
    auto sb = std::make_shared<Handler>(2, "B", false, &offered, &kGet);
    auto sc = std::make_shared<Handler>(3, "C", true, &offered);
    a = sa;
    b = sb;
    c = sc;
    // A takes out itself and B, and fills the inventory with others so that
    // its storage grows and the holes are closed.
    sa->onOffer = [&inv, &offered] {
      inv.Remove(std::make_shared<Stub>(1, ""));
      inv.Remove(std::make_shared<Stub>(2, ""));
      for (uid::UID id = 10; id < 200; ++id) {
        inv.Add(std::make_shared<Handler>(id, "new", true, &offered, &kGet));
      }
    };
    // B checks, when offered, that A is still alive.
    sb->onOffer = [&a, &offered] { offered.push_back(a.expired() ? "A freed" : "A alive"); };
    inv.Add(sa);
    inv.Add(sb);
    inv.Add(sc);
  }
  command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "get lamp");
  EXPECT_TRUE(inv.Process(cmd));
  EXPECT_THAT(offered, ElementsAre("A", "B", "A alive", "C"));
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(b.expired());
  EXPECT_FALSE(c.expired());
  EXPECT_EQ(inv.Length(), 191);
}

// A handler that offers another command (to this inventory or another)
// while it is being offered one: each offering keeps its own snapshot.
TEST(InventoryProcessTest, NestedOfferingsKeepTheirOwnSnapshots) {
  std::vector<std::string> offered;
  Inventory inv, other;
  const auto outer = std::make_shared<Handler>(1, "outer", false, &offered);
  const auto last = std::make_shared<Handler>(2, "last", false, &offered);
  inv.Add(outer);
  inv.Add(last);
  for (uid::UID id = 10; id < 100; ++id) {
    other.Add(std::make_shared<Handler>(id, "o", false, &offered));
  }
  int depth = 0;
  outer->onOffer = [&] {
    if (depth++ > 0) return;
    command::Command inner = command::New(std::make_shared<Stub>(100, "issuer"), "look");
    EXPECT_FALSE(other.Process(inner));
    // Again into this inventory: outer is offered once more (and stops
    // there), then last.
    EXPECT_FALSE(inv.Process(inner));
  };
  command::Command cmd = command::New(std::make_shared<Stub>(100, "issuer"), "look");
  EXPECT_FALSE(inv.Process(cmd));
  std::vector<std::string> want = {"outer"};
  want.insert(want.end(), 90, "o");
  want.insert(want.end(), {"outer", "last", "last"});
  EXPECT_EQ(offered, want);
}

// Things that note in `log` what is delivered to them, then run onReceive.
class Responding : public Stub, public messaging::Responder {
 public:
  Responding(uid::UID id, std::string name, std::vector<std::string>* log)
      : Stub(id, std::move(name)), log_(log) {}
  void Respond(std::string_view format, const format::Values& any) override {
    log_->push_back(Name() + " is sent " + std::string(format) +
                    (any.empty() ? "" : " with values"));
    if (onReceive) onReceive();
  }
  std::function<void()> onReceive;

 protected:
  std::vector<std::string>* log_;
};

class Broadcasting : public Stub, public messaging::Broadcaster {
 public:
  Broadcasting(uid::UID id, std::string name, std::vector<std::string>* log)
      : Stub(id, std::move(name)), log_(log) {}
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override {
    log_->push_back(Name() + " is handed " + std::string(format) + " with " +
                    std::to_string(any.size()) + " values, omitting " +
                    std::to_string(omit.size()));
  }

 private:
  std::vector<std::string>* log_;
};

// Both: a Responder first, as a player is.
class Both : public Responding, public messaging::Broadcaster {
 public:
  using Responding::Responding;
  void Broadcast(const thing::Things&, std::string_view, const format::Values&) override {
    log_->push_back(Name() + " is handed the broadcast");
  }
};

TEST(InventoryDeliverTest, DeliversInOrderLeavingOutEachOmittedThingOnce) {
  std::vector<std::string> log;
  const auto a = std::make_shared<Responding>(1, "A", &log);
  const auto b = std::make_shared<Stub>(2, "B");
  const auto c = std::make_shared<Broadcasting>(3, "C", &log);
  const auto d = std::make_shared<Both>(4, "D", &log);
  const auto e = std::make_shared<Responding>(5, "E", &log);
  const thing::Ptr alsoA = std::make_shared<Stub>(1, "A'");
  const thing::Ptr stranger = std::make_shared<Stub>(9, "X");
  const std::string toA = "A is sent msg", toD = "D is sent msg", toE = "E is sent msg";
  struct {
    std::string label;
    thing::Things omit;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing omitted", {}, {toA, "C is handed fmt with 1 values, omitting 0", toD, toE}},
      {"one", {d}, {toA, "C is handed fmt with 1 values, omitting 1", toE}},
      {"by identifier, twice, with no object and a stranger",
       {alsoA, nullptr, alsoA, stranger},
       {"C is handed fmt with 1 values, omitting 4", toD, toE}},
      {"all but one, out of order", {e, d, b, a}, {"C is handed fmt with 1 values, omitting 4"}},
  };
  Inventory inv;
  for (const thing::Ptr& t : thing::Things{a, b, c, d, e}) inv.Add(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    inv.Deliver(c.omit, "msg", "fmt", {format::Value(1)});
    EXPECT_EQ(log, c.want);
  }
  // Taken out: no longer delivered to, even where its entry left a hole.
  inv.Remove(a);
  log.clear();
  inv.Deliver({}, "msg", "fmt", {});
  EXPECT_THAT(log, ElementsAre("C is handed fmt with 0 values, omitting 0", toD, toE));
}

// A receiver that changes the inventory while it is delivered to: the
// delivery goes on to what was held when it began, and what was taken out
// stays alive until it ends.
TEST(InventoryDeliverTest, WhatAReceiverChangesDoesNotChangeTheDelivery) {
  std::vector<std::string> log;
  Inventory inv;
  std::weak_ptr<Responding> b;
  {
    const auto sa = std::make_shared<Responding>(1, "A", &log);
    const auto sb = std::make_shared<Responding>(2, "B", &log);
    const auto sc = std::make_shared<Responding>(3, "C", &log);
    b = sb;
    sa->onReceive = [&inv, &log] {
      inv.Remove(std::make_shared<Stub>(2, ""));
      inv.Remove(std::make_shared<Stub>(3, ""));
      for (uid::UID id = 10; id < 200; ++id) {
        inv.Add(std::make_shared<Responding>(id, "new", &log));
      }
    };
    sc->onReceive = [&b, &log] { log.push_back(b.expired() ? "B freed" : "B alive"); };
    inv.Add(sa);
    inv.Add(sb);
    inv.Add(sc);
  }
  inv.Deliver({}, "msg", "fmt", {});
  EXPECT_THAT(log, ElementsAre("A is sent msg", "B is sent msg", "C is sent msg", "B alive"));
  EXPECT_TRUE(b.expired());
  EXPECT_EQ(inv.Length(), 191);
}

}  // namespace
}  // namespace tarnhold::inventory
