#pragma once

// The verbs a player can type in the game, gathered from the handlers that
// take them: the player's own (with those of its mobile and the player
// list), an item's, a location's and the directions. The help checks, in
// the server's log and in the world checker, name every one of them that
// no help topic covers, so a verb added to a handler's list without a
// topic is noticed.
//
// Thread safety: keeps no state.

#include <string>
#include <vector>

namespace tarnhold::verbs {

// Every verb, upper case as the handlers match it, each once: the
// player's, then an item's, then a location's, then the directions (short
// name, then long name).
[[nodiscard]] std::vector<std::string> All();

}  // namespace tarnhold::verbs
