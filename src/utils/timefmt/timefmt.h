#pragma once

// Text forms of time spans and points in time.
//
// Time spans are written and read in the compact form "1h30m0s", "1.5ms",
// "250µs": an optional sign, then decimal numbers, each with an optional
// fraction and a unit (ns, us, µs with the micro sign U+00B5, ms, s, m, h).
// Zero is written "0".
//
// Points in time are written in RFC 1123 form, always in UTC:
//   Mon, 02 Jan 2006 15:04:05 UTC
// On reading, the zone abbreviation "UTC" is UTC, one that the local time
// zone uses is read with that zone's offset and any other is read as UTC.
//
// Thread safety: every function here may be called from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error/error.h"
#include "utils/format/format.h"

namespace tarnhold::timefmt {

// A signed count of nanoseconds.
struct Duration {
  int64_t ns = 0;

  friend bool operator==(Duration, Duration) = default;
};

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1'000};
inline constexpr Duration kMillisecond{1'000'000};
inline constexpr Duration kSecond{1'000'000'000};
inline constexpr Duration kMinute{60 * kSecond.ns};
inline constexpr Duration kHour{60 * kMinute.ns};

struct DurationResult {
  Duration value;  // zero on error
  Error err;
};

// Reads a time span. The text is taken exactly as given: no white space is
// allowed anywhere, a lone "0" needs no unit, and a span beyond the signed
// 64-bit range of nanoseconds is an error. Error messages name the whole
// text, e.g. `time: missing unit in duration "5"`.
[[nodiscard]] DurationResult ParseDuration(std::string_view text);

// The compact form: hours, minutes and seconds for a second or more
// ("1h30m0s", "5m0s", "1.5s"), the largest fitting unit below a second
// ("1.5ms", "250µs", "12ns"), "0" for zero, a leading "-" when negative.
[[nodiscard]] std::string FormatDuration(Duration d);

// %s prints the compact form, %#v the nanosecond count.
[[nodiscard]] format::Object FormatValue(Duration d);

using TimePoint = std::chrono::system_clock::time_point;

struct TimeResult {
  TimePoint value;  // the epoch on error
  Error err;
};

// The layout that RFC 1123 times are read against; error messages quote it.
inline constexpr std::string_view kRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";

// `t` in UTC, to the second (any fraction is dropped, not rounded).
[[nodiscard]] std::string FormatRFC1123(TimePoint t);

// Reads an RFC 1123 time of the form FormatRFC1123 writes, with any zone
// abbreviation: single spaces, two-digit day, hours, minutes and seconds,
// no fraction of a second. The weekday must be a valid abbreviation but is not checked
// against the date; names of weekdays and months match without regard to
// case. Dates the system clock cannot represent (before 1678 or after 2261)
// are an error.
[[nodiscard]] TimeResult ParseRFC1123(std::string_view text);

}  // namespace tarnhold::timefmt
