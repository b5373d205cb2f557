#include "utils/format/format.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "utils/unicode/unicode.h"

namespace tarnhold::format {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;
constexpr std::string_view kHexDigits = "0123456789abcdef";

// A width or precision above this is garbage, not a number.
constexpr int kMaxNumber = 1'000'000;

constexpr std::string_view kNoVerb = "%!(NOVERB)";
constexpr std::string_view kExtra = "%!(EXTRA ";

bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    if (r >= 0xA1) return r != 0xAD;  // U+00AD, the soft hyphen, is a format character
    return false;
  }
  if (!validRune(r)) return false;
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(v >> shift) & 0xF]);
  }
}

// One code point inside double quotes.
void appendEscapedRune(std::string& out, char32_t r) {
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (isPrint(r)) {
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
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() * 3 / 2 + 2);
  out.push_back('"');
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeRune(s);
    if (d.invalid()) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      appendEscapedRune(out, d.rune);
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
}

struct Flags {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // %#v: set from sharp, which is then cleared (as plus is for %+v), since
  // %#v is a format of its own rather than a flag on %v.
  bool sharpV = false;
  bool widPresent = false;
  bool precPresent = false;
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
ParsedNumber parseNumber(std::string_view s, std::size_t start, std::size_t end) {
  ParsedNumber p{0, false, start};
  if (start >= end) return {0, false, end};
  for (; p.next < end && s[p.next] >= '0' && s[p.next] <= '9'; ++p.next) {
    if (p.num > kMaxNumber) return {0, false, end};
    p.num = p.num * 10 + (s[p.next] - '0');
    p.isNum = true;
  }
  return p;
}

class Printer {
 public:
  explicit Printer(const Values& values) : values_(values) {}

  std::string run(std::string_view format);

 private:
  // Padding and the formatting of one value with the current flags.
  void writePadding(int n);
  void pad(std::string_view s);
  void fmtInteger(uint64_t u, bool isSigned);
  [[nodiscard]] std::string_view truncate(std::string_view s) const;
  void fmtS(std::string_view s);
  void fmtQ(std::string_view s);

  // The choice of format by verb and kind of value.
  void printArg(const Value& v, char32_t verb);
  void printInteger(uint64_t v, bool isSigned, char32_t verb);
  void printString(std::string_view s, char32_t verb);
  void printObject(const Object& o, char32_t verb);
  void badVerb(char32_t verb);
  // Consumes one directive starting just past its '%' at format[i]; returns
  // the index past it, or npos when the format ended inside it.
  std::size_t directive(std::string_view format, std::size_t i);

  const Values& values_;
  std::string out_;
  Flags f_;
  std::size_t argNum_ = 0;  // the next value to use
  const Value* arg_ = nullptr;
  bool erroring_ = false;  // inside badVerb: objects print their plain text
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

void Printer::fmtInteger(uint64_t u, bool isSigned) {
  const bool negative = isSigned && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;

  // Two ways to ask for leading zeros: %.3d and %03d. With both, the
  // precision wins and the padding is spaces.
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // nothing but the padding
      if (f_.widPresent) out_.append(static_cast<std::size_t>(f_.wid), ' ');
      return;
    }
  } else if (f_.zero && !f_.minus && f_.widPresent) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, u).ptr;
  const std::string_view number(digits, static_cast<std::size_t>(end - digits));
  const int zeros = std::max(0, prec - static_cast<int>(number.size()));
  const char sign = negative ? '-' : f_.plus ? '+' : f_.space ? ' ' : '\0';

  // Zero padding has become precision above; what is left is spaces.
  const int length = (sign != '\0' ? 1 : 0) + zeros + static_cast<int>(number.size());
  const auto spaces = static_cast<std::size_t>(f_.widPresent ? std::max(f_.wid - length, 0) : 0);
  if (!f_.minus) out_.append(spaces, ' ');
  if (sign != '\0') out_.push_back(sign);
  out_.append(static_cast<std::size_t>(zeros), '0');
  out_ += number;
  if (f_.minus) out_.append(spaces, ' ');
}

std::string_view Printer::truncate(std::string_view s) const {
  if (!f_.precPresent) return s;
  std::size_t i = 0;
  for (int n = f_.prec; i < s.size(); --n) {
    if (n <= 0) return s.substr(0, i);
    i += unicode::DecodeRune(s.substr(i)).size;
  }
  return s;
}

void Printer::fmtS(std::string_view s) { pad(truncate(s)); }

void Printer::fmtQ(std::string_view s) {
  std::string q;
  appendQuoted(q, truncate(s));
  pad(q);
}

