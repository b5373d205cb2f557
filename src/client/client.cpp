#include "client/client.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "driver/driver.h"
#include "entities/mobile/player/player_list.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/os/address.h"
#include "utils/profile/profile.h"
#include "utils/sync/no_destructor.h"
#include "utils/text/text.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::client {

namespace {

using std::chrono::steady_clock;

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

constexpr std::string_view kStartPrompt = "\033[35m\n>";

// When the server started, for the status that crawlers ask for.
const std::time_t kStarted = std::time(nullptr);

std::vector<Telnet::StatusVariable> serverStatus() {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  return {
      {"NAME", "Tarnhold"},
      {"PLAYERS", std::to_string(player::PlayerList().Length())},
      {"UPTIME", std::to_string(static_cast<long long>(kStarted))},
      {"CODEBASE", "Tarnhold " + version},
  };
}

// Interrupts a connection thread's wait for its socket when another thread
// has queued output for it or recorded its failure. The thread blocks the
// signal but while it waits, so that none is lost between a check and the
// wait.
constexpr int kWakeSignal = SIGUSR1;

void installWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(kWakeSignal, &sa, nullptr);
  });
}

// Blocks the wake-up signal in the calling thread for as long as it lives,
// and gives the mask to wait with.
class wakeMask {
 public:
  wakeMask() {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, kWakeSignal);
    pthread_sigmask(SIG_BLOCK, &wake, &previous_);
    waiting_ = previous_;
    sigdelset(&waiting_, kWakeSignal);
  }
  ~wakeMask() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  wakeMask(const wakeMask&) = delete;
  wakeMask& operator=(const wakeMask&) = delete;

  [[nodiscard]] const sigset_t& waiting() const { return waiting_; }

 private:
  sigset_t previous_;
  sigset_t waiting_;
};

// The time from now until `deadline`, never negative, rounded up to whole
// microseconds so that a wait does not end just before it.
timespec timeUntil(steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - steady_clock::now());
  if (left.count() < 0) left = {};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - secs).count());
  return ts;
}

void setOption(int fd, int level, int name, const void* value, socklen_t len) {
  // A socket that refuses an option works without it.
  (void)::setsockopt(fd, level, name, value, len);
}

// Every client whose Run is running, for StopAll and for the output
// budget's search for the largest queue; made before the first connection
// and never destroyed.
//
// Thread safety: guarded by mu. Lock order: after every lock of the world
// (a Send that passes the output budget takes it) and before a client's
// output lock, which StopAll (through Stop) and the budget (through
// endForBudget) take, one at a time, while they hold mu; the bail lock is
// the only other lock taken under it.
// A client in the set stays alive while mu is held: it leaves the set, under
// mu, before its Run returns.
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
// trim: its driver and player, its codec, its thread's allocations.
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

