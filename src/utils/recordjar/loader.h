#pragma once

// The two-phase loading of record jars. Loading a jar makes an entity for
// every record (UnmarshalRecord, the first phase), then initialises every
// entity with the jar's reference map (Init, the second phase), so records
// may refer to records later in the same file.
//
// Thread safety: each UnmarshalJar call works on its own jar and map, so
// player files may be loaded on several connection threads at once. The
// world files are loaded on the start-up thread.

#include <string>
#include <string_view>

#include "utils/os/path.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/registry.h"

namespace tarnhold::recordjar {

// Both phases for a whole jar; records without a ref get REC0, REC1, ...
// A ref given twice keeps the later entity, and each entity's Init runs at
// most once, with the first record that names its ref (every such record
// still logs its Init line).
Refs UnmarshalJar(RecordJar& rj);
// Loads one world file; every problem is logged.
void LoadFile(const std::string& filename);
// Loads every *.trj file of `dir` in name order, except config.trj.
void LoadDir(const std::string& dir);

// The configuration file, which LoadDir finds but does not load.
inline constexpr std::string_view kConfigFile = "config.trj";
// The paths LoadDir finds in `dir`: those matching dir/*.trj, cleaned, in
// byte order, kConfigFile among them. A directory that does not exist or
// cannot be read gives none; only a malformed pattern is an error.
[[nodiscard]] os::GlobResult FindDataFiles(const std::string& dir);

}  // namespace tarnhold::recordjar
