#include "utils/recordjar/recordjar.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <istream>
#include <iterator>
#include <ostream>
#include <thread>
#include <utility>

#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {

Record::Record(std::initializer_list<value_type> properties) : properties_(properties) {
  std::stable_sort(properties_.begin(), properties_.end(),
                   [](const value_type& a, const value_type& b) { return a.first < b.first; });
  properties_.erase(
      std::unique(properties_.begin(), properties_.end(),
                  [](const value_type& a, const value_type& b) { return a.first == b.first; }),
      properties_.end());
}

namespace {

// Records of up to this many properties are searched from the start.
constexpr std::size_t kLinearFind = 16;

}  // namespace

Record::Record(Map properties) : properties_(std::move(properties)) {
  const auto before = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  const auto notAfter = [&before](const value_type& a, const value_type& b) {
    return !before(a, b);
  };
  // Strictly ascending already, as the reader hands them over: kept as they are.
  if (std::adjacent_find(properties_.begin(), properties_.end(), notAfter) == properties_.end()) {
    return;
  }
  std::stable_sort(properties_.begin(), properties_.end(), before);
  properties_.erase(
      std::unique(properties_.begin(), properties_.end(),
                  [](const value_type& a, const value_type& b) { return a.first == b.first; }),
      properties_.end());
}

Record::Map::const_iterator Record::lowerBound(std::string_view name) const {
  return std::lower_bound(
      properties_.begin(), properties_.end(), name,
      [](const value_type& p, std::string_view n) { return std::string_view(p.first) < n; });
}

const std::string* Record::Find(std::string_view name) const {
  // A record holds a handful of properties, nearly all of different
  // lengths: comparing the lengths first finds one quicker than halving.
  if (properties_.size() <= kLinearFind) {
    for (const value_type& p : properties_) {
      if (p.first.size() == name.size() && std::string_view(p.first) == name) return &p.second;
    }
    return nullptr;
  }
  const auto it = lowerBound(name);
  return it != properties_.end() && it->first == name ? &it->second : nullptr;
}

std::string* Record::Find(std::string_view name) {
  return const_cast<std::string*>(std::as_const(*this).Find(name));
}

bool Record::Has(std::string_view name) const { return Find(name) != nullptr; }

void Record::Set(std::string_view name, std::string value) { (*this)[name] = std::move(value); }

std::string& Record::operator[](std::string_view name) {
  if (properties_.capacity() == 0) properties_.reserve(8);
  const auto at = lowerBound(name);
  auto it = properties_.begin() + (at - properties_.cbegin());
  if (it == properties_.end() || it->first != name) {
    it = properties_.emplace(it, std::string(name), std::string());
  }
  return it->second;
}

namespace {

bool redacted(std::string_view name, std::span<const std::string_view> redact) {
  return std::find(redact.begin(), redact.end(), name) != redact.end();
}

constexpr std::string_view kRedacted = "<redacted>";

void appendNotation(std::string& out, const Record& r, std::span<const std::string_view> redact) {
  out += "recordjar.Record{";
  bool first = true;
  for (const auto& [name, value] : r) {
    if (!first) out += ", ";
    first = false;
    out += format::Quote(name);
    out += ':';
    out += format::Quote(redacted(name, redact) ? kRedacted : value);
  }
  out += '}';
}

void appendText(std::string& out, const Record& r, std::span<const std::string_view> redact) {
  out += "map[";
  bool first = true;
  for (const auto& [name, value] : r) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ':';
    out += redacted(name, redact) ? kRedacted : std::string_view(value);
  }
  out += ']';
}

}  // namespace

std::string Notation(const Record& r, std::span<const std::string_view> redact) {
  std::string out;
  appendNotation(out, r, redact);
  return out;
}

std::string Notation(const RecordJar& rj, std::span<const std::string_view> redact) {
  std::string out = "recordjar.RecordJar{";
  for (std::size_t i = 0; i < rj.size(); ++i) {
    if (i > 0) out += ", ";
    appendNotation(out, rj[i], redact);
  }
  out += '}';
  return out;
}

format::Object FormatValue(const Record& r) {
  std::string text;
  appendText(text, r, kSecretProperties);
  return format::Object{"recordjar.Record", std::move(text), Notation(r, kSecretProperties)};
}

format::Object FormatValue(const RecordJar& rj) {
  std::string text = "[";
  for (std::size_t i = 0; i < rj.size(); ++i) {
    if (i > 0) text += ' ';
    appendText(text, rj[i], kSecretProperties);
  }
  text += ']';
  return format::Object{"recordjar.RecordJar", std::move(text), Notation(rj, kSecretProperties)};
}

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// How the read of one line ended: with its line feed, at the end of the
// input, or with a failure of the stream.
enum class LineEnd { kNewline, kEnd, kFailed };

