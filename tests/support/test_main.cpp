// The entry point of every unit test binary, in place of gtest_main.
//
// The entity packages register their types from static initialisers, and
// each registration logs a line. Test discovery runs every binary once to
// list its tests and once per test, so those lines would fill the output of
// each run. The log is discarded while the static initialisers run and
// switched back on in main, before any test: a test that captures the log
// (log::CaptureForTesting) gets its lines, registrations of its own
// included.

#include <gtest/gtest.h>

#include "utils/log/log.h"

namespace {

// Runs before all of the static initialisers of the default priority.
struct discardLog {
  discardLog() { tarnhold::log::SetDiscard(true); }
};
[[gnu::init_priority(101)]] const discardLog logDiscarded;

}  // namespace

int main(int argc, char** argv) {
  tarnhold::log::SetDiscard(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
