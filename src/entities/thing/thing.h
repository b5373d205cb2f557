#pragma once

// Thing: what everything in the world is built on: a name, a description,
// upper-case aliases and a unique identifier. Items, locations, mobiles and
// players each embed exactly one Thing (by public inheritance) and expose
// its operations unchanged.
//
// Thread safety: a Thing's fields are written only by Unmarshal, before the
// thing is shared, and only read afterwards.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entities/is/is.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/uid/uid.h"

namespace tarnhold::thing {

// The thing interface.
class Interface : public virtual uid::Interface, public virtual is::Nameable {
 public:
  // A new copy of the aliases; changing it never changes the thing.
  [[nodiscard]] virtual std::vector<std::string> Aliases() const = 0;
  [[nodiscard]] virtual std::string Description() const = 0;
  // Whether `alias`, upper-cased, is one of the aliases. The name is never
  // consulted.
  [[nodiscard]] virtual bool IsAlias(std::string_view alias) const = 0;
};

using Ptr = std::shared_ptr<Interface>;
// A list of shared references to things: inventory contents, omit lists.
using Things = std::vector<Ptr>;

class Thing : public virtual Interface,
              public virtual recordjar::Unmarshaler,
              public std::enable_shared_from_this<Thing> {
 public:
  Thing() = default;

  void Unmarshal(recordjar::Decoder& d) override;
  void Init(recordjar::Decoder& d, const recordjar::Refs& refs) override;
  void Marshal(recordjar::Encoder& e) const;

  [[nodiscard]] std::string Name() const override { return name_; }
  [[nodiscard]] std::string Description() const override { return description_; }
  [[nodiscard]] std::vector<std::string> Aliases() const override { return aliases_; }
  [[nodiscard]] bool IsAlias(std::string_view alias) const override;
  // IsAlias for an alias that is upper-cased already, such as a command's
  // nouns: the same answer without upper-casing it again (upper-casing an
  // upper-cased text changes nothing).
  [[nodiscard]] bool IsUpperAlias(std::string_view upper) const;
  [[nodiscard]] uid::UID UniqueId() const override { return uid_; }

  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "thing.Thing"; }
  // The name, as Name gives it (a class that names itself otherwise is
  // shown by its own Name).
  [[nodiscard]] std::string DisplayName() const override { return Name(); }

  // This thing as a shared thing reference. REQUIRES: owned by a shared_ptr.
  [[nodiscard]] Ptr Self();

 private:
  std::string name_;
  std::string description_;
  std::vector<std::string> aliases_;
  uid::UID uid_ = 0;
};

}  // namespace tarnhold::thing
