/*
 * Turns the records of the help file into a Book of topics and renders its index and pages as
 * colour-tagged text. LoadAndInstall drives the chain: Load reads the file, Parse makes each
 * record a Topic or reports why not, and Install replaces the one process-wide Book that Installed
 * hands out. A Book holds its topics in the order added, beside a map from upper-cased names and
 * aliases to positions in that list, so lookups ignore case. A faulty record costs only itself,
 * while a file that cannot be read leaves the installed book empty.
 */
#include "utils/help/help.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <utility>

#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/os/path.h"
#include "utils/sync/no_destructor.h"
#include "utils/text/text.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::help {

namespace {

// Parse compares property keys with these by plain equality, so the spelling must be the one the
// record jar stores.
constexpr std::string_view kTopic = "topic";
constexpr std::string_view kAliases = "aliases";
constexpr std::string_view kGroup = "group";
constexpr std::string_view kUsage = "usage";
constexpr std::string_view kSummary = "summary";
// Only shown in the unknown-property message; the check in Parse is separate, so a new property
// has to be added in both places.
constexpr std::string_view kKnownProperties = "Topic Aliases Group Usage Summary";

// The list's usage column is at most this wide: a longer usage pushes its
// own summary along rather than every other.
constexpr std::size_t kUsageCap = 24;

constexpr std::string_view kIndexHeading =
    "[CYAN]What you can do (for more about one, type help and its name):";

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const auto& w : words) {
    // Tests the text so far, not the position, so empty words at the front add no separator.
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

std::string groupWords() {
  std::string out;
  for (const GroupName& g : kGroups) {
    if (!out.empty()) out += ' ';
    out += g.word;
  }
  return out;
}

// A missing property and a blank one both give an empty text, so Parse treats them alike.
std::string trimmed(const recordjar::Record& r, std::string_view name) {
  const std::string* v = r.Find(name);
  return v == nullptr ? std::string() : std::string(unicode::TrimSpace(*v));
}

// The free-text block as the page shows it: each run of line feeds one
// shorter, so that a blank line in the file starts a new line and each
// further one leaves an empty line.
std::string pageText(std::string_view data) {
  data = unicode::TrimSpace(data);
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool runStarts = data[i] == '\n' && (i == 0 || data[i - 1] != '\n');
    // Drops the first line feed of a run only when another follows: "a\nb" stays as it is,
    // "a\n\nb" becomes "a\nb", and "a\n\n\nb" becomes "a\n\nb".
    if (runStarts && i + 1 < data.size() && data[i + 1] == '\n') continue;
    out += data[i];
  }
  return out;
}

// Columns that `tagged` shows: its characters less its colour escapes.
std::size_t visibleWidth(std::string_view tagged) {
  const std::string shown = text::Colorize(tagged);
  const std::size_t escapes =
      static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\033'));
  const std::size_t runes = unicode::RuneCount(shown);
  // Counts each escape as five characters, its ESC included: 14 characters with two escapes show 4
  // columns. The comparison keeps the unsigned subtraction from wrapping.
  return runes > escapes * 5 ? runes - escapes * 5 : 0;
}

// Returns the index into kGroups, or the size of kGroups when no word matches; Parse tests for
// that value before the topic can reach a Book.
std::size_t groupOf(std::string_view word) {
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    if (kGroups[g].word == word) return g;
  }
  return std::size(kGroups);
}

bool shown(const Topic& t, bool operatorTopics) {
  return operatorTopics || t.group != kOperatorGroup;
}

// The line of a record, or of one property in it; 0 when there is no position for the record,
// which LoadAndInstall logs without a line number.
std::size_t lineOf(const std::vector<recordjar::RecordPositions>& positions, std::size_t record,
                   std::string_view property = {}) {
  if (record >= positions.size()) return 0;
  return property.empty() ? positions[record].line : positions[record].Of(property);
}

}  // namespace

// Stores the topic even when some or all of its words are taken: the first holder keeps a word,
// and the topic still appears in the index. Returns the words that lead elsewhere.
std::vector<std::string> Book::Add(Topic t) {
  std::vector<std::string> taken;
  const std::size_t index = topics_.size();
  const auto claim = [&](const std::string& word) {
    const std::string key = unicode::ToUpper(word);
    const auto [it, added] = keys_.emplace(key, index);
    // An alias that repeats the topic's own name finds its own index here and is not reported as
    // taken.
    if (!added && it->second != index) taken.push_back(word);
  };
  claim(t.name);
  for (const std::string& alias : t.aliases) claim(alias);
  topics_.push_back(std::move(t));
  return taken;
}

