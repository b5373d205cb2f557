#include "check/check.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "entities/location/location.h"
#include "utils/format/format.h"
#include "utils/inventory/inventory.h"
#include "utils/os/file.h"
#include "utils/os/path.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/diagnostics.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::check {

namespace {

using recordjar::Diagnostic;
using recordjar::Record;
using Names = recordjar::ScopedReads::Names;

// Only for the text of messages. Whether a direction is valid is decided by location::ShortIndex,
// so the two have to agree.
constexpr std::string_view kDirectionList = "N NE E SE S SW W NW U D";
constexpr std::string_view kOneWay = "oneway";

using Exits = std::array<std::string, location::kDirections>;
using Directions = std::array<bool, location::kDirections>;

// Runs `read` with its diagnostics swallowed: the checker's own second
// look at a property must not be taken for the loader's.
template <typename Read>
auto quietly(Read read) {
  // Stays in force until `read` has returned. The result comes back by value, so a caller may loop
  // over it directly.
  recordjar::ScopedDiagnostics swallowed;
  return read();
}

// One world file as the loader left it, and what the checker found in it.
struct File {
  std::string base;
  // The file's lines, without their line feeds: line n is lines[n - 1].
  std::vector<std::string> lines;
  recordjar::RecordJar jar;
  std::vector<recordjar::RecordPositions> positions;
  recordjar::Refs refs;
  // What loading reported, each with the position in `jar` of the record
  // it names.
  std::vector<std::pair<std::size_t, Diagnostic>> diagnostics;
  // Per record: whether it got an entity, and its type and ref (the one
  // the loader gave it) in upper case.
  std::vector<bool> loaded;
  std::vector<std::string> types;
  std::vector<std::string> refNames;
  // Per record: the properties its loaders asked for.
  std::vector<Names> reads;
  // Per ref: the last record that holds it, the one whose entity is kept.
  std::map<std::string, std::size_t> owner;
  // Per location record: its exits as the server links them, and OneWay.
  std::map<std::size_t, Exits> exits;
  // Has an entry only for a location record with a OneWay property, and a direction is set only if
  // that record has a linked exit there.
  std::map<std::size_t, Directions> oneWay;
  std::vector<Problem> problems;

  void Add(std::size_t line, Severity severity, std::string message) {
    problems.push_back({base, line, severity, std::move(message)});
  }
  // Without a property this is the line of the record itself, the one used for things the record
  // lacks.
  [[nodiscard]] std::size_t Line(std::size_t record, std::string_view property = {}) const {
    return property.empty() ? positions[record].line : positions[record].Of(property);
  }
  // Tells a property written in the file from one the loader filled in, such as a ref made from
  // the record's position.
  [[nodiscard]] bool Wrote(std::size_t record, std::string_view property) const {
    return positions[record].properties.count(property) != 0;
  }
};

// Expects the upper case form kept in File::types; "basic" would not match.
bool isLocationType(std::string_view type) { return type == "BASIC" || type == "START"; }

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

// Opens, reads and loads one file as LoadFile does, collecting what the
// loader reports.
File load(const std::string& path) {
  File f;
  f.base = os::Base(path);
  const auto notLoaded = [&f](const Error& err) {
    f.Add(0, Severity::kError, "the loader skips this file: " + err.message());
  };
  const os::OpenResult fd = os::Open(path, O_RDONLY | O_CLOEXEC);
  if (fd.err) {
    notLoaded(fd.err);
    return f;
  }
  os::ReadAllResult content = os::ReadAll(fd.fd, path);
  if (content.err) {
    notLoaded(content.err);
    return f;
  }
  for (std::size_t at = 0; at < content.content.size();) {
    const std::size_t nl = content.content.find('\n', at);
    const std::size_t end = nl == std::string::npos ? content.content.size() : nl;
    f.lines.push_back(content.content.substr(at, end - at));
    at = end + 1;
  }
  std::istringstream in(std::move(content.content));
  recordjar::ReadResult read = recordjar::Read(in, f.positions);
  if (read.err) {
    notLoaded(read.err);
    return f;
  }
  f.jar = std::move(read.jar);
  {
    recordjar::ScopedDiagnostics collected;
    recordjar::ScopedReads reads;
    f.refs = recordjar::UnmarshalJar(f.jar);
    for (const Record& r : f.jar) f.reads.push_back(reads.Of(r));
    std::unordered_map<const Record*, std::size_t> index;
    for (std::size_t i = 0; i < f.jar.size(); ++i) index[&f.jar[i]] = i;
    for (const Diagnostic& d : collected.Diagnostics()) {
      if (const auto it = index.find(d.record); it != index.end()) {
        f.diagnostics.emplace_back(it->second, d);
      }
    }
  }

  f.loaded.assign(f.jar.size(), true);
  for (const auto& [i, d] : f.diagnostics) {
    if (d.kind == Diagnostic::Kind::kNoType || d.kind == Diagnostic::Kind::kUnknownType) {
      f.loaded[i] = false;
    }
  }
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    const recordjar::Decoder d(f.jar[i]);
    f.types.push_back(quietly([&] { return d.Keyword("type"); }));
    f.refNames.push_back(quietly([&] { return d.Keyword("ref"); }));
    if (f.loaded[i]) f.owner[f.refNames[i]] = i;
  }
  return f;
}

