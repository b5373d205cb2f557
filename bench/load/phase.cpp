#include "load/phase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "load/protocol.h"
#include "utils/os/descriptor.h"

namespace tarnhold::load {

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
Clock::duration durationOf(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
std::uint32_t microsecondsOf(Clock::duration d) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

enum class Stage {
  kUnopened,
  kConnecting,
  kBanner,
  kDialogue,
  kEntering,
  kPlaying,
  kHeld,
  kFailed
};

// Between the connect and the game (or the hold): a client still setting up.
bool settingUp(Stage s) {
  return s == Stage::kConnecting || s == Stage::kBanner || s == Stage::kDialogue ||
         s == Stage::kEntering;
}

struct Client {
  long number = 0;  // in the account names
  os::Descriptor fd;
  Stage stage = Stage::kUnopened;
  TelnetFilter telnet;
  MessageSplitter split;
  std::string out;
  bool writing = false;
  bool stalled = false;  // reads nothing more
  // The dialogue.
  LoginDialogue login{Identity{}};
  std::string later;  // a line to send when its timer is due
  // The line in flight.
  bool waiting = false;
  bool measured = false;  // sent inside the window
  bool late = false;      // its time-out is counted
  Kind kind = Kind::kLook;
  std::string arg;  // the item word of a get or drop
  Time sent{};
  Time deadline{};
  bool timedOut = false;  // ever
  // What the client knows of where it is.
  std::vector<std::string> exits;
  std::vector<std::string> items;
  std::vector<std::string> carried;
  std::uint64_t replies = 0;  // measured replies
  std::minstd_rand rng;
};

// Closes a connection with a reset, so that neither end keeps it in
// TIME_WAIT.
void reset(Client& c) {
  if (!c.fd.valid()) return;
  const linger hard{1, 0};
  (void)::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  (void)c.fd.Close();
}

// One phase of a run: every client against one target, from the first
// connection to the last close.
class Phase {
 public:
  // `window`, when given, is met by every phase of the run when its clients
  // are set up, so that their measured windows open together; only a phase
  // that `samples` reads the process's figures.
  Phase(const Options& o, Target target, int port, std::vector<int> floorTids,
        std::barrier<>* window = nullptr, bool samples = true)
      : o_(o),
        target_(target),
        floorTids_(std::move(floorTids)),
        windowBarrier_(window),
        samples_(samples) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, o.host.c_str(), &addr_.sin_addr);
    r_.name = target == Target::kServer ? "server" : "floor";
    r_.clients = o.clients;
  }

  Result Run();

 private:
  // The figures of the process: the server's, or the floor threads' CPU.
  ProcSample sample() const;
  // CPU seconds of this thread, and of each floor thread when this phase
  // samples the floor.
  std::vector<double> threadCpu() const;

  // The run's steps, in the order of the loop of Run.
  bool start();
  void setUp();
  void openWindow();
  void closeWindow();
  [[nodiscard]] bool drained() const;
  void runTimers();
  [[nodiscard]] bool poll(std::vector<epoll_event>& events);
  void finish();

  // Set-up and the window's start.
  void open(std::size_t i);
  void connected(std::size_t i);
  void pickSpeaker();
  void startPlaying();
  void stall(std::size_t i);

  // The connection.
  void fail(Client& c, const std::string& why);
  void write(Client& c, std::string_view bytes);
  void flush(Client& c);
  void line(Client& c, std::string_view text) { write(c, std::string(text) + "\r\n"); }
  void event(const epoll_event& e);
  void readable(std::size_t i);

  // What the client reads and plays.
  void message(std::size_t i, const std::string& msg);
  void banner(std::size_t i, const std::string& msg);
  void dialogue(std::size_t i, const std::string& msg);
  void settle(Client& c, Stage stage);
  void heard(const std::string& msg);
  void reply(std::size_t i, const std::string& msg);
  void learn(Client& c, const std::string& msg);
  void next(std::size_t i);
  void command(std::size_t i);

  // Broadcast rounds.
  void startRound();
  void endRoundIfDone();
  void closeRound(bool timedOut);

  void schedule(std::size_t i, Time at) { timers_.push({at, i}); }
  void due(std::size_t i);
  void expire();

