/*
 * Loads items from records, puts them into the containers they name, and answers commands aimed at
 * them. A registered prototype starts the loading: New makes an empty item, Unmarshal fills it
 * from the record, and Init places it with the help of the refs. Process picks a handler by verb;
 * get and drop move the item between the issuer's location and the issuer's own inventory, while
 * the others only send text. A false result means the command was not answered here.
 */
#include "entities/thing/item/item.h"

#include "entities/location/location.h"
#include "utils/inventory/inventory.h"
#include "utils/log/log.h"
#include "utils/recordjar/cast.h"

namespace tarnhold::item {

namespace {

// The initialiser runs during static initialisation, so the "item" type is registered without an
// explicit call.
[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("item", std::make_shared<Item>());
  return true;
}();

// Every verb that Process looks at.
constexpr std::string_view kVerbs[] = {"DROP", "EXAM", "EXAMINE", "GET",
                                       "JUNK", "TAKE", "WEIGH",   "X"};
constexpr command::Verbs kOthersVerbs{kVerbs};

}  // namespace

const command::Verbs* Item::OthersVerbs() const { return &kOthersVerbs; }

void Item::Unmarshal(recordjar::Decoder& d) {
  weight_ = units::Weight(d.Int("weight"));
  Thing::Unmarshal(d);
}

void Item::Init(recordjar::Decoder& d, const recordjar::Refs& refs) {
  const std::vector<std::string> locations = d.KeywordList("location");
  for (std::size_t x = 0; x < locations.size(); ++x) {
    const std::string& location = locations[x];
    const auto it = refs.find(location);
    if (it == refs.end()) {
      TLOG("Cannot add %q to %q: Ref not found", Name(), location);
      continue;
    }
    auto* container = recordjar::CachedCast<inventory::Interface>(it->second.get());
    if (container == nullptr) {
      TLOG("Cannot add %q to %q: Not an inventory", Name(), location);
      continue;
    }
    // This object itself goes into the first container, and a fresh copy into each later one: for
    // locations A, B and C, the item lands in A and two copies in B and C.
    if (x == 0) {
      container->Add(Self());
    } else {
      auto copy = std::make_shared<Item>();
      // Fills the copy from the same record. The copy gets no Init of its own, as that would run
      // this placement loop again.
      copy->Unmarshal(d);
      container->Add(copy);
    }
    TLOG("Added %s to %s", Name(), location);
  }
}

std::shared_ptr<recordjar::Unmarshaler> Item::New() const { return std::make_shared<Item>(); }

bool Item::Process(command::Command& cmd) {
  // The target is upper-cased when the line is parsed.
  if (!IsUpperAlias(cmd.Target)) return false;
  const std::string& verb = cmd.Verb;
  if (verb == "DROP") return drop(cmd);
  if (verb == "EXAM" || verb == "EXAMINE" || verb == "X") return examine(cmd);
  if (verb == "GET" || verb == "TAKE") return get(cmd);
  if (verb == "JUNK") return junk(cmd);
  if (verb == "WEIGH") return weigh(cmd);
  return false;
}

bool Item::get(command::Command& cmd) {
  auto* locateable = dynamic_cast<location::Locateable*>(cmd.Issuer.get());
  auto* pack = dynamic_cast<inventory::Interface*>(cmd.Issuer.get());
  if (locateable == nullptr || pack == nullptr) return false;
  const location::Ptr where = locateable->Locate();
  // Holding this reference keeps the item alive between leaving one container and entering the
  // other.
  const thing::Ptr self = Self();
  // Only an item lying where the issuer stands can be picked up; this is settled before anything
  // is moved.
  if (!where || !where->Contains(self)) return false;
  where->Remove(self);
  cmd.Broadcast({cmd.Issuer}, "You see %s pick up %s.", {cmd.Issuer->Name(), Name()});
  pack->Add(self);
  cmd.Respond("You pickup %s.", {Name()});
  return true;
}

bool Item::drop(command::Command& cmd) {
  // Gives true because the issuer has been answered, unlike the plain false below for an item that
  // is not carried.
  const auto nowhereToDrop = [&] {
    cmd.Respond("You don't see anywhere to drop %s.", {Name()});
    cmd.Broadcast({cmd.Issuer}, "You see %s try and drop %s.", {cmd.Issuer->Name(), Name()});
    return true;
  };
  auto* locateable = dynamic_cast<location::Locateable*>(cmd.Issuer.get());
  if (locateable == nullptr) return nowhereToDrop();
  auto* pack = dynamic_cast<inventory::Interface*>(cmd.Issuer.get());
  const thing::Ptr self = Self();
  if (pack == nullptr || !pack->Contains(self)) return false;
  // An issuer who stands nowhere has no floor to drop onto: the item stays
  // in the pack rather than vanishing from the world.
  const location::Ptr where = locateable->Locate();
  if (!where) return nowhereToDrop();
  pack->Remove(self);
  cmd.Respond("You drop %s.", {Name()});
  cmd.Broadcast({cmd.Issuer}, "You see %s drop %s.", {cmd.Issuer->Name(), Name()});
  where->Add(self);
  return true;
}

bool Item::examine(command::Command& cmd) {
  cmd.Respond("You examine %s. %s", {Name(), Description()});
  cmd.Broadcast({cmd.Issuer}, "You see %s study %s.", {cmd.Issuer->Name(), Name()});
  return true;
}

bool Item::weigh(command::Command& cmd) {
  // The weight goes only into the issuer's reply; the broadcast leaves it out.
  cmd.Respond("You estimate %s to weigh about %s.", {Name(), weight_.String()});
  cmd.Broadcast({cmd.Issuer}, "You see %s estimate the weight of %s.",
                {cmd.Issuer->Name(), Name()});
  return true;
}

bool Item::junk(command::Command& cmd) {
  cmd.Respond("Junk not implemented yet.");
  return true;
}

}  // namespace tarnhold::item
