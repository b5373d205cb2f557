// tarnhold-check: the world checker's program (usage in check.h).

#include <iostream>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "utils/log/log.h"

namespace {

// The entity packages register their types from static initialisers, and
// registering logs; the report must stand alone on the terminal. This
// initialiser runs before all of those of the default priority.
struct discardLog {
  discardLog() { tarnhold::log::SetDiscard(true); }
};
[[gnu::init_priority(101)]] const discardLog logDiscarded;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return tarnhold::check::Main(args, std::cout, std::cerr);
}
