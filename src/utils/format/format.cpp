#include "utils/format/format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "utils/unicode/unicode.h"

namespace tarnhold::format {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

// The sixteen digits followed by the letter of the "0x" prefix.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// A width, precision or argument number above this is garbage, not a number.
constexpr int kMaxNumber = 1'000'000;

constexpr std::string_view kNoVerb = "%!(NOVERB)";
constexpr std::string_view kBadWidth = "%!(BADWIDTH)";
constexpr std::string_view kBadPrec = "%!(BADPREC)";
constexpr std::string_view kExtra = "%!(EXTRA ";

bool validRune(char32_t r) {
  return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    if (r >= 0xA1)
      return r != 0xAD;  // U+00AD, the soft hyphen, is a format character
    return false;
  }
  if (!validRune(r)) return false;
  const utf8proc_category_t cat =
      utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerDigits[(v >> shift) & 0xF]);
  }
}

// One rune inside quotes `quote`; `asciiOnly` escapes everything past ASCII.
void appendEscapedRune(std::string& out, char32_t r, char quote,
                       bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (asciiOnly ? (r < 0x80 && isPrint(r)) : isPrint(r)) {
    unicode::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
    return;
  }
  if (!validRune(r)) r = unicode::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void appendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
  out.reserve(out.size() + s.size() * 3 / 2 + 2);
  out.push_back('"');
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    unicode::Decoded d{b, 1};
    if (b >= 0x80) d = unicode::DecodeRune(s);
    if (d.size == 1 && d.rune == unicode::kRuneError) {
      out += "\\x";
      appendHex(out, b, 2);
    } else {
      appendEscapedRune(out, d.rune, '"', asciiOnly);
    }
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  out.push_back('"');
}

void appendQuotedRune(std::string& out, char32_t r, bool asciiOnly) {
  if (!validRune(r)) r = unicode::kRuneError;
  out.push_back('\'');
  appendEscapedRune(out, r, '\'', asciiOnly);
  out.push_back('\'');
}

// Whether `s` can stand between back quotes unchanged: valid UTF-8 without
// control characters other than tab, without a back quote and without a
// byte order mark.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(d.size));
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == unicode::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Floating point text.

// Decimal digits of a finite number: the value is 0.d[0]d[1]... * 10^dp.
// `digits` has no trailing zeros; zero has no digits and dp 0.
struct DecimalDigits {
  std::string digits;
  int dp = 0;
};

// The shortest digits that read back as `v` (|v| is used).
DecimalDigits shortestDigits(double v) {
  DecimalDigits d;
  if (v == 0) return d;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                                 std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  int exp = 0;
  std::from_chars(text.data() + e + 2, text.data() + text.size(), exp);
  if (text[e + 1] == '-') exp = -exp;
  d.dp = exp + 1;
  return d;
}

// d.ddddde±dd with `prec` digits after the point.
void appendE(std::string& out, bool neg, const DecimalDigits& d, int prec,
             char fmt) {
  if (neg) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  out.push_back(nd == 0 ? '0' : d.digits[0]);
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.digits, 1, static_cast<std::size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  int exp = nd == 0 ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

// ddd.ddd with `prec` digits after the point.
void appendF(std::string& out, bool neg, const DecimalDigits& d, int prec) {
  if (neg) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    const int m = std::min(nd, d.dp);
    out.append(d.digits, 0, static_cast<std::size_t>(m));
    out.append(static_cast<std::size_t>(d.dp - m), '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      const int j = d.dp + i;
      out.push_back(j >= 0 && j < nd ? d.digits[static_cast<std::size_t>(j)]
                                     : '0');
    }
  }
}

// The shortest text for `v` in the formats e, E, f, g and G.
void appendShortest(std::string& out, double v, char fmt) {
  const bool neg = std::signbit(v);
  const DecimalDigits d = shortestDigits(v);
  const int nd = static_cast<int>(d.digits.size());
  switch (fmt) {
    case 'e':
    case 'E':
      appendE(out, neg, d, std::max(nd - 1, 0), fmt);
      return;
    case 'f':
      appendF(out, neg, d, std::max(nd - d.dp, 0));
      return;
    default: {
      // Exponent form below 1e-4 and from 1e+06 on, as for a precision of
      // six, however many digits the number needs.
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= 6) {
        appendE(out, neg, d, nd - 1, fmt == 'G' ? 'E' : 'e');
      } else {
        appendF(out, neg, d, std::max(nd - d.dp, 0));
      }
      return;
    }
  }
}

