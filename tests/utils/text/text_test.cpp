#include "utils/text/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "utils/unicode/unicode.h"

namespace tarnhold::text {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The columns a terminal shows for `line`: its code points less five for
// each escape sequence.
std::ptrdiff_t Visible(std::string_view line) {
  std::ptrdiff_t n = static_cast<std::ptrdiff_t>(unicode::RuneCount(line));
  for (char c : line) {
    if (c == '\033') n -= 5;
  }
  return n;
}

std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

std::string Paragraphs();

TEST(Colorize, ReplacesWholeUpperCaseTags) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"[RED]Invalid option selected.", "\033[31mInvalid option selected."},
      {"[BLACK][RED][GREEN][BROWN][YELLOW][BLUE][MAGENTA][CYAN][WHITE]",
       "\033[30m\033[31m\033[32m\033[33m\033[33m\033[34m\033[35m\033[36m"
       "\033[37m"},
      {"You see [CYAN]a lamp[WHITE] here.", "You see \033[36ma lamp\033[37m here."},
      {"a [BROWN]b[WHITE] c [YELLOW]d[WHITE]", "a \033[33mb\033[37m c \033[33md\033[37m"},
      // Brackets next to a tag stay, and a "[" inside an unfinished
      // bracket does not hide the tag that follows it.
      {"[[RED]]", "[\033[31m]"},
      {"[RE[RED]x", "[RE\033[31mx"},
      {"] [GREEN] [", "] \033[32m ["},
      // Not tags.
      {"[red]lower case", "[red]lower case"},
      {"[Red] [rED] [white]", "[Red] [rED] [white]"},
      {"[REDX] [ RED] [RED [] ]", "[REDX] [ RED] [RED [] ]"},
      {"a ] b", "a ] b"},
      {"[RED", "[RED"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Colorize(c.in), c.want);
  }
}

TEST(Colorize, EscapeConstantsMatchTags) {
  EXPECT_EQ(Colorize("[WHITE]"), kWhite);
  EXPECT_EQ(Colorize("[MAGENTA]"), kMagenta);
  EXPECT_EQ(kBrown, kYellow);
}

TEST(StripTags, LeavesOutWhatColorizeReplaces) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"[CYAN]Market Square", "Market Square"},
      {"[BLACK][RED][GREEN][BROWN][YELLOW][BLUE][MAGENTA][CYAN][WHITE]", ""},
      {"The [RED]Red[WHITE] Lion", "The Red Lion"},
      {"[[RED]]", "[]"},
      {"[RE[RED]x", "[REx"},
      {"[red] [REDX] [ RED] [RED", "[red] [REDX] [ RED] [RED"},
      {"Caf\xc3\xa9 [GREEN]\xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripTags(c.in), c.want);
  }
}

TEST(Plain, DropsTagsAndEscapes) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"[RED]Invalid option selected.", "Invalid option selected."},
      {"[BLACK][RED][GREEN][BROWN][YELLOW][BLUE][MAGENTA][CYAN][WHITE]", ""},
      {"You see [CYAN]a lamp[WHITE] here.", "You see a lamp here."},
      // The same tags as Colorize: brackets around or before a tag stay,
      // and so does everything that is not a whole upper-case tag.
      {"[[RED]]", "[]"},
      {"[RE[RED]x", "[REx"},
      {"] [GREEN] [", "]  ["},
      {"[red]lower case [Red] [rED]", "[red]lower case [Red] [rED]"},
      {"[REDX] [ RED] [RED [] ]", "[REDX] [ RED] [RED [] ]"},
      {"[RED", "[RED"},
      {"a ] b", "a ] b"},
      {"", ""},
      // Colour escapes as Colorize and the connection write them.
      {"\033[37mHello\033[35m\n>", "Hello\n>"},
      {"\n\033[36mAnn says: hi\033[37m", "\nAnn says: hi"},
      {"\033[30m\033[39m", ""},
      // Any other escape goes alone: what follows it is text.
      {"a\033[1mb", "a[1mb"},
      {"\033\033x\033", "x"},
      {"\033[3", "[3"},
      {"\033[3xm", "[3xm"},
      // Tags and escapes in one text, line breaks and other bytes kept.
      {"\033[37m[GREEN]A loud voice\n\tF - [CYAN]Female[WHITE]\n\033[35m\n>",
       "A loud voice\n\tF - Female\n\n>"},
      {"say \xe2\x98\x83 [RED]\xe6\x97\xa5\xff", "say \xe2\x98\x83 \xe6\x97\xa5\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Plain(c.in), c.want);
    EXPECT_EQ(Plain(c.want), c.want);
  }
}

