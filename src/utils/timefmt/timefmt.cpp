/*
 * Converts durations to and from text such as "1h30m0s", and instants to and from RFC 1123 dates.
 * The parsers work on a string_view from which small helpers take pieces off the front, and report
 * bad input through the Error in their result, quoting the original text. Duration arithmetic runs
 * on unsigned magnitudes with the sign applied last, which covers the whole int64_t range. Only
 * zone names other than UTC touch shared state: localInstant reads the C library's time zone under
 * zoneMutex.
 */
#include "utils/timefmt/timefmt.h"

#include <time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

#include "utils/sync/no_destructor.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::timefmt {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;

// The magnitude of INT64_MIN, one more than INT64_MAX. Magnitudes up to here are let through while
// parsing, and the sign decides at the end whether this last value fits.
constexpr uint64_t kTopBit = uint64_t{1} << 63;

// The quoting of texts in this package's error messages: ASCII stands as it
// is (quotes and backslashes escaped), everything else, control characters
// and every byte of a non-ASCII character, as \x escapes.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c >= 0x80 || c < ' ') {
      const std::size_t width = unicode::DecodeRune(s).size;
      for (std::size_t j = 0; j < width; ++j) {
        const auto b = static_cast<unsigned char>(s[j]);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
      s.remove_prefix(width);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
    s.remove_prefix(1);
  }
  out.push_back('"');
  return out;
}

