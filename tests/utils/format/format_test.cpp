/*
 * Pins down the exact text made by a printf-like formatter, mostly through tables of a format, its
 * values and the wanted result. Mistakes in a format never surface as errors; they become "%!"
 * markers inside the text. The tables run through check test Sprintf, and Format is tested for its
 * different treatment of an empty value list. AppendPlain is compared with Sprintf's own output,
 * so its cases rely on the Sprintf tables being right, while Quote is checked on its own.
 */
#include "utils/format/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnhold::format {
namespace {

// A type of another package, formatted through its FormatValue.
struct Span {
  int seconds;
};

// The three parts are the type name, the text for %s and %v, and the form for %#v. A Span of 300
// gives "clock.Span", "5m0s" (300 / 60 and 300 % 60) and "clock.Span(300)".
Object FormatValue(const Span& s) {
  return Object{"clock.Span",
                std::to_string(s.seconds / 60) + "m" + std::to_string(s.seconds % 60) + "s",
                "clock.Span(" + std::to_string(s.seconds) + ")"};
}

struct Case {
  std::string format;
  Values values;
  std::string want;
};

// Taking the array by reference lets N be deduced and keeps the length for the loop; a pointer
// parameter would lose it.
template <std::size_t N>
void check(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Sprintf(c.format, c.values), c.want);
  }
}

TEST(Sprintf, Texts) {
  // Precision cuts before width pads: "%5.1s" reduces the two characters to one and adds four
  // spaces. With %q the cut comes before the quoting, so "%.2q" of abc is "ab" in quotes, but the
  // width counts the quotes: four characters need three spaces to reach seven.
  const Case cases[] = {
      {"%s", {"hello"}, "hello"},
      {"%v", {"hello"}, "hello"},
      {"[%5s]", {"ab"}, "[   ab]"},
      {"[%-5s]", {"ab"}, "[ab   ]"},
      {"[%-2s]", {"kb"}, "[kb]"},
      {"[%-2s]", {"b"}, "[b ]"},
      {"[%2s]", {"toolong"}, "[toolong]"},
      // Widths and precisions count code points.
      {"[%4s]", {"é"}, "[   é]"},
      {"[%-4s]", {"日本"}, "[日本  ]"},
      {"%.2s", {"héllo"}, "hé"},
      {"[%5.1s]", {"日本"}, "[    日]"},
      {"%.0s", {"abc"}, ""},
      {"%.9s", {"abc"}, "abc"},
      {"%s%s%s", {"/data", "/", "config.trj"}, "/data/config.trj"},
      {"%q", {"say \"hi\"\n"}, R"("say \"hi\"\n")"},
      {"%q", {"日本"}, R"("日本")"},
      {"[%7q]", {"ab"}, R"([   "ab"])"},
      {"[%-7q]", {"ab"}, R"(["ab"   ])"},
      {"%.2q", {"abc"}, R"("ab")"},
      {"%#v", {"hi\t"}, R"("hi\t")"},
      {"100%%", {}, "100%"},
      {"%d%%", {5}, "5%"},
      {"[%-5%]", {}, "[%]"},
  };
  check(cases);
}

TEST(Sprintf, Integers) {
  // The smallest int64_t has no positive counterpart, so negating it to get its digits would
  // overflow; the largest uint64_t does not fit a signed type at all.
  constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
  constexpr uint64_t kMaxUint = std::numeric_limits<uint64_t>::max();
  // Zero padding counts the sign, so "%05d" of -42 has three digits after it less one: "-0042" is
  // five wide. A minus flag or a precision switches zero padding off: "%08.3d" of 7 becomes "007"
  // behind five spaces. Precision zero prints nothing for the value 0.
  const Case cases[] = {
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%v", {-42}, "-42"},
      {"%d", {kMinInt}, "-9223372036854775808"},
      {"%d", {kMaxUint}, "18446744073709551615"},
      {"%d", {uint8_t{200}}, "200"},
      {"[%4d]", {2}, "[   2]"},
      {"[%-4d]", {2}, "[2   ]"},
      {"[%+5d]", {97}, "[  +97]"},
      {"[%+5d]", {-97}, "[  -97]"},
      {"[%+d]", {0}, "[+0]"},
      {"[% d]", {5}, "[ 5]"},
      {"[% d]", {-5}, "[-5]"},
      {"[%05d]", {-42}, "[-0042]"},
      {"[%+05d]", {42}, "[+0042]"},
      {"[%-05d]", {42}, "[42   ]"},
      {"[%0-5d]", {42}, "[42   ]"},
      {"[%.3d]", {7}, "[007]"},
      {"[%6.3d]", {-7}, "[  -007]"},
      {"[%08.3d]", {7}, "[     007]"},
      {"[%.0d]", {0}, "[]"},
      {"[%3.0d]", {0}, "[   ]"},
      {"[%2d]", {12345}, "[12345]"},
      {"%#v %#v", {-42, uint64_t{42}}, "-42 42"},
      {"[%+v]", {5}, "[5]"},
  };
  check(cases);
}

