#include "utils/recordjar/loader.h"

#include <fcntl.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/os/path.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/diagnostics.h"

namespace tarnhold::recordjar {

Refs UnmarshalJar(RecordJar& rj) {
  // Per record, the place of its ref once the first phase made an entity
  // for it, and its type: the second phase reads neither again.
  RefsBuilder found(rj.size());
  std::vector<std::size_t> places(rj.size(), kNoPlace);
  std::vector<std::string> types(rj.size());
  // Whether an entity may be found by two records (a ref given twice, or a
  // failed record carrying another's ref); without, each entity is found
  // once and no set of the initialised ones is needed.
  bool sharedEntities = false;
  for (std::size_t i = 0; i < rj.size(); ++i) {
    Record& r = rj[i];
    std::string ref;
    UnmarshalResult result = UnmarshalRecord(r, &types[i], &ref);
    if (result.err) {
      TLOG("Error unmarshaling: %s", result.err);
      sharedEntities = true;
      continue;
    }
    // Without a ref the record is read for it again, for its log line and
    // report of the missing property.
    if (!r.Has("ref")) ref = Decoder(r).Keyword("ref");
    if (ref.empty()) {
      ref = "REC" + std::to_string(i);
      r.Set("ref", ref);
    }
    const auto [place, added] = found.Set(ref, std::move(result.u));
    if (!added) {
      sharedEntities = true;
      TLOG("Warning, overwriting ref: %s", ref);
      if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
        s->Add({Diagnostic::Kind::kDuplicateRef, &r, {}, ref, {}, {}});
      }
    }
    places[i] = place;
  }
  Refs refs = std::move(found).Build();
  // Two records with one ref both find the later entity here. It is
  // initialised once, by the first of them: a second Init would link it
  // twice, and an item placed twice would stand in two places at once.
  // A record whose entity failed may still carry the ref of another: it
  // finds that entity by its ref, as the first phase left the refs.
  std::unordered_set<const Unmarshaler*> initialised;
  if (sharedEntities) initialised.reserve(refs.size());
  for (std::size_t i = 0; i < rj.size(); ++i) {
    Decoder d(rj[i]);
    auto it = places[i] == kNoPlace ? refs.end() : refs.AtPlace(places[i]);
    if (it == refs.end()) {
      it = refs.find(d.Keyword("ref"));
      if (it == refs.end()) continue;
      types[i] = d.Keyword("type");
    }
    TLOG("Init: %s (%s, %s)", it->second->DisplayName(), types[i], it->first);
    if (!sharedEntities || initialised.insert(it->second.get()).second) {
      it->second->Init(d, refs);
    }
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
  const os::ReadAllResult content = os::ReadAll(f.fd, filename);
  if (content.err) {
    TLOG("Failed to load data file: %s", content.err.message());
    return;
  }
  // A large text is read on several threads; its records come in file
  // order all the same.
  ReadResult read = ReadText(content.content);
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
  // What loading freed (the records and maps of every file, many of them
  // made on other threads) goes back to the system at once, rather than
  // staying resident until the allocator's own decay returns it; the
  // figures themselves are not needed here.
  (void)profile::ReadMemFigures();
}

}  // namespace tarnhold::recordjar