// mantissa "p" exponent, the mantissa a decimal integer.
void appendBinary(std::string& out, bool neg, uint64_t mant, int exp) {
  if (neg) out.push_back('-');
  out += std::to_string(mant);
  out.push_back('p');
  exp -= 52;
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
}

// -0x1.yyyyp±dd, rounded to `prec` hex digits when prec >= 0.
void appendHexFloat(std::string& out, int prec, char fmt, bool neg,
                    uint64_t mant, int exp) {
  if (mant == 0) exp = 0;
  // Put the leading 1, if any, at bit 60.
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const std::string_view hex = fmt == 'X' ? kUpperDigits : kLowerDigits;
  if (neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  const std::string digits = std::to_string(exp);
  if (digits.size() < 2) out.push_back('0');
  out += digits;
}

// `v` in format b, e, E, f, g, G, x or X; prec -1 asks for the fewest digits
// that read back as `v`. Infinities are "+Inf" and "-Inf", NaN is "NaN".
void appendFloat(std::string& out, double v, char fmt, int prec) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    const auto bits = std::bit_cast<uint64_t>(v);
    const bool neg = (bits >> 63) != 0;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;  // subnormal
    } else {
      mant |= uint64_t{1} << 52;
    }
    exp -= 1023;
    if (fmt == 'b') {
      appendBinary(out, neg, mant, exp);
    } else {
      appendHexFloat(out, prec, fmt, neg, mant, exp);
    }
    return;
  }
  if (prec < 0) {
    appendShortest(out, v, fmt);
    return;
  }
  // A fixed precision: printf's %e, %f and %g agree digit for digit.
  std::chars_format cf = std::chars_format::general;
  if (fmt == 'e' || fmt == 'E') cf = std::chars_format::scientific;
  if (fmt == 'f') cf = std::chars_format::fixed;
  std::string buf(static_cast<std::size_t>(prec) + 340, '\0');
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, cf, prec);
  const std::size_t start = out.size();
  out.append(buf.data(), res.ptr);
  if (fmt == 'E' || fmt == 'G') {
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                 'e', 'E');
  }
}

// ---------------------------------------------------------------------------
// The printer.

struct Flags {
  bool widPresent = false;
  bool precPresent = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // %+v and %#v: set from plus and sharp, which are then cleared, since
  // these are formats of their own rather than flags on %v.
  bool plusV = false;
  bool sharpV = false;
  int wid = 0;
  int prec = 0;
};

struct ParsedNumber {
  int num = 0;
  bool isNum = false;
  std::size_t next = 0;
};

// The decimal number at s[start, end); on overflow, not a number and the
// end of the text, so that the directive ends there.
ParsedNumber parseNumber(std::string_view s, std::size_t start,
                         std::size_t end) {
  ParsedNumber p{0, false, start};
  if (start >= end) return {0, false, end};
  for (; p.next < end && s[p.next] >= '0' && s[p.next] <= '9'; ++p.next) {
    if (p.num > kMaxNumber) return {0, false, end};
    p.num = p.num * 10 + (s[p.next] - '0');
    p.isNum = true;
  }
  return p;
}

struct ArgIndex {
  int index = 0;
  std::size_t width = 1;  // bytes up to and with the closing bracket
  bool ok = false;
};

// The one-based "[n]" at the start of s, as a zero-based index.
ArgIndex parseArgIndex(std::string_view s) {
  if (s.size() < 3) return {0, 1, false};
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ']') {
      const ParsedNumber n = parseNumber(s, 1, i);
      if (!n.isNum || n.next != i) return {0, i + 1, false};
      return {n.num - 1, i + 1, true};
    }
  }
  return {0, 1, false};
}

struct ArgRef {
  std::size_t argNum;
  std::size_t next;
  bool found;
};

struct IntArg {
  int num = 0;
  bool isInt = false;
  std::size_t argNum = 0;
};

class Printer {
 public:
  explicit Printer(const Values& values) : values_(values) {}

  std::string run(std::string_view format);

