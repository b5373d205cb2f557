#pragma once

// The player list: the one register of every player in the world, keyed by
// account, so that an account is in the world at most once. Answers WHO,
// counts the players and delivers world-wide messages.
//
// Thread safety: the map is guarded by the list's own lock. Lock order: the
// list's lock is taken after location locks (commands hold their locations
// when they reach the list) and before a client's write lock; nothing takes
// a location lock while holding it.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/command/command.h"
#include "utils/error/error.h"
#include "utils/sync/mutex.h"

namespace tarnhold::player {

class Player;

class playerList : public command::Interface {
 public:
  // Adds `p` under its account. A DuplicateLoginError ("Player already
  // logged in: <account>") when the account is already present.
  Error Add(const std::shared_ptr<Player>& p) EXCLUDES(mutex_);
  // Removes the entry under `p`'s account, whichever player it is.
  void Remove(const Player& p) EXCLUDES(mutex_);
  [[nodiscard]] int Length() EXCLUDES(mutex_);
  // Sends one message, "\n" + format, formatted and colourised, at once to
  // every player not in `omit`.
  void Broadcast(thing::Things omit, std::string_view format, const format::Values& any)
      EXCLUDES(mutex_);
  // Sends the same message as Broadcast at once to every player but
  // `except` whose name, upper-cased, is `upperName` (names need not be
  // unique: all who bear it get it). Returns the name of the first of them
  // as that player has it; empty when there is none.
  [[nodiscard]] std::string SendToNamed(std::string_view upperName, const thing::Ptr& except,
                                        std::string_view format, const format::Values& any)
      EXCLUDES(mutex_);
  // Handles "WHO".
  bool Process(command::Command& cmd) override EXCLUDES(mutex_);

 private:
  // The players not in `omit`; each omit entry excludes at most one player
  // and is consumed.
  std::vector<std::shared_ptr<Player>> nonLockingList(thing::Things& omit) REQUIRES(mutex_);
  bool who(command::Command& cmd) EXCLUDES(mutex_);

  sync::Mutex mutex_;
  std::map<std::string, std::shared_ptr<Player>> players_ GUARDED_BY(mutex_);
};

// The one player list, made before the entry point; never destroyed.
[[nodiscard]] playerList& PlayerList();

}  // namespace tarnhold::player
