#include "utils/command/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/command/command.h"
#include "utils/format/format.h"
#include "utils/messaging/messaging.h"

namespace tarnhold::command {
namespace {

using ::testing::ElementsAre;

// Everything that happens in one run, in order: locks taken and released,
// handler calls and deliveries to the issuer.
using Journal = std::vector<std::string>;

class JournalLock : public uid::UIDLocker {
 public:
  JournalLock(uid::UID id, Journal& journal) : id_(id), journal_(journal) {}
  void Lock() override { journal_.push_back("lock " + std::to_string(id_)); }
  void Unlock() override { journal_.push_back("unlock " + std::to_string(id_)); }
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }

 private:
  uid::UID id_;
  Journal& journal_;
};

class Issuer : public virtual thing::Interface,
               public messaging::Responder,
               public messaging::Broadcaster {
 public:
  explicit Issuer(Journal& journal) : journal_(journal) {}
  [[nodiscard]] std::vector<std::string> Aliases() const override { return {}; }
  [[nodiscard]] std::string Description() const override { return ""; }
  [[nodiscard]] bool IsAlias(std::string_view) const override { return false; }
  [[nodiscard]] std::string Name() const override { return "issuer"; }
  [[nodiscard]] uid::UID UniqueId() const override { return 100; }
  void Respond(std::string_view format, const format::Values& any) override {
    journal_.push_back("respond " + format::Format(format, any));
  }
  void Broadcast(const thing::Things&, std::string_view format,
                 const format::Values& any) override {
    journal_.push_back("broadcast " + format::Format(format, any));
  }

 private:
  Journal& journal_;
};

// A command whose lock set holds 5 and 9, as a caller leaves it (the flag
// that adding them set is still up), and a lock 7 that a handler may ask
// for.
struct Scene {
  Journal journal;
  std::shared_ptr<JournalLock> five = std::make_shared<JournalLock>(5, journal);
  std::shared_ptr<JournalLock> seven = std::make_shared<JournalLock>(7, journal);
  std::shared_ptr<JournalLock> nine = std::make_shared<JournalLock>(9, journal);
  Command cmd = New(std::make_shared<Issuer>(journal), "dance");

  Scene() {
    cmd.AddLock(five);
    cmd.AddLock(nine);
  }
};

TEST(CycleTest, RunsUnderTheLockSetAndFlushesBeforeReleasing) {
  struct {
    std::string name;
    // Called with the scene and the number of the attempt, from 1.
    std::function<bool(Scene&, int)> handle;
    Journal want;
  } cases[] = {
      {"nobody takes it",
       [](Scene& s, int) {
         s.journal.push_back("handle");
         return false;
       },
       {"lock 9", "lock 5", "handle", "respond [RED]Eh?", "unlock 5", "unlock 9"}},
      {"taken with a reply and a broadcast",
       [](Scene& s, int) {
         s.journal.push_back("handle");
         s.cmd.Respond("You dance.");
         s.cmd.Broadcast({}, "%s dances.", {"Ann"});
         return true;
       },
       {"lock 9", "lock 5", "handle", "respond You dance.", "broadcast Ann dances.", "unlock 5",
        "unlock 9"}},
      {"taken without output",
       [](Scene& s, int) {
         s.journal.push_back("handle");
         return true;
       },
       {"lock 9", "lock 5", "handle", "unlock 5", "unlock 9"}},
      // The first attempt asks for 7, gives everything back and buffers
      // nothing more: no "Eh?" although it did not take the command. Its
      // reply waits in the buffer for the last attempt's flush.
      {"a lock added: the next attempt takes the larger set",
       [](Scene& s, int attempt) {
         s.journal.push_back("handle " + std::to_string(attempt));
         if (attempt == 1) {
           s.cmd.Respond("first");
           s.cmd.AddLock(s.seven);
           return false;
         }
         s.cmd.Respond("second");
         return true;
       },
       {"lock 9", "lock 5", "handle 1", "unlock 5", "unlock 9", "lock 9", "lock 7", "lock 5",
        "handle 2", "respond first[WHITE]\nsecond", "unlock 5", "unlock 7", "unlock 9"}},
      {"a lock already held adds nothing",
       [](Scene& s, int attempt) {
         s.journal.push_back("handle " + std::to_string(attempt));
         s.cmd.AddLock(s.five);
         return false;
       },
       {"lock 9", "lock 5", "handle 1", "respond [RED]Eh?", "unlock 5", "unlock 9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    int attempts = 0;
    command::Run(s.cmd, [&](Command&) { return c.handle(s, ++attempts); });
    EXPECT_EQ(s.journal, c.want);
  }
}

TEST(CycleTest, LocksAreReleasedWhenAHandlerThrows) {
  Scene s;
  EXPECT_THROW(command::Run(s.cmd, [](Command&) -> bool { throw std::runtime_error("broken"); }),
               std::runtime_error);
  EXPECT_THAT(s.journal, ElementsAre("lock 9", "lock 5", "unlock 5", "unlock 9"));
}

}  // namespace
}  // namespace tarnhold::command
