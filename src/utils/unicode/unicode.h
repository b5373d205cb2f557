#pragma once

// Unicode character data for UTF-8 text: decoding, the letter, digit and
// white space classes, simple (one code point to one code point) case
// mapping, counting code points, trimming and splitting at white space.
//
// Invalid UTF-8 never crashes and is never read out of bounds: a byte that
// does not start a valid sequence decodes as kRuneError with size 1, and the
// string functions copy such bytes through unchanged.
//
// Thread safety: every function here is pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::unicode {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;     // kRuneError for an invalid sequence
  std::size_t size;  // bytes taken, 0 only for empty input

  // A byte that starts no valid sequence, as opposed to an encoded U+FFFD
  // (three bytes) or the end of the input (size 0).
  [[nodiscard]] bool invalid() const { return rune == kRuneError && size == 1; }
};

// The first and the last code point of `s`.
[[nodiscard]] Decoded DecodeRune(std::string_view s);
[[nodiscard]] Decoded DecodeLastRune(std::string_view s);
// Appends the UTF-8 form of `r` (kRuneError for a value that is no code point).
void AppendRune(std::string& out, char32_t r);
[[nodiscard]] bool ValidUTF8(std::string_view s);

// Letters are every L category, digits Nd, white space the White_Space
// property.
[[nodiscard]] bool IsLetter(char32_t r);
[[nodiscard]] bool IsDigit(char32_t r);
[[nodiscard]] bool IsSpace(char32_t r);

[[nodiscard]] char32_t ToUpper(char32_t r);
[[nodiscard]] char32_t ToLower(char32_t r);
[[nodiscard]] char32_t ToTitle(char32_t r);
[[nodiscard]] std::string ToUpper(std::string_view s);
[[nodiscard]] std::string ToLower(std::string_view s);

// Code points in `s`; each invalid byte counts as one.
[[nodiscard]] std::size_t RuneCount(std::string_view s);

// `s` less its leading and/or trailing white space. Trimming from the end
// stops at a byte that is not valid UTF-8.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);
[[nodiscard]] std::string_view TrimLeftSpace(std::string_view s);
[[nodiscard]] std::string_view TrimRightSpace(std::string_view s);

// `s` split at runs of white space; no empty fields.
[[nodiscard]] std::vector<std::string> Fields(std::string_view s);

}  // namespace tarnhold::unicode
