/*
 * Checks UTF-8 decoding and the character classes, case mappings and string helpers for Unicode
 * text. Input is often deliberately malformed: a bad byte counts as one rune of its own, and the
 * case and trim cases expect it to come through unchanged.
 */
#include "utils/unicode/unicode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnhold::unicode {
namespace {

// The rune alone does not tell an error: kRuneError also comes back for empty input, with size 0,
// and for a real U+FFFD, with size 3. Only size 1 with that rune marks an invalid byte. A cut-off
// sequence such as E2 82 also gives size 1, so decoding resumes at its second byte.
TEST(Unicode, DecodeRejectsInvalidSequencesOneByteAtATime) {
  struct {
    std::string in;
    char32_t rune;
    std::size_t size;
    bool invalid;
  } cases[] = {
      {"", kRuneError, 0, false},
      {"A", U'A', 1, false},
      {"\xC3\xA9", U'\u00E9', 2, false},
      {"\xE2\x82\xAC", U'\u20AC', 3, false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, false},
      {"\xEF\xBF\xBD", kRuneError, 3, false},     // U+FFFD itself is valid
      {"\xC3", kRuneError, 1, true},              // cut short
      {"\xC0\x80", kRuneError, 1, true},          // overlong
      {"\xED\xA0\x80", kRuneError, 1, true},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1, true},  // beyond U+10FFFF
      {"\x80", kRuneError, 1, true},              // lone continuation
      {"\xE2\x82", kRuneError, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.invalid(), c.invalid);
  }
}

TEST(Unicode, DecodeLastRune) {
  EXPECT_EQ(DecodeLastRune("a\xC3\xA9").rune, U'\u00E9');
  EXPECT_EQ(DecodeLastRune("a\xC3\xA9").size, 2u);
  EXPECT_EQ(DecodeLastRune("a\xA9").rune, kRuneError);
  EXPECT_TRUE(DecodeLastRune("a\xA9").invalid());
  // The complete three-byte character before it does not make the extra continuation byte valid.
  EXPECT_TRUE(DecodeLastRune("\xE2\x82\xAC\xAC").invalid());
}

TEST(Unicode, Classes) {
  EXPECT_TRUE(IsLetter(U'\u00E9'));  // é
  EXPECT_TRUE(IsLetter(U'\u4E2D'));  // Lo
  EXPECT_TRUE(IsLetter(U'\u02B0'));  // Lm
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_FALSE(IsLetter(U'_'));
  EXPECT_TRUE(IsDigit(U'\u0663'));   // Arabic-Indic three
  EXPECT_FALSE(IsDigit(U'\u00B2'));  // superscript two is No, not Nd
  // Covers spaces beyond ASCII, such as the no-break space 0xA0 and the ideographic space 0x3000.
  for (char32_t r : {0x09, 0x0B, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    // The cast makes the failing code point print as a hexadecimal number.
    EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  // Zero-width characters and the separator control 0x1C do not count as spaces.
  for (char32_t r : {0x200B, 0x180E, 0xFEFF, 0x1C, 0x41}) {
    EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
}

// Each rune maps to one rune, so ß does not become SS and a sigma at the end of a word gets no
// special form.
TEST(Unicode, SimpleCaseMapping) {
  struct {
    // Some literals below are split because a hex escape would otherwise take in a following
    // letter such as e or b.
    std::string in, upper, lower;
  } cases[] = {
      {"Hello", "HELLO", "hello"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // été
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                                         // ß stays
      {"\xCE\xA3\xCF\x83", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // Σσ
      {"a\xFF"
       "b",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid byte kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToUpper(c.in), c.upper);
    EXPECT_EQ(ToLower(c.in), c.lower);
  }
  // The title form of this digraph differs from its upper case form, U+01C4.
  EXPECT_EQ(ToTitle(U'\u01C6'), U'\u01C5');  // dž -> Dž
}

TEST(Unicode, CountTrimAndSplit) {
  // Two two-byte letters, an a and one invalid byte make four.
  EXPECT_EQ(RuneCount("\xC3\xA9\xC3\xA9"
                      "a\xFF"),
            4u);
  EXPECT_EQ(TrimSpace(" \t\xC2\xA0x y\r\n"), "x y");
  EXPECT_EQ(TrimRightSpace("x\xFF "), "x\xFF");
  EXPECT_EQ(TrimRightSpace("x \xFF"), "x \xFF");  // an invalid byte stops trimming
  EXPECT_EQ(TrimLeftSpace("  x "), "x ");
  // Runs of mixed spaces, here including the em space U+2003, separate once and leave no empty
  // fields.
  EXPECT_EQ(Fields("  get \t the\xE2\x80\x83lamp  "),
            (std::vector<std::string>{"get", "the", "lamp"}));
  EXPECT_TRUE(Fields(" \t ").empty());
  EXPECT_TRUE(ValidUTF8("\xC3\xA9"));
  EXPECT_FALSE(ValidUTF8("\xC3"));
}

}  // namespace
}  // namespace tarnhold::unicode