bool isDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Consumes leading decimal digits; false when they exceed 1<<63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; isDigit(s, i); ++i) {
    // This test keeps the multiplication from wrapping; the one after the addition catches the
    // last digit. 9223372036854775809 passes here at its last digit and fails there. With no
    // digits at all the result is true with x = 0, so callers compare lengths to tell.
    if (x > kTopBit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kTopBit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading decimal digits of a fraction; digits beyond what fits
// are skipped, losing only precision.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; isDigit(s, i); ++i) {
    // After the first digit that does not fit, the rest are still consumed so that the unit behind
    // them is found, but x and scale stay as they are.
    if (overflow) continue;
    if (x > (kTopBit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kTopBit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::optional<uint64_t> unitNanoseconds(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00B5s") return 1'000;  // the micro sign
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return uint64_t{60} * 1'000'000'000;
  if (u == "h") return uint64_t{3600} * 1'000'000'000;
  return std::nullopt;
}

// Writes the fraction v/10**prec in front of `w` (digits from the right,
// trailing zeros and a bare point left out); returns v/10**prec.
uint64_t fmtFrac(std::string& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    // Once a non-zero digit is seen, later zeros are written too. For v = 1050 and prec = 3 the
    // last 0 is dropped, "50." is written and 1 is returned, which reads 1.05 after the reversal.
    print = print || digit != 0;
    if (print) w.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) w.push_back('.');
  return v;
}

void fmtInt(std::string& w, uint64_t v) {
  // Zero needs its own digit, as in "1m0s"; the loop below would write nothing.
  if (v == 0) {
    w.push_back('0');
    return;
  }
  while (v > 0) {
    w.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  }
}

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Equal ignoring the case of ASCII letters; `a` and `b` are the same length.
bool matchFold(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto c1 = static_cast<unsigned char>(a[i]);
    auto c2 = static_cast<unsigned char>(b[i]);
    if (c1 == c2) continue;
    c1 |= 0x20;
    c2 |= 0x20;
    // Setting bit 0x20 also makes "@" equal to "`", so the letter range is tested as well as
    // equality.
    if (c1 != c2 || c1 < 'a' || c1 > 'z') return false;
  }
  return true;
}

template <std::size_t N>
int lookup(const std::array<std::string_view, N>& tab, std::string_view& v) {
  for (std::size_t i = 0; i < N; ++i) {
    if (v.size() >= tab[i].size() && matchFold(v.substr(0, tab[i].size()), tab[i])) {
      v.remove_prefix(tab[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Removes the literal `prefix` from `v`; false, with `v` unchanged, when `v`
// does not start with it.
bool skip(std::string_view& v, std::string_view prefix) {
  if (!v.starts_with(prefix)) return false;
  v.remove_prefix(prefix.size());
  return true;
}

// Exactly two digits.
bool getTwoDigits(std::string_view& v, int& n) {
  if (!isDigit(v, 0) || !isDigit(v, 1)) return false;
  n = (v[0] - '0') * 10 + (v[1] - '0');
  v.remove_prefix(2);
  return true;
}

// Length of a time zone abbreviation at the start of `v`, 0 if there is
// none: three to five upper-case letters (four or five ending in T, or
// WITA), ChST, MeST, GMT with an optional signed hour, or a signed hour.
std::size_t signedOffset(std::string_view v) {
  if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
  std::string_view rest = v.substr(1);
  uint64_t x = 0;
  // An unchanged length after the sign means that no digit followed. "-7" gives 2, "+24" gives 0.
  if (!leadingInt(rest, x) || rest.size() == v.size() - 1 || x > 23) return 0;
  return v.size() - rest.size();
}

std::size_t zoneLength(std::string_view v) {
  if (v.size() < 3) return 0;
  if (v.size() >= 4 && (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST")) {
    return 4;
  }
  if (v.substr(0, 3) == "GMT") {
    // "GMT+3" gives 5. If no valid hour follows, only "GMT" counts and the rest is left to the
    // caller, which refuses it as extra text.
    return v.size() == 3 ? 3 : 3 + signedOffset(v.substr(3));
  }
  if (v[0] == '+' || v[0] == '-') return signedOffset(v);
  std::size_t upper = 0;
  // Counting goes to six so that a longer run is refused instead of being cut to its first five
  // letters.
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') {
    ++upper;
  }
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return (v[3] == 'T' || v.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return v[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// Serialises tzset, the reading of tzname and mktime, which share the C
// library's time zone state.
std::mutex& zoneMutex() {
  static sync::NoDestructor<std::mutex> mu;
  return *mu;
}

// The instant of the local wall time `c` in the local zone's standard or
// daylight saving time, whichever is abbreviated `name`; nothing when the
// local zone uses no such abbreviation.
std::optional<int64_t> localInstant(std::string_view name, const Civil& c) {
  std::lock_guard<std::mutex> lock(zoneMutex());
  // tzset loads tzname from the current zone setting, so it has to run before the names are
  // compared.
  tzset();
  int isDst;
  if (tzname[0] != nullptr && name == tzname[0]) {
    isDst = 0;
  } else if (tzname[1] != nullptr && name == tzname[1]) {
    isDst = 1;
  } else {
    return std::nullopt;
  }
  struct tm tm = {};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // Fixing this flag picks one of the two instants when the clocks go back and a wall time occurs
  // twice.
  tm.tm_isdst = isDst;
  errno = 0;
  const time_t t = mktime(&tm);
  // mktime returns -1 for a failure and also for the second before the epoch; errno, cleared
  // above, tells the two apart.
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace

DurationResult ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [orig] {
    return DurationResult{{}, Error("time: invalid duration " + quote(orig))};
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one value that needs no unit; "+0" and "-0" end here too.
  if (s == "0") return {};
  if (s.empty()) return invalid();
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s, 0))) return invalid();
    const std::size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    const bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    // Digits on one side of the point are enough: "1.h" and ".5h" pass, ".h" does not.
    if (!pre && !post) return invalid();

    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s, i)) ++i;
    if (i == 0) {
      return {{}, Error("time: missing unit in duration " + quote(orig))};
    }
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const std::optional<uint64_t> unit = unitNanoseconds(u);
    if (!unit) {
      return {{}, Error("time: unknown unit " + quote(u) + " in duration " + quote(orig))};
    }
    if (v > kTopBit / *unit) return invalid();
    v *= *unit;
    // For "1.5h", v is 3600000000000 by now, f is 5 and scale is 10, which adds 1800000000000.
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kTopBit) return invalid();
    }
    d += v;
    if (d > kTopBit) return invalid();
  }
  // Negating in unsigned arithmetic lets a magnitude of 1<<63 become INT64_MIN; the positive value
  // of that size is refused below.
  if (neg) return {Duration{static_cast<int64_t>(0 - d)}, {}};
  if (d > kTopBit - 1) return invalid();
  return {Duration{static_cast<int64_t>(d)}, {}};
}

std::string FormatDuration(Duration d) {
  if (d.ns == 0) return "0";
  // Built from the right, reversed at the end.
  std::string w;
  uint64_t u = static_cast<uint64_t>(d.ns);
  const bool neg = d.ns < 0;
  if (neg) u = 0 - u;
  // Below one second a single unit is used, with up to `prec` decimals: 1500 gives "1.5µs".
  if (u < static_cast<uint64_t>(kSecond.ns)) {
    int prec;
    w.push_back('s');
    if (u < static_cast<uint64_t>(kMicrosecond.ns)) {
      prec = 0;
      w.push_back('n');
    } else if (u < static_cast<uint64_t>(kMillisecond.ns)) {
      prec = 3;
      w += "\xB5\xC2";  // U+00B5, reversed
    } else {
      prec = 6;
      w.push_back('m');
    }
    u = fmtFrac(w, u, prec);
    fmtInt(w, u);
  } else {
    w.push_back('s');
    // 5400000000000 leaves 5400 whole seconds: "0s" is written, then 30 minutes, then 1 hour,
    // reading "1h30m0s". Hours are not split into days.
    u = fmtFrac(w, u, 9);
    fmtInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      w.push_back('m');
      fmtInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        w.push_back('h');
        fmtInt(w, u);
      }
    }
  }
  if (neg) w.push_back('-');
  return std::string(w.rbegin(), w.rend());
}

format::Object FormatValue(Duration d) {
  return format::Object{"timefmt.Duration", FormatDuration(d), std::to_string(d.ns)};
}

std::string FormatRFC1123(TimePoint t) {
  // floor rounds down where a cast would round toward zero, so half a second before the epoch is
  // 23:59:59 on 31 Dec 1969.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<seconds> hms{secs - day};
  const std::chrono::weekday wd{day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d UTC",
                kDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// The elements are taken strictly left to right and the first failure is returned. The weekday has
// to be a known name but is not compared with the date.
TimeResult ParseRFC1123(std::string_view text) {
  std::string_view v = text;
  auto cannotParse = [text](std::string_view valueElem, std::string_view layoutElem) {
    return TimeResult{{},
                      Error("parsing time " + quote(text) + " as " + quote(kRFC1123) +
                            ": cannot parse " + quote(valueElem) + " as " + quote(layoutElem))};
  };
  auto outOfRange = [text](std::string_view what) {
    return TimeResult{
        {}, Error("parsing time " + quote(text) + ": " + std::string(what) + " out of range")};
  };
  // Every element is tried in turn against what is left of the text; a
  // failed element reports the rest of the text from where it began.
  auto literal = [&v](std::string_view prefix) { return skip(v, prefix); };

  Civil c{};
  std::string_view hold = v;
  if (lookup(kDays, v) < 0) return cannotParse(hold, "Mon");
  if (!literal(", ")) return cannotParse(v, ", ");
  hold = v;
  if (!getTwoDigits(v, c.day)) return cannotParse(hold, "02");
  if (!literal(" ")) return cannotParse(v, " ");
  hold = v;
  // No match gives -1, so 0 marks the failure and January is 1.
  c.month = lookup(kMonths, v) + 1;
  if (c.month == 0) return cannotParse(hold, "Jan");
  if (!literal(" ")) return cannotParse(v, " ");
  hold = v;
  if (v.size() < 4 || !isDigit(v, 0) || !isDigit(v, 1) || !isDigit(v, 2) || !isDigit(v, 3)) {
    return cannotParse(hold, "2006");
  }
  c.year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  if (!literal(" ")) return cannotParse(v, " ");
  hold = v;
  const bool hourOk = getTwoDigits(v, c.hour);
  // The range test comes before the digit test: after a failed read c.hour is still 0, so the
  // failure is reported below as text that cannot be parsed.
  if (c.hour >= 24) return outOfRange("hour");
  if (!hourOk) return cannotParse(hold, "15");
  if (!literal(":")) return cannotParse(v, ":");
  hold = v;
  const bool minuteOk = getTwoDigits(v, c.minute);
  if (c.minute >= 60) return outOfRange("minute");
  if (!minuteOk) return cannotParse(hold, "04");
  if (!literal(":")) return cannotParse(v, ":");
  hold = v;
  if (!getTwoDigits(v, c.second)) return cannotParse(hold, "05");
  if (c.second >= 60) return outOfRange("second");
  if (!literal(" ")) return cannotParse(v, " ");
  hold = v;
  std::string_view zone;
  bool utc = false;
  if (v.size() >= 3 && v.substr(0, 3) == "UTC") {
    utc = true;
    v.remove_prefix(3);
  } else {
    const std::size_t n = zoneLength(v);
    if (n == 0) return cannotParse(hold, "MST");
    zone = v.substr(0, n);
    v.remove_prefix(n);
  }
  if (!v.empty()) {
    return {{}, Error("parsing time " + quote(text) + ": extra text: " + quote(v))};
  }

  const std::chrono::year_month_day ymd{std::chrono::year{c.year},
                                        std::chrono::month{static_cast<unsigned>(c.month)},
                                        std::chrono::day{static_cast<unsigned>(c.day)}};
  // ok() refuses days the month lacks, such as 30 Feb, or 29 Feb outside leap years.
  if (c.day < 1 || !ymd.ok()) return outOfRange("day");

  // The fields are read as UTC first: 02 Jan 1970 01:00:00 gives 1 * 86400 + 3600 = 90000.
  int64_t unix = static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400 +
                 c.hour * 3600 + c.minute * 60 + c.second;
  if (!utc) {
    // If the local zone lacks this abbreviation, or mktime fails, the UTC reading stands.
    if (std::optional<int64_t> local = localInstant(zone, c)) unix = *local;
  }
  // One second is kept free at each end so that the conversion to TimePoint::duration cannot
  // overflow.
  constexpr int64_t kMaxUnix = duration_cast<seconds>(TimePoint::duration::max()).count() - 1;
  constexpr int64_t kMinUnix = duration_cast<seconds>(TimePoint::duration::min()).count() + 1;
  if (unix > kMaxUnix || unix < kMinUnix) return outOfRange("year");
  return {TimePoint{duration_cast<TimePoint::duration>(seconds{unix})}, {}};
}

}  // namespace tarnhold::timefmt