  const Options& o_;
  const Target target_;
  const std::vector<int> floorTids_;
  std::barrier<>* const windowBarrier_;
  const bool samples_;
  sockaddr_in addr_{};
  os::Descriptor ep_;
  std::vector<Client> clients_;
  Result r_;
  std::size_t next_ = 0;  // the next client to connect
  long setting_ = 0;      // clients between connect and game
  Time now_{};
  Time start_{}, setupEnd_{}, lastSettled_{}, lastExpire_{};
  enum class Window { kSetup, kOpen, kDrain, kOver } window_ = Window::kSetup;
  Time windowStart_{}, windowEnd_{};
  std::vector<double> windowCpu_;  // threadCpu() when the window opened

  struct timer {
    Time at;
    std::size_t client;
    bool operator>(const timer& t) const { return at > t.at; }
  };
  std::priority_queue<timer, std::vector<timer>, std::greater<>> timers_;

  // Broadcast rounds: client speaker_ says, the others listen.
  std::size_t speaker_ = 0;
  std::uint64_t seq_ = 0;
  Time roundStart_{};
  long reached_ = 0;
  std::uint32_t roundMax_ = 0;
  bool spoken_ = false;  // the speaker has its reply
  bool roundOpen_ = false;
};

ProcSample Phase::sample() const {
  if (!samples_) return {};
  if (target_ == Target::kServer) return o_.pid > 0 ? ReadProc(o_.pid) : ProcSample{};
  ProcSample all;
  for (const int tid : floorTids_) {
    const ProcSample one = ReadProc(0, tid);
    all.valid = one.valid;
    all.cpuSeconds += one.cpuSeconds;
  }
  return all;
}

std::vector<double> Phase::threadCpu() const {
  std::vector<double> cpu = {ReadProc(0, static_cast<int>(::gettid())).cpuSeconds};
  if (samples_ && target_ == Target::kFloor) {
    for (const int tid : floorTids_) cpu.push_back(ReadProc(0, tid).cpuSeconds);
  }
  return cpu;
}

Result Phase::Run() {
  r_.ran = true;
  if (!start()) return r_;
  std::vector<epoll_event> events(4096);
  for (;;) {
    now_ = Clock::now();
    if (window_ == Window::kSetup) setUp();
    if (window_ == Window::kOpen && now_ >= windowEnd_) closeWindow();
    if (window_ == Window::kDrain && drained()) {
      if (roundOpen_) closeRound(true);  // counted with the listeners it reached
      break;
    }
    if (now_ - lastExpire_ >= std::chrono::milliseconds(100)) {
      expire();
      lastExpire_ = now_;
    }
    runTimers();
    if (!poll(events)) break;
  }
  finish();
  return r_;
}

// The epoll, the clients and the process's figures before the first
// connection. False when there is no epoll, the error counted.
bool Phase::start() {
  ep_ = os::Descriptor(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep_.valid()) {
    ++r_.errors[std::string("epoll_create1: ") + std::strerror(errno)];
    if (windowBarrier_ != nullptr) windowBarrier_->arrive_and_drop();
    return false;
  }
  clients_.resize(static_cast<std::size_t>(o_.clients));
  r_.before = sample();
  start_ = Clock::now();
  setupEnd_ = start_ + durationOf(o_.setupTimeout);
  lastSettled_ = start_;
  lastExpire_ = start_;
  return true;
}

// Connects more while few are in the dialogue; opens the window when all
// are set up, or when the set-up has taken too long.
void Phase::setUp() {
  while (next_ < clients_.size() && setting_ < o_.ramp) open(next_++);
  if ((next_ == clients_.size() && setting_ == 0) || now_ >= setupEnd_) openWindow();
}

void Phase::openWindow() {
  window_ = Window::kOpen;
  if (windowBarrier_ != nullptr) {
    windowBarrier_->arrive_and_wait();
    now_ = Clock::now();
  }
  r_.setupSeconds = secondsOf(lastSettled_ - start_);
  r_.acceptRate = r_.settled > 0 && lastSettled_ > start_
                      ? static_cast<double>(r_.settled) / secondsOf(lastSettled_ - start_)
                      : 0;
  r_.atWindow = sample();
  windowCpu_ = threadCpu();
  windowStart_ = now_;
  windowEnd_ = now_ + durationOf(o_.seconds);
  if (o_.broadcast) {
    pickSpeaker();
    if (speaker_ < clients_.size()) startRound();
  } else if (!o_.idle) {
    startPlaying();
  }
}

// The first client in the game speaks, every other one in it listens.
void Phase::pickSpeaker() {
  speaker_ = clients_.size();
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].stage != Stage::kPlaying) continue;
    if (speaker_ == clients_.size()) {
      speaker_ = i;
    } else {
      ++r_.listeners;
    }
  }
}