std::string describeMissing(const Diagnostic& d) {
  // The free text has no property name that a builder would recognise, so it gets a wording of its
  // own.
  if (d.property == recordjar::kData) {
    return "no free-text block: the description defaults to " + d.fallback;
  }
  return "missing property " + format::Quote(d.property) + " (defaults to " + d.fallback + ")";
}

// What the loader and the decoder reported, one problem per property.
void reportLoading(File& f) {
  // Invalid pairs are gathered per record and property.
  std::map<std::pair<std::size_t, std::string>, std::vector<std::string>> invalid;
  // The map sorts by record and property name; this list keeps the order in which the loader met
  // them.
  std::vector<std::pair<std::size_t, std::string>> invalidOrder;
  // The text is prefixed with the kind of fault, so that one property can be reported once as
  // missing and once as unconvertible without either hiding the other.
  std::set<std::pair<std::size_t, std::string>> seen;
  const std::vector<std::string> types = recordjar::RegisteredTypes();

  for (const auto& [i, d] : f.diagnostics) {
    switch (d.kind) {
      case Diagnostic::Kind::kMissing:
        // The loader's own look at "type": a missing type is reported as
        // such.
        if (d.property == "type") break;
        // An item copied into a second place reads its record again, and
        // the loader reads "ref" in both phases.
        if (!seen.insert({i, "missing " + d.property}).second) break;
        if (d.property == "ref") {
          // The server logs the missing ref, then names the record after
          // its position. A skipped record has its own error.
          if (f.loaded[i]) {
            f.Add(f.Line(i), Severity::kError,
                  describeMissing(d) + ": the record is known as " + format::Quote(f.refNames[i]));
          }
          break;
        }
        f.Add(f.Line(i), Severity::kError, describeMissing(d));
        break;
      case Diagnostic::Kind::kUnconvertible:
        if (!seen.insert({i, "unconvertible " + d.property}).second) break;
        f.Add(f.Line(i, d.property), Severity::kError,
              "property " + format::Quote(d.property) + " is not " + d.expected + ": " +
                  format::Quote(d.value) + " (defaults to " + d.fallback + ")");
        break;
      case Diagnostic::Kind::kInvalidPair: {
        const auto key = std::make_pair(i, d.property);
        auto& words = invalid[key];
        // An empty list means the first bad pair for this key. A word is pushed right after, so
        // each key enters the order list once.
        if (words.empty()) invalidOrder.push_back(key);
        const std::string word = format::Quote(d.value);
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
        break;
      }
      case Diagnostic::Kind::kNoType:
        f.Add(f.Line(i, "type"), Severity::kError,
              f.Wrote(i, "type") ? "record with an empty type: the loader skips it"
                                 : "record without a type: the loader skips it");
        break;
      case Diagnostic::Kind::kUnknownType:
        f.Add(f.Line(i, "type"), Severity::kError,
              "unknown type " + format::Quote(d.value) + " (known: " + joined(types, " ") +
                  "): the loader skips the record");
        break;
      case Diagnostic::Kind::kDuplicateRef: {
        // Finds the earliest loaded holder of the ref. With L1 in records 2, 5 and 8, the reports
        // for 5 and 8 both point to record 2. If none is found, `first` stays at `i` and the
        // message leaves the hint out.
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j) {
          if (f.loaded[j] && f.refNames[j] == d.value) {
            first = j;
            break;
          }
        }
        std::string message = "duplicate ref " + format::Quote(d.value);
        if (!f.Wrote(i, "ref")) message += ", which this record gets from its position,";
        if (first < i) {
          message += " (first at line " + std::to_string(f.Line(first, "ref"));
          if (!f.Wrote(first, "ref")) message += ", from that record's position";
          message += ")";
        }
        message += ": only this later record is kept";
        f.Add(f.Line(i, "ref"), Severity::kError, std::move(message));
        break;
      }
    }
  }
  // Done after the loop, because only then is the list of bad pairs for each property complete.
  for (const auto& key : invalidOrder) {
    f.Add(f.Line(key.first, key.second), Severity::kError,
          "invalid pairs in " + format::Quote(key.second) +
              ", ignored: " + joined(invalid[key], ", "));
  }
}

