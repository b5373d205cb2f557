/*
 * Checks the conversion of durations and RFC 1123 times to and from text, with exact values and
 * exact error messages. Durations are signed 64-bit counts of nanoseconds, and their tables go up
 * to both ends of that range. Formatted durations are parsed again, so the two directions must
 * agree. Parsing a time can depend on the time zone of the process, so the cases that need a known
 * zone run in a fixture that sets TZ and puts it back.
 */
#include "utils/timefmt/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarnhold::timefmt {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Nanoseconds in a second, so expected values can be written as multiples of it.
constexpr int64_t kS = kSecond.ns;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// One further from zero than kMax, so a parser that builds the positive magnitude first and
// negates it afterwards has to allow for the extra unit.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Counts from the start of 1970 in UTC; negative values lie before it.
TimePoint Unix(int64_t secs) { return TimePoint{seconds{secs}}; }

// Parts add up whatever their order, and the sign applies to the whole sum: -1.5m is -90 seconds.
// Only zero may go without a unit, and digits on one side of the point are enough. In the longest
// mixed case 3661 seconds come from 1h1m1s, and 1'001'001 ns from 1'000'000 + 1'000 + 1.
TEST(ParseDuration, Accepts) {
  struct {
    std::string in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5 * kS},
      {"1h30m", 90 * 60 * kS},
      {"1.5h", 90 * 60 * kS},
      {"-1.5m", -90 * kS},
      {".5s", kS / 2},
      {"1.s", kS},
      {"0.000000001s", 1},
      {"1h1m1s1ms1us1ns", 3661 * kS + 1'001'001},
      {"3\u00B5s", 3'000},  // micro sign
      {"0s", 0},
      {"30s0m", 30 * kS},
      // A fraction with more digits than fit loses only precision.
      {"0.1000000000000000000001h", 6 * 60 * kS},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    DurationResult r = ParseDuration(c.in);
    // The message is printed on failure to show why a valid text was refused.
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.value.ns, c.want);
  }
}

// A unit is the text up to the next digit or point, so "1h-30m" fails on "h-" and a space becomes
// part of the unit. Overflow counts as an invalid duration, even when only the sum is too large:
// 2562047h47m16.854775808s is one nanosecond over. The expected texts are raw strings, so \xc2\xb5
// in them is literal backslash text: the message escapes the bytes that are not ASCII.
TEST(ParseDuration, RejectsWithTheWholeTextInTheMessage) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1s5", R"(time: missing unit in duration "1s5")"},
      {"abc", R"(time: invalid duration "abc")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1h-30m", R"(time: unknown unit "h-" in duration "1h-30m")"},
      {"5x", R"(time: unknown unit "x" in duration "5x")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"5s ", R"(time: unknown unit "s " in duration "5s ")"},
      {"1\u00B5x", R"(time: unknown unit "\xc2\xb5x" in duration "1\xc2\xb5x")"},
      // The Greek letter mu is not the micro sign.
      {"3\u03BCs", R"(time: unknown unit "\xce\xbcs" in duration "3\xce\xbcs")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    DurationResult r = ParseDuration(c.in);
    EXPECT_EQ(r.err.message(), c.want);
    // A failed parse leaves no partial sum: "1s5" gives 0, not one second.
    EXPECT_EQ(r.value.ns, 0);
  }
}

