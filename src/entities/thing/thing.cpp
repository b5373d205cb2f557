/*
 * Holds the state and alias matching that derived types share: Unmarshal fills the fields from a
 * record, and the alias tests and Marshal read them afterwards.
 */
#include "entities/thing/thing.h"

#include "utils/unicode/unicode.h"

namespace tarnhold::thing {

namespace {

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("thing", std::make_shared<Thing>());
  return true;
}();

}  // namespace

void Thing::Unmarshal(recordjar::Decoder& d) {
  name_ = d.String("name");
  description_ = d.String(recordjar::kData);
  aliases_ = d.KeywordList("aliases");
  // Taken anew on each call, so two things read from one record still differ in identity.
  uid_ = uid::Next();
}

void Thing::Init(recordjar::Decoder&, const recordjar::Refs&) {}

void Thing::Marshal(recordjar::Encoder& e) const {
  e.String("name", name_);
  e.String(recordjar::kData, description_);
}

bool Thing::IsAlias(std::string_view alias) const { return IsUpperAlias(unicode::ToUpper(alias)); }

bool Thing::IsUpperAlias(std::string_view upper) const {
  for (const auto& a : aliases_) {
    if (a == upper) return true;
  }
  return false;
}

std::shared_ptr<recordjar::Unmarshaler> Thing::New() const { return std::make_shared<Thing>(); }

// Throws std::bad_weak_ptr when no shared_ptr owns the thing, so a constructor cannot call it.
Ptr Thing::Self() { return shared_from_this(); }

}  // namespace tarnhold::thing
