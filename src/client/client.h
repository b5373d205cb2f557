#pragma once

// Client: one accepted connection for its whole life. It reads the peer's
// bytes, has its codec (telnet, or the web port's HTTP and WebSocket) cut
// them into lines, and hands each line to the connection's driver, one per
// turn of its worker (see worker.h); it is the only way text reaches the
// peer: every message passes through Send, which adds the colour reset and
// the prompt, formats, colourises and folds it, and hands it to the
// connection's output queue. When the dialogue ends, the peer goes away or
// stays silent too long, the client logs the driver out, says goodbye where
// it can, closes the socket and logs how the connection ended.
//
// Input waits in the connection's own queue: complete lines, each served
// in a turn of its own, in order. While 64 KiB of them wait, the socket is
// not read, so that TCP holds the sender back. With a command quota
// (Options::commandsPerSecond) a connection runs at most that many lines a
// second on average, with a burst of four seconds' worth; the rest wait,
// answered in order, never dropped.
//
// Output never makes a sender wait for the peer. A Send writes what the
// socket takes at once and queues the rest; the connection's own worker
// writes the queue as the peer takes it. During a worker's turn every Send
// of that thread (to any client) is only queued, and written at the turn's
// end, outside every lock of the world and in one write per client. A peer
// that accepts nothing for the write time-out, or whose queue would grow
// past its limit even after the socket took what it could, ends the
// connection as a failed write: later Sends write nothing, and the
// connection's worker is told to end it.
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
// (profile::ReturnFreeMemory), holding no lock.
//
// A client is shared: its worker holds it, and so do its driver and, in
// the game, its player, through which other connections' workers send to
// it. It stays valid until the last holder lets go; once the socket is
// closed, a Send records an error and writes nothing.
//
// A connection that ends after its goodbye (the menu's quit) closes in
// order: once the peer has acknowledged the goodbye (at most
// Options::closeTimeout), the sending side is shut and the peer is given
// closeTimeout to close its side (a WebSocket's peer, to answer the close
// frame) before the socket is closed. Every other end (idle, failures,
// shutdown) closes at once with a reset.
//
// At the server's shutdown StopAll ends every connection that is running:
// each connection stops reading, writes what is queued (so a goodbye sent
// just before reaches a peer that reads) for a bounded time, and closes its
// socket, without a logout and without a goodbye of its own.
//
// Every wait (idle, write, request head, quota, close) is a timer of the
// worker's loop; no thread ever sleeps for a connection.
//
// Thread safety: Send, Room, Prompt, Colour, String and Stop may be called
// from any thread. Echo and everything the worker calls belong to the connection's
// own worker. Lock order: the set of running clients that StopAll and the
// output budget walk comes after every lock of the world (a Send that
// passes the budget takes it, whatever its caller holds) and before the
// output lock; nothing but output locks, one at a time, and the bail lock
// are taken under it. The output lock comes after every lock of the world
// (accounts, locations, the player list) and is held only to queue bytes or
// hand them to the socket without waiting; the bail and prompt locks are
// held only for an instant, with nothing taken under them.

#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/clock.h"
#include "client/codec.h"
#include "client/command_quota.h"
#include "client/output_queue.h"
#include "utils/error/error.h"
#include "utils/format/format.h"
#include "utils/os/socket.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace tarnhold::driver {
class Driver;
}  // namespace tarnhold::driver

namespace tarnhold::client {

class Worker;

struct Options {
  // What the deadlines below are measured by, and what wakes the connection
  // when one comes.
  // REQUIRES: the clock outlives the connection.
  Clock* clock = &SteadyClock();
  // A connection that sends no byte for this long ends as idle.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(600);
  // How long queued output may wait without the peer taking a byte of it.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // The most bytes of output a connection may have waiting for its peer.
  std::size_t outputLimit = 256 * 1024;
  // How long, from Stop, the connection goes on writing the queued output,
  // and waits for the peer to take what the system still holds of it,
  // before it closes the socket.
  std::chrono::milliseconds stopTimeout = std::chrono::seconds(2);
  // The peer's address as the listener accepted it (ip:port). Used when the
  // socket can no longer tell it, as after a peer that reset at once.
  std::string peer = {};
  // Telnet option negotiation: offers at connection, echo switched off for
  // passwords, marked prompts, the window width as the fold width.
  bool negotiate = false;
  // The connection came in on the web port: HTTP first, then, after an
  // upgrade, the game over a WebSocket (see WebCodec); no telnet.
  bool web = false;
  // On the web port: the hosts a request may name in its Host field (see
  // WebCodec), and how long from the connection's start the first
  // request's head may take to arrive in whole.
  std::vector<std::string> webHosts = {};
  std::chrono::milliseconds webHeadTimeout = std::chrono::seconds(10);
  // Lines run a second on average; 0 for no limit.
  int commandsPerSecond = 0;
  // While this many bytes of lines wait to be run, the socket is not read.
  std::size_t inputLimit = 64 * 1024;
  // An orderly close: how long the goodbye may take to be acknowledged, and
  // then how long the peer has to close its side.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(2);
};

class Client final : public sender::Interface, public std::enable_shared_from_this<Client> {
  struct token {
    explicit token() = default;
  };

