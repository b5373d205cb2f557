#pragma once

// Mobile: a thing that carries things and stands in a location. The base of
// player::Player. It answers the inventory verbs itself and, for commands it
// issued, passes them on to what it carries and then to where it stands.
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
  // INV and INVENTORY: for a command issued by another, Process answers
  // nothing else.
  [[nodiscard]] const command::Verbs* OthersVerbs() const override;

 protected:
  bool inv(command::Command& cmd);

 private:
  location::Ptr location_;
};

}  // namespace tarnhold::mobile
