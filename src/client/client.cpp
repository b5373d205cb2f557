#include "client/client.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "client/telnet.h"
#include "client/web_codec.h"
#include "client/worker.h"
#include "driver/driver.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/sync/no_destructor.h"
#include "utils/text/text.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::client {

namespace {

using std::chrono::steady_clock;
namespace asio = boost::asio;

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

constexpr std::string_view kStartPrompt = "\033[35m\n>";
// Back to the terminal's own colours, once, when colour is switched off.
constexpr std::string_view kReset = "\033[0m";

// When the server started, for the status that crawlers ask for.
const std::time_t kStarted = std::time(nullptr);
// The players in the game, for the same status (SetPlayerCount).
std::atomic<int (*)()> playerCount{nullptr};

std::vector<Telnet::StatusVariable> serverStatus() {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  int (*const count)() = playerCount.load(std::memory_order_relaxed);
  return {
      {"NAME", "Tarnhold"},
      {"PLAYERS", std::to_string(count != nullptr ? count() : 0)},
      {"UPTIME", std::to_string(static_cast<long long>(kStarted))},
      {"CODEBASE", "Tarnhold " + version},
  };
}

std::unique_ptr<Codec> makeCodec(const Options& o) {
  if (o.web) return std::make_unique<WebCodec>(WebPage(), o.webHosts);
  return std::make_unique<Telnet>(o.negotiate, serverStatus);
}

// How often an end that waits for the peer's acknowledgement looks again:
// the system tells no one when it comes.
constexpr auto kLookAgain = std::chrono::milliseconds(5);

// Every client that is being served, for StopAll and for the output
// budget's search for the largest queue; made before the first connection
// and never destroyed.
//
// Thread safety: guarded by mu. Lock order: after every lock of the world
// (a Send that passes the output budget takes it) and before a client's
// output lock, which StopAll (through Stop) and the budget (through
// endForBudget) take, one at a time, while they hold mu; the bail lock is
// the only other lock taken under it.
// A client in the set stays alive while mu is held: it leaves the set, under
// mu, before its worker lets go of it.
struct running {
  sync::Mutex mu;
  std::unordered_set<Client*> clients GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;  // StopAll has run: admit no more
  std::condition_variable_any left;    // a client left the set

  static running& get() {
    static sync::NoDestructor<running> r;
    return *r;
  }

  // False once StopAll has run.
  bool add(Client* c) EXCLUDES(mu) {
    sync::MutexLock lock(mu);
    if (closed) return false;
    clients.insert(c);
    return true;
  }
  void remove(Client* c) EXCLUDES(mu) {
    sync::MutexLock lock(mu);
    if (clients.erase(c) > 0) left.notify_all();
  }
};

// The output of every connection together: what is queued, against the
// budget. Each client adds and takes its own share with its output lock
// held (Client::account).
std::atomic<std::uint64_t> queuedTotal{0};
// The budget tests set instead of the configured one; 0 for none.
std::atomic<std::uint64_t> budgetForTesting{0};

std::uint64_t outputBudget() {
  const std::uint64_t forTesting = budgetForTesting.load(std::memory_order_relaxed);
  return forTesting > 0 ? forTesting : config::OutputBudget;
}

// Handing freed memory back. Released buffers are counted; the thread
// whose release brings the count to kTrimEvery runs the trim, with no lock
// held, and starts the count again. So the work of trimming stays in
// proportion to what was freed (one trim per few MiB), and no more than
// that much stays with the process for want of one.
constexpr std::size_t kTrimEvery = std::size_t{4} << 20;
// What an ended connection frees besides its queue, as counted for the
// trim: its driver and player, its codec, its socket's state.
constexpr std::size_t kConnectionFreed = 16 * 1024;
std::atomic<std::size_t> releasedSinceTrim{0};
std::atomic<void (*)()> trimHook{nullptr};  // nullptr: profile::ReturnFreeMemory
std::atomic<std::size_t> trimEvery{kTrimEvery};

void released(std::size_t bytes) {
  if (bytes > 0) releasedSinceTrim.fetch_add(bytes, std::memory_order_relaxed);
}

// Trims if enough was released since the last trim. REQUIRES: no lock held.
void trimIfDue() {
  const std::size_t every = trimEvery.load(std::memory_order_relaxed);
  std::size_t count = releasedSinceTrim.load(std::memory_order_relaxed);
  do {
    if (count < every) return;
  } while (!releasedSinceTrim.compare_exchange_weak(count, 0, std::memory_order_relaxed));
  if (void (*const hook)() = trimHook.load(std::memory_order_relaxed)) {
    hook();
  } else {
    profile::ReturnFreeMemory();
  }
}

}  // namespace