// A hidden operator topic looks the same as an unknown word. The pointer leads into topics_, so
// don't keep it across an Add.
const Topic* Book::Find(std::string_view word, bool operatorTopics) const {
  const auto it = keys_.find(unicode::ToUpper(word));
  if (it == keys_.end()) return nullptr;
  const Topic& t = topics_[it->second];
  return shown(t, operatorTopics) ? &t : nullptr;
}

// Tries the whole phrase before its first word: "look at" finds a topic of that name if there is
// one, else "look".
const Topic* Book::Lookup(const std::vector<std::string>& words, bool operatorTopics) const {
  if (words.empty()) return nullptr;
  if (const Topic* t = Find(joined(words, " "), operatorTopics)) return t;
  return words.size() > 1 ? Find(words.front(), operatorTopics) : nullptr;
}

// Must match the layout in Index: indent of 2, padded usage, gap of 2, summary. With column 10, a
// usage of 6 and a summary of 20, that is 34; a usage of 30 makes it 54.
std::size_t IndexLineWidth(const Topic& t, std::size_t column) {
  return 2 + std::max(column, visibleWidth(t.usage)) + 2 + visibleWidth(t.summary);
}

std::size_t UsageColumn(const std::vector<Topic>& topics, bool operatorTopics) {
  std::size_t column = 0;
  for (const Topic& t : topics) {
    const std::size_t w = visibleWidth(t.usage);
    // A usage over the cap is skipped, not cut to the cap: widths 8, 12 and 30 give column 12.
    // Hidden topics don't widen the column either.
    if (shown(t, operatorTopics) && w <= kUsageCap) column = std::max(column, w);
  }
  return column;
}

std::string Book::Index(bool operatorTopics) const {
  const std::size_t column = UsageColumn(topics_, operatorTopics);
  std::string out(kIndexHeading);
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    if (g == kOperatorGroup && !operatorTopics) continue;
    bool headed = false;
    for (const Topic& t : topics_) {
      if (t.group != g) continue;
      // The heading waits for the group's first topic, so an empty group leaves no trace.
      if (!headed) {
        out += "\n[YELLOW]";
        out += kGroups[g].heading;
        out += "[WHITE]";
        headed = true;
      }
      out += "\n  " + t.usage;
      const std::size_t w = visibleWidth(t.usage);
      // Pads by visible width, since colour tags take up bytes but no columns.
      out.append(w < column ? column - w : 0, ' ');
      out += "  " + t.summary;
    }
  }
  return out;
}

std::string Book::Page(const Topic& t) { return "[CYAN]" + t.usage + "\n[WHITE]" + t.text; }

