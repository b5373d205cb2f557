#pragma once

// Start: a Basic that also enters itself in the start list when it is
// loaded, registered as the record type "start"; and the start list, from
// which new players are placed.
//
// Thread safety: the start list is written only while the world loads and
// read freely afterwards; GetStart is safe from several threads.

#include <memory>
#include <string>

#include "entities/location/basic.h"
#include "entities/location/interface.h"

namespace tarnhold::location {

class Start : public Basic {
 public:
  // Reads the location, then appends it to the start list.
  void Unmarshal(recordjar::Decoder& d) override;
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "location.Start"; }
};

// A start location chosen uniformly at random; nullptr when none was loaded.
[[nodiscard]] Ptr GetStart();
// How many start locations were loaded.
[[nodiscard]] int StartCount();

}  // namespace tarnhold::location