Client::Client(os::Socket conn, Options options, token)
    : options_(std::move(options)),
      codec_(makeCodec(options_)),
      prompt_(kStartPrompt),
      quota_(options_.commandsPerSecond),
      out_(options_.outputLimit),
      conn_(std::move(conn)) {
  const os::SocketNames names = conn_.Names();
  network_ = names.local ? "unix" : "tcp";
  local_ = names.self;
  remote_ = names.peer.empty() ? options_.peer : names.peer;

  // A socket that refuses an option works without it.
  (void)conn_.SetKeepAlive(true);
  (void)conn_.SetResetOnClose(true);
  // Every write is all that is queued for the peer, as a rule everything
  // one turn has for it (see Outbox): waiting to coalesce more would only
  // delay it, up to the peer's delayed acknowledgement.
  (void)conn_.SetNoDelay(true);
}

Client::~Client() {
  // The socket is the descriptor's: the asio object only waits on it.
  if (socket_) (void)socket_->release();
}

std::shared_ptr<Client> Client::New(os::Socket conn, Options options) {
  return std::make_shared<Client>(std::move(conn), std::move(options), token{});
}

void Client::Spawn(os::Socket conn, Options options) {
  New(std::move(conn), std::move(options))->Run();
}

void Client::Run() {
  Worker w;
  w.Prepare();
  Serve(w);
  w.Run(/*untilEmpty=*/true);
}

void Client::Serve(Worker& w) {
  worker_ = &w;
  w.Add(shared_from_this());
}

// The worker's side. Everything from here to close runs on the own worker.

void Client::begin() {
  self_ = shared_from_this();
  socket_.emplace(worker_->Context(), conn_.fd());
  timer_ = options_.clock->NewTimer(worker_->Context());
  const auto now = options_.clock->Now();
  idleBy_ = now + options_.idleTimeout;
  // A connection that comes in while the server shuts down is closed at once.
  if (!running::get().add(this)) {
    Stop();
    check();
    return;
  }
  // The offers come before the welcome banner.
  queueEvents(codec_->Start());
  takeEvents();
  if (codec_->AwaitingHead()) {
    headBy_ = now + options_.webHeadTimeout;
  } else {
    startDialogue();
  }
  armRead();
  wantTimer(std::min(idleBy_, headBy_));
  check();
}

void Client::startDialogue() {
  driver_ = driver::Driver::New(shared_from_this());
  dialogue_ = true;
}

void Client::queueEvents(CodecEvents events) {
  for (CodecEvent& e : events) {
    if (e.kind == CodecEvent::Kind::kLine) inputBytes_ += e.data.size() + 1;
    input_.push_back(std::move(e));
  }
}

bool Client::hasLine() const {
  return !input_.empty() && input_.front().kind == CodecEvent::Kind::kLine;
}

void Client::takeEvents() {
  while (!input_.empty() && input_.front().kind != CodecEvent::Kind::kLine) {
    CodecEvent e = std::move(input_.front());
    input_.pop_front();
    switch (e.kind) {
      case CodecEvent::Kind::kLine:
        break;
      case CodecEvent::Kind::kTooLong:
        if (driver_ && !driver_->IsQuitting()) {
          Send("[RED]That line was too long and has been ignored.", {});
        }
        break;
      case CodecEvent::Kind::kSend:
        enqueue(e.data);
        break;
      case CodecEvent::Kind::kDialogue:
        headBy_ = steady_clock::time_point::max();
        startDialogue();
        break;
      case CodecEvent::Kind::kAnswered:
        headBy_ = steady_clock::time_point::max();
        TLOG("Web request from: %s, %s", *this, e.data);
        answered_ = true;
        break;
      case CodecEvent::Kind::kIgnored:
        if (!ignoredLogged_) {
          ignoredLogged_ = true;
          TLOG("Ignoring web messages that are not lines from: %s", *this);
        }
        break;
      case CodecEvent::Kind::kEnd:
        // The end of the peer's stream, or of the protocol: "EOF" for an
        // orderly one.
        readEnded_ = true;
        bailing(e.data.empty() ? Error("EOF") : opError("read", e.data));
        break;
    }
  }
}