enum class Outcome { kMore, kDone, kFailed };

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// unicode::TrimSpace and TrimRightSpace, quicker where the ends are ASCII.
std::string_view trimRightSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
    return unicode::TrimRightSpace(s);
  }
  return s;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) {
    s = unicode::TrimLeftSpace(s);
  }
  return trimRightSpace(s);
}

// The white space of the header pattern: vertical tab is not among it.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct Header {
  std::string_view name;  // empty for a continuation line
  std::string_view value;
};

// Splits a trimmed header line at its first colon. The text before it is
// the name only if it is not empty and holds no pattern white space;
// otherwise the whole line is the value.
Header splitHeader(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = line.substr(0, colon);
    if (std::none_of(name.begin(), name.end(), isPatternSpace)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && isPatternSpace(value.front())) {
        value.remove_prefix(1);
      }
      return {name, value};
    }
  }
  return {{}, line};
}

// The positions of the plain Read: none, at no cost.
struct noPositions {
  void NextLine() {}
  void Created(std::string_view) {}
  void Finished(bool) {}
};

// Counts lines and notes where each record and property began.
class positionTracker {
 public:
  explicit positionTracker(std::vector<RecordPositions>& out) : out_(out) {}

  void NextLine() { ++line_; }
  // A property named `name` was created by the current line.
  void Created(std::string_view name) {
    if (record_.line == 0) record_.line = line_;
    record_.properties.emplace(name, line_);
  }
  // The record ended; `kept` tells whether it joined the jar.
  void Finished(bool kept) {
    if (kept) out_.push_back(std::move(record_));
    record_ = RecordPositions();
  }

 private:
  std::vector<RecordPositions>& out_;
  RecordPositions record_;
  std::size_t line_ = 0;
};

// The state of one Read: the jar so far, the record being filled, the
// property the last name line set (kept across records), and the mode.
// `Positions` is told of every line, of every property created and of
// every record finished.
//
// A reader may start in the middle of a text, right after a "%%" line,
// without knowing the property named last before it: it then stops at the
// first line that would need that name (a continuation line before any
// name line), and says so by Dependent().
template <typename Positions>
class reader {
 public:
  explicit reader(Positions positions) : positions_(std::move(positions)) {}
  reader(Positions positions, std::string currentHeader, bool headerKnown)
      : positions_(std::move(positions)),
        currentHeader_(std::move(currentHeader)),
        headerKnown_(headerKnown) {}

  // Takes one line, without its line feed, and how its read ended.
  Outcome Line(std::string_view line, LineEnd end) {
    positions_.NextLine();
    return data_ ? dataLine(line, end) : headerLine(line, end);
  }

  // Whether it stopped at a line that needs the name it does not know.
  [[nodiscard]] bool Dependent() const { return dependent_; }
  // The property named last, and whether it is known.
  [[nodiscard]] const std::string& CurrentHeader() const { return currentHeader_; }
  [[nodiscard]] bool HeaderKnown() const { return headerKnown_; }

  RecordJar TakeJar() { return std::move(jar_); }

 private:
  Outcome headerLine(std::string_view line, LineEnd end) {
    const std::string_view t = trimSpace(line);
    if (t.empty()) {
      data_ = true;
      joiner_ = "";
      return Outcome::kMore;
    }
    if (t == "%%") {
      finish();
      return end == LineEnd::kEnd ? Outcome::kDone : Outcome::kMore;
    }
    if (t.size() >= 2 && t.starts_with("//")) return Outcome::kMore;

    const Header h = splitHeader(t);
    if (!h.name.empty()) {
      setCurrentHeader(h.name);
      value_ = find(currentHeader_);
    } else if (value_ == nullptr) {
      if (!headerKnown_) {
        dependent_ = true;
        return Outcome::kFailed;
      }
      value_ = find(currentHeader_);
    }
    if (value_ != nullptr) {
      value_->push_back(' ');
      value_->append(h.value);
    } else {
      value_ = &add(currentHeader_);
      value_->assign(h.value);
      positions_.Created(currentHeader_);
    }
    return used(end);
  }