 public:
  // Runs the connection `conn` from the first byte to the close, on a
  // worker of its own on the calling thread. The same as
  // New(conn, options)->Run().
  static void Spawn(os::Socket conn, Options options = {});

  // A client for `conn`, with its socket options set. For callers that keep
  // the client beyond the end of its connection.
  [[nodiscard]] static std::shared_ptr<Client> New(os::Socket conn, Options options = {});
  // Runs the connection to its end and closes the socket, on a worker of
  // its own on the calling thread.
  // REQUIRES: neither Run nor Serve was called before.
  void Run();
  // Has `w` serve the connection from now on. Any thread.
  // REQUIRES: neither Run nor Serve was called before.
  void Serve(Worker& w);

  std::string Prompt(std::string newPrompt) override;
  void Send(std::string_view format, const format::Values& any) override;
  void Echo(bool on) override;
  // Queues the codec's bytes for the room data, as Send does a message.
  void Room(const sender::RoomInfo& room) override;
  void Colour(bool on) override;
  // Ends the connection for the server's shutdown (see StopAll): it stops
  // reading, writes what is queued until Options::stopTimeout from now has
  // passed, and closes the socket. The driver is not logged out, and no
  // goodbye is sent (one being written when Stop comes is cut short at the
  // same time). Any thread; more calls do nothing.
  void Stop() EXCLUDES(outMu_);
  // The peer's address as ip:port ("[ip]:port" for IPv6); "unix" for an
  // unnamed local socket.
  [[nodiscard]] std::string String() const override;

  Client(os::Socket conn, Options options, token);  // use New
  ~Client() override;

  // While an outbox lives, the Sends of its thread to any client are only
  // queued; when it ends, it writes what it collected, all of it for one
  // client in one write, as far as each socket takes it (the connection's
  // own worker writes the rest). A worker's turn runs in one, so that it
  // writes with no lock of the world held. Only the outermost of nested
  // outboxes collects; a Send on a thread without one writes at once. Holds
  // the clients it collected alive until it ends.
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
  friend class Worker;

  // The most bytes taken from the socket by one read.
  static constexpr std::size_t kReadSize = 4096;

  struct sendResult {
    std::size_t n = 0;  // bytes the socket took
    Error err;
  };

  // Why the output was given up, logged before the comms error.
  enum class outputEnd { kNone, kLimit, kBudget };

  // How the connection is ending, once it is.
  enum class ending {
    kNone,     // open
    kOrderly,  // after the goodbye: closed in order
    kAtOnce,   // idle, failed, answered, stopped: closed with a reset
  };
  // The steps of the end, each bounded by `endBy_`.
  enum class endStep {
    kDrain,      // the queue is written out
    kAwaitAck,   // the peer acknowledges what the system still holds
    kPeerClose,  // the peer closes its side (or answers the close frame)
    kDone,
  };

  [[nodiscard]] bool isBailing();
  // Records `err` as the connection's failure unless one came first; `why`
  // goes with it.
  void bailing(Error err, outputEnd why = outputEnd::kNone, std::uint64_t budget = 0);
  [[nodiscard]] Error bailed();

  // The worker's side; all on the connection's worker.
  void begin();
  void onReadable();
  void onWritable();
  void onTimer();
  // Runs the line at the front of the input queue; true when another one
  // is ready for the next turn.
  bool serveOne();
  // Acts on the input queue's leading events that are not lines.
  void takeEvents();
  // Puts the events of the peer's bytes into the input queue.
  void queueEvents(CodecEvents events);
  // Ready for the rotation if a line waits and the quota allows it.
  void offer();
  // Looks for a reason to end (a failure, Stop, the driver's end) and
  // begins the end; carries on the end's steps.
  void check();
  void startDialogue();
  void idleEnd();
  void beginEnd(ending how);
  void endStepDone();
  void close();
  void armRead();
  void armWrite();
  // The timer fires at `at` or earlier.
  void wantTimer(std::chrono::steady_clock::time_point at);
  // Asks the worker to look at the connection again (check, armWrite), from
  // any thread.
  void poke();
  // Whether a line is the next thing in the input queue.
  [[nodiscard]] bool hasLine() const;

  [[nodiscard]] bool stopping() EXCLUDES(outMu_);
  [[nodiscard]] std::chrono::steady_clock::time_point stopDeadline() EXCLUDES(outMu_);