// Below a second one unit is used, with a fraction if needed: 1'100 ns is 1.1µs. From a second up
// the smaller units stay even when zero, as in 5m0s, and trailing zeros of a fraction are dropped.
TEST(FormatDuration, CompactFormReadsBack) {
  struct {
    int64_t in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {1, "1ns"},
      {12, "12ns"},
      {1'100, "1.1\u00B5s"},
      {250'000, "250\u00B5s"},
      {1'500'000, "1.5ms"},
      {kS, "1s"},
      {kS + kS / 2, "1.5s"},
      {30 * kS, "30s"},
      {5 * 60 * kS, "5m0s"},
      {90 * 60 * kS, "1h30m0s"},
      {3600 * kS + kS / 2, "1h0m0.5s"},
      {-5 * 60 * kS, "-5m0s"},
      {-1, "-1ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(Duration{c.in}), c.want);
    // The text has to give back the same count, which includes the bare "0" and the lowest value.
    DurationResult back = ParseDuration(c.want);
    EXPECT_TRUE(back.err.ok());
    EXPECT_EQ(back.value.ns, c.in);
  }
}

// A formatted value carries both a readable text and the plain count: 5 * 60 * 1'000'000'000 ns is
// 300000000000. The %s verb prints the readable one.
TEST(FormatDuration, AsFormatValue) {
  format::Object o = FormatValue(Duration{5 * 60 * kS});
  EXPECT_EQ(o.type, "timefmt.Duration");
  EXPECT_EQ(o.text, "5m0s");
  EXPECT_EQ(o.notation, "300000000000");
  EXPECT_EQ(format::Sprintf("%s and %s", {Duration{5 * 60 * kS}, Duration{0}}), "5m0s and 0");
}

// Fractions are dropped toward the past, not toward zero: -1 s + 500 ms is half a second before
// 1970 and prints as 23:59:59 of the day before. The last case is the leap day of a century year
// divisible by 400.
TEST(RFC1123, FormatsInUTCToTheSecond) {
  struct {
    TimePoint in;
    std::string want;
  } cases[] = {
      {Unix(0), "Thu, 01 Jan 1970 00:00:00 UTC"},
      {Unix(1136214245) + milliseconds{999}, "Mon, 02 Jan 2006 15:04:05 UTC"},
      {Unix(-1) + milliseconds{500}, "Wed, 31 Dec 1969 23:59:59 UTC"},
      {Unix(951782400), "Tue, 29 Feb 2000 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRFC1123(c.in), c.want);
  }
}

// Names of days and months match in any letter case. The midnight case takes off 15 * 3600 + 4 *
// 60 + 5 = 54245 seconds, the time of day in t.
TEST(RFC1123, Parses) {
  const TimePoint t = Unix(1136214245);  // Mon, 02 Jan 2006 15:04:05 UTC
  struct {
    std::string in;
    TimePoint want;
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 UTC", t},
      // The weekday is checked for form only.
      {"Fri, 02 Jan 2006 15:04:05 UTC", t},
      {"mon, 02 JAN 2006 15:04:05 UTC", t},
      {"Mon, 02 Jan 2006 00:00:00 UTC", t - seconds{15 * 3600 + 4 * 60 + 5}},
      // Not a local abbreviation (the fixture below covers those): no offset.
      {"Mon, 02 Jan 2006 15:04:05 XYZ", t},
      {"Mon, 02 Jan 2006 15:04:05 GMT", t},
      {"Sun, 29 Feb 2004 00:00:00 UTC", Unix(1078012800)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    TimeResult r = ParseRFC1123(c.in);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.value, c.want);
  }
}

// Elements are read from left to right, and the message quotes what is left of the input at the
// first one that does not fit, then the layout element expected there. Without its comma, "Mon 02
// Jan" fails with " 02 Jan" onwards as ", ". Fields that have the right form but an impossible
// value get a short "out of range" message instead, and text after the zone is reported as extra.
TEST(RFC1123, RejectsNamingTheElementThatFailed) {
  // The middle part shared by the messages about an element that does not fit; each case adds the
  // input before it and the remaining text after it.
  const std::string as = R"( as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse )";
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"x", R"(parsing time "x")" + as + R"("x" as "Mon")"},
      {"", R"(parsing time "")" + as + R"("" as "Mon")"},
      {"Mon 02 Jan 2006 15:04:05 UTC", R"(parsing time "Mon 02 Jan 2006 15:04:05 UTC")" + as +
                                           R"(" 02 Jan 2006 15:04:05 UTC" as ", ")"},
      {"Mon, 2 Jan 2006 15:04:05 UTC", R"(parsing time "Mon, 2 Jan 2006 15:04:05 UTC")" + as +
                                           R"("2 Jan 2006 15:04:05 UTC" as "02")"},
      {"Mon, 02 Foo 2006 15:04:05 UTC", R"(parsing time "Mon, 02 Foo 2006 15:04:05 UTC")" + as +
                                            R"("Foo 2006 15:04:05 UTC" as "Jan")"},
      {"Mon, 02 Jan 06 15:04:05 UTC",
       R"(parsing time "Mon, 02 Jan 06 15:04:05 UTC")" + as + R"("06 15:04:05 UTC" as "2006")"},
      {"Mon, 02 Jan 2006 15:04 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:04 UTC")" + as + R"(" UTC" as ":")"},
      // Every field has exactly two digits, every gap exactly one space,
      // and a fraction of a second is not part of the form.
      {"Mon, 02 Jan 2006 5:04:05 UTC",
       R"(parsing time "Mon, 02 Jan 2006 5:04:05 UTC")" + as + R"("5:04:05 UTC" as "15")"},
      {"Mon, 02 Jan 2006 15:4:05 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:4:05 UTC")" + as + R"("4:05 UTC" as "04")"},
      {"Mon, 02 Jan 2006 15:04:5 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:04:5 UTC")" + as + R"("5 UTC" as "05")"},
      {"Mon,  02 Jan 2006 15:04:05 UTC", R"(parsing time "Mon,  02 Jan 2006 15:04:05 UTC")" + as +
                                             R"(" 02 Jan 2006 15:04:05 UTC" as "02")"},
      {"Mon, 02 Jan  2006 15:04:05 UTC", R"(parsing time "Mon, 02 Jan  2006 15:04:05 UTC")" + as +
                                             R"(" 2006 15:04:05 UTC" as "2006")"},
      {"Mon, 02 Jan 2006 15:04:05  UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05  UTC")" + as + R"(" UTC" as "MST")"},
      {"Mon, 02 Jan 2006 15:04:05.25 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05.25 UTC")" + as + R"(".25 UTC" as " ")"},
      {"Mon, 02 Jan 2006 15:04:05",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05")" + as + R"("" as " ")"},
      {"Mon, 02 Jan 2006 15:04:05 utc",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 utc")" + as + R"("utc" as "MST")"},
      {"Mon, 02 Jan 2006 15:04:05 UTC+1",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 UTC+1": extra text: "+1")"},
      {"Mon, 02 Jan 2006 24:00:00 UTC",
       R"(parsing time "Mon, 02 Jan 2006 24:00:00 UTC": hour out of range)"},
      {"Mon, 02 Jan 2006 15:60:00 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:60:00 UTC": minute out of range)"},
      {"Mon, 02 Jan 2006 15:04:60 UTC",
       R"(parsing time "Mon, 02 Jan 2006 15:04:60 UTC": second out of range)"},
      {"Mon, 29 Feb 2006 15:04:05 UTC",
       R"(parsing time "Mon, 29 Feb 2006 15:04:05 UTC": day out of range)"},
      {"Mon, 00 Jan 2006 15:04:05 UTC",
       R"(parsing time "Mon, 00 Jan 2006 15:04:05 UTC": day out of range)"},
      // Beyond what the system clock holds.
      {"Mon, 02 Jan 1500 15:04:05 UTC",
       R"(parsing time "Mon, 02 Jan 1500 15:04:05 UTC": year out of range)"},
      {"Mon, 02 Jan 2006 15:04:05 \xC3\xA9",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 \xc3\xa9")" + as + R"("\xc3\xa9" as "MST")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    TimeResult r = ParseRFC1123(c.in);
    EXPECT_EQ(r.err.message(), c.want);
  }
}

// Runs with the local time zone set to US Eastern time.
class LocalZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    if (const char* tz = getenv("TZ")) saved_ = tz;
    // In this POSIX form the offset is what is added to local time to get UTC, so +5 lies west of
    // Greenwich. Daylight saving time runs from the second Sunday in March to the first Sunday in
    // November, changing at 2:00. Spelling out the rules avoids the need for an installed zone
    // database.
    setenv("TZ", "EST+5EDT,M3.2.0/2,M11.1.0/2", 1);
    // Makes the C library take up the changed variable.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was absent before is removed again, not left with a value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};

// EST adds 5 hours and EDT 4, so 15:04:05 becomes 20:04:05 or 19:04:05. PST is not an abbreviation
// of the zone set here, so its time is taken as UTC.
TEST_F(LocalZoneTest, LocalAbbreviationsUseTheLocalOffset) {
  struct {
    std::string in;
    std::string wantUTC;
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 EST", "Mon, 02 Jan 2006 20:04:05 UTC"},
      {"Tue, 04 Jul 2006 12:00:00 EDT", "Tue, 04 Jul 2006 16:00:00 UTC"},
      // The daylight saving offset is used even out of its season.
      {"Mon, 02 Jan 2006 15:04:05 EDT", "Mon, 02 Jan 2006 19:04:05 UTC"},
      {"Mon, 02 Jan 2006 15:04:05 UTC", "Mon, 02 Jan 2006 15:04:05 UTC"},
      {"Mon, 02 Jan 2006 15:04:05 PST", "Mon, 02 Jan 2006 15:04:05 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    TimeResult r = ParseRFC1123(c.in);
    // Stops here on a failed parse, before its value is formatted.
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(FormatRFC1123(r.value), c.wantUTC);
  }
}

}  // namespace
}  // namespace tarnhold::timefmt