// What the loaders of each type read: learnt by loading, for every
// registered type, a record that holds nothing but its type (both phases,
// as the loader would, with no refs to find), then widened by what they
// read on the records of the world. The lists thus follow the loaders
// themselves. A location may also carry OneWay, which the checker reads.
// (A start location loaded that way joins the start list of the checking
// process, which never serves.)
using Known = std::map<std::string, Names, std::less<>>;

Known probeLoaders() {
  Known known;
  for (const std::string& type : recordjar::RegisteredTypes()) {
    Record r{{"type", type}};
    recordjar::ScopedDiagnostics swallowed;
    recordjar::ScopedReads reads;
    const recordjar::UnmarshalResult made = recordjar::UnmarshalRecord(r);
    if (made.u) {
      recordjar::Decoder d(r);
      made.u->Init(d, recordjar::Refs());
    }
    known[type] = reads.Of(r);
    if (isLocationType(type)) known[type].emplace(kOneWay);
  }
  return known;
}

void learnReads(const File& f, Known& known) {
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    if (f.loaded[i]) known[f.types[i]].insert(f.reads[i].begin(), f.reads[i].end());
  }
}

// The text of line `n` (1-based) of `f`, or "" past its end.
std::string_view lineText(const File& f, std::size_t n) {
  return n >= 1 && n <= f.lines.size() ? std::string_view(f.lines[n - 1]) : std::string_view();
}

// The name of the header line `text` as the reader would take it, lower
// case; "" for a line without a name.
std::string headerName(std::string_view text) {
  const recordjar::ReadResult read = recordjar::ReadText(text);
  if (read.jar.empty() || read.jar.front().empty()) return {};
  return read.jar.front().begin()->first;
}

// "40", "40 and 41", "40, 41 and 43".
std::string listed(const std::vector<std::size_t>& numbers) {
  std::string out;
  for (std::size_t n = 0; n < numbers.size(); ++n) {
    if (n > 0) out += n + 1 == numbers.size() ? " and " : ", ";
    out += std::to_string(numbers[n]);
  }
  return out;
}

// A blank line too many, after "%%" or among the header lines, turns the
// header lines below it into free text: the record loses them, and with
// its type the whole record. Reported where the free text starts with a
// line that the header would take for a property some loader reads.
void checkFreeText(File& f, const Names& anyKnown) {
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    if (!f.Wrote(i, recordjar::kData)) continue;
    // The block opens with the blank line before its first line; the
    // blank lines and comments that follow it would open and fill no
    // header either.
    const std::size_t first = f.Line(i, recordjar::kData);
    std::vector<std::size_t> blanks{first - 1};
    std::size_t n = first;
    std::string_view text;
    for (; n <= f.lines.size(); ++n) {
      text = unicode::TrimSpace(lineText(f, n));
      if (text.empty()) {
        blanks.push_back(n);
      } else if (!(text.size() >= 2 && text.starts_with("//"))) {
        break;
      }
    }
    if (n > f.lines.size() || unicode::TrimRightSpace(lineText(f, n)) == "%%") continue;
    if (anyKnown.count(headerName(text)) == 0) continue;
    f.Add(n, Severity::kError,
          "free text starts with a property line (" + format::Quote(text) +
              "), which the loader takes as text: the blank " +
              (blanks.size() == 1 ? "line at " : "lines at ") + listed(blanks) +
              " opened the free text; remove " + (blanks.size() == 1 ? "it" : "them"));
  }
}

