/*
 * Keeps the players of the world in a map keyed by account, and sends text to all of them or to
 * those bearing one name. Add, Remove, Length and the two senders take the mutex themselves, while
 * nonLockingList relies on a lock its caller already holds. Process hands WHO to a handler that
 * needs both kinds, and so holds the lock for just part of its work.
 */
#include "entities/mobile/player/player_list.h"

#include "entities/mobile/player/player.h"
#include "utils/format/format.h"
#include "utils/sync/no_destructor.h"
#include "utils/text/text.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::player {

namespace {

// A world-wide message: on a line of its own, formatted and colourised once,
// so that it is sent unchanged.
std::string worldMessage(std::string_view format, const format::Values& any) {
  return text::Colorize(format::Format(std::string("\n").append(format), any));
}

}  // namespace

playerList& PlayerList() {
  static sync::NoDestructor<playerList> list;
  return *list;
}

// One lock spans the lookup and the insertion, so of two logins racing for one account the second
// gets the error.
Error playerList::Add(const std::shared_ptr<Player>& p) {
  sync::MutexLock lock(mutex_);
  if (players_.count(p->account()) != 0) {
    return Error(format::Sprintf("Player already logged in: %s", {p->account()}));
  }
  players_.emplace(p->account(), p);
  return Error();
}

void playerList::Remove(const Player& p) {
  sync::MutexLock lock(mutex_);
  players_.erase(p.account());
}

int playerList::Length() {
  sync::MutexLock lock(mutex_);
  return static_cast<int>(players_.size());
}

std::vector<std::shared_ptr<Player>> playerList::nonLockingList(thing::Things& omit) {
  std::vector<std::shared_ptr<Player>> out;
  for (const auto& [account, p] : players_) {
    bool skipped = false;
    for (auto it = omit.begin(); it != omit.end(); ++it) {
      if (*it && p->IsAlso(**it)) {
        // A match uses up its omit entry: with omit {A} and players A and B, A is skipped, omit
        // becomes empty and B is returned. Erasing invalidates the iterator, hence the break right
        // after.
        omit.erase(it);
        skipped = true;
        break;
      }
    }
    if (!skipped) out.push_back(p);
  }
  return out;
}

void playerList::Broadcast(thing::Things omit, std::string_view format, const format::Values& any) {
  sync::MutexLock lock(mutex_);
  const std::string message = worldMessage(format, any);
  for (const auto& p : nonLockingList(omit)) p->Respond(message, {});
}

std::string playerList::SendToNamed(std::string_view upperName, const thing::Ptr& except,
                                    std::string_view format, const format::Values& any) {
  sync::MutexLock lock(mutex_);
  std::string first;
  std::string message;
  for (const auto& [account, p] : players_) {
    if (except && p->IsAlso(*except)) continue;
    std::string name = p->Name();
    if (unicode::ToUpper(name) != upperName) continue;
    // Empty until the first match, so nothing is formatted when nobody bears the name.
    if (message.empty()) {
      first = std::move(name);
      message = worldMessage(format, any);
    }
    p->Respond(message, {});
  }
  return first;
}

// Players list WHO among the verbs they may act on for others: a verb added
// here belongs there too.
bool playerList::Process(command::Command& cmd) {
  if (cmd.Verb != "WHO") return false;
  return who(cmd);
}

bool playerList::who(command::Command& cmd) {
  if (Length() < 2) {
    cmd.Respond("You are all alone in this world.");
    return true;
  }
  cmd.Broadcast({cmd.Issuer}, "You see %s concentrate.", {cmd.Issuer->Name()});
  std::string text;
  {
    // The scope ends before Length is called again, because Length locks the same mutex.
    sync::MutexLock lock(mutex_);
    thing::Things omit{cmd.Issuer};
    for (const auto& p : nonLockingList(omit)) text += "  " + p->Name() + "\n";
  }
  // Counts the issuer too, whom the lines above leave out: two players give one name and a total
  // of 2.
  text += "\nTOTAL PLAYERS: " + std::to_string(Length());
  cmd.Respond(std::move(text));
  return true;
}

}  // namespace tarnhold::player
