#pragma once

// Floor: the yardstick of a load run, a TCP line server on 127.0.0.1 that
// does no work beyond the bytes, run by one thread of its own with epoll.
// It greets each connection with a message ending in the game's prompt and
// answers each line with a message of about `replySize` bytes in the game's
// shape: the line echoed (or, for "get X" and "drop X", the game's words for
// having done it), filler, an item line, an exits line and the prompt, so
// that the load clients read and play it as they play the game. In fan-out
// mode a "say" line is relayed to every other connection, as the game
// relays speech to a location, and the speaker gets the game's echo.
//
// Thread safety: Start, Port, Tid and the destructor belong to the thread
// that made the Floor; the connections belong to the floor's own thread.

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "utils/os/descriptor.h"

namespace tarnhold::load {

class Floor {
 public:
  enum class Mode { kEcho, kFanOut };

  Floor(Mode mode, std::size_t replySize);
  ~Floor();  // stops the thread and closes every connection
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Listens on an unused port of 127.0.0.1 and starts the thread. The text
  // of the failure, or empty.
  [[nodiscard]] std::string Start();
  [[nodiscard]] int Port() const { return port_; }
  // The floor thread's id, for its figures in /proc.
  [[nodiscard]] int Tid() const { return tid_.load(); }

 private:
  void run();

  const Mode mode_;
  const std::size_t replySize_;
  os::Descriptor listener_;
  os::Descriptor wake_;  // an eventfd: a write asks the thread to end
  int port_ = 0;
  std::atomic<int> tid_ = 0;
  std::thread thread_;
};

// The floor's answer to `line` in echo mode, about `replySize` bytes long.
[[nodiscard]] std::string FloorReply(std::string_view line, std::size_t replySize);

}  // namespace tarnhold::load