ParseResult Parse(const recordjar::RecordJar& jar,
                  const std::vector<recordjar::RecordPositions>& positions) {
  ParseResult result;
  auto& problems = result.problems;
  for (std::size_t i = 0; i < jar.size(); ++i) {
    const recordjar::Record& r = jar[i];
    const std::size_t line = lineOf(positions, i);
    Topic t;
    t.line = line;
    t.name = joined(unicode::Fields(trimmed(r, kTopic)), " ");
    const std::string quoted = format::Quote(t.name);
    // Runs before the checks that drop a record, so unknown properties are reported even for a
    // topic that is left out.
    for (const auto& [property, value] : r) {
      if (property == kTopic || property == kAliases || property == kGroup || property == kUsage ||
          property == kSummary || property == recordjar::kData) {
        continue;
      }
      problems.push_back({lineOf(positions, i, property),
                          "unknown property " + format::Quote(property) +
                              (t.name.empty() ? std::string() : " in topic " + quoted) +
                              " (known: " + std::string(kKnownProperties) + "): it is ignored"});
    }
    if (t.name.empty()) {
      problems.push_back({line, "topic without a name (a Topic line): it is left out"});
      continue;
    }
    const std::string groupWord = unicode::ToLower(trimmed(r, kGroup));
    t.group = groupOf(groupWord);
    t.summary = trimmed(r, kSummary);
    if (const std::string* data = r.Find(recordjar::kData)) t.text = pageText(*data);
    if (groupWord.empty()) {
      problems.push_back({line, "topic " + quoted + " has no group (one of " + groupWords() +
                                    "): it is left out"});
      continue;
    }
    if (t.group == std::size(kGroups)) {
      problems.push_back({lineOf(positions, i, kGroup),
                          "topic " + quoted + " has the unknown group " + format::Quote(groupWord) +
                              " (known: " + groupWords() + "): it is left out"});
      continue;
    }
    if (t.summary.empty()) {
      problems.push_back(
          {line, "topic " + quoted + " has no summary for the list: it is left out"});
      continue;
    }
    if (t.text.empty()) {
      problems.push_back({line, "topic " + quoted + " has no text: it is left out"});
      continue;
    }
    t.aliases = unicode::Fields(trimmed(r, kAliases));
    t.usage = trimmed(r, kUsage);
    // Without a Usage line the names stand in: topic "look" with aliases "l" and "examine" gets
    // "look, l, examine".
    if (t.usage.empty()) {
      t.usage = t.name;
      for (const std::string& a : t.aliases) t.usage += ", " + a;
    }
    // Copied because the topic is moved into the book before its name is compared below.
    const std::string name = t.name;
    for (const std::string& word : result.book.Add(std::move(t))) {
      // Never null: Add reports a word only when its key is already held, and passing true lets
      // operator topics be found too.
      const Topic* holder = result.book.Find(word, true);
      problems.push_back({lineOf(positions, i, word == name ? kTopic : kAliases),
                          format::Quote(word) + " of topic " + quoted + " already names topic " +
                              format::Quote(holder->name) + " (line " +
                              std::to_string(holder->line) + "): help " + word +
                              " shows that one"});
    }
  }
  // Problems arise record by record but may point at later property lines; the stable sort keeps
  // those on the same line in the order found.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return result;
}

LoadResult Load(const std::string& dataDir) {
  LoadResult result;
  const std::string path = os::Clean(dataDir + "/" + std::string(kHelpFile));
  const os::OpenResult fd = os::Open(path, O_RDONLY);
  if (fd.err) {
    result.err = fd.err;
    // Tells a missing file apart from one that exists but cannot be opened.
    result.absent = fd.errnum == ENOENT;
    return result;
  }
  os::ReadAllResult content = os::ReadAll(fd.fd, path);
  if (content.err) {
    result.err = content.err;
    return result;
  }
  std::istringstream in(std::move(content.content));
  std::vector<recordjar::RecordPositions> positions;
  const recordjar::ReadResult read = recordjar::Read(in, positions);
  if (read.err) {
    result.err = Error("read " + path + ": " + read.err.message());
    return result;
  }
  ParseResult parsed = Parse(read.jar, positions);
  result.book = std::move(parsed.book);
  result.problems = std::move(parsed.problems);
  return result;
}

// Searches as an operator, so operator commands count as covered, and an alias covers a verb as
// well as a name does. A repeated verb is returned once.
std::vector<std::string> Uncovered(const Book& book, const std::vector<std::string>& verbs) {
  std::vector<std::string> out;
  for (const std::string& v : verbs) {
    if (book.Find(v, true) != nullptr) continue;
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

namespace {

Book& installed() {
  static sync::NoDestructor<Book> book;
  return *book;
}

}  // namespace

// Overwrites the book in place without a lock: it must not run while another thread reads the
// installed book, and topic pointers found earlier must not be used afterwards.
void Install(Book book) { installed() = std::move(book); }

const Book& Installed() { return installed(); }

void LoadAndInstall(const std::string& dataDir, const std::vector<std::string>& verbs) {
  LoadResult loaded = Load(dataDir);
  if (loaded.err) {
    TLOG("Help not loaded: %s: players are told there is no help", loaded.err);
    // Replaces any book installed before, so a failed reload also removes the old topics.
    Install(Book());
    return;
  }
  for (const Problem& p : loaded.problems) {
    if (p.line == 0) {
      TLOG("Help %s: %s", kHelpFile, p.message);
    } else {
      TLOG("Help %s:%d: %s", kHelpFile, static_cast<int>(p.line), p.message);
    }
  }
  TLOG("Help topics loaded: %d", static_cast<int>(loaded.book.Topics().size()));
  for (const std::string& v : Uncovered(loaded.book, verbs)) {
    TLOG("Help has no topic for the command %s", v);
  }
  // Comes last because the move empties loaded.book, which the count and Uncovered still need.
  Install(std::move(loaded.book));
}

}  // namespace tarnhold::help
