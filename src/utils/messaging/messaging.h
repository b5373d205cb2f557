#pragma once

// The two delivery interfaces that a command's Flush looks for on its
// issuer. A player implements both.

#include <string_view>

#include "entities/thing/thing.h"
#include "utils/format/format.h"
#include "utils/sender/sender.h"

namespace tarnhold::messaging {

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void Respond(std::string_view format, const format::Values& any) = 0;
  // The room data of a look, after the replies of the same command. One
  // whose user has no client to take it does nothing.
  virtual void Room(const sender::RoomInfo& /*room*/) {}
};

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  virtual void Broadcast(const thing::Things& omit, std::string_view format,
                         const format::Values& any) = 0;
};

}  // namespace tarnhold::messaging
