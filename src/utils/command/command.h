#pragma once

// Command: one line of a player's input in flight through the world, with
// its words, the lock set its processing needs and two buffers: replies for
// the issuer (text, and the room data of the looks among them) and
// broadcasts for the issuer's surroundings.
//
// Thread safety: a Command is confined to the thread that parsed the line.
// The locks in Locks are taken and released by the command cycle, never by
// the Command itself.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/format/format.h"
#include "utils/sender/sender.h"
#include "utils/uid/uid.h"

namespace tarnhold::messaging {
class Responder;
class Broadcaster;
}  // namespace tarnhold::messaging

namespace tarnhold::command {

class Command;

// A fixed set of upper-case verbs, compared exactly.
struct Verbs {
  std::span<const std::string_view> list;
  [[nodiscard]] bool Contains(std::string_view verb) const;
};

// The handler interface: true when this handler consumed the command.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual bool Process(Command& cmd) = 0;
  // The verbs of the commands issued by something else that this handler
  // may act on at all: for any other verb, Process, when this handler is not
  // the issuer, answers false and changes and buffers nothing. An inventory
  // offers such a handler only the commands whose verb is in the set, and
  // keeps its handlers grouped by set. nullptr (the default): every verb.
  // The answer is a constant of the handler's class: the same object, for
  // the whole life of the handler.
  [[nodiscard]] virtual const Verbs* OthersVerbs() const { return nullptr; }
};

struct responseBuffer {
  std::vector<std::string> format;
  format::Values any;
  void reset();
};

struct broadcastBuffer : responseBuffer {
  thing::Things omit;
  void reset();
};

class Command {
 public:
  explicit Command(thing::Ptr issuer);

  // (Re)parses the words from a new line; issuer, locks and buffers stay.
  // The words are the line's runs of non-white space, except that a colon
  // at the start of the first is a word of its own (":waves" is ": waves").
  void New(std::string_view input);
  // Buffers a reply for the issuer (only if the issuer is a Responder).
  void Respond(std::string format, format::Values any = {});
  // Buffers a message for the issuer's surroundings (only if the issuer is a
  // Broadcaster); things in `omit` will not receive it.
  void Broadcast(const thing::Things& omit, std::string format, format::Values any = {});
  // Buffers the room data of a look for the issuer (only if the issuer is a
  // Responder); it goes after the text of the replies, in order.
  void Room(sender::RoomInfo room);
  // Delivers and empties both buffers: replies first (their text as one
  // message, then the room data), then broadcasts.
  void Flush();
  // Whether `l` is already in the lock set.
  [[nodiscard]] bool CanLock(const uid::Interface& l) const;
  // Adds `l` to the lock set in descending UniqueId order. nullptr is ignored.
  void AddLock(std::shared_ptr<uid::UIDLocker> l);
  // Whether AddLock added anything since the last call; clears the flag.
  [[nodiscard]] bool LocksModified();

  // What the buffers hold now.
  [[nodiscard]] const responseBuffer& responseForTesting() const { return response_; }
  [[nodiscard]] const broadcastBuffer& broadcastForTesting() const { return broadcast_; }
  [[nodiscard]] const std::vector<sender::RoomInfo>& roomsForTesting() const { return rooms_; }

  const thing::Ptr Issuer;
  std::vector<std::string> Input;                      // the words, case unchanged
  std::string Verb;                                    // first word, upper-cased
  std::vector<std::string> Nouns;                      // the other words, upper-cased
  std::string Target;                                  // the first noun, or empty
  std::vector<std::shared_ptr<uid::UIDLocker>> Locks;  // largest UniqueId first

 private:
  // The issuer as the receivers of the two buffers, found once: the issuer
  // never changes.
  messaging::Responder* const responder_;
  messaging::Broadcaster* const broadcaster_;
  bool locksModified_ = false;
  responseBuffer response_;
  std::vector<sender::RoomInfo> rooms_;  // for the issuer, after response_
  broadcastBuffer broadcast_;
};

// A new command issued by `issuer` for the line `input`.
[[nodiscard]] Command New(thing::Ptr issuer, std::string_view input);

}  // namespace tarnhold::command
