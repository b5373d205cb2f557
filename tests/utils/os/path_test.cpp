/*
 * Checks path cleaning, splitting, making absolute and globbing, mostly by tables of input and
 * wanted output. The paths given to Clean, Dir and Base need not exist. Absolute is held against
 * the process's working directory, and the matching test for Glob fills a temporary directory.
 */
#include "utils/os/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnhold::os {
namespace {

// A ".." cancels the name before it and stays when a relative path has none left: in "a/../../b"
// the first removes "a" and the second remains, giving "../b". At the root it vanishes, so "/../a"
// gives "/a".
TEST(Clean, RemovesWhatSaysNothing) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"/a/./b/../c/", "/a/c"},
      {"abc/..", "."},
      {"abc/../..", ".."},
      {"../../abc", "../../abc"},
      {"a/../../b", "../b"},
      {"../a/..", ".."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"./..//.", ".."},
      {"a/b/c/../../d", "a/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

// One trailing separator is passed over, so "a/b/" gives "a". The rest is not cleaned: "a//b"
// loses one separator and gives "a/".
TEST(Dir, IsEverythingBeforeTheLastName) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "."},
      {"tarnhold", "."},
      {"/tarnhold", "/"},
      {"./tarnhold", "."},
      {"a/b/tarnhold", "a/b"},
      {"a//b", "a/"},
      {"a/b/", "a"},
      {"/", "/"},
      {"build/../bin//t", "build/../bin/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Dir(c.in), c.want);
  }
}

// Unlike in Dir, a trailing separator counts here, so "data/" has an empty base.
TEST(Base, IsEverythingAfterTheLastSeparator) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {{"zone.trj", "zone.trj"},
               {"/data/zone.trj", "zone.trj"},
               {"./.hidden.trj", ".hidden.trj"},
               {"data/", ""},
               {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base(c.in), c.want);
  }
}

TEST(Absolute, JoinsARelativePathToTheWorkingDirectory) {
  const std::string wd = std::filesystem::current_path().string();
  EXPECT_EQ(WorkingDir(), wd);
  // Clean on the wanted side matters when the working directory is "/", where the plain sum would
  // be "//zones".
  EXPECT_EQ(Absolute("data/../zones/"), Clean(wd + "/zones"));
  EXPECT_EQ(Absolute(""), wd);
  EXPECT_EQ(Absolute("/srv//mud/./data"), "/srv/mud/data");
}

// A "]" right after "[" or "[^" belongs to the set, so "[]]*" is closed and "[]*" is not. The
// directory does not exist, so bad syntax must be reported even where there is nothing to match.
TEST(Glob, RefusesAnUnclosedBracketOrATrailingEscape) {
  struct {
    std::string pattern;
    bool wantErr;
  } cases[] = {
      {"*.trj", false},     {"[abc]*", false}, {"[]]*", false}, {"[^]]*", false}, {"\\[x", false},
      {"[nowhere/*", true}, {"[]*", true},     {"[^]*", true},  {"a\\", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const GlobResult r = Glob("/nonexistent-os-test/" + c.pattern);
    EXPECT_EQ(r.err.message(), c.wantErr ? "syntax error in pattern" : "");
    EXPECT_TRUE(r.matches.empty());
  }
}

TEST(Glob, MatchesLeadingDotsInByteOrder) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "os_glob.XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  for (const char* name : {"b.trj", "a.trj", ".h.trj", "B.trj", "c.txt"}) {
    std::ofstream(dir + "/" + name) << "x";
  }
  // In byte order "." comes before "B", and "B" before "a".
  EXPECT_EQ(
      Glob(dir + "/*.trj").matches,
      (std::vector<std::string>{dir + "/.h.trj", dir + "/B.trj", dir + "/a.trj", dir + "/b.trj"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnhold::os
