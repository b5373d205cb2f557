/*
 * Decodes and encodes UTF-8 one code point at a time and builds the string functions on top. Their
 * loops decode at the front or the back of a view, act on the rune and drop the size the decoder
 * reports. That size is at least 1 on non-empty input, so the loops end even on invalid bytes.
 * Case, letters and digits are settled by range checks below 0x80 and by utf8proc above.
 */
#include "utils/unicode/unicode.h"

#include <utf8proc.h>

namespace tarnhold::unicode {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The lead byte gives the length and the top bits, and each continuation byte shifts in six more.
// E2 82 AC starts with r = 2, goes to 0x82 and ends as 0x20AC with size 3.
Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 could only start an overlong form of an ASCII value, so two-byte leads begin at
  // 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut short costs one byte, so a caller's loop decodes afresh right after the lead
  // byte.
  if (s.size() < need + 1) return {kRuneError, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(c)) return {kRuneError, 1};
    r = (r << 6) | (c & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 gives 0, below 0x800. F4 90 80 80 gives 0x110000, past
  // the last code point.
  if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) {
    return {kRuneError, 1};
  }
  return {r, need + 1};
}

Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const std::size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return {static_cast<unsigned char>(s[end - 1]), 1};
  }
  // A sequence is at most four bytes: look back for its lead byte.
  std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  Decoded d = DecodeRune(s.substr(start));
  // The sequence found must reach the end. In C3 A9 80 the scan stops at C3, whose rune takes two
  // of the three bytes, so the stray 80 alone is returned as invalid.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so a surrogate goes out as EF BF BD.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    // Looks at the size too, so a properly encoded U+FFFD passes.
    if (d.invalid()) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

bool IsLetter(char32_t r) {
  // Setting bit 0x20 folds upper case onto lower: 'A' 0x41 becomes 0x61, while '[' 0x5B becomes
  // 0x7B, just past 'z'.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  if (r > kMaxRune) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (r > kMaxRune) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  // The simple upper-case mapping leaves sharp s alone; utf8proc does not.
  if (r > kMaxRune || r == U'\u00DF') return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToTitle(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  if (r > kMaxRune || r == U'\u00DF') return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

namespace {

template <typename Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      // The result is cut to one byte, so map must send ASCII to ASCII.
      out.push_back(static_cast<char>(map(b)));
      s.remove_prefix(1);
      continue;
    }
    Decoded d = DecodeRune(s);
    if (d.invalid()) {
      out.push_back(s[0]);  // invalid byte: copied through unchanged
    } else {
      AppendRune(out, map(d.rune));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    s.remove_prefix(d.size);
    ++n;
  }
  return n;
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  return s;
}

// Decodes from the back so that a space of several bytes, such as U+3000, goes as a whole.
std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeLastRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

// start is npos between fields. For "a  b" it is 0, then npos once the space at 1 ends "a", then
// 3.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    if (IsSpace(d.rune)) {
      if (start != std::string_view::npos) {
        out.emplace_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

}  // namespace tarnhold::unicode
