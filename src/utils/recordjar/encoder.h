#pragma once

// Encoder: typed storing of properties into one Record.
//
// An Encoder is a view: it holds a pointer to the record and every store
// changes the record itself, replacing any earlier value of the name. Names
// are used exactly as given; callers use lower case names so that the
// record reads back alike (Read lower-cases names).
//
// Thread safety: no safer than the record it views.

#include <chrono>
#include <string_view>

#include "utils/recordjar/recordjar.h"

namespace tarnhold::recordjar {

class Encoder {
 public:
  // REQUIRES: `r` outlives the encoder.
  explicit Encoder(Record& r) : record_(&r) {}

  [[nodiscard]] Record& record() const { return *record_; }

  // Stores `value` less leading and trailing white space.
  void String(std::string_view name, std::string_view value) const;
  // Stores `value` less leading and trailing white space, in upper case.
  void Keyword(std::string_view name, std::string_view value) const;
  // Stores `t` in UTC in RFC 1123 form, to the second.
  void Time(std::string_view name, std::chrono::system_clock::time_point t) const;

 private:
  Record* record_;
};

}  // namespace tarnhold::recordjar
