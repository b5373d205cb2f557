#pragma once

// Decoder: typed reading of the properties of one Record.
//
// A Decoder is a view: it holds a pointer to the record, copies nothing, and
// sees every later change made to the record. Decoding never fails: a
// missing property or a value that does not convert writes one line to the
// server log and gives a default. The record is never changed, also not to
// fill in a default. Names are used exactly as given (callers use the lower
// case names that Read produces). Every operation, Has among them, tells
// the thread's ScopedReads, if one is installed (diagnostics.h), the name
// it asked for.
//
// Thread safety: no safer than the record it views; the record must not be
// changed by another thread while it is read.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/recordjar/recordjar.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::recordjar {

struct Pair {
  std::string first;
  std::string second;

  friend bool operator==(const Pair&, const Pair&) = default;
};

class Decoder {
 public:
  // REQUIRES: `r` outlives the decoder.
  explicit Decoder(const Record& r) : record_(&r) {}
  explicit Decoder(const Record&& r) = delete;

  [[nodiscard]] const Record& record() const { return *record_; }

  // Whether the property exists (possibly with empty text). Logs nothing.
  [[nodiscard]] bool Has(std::string_view name) const;

  // The value less leading and trailing white space; "" if missing.
  [[nodiscard]] std::string String(std::string_view name) const;
  // String of the property in upper case; "" if missing (logged as a
  // missing string).
  [[nodiscard]] std::string Keyword(std::string_view name) const;
  // The value in upper case, split at runs of white space; empty if missing.
  [[nodiscard]] std::vector<std::string> KeywordList(std::string_view name) const;
  // The value split at runs of white space, each field split at its first
  // character that is neither a letter nor a digit, which belongs to
  // neither part: "north:L2" gives {"north", "L2"}. A field without such a
  // character is logged and left out. Case is kept. Empty if missing.
  [[nodiscard]] std::vector<Pair> PairList(std::string_view name) const;
  // The value exactly as stored (not trimmed) as a decimal int32 with an
  // optional sign; 0 if missing or not such a number.
  [[nodiscard]] int32_t Int(std::string_view name) const;
  // The value exactly as stored as a time span ("1h30m"); 0 if missing or
  // invalid.
  [[nodiscard]] timefmt::Duration Duration(std::string_view name) const;
  // The value in RFC 1123 form; the current time if missing or invalid.
  [[nodiscard]] std::chrono::system_clock::time_point Time(std::string_view name) const;

 private:
  const Record* record_;
};

}  // namespace tarnhold::recordjar