Client::Client(os::Descriptor conn, Options options, token)
    : options_(options),
      telnet_(options_.negotiate, serverStatus),
      prompt_(kStartPrompt),
      out_(options_.outputLimit),
      conn_(std::move(conn)) {
  const int fd = conn_.get();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  network_ = "tcp";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_UNIX) network_ = "unix";
    local_ = os::AddressText(reinterpret_cast<const sockaddr*>(&ss), len);
  }
  ss = {};
  len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    remote_ = os::AddressText(reinterpret_cast<const sockaddr*>(&ss), len);
  }
  if (remote_.empty()) remote_ = options_.peer;

  const int on = 1;
  const linger noLinger{1, 0};
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setOption(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  // Every write is all that is queued for the peer, as a rule everything
  // one command has for it (see Outbox): waiting to coalesce more would only
  // delay it, up to the peer's delayed acknowledgement.
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::shared_ptr<Client> Client::New(os::Descriptor conn, Options options) {
  return std::make_shared<Client>(std::move(conn), options, token{});
}

void Client::Spawn(os::Descriptor conn, Options options) { New(std::move(conn), options)->Run(); }

void Client::Run() {
  installWakeHandler();
  const wakeMask mask;
  waitMask_ = mask.waiting();
  {
    sync::MutexLock lock(outMu_);
    owner_ = pthread_self();
    running_ = true;
  }

  // A connection that comes in while the server shuts down is closed at once.
  if (running::get().add(this)) {
    receiver();
  } else {
    Stop();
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
  } else if (stopping()) {
    // What was queued before the shutdown (a player's goodbye) still goes
    // out, for a bounded time; nothing of the connection's own is added.
    if (web_) enqueue(WebSocket::Close());
    drain();
    awaitSent(stopDeadline());
  } else {
    if (dialogue_) {
      Prompt("\n");
      Send("[YELLOW]Bye Bye[WHITE]\n", {});
    }
    if (web_) enqueue(WebSocket::Close());
    drain();
    // A web answer reaches a peer still reading before the reset of the
    // close can discard it.
    if (options_.web) awaitSent(steady_clock::now() + options_.stopTimeout);
  }

  Error closeErr;
  {
    sync::MutexLock lock(outMu_);
    running_ = false;
    closeErr = conn_.Close();
    released(out_.Release() + kConnectionFreed);
    account();
  }
  if (closeErr) {
    TLOG("Error closing socket for: %s, %s", *this, opError("close", closeErr.message()));
  } else {
    TLOG("Clean player exit, socket closed for: %s", *this);
  }
  running::get().remove(this);
  trimIfDue();
}

void Client::receiver() {
  if (options_.web) {
    if (!acceptWeb()) return;
  } else {
    // The offers come before the welcome banner.
    for (const Telnet::Event& e : telnet_.Start()) enqueue(e.data);
  }

  std::unique_ptr<driver::Driver> d = driver::Driver::New(shared_from_this());
  dialogue_ = true;

  char chunk[kReadSize];
  while (!isBailing() && !d->IsQuitting()) {
    readResult r;
    Telnet::Events events;
    if (web_) {
      r = nextWeb(events);
    } else {
      // The idle limit counts from the last byte that arrived.
      r = read(chunk, sizeof chunk, steady_clock::now() + options_.idleTimeout);
      if (r.n > 0) events = telnet_.Receive({chunk, r.n});
    }
    if (r.stopped) break;

    // Every line of the read goes to the driver, even after one that ended
    // the dialogue: the driver ignores what comes after its end.
    dispatch(*d, events);

    if (r.timedOut) {
      Prompt("\n");
      Send("", {});
      {
        const Outbox box;
        d->Logout();
      }
      Send("\n\n[RED]Idle connection terminated by server.", {});
      TLOG("Closing idle connection for: %s", *this);
      break;
    }
    if (r.err) bailing(std::move(r.err));
  }

  // At shutdown the player stays where it is: nothing of the world is
  // saved, and the quit's messages would only follow the goodbye.
  if (!stopping()) {
    const Outbox box;
    d->Logout();
  }
}

namespace {

// The events of the lines a web page sends.
class lineEvents final : public LineBuffer::Sink {
 public:
  explicit lineEvents(Telnet::Events& events) : events_(events) {}
  void Line(std::string line) override {
    events_.push_back({Telnet::Event::Kind::kLine, std::move(line)});
  }
  void TooLong() override { events_.push_back({Telnet::Event::Kind::kTooLong, {}}); }

 private:
  Telnet::Events& events_;
};

}  // namespace

bool Client::acceptWeb() {
  web_ = std::make_unique<WebSocket>(
      [this](char* p, std::size_t len) {
        // The idle limit counts from the last byte that arrived; the head's
        // from the start, however slowly its bytes come.
        webRead_ = read(p, len, std::min(steady_clock::now() + options_.idleTimeout, webHeadBy_));
        return webRead_.n;
      },
      [this](std::string_view bytes) { enqueue(bytes); }, WebPage(), options_.webHosts);
  webHeadBy_ = steady_clock::now() + options_.webHeadTimeout;
  const WebSocket::Handshake h = web_->Accept();
  const bool headLate = webRead_.timedOut && steady_clock::now() >= webHeadBy_;
  webHeadBy_ = steady_clock::time_point::max();
  switch (h.outcome) {
    case WebSocket::Handshake::Outcome::kUpgraded:
      return true;
    case WebSocket::Handshake::Outcome::kAnswered:
      TLOG("Web request from: %s, %s", *this, h.summary);
      break;
    case WebSocket::Handshake::Outcome::kFailed:
      if (webRead_.err) {
        bailing(std::move(webRead_.err));
      } else if (headLate) {
        const timefmt::Duration limit{std::chrono::nanoseconds(options_.webHeadTimeout).count()};
        bailing(opError(
            "read", "http: request head not complete within " + timefmt::FormatDuration(limit)));
      } else if (webRead_.timedOut) {
        TLOG("Closing idle connection for: %s", *this);
      } else if (!h.error.empty()) {
        bailing(opError("read", "http: " + h.error));
      }
      break;
  }
  web_.reset();
  return false;
}

Client::readResult Client::nextWeb(Telnet::Events& events) {
  webRead_ = {};
  WebSocket::Message m = web_->Next();
  switch (m.kind) {
    case WebSocket::Message::Kind::kLine: {
      // A line from the page is taken as a telnet peer's line would be.
      lineEvents sink(events);
      m.data += '\n';
      webLines_.Put(m.data, sink);
      return {.n = m.data.size()};
    }
    case WebSocket::Message::Kind::kIgnored:
      if (!webIgnoredLogged_) {
        webIgnoredLogged_ = true;
        TLOG("Ignoring web messages that are not lines from: %s", *this);
      }
      return {.n = 1};
    case WebSocket::Message::Kind::kEnd:
      break;
  }
  if (m.error.empty()) return std::move(webRead_);
  // The page closed the WebSocket: the end of its stream.
  if (m.error == "closed") return {.err = Error("EOF")};
  return {.err = opError("read", "websocket: " + m.error)};
}

void Client::dispatch(driver::Driver& d, const Telnet::Events& events) {
  for (const Telnet::Event& e : events) {
    switch (e.kind) {
      case Telnet::Event::Kind::kLine: {
        const Outbox box;
        d.Process(e.data);
        break;
      }
      case Telnet::Event::Kind::kTooLong:
        if (!d.IsQuitting()) Send("[RED]That line was too long and has been ignored.", {});
        break;
      case Telnet::Event::Kind::kSend:
        enqueue(e.data);
        break;
    }
  }
}

Client::readResult Client::read(char* p, std::size_t len, steady_clock::time_point idleDeadline) {
  const int fd = conn_.get();
  for (;;) {
    if (isBailing()) return {.stopped = true};
    bool waiting = false;
    steady_clock::time_point writeDeadline;
    {
      sync::MutexLock lock(outMu_);
      if (stop_) return {.stopped = true};
      if (Error err = flush()) return {.err = std::move(err)};
      waiting = queued() > 0;
      writeDeadline = stalledSince_ + options_.writeTimeout;
      waiting_ = true;
      woken_ = false;
    }
    trimIfDue();
    const auto now = steady_clock::now();
    if (waiting && now >= writeDeadline) return {.err = opError("write", "i/o timeout")};
    if (now >= idleDeadline) return {.timedOut = true};

    pollfd pfd{fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0};
    const timespec ts = timeUntil(waiting ? std::min(idleDeadline, writeDeadline) : idleDeadline);
    const int r = ::ppoll(&pfd, 1, &ts, &waitMask_);
    const int pollErr = errno;
    {
      sync::MutexLock lock(outMu_);
      waiting_ = false;
    }
    errno = pollErr;
    if (r < 0) {
      // A wake-up, or another signal such as the CPU profiler's.
      if (errno == EINTR) continue;
      return {.err = opError("read", "poll: " + Error::FromErrno(errno).message())};
    }
    if (r == 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    const ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
    if (n > 0) return {.n = static_cast<std::size_t>(n)};
    if (n == 0) return {.err = Error("EOF")};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {.err = opError("read", "read: " + Error::FromErrno(errno).message())};
  }
}

void Client::drain(steady_clock::time_point until) {
  const int fd = conn_.get();
  for (;;) {
    steady_clock::time_point writeDeadline;
    {
      sync::MutexLock lock(outMu_);
      if (Error err = flush()) {
        bailing(std::move(err));
        return;
      }
      if (queued() == 0) return;
      writeDeadline = stalledSince_ + options_.writeTimeout;
      if (stop_) until = std::min(until, stopBy_);
    }
    trimIfDue();
    const auto now = steady_clock::now();
    if (now >= writeDeadline) {
      bailing(opError("write", "i/o timeout"));
      return;
    }
    if (now >= until) return;
    pollfd pfd{fd, POLLOUT, 0};
    const timespec ts = timeUntil(std::min(writeDeadline, until));
    if (::ppoll(&pfd, 1, &ts, &waitMask_) < 0 && errno != EINTR) {
      bailing(opError("write", "poll: " + Error::FromErrno(errno).message()));
      return;
    }
  }
}

void Client::awaitSent(steady_clock::time_point until) {
  // The system tells no one when the peer acknowledges data: look again
  // every few milliseconds.
  constexpr auto kLookAgain = std::chrono::milliseconds(5);
  for (;;) {
    int unsent = 0;
    if (::ioctl(conn_.get(), SIOCOUTQ, &unsent) != 0 || unsent <= 0) return;
    const auto now = steady_clock::now();
    if (now >= until) return;
    const timespec ts = timeUntil(std::min(until, now + kLookAgain));
    (void)::ppoll(nullptr, 0, &ts, &waitMask_);
  }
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
  sync::MutexLock lock(outMu_);
  if (stop_) return;
  stop_ = true;
  stopBy_ = steady_clock::now() + options_.stopTimeout;
  interrupt();
}

void Client::enqueue(std::string_view bytes) {
  if (bytes.empty() || isBailing()) return;
  {
    sync::MutexLock lock(outMu_);
    append(bytes);
  }
  if (queuedTotal.load(std::memory_order_relaxed) > outputBudget()) makeRoom();
  trimIfDue();
}

void Client::append(std::string_view bytes) {
  // Output that waited behind a failure is dropped with it.
  if (isBailing()) return;
  if (!conn_.valid()) {
    bailing(opError("write", "use of closed network connection"));
    return;
  }
  Outbox* const box = Outbox::current_;
  if (box == nullptr && queued() == 0) {
    // Nothing waits: the socket takes what it can at once.
    sendResult sent = sendNow(bytes);
    if (sent.err) {
      bailing(std::move(sent.err));
      interrupt();
      return;
    }
    bytes.remove_prefix(sent.n);
    if (bytes.empty()) return;
  }
  if (queued() + bytes.size() > options_.outputLimit) {
    // What the socket takes at once does not count against the limit.
    Error err = flush();
    if (!err && queued() == 0) {
      sendResult sent = sendNow(bytes);
      err = std::move(sent.err);
      bytes.remove_prefix(sent.n);
      if (!err && bytes.empty()) return;
    }
    if (!err && queued() + bytes.size() > options_.outputLimit) {
      bailing(opError("write", "i/o timeout"), outputEnd::kLimit);
      interrupt();
      return;
    }
    if (err) {
      bailing(std::move(err));
      interrupt();
      return;
    }
  }
  if (queued() == 0) stalledSince_ = steady_clock::now();
  out_.Append(bytes);
  account();
  if (box == nullptr) {
    wake();
  } else if (outbox_ != box) {
    outbox_ = box;
    box->clients_.push_back(shared_from_this());
  }
}

void Client::writeOutbox(const Outbox* box) {
  {
    sync::MutexLock lock(outMu_);
    if (outbox_ == box) outbox_ = nullptr;
    if (isBailing() || !conn_.valid()) return;
    if (Error err = flush()) {
      bailing(std::move(err));
      interrupt();
      return;
    }
    // The own thread writes the rest as the peer takes it.
    if (queued() > 0) wake();
  }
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
  if (sent.n > 0) stalledSince_ = steady_clock::now();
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
    interrupt();
  }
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
    // The rest is queued by clients whose Run is not running (yet).
    if (largest == nullptr) return;
    largest->endForBudget(budget);
  }
}