// Every client in the game plays its first command: at once in a closed
// loop, else after a think time drawn from 0 to --think.
void Phase::startPlaying() {
  std::uniform_real_distribution<double> first(0, o_.think);
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].stage != Stage::kPlaying) continue;
    if (o_.think > 0) {
      schedule(i, now_ + durationOf(first(clients_[i].rng)));
    } else {
      command(i);
    }
  }
}

// The window's end: the busiest threads' share of a core over it, and for
// the idle runs the process's figures now. The replies still owed drain
// after it.
void Phase::closeWindow() {
  window_ = Window::kDrain;
  const std::vector<double> cpu = threadCpu();
  const double length = secondsOf(now_ - windowStart_);
  for (std::size_t k = 0; k < cpu.size() && k < windowCpu_.size() && length > 0; ++k) {
    double& busiest = k == 0 ? r_.toolBusy : r_.floorBusy;
    busiest = std::max(busiest, (cpu[k] - windowCpu_[k]) / length);
  }
  if (o_.idle) r_.after = sample();
  if (o_.stall > 0) {
    // What the server holds once the stalled readers are gone: their
    // connections reset at once, then a wait of --seconds.
    for (Client& c : clients_) reset(c);
    std::this_thread::sleep_for(durationOf(o_.seconds));
    r_.gone = sample();
  }
}

// Whether the drain is over: no reply owed, or a time-out past the window.
bool Phase::drained() const {
  const bool outstanding = roundOpen_ || std::any_of(clients_.begin(), clients_.end(),
                                                     [](const Client& c) { return c.waiting; });
  return !outstanding || now_ >= windowEnd_ + durationOf(o_.timeout);
}

void Phase::runTimers() {
  while (!timers_.empty() && timers_.top().at <= now_) {
    const std::size_t i = timers_.top().client;
    timers_.pop();
    due(i);
  }
}

// Waits for the sockets (no longer than the next timer, and not at all
// while more clients are to connect) and serves them. False when the wait
// failed, the error counted.
bool Phase::poll(std::vector<epoll_event>& events) {
  int wait = 100;
  if (!timers_.empty()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.top().at - now_);
    wait = static_cast<int>(std::clamp<long>(ms.count(), 0, 100));
  }
  if (window_ == Window::kSetup && next_ < clients_.size() && setting_ < o_.ramp) wait = 0;
  const int n = ::epoll_wait(ep_.get(), events.data(), static_cast<int>(events.size()), wait);
  if (n < 0 && errno != EINTR) {
    ++r_.errors[std::string("epoll_wait: ") + std::strerror(errno)];
    return false;
  }
  now_ = Clock::now();
  for (int e = 0; e < n; ++e) event(events[static_cast<std::size_t>(e)]);
  return true;
}

// The figures after the drain: the process's, the replies still owed as
// time-outs, each client's count, the clients that never got in; and every
// connection reset.
void Phase::finish() {
  r_.window = secondsOf(windowEnd_ - windowStart_);
  if (!o_.idle) r_.after = sample();
  for (Client& c : clients_) {
    if (c.waiting && c.measured && !c.late) {
      ++r_.timeouts;
      if (!c.timedOut) ++r_.clientsTimedOut;
    }
    if (c.stage == Stage::kPlaying) r_.perClient.push_back(c.replies);
    if (c.stage == Stage::kUnopened || settingUp(c.stage)) {
      ++r_.errors["not in the game when the window opened"];
    }
    reset(c);
  }
  for (const Samples& s : r_.rtt) r_.all.insert(r_.all.end(), s.begin(), s.end());
}

