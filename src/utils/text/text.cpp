#include "utils/text/text.h"

#include <cstddef>

#include "utils/unicode/unicode.h"

namespace tarnhold::text {

namespace {

struct colorTag {
  std::string_view tag;
  std::string_view escape;
};

// Fixed at compile time and only ever read. A tag holds "[" only as its
// first byte and "]" only as its last, so two tags in a text never overlap;
// the "[" of an escape is followed by a digit, so no replacement forms a new
// tag. One left-to-right pass that replaces each whole tag it meets therefore
// gives the same text as replacing the tags one after another.
constexpr colorTag colorTable[] = {
    {"[BLACK]", kBlack},     {"[RED]", kRed},       {"[GREEN]", kGreen},
    {"[BROWN]", kBrown},     {"[YELLOW]", kYellow}, {"[BLUE]", kBlue},
    {"[MAGENTA]", kMagenta}, {"[CYAN]", kCyan},     {"[WHITE]", kWhite},
};

// Each escape sequence counts as this many invisible characters in Fold.
constexpr std::ptrdiff_t kEscapeLength = 5;

// The entry whose tag `s` starts with, or nullptr. REQUIRES: s[0] == '['.
const colorTag* matchTag(std::string_view s) {
  if (s.size() < 2) return nullptr;
  for (const colorTag& c : colorTable) {
    // The first letter rules out all but at most three tags cheaply.
    if (c.tag[1] == s[1] && s.starts_with(c.tag)) return &c;
  }
  return nullptr;
}

// The bytes of the code point at `b`: one for ASCII and for each byte that
// is not part of a valid sequence.
std::size_t runeSize(std::string_view s, std::size_t b) {
  if (static_cast<unsigned char>(s[b]) < 0x80) return 1;
  return unicode::DecodeRune(s.substr(b)).size;
}

// `in` with each whole colour tag replaced by what `with` gives for its
// entry; no replacement is longer than its tag.
template <typename With>
std::string replaceTags(std::string_view in, With with) {
  if (in.find(']') == std::string_view::npos) return std::string(in);

  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  std::size_t p = in.find('[');
  while (p != std::string_view::npos) {
    const colorTag* c = matchTag(in.substr(p));
    if (c == nullptr) {
      p = in.find('[', p + 1);
      continue;
    }
    out.append(in.substr(copied, p - copied));
    out.append(with(*c));
    copied = p + c->tag.size();
    p = in.find('[', copied);
  }
  out.append(in.substr(copied));
  return out;
}

}  // namespace

// Every escape sequence is no longer than its tag, so the result never
// outgrows the input.
std::string Colorize(std::string_view in) {
  return replaceTags(in, [](const colorTag& c) { return c.escape; });
}

std::string StripTags(std::string_view in) {
  return replaceTags(in, [](const colorTag&) { return std::string_view(); });
}

std::string Plain(std::string_view in) {
  if (in.find_first_of("]\033") == std::string_view::npos) return std::string(in);

  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  std::size_t p = in.find_first_of("[\033");
  while (p != std::string_view::npos) {
    std::size_t skip = 0;
    if (in[p] == '\033') {
      const std::string_view rest = in.substr(p);
      const bool colour = rest.size() >= static_cast<std::size_t>(kEscapeLength) &&
                          rest[1] == '[' && rest[2] == '3' && rest[3] >= '0' && rest[3] <= '9' &&
                          rest[4] == 'm';
      skip = colour ? static_cast<std::size_t>(kEscapeLength) : 1;
    } else if (const colorTag* c = matchTag(in.substr(p))) {
      skip = c->tag.size();
    }
    if (skip == 0) {
      p = in.find_first_of("[\033", p + 1);
      continue;
    }
    out.append(in.substr(copied, p - copied));
    copied = p + skip;
    p = in.find_first_of("[\033", copied);
  }
  out.append(in.substr(copied));
  return out;
}

std::string Fold(std::string_view in, int width) {
  std::string out(in);
  if (static_cast<std::ptrdiff_t>(in.size()) <= width) return out;

  // Positions count code points; the bytes that matter (space, line feed,
  // escape) are all ASCII, so they are rewritten in place in the copy. A
  // character at position `i` is the (i - lineStart - invisibleLine)-th
  // visible one of its line; `limit` is that count for a character standing
  // right after the width-th visible one.
  const std::ptrdiff_t limit = std::ptrdiff_t{width} + 1;
  std::ptrdiff_t lineStart = -1;
  std::ptrdiff_t lastBreak = -1;  // last space or line feed, -1 for none
  std::size_t lastBreakByte = 0;
  std::ptrdiff_t invisibleLine = 0;   // since lineStart
  std::ptrdiff_t invisibleBreak = 0;  // since lastBreak

  std::ptrdiff_t i = 0;
  for (std::size_t b = 0; b < in.size(); ++b, ++i) {
    const auto c = static_cast<unsigned char>(in[b]);
    // Line feed, escape and space are the only bytes at or below ' ' that
    // matter; everything above is one visible character.
    if (c > ' ') {
      if (c >= 0x80) b += runeSize(in, b) - 1;
      continue;
    }
    if (c == '\n') {
      if (i - lineStart - invisibleLine > limit && lastBreak >= 0) {
        out[lastBreakByte] = '\n';
      }
      lineStart = lastBreak = i;
      lastBreakByte = b;
      invisibleLine = invisibleBreak = 0;
    } else if (c == '\033') {
      invisibleLine += kEscapeLength;
      invisibleBreak += kEscapeLength;
    } else if (c == ' ') {
      const std::ptrdiff_t visible = i - lineStart - invisibleLine;
      if (visible == limit) {
        out[b] = '\n';
        lineStart = i;
        invisibleLine = 0;
      } else if (visible > limit && lastBreak >= 0) {
        out[lastBreakByte] = '\n';
        lineStart = lastBreak;
        invisibleLine = invisibleBreak;
      }
      lastBreak = i;
      lastBreakByte = b;
      invisibleBreak = 0;
    }
  }
  // The end of the text ends the last line like a line feed would.
  if (i - lineStart - invisibleLine > limit && lastBreak >= 0) {
    out[lastBreakByte] = '\n';
  }
  return out;
}

}  // namespace tarnhold::text
