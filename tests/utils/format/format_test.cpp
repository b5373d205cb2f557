#include "utils/format/format.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tarnhold::format {
namespace {

// A type of another package, formatted through its FormatValue.
struct Span {
  int seconds;
};

Object FormatValue(const Span& s) {
  return Object{"clock.Span",
                std::to_string(s.seconds / 60) + "m" +
                    std::to_string(s.seconds % 60) + "s",
                "clock.Span(" + std::to_string(s.seconds) + ")"};
}

struct Case {
  std::string format;
  Values values;
  std::string want;
};

template <std::size_t N>
void check(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Sprintf(c.format, c.values), c.want);
  }
}

TEST(Sprintf, Texts) {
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
      {"%x", {"hi"}, "6869"},
      {"%X", {"\xff\x0a"}, "FF0A"},
      {"% x", {"hi!"}, "68 69 21"},
      {"%#x", {"hi"}, "0x6869"},
      {"%# x", {"hi"}, "0x68 0x69"},
      {"%.1x", {"hi"}, "68"},
      {"[%6x]", {"hi"}, "[  6869]"},
      {"[%3x]", {""}, "[   ]"},
      {"%q", {"say \"hi\"\n"}, R"("say \"hi\"\n")"},
      {"%q", {"日本"}, R"("日本")"},
      {"%+q", {"日本"}, R"("\u65e5\u672c")"},
      {"%#q", {"hi"}, "`hi`"},
      {"%#q", {"a`b"}, R"("a`b")"},
      {"%#q", {"tab\there"}, "`tab\there`"},
      {"[%7q]", {"ab"}, R"([   "ab"])"},
      {"[%-7q]", {"ab"}, R"(["ab"   ])"},
      {"%.2q", {"abc"}, R"("ab")"},
      {"%#v", {"hi\t"}, R"("hi\t")"},
      {"%t %v", {true, false}, "true false"},
      {"[%6v]", {true}, "[  true]"},
      {"100%%", {}, "100%"},
      {"%d%%", {5}, "5%"},
      {"[%-5%]", {}, "[%]"},
  };
  check(cases);
}

TEST(Sprintf, Integers) {
  constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();
  constexpr uint64_t kMaxUint = std::numeric_limits<uint64_t>::max();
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
      {"%x %X", {255, 255}, "ff FF"},
      {"%x", {-255}, "-ff"},
      {"%#x", {255}, "0xff"},
      {"%08x", {255}, "000000ff"},
      {"%x", {kMaxUint}, "ffffffffffffffff"},
      {"%o %#o %O", {8, 8, 8}, "10 010 0o10"},
      {"%#o", {0}, "0"},
      {"%b %#b", {5, 5}, "101 0b101"},
      {"%c", {0x65e5}, "日"},
      {"%c", {-1}, "\uFFFD"},
      {"%q", {120}, "'x'"},
      {"%c %q %d", {'x', 'x', 'x'}, "x 'x' 120"},
      {"%q", {39}, R"('\'')"},
      {"%q", {34}, R"('"')"},
      {"%q", {10}, R"('\n')"},
      {"%q", {0x65e5}, "'日'"},
      {"%+q", {0x65e5}, R"('\u65e5')"},
      {"%q", {0xD800}, "'\uFFFD'"},
      {"%q", {0x110000}, "'\uFFFD'"},
      {"%U", {0x1F600}, "U+1F600"},
      {"%U", {10}, "U+000A"},
      {"%#U", {120}, "U+0078 'x'"},
      {"%#U", {10}, "U+000A"},
      {"%.6U", {10}, "U+00000A"},
      {"%#v %#v", {42, uint64_t{42}}, "42 0x2a"},
  };
  check(cases);
}

TEST(Sprintf, Floats) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"%v", {1.5}, "1.5"},
      {"%v", {3.0}, "3"},
      {"%v", {0.0}, "0"},
      {"%v", {-0.0}, "-0"},
      {"%v", {0.1}, "0.1"},
      {"%v", {123456.0}, "123456"},
      {"%v", {1e6}, "1e+06"},
      {"%v", {12345678.0}, "1.2345678e+07"},
      {"%v", {1e21}, "1e+21"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {1e-300}, "1e-300"},
      {"%G", {1e-7}, "1E-07"},
      {"%#v", {1.0}, "1"},
      {"%f", {1.0}, "1.000000"},
      {"%F", {1.0}, "1.000000"},
      {"%.2f", {3.14159}, "3.14"},
      {"%.0f", {2.5}, "2"},
      {"[%8.3f]", {-3.14159}, "[  -3.142]"},
      {"[%-8.2f]", {1.0}, "[1.00    ]"},
      {"%+.1f", {2.0}, "+2.0"},
      {"% .1f", {2.0}, " 2.0"},
      {"[%08.2f]", {-1.5}, "[-0001.50]"},
      {"[%+08.2f]", {1.5}, "[+0001.50]"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%.2E", {-1234.5678}, "-1.23E+03"},
      {"%g", {0.000012345}, "1.2345e-05"},
      {"%.3g", {1234.5678}, "1.23e+03"},
      {"%.3g", {1.0}, "1"},
      {"%#g", {1.0}, "1.00000"},
      {"%#.3g", {1.0}, "1.00"},
      {"%#.0f", {1.0}, "1."},
      {"%#.0e", {1.0}, "1.e+00"},
      {"%x", {1.0}, "0x1p+00"},
      {"%x", {1.5}, "0x1.8p+00"},
      {"%.1X", {-3.0}, "-0X1.8P+01"},
      {"%x", {0.0}, "0x0p+00"},
      {"%b", {1.0}, "4503599627370496p-52"},
      {"%v %v", {kInf, -kInf}, "+Inf -Inf"},
      {"[%06f]", {-kInf}, "[  -Inf]"},
      {"%v", {std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {"%+v", {std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {"%+f", {std::numeric_limits<double>::quiet_NaN()}, "+NaN"},
  };
  check(cases);
}

TEST(Sprintf, StatisticsLine) {
  EXPECT_EQ(Sprintf("A[%4d%-2s %+5d%-2s] HO[%14d %+9d] GO[%6d %+6d] PL %d/%d",
                    {2, "Mb", 97, "kb", 1234, -5, 10, 10, 3, 3}),
            "A[   2Mb   +97kb] HO[          1234        -5] GO[    10    +10] "
            "PL 3/3");
  EXPECT_EQ(
      Sprintf("A[%4d%-2s %+5d%-2s]", {uint64_t{1023}, "b", int64_t{-600}, "b"}),
      "A[1023b   -600b ]");
}

TEST(Sprintf, Markers) {
  const Case cases[] = {
      {"%d", {"hello"}, "%!d(string=hello)"},
      {"%d", {true}, "%!d(bool=true)"},
      {"%d", {1.5}, "%!d(float64=1.5)"},
      {"%x", {true}, "%!x(bool=true)"},
      {"%s", {3}, "%!s(int=3)"},
      {"%s", {uint64_t{3}}, "%!s(uint64=3)"},
      {"%z", {3}, "%!z(int=3)"},
      {"%é", {3}, "%!é(int=3)"},
      {"%\xff", {3}, "%!\uFFFD(int=3)"},
      {"%!", {3}, "%!!(int=3)"},
      {"%p", {3}, "%!p(int=3)"},
      // The value inside a marker keeps the directive's flags.
      {"%+s", {3}, "%!s(int=+3)"},
      {"%.2d", {"hello"}, "%!d(string=he)"},
      {"%d", {}, "%!d(MISSING)"},
      {"%s and %s", {"a"}, "a and %!s(MISSING)"},
      {"%-4q!", {}, "%!q(MISSING)!"},
      {"%s", {"foo", "bar", 3}, "foo%!(EXTRA string=bar, int=3)"},
      {"", {"foo", 3}, "%!(EXTRA string=foo, int=3)"},
      {"x", {true, 1.5}, "x%!(EXTRA bool=true, float64=1.5)"},
      {"50%", {1}, "50%!(NOVERB)%!(EXTRA int=1)"},
      {"%-+", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%5.", {1}, "%!.(int=    1)"},
      {"%", {}, "%!(NOVERB)"},
      // A width too large to be meant ends the directive.
      {"%99999999d", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
  };
  check(cases);
}

TEST(Sprintf, StarsAndIndexes) {
  const Case cases[] = {
      {"[%*d]", {5, 42}, "[   42]"},
      {"[%*d]", {-3, 7}, "[7  ]"},
      {"%.*f", {2, 3.14159}, "3.14"},
      {"[%-*.*s]", {5, uint64_t{2}, "abc"}, "[ab   ]"},
      {"%*d", {"x", 1}, "%!(BADWIDTH)1"},
      {"%.*d", {-1, 1}, "%!(BADPREC)1"},
      {"%*d", {}, "%!(BADWIDTH)%!d(MISSING)"},
      {"%[2]d %[1]d", {1, 2}, "2 1"},
      {"%[1]d %[1]q", {120}, "120 'x'"},
      {"%[2]*[1]d", {12, 5}, "   12"},
      // Picking values by index turns off the surplus check.
      {"%[1]s", {"a", "b"}, "a"},
      {"%[3]d", {1, 2}, "%!d(BADINDEX)"},
      {"%[0]d", {1}, "%!d(BADINDEX)"},
      {"%[x]d", {1}, "%!d(BADINDEX)"},
      {"%[1]2d", {1}, "%!d(BADINDEX)"},
  };
  check(cases);
}

TEST(Sprintf, Objects) {
  const Value span = Span{300};
  const Value plain = Object{"errors.errorString", "boom", ""};
  const Case cases[] = {
      {"%s", {span}, "5m0s"},
      {"%v", {span}, "5m0s"},
      {"[%6s]", {span}, "[  5m0s]"},
      {"%q", {span}, R"("5m0s")"},
      {"%x", {span}, "356d3073"},
      {"%#v", {span}, "clock.Span(300)"},
      {"%#v", {plain}, "boom"},
      {"%T", {span}, "clock.Span"},
      {"%d", {span}, "%!d(clock.Span=5m0s)"},
      {"", {plain}, "%!(EXTRA errors.errorString=boom)"},
      {"%T %T %T %T %T",
       {"s", -1, uint64_t{1}, true, 1.5},
       "string int uint64 bool float64"},
      {"[%8T]", {1}, "[     int]"},
  };
  check(cases);
  EXPECT_EQ(span.TypeName(), "clock.Span");
}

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

TEST(Quote, Escapes) {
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