// A plain text folds where its colourised twin does: the same line feeds in
// the same places of the visible text.
TEST(Plain, FoldsAtTheSameColumnsAsColour) {
  std::string paragraphs = Paragraphs();
  // Paragraphs holds escapes; put some tags in too, and the connection's
  // own white escape in front and prompt behind.
  for (std::size_t at = paragraphs.find(' '); at != std::string::npos;
       at = paragraphs.find(' ', at + 200)) {
    paragraphs.insert(at + 1, "[GREEN]");
  }
  const std::string texts[] = {
      "[GREEN]A loud voice booms 'You have been brought back Maren'.\n\n[CYAN]1[WHITE] - "
      "Enter the game\n[CYAN]2[WHITE] - Read the news\n[CYAN]3[WHITE] - Leave",
      "[RED]aaaa[WHITE] [RED]bbbb[WHITE] [RED]cccc[WHITE] dddd",
      "\033[37m" + paragraphs + "\033[35m\n>",
  };
  for (const std::string& in : texts) {
    SCOPED_TRACE(in);
    for (const int width : {10, 40, 80}) {
      SCOPED_TRACE(width);
      EXPECT_EQ(Fold(Plain(in), width), Plain(Fold(Colorize(in), width)));
    }
  }
}

TEST(Fold, Width10) {
  const std::string red(kRed);
  const std::string white(kWhite);
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"aaaa bbbb cccc dddd", "aaaa bbbb\ncccc dddd"},
      // The space right after the tenth visible character breaks.
      {"aaaaa bbbb cccc", "aaaaa bbbb\ncccc"},
      // A word longer than the width stays whole on its own line.
      {"abcdefghijk ab", "abcdefghijk\nab"},
      {"ab abcdefghijk", "ab\nabcdefghijk"},
      {"ab abcdefghijk cd", "ab\nabcdefghijk\ncd"},
      {"aa bb cc dd ee ff gg hh", "aa bb cc\ndd ee ff\ngg hh"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
      // Line feeds already there stay and restart the count.
      {"abcdefg\nabcdefghij abc def", "abcdefg\nabcdefghij\nabc def"},
      {"aaaa bbbb cccc\nx", "aaaa bbbb\ncccc\nx"},
      {"aaaa\n\nbbbb cccc", "aaaa\n\nbbbb cccc"},
      // Escapes are invisible.
      {red + "abcd efgh" + white + " ijkl", red + "abcd efgh" + white + "\nijkl"},
      {red + "abcd" + white + " " + red + "efghi" + white + " j",
       red + "abcd" + white + " " + red + "efghi" + white + "\nj"},
      // An escape counts five characters even when no colour sequence
      // follows it, so a line may end before its width is taken up.
      {"aaaaa bbbb \033x", "aaaaa bbbb\n\033x"},
      // Of two spaces before a break only the last becomes the line feed.
      {"aaaa bbb  cccc", "aaaa bbb \ncccc"},
      {"aaaa bbbb  cccc", "aaaa bbbb \ncccc"},
      // Texts of at most 10 bytes are returned as they are.
      {"", ""},
      {"abcdefghij", "abcdefghij"},
      {"a b c d e ", "a b c d e "},
      {"\033\033\033 x\n", "\033\033\033 x\n"},
      // Every code point is one column, whatever its byte length.
      {"ééééé ééé ab", "ééééé ééé\nab"},
      {"€€€€€ ab €€€ z", "€€€€€ ab\n€€€ z"},
      {"𝄞𝄞𝄞𝄞 𝄞𝄞𝄞𝄞𝄞", "𝄞𝄞𝄞𝄞 𝄞𝄞𝄞𝄞𝄞"},
      // So is every byte of invalid UTF-8: three truncated sequences of
      // two bytes are six columns.
      {"\xe2\x82\xe2\x82\xe2\x82 abc ef", "\xe2\x82\xe2\x82\xe2\x82 abc\nef"},
      {"\xff\xfe\xfd\xfc\xfb \xff\xff\xff\xff\xff", "\xff\xfe\xfd\xfc\xfb\n\xff\xff\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Fold(c.in, 10), c.want);
  }
}

