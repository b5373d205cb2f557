/*
 * Keeps two thread-local pointers to the innermost collectors; constructors save the previous
 * pointer and destructors restore it, so nested instances must be destroyed in reverse order.
 */
#include "utils/recordjar/diagnostics.h"

namespace tarnhold::recordjar {

namespace {

constinit thread_local ScopedDiagnostics* current = nullptr;
constinit thread_local ScopedReads* currentReads = nullptr;

}  // namespace

ScopedDiagnostics::ScopedDiagnostics() : previous_(current) { current = this; }

ScopedDiagnostics::~ScopedDiagnostics() { current = previous_; }

ScopedDiagnostics* ScopedDiagnostics::Current() { return current; }

ScopedReads::ScopedReads() : previous_(currentReads) { currentReads = this; }

ScopedReads::~ScopedReads() { currentReads = previous_; }

ScopedReads* ScopedReads::Current() { return currentReads; }

const ScopedReads::Names& ScopedReads::Of(const Record& r) const {
  // Shared empty set, so a reference can be returned without adding an entry.
  static const Names kNone;
  const auto it = reads_.find(&r);
  return it == reads_.end() ? kNone : it->second;
}

void ScopedReads::Add(const Record* r, std::string_view name) {
  Names& names = reads_[r];
  // Looked up first, so a repeated name builds no string.
  if (names.find(name) == names.end()) names.emplace(name);
}

}  // namespace tarnhold::recordjar
