#include "utils/recordjar/recordjar.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <istream>
#include <ostream>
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

Record::Map::const_iterator Record::lowerBound(std::string_view name) const {
  return std::lower_bound(
      properties_.begin(), properties_.end(), name,
      [](const value_type& p, std::string_view n) { return std::string_view(p.first) < n; });
}

const std::string* Record::Find(std::string_view name) const {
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
template <typename Positions>
class reader {
 public:
  explicit reader(Positions positions) : positions_(std::move(positions)) {}

  // Takes one line, without its line feed, and how its read ended.
  Outcome Line(std::string_view line, LineEnd end) {
    positions_.NextLine();
    return data_ ? dataLine(line, end) : headerLine(line, end);
  }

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
      value_ = r_.Find(currentHeader_);
    } else if (value_ == nullptr) {
      value_ = r_.Find(currentHeader_);
    }
    if (value_ != nullptr) {
      value_->push_back(' ');
      value_->append(h.value);
    } else {
      value_ = &r_[currentHeader_];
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
      dataValue_ = &r_[kData];
      positions_.Created(kData);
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

  void finish() {
    positions_.Finished(!r_.empty());
    if (!r_.empty()) jar_.push_back(std::move(r_));
    r_ = Record();
    data_ = false;
    value_ = nullptr;
    dataValue_ = nullptr;
  }

  Positions positions_;
  RecordJar jar_;
  Record r_;
  std::string currentHeader_;
  // The values of currentHeader_ and of the data block in r_, once known.
  // Adding a property may move the others: value_ is found again after
  // every header line that names one, and only a continuation line, which
  // adds none, uses it as it stands; once the data block begins, no
  // property but kData is added.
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
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      // Lines that end in a line feed never finish the jar.
      if (pending.empty()) {
        r.Line(chunk.substr(0, nl), LineEnd::kNewline);
      } else {
        pending.append(chunk.substr(0, nl));
        r.Line(pending, LineEnd::kNewline);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (static_cast<std::size_t>(n) < kChunk) break;
  }

  // Past the last line every further read is an empty line that ends the
  // same way; those few reads settle the last record.
  const LineEnd end = err ? LineEnd::kFailed : LineEnd::kEnd;
  Outcome outcome = r.Line(pending, end);
  while (outcome == Outcome::kMore) outcome = r.Line({}, end);
  if (outcome == Outcome::kFailed) {
    setState(in, std::ios::badbit);
    return {{}, err};
  }
  setState(in, std::ios::eofbit);
  return {r.TakeJar(), {}};
}

}  // namespace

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