Client::sendResult Client::sendNow(std::string_view bytes) {
  sendResult r;
  const int fd = conn_.get();
  while (r.n < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + r.n, bytes.size() - r.n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.n += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    r.err = opError("write", "write: " + Error::FromErrno(n < 0 ? errno : EPIPE).message());
    break;
  }
  return r;
}

void Client::wake() {
  // The own thread writes the queue before it waits again; a signal already
  // on its way wakes it for everything queued since.
  if (!waiting_ || woken_) return;
  if (running_ && !pthread_equal(owner_, pthread_self())) {
    woken_ = true;
    (void)pthread_kill(owner_, kWakeSignal);
  }
}

void Client::interrupt() {
  if (running_ && !pthread_equal(owner_, pthread_self())) {
    woken_ = true;
    (void)pthread_kill(owner_, kWakeSignal);
  }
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
  msg = text::Fold(text::Colorize(format::Format(msg, any)), telnet_.Width());

  if (options_.web) {
    // The page gets the bytes a telnet peer would, less the telnet protocol.
    std::string out;
    out.reserve(msg.size() + msg.size() / 16 + 8);
    std::size_t start = 0;
    for (std::size_t i = msg.find('\n'); i != std::string::npos; i = msg.find('\n', start)) {
      out.append(msg, start, i - start);
      out += "\r\n";
      start = i + 1;
    }
    out.append(msg, start);
    enqueue(WebSocket::Text(out));
    return;
  }

  // Line feeds leave as CR LF; a data byte 255 is doubled, so that the peer
  // does not take it for the start of a telnet command.
  const std::string_view promptEnd = telnet_.PromptEnd();
  std::string out;
  out.reserve(msg.size() + msg.size() / 16 + promptEnd.size() + 8);
  std::size_t start = 0;
  for (std::size_t i = 0; i < msg.size(); ++i) {
    const char c = msg[i];
    if (c != '\n' && c != '\xff') continue;
    out.append(msg, start, i - start);
    out += c == '\n' ? "\r\n" : "\xff\xff";
    start = i + 1;
  }
  out.append(msg, start);
  out += promptEnd;
  enqueue(out);
}

void Client::Echo(bool on) {
  if (options_.web) {
    enqueue(WebSocket::Echo(on));
  } else {
    enqueue(telnet_.Echo(on));
  }
}

std::uint64_t QueuedOutput() { return queuedTotal.load(std::memory_order_relaxed); }

void SetOutputBudgetForTesting(std::uint64_t bytes) {
  budgetForTesting.store(bytes, std::memory_order_relaxed);
}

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
