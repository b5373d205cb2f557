#pragma once

// The record jar: the one text format of the server's data files.
//
//   // A comment
//       Name: Curious Brass Lattice
//    Aliases: LATTICE
//
//   This is a finely crafted, intricate lattice of fine brass wires.
//   %%
//
// A jar is a sequence of records separated by "%%" lines. A record holds
// header lines "name: value" (a line without a name continues the property
// named last) and, after a blank line, one block of free text, stored under
// the reserved name ":data:". Values are plain text: reading and writing
// never convert, unquote or escape them; typed access is in decoder.h and
// encoder.h.
//
// Thread safety: Read and Write share no state and may run at once on
// different streams. A Record or RecordJar has no lock: whoever holds one
// must not let two threads change it at once.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error/error.h"
#include "utils/format/format.h"

namespace tarnhold::recordjar {

// The name under which a record holds its free-text block. No header line
// can produce it: a header name never contains a colon.
inline constexpr std::string_view kData = ":data:";

// A map from property name to text. Names read from a file are lower case;
// names are otherwise used exactly as given. Each record owns its storage.
// The properties are kept as one vector sorted by name (a record holds a
// handful): a record costs one allocation for its table instead of one per
// property, and a lookup is a short binary search.
class Record {
 public:
  using value_type = std::pair<std::string, std::string>;
  using Map = std::vector<value_type>;
  using const_iterator = Map::const_iterator;

  Record() = default;
  // A name given twice keeps its first value.
  Record(std::initializer_list<value_type> properties);
  explicit Record(Map properties);

  // The value of `name`, or nullptr when the record has no such property.
  // The pointer stays valid until a property is added, or the record is
  // assigned to or goes away.
  [[nodiscard]] const std::string* Find(std::string_view name) const;
  [[nodiscard]] std::string* Find(std::string_view name);
  [[nodiscard]] bool Has(std::string_view name) const;
  // Stores `value` under `name`, replacing any earlier value.
  void Set(std::string_view name, std::string value);
  // The value of `name`, created empty if missing.
  std::string& operator[](std::string_view name);

  [[nodiscard]] std::size_t size() const { return properties_.size(); }
  [[nodiscard]] bool empty() const { return properties_.empty(); }
  // In byte order of the names.
  [[nodiscard]] const_iterator begin() const { return properties_.begin(); }
  [[nodiscard]] const_iterator end() const { return properties_.end(); }

  friend bool operator==(const Record&, const Record&) = default;

 private:
  // The first property whose name is not less than `name`.
  [[nodiscard]] Map::const_iterator lowerBound(std::string_view name) const;

  Map properties_;
};

// The records of one file, in file order.
using RecordJar = std::vector<Record>;

// Properties whose values never appear in a dump made by FormatValue: a
// player's password hash and salt.
inline constexpr std::string_view kSecretProperties[] = {"password", "salt"};

// The complete notation of a record or jar (what %#v prints), with names
// sorted and names and values quoted:
//   recordjar.Record{"aliases":"LATTICE", "name":"Brass Lattice"}
//   recordjar.RecordJar{recordjar.Record{...}, recordjar.Record{...}}
// The value of every property named in `redact` is shown as "<redacted>".
[[nodiscard]] std::string Notation(const Record& r, std::span<const std::string_view> redact = {});
[[nodiscard]] std::string Notation(const RecordJar& rj,
                                   std::span<const std::string_view> redact = {});

// %#v prints Notation, %s the plain form map[name:value ...], both with the
// kSecretProperties redacted.
[[nodiscard]] format::Object FormatValue(const Record& r);
[[nodiscard]] format::Object FormatValue(const RecordJar& rj);

struct ReadResult {
  RecordJar jar;  // empty on error
  Error err;
};

// Reads `in` to its end. The format has no syntax errors: odd lines become
// odd values. If the stream fails (its buffer throws, or it is bad from the
// start), the result is an empty jar and that failure, even if whole records
// were read before; the end of the input is no error. Does not close `in`.
[[nodiscard]] ReadResult Read(std::istream& in);

// Read of the whole of `text`, in memory: the same records as Read of a
// stream holding `text` (the end of the text is the end of the input). A
// large text is cut at lines that end a record and its pieces are read on
// threads of their own; the jar is in file order all the same.
[[nodiscard]] ReadResult ReadText(std::string_view text);

// Where a record and its properties stand in the file read, as 1-based line
// numbers.
struct RecordPositions {
  // The record's first line that went into it: its first header line, or
  // the first line of its free-text block when it has no header lines.
  std::size_t line = 0;
  // Per property the line that created it: the first header line of that
  // name (or the continuation line that opened it); for kData the first
  // line of the block after the blank line that opens it.
  std::map<std::string, std::size_t, std::less<>> properties;

  // The line of `name`, or `line` when the file did not hold it.
  [[nodiscard]] std::size_t Of(std::string_view name) const;

  friend bool operator==(const RecordPositions&, const RecordPositions&) = default;
};

// Read, which also fills `positions` with one entry per record of the jar,
// in the same order; on error both are empty.
[[nodiscard]] ReadResult Read(std::istream& in, std::vector<RecordPositions>& positions);

// Writes `rj` to `out`: per record the header lines with right-aligned,
// title-cased names in byte order of the names, then a blank line and the
// free-text block if there is one, then "%%". Values are written unchanged.
// Returns the first failed write or a failed flush. Does not close `out`.
[[nodiscard]] Error Write(std::ostream& out, const RecordJar& rj);

}  // namespace tarnhold::recordjar