  Outcome dataLine(std::string_view line, LineEnd end) {
    const std::string_view t = trimRightSpace(line);
    if (t == "%%") {
      finish();
      return end == LineEnd::kEnd ? Outcome::kDone : Outcome::kMore;
    }
    if (t.empty() && end == LineEnd::kEnd) {
      finish();
      return Outcome::kDone;
    }
    if (dataValue_ == nullptr) {
      dataValue_ = find(kData);
      if (dataValue_ == nullptr) {
        dataValue_ = &add(kData);
        positions_.Created(kData);
      }
    }
    if (t.empty()) {
      dataValue_->push_back('\n');
      joiner_ = "\n";
    } else {
      dataValue_->append(joiner_);
      dataValue_->append(t);
      joiner_ = " ";
    }
    return used(end);
  }

  // What follows a line that went into the record.
  Outcome used(LineEnd end) {
    switch (end) {
      case LineEnd::kNewline:
        return Outcome::kMore;
      case LineEnd::kEnd:
        finish();
        return Outcome::kDone;
      case LineEnd::kFailed:
        break;
    }
    return Outcome::kFailed;
  }

  // Names are nearly always ASCII: those are lower-cased in place.
  void setCurrentHeader(std::string_view name) {
    headerKnown_ = true;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      currentHeader_ = unicode::ToLower(name);
      return;
    }
    currentHeader_.assign(name);
    for (char& c : currentHeader_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }

  // The record being filled holds its properties in the order they were
  // created, each name once; it is sorted once, when it is finished, rather
  // than kept sorted line by line.
  std::string* find(std::string_view name) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (properties_[i].first == name) return &properties_[i].second;
    }
    return nullptr;
  }

  std::string& add(std::string_view name) {
    if (size_ == properties_.size()) properties_.emplace_back();
    Record::value_type& p = properties_[size_++];
    p.first.assign(name);
    p.second.clear();
    return p.second;
  }

  void finish() {
    positions_.Finished(size_ != 0);
    if (size_ != 0) {
      // Sorted by name through an index, so that the strings move once,
      // into a table of exactly their number.
      std::array<std::uint8_t, 16> order{};
      const std::size_t n = size_;
      Record::Map sorted;
      sorted.reserve(n);
      if (n <= order.size()) {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
        std::sort(order.begin(), order.begin() + static_cast<long>(n),
                  [this](std::uint8_t a, std::uint8_t b) {
                    return properties_[a].first < properties_[b].first;
                  });
        for (std::size_t i = 0; i < n; ++i) sorted.push_back(std::move(properties_[order[i]]));
      } else {
        for (std::size_t i = 0; i < n; ++i) sorted.push_back(std::move(properties_[i]));
      }
      jar_.emplace_back(std::move(sorted));
    }
    size_ = 0;
    data_ = false;
    value_ = nullptr;
    dataValue_ = nullptr;
  }

  Positions positions_;
  RecordJar jar_;
  // The properties of the record being filled: the first size_ entries.
  // The entries past them are left over from earlier records; their
  // storage is used again.
  Record::Map properties_;
  std::size_t size_ = 0;
  std::string currentHeader_;
  bool headerKnown_ = true;
  bool dependent_ = false;
  // The values of currentHeader_ and of the data block in the record,
  // once known. Adding a property may move the others: value_ is found
  // again after every header line that names one, and only a continuation
  // line, which adds none, uses it as it stands; once the data block
  // begins, no property but kData is added.
  std::string* value_ = nullptr;
  std::string* dataValue_ = nullptr;
  bool data_ = false;
  std::string_view joiner_;
};

// Sets `state` on `s` without letting the stream's exception mask throw
// out of here: the failure is reported as an Error instead.
void setState(std::ios& s, std::ios::iostate state) {
  try {
    s.setstate(state);
  } catch (...) {
  }
}

// Hands `r` every line of `text` that ends in a line feed, in order, until
// one makes it dependent; returns the rest, the text after the last line
// feed.
template <typename Positions>
std::string_view feedLines(std::string_view text, reader<Positions>& r) {
  for (;;) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return text;
    r.Line(text.substr(0, nl), LineEnd::kNewline);
    text.remove_prefix(nl + 1);
    if (r.Dependent()) return {};
  }
}

// Past the last line every further read is an empty line that ends the
// same way; those few reads settle the last record.
template <typename Positions>
Outcome finishLines(std::string_view last, LineEnd end, reader<Positions>& r) {
  Outcome outcome = r.Line(last, end);
  while (outcome == Outcome::kMore) outcome = r.Line({}, end);
  return outcome;
}