void Printer::printArg(const Value& v, char32_t verb) {
  arg_ = &v;
  if (verb == 'T') {
    fmtS(v.TypeName());
    return;
  }
  const Value::Data& data = v.data();
  if (const auto* s = std::get_if<std::string>(&data)) {
    printString(*s, verb);
  } else if (const auto* i = std::get_if<int64_t>(&data)) {
    printInteger(static_cast<uint64_t>(*i), true, verb);
  } else if (const auto* u = std::get_if<uint64_t>(&data)) {
    printInteger(*u, false, verb);
  } else {
    printObject(std::get<Object>(data), verb);
  }
}

void Printer::printInteger(uint64_t v, bool isSigned, char32_t verb) {
  if (verb == 'd' || verb == 'v') {
    fmtInteger(v, isSigned);
  } else {
    badVerb(verb);
  }
}

void Printer::printString(std::string_view s, char32_t verb) {
  if (verb == 's' || (verb == 'v' && !f_.sharpV)) {
    fmtS(s);
  } else if (verb == 'q' || verb == 'v') {
    fmtQ(s);
  } else {
    badVerb(verb);
  }
}

// An object is its text for every verb that takes a text, and its own
// notation for %#v. Inside a marker it is its plain text.
void Printer::printObject(const Object& o, char32_t verb) {
  if (erroring_) {
    fmtS(o.text);
  } else if (f_.sharpV) {
    fmtS(o.notation.empty() ? o.text : o.notation);
  } else if (verb == 's' || verb == 'v' || verb == 'q') {
    printString(o.text, verb);
  } else {
    badVerb(verb);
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

std::size_t Printer::directive(std::string_view format, std::size_t i) {
  const std::size_t end = format.size();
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

  ParsedNumber n = parseNumber(format, i, end);
  f_.wid = n.num;
  f_.widPresent = n.isNum;
  i = n.next;

  if (i + 1 < end && format[i] == '.') {
    n = parseNumber(format, i + 1, end);
    f_.prec = n.num;
    f_.precPresent = true;
    i = n.next;
  }

  if (i >= end) {
    out_ += kNoVerb;
    return std::string_view::npos;
  }

  const unicode::Decoded d = unicode::DecodeRune(format.substr(i));
  const char32_t verb = d.rune;
  i += d.size;

  if (verb == '%') {  // takes no value; width and flags are ignored
    out_.push_back('%');
  } else if (argNum_ >= values_.size()) {
    out_ += "%!";
    unicode::AppendRune(out_, verb);
    out_ += "(MISSING)";
  } else {
    if (verb == 'v') {
      f_.sharpV = f_.sharp;
      f_.sharp = false;
      f_.plus = false;
    }
    printArg(values_[argNum_], verb);
    ++argNum_;
  }
  return i;
}

std::string Printer::run(std::string_view format) {
  out_.reserve(format.size() + 16 * values_.size());
  for (std::size_t i = 0; i < format.size();) {
    const std::size_t percent = std::min(format.find('%', i), format.size());
    out_.append(format, i, percent - i);
    if (percent == format.size()) break;
    i = directive(format, percent + 1);
  }

  if (argNum_ < values_.size()) {
    f_ = Flags{};
    out_ += kExtra;
    for (std::size_t k = argNum_; k < values_.size(); ++k) {
      if (k > argNum_) out_ += ", ";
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
  if (std::holds_alternative<std::string>(data_)) return "string";
  if (std::holds_alternative<int64_t>(data_)) return "int64";
  if (std::holds_alternative<uint64_t>(data_)) return "uint64";
  return std::get<Object>(data_).type;
}

std::string Sprintf(std::string_view format, const Values& values) {
  return Printer(values).run(format);
}

std::string Format(std::string_view format, const Values& values) {
  if (values.empty()) return std::string(format);
  return Sprintf(format, values);
}

bool AppendPlain(std::string& out, std::string_view format, std::span<const PlainValue> values) {
  std::size_t next = 0;  // the next value to use
  for (std::size_t i = 0; i < format.size();) {
    const std::size_t percent = std::min(format.find('%', i), format.size());
    out.append(format, i, percent - i);
    if (percent == format.size()) break;
    if (percent + 1 == format.size()) return false;
    const char verb = format[percent + 1];
    i = percent + 2;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= values.size()) return false;
    const PlainValue& v = values[next++];
    if (v.kind == PlainValue::Kind::kText) {
      if (verb != 's' && verb != 'v') return false;
      out += v.text;
      continue;
    }
    if (verb != 'd' && verb != 'v') return false;
    uint64_t u = v.integer;
    if (v.kind == PlainValue::Kind::kSigned && static_cast<int64_t>(u) < 0) {
      out.push_back('-');
      u = 0 - u;
    }
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, u).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }
  return next == values.size();
}

std::string Quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace tarnhold::format
