#pragma once

// The unmarshaler registry and the two-phase loading of record jars.
//
// Every entity type registers a prototype under its type name before the
// entry point runs. Loading a jar makes a new, default-initialised instance
// of the registered class for every record (Unmarshal, the first phase),
// then initialises every entity with the jar's reference map (Init, the
// second phase), so records may refer to records later in the same file.
//
// Thread safety: the registry is filled before the entry point runs and only
// read afterwards. Each UnmarshalJar call works on its own jar and map, so
// player files may be loaded on several connection threads at once.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error/error.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::recordjar {

class Unmarshaler;

// From reference (upper case) to the entity loaded from that record.
using Refs = std::map<std::string, std::shared_ptr<Unmarshaler>>;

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
};

// Registers prototype `u` under `name` (upper-cased). A name registered twice
// stops the program: that is a fault of the program, never of data.
void RegisterUnmarshaler(std::string_view name, std::shared_ptr<Unmarshaler> u);

struct UnmarshalResult {
  std::shared_ptr<Unmarshaler> u;  // nullptr on error
  Error err;
};

// The first phase for one record.
[[nodiscard]] UnmarshalResult UnmarshalRecord(Record& r);
// Both phases for a whole jar; records without a ref get REC0, REC1, ...
// A ref given twice keeps the later entity, and each entity's Init runs at
// most once, with the first record that names its ref (every such record
// still logs its Init line).
Refs UnmarshalJar(RecordJar& rj);
// Loads one world file; every problem is logged.
void LoadFile(const std::string& filename);
// Loads every *.trj file of `dir` in name order, except config.trj.
void LoadDir(const std::string& dir);

}  // namespace tarnhold::recordjar
