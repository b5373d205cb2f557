#pragma once

// Paths, handled lexically with "/" as the one separator, and the working
// directory they are made absolute against.
//
// Thread safety: the functions keep no state and may run at once.

#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"

namespace tarnhold::os {

inline constexpr char kSeparator = '/';

// `path` with repeated separators, "." elements and ".." elements that
// follow a name removed: "/a/./b/../c/" gives "/a/c". A rooted path never
// goes above the root; an empty result is ".".
[[nodiscard]] std::string Clean(std::string_view path);
// Everything before the last separator (trailing separators ignored), "/"
// for a name in the root and "." for a bare name. Not cleaned.
[[nodiscard]] std::string Dir(std::string_view path);
// Everything after the last separator: the whole of a bare name, empty for a
// path that ends in a separator.
[[nodiscard]] std::string Base(std::string_view path);
// The process's working directory; empty when it cannot be determined.
[[nodiscard]] std::string WorkingDir();
// `path` cleaned, joined to the working directory first if it is relative.
[[nodiscard]] std::string Absolute(std::string_view path);

struct GlobResult {
  std::vector<std::string> matches;  // in byte order
  Error err;                         // "syntax error in pattern"
};

// The paths that match the shell pattern `pattern` ("*", "?", "[...]" and
// "\" escapes); "*" and "?" match a leading dot too. A "[" without its "]"
// is a syntax error. A pattern that matches nothing, or that cannot be
// searched, gives no matches and no error.
[[nodiscard]] GlobResult Glob(const std::string& pattern);

}  // namespace tarnhold::os