// Every property of a loaded record that no loader of its type reads: a
// misspelt name, a property of another type, or a pair that a
// continuation line under Exits made a property of its own.
void checkProperties(File& f, const Known& known) {
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    if (!f.loaded[i]) continue;
    const auto it = known.find(f.types[i]);
    if (it == known.end()) continue;
    const Names& names = it->second;
    for (const auto& [name, value] : f.jar[i]) {
      if (name == recordjar::kData || names.count(name) != 0) continue;
      const std::size_t line = f.Line(i, name);
      if (name.empty()) {
        f.Add(line, Severity::kError,
              "continuation line before any property was named: the loader ignores it");
        continue;
      }
      // The name as the file spells it.
      std::string written = name;
      const std::string_view text = unicode::TrimSpace(lineText(f, line));
      if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        if (unicode::ToLower(text.substr(0, colon)) == name) written = text.substr(0, colon);
      }
      std::vector<std::string> list;
      for (const std::string& n : names) {
        if (n != recordjar::kData) list.push_back(n);
      }
      std::string message = "property " + format::Quote(written) +
                            " is not read by a record of type " + f.types[i] +
                            " (known: " + joined(list, " ") + "): the loader ignores it";
      if (names.count("exits") != 0 && location::ShortIndex(unicode::ToUpper(name)) >= 0) {
        message += "; to continue \"exits\", write \"Exits:\" again";
      }
      f.Add(line, Severity::kError, std::move(message));
    }
  }
}

// The files other than `f` that hold `ref`, for a hint.
std::string elsewhere(const std::vector<File>& files, const File& f, const std::string& ref) {
  std::vector<std::string> names;
  for (const File& other : files) {
    // Files are told apart by address, so `f` has to be an element of `files` itself and not a
    // copy.
    if (&other != &f && other.refs.count(ref) != 0) names.push_back(other.base);
  }
  if (names.empty()) return {};
  return " (" + format::Quote(ref) + " is a ref of " + joined(names, ", ") +
         ", but refs reach only their own file)";
}

std::string typeOf(const File& f, const std::string& ref) {
  const auto it = f.owner.find(ref);
  // The question mark covers a ref without an owner, so that a message can still be built.
  return it == f.owner.end() ? std::string("?") : f.types[it->second];
}

