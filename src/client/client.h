#pragma once

// Client: one accepted connection for its whole life. It reads the peer's
// bytes, cuts them into lines for the connection's driver, and is the only
// way text reaches the peer: every message passes through Send, which adds
// the colour reset and the prompt, formats, colourises and folds it, and
// hands it to the connection's output queue. When the dialogue ends, the
// peer goes away or stays silent too long, the client logs the driver out,
// says goodbye where it can, closes the socket and logs how the connection
// ended.
//
// Output never makes a sender wait for the peer. A Send writes what the
// socket takes at once and queues the rest; the connection's own thread
// writes the queue as the peer takes it. While a connection acts on a line
// of its peer, its Sends (to itself and to others) are only queued, and
// written when it is done, outside every lock of the world and in one write
// per client. A peer that accepts nothing for
// the write time-out, or whose queue would grow past its limit even after
// the socket took what it could, ends the connection as a failed write:
// later Sends write nothing, and the connection's own thread is woken to
// end it.
//
// All connections' queues together have a budget as well (the output
// budget, config::OutputBudget): when a message queued anywhere takes the
// total past it, the connection with the largest queue is ended the same
// way, its queue given up at once, and the next largest after it while the
// total is still over. The total may pass the budget by the messages being
// queued at that moment, no more.
//
// Freed queues go back to the system: once the buffers that emptied queues
// and ended connections released add up to a few MiB, the thread that
// released the last of them hands the allocator's free memory back
// (profile::ReturnFreeMemory), holding no lock, so that the memory of
// stalled readers that are gone does not stay with the process until the
// next statistics tick.
//
// A client is shared: its connection thread holds it, and so do its driver
// and, in the game, its player, through which other connections' threads
// send to it. It stays valid until the last holder lets go; once the socket
// is closed, a Send records an error and writes nothing.
//
// At the server's shutdown StopAll ends every connection that is running:
// each connection's own thread stops reading, writes what is queued (so a
// goodbye sent just before reaches a peer that reads) for a bounded time,
// and closes its socket, without a logout and without a goodbye of its own.
//
// Thread safety: Send, Prompt, String and Stop may be called from any
// thread. Run (and so Spawn) and Echo are the connection's own thread. Lock
// order: the set of running clients that StopAll and the output budget walk
// comes after every lock of the world (a Send that passes the budget takes
// it, whatever its caller holds) and before the output lock; nothing but
// output locks, one at a time, and the bail lock are taken under it. The
// output lock comes after every lock of
// the world (accounts, locations, the player list) and is held only to queue
// bytes or hand them to the socket without waiting; the bail and prompt locks are held
// only for an instant, with nothing taken under them.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_buffer.h"
#include "client/output_queue.h"
#include "client/telnet.h"
#include "client/websocket.h"
#include "utils/error/error.h"
#include "utils/format/format.h"
#include "utils/os/descriptor.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace tarnhold::driver {
class Driver;
}  // namespace tarnhold::driver

namespace tarnhold::client {

struct Options {
  // A connection that sends no byte for this long ends as idle.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(600);
  // How long queued output may wait without the peer taking a byte of it.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // The most bytes of output a connection may have waiting for its peer.
  std::size_t outputLimit = 256 * 1024;
  // How long, from Stop, the connection's own thread goes on writing the
  // queued output, and waits for the peer to take what the system still
  // holds of it, before it closes the socket.
  std::chrono::milliseconds stopTimeout = std::chrono::seconds(2);
  // The peer's address as the listener accepted it (ip:port). Used when the
  // socket can no longer tell it, as after a peer that reset at once.
  std::string peer = {};
  // Telnet option negotiation: offers at connection, echo switched off for
  // passwords, marked prompts, the window width as the fold width.
  bool negotiate = false;
  // The connection came in on the web port: HTTP first, then, after an
  // upgrade, the game over a WebSocket (see WebSocket); no telnet.
  bool web = false;
  // On the web port: the hosts a request may name in its Host field (see
  // WebSocket), and how long from the connection's start the first
  // request's head may take to arrive in whole.
  std::vector<std::string> webHosts = {};
  std::chrono::milliseconds webHeadTimeout = std::chrono::seconds(10);
};

class Client final : public sender::Interface, public std::enable_shared_from_this<Client> {
  struct token {
    explicit token() = default;
  };

 public:
  // Runs the connection `conn` from the first byte to the close, in the
  // calling thread. The same as New(conn, options)->Run().
  static void Spawn(os::Descriptor conn, Options options = {});

  // A client for `conn`, with its socket options set. For callers that keep
  // the client beyond the end of its connection.
  [[nodiscard]] static std::shared_ptr<Client> New(os::Descriptor conn, Options options = {});
  // Runs the connection to its end and closes the socket.
  // REQUIRES: called once, from the connection's own thread.
  void Run();

