/*
 * Loads the .trj files of a directory in sorted order and makes linked entities from their
 * records. LoadDir hands each path to LoadFile, which reads the whole file into a jar and passes
 * it to UnmarshalJar. That first makes the objects and collects them by ref, then runs Init on
 * them, so an Init can find entities of later records in the same jar. Errors are logged and the
 * file or record is skipped. LoadFile drops the returned Refs, so an entity lives on only where
 * something else holds a shared_ptr to it.
 */
#include "utils/recordjar/unmarshal.h"

#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "entities/is/is.h"
#include "utils/log/log.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {

namespace {

// Never destroyed; filled before the entry point runs, read-only afterwards.
std::map<std::string, std::shared_ptr<Unmarshaler>>& unmarshalers() {
  static auto* registry = new std::map<std::string, std::shared_ptr<Unmarshaler>>;
  return *registry;
}

format::Object TypeOf(const Unmarshaler& u) {
  return format::Object{u.TypeName(), u.TypeName(), ""};
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lexical clean: repeated separators, "." elements and resolvable ".."
// elements removed.
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // A ".." takes back the last named element; at the start of a relative path it is kept, and
      // directly under "/" it is dropped. So "a/../../b" becomes "../b" and "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(std::move(elem));
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Whether every "[" of the pattern has its closing "]".
bool WellFormedPattern(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      // A "]" straight after "[" or "[^" is a member of the set, not its end: "[]a]" is closed,
      // "[]" is not.
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

}  // namespace

void RegisterUnmarshaler(std::string_view name, std::shared_ptr<Unmarshaler> u) {
  const std::string upper = unicode::ToUpper(name);
  auto& registry = unmarshalers();
  if (registry.count(upper) != 0) {
    TLOG("Tried to register duplicate unmarshaler: " + upper);
    log::Flush();
    std::abort();
  }
  const format::Object type = TypeOf(*u);
  registry.emplace(upper, std::move(u));
  TLOG("Unmarshaler registered: %T (%s)", type, upper);
}

UnmarshalResult UnmarshalRecord(Record& r) {
  Decoder d(r);
  const std::string t = d.Keyword("type");
  if (t.empty()) {
    return {nullptr, Error(format::Sprintf("No type specified: %#v", {format::Value(r)}))};
  }
  const auto& registry = unmarshalers();
  const auto it = registry.find(t);
  if (it == registry.end()) {
    return {nullptr, Error(format::Sprintf("Unknow type, unmarshaler not registered: %s", {t}))};
  }
  std::shared_ptr<Unmarshaler> u = it->second->New();
  u->Unmarshal(d);
  TLOG("Loaded: %s (%s)", t, d.Keyword("ref"));
  return {std::move(u), Error()};
}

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
      // The made-up ref is written back because the second pass looks entities up by the record's
      // own ref. The fourth record, with i = 3, becomes "REC3" if it has none.
      r.Set("ref", ref);
    }
    if (refs.count(ref) != 0) TLOG("Warning, overwriting ref: %s", ref);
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
    // A record that failed above and carries no ref reads as "" here, a key the first pass never
    // stores.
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
  std::ifstream in(filename, std::ios::binary);
  if (!in.is_open()) {
    // errno is copied at once, since building the message may change it.
    const int e = errno;
    TLOG("Failed to open data file: %s",
         "open " + filename + ": " + Error::FromErrno(e).message());
    return;
  }
  TLOG("Loading data file: %s", BaseName(filename));
  // A directory opens like a file; only reading it fails, and the stream
  // would word that failure without the path.
  std::error_code ignored;
  if (std::filesystem::is_directory(filename, ignored)) {
    TLOG("Failed to load data file: %s",
         "read " + filename + ": " + Error::FromErrno(EISDIR).message());
    return;
  }
  ReadResult read = Read(in);
  // A read error drops the whole file, including any records read before it.
  if (read.err) {
    TLOG("Failed to load data file: %s", read.err);
    return;
  }
  (void)UnmarshalJar(read.jar);
}

void LoadDir(const std::string& dir) {
  const std::string pattern = CleanPath(dir + "/*.trj");
  // The directory is part of the pattern, so brackets in its name are checked and matched as
  // pattern characters too.
  if (!WellFormedPattern(pattern)) {
    TLOG("Failed to find data files: %s", "syntax error in pattern");
    return;
  }
  std::vector<std::string> matches;
  glob_t g{};
  // GLOB_PERIOD lets "*" match names that begin with a dot. Finding no match is a non-zero result
  // too and leaves the list empty, logged as 0 found.
  if (glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) matches.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // glob orders by the locale's collation; sorting again by bytes makes the load order the same
  // under every locale.
  std::sort(matches.begin(), matches.end());
  TLOG("Processing data files: %d found", matches.size());
  for (const auto& path : matches) {
    const std::string base = BaseName(path);
    if (base == "config.trj") {
      TLOG("Ignoring configuration file: %s", base);
      continue;
    }
    LoadFile(path);
  }
}

}  // namespace tarnhold::recordjar