// The exits of every location record, checked and linked as Init links
// them, and its OneWay directions.
void checkExits(const std::vector<File>& files, File& f) {
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    if (!f.loaded[i] || !isLocationType(f.types[i])) continue;
    const recordjar::Decoder d(f.jar[i]);
    const std::size_t line = f.Line(i, "exits");
    // Creates the entry even if no exit turns out valid; all slots then stay empty.
    Exits& exits = f.exits[i];
    for (const recordjar::Pair& pair : quietly([&] { return d.PairList("exits"); })) {
      // A negative index means no such direction. The loop goes on to check the target all the
      // same, so a pair wrong on both sides gives two problems in one run.
      const int dir = location::ShortIndex(pair.first);
      const std::string label = dir >= 0 ? pair.first : format::Quote(pair.first);
      if (dir < 0) {
        const std::string upper = unicode::ToUpper(pair.first);
        if (location::ShortIndex(upper) >= 0) {
          f.Add(line, Severity::kError,
                "exit direction " + format::Quote(pair.first) + " is not upper case (" + upper +
                    "): the exit to " + format::Quote(pair.second) + " is skipped");
        } else {
          f.Add(line, Severity::kError,
                "exit direction " + format::Quote(pair.first) + " is not one of " +
                    std::string(kDirectionList) + ": the exit to " + format::Quote(pair.second) +
                    " is skipped");
        }
      }
      // Looked up exactly as written, as refs are upper case: "N:hall" does not find HALL. The
      // upper case form is tried below only to explain the failure, not to link the exit.
      const auto it = f.refs.find(pair.second);
      bool linked = false;
      if (it == f.refs.end()) {
        const std::string upper = unicode::ToUpper(pair.second);
        if (upper != pair.second && f.refs.count(upper) != 0) {
          f.Add(line, Severity::kError,
                "exit " + label + " leads to " + format::Quote(pair.second) +
                    ", which is not upper case (" + upper + "): the exit is skipped");
        } else {
          f.Add(line, Severity::kError,
                "exit " + label + " leads to " + format::Quote(pair.second) +
                    ", which is no ref of this file: the exit is skipped" +
                    elsewhere(files, f, upper));
        }
      } else if (!std::dynamic_pointer_cast<location::Interface>(it->second)) {
        f.Add(line, Severity::kError,
              "exit " + label + " leads to " + format::Quote(pair.second) +
                  ", which is not a location but of type " + typeOf(f, pair.second) +
                  ": the exit is skipped");
      } else {
        linked = true;
      }
      // Only a pair with a valid direction and a location as target takes a slot, so the graph
      // checks see no exit the server would skip.
      if (dir < 0 || !linked) continue;
      std::string& slot = exits[static_cast<std::size_t>(dir)];
      // The later pair wins: after N:L1 and then N:L2, the slot holds L2 and the loss of L1 is
      // reported.
      if (!slot.empty()) {
        f.Add(line, Severity::kError,
              "exit " + pair.first + " to " + format::Quote(pair.second) +
                  " replaces the earlier exit " + pair.first + " to " + format::Quote(slot));
      }
      slot = pair.second;
    }

    // OneWay is read after all exits, since each word is tested against the filled slots. A word
    // naming a skipped exit is therefore reported as naming no exit.
    if (!d.Has(kOneWay)) continue;
    const std::size_t oneWayLine = f.Line(i, kOneWay);
    Directions& oneWay = f.oneWay[i];
    for (const std::string& word : quietly([&] { return d.KeywordList(kOneWay); })) {
      const int dir = location::ShortIndex(word);
      if (dir < 0) {
        f.Add(oneWayLine, Severity::kError,
              "OneWay " + format::Quote(word) + " is not one of " + std::string(kDirectionList));
      } else if (exits[static_cast<std::size_t>(dir)].empty()) {
        f.Add(oneWayLine, Severity::kError, "OneWay " + word + " names no exit of this location");
      } else {
        oneWay[static_cast<std::size_t>(dir)] = true;
      }
    }
  }
}

// Every item record places its item, and copies, as Init does.
void checkItems(const std::vector<File>& files, File& f) {
  for (std::size_t i = 0; i < f.jar.size(); ++i) {
    if (!f.loaded[i] || f.types[i] != "ITEM") continue;
    const recordjar::Decoder d(f.jar[i]);
    if (!d.Has("location")) continue;  // reported as a missing property
    const std::string name = format::Quote(quietly([&] { return d.String("name"); }));
    const std::size_t line = f.Line(i, "location");
    const std::vector<std::string> places = quietly([&] { return d.KeywordList("location"); });
    // The property is there but holds no words, which the loop below would pass over in silence.
    if (places.empty()) {
      f.Add(line, Severity::kError, "item " + name + " is placed nowhere: its location is empty");
    }
    for (const std::string& place : places) {
      const auto it = f.refs.find(place);
      if (it == f.refs.end()) {
        f.Add(line, Severity::kError,
              "item " + name + " cannot be placed in " + format::Quote(place) +
                  ", which is no ref of this file" + elsewhere(files, f, place));
      } else if (!std::dynamic_pointer_cast<inventory::Interface>(it->second)) {
        f.Add(line, Severity::kError,
              "item " + name + " cannot be placed in " + format::Quote(place) +
                  ", which is not an inventory but of type " + typeOf(f, place));
      }
    }
  }
}