  // Hands `bytes` to the peer, as they are, unless the connection is
  // bailing: what the socket does not take at once is queued.
  void enqueue(std::string_view bytes) EXCLUDES(outMu_);
  // enqueue's work under the output lock; true when the worker must be
  // told that output waits.
  bool append(std::string_view bytes) REQUIRES(outMu_);
  // Writes what `box` collected for this client as far as the socket takes
  // it, leaving the rest to the own worker.
  void writeOutbox(const Outbox* box) EXCLUDES(outMu_);
  // Writes as much of the queue as the socket takes now.
  Error flush() REQUIRES(outMu_);
  // As much of `bytes` as the socket takes now.
  sendResult sendNow(std::string_view bytes) REQUIRES(outMu_);
  [[nodiscard]] std::size_t queued() const REQUIRES(outMu_) { return out_.size(); }
  // Brings the queue's share of the output budget's total up to date.
  void account() REQUIRES(outMu_);
  // Ends the connection because the output budget is spent: its queue goes
  // at once, the failure is recorded and its worker told.
  void endForBudget(std::uint64_t budget) EXCLUDES(outMu_);
  // Ends the connections with the largest queues until the total of the
  // queues is within the budget.
  static void makeRoom() EXCLUDES(outMu_);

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

  // The protocol; its Message, Room and Width are used from any thread, the
  // rest by the own worker.
  const std::unique_ptr<Codec> codec_;

  // Whether Send colourises or only drops the tags: set on the own worker,
  // read by every thread that sends.
  std::atomic<bool> colour_{true};
  // Colour was switched off, and no message has been sent since.
  std::atomic<bool> resetDue_{false};

  mutable sync::Mutex promptMu_;
  std::string prompt_ GUARDED_BY(promptMu_);

  // The own worker's state: set by Serve, then used on its thread only.
  Worker* worker_ = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  std::unique_ptr<Clock::Timer> timer_;
  std::chrono::steady_clock::time_point timerAt_ = std::chrono::steady_clock::time_point::max();
  std::unique_ptr<driver::Driver> driver_;
  // The peer's events not acted on yet, in order, and the bytes of the
  // lines among them.
  std::deque<CodecEvent> input_;
  std::size_t inputBytes_ = 0;
  CommandQuota quota_;
  std::chrono::steady_clock::time_point idleBy_;
  std::chrono::steady_clock::time_point headBy_ = std::chrono::steady_clock::time_point::max();
  bool reading_ = false;     // a wait for the socket to be readable is on
  bool writing_ = false;     // a wait for it to be writable is on
  bool readEnded_ = false;   // the peer's stream ended, or reading stopped
  bool inRotation_ = false;  // in the worker's rotation
  bool dialogue_ = false;    // the dialogue was started
  bool ignoredLogged_ = false;
  bool timedOut_ = false;  // ended as idle
  bool answered_ = false;  // a web request was answered outside the game
  ending ending_ = ending::kNone;
  endStep step_ = endStep::kDrain;
  std::chrono::steady_clock::time_point endBy_;
  bool closed_ = false;
  // Runs when the connection has closed (its worker lets go of it).
  std::shared_ptr<Client> self_;

  // Guards the output queue and every write to the socket; last in the
  // lock order.
  sync::Mutex outMu_;
  OutputQueue out_ GUARDED_BY(outMu_);  // output not yet taken
  // queued() as the budget's total counts it: written with outMu_ held,
  // read without it by the budget's search for the largest queue.
  std::atomic<std::size_t> held_{0};
  // Since when the queue waits without the peer taking a byte of it.
  std::chrono::steady_clock::time_point stalledSince_ GUARDED_BY(outMu_);
  // The outbox that last collected this client, until it writes.
  const Outbox* outbox_ GUARDED_BY(outMu_) = nullptr;
  bool stop_ GUARDED_BY(outMu_) = false;  // Stop was called
  std::chrono::steady_clock::time_point stopBy_ GUARDED_BY(outMu_);
  // A poke is on its way to the worker.
  std::atomic<bool> poked_{false};
  // Written to and closed only with outMu_ held; closed (descriptor -1)
  // once the connection has ended. The own worker reads from it, and sets
  // its options, without the lock, since no other thread ever closes it.
  os::Socket conn_;
};

// Ends every connection that is running, as Client::Stop does, and waits
// until their sockets are closed or `timeout` has passed; a connection that
// starts later is closed at once, without a byte written. Returns how many
// connections were still open at the deadline. Called once, at shutdown,
// holding no lock of the world.
std::size_t StopAll(std::chrono::milliseconds timeout);

// Where the server status that telnet crawlers ask for (MSSP) takes its
// number of players in the game from; until it is set, the status gives 0.
// Set during start-up, by the layer that knows the players; `count` is
// called on the workers' threads, each time a crawler asks.
// Thread safety: any thread; the function is swapped atomically.
void SetPlayerCount(int (*count)());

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
