#pragma once

// The world checker: loads a data directory exactly as the server does
// (the same reader, registry and two loading phases, the files in the
// loader's order, config.trj left out), serves nothing, and reports every
// problem of the world as a compiler reports one:
//
//   world.trj:14: error: invalid pairs in "exits", ignored: "This", "is"
//   world.trj:40: note: exit E to "Sheepfold" (SHEEPFOLD) has no way back ...
//
// Errors are what the server would log or silently skip: records without a
// type or of an unknown type, refs given twice, properties that the loader
// defaults, invalid pairs, exits and item locations that lead nowhere,
// properties that no loader of the record's type reads (a pair that a
// continuation line under Exits made a property of its own), and free
// text that starts with what reads as a property line (a blank line after
// "%%" or among the header lines opened it too early). What a type reads
// is learnt from its loaders: the Decoder names every property it is asked
// for (recordjar::ScopedReads), on one record of each registered type that
// holds nothing but its type and on every record of the world.
// Notes are what a world may well mean: no start location, places that no
// start location reaches, exits without a way back. A location may list
// under the property "OneWay" the directions of its exits that are meant to
// have no way back; the server ignores that property.
//
// Loading logs as it always does; a program that must show only its report
// switches the log off (log::SetDiscard).
//
// Thread safety: Check and Main load entities and must not run on two
// threads at once; Dot and Format are pure.

#include <array>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/interface.h"
#include "utils/error/error.h"

namespace tarnhold::check {

enum class Severity { kError, kNote };

struct Problem {
  // The world file's base name, or the data directory as given for a
  // problem of the whole directory.
  std::string file;
  std::size_t line = 0;  // 1-based; 0 for the whole file or directory
  Severity severity = Severity::kError;
  std::string message;

  friend bool operator==(const Problem&, const Problem&) = default;
};

// "file:line: error: message", or "file: note: message" without a line.
[[nodiscard]] std::string Format(const Problem& p);

// A location as the server links it.
struct Place {
  std::string ref;
  std::string name;
  bool start = false;
  // The refs that the ten exits lead to, indexed by direction; empty for
  // no exit.
  std::array<std::string, location::kDirections> exits;
  // The directions listed under OneWay.
  std::array<bool, location::kDirections> oneWay{};
};

// The locations of one world file, in the order of their records.
struct Zone {
  std::string file;  // base name
  std::vector<Place> places;
};

struct Report {
  std::vector<Problem> problems;  // in file order, then line order
  std::vector<Zone> zones;        // in file order
  [[nodiscard]] bool HasErrors() const;
};

struct CheckResult {
  Report report;
  Error err;  // the directory could not be read
};

// Loads and checks the world files of `dir`.
[[nodiscard]] CheckResult Check(const std::string& dir);

// The location graph in Graphviz's dot language: one cluster per file,
// locations labelled with their names (start locations drawn doubled),
// exits labelled with their directions, a pair of opposite exits drawn as
// one edge with both directions, exits without a way back dashed.
[[nodiscard]] std::string Dot(std::span<const Zone> zones);

// The program: `tarnhold-check [--dot FILE] [DATA_DIR]`, without the
// program's name in `args`. Writes the report to `out` (to `err` when the
// graph goes to `out`) and returns the exit status: 0 without errors, 1
// with errors, 2 when the directory cannot be read or the arguments are
// wrong.
int Main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace tarnhold::check