void Client::offer() {
  if (inRotation_ || ending_ != ending::kNone || !hasLine()) return;
  if (driver_ && driver_->IsQuitting()) return;
  const auto now = options_.clock->Now();
  if (!quota_.Take(now)) {
    wantTimer(quota_.NextAt(now));
    return;
  }
  inRotation_ = true;
  worker_->Ready(self_);
}

bool Client::serveOne() {
  inRotation_ = false;
  if (ending_ != ending::kNone || !hasLine()) return false;
  CodecEvent line = std::move(input_.front());
  input_.pop_front();
  inputBytes_ -= line.data.size() + 1;
  // A peer whose lines still wait their turn is not idle: the idle limit
  // counts from the last byte that arrived or the last line taken.
  idleBy_ = std::max(idleBy_, options_.clock->Now() + options_.idleTimeout);
  if (driver_) {
    // Every line goes to the driver, even after one that ended the
    // dialogue: the driver ignores what comes after its end.
    const Outbox box;
    driver_->Process(std::move(line.data));
  }
  takeEvents();
  // The socket is read again once the lines waiting are below the limit.
  if (!reading_ && !readEnded_ && inputBytes_ < options_.inputLimit) armRead();
  if (isBailing() || (driver_ && driver_->IsQuitting()) || stopping()) {
    poke();
    return false;
  }
  if (!hasLine()) return false;
  const auto now = options_.clock->Now();
  if (!quota_.Take(now)) {
    wantTimer(quota_.NextAt(now));
    return false;
  }
  inRotation_ = true;
  return true;
}

void Client::armRead() {
  if (reading_ || readEnded_ || closed_) return;
  reading_ = true;
  socket_->async_wait(asio::posix::stream_descriptor::wait_read,
                      [self = self_](const boost::system::error_code& ec) {
                        self->reading_ = false;
                        if (!ec) self->onReadable();
                      });
}

void Client::armWrite() {
  if (writing_ || closed_) return;
  {
    sync::MutexLock lock(outMu_);
    if (queued() == 0) return;
  }
  writing_ = true;
  socket_->async_wait(asio::posix::stream_descriptor::wait_write,
                      [self = self_](const boost::system::error_code& ec) {
                        self->writing_ = false;
                        if (!ec) self->onWritable();
                      });
}

void Client::onReadable() {
  if (closed_ || readEnded_) return;
  char chunk[kReadSize];
  const os::IoResult got = conn_.Recv(chunk, sizeof chunk);
  if (got.status == os::IoStatus::kDone) {
    // The idle limit counts from the last byte that arrived.
    idleBy_ = options_.clock->Now() + options_.idleTimeout;
    const std::string_view bytes(chunk, got.n);
    if (ending_ == ending::kNone) {
      queueEvents(codec_->Receive(bytes));
    } else if (ending_ == ending::kOrderly && codec_->ClosesInTurn()) {
      // Once the connection ends, only the peer's answer to the close
      // matters.
      for (const CodecEvent& e : codec_->Receive(bytes)) {
        if (e.kind == CodecEvent::Kind::kEnd) readEnded_ = true;
      }
    }
    // Otherwise what the peer still sends after the end is not taken.
  } else if (got.status != os::IoStatus::kWouldBlock) {
    readEnded_ = true;
    if (ending_ == ending::kNone) {
      input_.push_back({CodecEvent::Kind::kEnd, got.status == os::IoStatus::kClosed
                                                    ? std::string()
                                                    : "read: " + got.err.message()});
    }
  }
  if (ending_ == ending::kNone) {
    takeEvents();
    offer();
  } else if (readEnded_ && step_ == endStep::kPeerClose) {
    endStepDone();
    return;
  }
  if (!readEnded_ && inputBytes_ < options_.inputLimit) armRead();
  check();
}