void Phase::open(std::size_t i) {
  Client& c = clients_[i];
  c.number = o_.first + static_cast<long>(i);
  c.rng.seed(static_cast<unsigned>(c.number * 7919 + 1));
  c.login = LoginDialogue(IdentityOf(o_.prefix, c.number));
  c.fd = os::Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  c.stage = Stage::kConnecting;
  ++setting_;
  if (!c.fd.valid()) return fail(c, std::string("socket: ") + std::strerror(errno));
  if ((ntohl(addr_.sin_addr.s_addr) >> 24) == 127) {
    // From one source address the system finds a free port for connect()
    // quickly only up to about 14,000 connections (it hands out ports of one
    // parity); beyond that each connect searches for milliseconds. So the
    // clients of a loopback run come from 16 source addresses, the port
    // chosen only at connect (IP_BIND_ADDRESS_NO_PORT).
    const int on = 1;
    (void)::setsockopt(c.fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (o_.stall > 0) {
      // A small window, so that the server's queue, not the system's
      // buffers, holds what the stalled reader does not take.
      const int small = 4096;
      (void)::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000001u + static_cast<std::uint32_t>(i % 16));
    (void)::bind(c.fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
  if (::connect(c.fd.get(), reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0 &&
      errno != EINPROGRESS) {
    return fail(c, std::string("connect: ") + std::strerror(errno));
  }
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = i;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, c.fd.get(), &ev);
  c.deadline = now_ + durationOf(o_.timeout);
}

// The connect has completed, or failed: a client of the server goes into
// the dialogue, an idle one or one of the floor waits for the banner.
void Phase::connected(std::size_t i) {
  Client& c = clients_[i];
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return fail(c, std::string("connect: ") + std::strerror(err));
  c.stage = target_ == Target::kServer && !o_.idle ? Stage::kDialogue : Stage::kBanner;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = i;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
}

void Phase::fail(Client& c, const std::string& why) {
  ++r_.errors[why];
  if (c.stage != Stage::kPlaying && c.stage != Stage::kHeld) --setting_;
  reset(c);
  c.stage = Stage::kFailed;
  c.waiting = false;
}

void Phase::write(Client& c, std::string_view bytes) {
  c.out.append(bytes);
  if (!c.writing) flush(c);
}

void Phase::flush(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return fail(c, std::string("send: ") + std::strerror(errno));
    }
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  const bool want = !c.out.empty();
  if (want == c.writing) return;
  c.writing = want;
  epoll_event ev{};
  ev.events = (c.stalled ? 0u : EPOLLIN) | (want ? EPOLLOUT : 0u);
  ev.data.u64 = static_cast<std::uint64_t>(&c - clients_.data());
  ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
}

void Phase::event(const epoll_event& e) {
  const std::size_t i = e.data.u64;
  Client& c = clients_[i];
  if (c.stage == Stage::kFailed) return;
  if (c.stage == Stage::kConnecting) return connected(i);
  const long before = r_.settled;
  if (e.events & EPOLLOUT) flush(c);
  if (c.stage != Stage::kFailed && (e.events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readable(i);
  if (r_.settled != before) lastSettled_ = now_;
}

void Phase::readable(std::size_t i) {
  Client& c = clients_[i];
  char buf[65536];
  const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
  if (n == 0) return fail(c, "closed by the peer");
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    return fail(c, std::string("recv: ") + std::strerror(errno));
  }
  std::string text;
  std::string answers;
  c.telnet.Feed(std::string_view(buf, static_cast<std::size_t>(n)), text, answers);
  if (!answers.empty()) write(c, answers);
  c.split.Add(text);
  std::string msg;
  while (c.stage != Stage::kFailed && c.split.Next(msg)) message(i, msg);
}

void Phase::settle(Client& c, Stage stage) {
  c.stage = stage;
  c.waiting = false;
  --setting_;
  ++r_.settled;
}

void Phase::message(std::size_t i, const std::string& msg) {
  Client& c = clients_[i];
  switch (c.stage) {
    case Stage::kBanner:
      return banner(i, msg);
    case Stage::kDialogue:
      return dialogue(i, msg);
    case Stage::kEntering: {
      if (IsBroadcast(msg)) return;
      const LookFacts facts = ReadLook(Plain(msg));
      c.exits = facts.exits;
      c.items = facts.items;
      return settle(c, Stage::kPlaying);
    }
    case Stage::kPlaying:
      if (IsBroadcast(msg) || !c.waiting) return heard(msg);
      return reply(i, msg);
    case Stage::kHeld:
    case Stage::kUnopened:
    case Stage::kConnecting:
    case Stage::kFailed:
      return;
  }
}

// The first message of an idle connection, or of one to the floor: it is
// set up, to hold or to play (or, for --stall, to stall).
void Phase::banner(std::size_t i, const std::string& msg) {
  Client& c = clients_[i];
  settle(c, o_.idle ? Stage::kHeld : Stage::kPlaying);
  if (c.stage == Stage::kPlaying) c.exits = ReadLook(Plain(msg)).exits;
  if (o_.stall > 0) stall(i);
}

// Each line is a wrong account ID or password: every one is answered, and
// none of the answers is read.
void Phase::stall(std::size_t i) {
  Client& c = clients_[i];
  c.stalled = true;
  std::string lines;
  for (long n = 0; n < o_.stall; ++n) lines.append(kWrongLogin).append("\r\n");
  c.writing = true;  // flush sets the events: no more EPOLLIN
  write(c, lines);
  c.writing = false;
  flush(c);
  epoll_event ev{};
  ev.events = c.writing ? EPOLLOUT : 0u;
  ev.data.u64 = i;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
}

void Phase::dialogue(std::size_t i, const std::string& msg) {
  Client& c = clients_[i];
  c.deadline = now_ + durationOf(o_.timeout);
  LoginDialogue::Step step = c.login.Answer(Plain(msg));
  switch (step.what) {
    case LoginDialogue::Do::kSend:
      return line(c, step.text);
    case LoginDialogue::Do::kSendLater:
      c.later = std::move(step.text);
      c.deadline = now_ + durationOf(1 + o_.timeout);
      return schedule(i, now_ + std::chrono::seconds(1));
    case LoginDialogue::Do::kEnter:
      c.stage = Stage::kEntering;
      return line(c, step.text);
    case LoginDialogue::Do::kFail:
      return fail(c, step.text);
  }
}

// A message not in answer to the client's own line: counted, and in a
// broadcast round, timed when it is the round's say.
void Phase::heard(const std::string& msg) {
  ++r_.broadcastsSeen;
  if (window_ == Window::kOpen) ++r_.heardInWindow;
  if (!o_.broadcast || !roundOpen_) return;
  const std::optional<std::uint64_t> round = BroadcastRound(msg);
  if (!round) return;
  if (*round != seq_) {
    ++r_.lateDeliveries;
    return;
  }
  const std::uint32_t us = microsecondsOf(now_ - roundStart_);
  r_.deliveries.push_back(us);
  roundMax_ = std::max(roundMax_, us);
  ++reached_;
  endRoundIfDone();
}

// The reply to the client's line: timed when the line was sent in the
// window, read for what it tells, and followed by the next command.
void Phase::reply(std::size_t i, const std::string& msg) {
  Client& c = clients_[i];
  c.waiting = false;
  const auto k = static_cast<std::size_t>(c.kind);
  if (c.measured) {
    r_.rtt[k].push_back(microsecondsOf(now_ - c.sent));
    ++r_.measured;
    ++c.replies;
    r_.replyBytes += msg.size();
    if (now_ <= windowEnd_) ++r_.repliesInWindow;
    if (IsEh(msg)) ++r_.eh[k];
  }
  learn(c, msg);
  if (o_.broadcast) {
    if (i == speaker_) {
      spoken_ = true;
      endRoundIfDone();
    }
    return;
  }
  next(i);
}

// What a reply tells the client of its location and what it carries.
void Phase::learn(Client& c, const std::string& msg) {
  auto erase = [](std::vector<std::string>& v, const std::string& word) {
    const auto it = std::find(v.begin(), v.end(), word);
    if (it != v.end()) v.erase(it);
  };
  switch (c.kind) {
    case Kind::kLook:
    case Kind::kMove: {
      const LookFacts facts = ReadLook(Plain(msg));
      if (facts.exitsSeen) {
        c.exits = facts.exits;
        c.items = facts.items;
      }
      break;
    }
    case Kind::kGet:
      erase(c.items, c.arg);
      if (IsPickedUp(msg)) c.carried.push_back(c.arg);
      break;
    case Kind::kDrop:
      erase(c.carried, c.arg);
      if (IsDropped(msg)) c.items.push_back(c.arg);
      break;
    default:
      break;
  }
}

// The next command while the window is open: at once, or after a think
// time drawn from 0.5 to 1.5 times --think.
void Phase::next(std::size_t i) {
  if (window_ != Window::kOpen) return;
  if (o_.think > 0) {
    std::uniform_real_distribution<double> spread(0.5 * o_.think, 1.5 * o_.think);
    schedule(i, now_ + durationOf(spread(clients_[i].rng)));
  } else {
    command(i);
  }
}

// Plays a command of the mix, drawn by weight; a kind that has nothing to
// act on becomes a look.
void Phase::command(std::size_t i) {
  Client& c = clients_[i];
  if (c.stage != Stage::kPlaying || c.waiting) return;
  unsigned total = 0;
  for (const unsigned w : o_.mix) total += w;
  unsigned pick = std::uniform_int_distribution<unsigned>(0, total - 1)(c.rng);
  std::size_t k = 0;
  while (pick >= o_.mix[k]) pick -= o_.mix[k++];
  auto any = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(c.rng)];
  };
  auto kind = static_cast<Kind>(k);
  if ((kind == Kind::kMove && c.exits.empty()) || (kind == Kind::kGet && c.items.empty()) ||
      (kind == Kind::kDrop && c.carried.empty())) {
    kind = Kind::kLook;
  }
  std::string word;
  if (kind == Kind::kMove) {
    word = any(c.exits);
  } else if (kind == Kind::kGet) {
    word = c.arg = any(c.items);
  } else if (kind == Kind::kDrop) {
    word = c.arg = any(c.carried);
  }
  c.kind = kind;
  c.waiting = true;
  c.late = false;
  c.measured = window_ == Window::kOpen;
  c.sent = Clock::now();
  c.deadline = c.sent + durationOf(o_.timeout);
  line(c, CommandLine(kind, word, c.replies));
}

void Phase::startRound() {
  Client& s = clients_[speaker_];
  if (s.stage != Stage::kPlaying) return;
  ++seq_;
  reached_ = 0;
  roundMax_ = 0;
  spoken_ = false;
  roundOpen_ = true;
  s.kind = Kind::kSay;
  s.waiting = true;
  s.late = false;
  s.measured = true;
  s.sent = roundStart_ = Clock::now();
  s.deadline = s.sent + durationOf(o_.timeout);
  line(s, BroadcastLine(seq_));
}

void Phase::endRoundIfDone() {
  if (!roundOpen_) return;
  const bool timedOut = now_ > roundStart_ + durationOf(o_.timeout);
  if (!(spoken_ && reached_ >= r_.listeners) && !timedOut) return;
  closeRound(timedOut);
}

void Phase::closeRound(bool timedOut) {
  roundOpen_ = false;
  ++r_.rounds;
  r_.roundMax.push_back(roundMax_);
  r_.minReached = r_.minReached < 0 ? reached_ : std::min(r_.minReached, reached_);
  if (timedOut) ++r_.timeouts;
  if (window_ == Window::kOpen) startRound();
}

void Phase::due(std::size_t i) {
  Client& c = clients_[i];
  if (c.stage == Stage::kDialogue && !c.later.empty()) {
    line(c, c.later);
    c.later.clear();
  } else if (c.stage == Stage::kPlaying && window_ == Window::kOpen) {
    command(i);
  }
}

// Counts the replies and dialogue steps past their deadline, once each.
void Phase::expire() {
  for (Client& c : clients_) {
    const bool inDialogue = settingUp(c.stage);
    if ((inDialogue || c.waiting) && !c.late && now_ > c.deadline) {
      c.late = true;
      ++r_.timeouts;
      if (!c.timedOut) ++r_.clientsTimedOut;
      c.timedOut = true;
      // A connection that cannot get into the game is given up, so that the
      // set-up ends for the rest.
      if (inDialogue) fail(c, "no answer within the time-out while logging in");
    }
  }
  if (o_.broadcast) endRoundIfDone();
}

}  // namespace

Result RunPhases(const Options& o, Target target, int port, const std::vector<int>& floorTids) {
  const int n = o.broadcast ? 1 : static_cast<int>(std::min<long>(o.threads, o.clients));
  if (n <= 1) return Phase(o, target, port, floorTids).Run();
  std::vector<Options> shares(static_cast<std::size_t>(n), o);
  long first = o.first;
  for (int k = 0; k < n; ++k) {
    Options& share = shares[static_cast<std::size_t>(k)];
    share.clients = o.clients / n + (k < o.clients % n ? 1 : 0);
    share.ramp = std::max<long>(1, o.ramp / n);
    share.first = first;
    first += share.clients;
  }
  std::barrier<> window(n);
  std::vector<Result> results(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  for (int k = 0; k < n; ++k) {
    threads.emplace_back([&, k] {
      const auto i = static_cast<std::size_t>(k);
      results[i] = Phase(shares[i], target, port, floorTids, &window, k == 0).Run();
    });
  }
  for (std::thread& t : threads) t.join();

  Result all = std::move(results[0]);
  all.clients = o.clients;
  for (std::size_t i = 1; i < results.size(); ++i) Merge(all, results[i]);
  return all;
}

}  // namespace tarnhold::load
