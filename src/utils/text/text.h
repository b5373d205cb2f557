#pragma once

// Colour markup and line folding for text sent to a user.
//
// Messages are written with colour tags such as [RED] or [WHITE]. Colorize
// turns the tags into terminal escape sequences; Fold then wraps the lines
// at a width, counting only the characters the terminal shows.
//
// Thread safety: every function here is pure and may be called from any
// thread.

#include <string>
#include <string_view>

namespace tarnhold::text {

// The escape sequences of the colour tags. Each is ESC, "[", "3", one digit
// and "m": five characters, which Fold counts as invisible.
inline constexpr std::string_view kBlack = "\033[30m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kBrown = "\033[33m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kBlue = "\033[34m";
inline constexpr std::string_view kMagenta = "\033[35m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kWhite = "\033[37m";

// Returns `in` with every colour tag replaced by its escape sequence. The
// tags are "[BLACK]", "[RED]", "[GREEN]", "[BROWN]", "[YELLOW]" (the same
// colour as [BROWN]), "[BLUE]", "[MAGENTA]", "[CYAN]" and "[WHITE]", matched
// exactly and in upper case only; any other bracketed text, and any "[" or
// "]" that is not part of a whole tag, is left as it is.
[[nodiscard]] std::string Colorize(std::string_view in);

// Returns `in` with every colour tag that Colorize would replace left out:
// the text as a terminal without colours shows it.
[[nodiscard]] std::string StripTags(std::string_view in);
// Returns `in` as a terminal without colour should get it: every colour tag
// (the same tags, matched as Colorize matches them) and every colour escape
// sequence (ESC, "[", "3", a digit, "m") taken out, and any other escape
// character dropped on its own, so that the result holds no escape at all.
// Everything else, line feeds included, stays; Fold of the result breaks
// the lines at the same visible columns as Fold of the colourised text.
[[nodiscard]] std::string Plain(std::string_view in);

// Returns `in` with some spaces turned into line feeds so that, where the
// text allows it, no line shows more than `width` characters. Each line is
// cut at the last space that lets it fit; a word longer than `width` stays
// whole on a line of its own; line feeds already in the text stay and start
// a new line. Nothing else changes: the result has the same length as `in`.
//
// Columns are counted in code points (an invalid UTF-8 byte counts as one);
// every escape character counts as five invisible characters, itself and the
// four that follow it in a colour sequence. A text of at most `width` bytes
// is returned as it is.
[[nodiscard]] std::string Fold(std::string_view in, int width);

}  // namespace tarnhold::text