  std::string Prompt(std::string newPrompt) override;
  void Send(std::string_view format, const format::Values& any) override;
  void Echo(bool on) override;
  // Ends the connection for the server's shutdown (see StopAll): the own
  // thread stops reading at its next wait, writes what is queued until
  // Options::stopTimeout from now has passed, and closes the socket. The
  // driver is not logged out, and no goodbye is sent (one being written
  // when Stop comes is cut short at the same time). Any thread; more calls
  // do nothing.
  void Stop() EXCLUDES(outMu_);
  // The peer's address as ip:port ("[ip]:port" for IPv6); "unix" for an
  // unnamed local socket.
  [[nodiscard]] std::string String() const override;

  Client(os::Descriptor conn, Options options, token);  // use New

  // While an outbox lives, the Sends of its thread to any client are only
  // queued; when it ends, it writes what it collected, all of it for one
  // client in one write, as far as each socket takes it (the connection's
  // own thread writes the rest). A connection's thread acts on each of its
  // peer's lines (and logs its driver out) in one, so that it writes with no
  // lock of the world held. Only the outermost of nested outboxes collects;
  // a Send on a thread without one writes at once. Holds the clients it
  // collected alive until it ends.
  class Outbox {
   public:
    Outbox();
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

   private:
    friend class Client;
    static thread_local Outbox* current_;
    const bool outer_;
    std::vector<std::shared_ptr<Client>> clients_;
  };

 private:
  // The most bytes taken from the socket by one read.
  static constexpr std::size_t kReadSize = 1024;

  struct readResult {
    std::size_t n = 0;      // bytes read; 0 with an error or a time-out
    Error err = {};         // end of stream or a failed read or wait
    bool timedOut = false;  // the idle time-out passed without a byte
    bool stopped = false;   // the connection is bailing or stopped: read nothing more
  };
  struct sendResult {
    std::size_t n = 0;  // bytes the socket took
    Error err;
  };

  // Why the output was given up, logged before the comms error.
  enum class outputEnd { kNone, kLimit, kBudget };

  [[nodiscard]] bool isBailing();
  // Records `err` as the connection's failure unless one came first; `why`
  // goes with it.
  void bailing(Error err, outputEnd why = outputEnd::kNone, std::uint64_t budget = 0);
  [[nodiscard]] Error bailed();

