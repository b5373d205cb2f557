/*
 * Handles paths mostly as plain text: Clean, Dir and Base never consult the file system, so
 * symbolic links are not resolved. Absolute joins a relative path to WorkingDir's result and lets
 * Clean normalise it. Glob does search the file system, after wellFormedPattern has accepted the
 * pattern.
 */
#include "utils/os/path.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tarnhold::os {

namespace {

// Whether every "[" of the pattern has its closing "]" and no "\" ends it.
bool wellFormedPattern(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      // Skips the escaped character, so an escaped "[" opens no set.
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      // A "]" directly after "[" or "[^" is a member of the set, not its end: "[]a]" is well
      // formed, "[]" is not.
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

}  // namespace

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == kSeparator;
  std::vector<std::string_view> parts;
  std::size_t leadingUps = 0;  // ".." kept at the front of a relative path
  while (!path.empty()) {
    const std::size_t end = path.find(kSeparator);
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name can be cancelled, never a kept "..": "../a/.." drops "a" and gives "..",
      // while "../.." keeps both. In a rooted path a surplus ".." is dropped, so "/../a" gives
      // "/a".
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leadingUps;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? std::string(1, kSeparator) : std::string();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

std::string Dir(std::string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  // Trailing separators are gone by now, so "/a/b/" is cut at the slash before "b" and gives "/a".
  const std::size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return std::string(1, kSeparator);
  return std::string(path.substr(0, slash));
}

std::string Base(std::string_view path) {
  const std::size_t slash = path.rfind(kSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string WorkingDir() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it is doubled and tried again; other errors end
    // the search.
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  // Cuts the unused tail, which would otherwise stay in the string as null bytes.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == kSeparator) return Clean(path);
  return Clean(WorkingDir() + kSeparator + std::string(path));
}

GlobResult Glob(const std::string& pattern) {
  GlobResult r;
  // Checked here because glob itself does not report an unclosed "[" as an error.
  if (!wellFormedPattern(pattern)) {
    r.err = Error("syntax error in pattern");
    return r;
  }
  glob_t g{};
  if (::glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) r.matches.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  // glob orders its matches by the locale's collation; sorting again makes the order independent
  // of it.
  std::sort(r.matches.begin(), r.matches.end());
  return r;
}

}  // namespace tarnhold::os