template <typename Positions>
ReadResult readWith(std::istream& in, Positions positions) {
  if (in.rdstate() == std::ios::eofbit) return {};
  std::istream::sentry sentry(in, /*noskipws=*/true);
  if (!sentry) return {{}, Error("recordjar: stream not readable")};

  std::streambuf* sb = in.rdbuf();
  std::string buf(kChunk, '\0');
  std::string pending;  // a line cut by the end of a chunk
  reader<Positions> r(std::move(positions));
  Error err;
  for (;;) {
    std::streamsize n = 0;
    try {
      n = sb->sgetn(buf.data(), static_cast<std::streamsize>(kChunk));
    } catch (const std::exception& e) {
      err = Error(e.what());
    } catch (...) {
      err = Error("recordjar: read failed");
    }
    if (err) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    // Lines that end in a line feed never finish the jar.
    if (!pending.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        chunk = {};
      } else {
        pending.append(chunk.substr(0, nl));
        r.Line(pending, LineEnd::kNewline);
        pending.clear();
        chunk.remove_prefix(nl + 1);
      }
    }
    pending.append(feedLines(chunk, r));
    if (static_cast<std::size_t>(n) < kChunk) break;
  }

  const LineEnd end = err ? LineEnd::kFailed : LineEnd::kEnd;
  if (finishLines(pending, end, r) == Outcome::kFailed) {
    setState(in, std::ios::badbit);
    return {{}, err};
  }
  setState(in, std::ios::eofbit);
  return {r.TakeJar(), {}};
}

// The texts ReadText parses on threads of their own: at least this large
// in all, and in pieces of at least this size.
constexpr std::size_t kParallelPiece = 1 << 20;
constexpr unsigned kMaxPieces = 8;

// Whether `line` ends every record that holds it, whatever the reader's
// mode: "%%" with white space after it alone.
bool endsRecord(std::string_view line) {
  return line.starts_with("%%") && trimRightSpace(line) == "%%";
}

// The end of the first line at or after `from` (the start of a line) that
// ends a record, just past its line feed; npos when there is none.
std::size_t nextRecordEnd(std::string_view text, std::size_t from) {
  std::size_t line = from;
  for (;;) {
    if (!text.substr(line).starts_with("%%")) {
      const std::size_t at = text.find("\n%%", line);
      if (at == std::string_view::npos) return std::string_view::npos;
      line = at + 1;
    }
    const std::size_t nl = text.find('\n', line);
    if (nl == std::string_view::npos) return std::string_view::npos;
    if (endsRecord(text.substr(line, nl - line))) return nl + 1;
    line = nl + 1;
  }
}

// One piece of the text and what its reader made of it.
struct piece {
  explicit piece(std::string_view t) : text(t) {}

  std::string_view text;
  RecordJar jar;
  bool dependent = false;
  std::string lastHeader;
  bool headerKnown = false;
};

// Reads one piece that starts after a record's end (or at the text's
// start), with the property named last before it when `known`.
void readPiece(piece& p, bool last, std::string header, bool known) {
  reader<noPositions> r(noPositions(), std::move(header), known);
  const std::string_view rest = feedLines(p.text, r);
  p.dependent = r.Dependent();
  if (p.dependent) return;
  if (last) (void)finishLines(rest, LineEnd::kEnd, r);
  p.jar = r.TakeJar();
  p.lastHeader = r.CurrentHeader();
  p.headerKnown = r.HeaderKnown();
}

}  // namespace

ReadResult ReadText(std::string_view text) {
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  const auto wanted = static_cast<unsigned>(
      std::min<std::size_t>({text.size() / kParallelPiece, threads, kMaxPieces}));
  // The pieces end at lines that end a record, near equal shares of the text.
  std::vector<piece> pieces;
  std::size_t begin = 0;
  for (unsigned k = 1; k < wanted; ++k) {
    const std::size_t share = text.size() / wanted * k;
    if (share <= begin) continue;
    // The start of the line that holds `share`.
    const std::size_t lineStart = text.rfind('\n', share - 1);
    const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    const std::size_t end = nextRecordEnd(text, std::max(from, begin));
    if (end == std::string_view::npos) break;
    if (end <= begin || end >= text.size()) continue;
    pieces.emplace_back(text.substr(begin, end - begin));
    begin = end;
  }
  pieces.emplace_back(text.substr(begin));

  // The first piece starts the text: the header is known there (empty).
  // Every other starts without it; one that turns out to need it is read
  // again below, once the pieces before it are done.
  std::vector<std::exception_ptr> failures(pieces.size());
  const auto read = [&pieces, &failures](std::size_t i) {
    try {
      readPiece(pieces[i], i + 1 == pieces.size(), {}, i == 0);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    // A piece whose thread cannot be made is read here.
    std::vector<bool> here(pieces.size(), false);
    here[0] = true;
    std::vector<std::thread> workers;
    workers.reserve(pieces.size());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      try {
        workers.emplace_back(read, i);
      } catch (...) {
        here[i] = true;
      }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (here[i]) read(i);
    }
    for (std::thread& w : workers) w.join();
  }
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }

  std::size_t records = 0;
  std::string header;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    piece& p = pieces[i];
    if (p.dependent) readPiece(p, i + 1 == pieces.size(), header, true);
    if (p.headerKnown) header = p.lastHeader;
    records += p.jar.size();
  }
  RecordJar jar;
  jar.reserve(records);
  for (piece& p : pieces) {
    std::move(p.jar.begin(), p.jar.end(), std::back_inserter(jar));
  }
  return {std::move(jar), {}};
}

