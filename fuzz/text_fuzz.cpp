// Colour tags, folding and the formatter: a message is formatted with a few
// values, colourised and folded as Send does, and a text is colourised and
// folded on its own.
//
// Input, line by line: the fold width (decimal; otherwise 80); the format; up
// to eight values, one a line, each a kind letter followed by its text (s
// text, d signed, u unsigned, o an object with a text form), ended by an
// empty line; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/format/format.h"
#include "utils/text/text.h"

namespace {

using namespace tarnhold;

// Takes the next line off `in` (without its line feed).
std::string_view nextLine(std::string_view& in) {
  const std::size_t lf = in.find('\n');
  const std::string_view line = in.substr(0, lf);
  in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
  return line;
}

int width(std::string_view line) {
  if (line.empty() || line.size() > 3) return 80;
  int w = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') return 80;
    w = w * 10 + (c - '0');
  }
  return w;
}

format::Value value(std::string_view line) {
  const std::string text(line.substr(1));
  switch (line[0]) {
    case 'd':
      return format::Value(std::strtoll(text.c_str(), nullptr, 10));
    case 'u':
      return format::Value(std::strtoull(text.c_str(), nullptr, 10));
    case 'o':
      return format::Value(format::Object{"fuzz.Object", text, "fuzz.Object{" + text + "}"});
    default:
      return format::Value(text);
  }
}

// Colorize as written down: each tag in turn, every occurrence replaced.
std::string colorizeByTable(std::string_view in) {
  static constexpr std::string_view kTags[][2] = {
      {"[BLACK]", text::kBlack},     {"[RED]", text::kRed},       {"[GREEN]", text::kGreen},
      {"[BROWN]", text::kBrown},     {"[YELLOW]", text::kYellow}, {"[BLUE]", text::kBlue},
      {"[MAGENTA]", text::kMagenta}, {"[CYAN]", text::kCyan},     {"[WHITE]", text::kWhite},
  };
  std::string out(in);
  for (const auto& [tag, escape] : kTags) {
    for (std::size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p)) {
      out.replace(p, tag.size(), escape);
      p += escape.size();
    }
  }
  return out;
}

// Folding only turns spaces into line feeds, and leaves a text that fits
// in `width` bytes alone.
void checkFold(std::string_view in, int width) {
  const std::string out = text::Fold(in, width);
  if (out.size() != in.size()) __builtin_trap();
  if (in.size() <= static_cast<std::size_t>(width) && out != in) __builtin_trap();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (out[i] != in[i] && !(in[i] == ' ' && out[i] == '\n')) __builtin_trap();
  }
}

void checkColorize(std::string_view in) {
  const std::string out = text::Colorize(in);
  if (out != colorizeByTable(in)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const int w = width(nextLine(in));
  const std::string_view fmt = nextLine(in);
  format::Values values;
  while (!in.empty() && values.size() < 8) {
    const std::string_view line = nextLine(in);
    if (line.empty()) break;
    values.push_back(value(line));
  }
  const std::string_view text = in;

  const std::string message = format::Format(fmt, values);
  if (values.empty() && message != fmt) __builtin_trap();  // no values, no formatting
  (void)format::Sprintf(fmt, values);
  checkColorize(message);
  checkFold(text::Colorize(message), w);

  checkColorize(text);
  checkFold(text, w);
  checkFold(text::Colorize(text), w);
  return 0;
}