std::string describe(const Place& p) {
  if (p.name.empty()) return p.ref;
  return format::Quote(p.name) + " (" + p.ref + ")";
}

// The locations of `f` as the server links them: one per ref whose entity
// is a location, with the exits of the record that made it.
Zone zoneOf(const File& f) {
  Zone zone{f.base, {}};
  std::vector<std::pair<std::size_t, Place>> places;
  // Refs come in the order of their names. The record position is kept beside each place so that
  // they can be sorted back into file order.
  for (const auto& [ref, entity] : f.refs) {
    const auto l = std::dynamic_pointer_cast<location::Interface>(entity);
    if (!l) continue;
    Place p;
    p.ref = ref;
    p.name = l->Name();
    p.start = std::dynamic_pointer_cast<location::Start>(entity) != nullptr;
    // Uses at(), so it relies on every ref in `refs` belonging to a loaded record, as load set it
    // up.
    const std::size_t record = f.owner.at(ref);
    if (const auto e = f.exits.find(record); e != f.exits.end()) p.exits = e->second;
    if (const auto o = f.oneWay.find(record); o != f.oneWay.end()) p.oneWay = o->second;
    places.emplace_back(record, std::move(p));
  }
  std::sort(places.begin(), places.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [record, p] : places) zone.places.push_back(std::move(p));
  return zone;
}

bool leadsTo(const Place& from, const std::string& ref) {
  return std::find(from.exits.begin(), from.exits.end(), ref) != from.exits.end();
}

// Notes on the graph of one file: places no start reaches, exits without
// a way back that are not listed under OneWay, OneWay exits that have one.
void checkGraph(File& f, const Zone& zone, bool anyStart) {
  // Maps each ref to its place in `zone.places`, so that exits, which are stored as refs, can be
  // followed.
  std::map<std::string, std::size_t> index;
  for (std::size_t n = 0; n < zone.places.size(); ++n) index[zone.places[n].ref] = n;
  const auto line = [&](const Place& p, std::string_view property = {}) {
    return f.Line(f.owner.at(p.ref), property);
  };

  // Without a start in any file every place would be unreachable; Check then adds a single note
  // for the whole world instead.
  if (anyStart && !zone.places.empty()) {
    // A breadth-first search from all starts at once. If start A leads to B, and C leads to A,
    // then A and B are reached and C is noted: exits count only in the direction they lead.
    std::vector<bool> reached(zone.places.size(), false);
    std::deque<std::size_t> next;
    for (std::size_t n = 0; n < zone.places.size(); ++n) {
      if (zone.places[n].start) {
        reached[n] = true;
        next.push_back(n);
      }
    }
    // One note on the first location stands for the whole file.
    if (next.empty()) {
      f.Add(line(zone.places.front()), Severity::kNote,
            "no location of this file can be reached: it has no start location, and exits "
            "cannot lead in from other files");
    }
    while (!next.empty()) {
      const Place& p = zone.places[next.front()];
      next.pop_front();
      for (const std::string& to : p.exits) {
        const auto it = index.find(to);
        if (to.empty() || it == index.end() || reached[it->second]) continue;
        // Marked when queued, not when visited, so a place with several ways in is queued once and
        // cycles end.
        reached[it->second] = true;
        next.push_back(it->second);
      }
    }
    // Asked anew because the search has emptied the queue. It keeps a file without a start from
    // getting a note for each location on top of the general one.
    const bool someStart =
        std::any_of(zone.places.begin(), zone.places.end(), [](const Place& p) { return p.start; });
    for (std::size_t n = 0; someStart && n < zone.places.size(); ++n) {
      if (reached[n]) continue;
      f.Add(line(zone.places[n]), Severity::kNote,
            describe(zone.places[n]) + " cannot be reached from any start location");
    }
  }

  for (const Place& p : zone.places) {
    for (std::size_t d = 0; d < location::kDirections; ++d) {
      const std::string& to = p.exits[d];
      // An exit that leads back to its own location needs no way back.
      if (to.empty() || to == p.ref) continue;
      const auto it = index.find(to);
      if (it == index.end()) continue;
      const Place& there = zone.places[it->second];
      const std::string_view dir = location::kDirectionNames[d].shortName;
      // Any direct exit counts, whatever its direction: north to HALL is matched by HALL's exit up
      // to this place. A longer way round through a third location does not count.
      const bool back = leadsTo(there, p.ref);
      if (!back && !p.oneWay[d]) {
        f.Add(line(p, "exits"), Severity::kNote,
              "exit " + std::string(dir) + " to " + describe(there) + " has no way back (list " +
                  std::string(dir) + " under OneWay if that is meant)");
      } else if (back && p.oneWay[d]) {
        // An error and not a note, since the file contradicts itself here, while a missing way
        // back may be meant.
        f.Add(line(p, kOneWay), Severity::kError,
              "OneWay " + std::string(dir) + " marks the exit to " + describe(there) +
                  ", which has a way back");
      }
    }
  }
}