void Client::onWritable() {
  if (closed_) return;
  bool more = false;
  {
    sync::MutexLock lock(outMu_);
    if (Error err = flush()) {
      bailing(std::move(err));
    } else {
      more = queued() > 0;
    }
  }
  trimIfDue();
  if (more) {
    armWrite();
    sync::MutexLock lock(outMu_);
    wantTimer(stalledSince_ + options_.writeTimeout);
  }
  check();
}

void Client::wantTimer(steady_clock::time_point at) {
  if (closed_ || at >= timerAt_) return;
  timerAt_ = at;
  // A wait set before never fires, unless it has come already: onTimer then
  // finds nothing due and waits again.
  timer_->Set(at, [self = self_] {
    self->timerAt_ = steady_clock::time_point::max();
    self->onTimer();
  });
}

void Client::onTimer() {
  if (closed_) return;
  const auto now = options_.clock->Now();
  bool waiting = false;
  steady_clock::time_point writeBy;
  {
    sync::MutexLock lock(outMu_);
    waiting = queued() > 0;
    writeBy = stalledSince_ + options_.writeTimeout;
  }
  if (ending_ != ending::kNone) {
    if (waiting && now >= writeBy && step_ == endStep::kDrain) {
      // Nothing taken for the write time-out: given up, as a failed write.
      bailing(opError("write", "i/o timeout"));
      close();
      return;
    }
    if (now >= endBy_) {
      endStepDone();
      return;
    }
    if (step_ == endStep::kAwaitAck) {
      if (conn_.Unsent() == 0) {
        endStepDone();
        return;
      }
      wantTimer(std::min(endBy_, now + kLookAgain));
      return;
    }
    wantTimer(waiting ? std::min(endBy_, writeBy) : endBy_);
    return;
  }

  if (waiting && now >= writeBy) {
    bailing(opError("write", "i/o timeout"));
    check();
    return;
  }
  if (codec_->AwaitingHead() && now >= headBy_) {
    const timefmt::Duration limit{std::chrono::nanoseconds(options_.webHeadTimeout).count()};
    bailing(opError("read",
                    "http: request head not complete within " + timefmt::FormatDuration(limit)));
    check();
    return;
  }
  if (now >= idleBy_) {
    idleEnd();
    return;
  }
  offer();
  steady_clock::time_point next = std::min(idleBy_, headBy_);
  if (waiting) next = std::min(next, writeBy);
  if (hasLine() && !inRotation_) next = std::min(next, quota_.NextAt(now));
  wantTimer(next);
}

void Client::idleEnd() {
  timedOut_ = true;
  if (driver_) {
    Prompt("\n");
    Send("", {});
    {
      const Outbox box;
      driver_->Logout();
    }
    Send("\n\n[RED]Idle connection terminated by server.", {});
  }
  TLOG("Closing idle connection for: %s", *this);
  beginEnd(ending::kAtOnce);
}

void Client::poke() {
  if (poked_.exchange(true)) return;
  worker_->Post([self = shared_from_this()] {
    self->poked_ = false;
    if (self->closed_) return;
    self->armWrite();
    {
      sync::MutexLock lock(self->outMu_);
      if (self->queued() > 0) self->wantTimer(self->stalledSince_ + self->options_.writeTimeout);
    }
    self->check();
  });
}

void Client::check() {
  if (closed_) return;
  if (ending_ == ending::kNone) {
    if (isBailing() || stopping()) {
      beginEnd(ending::kAtOnce);
    } else if (answered_) {
      beginEnd(ending::kAtOnce);
    } else if (driver_ && driver_->IsQuitting()) {
      beginEnd(ending::kOrderly);
    }
    return;
  }
  if (step_ == endStep::kDrain) {
    if (isBailing()) {
      close();
      return;
    }
    {
      sync::MutexLock lock(outMu_);
      if (queued() > 0) return;
    }
    endStepDone();
  }
}