 private:
  // Padding and the formatting of one value with the current flags.
  void writePadding(int n);
  void pad(std::string_view s);
  void fmtBoolean(bool v);
  void fmtInteger(uint64_t u, int base, bool isSigned, char32_t verb,
                  std::string_view digits);
  void fmtUnicode(uint64_t u);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  std::string_view truncate(std::string_view s) const;
  void fmtS(std::string_view s);
  void fmtSx(std::string_view s, std::string_view digits);
  void fmtQ(std::string_view s);
  void fmtFloat(double v, char verb, int prec);

  // The choice of format by verb and kind of value.
  void printArg(const Value& v, char32_t verb);
  void printInteger(uint64_t v, bool isSigned, char32_t verb);
  void printFloat(double v, char32_t verb);
  void printString(std::string_view s, char32_t verb);
  void printObject(const Value& v, char32_t verb);
  void badVerb(char32_t verb);
  void bang(char32_t verb, std::string_view what);

  ArgRef argNumber(std::size_t argNum, std::string_view format, std::size_t i);
  IntArg intFromArg(std::size_t argNum) const;

  const Values& values_;
  std::string out_;
  Flags f_;
  const Value* arg_ = nullptr;
  bool erroring_ = false;   // inside badVerb: objects print their plain text
  bool reordered_ = false;  // an explicit [n] was seen
  bool goodArgNum_ = true;
};

