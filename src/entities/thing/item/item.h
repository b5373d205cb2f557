#pragma once

// Item: a portable thing with a weight. Placed into containers while the
// world loads (copies of it into every further container its record names);
// answers DROP, EXAM, EXAMINE (and X), GET (and TAKE), JUNK and WEIGH for
// commands that name one of its aliases.
//
// Thread safety: an item's fields are written only while loading. Its
// handlers run inside the command cycle, under the lock of the issuer's
// location, which guards both containers they touch.

#include <memory>
#include <string>

#include "entities/thing/thing.h"
#include "utils/command/command.h"
#include "utils/units/units.h"

namespace tarnhold::item {

class Item : public thing::Thing, public virtual command::Interface {
 public:
  void Unmarshal(recordjar::Decoder& d) override;
  void Init(recordjar::Decoder& d, const recordjar::Refs& refs) override;
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "item.Item"; }

  bool Process(command::Command& cmd) override;
  // DROP, EXAM, EXAMINE, GET, JUNK, TAKE, WEIGH and X: the verbs Process
  // answers.
  [[nodiscard]] const command::Verbs* OthersVerbs() const override;
  [[nodiscard]] units::Weight weight() const { return weight_; }

 private:
  bool drop(command::Command& cmd);
  bool examine(command::Command& cmd);
  bool get(command::Command& cmd);
  bool junk(command::Command& cmd);
  bool weigh(command::Command& cmd);

  units::Weight weight_;
};

}  // namespace tarnhold::item