void Client::beginEnd(ending how) {
  if (ending_ != ending::kNone) return;
  ending_ = how;
  readEnded_ = readEnded_ || how == ending::kAtOnce;
  input_.clear();
  inputBytes_ = 0;
  // At shutdown the player stays where it is: nothing of the world is
  // saved, and the quit's messages would only follow the goodbye.
  if (driver_ && !stopping()) {
    const Outbox box;
    driver_->Logout();
  }
  if (Error err = bailed()) {
    outputEnd why = outputEnd::kNone;
    std::uint64_t budget = 0;
    {
      sync::MutexLock lock(bailMu_);
      why = bailWhy_;
      budget = bailBudget_;
    }
    // The time-out in the error's text would not tell the operator why.
    if (why == outputEnd::kLimit) {
      TLOG("Output queue over %d bytes for: %s", options_.outputLimit, *this);
    } else if (why == outputEnd::kBudget) {
      TLOG("Output budget of %d bytes reached, ending the largest queue: %s", budget, *this);
    }
    TLOG("Comms error for: %s, %s", *this, err);
    close();
    return;
  }
  if (stopping()) {
    // What was queued before the shutdown (a player's goodbye) still goes
    // out, for a bounded time; nothing of the connection's own is added.
    ending_ = ending::kAtOnce;
    if (dialogue_) enqueue(codec_->Close(true));
    step_ = endStep::kDrain;
    endBy_ = stopDeadline();
  } else {
    if (dialogue_) {
      Prompt("\n");
      Send("[YELLOW]Bye Bye[WHITE]\n", {});
      enqueue(codec_->Close(true));
    }
    step_ = endStep::kDrain;
    endBy_ = steady_clock::time_point::max();
  }
  armWrite();
  {
    sync::MutexLock lock(outMu_);
    if (queued() > 0) wantTimer(stalledSince_ + options_.writeTimeout);
  }
  wantTimer(endBy_);
  check();
}

void Client::endStepDone() {
  if (closed_) return;
  const auto now = options_.clock->Now();
  switch (step_) {
    case endStep::kDrain:
      if (isBailing()) {
        close();
        return;
      }
      // A web answer, a goodbye and the end of a shutdown reach a peer
      // still reading before the reset of the close can discard them.
      if (ending_ == ending::kOrderly || answered_ || codec_->ClosesInTurn() || stopping()) {
        step_ = endStep::kAwaitAck;
        endBy_ = stopping() ? stopDeadline()
                            : now + (ending_ == ending::kOrderly ? options_.closeTimeout
                                                                 : options_.stopTimeout);
        onTimer();
        return;
      }
      close();
      return;
    case endStep::kAwaitAck:
      if (ending_ != ending::kOrderly || readEnded_) {
        close();
        return;
      }
      step_ = endStep::kPeerClose;
      endBy_ = now + options_.closeTimeout;
      // Without a closing handshake of the protocol the end of the sending
      // side tells the peer; the peer's close of its own is then awaited.
      if (!codec_->ClosesInTurn()) (void)conn_.ShutdownWrite();
      armRead();
      wantTimer(endBy_);
      return;
    case endStep::kPeerClose:
      step_ = endStep::kDone;
      close();
      return;
    case endStep::kDone:
      return;
  }
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  step_ = endStep::kDone;
  if (ending_ == ending::kOrderly && !isBailing()) {
    // Closed in order: the peer has what was sent, so no reset.
    (void)conn_.SetResetOnClose(false);
  }
  // The asio objects go now: the client may outlive its worker.
  timer_.reset();
  timerAt_ = steady_clock::time_point::max();
  (void)socket_->release();
  socket_.reset();
  Error closeErr;
  {
    sync::MutexLock lock(outMu_);
    closeErr = conn_.Close();
    released(out_.Release() + kConnectionFreed);
    account();
  }
  if (closeErr) {
    TLOG("Error closing socket for: %s, %s", *this, opError("close", closeErr.message()));
  } else {
    TLOG("Clean player exit, socket closed for: %s", *this);
  }
  // The driver goes with the connection; a player still referring to this
  // client finds it closed.
  driver_.reset();
  running::get().remove(this);
  trimIfDue();
  worker_->Closed(this);
  // The last handlers hold their own references; the worker lets go now.
  worker_->Post([self = std::move(self_)] {});
}

bool Client::stopping() {
  sync::MutexLock lock(outMu_);
  return stop_;
}

