#pragma once

// Floor: the yardstick of a load run, a TCP line server on 127.0.0.1 that
// does no work beyond the bytes, run by threads of its own with epoll. It
// greets each connection with a message ending in the game's prompt and
// answers each line with a message of about `replySize` bytes in the game's
// shape: the line echoed (or, for "get X" and "drop X", the game's words for
// having done it), filler, an item line, an exits line and the prompt, so
// that the load clients read and play it as they play the game.
//
// Speech: in fan-out mode a "say" line is relayed to every other
// connection; in echo mode with a `room` size, to the other connections of
// its room (the connections taken in the order they were accepted, `room`
// to a room), as the game relays speech to the players of a location. The
// speaker gets the game's echo either way.
//
// Threads: `threads` of them (one in fan-out mode), so that the floor is
// not held to what one core does. They share one epoll whose connections
// are armed for one event at a time (EPOLLONESHOT): whichever thread is free
// serves the next ready connection, so that a thread slowed by other work on
// its core leaves no connections of its own behind, the way a fair server
// would serve them. With `cpus`, each thread runs on one of those CPUs, in
// turn.
//
// Thread safety: Start, Port, Tids and the destructor belong to the thread
// that made the Floor. A connection's state is read and written only under
// its own mutex, a room's list of connections under the room's (taken after
// a connection's or alone; every connection is in a room, of one when there
// are no rooms), and the tables of rooms and connections under the floor's;
// an entry lives until the floor ends, so that an event that names a
// connection closed meanwhile finds it marked dead.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utils/os/descriptor.h"

namespace tarnhold::load {

class Floor {
 public:
  enum class Mode { kEcho, kFanOut };
  struct Shape {
    Mode mode = Mode::kEcho;
    std::size_t replySize = 400;
    int threads = 1;        // 1 in fan-out mode
    std::size_t room = 0;   // echo mode: connections per room; 0: no relaying
    std::vector<int> cpus;  // empty: wherever the process may run
  };

  explicit Floor(Shape shape);
  Floor(Mode mode, std::size_t replySize) : Floor(Shape{mode, replySize, 1, 0, {}}) {}
  ~Floor();  // stops the threads and closes every connection
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Listens on an unused port of 127.0.0.1 and starts the threads. The text
  // of the failure, or empty.
  [[nodiscard]] std::string Start();
  [[nodiscard]] int Port() const { return port_; }
  // The floor threads' ids, for their figures in /proc.
  [[nodiscard]] std::vector<int> Tids() const;

 private:
  struct worker {
    std::thread thread;
    std::atomic<int> tid = 0;
  };
  struct sharedState;
  void run(std::size_t self);

  const Shape shape_;
  os::Descriptor listener_;
  os::Descriptor wake_;  // an eventfd: a write asks every thread to end
  int port_ = 0;
  os::Descriptor ep_;  // the threads' one epoll
  std::unique_ptr<sharedState> shared_;
  std::vector<std::unique_ptr<worker>> workers_;
};

// The floor's answer to `line` in echo mode, about `replySize` bytes long.
[[nodiscard]] std::string FloorReply(std::string_view line, std::size_t replySize);

// The room of the floor's `accepted`th connection (counted from 0), for
// rooms of `room` connections (0: every connection in a room of its own).
[[nodiscard]] std::size_t RoomOf(std::size_t accepted, std::size_t room);

}  // namespace tarnhold::load
