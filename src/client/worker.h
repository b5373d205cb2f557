#pragma once

// Worker: one event loop (a Boost.Asio io_context) that serves its
// connections in turn. It waits on their sockets and timers; what their
// peers send becomes lines in each connection's own input queue; then, in
// a turn, it runs at most one line of each connection that has one ready,
// in a fixed rotation, with every Send of the turn gathered (Client::Outbox)
// and written at the turn's end, one write per receiver, outside every lock
// of the world. A connection with many lines waiting waits behind
// everyone else's one.
//
// Workers: the fixed pool of workers that serve every connection of the
// server, one thread each; a connection stays on the worker it was given.
//
// Thread safety: a Worker's connections and its rotation belong to its own
// thread. Post and Add may be called from any thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "utils/os/socket.h"

namespace tarnhold::client {

class Client;
struct Options;

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  [[nodiscard]] boost::asio::io_context& Context() { return ctx_; }
  // Runs `fn` on this worker's thread, soon.
  void Post(std::function<void()> fn);

  // Makes the loop's own descriptors (its epoll set, its wake-up, its
  // timers) if they are not made yet; throws when they cannot be. Called
  // before each connection is added, by the one thread that adds them.
  void Prepare();
  // Serves `c` from now on. Any thread.
  // REQUIRES: Prepare succeeded.
  void Add(std::shared_ptr<Client> c);

  // Runs the loop on the calling thread for good, or with untilEmpty until
  // it has no connection left.
  void Run(bool untilEmpty = false);

  // For the connections, on this worker's thread: `c` has a line ready to
  // be served in a turn; it joins the end of the rotation unless it is in
  // it already.
  void Ready(const std::shared_ptr<Client>& c);
  // `c` has closed: the worker lets go of it.
  void Closed(const Client* c);

 private:
  // One line of each connection that was ready when the turn began, in
  // order, under one outbox.
  void turn();

  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // The rotation: the connections with a line ready, in the order they
  // are served. Own thread only.
  std::deque<std::shared_ptr<Client>> ready_;
  // Every connection the worker serves; own thread only.
  std::size_t connections_ = 0;
  bool untilEmpty_ = false;
  // Prepare succeeded; set and read by the thread that adds connections.
  bool prepared_ = false;
};

// The server's pool of workers.
//
// Thread safety: Serve may be called from any thread once Start has
// returned; Start is called by the listener's thread only.
class Workers {
 public:
  // Starts `n` workers (at least one), each on a thread of its own that
  // runs until the process ends; does nothing once they are started.
  static void Start(int n);
  // Has the connection `conn` served by one of the workers, in turn.
  static void Serve(os::Socket conn, Options options);
  // The number of workers started.
  [[nodiscard]] static std::size_t Count();
};

}  // namespace tarnhold::client