TEST(Sprintf, StatisticsLine) {
  // The unit column is padded to two, so "b" takes the same room as "Mb" and the figures after it
  // stay aligned.
  EXPECT_EQ(Sprintf("A[%4d%-2s %+5d%-2s] HO[%14d %+9d] GO[%6d %+6d] PL %d/%d",
                    {2, "Mb", 97, "kb", 1234, -5, 10, 10, 3, 3}),
            "A[   2Mb   +97kb] HO[          1234        -5] GO[    10    +10] "
            "PL 3/3");
  EXPECT_EQ(Sprintf("A[%4d%-2s %+5d%-2s]", {uint64_t{1023}, "b", int64_t{-600}, "b"}),
            "A[1023b   -600b ]");
}

TEST(Sprintf, Markers) {
  // A wrong verb still uses up its value, but a directive that ends before its verb does not. So
  // "50%" with one value reports NOVERB and then lists that same value as EXTRA.
  const Case cases[] = {
      {"%d", {"hello"}, "%!d(string=hello)"},
      {"%s", {3}, "%!s(int64=3)"},
      {"%s", {uint64_t{3}}, "%!s(uint64=3)"},
      {"%q", {120}, "%!q(int64=120)"},
      {"%z", {3}, "%!z(int64=3)"},
      {"%é", {3}, "%!é(int64=3)"},
      {"%\xff", {3}, "%!\uFFFD(int64=3)"},
      {"%!", {3}, "%!!(int64=3)"},
      // The value inside a marker keeps the directive's flags.
      {"%+s", {3}, "%!s(int64=+3)"},
      {"%.2d", {"hello"}, "%!d(string=he)"},
      {"%d", {}, "%!d(MISSING)"},
      {"%s and %s", {"a"}, "a and %!s(MISSING)"},
      {"%-4q!", {}, "%!q(MISSING)!"},
      {"%s", {"foo", "bar", 3}, "foo%!(EXTRA string=bar, int64=3)"},
      {"", {"foo", 3}, "%!(EXTRA string=foo, int64=3)"},
      {"50%", {1}, "50%!(NOVERB)%!(EXTRA int64=1)"},
      {"%-+", {1}, "%!(NOVERB)%!(EXTRA int64=1)"},
      {"%5.", {1}, "%!.(int64=    1)"},
      {"%", {}, "%!(NOVERB)"},
      // A width too large to be meant ends the directive.
      {"%99999999d", {1}, "%!(NOVERB)%!(EXTRA int64=1)"},
      {"%.99999999d", {1}, "%!(NOVERB)%!(EXTRA int64=1)"},
      // Verbs and syntax of other printf dialects are no more than bad
      // verbs: "*" takes no width from the values, "[n]" picks none.
      {"%x %c", {255, 65}, "%!x(int64=255) %!c(int64=65)"},
      {"%f", {"1.5"}, "%!f(string=1.5)"},
      {"%*d", {5, 42}, "%!*(int64=5)d%!(EXTRA int64=42)"},
      {"%[2]d", {1, 2}, "%![(int64=1)2]d%!(EXTRA int64=2)"},
  };
  check(cases);
}

