// Typed lines run through a player in a small world, as the game step of
// the dialogue runs them: each line of the input, cut and trimmed as the
// connection cuts and trims it, goes to Parse of a player that entered at
// the start location; a QUIT takes the player back to the menu, and the next
// line enters the world again. When the input ends, a player still in the
// world quits (as at a disconnection) and the world is put back as it was.
//
// The world: the gate (the start location, with a lamp and a bystanding
// player), the hall north of it (with a coin, a copy of the coin and a
// guard) and the loft above the hall, so crowded that nobody sees anyone
// come or go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_list.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/sender/sender.h"
#include "utils/text/text.h"
#include "utils/uid/uid.h"
#include "utils/unicode/unicode.h"

namespace {

using namespace tarnhold;

constexpr std::size_t kMaxLine = 254;  // the longest line a connection passes on

// A connection that turns each message into what the terminal would get
// (formatted, colourised, folded) and counts them.
class recordingSender final : public sender::Interface {
 public:
  std::string Prompt(std::string newPrompt) override {
    const std::lock_guard lock(mu_);
    return std::exchange(prompt_, std::move(newPrompt));
  }
  void Send(std::string_view format, const format::Values& any) override {
    const std::lock_guard lock(mu_);
    const std::string shown = text::Fold(text::Colorize(format::Format(format, any)), 80);
    if (shown.empty() && !format.empty()) __builtin_trap();
    ++sent_;
  }
  void Echo(bool) override {}
  [[nodiscard]] std::string String() const override { return "192.0.2.1:4001"; }

 private:
  std::mutex mu_;
  std::string prompt_ = ">";
  std::size_t sent_ = 0;
};

template <typename T>
std::shared_ptr<T> make(recordjar::Record r) {
  auto t = std::make_shared<T>();
  recordjar::Decoder d(r);
  t->Unmarshal(d);
  return t;
}

std::shared_ptr<player::Player> newPlayer(const std::string& name, const std::string& account) {
  return make<player::Player>({{"account", account},
                               {"password", "hash"},
                               {"salt", "salt"},
                               {"created", "Sat, 01 Jan 2022 12:00:00 UTC"},
                               {"name", name},
                               {":data:", "A player."},
                               {"aliases", unicode::ToUpper(name)}});
}

constexpr std::string_view kWorld = R"(Type: start
Ref: GATE
Name: Gate
Aliases: GATE
Exits: N:HALL

A windy gate.
%%
Type: basic
Ref: HALL
Name: Hall
Exits: S:GATE U:LOFT

A long hall.
%%
Type: basic
Ref: LOFT
Name: Loft
Exits: D:HALL

A loft full of junk.
%%
Type: item
Name: a brass lamp
Aliases: LAMP BRASS
Weight: 24
Location: GATE

A dented brass lamp.
%%
Type: item
Name: a coin
Aliases: COIN
Weight: 1
Location: HALL HALL

A worn coin.
%%
Type: item
Name: a crate
Aliases: CRATE
Weight: 1600
Location: LOFT LOFT LOFT LOFT LOFT LOFT LOFT LOFT LOFT LOFT LOFT

A heavy crate.
%%
)";

// The world and what each location held when it was made.
struct world {
  struct place {
    location::Ptr l;
    thing::Things contents;
  };
  std::vector<place> places;

  // Nothing stands in two places or is carried while it lies somewhere, and
  // whoever stands in a location knows it.
  void Check() const {
    std::unordered_set<uid::UID> seen;
    auto see = [&seen](const thing::Ptr& t) {
      if (!seen.insert(t->UniqueId()).second) __builtin_trap();
    };
    for (const place& p : places) {
      p.l->Lock();
      for (const auto& t : p.l->List()) {
        see(t);
        if (const auto* m = dynamic_cast<const mobile::Mobile*>(t.get())) {
          if (m->Locate() == nullptr || !m->Locate()->IsAlso(*p.l)) __builtin_trap();
          for (const auto& carried : m->List()) see(carried);
        }
      }
      p.l->Unlock();
    }
  }

  // Puts every location's contents back as they were.
  void Reset() const {
    for (const place& p : places) {
      p.l->Lock();
      for (const auto& t : p.l->List()) p.l->Remove(t);
      for (const auto& t : p.contents) p.l->Add(t);
      p.l->Unlock();
    }
  }
};

const world& theWorld() {
  static const world* w = [] {
    std::istringstream in{std::string(kWorld)};
    recordjar::ReadResult read = recordjar::Read(in);
    const recordjar::Refs refs = recordjar::UnmarshalJar(read.jar);
    auto* made = new world;
    for (const char* ref : {"GATE", "HALL", "LOFT"}) {
      made->places.push_back({std::dynamic_pointer_cast<location::Interface>(refs.at(ref)), {}});
    }
    // A player standing in the gate, and a guard in the hall.
    const auto bystander = newPlayer("Bea", "bystander");
    bystander->Start(std::make_shared<recordingSender>());
    const auto guard = make<mobile::Mobile>(
        {{"name", "a guard"}, {":data:", "A bored guard."}, {"aliases", "GUARD"}});
    made->places[1].l->Lock();
    made->places[1].l->Add(guard);
    made->places[1].l->Unlock();
    for (auto& p : made->places) p.contents = p.l->List();
    return made;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const log::CaptureForTesting quiet;
  (void)theWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const log::CaptureForTesting quiet;
  const world& w = theWorld();
  const auto p = newPlayer("Fuzz", "fuzzer");
  const auto sender = std::make_shared<recordingSender>();
  p->Start(sender);

  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    const std::size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf);
    in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    if (line.size() > kMaxLine) continue;  // a connection drops such a line
    line = unicode::TrimRightSpace(line);
    if (p->IsQuitting()) p->Start(sender);  // menu option 1
    p->Parse(line);
    if (!p->IsQuitting() && p->Locate() == nullptr) __builtin_trap();
  }
  w.Check();
  if (!p->IsQuitting()) p->Parse("QUIT");
  if (p->Locate() != nullptr || p->Length() != 0) __builtin_trap();
  w.Check();
  if (player::PlayerList().Length() != 1) __builtin_trap();  // the bystander
  w.Reset();
  return 0;
}
