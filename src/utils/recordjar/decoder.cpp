/*
 * Turns the stored text of one record's properties into strings, lists, pairs, numbers and times.
 * The typed operations share one path: note the name with the thread's ScopedReads, look the text
 * up in the record, convert it, and on a missing or unconvertible value write a log line, add a
 * Diagnostic if a collector is installed, and return the default. Keyword takes that path through
 * String. The list operations scan the text once for non-ASCII bytes and then use either the
 * byte-wise helpers or the unicode functions.
 */
#include "utils/recordjar/decoder.h"

#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/recordjar/diagnostics.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {

namespace {

// `value` is 0 whenever `err` is set.
struct IntResult {
  int32_t value;
  Error err;
};

// A decimal int32 with an optional sign and nothing else, worded on failure
// like the standard conversion errors: `strconv.Atoi: parsing "1 2": invalid
// syntax`, `... "2147483648": value out of range`. A run of digits that
// overflows is out of range even if a bad character follows it.
IntResult atoi(std::string_view s) {
  auto fail = [s](std::string_view why) {
    return IntResult{0,
                     Error("strconv.Atoi: parsing " + format::Quote(s) + ": " + std::string(why))};
  };
  std::string_view digits = s;
  bool neg = false;
  // At most one sign is taken off, so "+-5" fails in the digit loop at the '-'.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Reached for an empty text and for a lone sign.
  if (digits.empty()) return fail("invalid syntax");
  constexpr uint64_t kMaxUnsigned = (uint64_t{1} << 32) - 1;
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `n` is at most 2^32-1 before the next multiplication and the
    // uint64 cannot wrap, however long the text. This bound is wider than int32: "4294967296x"
    // stops here as out of range, while "2147483648x" gets past it and fails on the 'x' as invalid
    // syntax.
    if (n > kMaxUnsigned) return fail("value out of range");
  }
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  if (neg ? n > kLimit : n >= kLimit) return fail("value out of range");
  // Negated as 64 bits, because 2^31 has no positive int32; the narrowing afterwards always fits.
  const auto magnitude = static_cast<int64_t>(n);
  return {static_cast<int32_t>(neg ? -magnitude : magnitude), {}};
}

// Notes that `name` was asked for on `r`, for whoever collects the reads.
void noteRead(const Record* r, std::string_view name) {
  if (ScopedReads* s = ScopedReads::Current()) s->Add(r, name);
}

// The reports beside the log lines; each builds its diagnostic only when
// someone collects them.
void reportMissing(const Record* r, std::string_view name, std::string_view fallback) {
  if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
    s->Add({Diagnostic::Kind::kMissing, r, std::string(name), {}, std::string(fallback), {}});
  }
}

void reportUnconvertible(const Record* r, std::string_view name, std::string_view value,
                         std::string_view expected, std::string_view fallback) {
  if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
    s->Add({Diagnostic::Kind::kUnconvertible, r, std::string(name), std::string(value),
            std::string(fallback), std::string(expected)});
  }
}

void reportInvalidPair(const Record* r, std::string_view name, std::string_view field) {
  if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
    s->Add({Diagnostic::Kind::kInvalidPair, r, std::string(name), std::string(field), {}, {}});
  }
}

// unicode::ToUpper of `s`, in place; a text of ASCII alone, as nearly
// every keyword is, without decoding it. Returns whether it was ASCII.
bool asciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAscii(std::string_view s) {
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The result lets KeywordList choose its splitter without scanning the text a second time.
bool upperInPlace(std::string& s) {
  if (!isAscii(s)) {
    s = unicode::ToUpper(s);
    return false;
  }
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return true;
}

// unicode::Fields of a text of ASCII alone, without decoding it.
std::vector<std::string> asciiFields(std::string_view s) {
  std::vector<std::string> out;
  // npos means that no field is open. For " a bc", `start` becomes 1, the space at 2 emits "a" and
  // closes the field, and `start` becomes 3.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (unicode::IsSpace(static_cast<unsigned char>(s[i]))) {
      if (start != std::string_view::npos) {
        out.emplace_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  // A field that runs to the end of the text has no space after it to emit it: the "bc" above.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

// The fallback texts of the diagnostics. Each has to match what the operation passing it returns.
constexpr std::string_view kEmptyString = "an empty string";
constexpr std::string_view kEmptyList = "an empty list";
constexpr std::string_view kEmptyPairList = "an empty pair list";
constexpr std::string_view kZero = "zero";
constexpr std::string_view kNow = "the current time";

}  // namespace

bool Decoder::Has(std::string_view name) const {
  noteRead(record_, name);
  return record_->Has(name);
}

std::string Decoder::String(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    TLOG("Property %q not found. Defaulting to empty string", name);
    reportMissing(record_, name, kEmptyString);
    return {};
  }
  // A property that is present but blank also gives "", but without a log line or report.
  return std::string(unicode::TrimSpace(*v));
}

std::string Decoder::Keyword(std::string_view name) const {
  std::string keyword = String(name);
  upperInPlace(keyword);
  return keyword;
}

std::vector<std::string> Decoder::KeywordList(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    TLOG("Property %q not found. Defaulting to empty list", name);
    reportMissing(record_, name, kEmptyList);
    return {};
  }
  // Upper-cased in a copy, since the record must keep its text as stored.
  std::string keywords = *v;
  // The condition runs first, so both splitters see the text already in upper case.
  return upperInPlace(keywords) ? asciiFields(keywords) : unicode::Fields(keywords);
}

