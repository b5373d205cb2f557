#pragma once

// Diagnostics: what decoding and loading a jar log, as data, for programs
// that examine world files instead of serving them.
//
// The Decoder reports every property it defaults and every invalid pair it
// leaves out; UnmarshalRecord reports records without a type or of an
// unregistered type; UnmarshalJar reports refs given twice. Each report is
// made beside the log line that says the same, which stays as it is. While
// no ScopedDiagnostics is installed on the calling thread, reporting costs a
// thread-local read and nothing is collected.
//
//   recordjar::ScopedDiagnostics diagnostics;
//   recordjar::Refs refs = recordjar::UnmarshalJar(jar);
//   for (const recordjar::Diagnostic& d : diagnostics.Diagnostics()) ...
//
// A ScopedReads beside it collects, per record, the names of the
// properties that Decoder operations asked for, found or not: what the
// loaders of a record's type read, known from the loaders themselves.
//
// Thread safety: a ScopedDiagnostics or ScopedReads collects the reports of
// the thread that made it, and only that thread may use or destroy it.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/recordjar/recordjar.h"

namespace tarnhold::recordjar {

struct Diagnostic {
  enum class Kind {
    kMissing,        // a Decoder operation found no such property
    kUnconvertible,  // the property's value does not convert
    kInvalidPair,    // a field of a pair list has no separator
    kNoType,         // the record has no type, or an empty one
    kUnknownType,    // no unmarshaler is registered under the record's type
    kDuplicateRef,   // an earlier record of the jar has the same ref
  };

  Kind kind;
  // The record decoded or loaded. It is only identified, never read, so
  // it may be gone by the time the diagnostic is looked at.
  const Record* record = nullptr;
  // kMissing, kUnconvertible, kInvalidPair: the property's name.
  std::string property;
  // kUnconvertible: the stored text; kInvalidPair: the field left out;
  // kUnknownType: the type (upper case); kDuplicateRef: the ref.
  std::string value;
  // kMissing, kUnconvertible: what the operation gives instead, in words:
  // "an empty string", "an empty list", "an empty pair list", "zero" or
  // "the current time".
  std::string fallback;
  // kUnconvertible: what the value should have been: "an integer", "a time
  // span" or "a time in RFC 1123 form".
  std::string expected;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Collects every diagnostic reported on this thread while it lives, in the
// order reported. Instances nest: the newest one installed gets the
// reports, and the one before it is installed again when it goes away.
class ScopedDiagnostics {
 public:
  ScopedDiagnostics();
  ~ScopedDiagnostics();
  ScopedDiagnostics(const ScopedDiagnostics&) = delete;
  ScopedDiagnostics& operator=(const ScopedDiagnostics&) = delete;

  [[nodiscard]] const std::vector<Diagnostic>& Diagnostics() const { return diagnostics_; }

  // The instance installed on this thread, or nullptr.
  [[nodiscard]] static ScopedDiagnostics* Current();

  void Add(Diagnostic d) { diagnostics_.push_back(std::move(d)); }

 private:
  ScopedDiagnostics* previous_;
  std::vector<Diagnostic> diagnostics_;
};

// Collects the property names that Decoder operations of this thread asked
// for while it lives, per record (identified, never read). Nests as
// ScopedDiagnostics does.
class ScopedReads {
 public:
  using Names = std::set<std::string, std::less<>>;

  ScopedReads();
  ~ScopedReads();
  ScopedReads(const ScopedReads&) = delete;
  ScopedReads& operator=(const ScopedReads&) = delete;

  // The names asked for on `r`, in byte order; empty when none was.
  [[nodiscard]] const Names& Of(const Record& r) const;

  // The instance installed on this thread, or nullptr.
  [[nodiscard]] static ScopedReads* Current();

  void Add(const Record* r, std::string_view name);

 private:
  ScopedReads* previous_;
  std::unordered_map<const Record*, Names> reads_;
};

}  // namespace tarnhold::recordjar
