#pragma once

// The unmarshaler registry: every entity type registers a prototype under
// its type name before the entry point runs, and the first phase of loading
// (UnmarshalRecord) makes a new, default-initialised instance of the
// registered class for a record and fills it from the record.
//
// Thread safety: the registry is filled before the entry point runs and only
// read afterwards; UnmarshalRecord may run on several threads at once.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/refs.h"

namespace tarnhold::recordjar {

class Unmarshaler;

class Unmarshaler {
 public:
  virtual ~Unmarshaler() = default;
  // The second phase: links this entity to others of the same jar.
  virtual void Init(Decoder& d, const Refs& refs) = 0;
  // The first phase: fills this entity from its record.
  virtual void Unmarshal(Decoder& d) = 0;
  // A new default-initialised instance of this object's own class.
  [[nodiscard]] virtual std::shared_ptr<Unmarshaler> New() const = 0;
  // The class as package.Type, for %T.
  [[nodiscard]] virtual std::string TypeName() const = 0;
  // What the loader's second phase logs this entity as: "Unnamed" unless the
  // class has a name to show.
  [[nodiscard]] virtual std::string DisplayName() const { return "Unnamed"; }
};

// Registers prototype `u` under `name` (upper-cased). A name registered twice
// stops the program: that is a fault of the program, never of data.
void RegisterUnmarshaler(std::string_view name, std::shared_ptr<Unmarshaler> u);

// The registered type names (upper case), sorted.
[[nodiscard]] std::vector<std::string> RegisteredTypes();

struct UnmarshalResult {
  std::shared_ptr<Unmarshaler> u;  // nullptr on error
  Error err;
};

// The first phase for one record: an instance of the class registered under
// the record's type, filled from the record. When `type` is given, it is set
// to the record's type as read (upper case, "" when there is none); when
// `ref` is given and an instance is made, it is set to the record's ref as
// read (upper case, "" when there is none).
[[nodiscard]] UnmarshalResult UnmarshalRecord(Record& r, std::string* type = nullptr,
                                              std::string* ref = nullptr);

}  // namespace tarnhold::recordjar
