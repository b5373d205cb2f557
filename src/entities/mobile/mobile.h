#pragma once

// Mobile: a thing that carries things and stands in a location. The base of
// player::Player. It answers the inventory verbs itself and, for commands it
// issued, GET (or TAKE) ALL and DROP ALL, by offering them to each thing at
// hand in turn; its other commands it passes on to what it carries and then
// to where it stands.
//
// Thread safety: a mobile (its inventory and its location link) is read and
// changed only by a task that holds the lock of the location it stands in.

#include <memory>
#include <string>

#include "entities/location/location.h"
#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/inventory/inventory.h"

namespace tarnhold::mobile {

class Mobile : public thing::Thing,
               public inventory::Inventory,
               public virtual location::Locateable,
               public virtual command::Interface {
 public:
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "mobile.Mobile"; }

  [[nodiscard]] location::Ptr Locate() const override { return location_; }
  void Relocate(location::Ptr l) override { location_ = std::move(l); }

  bool Process(command::Command& cmd) override;
  // I, INV and INVENTORY: for a command issued by another, Process answers
  // nothing else.
  [[nodiscard]] const command::Verbs* OthersVerbs() const override;

  // The most things one GET ALL, TAKE ALL or DROP ALL moves: the rest stay
  // for the next, so that in a place that holds thousands of things one
  // command's reply, and what bystanders see of it, stay a few screens long
  // and well inside what a connection may have queued.
  static constexpr int kAllAtOnce = 50;

 protected:
  bool inv(command::Command& cmd);
  // GET, TAKE or DROP with the one word ALL: the same command, as the verb
  // and the first alias of each thing, offered to each thing in turn, as if
  // the issuer had typed it for each: for GET and TAKE what lies here less
  // the issuer, in the order LOOK lists it, for DROP what is carried, in the
  // order of the inventory, up to kAllAtOnce that handle it. Things without
  // a handler or an alias are passed over, as are those that decline: none
  // answers for them. Not handled when none handled it, so that the command
  // goes on as any GET or DROP of a thing not at hand does. A thing that
  // asks for a lock ends the walk (handled: the cycle runs the command again
  // under the larger set, and the walk then goes over what is still at
  // hand). The command's words are the typed ones again afterwards.
  // REQUIRES: this mobile issued `cmd`.
  bool all(command::Command& cmd);

 private:
  location::Ptr location_;
};

}  // namespace tarnhold::mobile