std::size_t RecordPositions::Of(std::string_view name) const {
  const auto it = properties.find(name);
  return it == properties.end() ? line : it->second;
}

ReadResult Read(std::istream& in) { return readWith(in, noPositions()); }

ReadResult Read(std::istream& in, std::vector<RecordPositions>& positions) {
  positions.clear();
  ReadResult r = readWith(in, positionTracker(positions));
  if (r.err) positions.clear();
  return r;
}

namespace {

bool isSeparator(char32_t r) {
  if (r <= 0x7F) {
    const bool word =
        (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
    return !word;
  }
  if (unicode::IsLetter(r) || unicode::IsDigit(r)) return false;
  return unicode::IsSpace(r);
}

// Appends `name` with the first character of every word in title case; a
// word starts the name and follows every separator.
void appendTitle(std::string& out, std::string_view name) {
  bool atWord = true;
  while (!name.empty()) {
    const unicode::Decoded d = unicode::DecodeRune(name);
    if (d.invalid()) {
      out.push_back(name[0]);  // not UTF-8: copied as it is
      atWord = false;
    } else {
      const char32_t title = atWord ? unicode::ToTitle(d.rune) : d.rune;
      if (title == d.rune) {
        out.append(name.substr(0, d.size));
      } else {
        unicode::AppendRune(out, title);
      }
      atWord = isSeparator(d.rune);
    }
    name.remove_prefix(d.size);
  }
}

// Collects output and hands it to the stream buffer in large pieces,
// keeping the first failure.
class writer {
 public:
  explicit writer(std::streambuf* sb) : sb_(sb) {}

  std::string& buffer() { return buf_; }

  void DrainIfFull() {
    if (buf_.size() >= kChunk) Drain();
  }

  void Drain() {
    if (!err_ && !buf_.empty()) {
      const auto want = static_cast<std::streamsize>(buf_.size());
      errno = 0;
      try {
        if (sb_->sputn(buf_.data(), want) != want) err_ = failure("write");
      } catch (const std::exception& e) {
        err_ = Error(e.what());
      } catch (...) {
        err_ = Error("recordjar: write failed");
      }
    }
    buf_.clear();
  }

  void Flush() {
    Drain();
    if (err_) return;
    errno = 0;
    try {
      if (sb_->pubsync() == -1) err_ = failure("flush");
    } catch (const std::exception& e) {
      err_ = Error(e.what());
    } catch (...) {
      err_ = Error("recordjar: flush failed");
    }
  }

  [[nodiscard]] const Error& err() const { return err_; }

 private:
  // The system's reason when the stream buffer left one in errno.
  static Error failure(std::string_view what) {
    std::string message = "recordjar: " + std::string(what) + " failed";
    if (errno != 0) message += ": " + Error::FromErrno(errno).message();
    return Error(std::move(message));
  }

  std::streambuf* sb_;
  std::string buf_;
  Error err_;
};

}  // namespace

Error Write(std::ostream& out, const RecordJar& rj) {
  std::ostream::sentry sentry(out);
  if (!sentry) return Error("recordjar: stream not writable");

  writer w(out.rdbuf());
  std::string& buf = w.buffer();
  for (const Record& r : rj) {
    std::size_t maxLength = 0;
    for (const auto& [name, value] : r) {
      if (name != kData) maxLength = std::max(maxLength, name.size());
    }
    for (const auto& [name, value] : r) {
      if (name == kData) continue;
      buf.append(maxLength - name.size(), ' ');
      appendTitle(buf, name);
      buf += ": ";
      buf += value;
      buf += '\n';
    }
    if (const std::string* data = r.Find(kData)) {
      buf += '\n';
      buf += *data;
      buf += '\n';
    }
    buf += "%%\n";
    w.DrainIfFull();
  }
  w.Flush();
  if (w.err()) setState(out, std::ios::badbit);
  return w.err();
}

}  // namespace tarnhold::recordjar