// Takes the loaded locations apart when the check ends: they hold what
// stands in them and lead to each other, so a world that is merely dropped
// is never freed.
class worldUnlinker {
 public:
  // Keeps a reference, so it may be made while the vector is still empty and sees the files added
  // later. The vector must outlive it.
  explicit worldUnlinker(const std::vector<File>& files) : files_(files) {}
  worldUnlinker(const worldUnlinker&) = delete;
  worldUnlinker& operator=(const worldUnlinker&) = delete;
  ~worldUnlinker() {
    for (const File& f : files_) {
      for (const auto& [ref, entity] : f.refs) {
        const auto l = std::dynamic_pointer_cast<location::Interface>(entity);
        if (!l) continue;
        // Contents and exits are changed with the location locked.
        l->Lock();
        for (const auto& t : l->List()) l->Remove(t);
        for (location::direction d = 0; d < location::kDirections; ++d) l->LinkExit(d, nullptr);
        l->Unlock();
      }
    }
  }

 private:
  const std::vector<File>& files_;
};

}  // namespace

// Gives "name:12: error: text", or "name: error: text" when the line is 0.
std::string Format(const Problem& p) {
  std::string out = p.file;
  if (p.line > 0) out += ":" + std::to_string(p.line);
  out += p.severity == Severity::kError ? ": error: " : ": note: ";
  out += p.message;
  return out;
}

bool Report::HasErrors() const {
  // Notes alone leave this false, as does an empty report.
  return std::any_of(problems.begin(), problems.end(),
                     [](const Problem& p) { return p.severity == Severity::kError; });
}

CheckResult Check(const std::string& dir) {
  CheckResult result;
  {
    const os::OpenResult d = os::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.err) {
      result.err = d.err;
      return result;
    }
  }
  const os::GlobResult found = recordjar::FindDataFiles(dir);
  if (found.err) {
    result.err = Error("find data files in " + dir + ": " + found.err.message());
    return result;
  }

  std::vector<File> files;
  const worldUnlinker unlinker(files);
  for (const std::string& path : found.matches) {
    if (os::Base(path) == recordjar::kConfigFile) continue;
    files.push_back(load(path));
  }
  Known known = probeLoaders();
  for (const File& f : files) learnReads(f, known);
  Names anyKnown;
  for (const auto& [type, names] : known) anyKnown.insert(names.begin(), names.end());
  anyKnown.erase(std::string(recordjar::kData));
  for (File& f : files) {
    reportLoading(f);
    checkFreeText(f, anyKnown);
    checkProperties(f, known);
    checkExits(files, f);
    checkItems(files, f);
  }
  for (const File& f : files) result.report.zones.push_back(zoneOf(f));
  bool anyStart = false;
  for (const Zone& z : result.report.zones) {
    for (const Place& p : z.places) anyStart = anyStart || p.start;
  }
  for (std::size_t n = 0; n < files.size(); ++n) {
    File& f = files[n];
    checkGraph(f, result.report.zones[n], anyStart);
    std::stable_sort(f.problems.begin(), f.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (Problem& p : f.problems) result.report.problems.push_back(std::move(p));
  }
  if (!anyStart) {
    result.report.problems.push_back(
        {dir, 0, Severity::kNote,
         "no start location in any world file: players cannot enter the world"});
  }
  return result;
}

}  // namespace tarnhold::check