TEST(Sprintf, Objects) {
  // The plain object has no separate form for %#v, so that verb falls back to its text, "boom".
  const Value span = Span{300};
  const Value plain = Object{"error", "boom", ""};
  const Case cases[] = {
      {"%s", {span}, "5m0s"},
      {"%v", {span}, "5m0s"},
      {"[%6s]", {span}, "[  5m0s]"},
      {"[%-6s]", {span}, "[5m0s  ]"},
      {"%q", {span}, R"("5m0s")"},
      {"%#v", {span}, "clock.Span(300)"},
      {"%#v", {plain}, "boom"},
      {"%T", {span}, "clock.Span"},
      {"%T (%s)", {span, "SPAN"}, "clock.Span (SPAN)"},
      {"%d", {span}, "%!d(clock.Span=5m0s)"},
      {"%#d", {span}, "%!d(clock.Span=5m0s)"},
      {"", {plain}, "%!(EXTRA error=boom)"},
      {"%T %T %T", {"s", -1, uint64_t{1}}, "string int64 uint64"},
      {"[%8T]", {1}, "[   int64]"},
  };
  check(cases);
  EXPECT_EQ(span.TypeName(), "clock.Span");
}

// Without values the text passes through untouched, so a finished message may contain percent
// signs: "100%" gets no marker and "%%" is not reduced to one sign.
TEST(Format, FormatsOnlyWithValues) {
  const Case cases[] = {
      {"100%", {}, "100%"},
      {"%s %d%%", {}, "%s %d%%"},
      {"", {}, ""},
      {"%d%%", {5}, "5%"},
      {"You see a %s.", {"lamp"}, "You see a lamp."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, c.values), c.want);
  }
}

// The plain route makes Sprintf's text wherever it takes a format, and
// declines every format it does not cover, which Sprintf then marks.
TEST(AppendPlain, MakesSprintfsTextOrDeclines) {
  const std::string text = "a lamp";
  // A typed variable, so the null goes in as a const char*. Its text is not spelled out here; it
  // only has to match Sprintf's.
  const char* null = nullptr;
  // Each row gives the same arguments twice, once in each function's value type. The smallest
  // int64_t is written as a subtraction because its digits alone exceed the signed range.
  const struct {
    std::string format;
    std::vector<PlainValue> plain;
    Values values;
    bool taken;
  } cases[] = {
      {"Init: %s (%s, %s)", {text, "basic", std::string_view("L1")}, {text, "basic", "L1"}, true},
      {"%v|%v|%d|%v",
       {"x", -7, uint64_t{18446744073709551615u}, int64_t{-9223372036854775807 - 1}},
       {"x", -7, uint64_t{18446744073709551615u}, int64_t{-9223372036854775807 - 1}},
       true},
      {"100%% %s%%%d", {null, 0}, {null, 0}, true},
      {"héllo %s ünï", {"日本"}, {"日本"}, true},
      {"", {}, {}, true},
      {"no verbs", {}, {}, true},
      // Declined: anything with a flag, width, precision, another verb, a
      // value of the wrong kind, too few or too many values, a lone %.
      {"%5s", {"x"}, {"x"}, false},
      {"%-s", {"x"}, {"x"}, false},
      {"%.1s", {"xy"}, {"xy"}, false},
      {"%q", {"x"}, {"x"}, false},
      {"%#v", {"x"}, {"x"}, false},
      {"%T", {1}, {1}, false},
      {"%s", {1}, {1}, false},
      {"%d", {"1"}, {"1"}, false},
      {"%s %s", {"x"}, {"x"}, false},
      {"%s", {"x", "y"}, {"x", "y"}, false},
      {"%s %", {"x"}, {"x"}, false},
      {"%é", {"x"}, {"x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The text already there must survive, which shows that the result is appended. After a
    // declined format the string is not examined.
    std::string out = "kept ";
    ASSERT_EQ(AppendPlain(out, c.format, c.plain), c.taken);
    if (c.taken) {
      EXPECT_EQ(out, "kept " + Sprintf(c.format, c.values));
    }
  }
}

TEST(Quote, Escapes) {
  // The control-character row passes its length, because the string would otherwise end at the
  // first NUL. Invalid bytes become \x escapes, yet a real U+FFFD stays as it is, so the two must
  // be told apart.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      // Invalid UTF-8 escapes byte by byte.
      {"\xff\xfe", R"("\xff\xfe")"},
      {"ab\xe6\x97", R"("ab\xe6\x97")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // Printable characters stay, other characters become \u or \U.
      {"héllo Ünïcödé", R"("héllo Ünïcödé")"},
      {"日本語 Ωμέγα ж", R"("日本語 Ωμέγα ж")"},
      {"😀 €", R"("😀 €")"},
      {"\uFFFD", "\"\uFFFD\""},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u2028\ufeff", R"("\u2028\ufeff")"},
      {"\u0085", R"("\u0085")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\U000f0000", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace tarnhold::format
