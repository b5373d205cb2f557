#include "entities/verbs/verbs.h"

#include <algorithm>
#include <string_view>

#include "entities/location/interface.h"
#include "entities/mobile/player/player.h"
#include "entities/thing/item/item.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::verbs {

namespace {

// What Basic::Process answers itself before the directions; a location
// keeps no list of them, so a verb added there belongs here too.
constexpr std::string_view kLocationVerbs[] = {"L", "LOOK", "EX", "EXITS"};

}  // namespace

std::vector<std::string> All() {
  std::vector<std::string> out;
  const auto add = [&out](std::string_view verb) {
    if (std::find(out.begin(), out.end(), verb) == out.end()) out.emplace_back(verb);
  };
  // The verb lists are constants of the classes; a bare object answers them.
  const player::Player player;
  for (const std::string_view v : player.OthersVerbs()->list) add(v);
  const item::Item item;
  for (const std::string_view v : item.OthersVerbs()->list) add(v);
  for (const std::string_view v : kLocationVerbs) add(v);
  for (const location::DirectionName& d : location::kDirectionNames) {
    add(d.shortName);
    add(unicode::ToUpper(d.longName));
  }
  return out;
}

}  // namespace tarnhold::verbs
