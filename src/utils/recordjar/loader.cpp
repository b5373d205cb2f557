#include "utils/recordjar/loader.h"

#include <fcntl.h>

#include <sstream>
#include <unordered_set>
#include <utility>

#include "entities/is/is.h"
#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/os/path.h"
#include "utils/recordjar/diagnostics.h"

namespace tarnhold::recordjar {

Refs UnmarshalJar(RecordJar& rj) {
  Refs refs;
  for (std::size_t i = 0; i < rj.size(); ++i) {
    Record& r = rj[i];
    UnmarshalResult result = UnmarshalRecord(r);
    if (result.err) {
      TLOG("Error unmarshaling: %s", result.err);
      continue;
    }
    std::string ref = Decoder(r).Keyword("ref");
    if (ref.empty()) {
      ref = "REC" + std::to_string(i);
      r.Set("ref", ref);
    }
    if (refs.count(ref) != 0) {
      TLOG("Warning, overwriting ref: %s", ref);
      if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
        s->Add({Diagnostic::Kind::kDuplicateRef, &r, {}, ref, {}, {}});
      }
    }
    refs[ref] = std::move(result.u);
  }
  // Two records with one ref both find the later entity here. It is
  // initialised once, by the first of them: a second Init would link it
  // twice, and an item placed twice would stand in two places at once.
  std::unordered_set<const Unmarshaler*> initialised;
  for (Record& r : rj) {
    Decoder d(r);
    const std::string ref = d.Keyword("ref");
    const auto it = refs.find(ref);
    if (it == refs.end()) continue;
    const std::string t = d.Keyword("type");
    const auto* nameable = dynamic_cast<const is::Nameable*>(it->second.get());
    const std::string name = nameable ? nameable->Name() : "Unnamed";
    TLOG("Init: %s (%s, %s)", name, t, ref);
    if (initialised.insert(it->second.get()).second) it->second->Init(d, refs);
  }
  return refs;
}

void LoadFile(const std::string& filename) {
  const os::OpenResult f = os::Open(filename, O_RDONLY);
  if (f.err) {
    TLOG("Failed to open data file: %s", f.err.message());
    return;
  }
  TLOG("Loading data file: %s", os::Base(filename));
  // A directory opens like a file; only reading it fails (EISDIR).
  os::ReadAllResult content = os::ReadAll(f.fd, filename);
  if (content.err) {
    TLOG("Failed to load data file: %s", content.err.message());
    return;
  }
  std::istringstream in(std::move(content.content));
  ReadResult read = Read(in);
  if (read.err) {
    TLOG("Failed to load data file: %s", read.err);
    return;
  }
  (void)UnmarshalJar(read.jar);
}

os::GlobResult FindDataFiles(const std::string& dir) { return os::Glob(os::Clean(dir + "/*.trj")); }

void LoadDir(const std::string& dir) {
  const os::GlobResult found = FindDataFiles(dir);
  if (found.err) {
    TLOG("Failed to find data files: %s", found.err.message());
    return;
  }
  TLOG("Processing data files: %d found", found.matches.size());
  for (const auto& path : found.matches) {
    const std::string base = os::Base(path);
    if (base == kConfigFile) {
      TLOG("Ignoring configuration file: %s", base);
      continue;
    }
    LoadFile(path);
  }
}

}  // namespace tarnhold::recordjar