void Printer::writePadding(int n) {
  if (n <= 0) return;
  out_.append(static_cast<std::size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::pad(std::string_view s) {
  if (!f_.widPresent || f_.wid == 0) {
    out_ += s;
    return;
  }
  const int width = f_.wid - static_cast<int>(unicode::RuneCount(s));
  if (!f_.minus) {
    writePadding(width);
    out_ += s;
  } else {
    out_ += s;
    writePadding(width);
  }
}

void Printer::fmtBoolean(bool v) { pad(v ? "true" : "false"); }

void Printer::fmtInteger(uint64_t u, int base, bool isSigned, char32_t verb,
                         std::string_view digits) {
  const bool negative = isSigned && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;

  // Two ways to ask for leading zeros: %.3d and %03d. With both, the
  // precision wins and the padding is spaces.
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // nothing but the padding
      const bool oldZero = f_.zero;
      f_.zero = false;
      writePadding(f_.wid);
      f_.zero = oldZero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.widPresent) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  char buf[64];
  std::size_t i = sizeof buf;
  const auto b = static_cast<uint64_t>(base);
  while (u >= b) {
    buf[--i] = digits[u % b];
    u /= b;
  }
  buf[--i] = digits[u];
  const std::string_view number(buf + i, sizeof buf - i);
  const int zeros = std::max(0, prec - static_cast<int>(number.size()));

  char prefix[6];
  std::size_t np = 0;
  if (negative) {
    prefix[np++] = '-';
  } else if (f_.plus) {
    prefix[np++] = '+';
  } else if (f_.space) {
    prefix[np++] = ' ';
  }
  if (verb == 'O') {
    prefix[np++] = '0';
    prefix[np++] = 'o';
  }
  if (f_.sharp) {
    if (base == 2) {
      prefix[np++] = '0';
      prefix[np++] = 'b';
    } else if (base == 8) {
      if (zeros == 0 && number[0] != '0') prefix[np++] = '0';
    } else if (base == 16) {
      prefix[np++] = '0';
      prefix[np++] = digits[16];
    }
  }

  // Zero padding has become precision above; what is left is spaces.
  const int length = static_cast<int>(np + number.size()) + zeros;
  const int width = f_.widPresent ? f_.wid - length : 0;
  if (!f_.minus) out_.append(static_cast<std::size_t>(std::max(width, 0)), ' ');
  out_.append(prefix, np);
  out_.append(static_cast<std::size_t>(zeros), '0');
  out_ += number;
  if (f_.minus) out_.append(static_cast<std::size_t>(std::max(width, 0)), ' ');
}

void Printer::fmtUnicode(uint64_t u) {
  std::string s = "U+";
  int prec = 4;
  if (f_.precPresent && f_.prec > 4) prec = f_.prec;
  char hex[16];
  std::size_t i = sizeof hex;
  uint64_t v = u;
  do {
    hex[--i] = kUpperDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  const int ndigits = static_cast<int>(sizeof hex - i);
  if (prec > ndigits) s.append(static_cast<std::size_t>(prec - ndigits), '0');
  s.append(hex + i, sizeof hex - i);
  if (f_.sharp && u <= kMaxRune && isPrint(static_cast<char32_t>(u))) {
    s += " '";
    unicode::AppendRune(s, static_cast<char32_t>(u));
    s.push_back('\'');
  }
  const bool oldZero = f_.zero;
  f_.zero = false;
  pad(s);
  f_.zero = oldZero;
}

void Printer::fmtC(uint64_t c) {
  std::string s;
  unicode::AppendRune(
      s, c > kMaxRune ? unicode::kRuneError : static_cast<char32_t>(c));
  pad(s);
}

void Printer::fmtQc(uint64_t c) {
  std::string s;
  appendQuotedRune(
      s, c > kMaxRune ? unicode::kRuneError : static_cast<char32_t>(c),
      f_.plus);
  pad(s);
}

std::string_view Printer::truncate(std::string_view s) const {
  if (!f_.precPresent) return s;
  std::size_t i = 0;
  for (int n = f_.prec; i < s.size(); --n) {
    if (n <= 0) return s.substr(0, i);
    const auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80
             ? 1
             : static_cast<std::size_t>(unicode::DecodeRune(s.substr(i)).size);
  }
  return s;
}

void Printer::fmtS(std::string_view s) { pad(truncate(s)); }

// Two hex digits per byte; " " puts a space between bytes, "#" adds 0x (to
// each byte with " ", else once in front). A precision limits the bytes.
void Printer::fmtSx(std::string_view s, std::string_view digits) {
  std::size_t length = s.size();
  if (f_.precPresent && static_cast<std::size_t>(f_.prec) < length) {
    length = static_cast<std::size_t>(f_.prec);
  }
  if (length == 0) {
    if (f_.widPresent) writePadding(f_.wid);
    return;
  }
  std::size_t width = 2 * length;
  if (f_.space) {
    if (f_.sharp) width *= 2;
    width += length - 1;
  } else if (f_.sharp) {
    width += 2;
  }
  const int padding = f_.widPresent ? f_.wid - static_cast<int>(width) : 0;
  if (!f_.minus) writePadding(padding);
  out_.reserve(out_.size() + width);
  if (f_.sharp) {
    out_.push_back('0');
    out_.push_back(digits[16]);
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out_.push_back(' ');
      if (f_.sharp) {
        out_.push_back('0');
        out_.push_back(digits[16]);
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    out_.push_back(digits[c >> 4]);
    out_.push_back(digits[c & 0xF]);
  }
  if (f_.minus) writePadding(padding);
}

// "+" escapes everything past ASCII; "#" prefers back quotes when the text
// allows them.
void Printer::fmtQ(std::string_view s) {
  s = truncate(s);
  std::string q;
  if (f_.sharp && canBackquote(s)) {
    q.reserve(s.size() + 2);
    q.push_back('`');
    q += s;
    q.push_back('`');
  } else {
    appendQuoted(q, s, f_.plus);
  }
  pad(q);
}

void Printer::fmtFloat(double v, char verb, int prec) {
  if (f_.precPresent) prec = f_.prec;
  // Room in front for a "+" sign.
  std::string num = "+";
  appendFloat(num, v, verb, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';

  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool oldZero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    pad(num);
    f_.zero = oldZero;
    return;
  }

  // "#" keeps the decimal point, and for %g and %v the trailing zeros.
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec == -1 ? 6 : prec;
    }
    std::string tail;
    bool hasDecimalPoint = false;
    bool sawNonzeroDigit = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
        continue;
      }
      if (c == 'p' || c == 'P' ||
          ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') sawNonzeroDigit = true;
      if (sawNonzeroDigit) --digits;
    }
    if (!hasDecimalPoint) {
      if (num.size() == 2 && num[1] == '0')
        --digits;  // a lone 0 is a digit too
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }

  if (f_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (f_.zero && !f_.minus && f_.widPresent &&
        f_.wid > static_cast<int>(num.size())) {
      out_.push_back(num[0]);
      writePadding(f_.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

void Printer::printArg(const Value& v, char32_t verb) {
  arg_ = &v;
  if (verb == 'T') {
    fmtS(v.TypeName());
    return;
  }
  if (verb == 'p') {  // no value here has an address to show
    badVerb(verb);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        fmtBoolean(v.bool_value());
      } else {
        badVerb(verb);
      }
      return;
    case Value::Kind::kInt:
      printInteger(static_cast<uint64_t>(v.int_value()), true, verb);
      return;
    case Value::Kind::kUint:
      printInteger(v.uint_value(), false, verb);
      return;
    case Value::Kind::kFloat:
      printFloat(v.float_value(), verb);
      return;
    case Value::Kind::kString:
      printString(v.text(), verb);
      return;
    case Value::Kind::kObject:
      printObject(v, verb);
      return;
  }
}

void Printer::printInteger(uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharpV && !isSigned) {  // unsigned Go syntax is hexadecimal
        const bool sharp = f_.sharp;
        f_.sharp = true;
        fmtInteger(v, 16, false, verb, kLowerDigits);
        f_.sharp = sharp;
      } else {
        fmtInteger(v, 10, isSigned, verb, kLowerDigits);
      }
      return;
    case 'd':
      fmtInteger(v, 10, isSigned, verb, kLowerDigits);
      return;
    case 'b':
      fmtInteger(v, 2, isSigned, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      fmtInteger(v, 8, isSigned, verb, kLowerDigits);
      return;
    case 'x':
      fmtInteger(v, 16, isSigned, verb, kLowerDigits);
      return;
    case 'X':
      fmtInteger(v, 16, isSigned, verb, kUpperDigits);
      return;
    case 'c':
      fmtC(v);
      return;
    case 'q':
      fmtQc(v);
      return;
    case 'U':
      fmtUnicode(v);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::printFloat(double v, char32_t verb) {
  switch (verb) {
    case 'v':
      fmtFloat(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmtFloat(v, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'F':
      fmtFloat(v, 'f', 6);
      return;
    case 'e':
    case 'E':
      fmtFloat(v, static_cast<char>(verb), 6);
      return;
    default:
      badVerb(verb);
      return;
  }
}

void Printer::printString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharpV) {
        fmtQ(s);
      } else {
        fmtS(s);
      }
      return;
    case 's':
      fmtS(s);
      return;
    case 'x':
      fmtSx(s, kLowerDigits);
      return;
    case 'X':
      fmtSx(s, kUpperDigits);
      return;
    case 'q':
      fmtQ(s);
      return;
    default:
      badVerb(verb);
      return;
  }
}

// An object is its text for every verb that takes a text, and its own
// notation for %#v. Inside a marker it is its plain text.
void Printer::printObject(const Value& v, char32_t verb) {
  if (erroring_) {
    fmtS(v.text());
    return;
  }
  if (f_.sharpV) {
    fmtS(v.go());
    return;
  }
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      printString(v.text(), verb);
      return;
    default:
      badVerb(verb);
      return;
  }
}

// %!verb(type=value), the value printed with %v and the directive's flags.
// REQUIRES: arg_ is set.
void Printer::badVerb(char32_t verb) {
  erroring_ = true;
  const Value& arg = *arg_;
  out_ += "%!";
  unicode::AppendRune(out_, verb);
  out_.push_back('(');
  out_ += arg.TypeName();
  out_.push_back('=');
  printArg(arg, 'v');
  out_.push_back(')');
  erroring_ = false;
}

void Printer::bang(char32_t verb, std::string_view what) {
  out_ += "%!";
  unicode::AppendRune(out_, verb);
  out_ += what;
}

// The argument to use next: argNum, or the one an explicit "[n]" at
// format[i] names.
ArgRef Printer::argNumber(std::size_t argNum, std::string_view format,
                          std::size_t i) {
  if (i >= format.size() || format[i] != '[') return {argNum, i, false};
  reordered_ = true;
  const ArgIndex a = parseArgIndex(format.substr(i));
  if (a.ok && a.index >= 0 &&
      static_cast<std::size_t>(a.index) < values_.size()) {
    return {static_cast<std::size_t>(a.index), i + a.width, true};
  }
  goodArgNum_ = false;
  return {argNum, i + a.width, a.ok};
}

// The integer value of the argument for a "*" width or precision.
IntArg Printer::intFromArg(std::size_t argNum) const {
  IntArg r{0, false, argNum};
  if (argNum >= values_.size()) return r;
  const Value& v = values_[argNum];
  if (v.kind() == Value::Kind::kInt) {
    r.isInt = v.int_value() >= -kMaxNumber && v.int_value() <= kMaxNumber;
    if (r.isInt) r.num = static_cast<int>(v.int_value());
  } else if (v.kind() == Value::Kind::kUint) {
    r.isInt = v.uint_value() <= static_cast<uint64_t>(kMaxNumber);
    if (r.isInt) r.num = static_cast<int>(v.uint_value());
  }
  r.argNum = argNum + 1;
  return r;
}

std::string Printer::run(std::string_view format) {
  out_.reserve(format.size() + 16 * values_.size());
  const std::size_t end = format.size();
  std::size_t argNum = 0;
  bool afterIndex = false;  // the last item was an index like [3]

  for (std::size_t i = 0; i < end;) {
    goodArgNum_ = true;
    const std::size_t percent = std::min(format.find('%', i), end);
    out_.append(format, i, percent - i);
    i = percent;
    if (i >= end) break;
    ++i;  // past the '%'

    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    ArgRef ref = argNumber(argNum, format, i);
    argNum = ref.argNum;
    i = ref.next;
    afterIndex = ref.found;

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      const IntArg w = intFromArg(argNum);
      f_.wid = w.num;
      f_.widPresent = w.isInt;
      argNum = w.argNum;
      if (!f_.widPresent) out_ += kBadWidth;
      if (f_.wid < 0) {  // a negative width pads on the right
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      afterIndex = false;
    } else {
      const ParsedNumber n = parseNumber(format, i, end);
      f_.wid = n.num;
      f_.widPresent = n.isNum;
      i = n.next;
      if (afterIndex && f_.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      ref = argNumber(argNum, format, i);
      argNum = ref.argNum;
      i = ref.next;
      afterIndex = ref.found;
      if (i < end && format[i] == '*') {
        ++i;
        const IntArg p = intFromArg(argNum);
        f_.prec = p.num;
        f_.precPresent = p.isInt;
        argNum = p.argNum;
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) out_ += kBadPrec;
        afterIndex = false;
      } else {
        const ParsedNumber n = parseNumber(format, i, end);
        f_.prec = n.isNum ? n.num : 0;
        f_.precPresent = true;
        i = n.next;
      }
    }

    if (!afterIndex) {
      ref = argNumber(argNum, format, i);
      argNum = ref.argNum;
      i = ref.next;
      afterIndex = ref.found;
    }

    if (i >= end) {
      out_ += kNoVerb;
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    if (verb >= 0x80) {
      const unicode::Decoded d = unicode::DecodeRune(format.substr(i));
      verb = d.rune;
      size = static_cast<std::size_t>(d.size);
    }
    i += size;

    if (verb == '%') {  // takes no value; width and flags are ignored
      out_.push_back('%');
    } else if (!goodArgNum_) {
      bang(verb, "(BADINDEX)");
    } else if (argNum >= values_.size()) {
      bang(verb, "(MISSING)");
    } else {
      if (verb == 'v') {
        f_.sharpV = f_.sharp;
        f_.sharp = false;
        f_.plusV = f_.plus;
        f_.plus = false;
      }
      printArg(values_[argNum], verb);
      ++argNum;
    }
  }

  // Values left over, unless the format picked its values by index.
  if (!reordered_ && argNum < values_.size()) {
    f_ = Flags{};
    out_ += kExtra;
    for (std::size_t k = argNum; k < values_.size(); ++k) {
      if (k > argNum) out_ += ", ";
      out_ += values_[k].TypeName();
      out_.push_back('=');
      printArg(values_[k], 'v');
    }
    out_.push_back(')');
  }
  return std::move(out_);
}

}  // namespace

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kString:
      return "string";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint64";
    case Kind::kBool:
      return "bool";
    case Kind::kFloat:
      return "float64";
    case Kind::kObject:
      return type_;
  }
  return type_;
}

std::string Sprintf(std::string_view format, const Values& values) {
  return Printer(values).run(format);
}

std::string Format(std::string_view format, const Values& values) {
  if (values.empty()) return std::string(format);
  return Sprintf(format, values);
}

std::string Quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text, false);
  return out;
}

}  // namespace tarnhold::format