steady_clock::time_point Client::stopDeadline() {
  sync::MutexLock lock(outMu_);
  return stopBy_;
}

void Client::Stop() {
  {
    sync::MutexLock lock(outMu_);
    if (stop_) return;
    stop_ = true;
    stopBy_ = options_.clock->Now() + options_.stopTimeout;
  }
  if (worker_ != nullptr) poke();
}

void Client::enqueue(std::string_view bytes) {
  if (bytes.empty() || isBailing()) return;
  bool tell = false;
  {
    sync::MutexLock lock(outMu_);
    tell = append(bytes);
  }
  if (tell) poke();
  if (queuedTotal.load(std::memory_order_relaxed) > outputBudget()) makeRoom();
  trimIfDue();
}

bool Client::append(std::string_view bytes) {
  // Output that waited behind a failure is dropped with it.
  if (isBailing()) return false;
  if (!conn_.valid()) {
    bailing(opError("write", "use of closed network connection"));
    return false;
  }
  Outbox* const box = Outbox::current_;
  if (box == nullptr && queued() == 0) {
    // Nothing waits: the socket takes what it can at once.
    sendResult sent = sendNow(bytes);
    if (sent.err) {
      bailing(std::move(sent.err));
      return true;
    }
    bytes.remove_prefix(sent.n);
    if (bytes.empty()) return false;
  }
  if (queued() + bytes.size() > options_.outputLimit) {
    // What the socket takes at once does not count against the limit.
    Error err = flush();
    if (!err && queued() == 0) {
      sendResult sent = sendNow(bytes);
      err = std::move(sent.err);
      bytes.remove_prefix(sent.n);
      if (!err && bytes.empty()) return false;
    }
    if (!err && queued() + bytes.size() > options_.outputLimit) {
      bailing(opError("write", "i/o timeout"), outputEnd::kLimit);
      return true;
    }
    if (err) {
      bailing(std::move(err));
      return true;
    }
  }
  const bool first = queued() == 0;
  if (first) stalledSince_ = options_.clock->Now();
  out_.Append(bytes);
  account();
  if (box == nullptr) return first;
  if (outbox_ != box) {
    outbox_ = box;
    box->clients_.push_back(shared_from_this());
  }
  return false;
}

void Client::writeOutbox(const Outbox* box) {
  bool tell = false;
  {
    sync::MutexLock lock(outMu_);
    if (outbox_ == box) outbox_ = nullptr;
    if (isBailing() || !conn_.valid()) return;
    if (Error err = flush()) {
      bailing(std::move(err));
      tell = true;
    } else {
      // The own worker writes the rest as the peer takes it.
      tell = queued() > 0;
    }
  }
  if (tell) poke();
  trimIfDue();
}

thread_local Client::Outbox* Client::Outbox::current_ = nullptr;

Client::Outbox::Outbox() : outer_(current_ == nullptr) {
  if (outer_) current_ = this;
}

Client::Outbox::~Outbox() {
  if (!outer_) return;
  current_ = nullptr;
  for (const std::shared_ptr<Client>& c : clients_) c->writeOutbox(this);
}

Error Client::flush() {
  if (queued() == 0) return Error();
  sendResult sent = sendNow(out_.Front());
  if (sent.n > 0) stalledSince_ = options_.clock->Now();
  // An emptied queue keeps no more than a small buffer.
  released(out_.Consume(sent.n));
  account();
  return std::move(sent.err);
}

void Client::account() {
  const std::size_t now = queued();
  const std::size_t before = held_.exchange(now, std::memory_order_relaxed);
  // Unsigned arithmetic: a smaller queue wraps round to a subtraction.
  queuedTotal.fetch_add(static_cast<std::uint64_t>(now) - before, std::memory_order_relaxed);
}

void Client::endForBudget(std::uint64_t budget) {
  {
    sync::MutexLock lock(outMu_);
    bailing(opError("write", "i/o timeout"), outputEnd::kBudget, budget);
    // Nothing more of the queue is written once the connection fails.
    released(out_.Release());
    account();
  }
  poke();
}

