/*
 * Links the collectors alive on a thread through previous_, so they must be destroyed in reverse
 * order of construction.
 */
#include "utils/recordjar/diagnostics.h"

namespace tarnhold::recordjar {

namespace {

constinit thread_local ScopedDiagnostics* current = nullptr;

}  // namespace

ScopedDiagnostics::ScopedDiagnostics() : previous_(current) { current = this; }

ScopedDiagnostics::~ScopedDiagnostics() { current = previous_; }

ScopedDiagnostics* ScopedDiagnostics::Current() { return current; }

}  // namespace tarnhold::recordjar