  void receiver();
  // On the web port: reads the first request and answers it; true when it
  // upgraded to a WebSocket.
  bool acceptWeb();
  // The next of the page's messages, as the events a telnet peer's bytes
  // would give; the result says how the read ended, as read's does.
  readResult nextWeb(Telnet::Events& events);
  // Acts on what the peer's bytes meant, in order.
  void dispatch(driver::Driver& d, const Telnet::Events& events);
  // Writes queued output as the peer takes it until bytes arrive (read into
  // `p`), the connection starts bailing, or `idleDeadline` passes.
  readResult read(char* p, std::size_t len, std::chrono::steady_clock::time_point idleDeadline);
  // Writes the rest of the queue, waiting at most the write time-out for
  // each byte the peer takes, and not past `until` nor, after Stop, its
  // deadline; gives up on a failure, which it records.
  void drain(
      std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  // Waits, at most until `until`, for the peer to acknowledge every byte
  // the system holds for it, so that a close that resets the connection
  // loses none of what was written.
  void awaitSent(std::chrono::steady_clock::time_point until);
  [[nodiscard]] bool stopping() EXCLUDES(outMu_);
  // When the output must be given up after Stop.
  // REQUIRES: Stop was called.
  [[nodiscard]] std::chrono::steady_clock::time_point stopDeadline() EXCLUDES(outMu_);

  // Hands `bytes` to the peer, as they are, unless the connection is
  // bailing: what the socket does not take at once is queued.
  void enqueue(std::string_view bytes) EXCLUDES(outMu_);
  // enqueue's work under the output lock.
  void append(std::string_view bytes) REQUIRES(outMu_);
  // Writes what `box` collected for this client as far as the socket takes
  // it, leaving the rest to the own thread.
  void writeOutbox(const Outbox* box) EXCLUDES(outMu_);
  // Writes as much of the queue as the socket takes now.
  Error flush() REQUIRES(outMu_);
  // As much of `bytes` as the socket takes now.
  sendResult sendNow(std::string_view bytes) REQUIRES(outMu_);
  [[nodiscard]] std::size_t queued() const REQUIRES(outMu_) { return out_.size(); }
  // Brings the queue's share of the output budget's total up to date.
  void account() REQUIRES(outMu_);
  // Ends the connection because the output budget is spent: its queue goes
  // at once, the failure is recorded and its thread woken.
  void endForBudget(std::uint64_t budget) EXCLUDES(outMu_);
  // Ends the connections with the largest queues until the total of the
  // queues is within the budget.
  static void makeRoom() EXCLUDES(outMu_);
  // Wakes the connection's own thread to write the queue, if it waits for
  // its peer and no wake-up is on its way already; not when the caller is
  // that thread or it is not running.
  void wake() REQUIRES(outMu_);
  // Interrupts whatever wait the own thread is in, or its next one (a
  // failure or Stop to act on); not when the caller is that thread or it is
  // not running.
  void interrupt() REQUIRES(outMu_);

  // An error in the form "read tcp 127.0.0.1:4001->127.0.0.1:5555: detail".
  [[nodiscard]] Error opError(std::string_view op, std::string_view detail) const;
  [[nodiscard]] std::string prompt() const;

  const Options options_;
  std::string network_;  // "tcp" or "unix"; set by the constructor only
  std::string local_;    // the addresses, set by the constructor only
  std::string remote_;

  mutable sync::Mutex bailMu_;
  Error bail_ GUARDED_BY(bailMu_);  // the first error, never replaced
  outputEnd bailWhy_ GUARDED_BY(bailMu_) = outputEnd::kNone;
  std::uint64_t bailBudget_ GUARDED_BY(bailMu_) = 0;  // the budget that was spent

  // The protocol state; its Start, Receive and Echo are used by the
  // connection's own thread only, the rest from any thread.
  Telnet telnet_;

  mutable sync::Mutex promptMu_;
  std::string prompt_ GUARDED_BY(promptMu_);

  // The web port's protocol, its lines and how its last read ended; set and
  // used by the own thread only.
  std::unique_ptr<WebSocket> web_;
  // Until when the request head may still be read; max once it was.
  std::chrono::steady_clock::time_point webHeadBy_ = std::chrono::steady_clock::time_point::max();
  LineBuffer webLines_;
  readResult webRead_;
  bool webIgnoredLogged_ = false;
  // The dialogue was started (a web request that was not the WebSocket's
  // ends without one). Own thread only.
  bool dialogue_ = false;

  // The signals the own thread waits with: its own mask less the wake-up
  // signal, which it blocks at every other moment. Set by Run only.
  sigset_t waitMask_{};

  // Guards the output queue and every write to the socket; last in the
  // lock order.
  sync::Mutex outMu_;
  OutputQueue out_ GUARDED_BY(outMu_);  // output not yet taken
  // queued() as the budget's total counts it: written with outMu_ held,
  // read without it by the budget's search for the largest queue.
  std::atomic<std::size_t> held_{0};
  // Since when the queue waits without the peer taking a byte of it.
  std::chrono::steady_clock::time_point stalledSince_ GUARDED_BY(outMu_);
  // The own thread, while Run is running on it.
  pthread_t owner_ GUARDED_BY(outMu_){};
  bool running_ GUARDED_BY(outMu_) = false;
  // The own thread waits for its peer in read, having written the queue.
  bool waiting_ GUARDED_BY(outMu_) = false;
  // A wake-up signal was sent since the own thread last wrote the queue.
  bool woken_ GUARDED_BY(outMu_) = false;
  // The outbox that last collected this client, until it writes.
  const Outbox* outbox_ GUARDED_BY(outMu_) = nullptr;
  bool stop_ GUARDED_BY(outMu_) = false;  // Stop was called
  std::chrono::steady_clock::time_point stopBy_ GUARDED_BY(outMu_);
  // Written to and closed only with outMu_ held; closed (descriptor -1)
  // once Run has ended. The connection's own thread reads from it without
  // the lock, since no other thread ever closes it.
  os::Descriptor conn_;
};

// Ends every connection whose Run is running, as Client::Stop does, and
// waits until their sockets are closed or `timeout` has passed; a
// connection whose Run starts later is closed at once, without a byte
// written. Returns how many connections were still open at the deadline.
// Called once, at shutdown, holding no lock of the world.
std::size_t StopAll(std::chrono::milliseconds timeout);

// The bytes queued by every connection together, as the output budget
// counts them.
[[nodiscard]] std::uint64_t QueuedOutput();

// For tests: the output budget instead of config::OutputBudget; 0 goes back
// to it.
void SetOutputBudgetForTesting(std::uint64_t bytes);

// For tests: `trim` instead of profile::ReturnFreeMemory, run once `every`
// bytes of buffers were released (nullptr: back to the server's own).
void SetMemoryReturnForTesting(void (*trim)(), std::size_t every);

}  // namespace tarnhold::client