void Client::makeRoom() {
  running& r = running::get();
  sync::MutexLock guard(r.mu);
  for (;;) {
    const std::uint64_t budget = outputBudget();
    if (queuedTotal.load(std::memory_order_relaxed) <= budget) return;
    Client* largest = nullptr;
    std::size_t most = 0;
    for (Client* c : r.clients) {
      const std::size_t held = c->held_.load(std::memory_order_relaxed);
      if (held > most) {
        most = held;
        largest = c;
      }
    }
    // The rest is queued by clients that are not being served (yet).
    if (largest == nullptr) return;
    largest->endForBudget(budget);
  }
}

Client::sendResult Client::sendNow(std::string_view bytes) {
  const os::IoResult sent = conn_.Send(bytes);
  sendResult r{sent.n, {}};
  if (sent.status == os::IoStatus::kFailed)
    r.err = opError("write", "write: " + sent.err.message());
  return r;
}

Error Client::opError(std::string_view op, std::string_view detail) const {
  std::string msg(op);
  msg += " ";
  msg += network_;
  msg += " ";
  msg += local_;
  msg += "->";
  msg += remote_;
  msg += ": ";
  msg += detail;
  return Error(std::move(msg));
}

bool Client::isBailing() {
  sync::MutexLock lock(bailMu_);
  return !bail_.ok();
}

void Client::bailing(Error err, outputEnd why, std::uint64_t budget) {
  sync::MutexLock lock(bailMu_);
  if (!bail_.ok()) return;
  bail_ = std::move(err);
  bailWhy_ = why;
  bailBudget_ = budget;
}

Error Client::bailed() {
  sync::MutexLock lock(bailMu_);
  return bail_;
}

std::string Client::Prompt(std::string newPrompt) {
  sync::MutexLock lock(promptMu_);
  return std::exchange(prompt_, std::move(newPrompt));
}

std::string Client::prompt() const {
  sync::MutexLock lock(promptMu_);
  return prompt_;
}

std::string Client::String() const { return remote_.empty() ? network_ : remote_; }

void Client::Send(std::string_view format, const format::Values& any) {
  if (isBailing()) return;
  std::string msg(text::kWhite);
  msg += format;
  msg += prompt();
  msg = format::Format(msg, any);
  // Without colour the white escape and the prompt's go too, as do the
  // escapes of messages colourised before they came (the player list's).
  const bool colour = colour_.load(std::memory_order_relaxed);
  msg = text::Fold(colour ? text::Colorize(msg) : text::Plain(msg), codec_->Width());
  // The terminal still shows the colour the last prompt chose: the first
  // plain message puts it back to its own, and is the last with an escape.
  if (!colour && resetDue_.exchange(false, std::memory_order_relaxed)) msg.insert(0, kReset);
  enqueue(codec_->Message(msg));
}

void Client::Echo(bool on) { enqueue(codec_->Echo(on)); }

void Client::Room(const sender::RoomInfo& room) {
  if (isBailing()) return;
  enqueue(codec_->Room(room));
}

void Client::Colour(bool on) {
  const bool was = colour_.exchange(on, std::memory_order_relaxed);
  if (was != on) resetDue_.store(!on, std::memory_order_relaxed);
}

std::uint64_t QueuedOutput() { return queuedTotal.load(std::memory_order_relaxed); }

void SetOutputBudgetForTesting(std::uint64_t bytes) {
  budgetForTesting.store(bytes, std::memory_order_relaxed);
}

void SetPlayerCount(int (*count)()) { playerCount.store(count, std::memory_order_relaxed); }

void SetMemoryReturnForTesting(void (*trim)(), std::size_t every) {
  trimHook.store(trim, std::memory_order_relaxed);
  trimEvery.store(trim == nullptr ? kTrimEvery : every, std::memory_order_relaxed);
  releasedSinceTrim.store(0, std::memory_order_relaxed);
}

std::size_t StopAll(std::chrono::milliseconds timeout) {
  running& r = running::get();
  const auto deadline = steady_clock::now() + timeout;
  sync::MutexLock guard(r.mu);
  r.closed = true;
  for (Client* c : r.clients) c->Stop();
  sync::Waitable lock(r.mu);
  while (!r.clients.empty() && r.left.wait_until(lock, deadline) == std::cv_status::no_timeout) {
  }
  return r.clients.size();
}

}  // namespace tarnhold::client