std::vector<Pair> Decoder::PairList(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    TLOG("Property %q not found. Defaulting to empty pair list", name);
    reportMissing(record_, name, kEmptyPairList);
    return {};
  }
  std::vector<Pair> pairs;
  // Decided once for the whole value, so every field of it is split by the same rule.
  const bool ascii = isAscii(*v);
  for (const std::string& field : ascii ? asciiFields(*v) : unicode::Fields(*v)) {
    const std::string_view f = field;
    bool paired = false;
    for (std::size_t i = 0; i < f.size();) {
      // In ASCII a rune is a byte, and the letters and digits are
      // [A-Za-z0-9].
      const unicode::Decoded d = ascii ? unicode::Decoded{static_cast<unsigned char>(f[i]), 1}
                                       : unicode::DecodeRune(f.substr(i));
      if (ascii ? !asciiLetterOrDigit(f[i])
                : !unicode::IsLetter(d.rune) && !unicode::IsDigit(d.rune)) {
        // Skips the whole separator, which may take several bytes outside ASCII. Only the first
        // one splits: "a:b:c" gives {"a", "b:c"}. Either part may be empty: ":x" gives {"", "x"}
        // and "x:" gives {"x", ""}.
        pairs.push_back({std::string(f.substr(0, i)), std::string(f.substr(i + d.size))});
        paired = true;
        break;
      }
      i += d.size;
    }
    // A field of letters and digits alone, such as "north", ends up here; the fields after it are
    // still read.
    if (!paired) {
      TLOG("Ignoring invalid pair: %s", field);
      reportInvalidPair(record_, name, field);
    }
  }
  return pairs;
}

int32_t Decoder::Int(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    TLOG("Property %q not found. Defaulting to zero", name);
    reportMissing(record_, name, kZero);
    return 0;
  }
  // The text goes in untrimmed, so " 5" is an error and gives 0.
  IntResult r = atoi(*v);
  if (r.err) {
    TLOG("Error retrieving %q as type int: %s. Defaulting to zero.", *v, r.err);
    reportUnconvertible(record_, name, *v, "an integer", kZero);
    return 0;
  }
  return r.value;
}

timefmt::Duration Decoder::Duration(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    TLOG("Property %q not found. Defaulting to zero", name);
    reportMissing(record_, name, kZero);
    return {};
  }
  timefmt::DurationResult r = timefmt::ParseDuration(*v);
  if (r.err) {
    TLOG("Error parsing %q as type time.Duration: %s. Defaulting to zero.", *v, r.err);
    reportUnconvertible(record_, name, *v, "a time span", kZero);
    return {};
  }
  return r.value;
}

std::chrono::system_clock::time_point Decoder::Time(std::string_view name) const {
  noteRead(record_, name);
  const std::string* v = record_->Find(name);
  if (v == nullptr) {
    // Read once, so that the logged time and the returned one are the same instant.
    const auto now = std::chrono::system_clock::now();
    TLOG("Property %q not found. Defaulting to now: %s", name, timefmt::FormatRFC1123(now));
    reportMissing(record_, name, kNow);
    return now;
  }
  timefmt::TimeResult r = timefmt::ParseRFC1123(*v);
  if (r.err) {
    const auto now = std::chrono::system_clock::now();
    TLOG("Error parsing %q as type time.Time: %s. Defaulting to now: %s", *v, r.err,
         timefmt::FormatRFC1123(now));
    reportUnconvertible(record_, name, *v, "a time in RFC 1123 form", kNow);
    return now;
  }
  return r.value;
}

}  // namespace tarnhold::recordjar