TEST(Fold, Width80) {
  const std::string red(kRed);
  const std::string green(kGreen);
  const std::string white(kWhite);
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      // 80 code points of 159 bytes fit on one line.
      {Repeat("é", 39) + " " + Repeat("é", 40) + " suite",
       Repeat("é", 39) + " " + Repeat("é", 40) + "\nsuite"},
      {Repeat("ö", 40) + " " + Repeat("𝄞", 40) + " x",
       Repeat("ö", 40) + "\n" + Repeat("𝄞", 40) + " x"},
      {red + Repeat("a", 39) + white + " " + green + Repeat("b", 40) + white + " end",
       red + Repeat("a", 39) + white + " " + green + Repeat("b", 40) + white + "\nend"},
      {"The " + red + "troll" + white + " grunts. " + Repeat("Ärger ", 13),
       "The " + red + "troll" + white + " grunts. " + Repeat("Ärger ", 9) + "Ärger\n" +
           Repeat("Ärger ", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Fold(c.in, 80), c.want);
  }
}

// Paragraphs of words of mixed lengths, some coloured, some of several
// bytes a letter, and now and then one longer than a line.
std::string Paragraphs() {
  static constexpr std::string_view kLetters[] = {"a", "e", "t", "é", "ß", "ж", "€", "𝄞"};
  static constexpr std::string_view kColours[] = {kRed, kGreen, kCyan, kBrown};
  std::mt19937 rng(42);
  std::string s;
  for (int paragraph = 0; paragraph < 6; ++paragraph) {
    const int words = 20 + static_cast<int>(rng() % 80);
    for (int w = 0; w < words; ++w) {
      if (w > 0) s += ' ';
      const bool coloured = rng() % 5 == 0;
      if (coloured) s += kColours[rng() % 4];
      const int len =
          rng() % 30 == 0 ? 81 + static_cast<int>(rng() % 10) : 1 + static_cast<int>(rng() % 12);
      for (int k = 0; k < len; ++k) s += kLetters[rng() % 8];
      if (coloured) s += kWhite;
      if (rng() % 15 == 0) s += '.';
    }
    s += paragraph % 2 == 0 ? "\n\n" : "\n";
  }
  return s;
}

TEST(Fold, LongTextFillsLinesUpToWidth) {
  const std::string in = Paragraphs();
  const std::string out = Fold(in, 80);

  // Only spaces have turned into line feeds.
  ASSERT_EQ(out.size(), in.size());
  int folds = 0;
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (out[k] == in[k]) continue;
    ASSERT_EQ(in[k], ' ') << "at byte " << k;
    ASSERT_EQ(out[k], '\n') << "at byte " << k;
    ++folds;
  }
  EXPECT_GT(folds, 10);

  const std::vector<std::string_view> lines = Lines(out);
  const std::vector<std::string_view> inLines = Lines(in);
  std::size_t offset = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    SCOPED_TRACE(std::string(line));
    // No line shows more than 80 columns, unless it is one long word.
    if (Visible(line) > 80) {
      EXPECT_EQ(line.find(' '), std::string_view::npos);
    }
    // A line ended by a fold could not have taken the next word too.
    offset += line.size();
    if (offset < in.size() && in[offset] == ' ') {
      const std::string_view next = lines[n + 1];
      const std::string_view word = next.substr(0, next.find(' '));
      EXPECT_GT(Visible(line) + 1 + Visible(word), 80);
    }
    ++offset;
  }
  EXPECT_GT(lines.size(), inLines.size());
}

}  // namespace
}  // namespace tarnhold::text
