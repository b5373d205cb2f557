/*
 * Checks the verb list from All() against a set of expected names and against the topics of the
 * bundled help.
 */
#include "entities/verbs/verbs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/help/help.h"

namespace tarnhold::verbs {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

// Times(1) fails for a name that is absent and for one listed twice. Entries of All() beyond these
// names are not looked at.
TEST(Verbs, EveryHandlersVerbOnce) {
  const std::vector<std::string> all = All();
  for (const char* verb :
       {"LOOK",      "L",    "EXITS",     "EX",      "N",      "NORTH", "NE",
        "NORTHEAST", "SW",   "SOUTHWEST", "U",       "UP",     "D",     "DOWN",
        "GET",       "DROP", "EXAMINE",   "EXAM",    "WEIGH",  "JUNK",  "INVENTORY",
        "INV",       "SAY",  "'",         "SNEEZE",  "WHO",    "QUIT",  "HELP",
        "COMMANDS",  "?",    "CPUSTART",  "CPUSTOP", "MEMPROF"}) {
    EXPECT_THAT(all, Contains(verb).Times(1));
  }
}

// The bundled help names every verb: a verb added to a handler's list
// needs its topic in data/help/help.trj.
TEST(Verbs, BundledHelpCoversThemAll) {
  // A failed load ends the test here; problems found in a help file that did load are reported
  // separately.
  const help::LoadResult loaded = help::Load(TARNHOLD_SOURCE_DIR "/data");
  ASSERT_FALSE(loaded.err) << loaded.err.message();
  EXPECT_THAT(loaded.problems, IsEmpty());
  EXPECT_THAT(help::Uncovered(loaded.book, All()), IsEmpty());
}

}  // namespace
}  // namespace tarnhold::verbs
