// tarnhold-load: plays many users against a running server over TCP, the
// way telnet clients would, and measures it against a floor of its own (a
// line-echo server in a thread of this process) with the same clients in
// the same run. See --help.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load/floor.h"
#include "load/protocol.h"
#include "load/stats.h"
#include "load/world.h"
#include "utils/os/descriptor.h"

namespace tarnhold::load {
namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
Clock::duration durationOf(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: no server, the floor alone
  long clients = 10;
  double seconds = 10;
  double think = 0;
  Mix mix{};
  bool mixGiven = false;
  int pid = 0;
  bool floor = true;
  bool idle = false;
  // Idle connections that, after the banner, send this many wrong login
  // lines and never read again; 0: none.
  long stall = 0;
  bool broadcast = false;
  bool crowd = false;
  bool crowdSay = false;
  double timeout = 10;
  double setupTimeout = 300;
  long ramp = 200;
  std::string prefix = "load";
  long first = 1;
  std::size_t replySize = 0;  // 0: the server's mean reply
  bool json = false;
  // Threads that play the clients, each a share of them on an epoll of its
  // own; broadcast runs use one.
  int threads = 1;
  // The floor's threads (0: as many as --floor-cpus names, or --threads),
  // the CPUs they run on (empty: the tool's), and its rooms' size for
  // speech (0: a say is answered like any other line).
  int floorThreads = 0;
  std::vector<int> floorCpus;
  std::size_t floorRoom = 0;
};

enum class Target { kServer, kFloor };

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
  bool creating = false;
  int busyTries = 0;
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

struct Result {
  bool ran = false;
  std::string name;
  long clients = 0;
  long settled = 0;  // in the game, or holding
  double setupSeconds = 0;
  double acceptRate = 0;  // connections given their banner per second
  double window = 0;
  std::uint64_t repliesInWindow = 0;
  std::uint64_t measured = 0;
  std::uint64_t replyBytes = 0;
  std::array<Samples, kKinds> rtt;
  std::array<std::uint64_t, kKinds> eh{};
  Samples all;
  std::vector<std::uint64_t> perClient;
  std::uint64_t broadcastsSeen = 0;
  std::uint64_t timeouts = 0;
  long clientsTimedOut = 0;
  std::map<std::string, std::uint64_t> errors;
  ProcSample before, atWindow, after;
  ProcSample gone;  // --stall: --seconds after the stalled readers went
  // Broadcast rounds.
  std::uint64_t rounds = 0;
  long listeners = 0;
  long minReached = -1;
  Samples deliveries;
  Samples roundMax;
  std::uint64_t lateDeliveries = 0;
  // Of the measured window: the busiest of the tool's client threads and of
  // the floor's threads, as a share of one core (1: a core's worth), and
  // the messages from others received.
  double toolBusy = 0;
  double floorBusy = 0;
  std::uint64_t heardInWindow = 0;
};

std::string accountOf(const Options& o, long n) {
  const std::size_t digits =
      std::max<std::size_t>(6, 10 > o.prefix.size() ? 10 - o.prefix.size() : 0);
  return fmt::format("{}{:0{}}", o.prefix, n, digits);
}
std::string passwordOf(const Options& o, long n) { return accountOf(o, n) + "-secret"; }
std::string nameOf(const Options& o, long n) {
  std::string name;
  for (const char c : o.prefix) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) name += c;
  }
  if (name.empty()) name = "load";
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string code;
  for (long v = n, i = 0; i < 5; ++i, v /= 26)
    code.insert(code.begin(), static_cast<char>('a' + v % 26));
  return name + code;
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
  ProcSample sample() const {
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
  // CPU seconds of this thread, and of each floor thread when this phase
  // samples the floor.
  std::vector<double> threadCpu() const {
    std::vector<double> cpu = {ReadProc(0, static_cast<int>(::gettid())).cpuSeconds};
    if (samples_ && target_ == Target::kFloor) {
      for (const int tid : floorTids_) cpu.push_back(ReadProc(0, tid).cpuSeconds);
    }
    return cpu;
  }
  void open(std::size_t i);
  void fail(Client& c, const std::string& why);
  void write(Client& c, std::string_view bytes);
  void flush(Client& c);
  void line(Client& c, std::string_view text) { write(c, std::string(text) + "\r\n"); }
  void readable(std::size_t i);
  void message(std::size_t i, const std::string& msg);
  void dialogue(Client& c, const std::string& msg);
  void settle(Client& c, Stage stage);
  void reply(std::size_t i, const std::string& msg);
  void command(std::size_t i);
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

void Phase::open(std::size_t i) {
  Client& c = clients_[i];
  c.number = o_.first + static_cast<long>(i);
  c.rng.seed(static_cast<unsigned>(c.number * 7919 + 1));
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

void Phase::fail(Client& c, const std::string& why) {
  ++r_.errors[why];
  if (c.stage != Stage::kPlaying && c.stage != Stage::kHeld) --setting_;
  if (c.fd.valid()) {
    const linger hard{1, 0};
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    (void)c.fd.Close();
  }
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
      settle(c, o_.idle ? Stage::kHeld : Stage::kPlaying);
      if (c.stage == Stage::kPlaying) c.exits = ReadLook(Plain(msg)).exits;
      if (o_.stall > 0) {
        // Each line is a wrong account ID or password: every one is
        // answered, and none of the answers is read.
        c.stalled = true;
        std::string lines;
        for (long n = 0; n < o_.stall; ++n) lines += "x\r\n";
        c.writing = true;  // flush sets the events: no more EPOLLIN
        write(c, lines);
        c.writing = false;
        flush(c);
        epoll_event ev{};
        ev.events = c.writing ? EPOLLOUT : 0u;
        ev.data.u64 = i;
        ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
      }
      return;
    case Stage::kDialogue:
      return dialogue(c, msg);
    case Stage::kEntering: {
      if (IsBroadcast(msg)) return;
      const LookFacts facts = ReadLook(Plain(msg));
      c.exits = facts.exits;
      c.items = facts.items;
      return settle(c, Stage::kPlaying);
    }
    case Stage::kPlaying:
      if (IsBroadcast(msg) || !c.waiting) {
        ++r_.broadcastsSeen;
        if (window_ == Window::kOpen) ++r_.heardInWindow;
        if (o_.broadcast && roundOpen_) {
          const std::size_t at = msg.find("bcast ");
          if (at != std::string::npos) {
            const std::uint64_t seq = std::strtoull(msg.c_str() + at + 6, nullptr, 10);
            if (seq == seq_) {
              const auto us = static_cast<std::uint32_t>(
                  std::chrono::duration_cast<std::chrono::microseconds>(now_ - roundStart_)
                      .count());
              r_.deliveries.push_back(us);
              roundMax_ = std::max(roundMax_, us);
              ++reached_;
              endRoundIfDone();
            } else {
              ++r_.lateDeliveries;
            }
          }
        }
        return;
      }
      return reply(i, msg);
    case Stage::kHeld:
    case Stage::kUnopened:
    case Stage::kConnecting:
    case Stage::kFailed:
      return;
  }
}

void Phase::dialogue(Client& c, const std::string& msg) {
  c.deadline = now_ + durationOf(o_.timeout);
  const std::string account = accountOf(o_, c.number);
  switch (Ask(Plain(msg))) {
    case Question::kAccount:
    case Question::kNewAccount:
      return line(c, account);
    case Question::kPassword:
    case Question::kNewPassword:
    case Question::kVerify:
      return line(c, passwordOf(o_, c.number));
    case Question::kIncorrect:
      if (c.creating) return fail(c, "login refused for an account just made");
      c.creating = true;
      return line(c, "");
    case Question::kAlreadyIn:
      if (++c.busyTries > 5) return fail(c, "account already logged in");
      c.later = account;
      c.deadline = now_ + durationOf(1 + o_.timeout);
      return schedule(static_cast<std::size_t>(&c - clients_.data()),
                      now_ + std::chrono::seconds(1));
    case Question::kMenu:
      c.stage = Stage::kEntering;
      return line(c, "1");
    case Question::kName:
      return line(c, nameOf(o_, c.number));
    case Question::kGender:
      return line(c, "m");
    case Question::kCreateFailed:
      return fail(c, "account exists with another password");
    case Question::kUnknown:
      break;
  }
  std::string plain = Plain(msg);
  std::replace(plain.begin(), plain.end(), '\n', ' ');
  fail(c, "unexpected text: " + plain.substr(0, 60));
}

void Phase::reply(std::size_t i, const std::string& msg) {
  Client& c = clients_[i];
  c.waiting = false;
  const auto k = static_cast<std::size_t>(c.kind);
  if (c.measured) {
    const auto us = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now_ - c.sent).count());
    r_.rtt[k].push_back(us);
    ++r_.measured;
    ++c.replies;
    r_.replyBytes += msg.size();
    if (now_ <= windowEnd_) ++r_.repliesInWindow;
    if (msg.find("Eh?") != std::string::npos) ++r_.eh[k];
  }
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
      if (msg.find("You pickup") != std::string::npos) c.carried.push_back(c.arg);
      break;
    case Kind::kDrop:
      erase(c.carried, c.arg);
      if (msg.find("You drop") != std::string::npos) c.items.push_back(c.arg);
      break;
    default:
      break;
  }
  if (o_.broadcast) {
    if (i == speaker_) {
      spoken_ = true;
      endRoundIfDone();
    }
    return;
  }
  if (window_ != Window::kOpen) return;
  if (o_.think > 0) {
    std::uniform_real_distribution<double> spread(0.5 * o_.think, 1.5 * o_.think);
    schedule(i, now_ + durationOf(spread(c.rng)));
  } else {
    command(i);
  }
}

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
  // A kind that has nothing to act on becomes a look.
  auto kind = static_cast<Kind>(k);
  if ((kind == Kind::kMove && c.exits.empty()) || (kind == Kind::kGet && c.items.empty()) ||
      (kind == Kind::kDrop && c.carried.empty())) {
    kind = Kind::kLook;
  }
  std::string text;
  switch (kind) {
    case Kind::kLook:
      text = "look";
      break;
    case Kind::kExits:
      text = "exits";
      break;
    case Kind::kMove:
      text = any(c.exits);
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      break;
    case Kind::kSay:
      text = fmt::format("say the wind off the tarn is cold today, {}", c.replies);
      break;
    case Kind::kGet:
      c.arg = any(c.items);
      text = "get " + c.arg;
      break;
    case Kind::kDrop:
      c.arg = any(c.carried);
      text = "drop " + c.arg;
      break;
    case Kind::kInventory:
      text = "inventory";
      break;
    case Kind::kWho:
      text = "who";
      break;
  }
  c.kind = kind;
  c.waiting = true;
  c.late = false;
  c.measured = window_ == Window::kOpen;
  c.sent = Clock::now();
  c.deadline = c.sent + durationOf(o_.timeout);
  line(c, text);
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
  line(s, fmt::format("say bcast {}", seq_));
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

void Phase::expire() {
  for (Client& c : clients_) {
    const bool inDialogue = c.stage == Stage::kConnecting || c.stage == Stage::kBanner ||
                            c.stage == Stage::kDialogue || c.stage == Stage::kEntering;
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

Result Phase::Run() {
  r_.ran = true;
  ep_ = os::Descriptor(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep_.valid()) {
    ++r_.errors[std::string("epoll_create1: ") + std::strerror(errno)];
    if (windowBarrier_ != nullptr) windowBarrier_->arrive_and_drop();
    return r_;
  }
  clients_.resize(static_cast<std::size_t>(o_.clients));
  r_.before = sample();
  const Time start = Clock::now();
  const Time setupEnd = start + durationOf(o_.setupTimeout);
  Time lastSettled = start;
  Time lastExpire = start;
  std::vector<epoll_event> events(4096);
  for (;;) {
    now_ = Clock::now();
    // Connect more while few are in the dialogue.
    while (window_ == Window::kSetup && next_ < clients_.size() && setting_ < o_.ramp) {
      open(next_++);
    }
    if (window_ == Window::kSetup &&
        ((next_ == clients_.size() && setting_ == 0) || now_ >= setupEnd)) {
      window_ = Window::kOpen;
      if (windowBarrier_ != nullptr) {
        windowBarrier_->arrive_and_wait();
        now_ = Clock::now();
      }
      r_.setupSeconds = secondsOf(lastSettled - start);
      r_.acceptRate = r_.settled > 0 && lastSettled > start
                          ? static_cast<double>(r_.settled) / secondsOf(lastSettled - start)
                          : 0;
      r_.atWindow = sample();
      windowCpu_ = threadCpu();
      windowStart_ = now_;
      windowEnd_ = now_ + durationOf(o_.seconds);
      if (o_.broadcast) {
        speaker_ = clients_.size();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
          if (clients_[i].stage != Stage::kPlaying) continue;
          if (speaker_ == clients_.size()) {
            speaker_ = i;
          } else {
            ++r_.listeners;
          }
        }
        if (speaker_ < clients_.size()) startRound();
      } else if (!o_.idle) {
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
    }
    if (window_ == Window::kOpen && now_ >= windowEnd_) {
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
        for (Client& c : clients_) {
          if (!c.fd.valid()) continue;
          const linger hard{1, 0};
          ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          (void)c.fd.Close();
        }
        std::this_thread::sleep_for(durationOf(o_.seconds));
        r_.gone = sample();
      }
    }
    if (window_ == Window::kDrain) {
      const bool outstanding = roundOpen_ || std::any_of(clients_.begin(), clients_.end(),
                                                         [](const Client& c) { return c.waiting; });
      if (!outstanding || now_ >= windowEnd_ + durationOf(o_.timeout)) {
        if (roundOpen_) closeRound(true);  // counted with the listeners it reached
        break;
      }
    }
    if (now_ - lastExpire >= std::chrono::milliseconds(100)) {
      expire();
      lastExpire = now_;
    }
    while (!timers_.empty() && timers_.top().at <= now_) {
      const std::size_t i = timers_.top().client;
      timers_.pop();
      due(i);
    }
    int wait = 100;
    if (!timers_.empty()) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(timers_.top().at - now_);
      wait = static_cast<int>(std::clamp<long>(ms.count(), 0, 100));
    }
    if (window_ == Window::kSetup && next_ < clients_.size() && setting_ < o_.ramp) wait = 0;
    const int n = ::epoll_wait(ep_.get(), events.data(), static_cast<int>(events.size()), wait);
    if (n < 0 && errno != EINTR) {
      ++r_.errors[std::string("epoll_wait: ") + std::strerror(errno)];
      break;
    }
    now_ = Clock::now();
    for (int e = 0; e < n; ++e) {
      const std::size_t i = events[e].data.u64;
      Client& c = clients_[i];
      if (c.stage == Stage::kFailed) continue;
      if (c.stage == Stage::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          fail(c, std::string("connect: ") + std::strerror(err));
          continue;
        }
        c.stage = target_ == Target::kServer && !o_.idle ? Stage::kDialogue : Stage::kBanner;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
        continue;
      }
      const long before = r_.settled;
      if (events[e].events & EPOLLOUT) flush(c);
      if (c.stage != Stage::kFailed && (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        readable(i);
      }
      if (r_.settled != before) lastSettled = now_;
    }
  }
  r_.window = secondsOf(windowEnd_ - windowStart_);
  if (!o_.idle) r_.after = sample();
  for (Client& c : clients_) {
    if (c.waiting && c.measured && !c.late) {
      ++r_.timeouts;
      if (!c.timedOut) ++r_.clientsTimedOut;
    }
    if (c.stage == Stage::kPlaying) r_.perClient.push_back(c.replies);
    if (c.stage == Stage::kUnopened || c.stage == Stage::kConnecting || c.stage == Stage::kBanner ||
        c.stage == Stage::kDialogue || c.stage == Stage::kEntering) {
      ++r_.errors["not in the game when the window opened"];
    }
    if (c.fd.valid()) {
      const linger hard{1, 0};
      ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      (void)c.fd.Close();
    }
  }
  for (const Samples& s : r_.rtt) r_.all.insert(r_.all.end(), s.begin(), s.end());
  return r_;
}

// ---- Report

std::string ratio(double server, double floor) {
  if (floor <= 0 || server < 0) return "-";
  return fmt::format("{:.2f}", server / floor);
}

class Report {
 public:
  Report(const Result& s, const Result& f) : s_(s), f_(f) {}
  void Row(std::string_view name, double server, double floor, int decimals,
           bool withRatio = true) {
    auto cell = [&](const Result& r, double v) {
      return r.ran ? fmt::format("{:.{}f}", v, decimals) : std::string("-");
    };
    fmt::print("  {:<34} {:>12} {:>12} {:>8}\n", name, cell(s_, server), cell(f_, floor),
               withRatio && s_.ran && f_.ran ? ratio(server, floor) : "");
  }
  void Text(std::string_view name, std::string_view server, std::string_view floor) {
    fmt::print("  {:<34} {:>12} {:>12}\n", name, server, floor);
  }

 private:
  const Result& s_;
  const Result& f_;
};

std::string errorsText(const Result& r) {
  std::string out;
  for (const auto& [why, n] : r.errors) out += fmt::format("    {:>6}  {}\n", n, why);
  return out;
}

void printText(const Options& o, Result& s, Result& f) {
  const std::string mode = o.idle        ? "idle connections"
                           : o.broadcast ? "broadcast to listeners"
                           : o.think > 0 ? fmt::format("think time {} s", o.think)
                                         : std::string("closed loop");
  fmt::print("tarnhold-load: {} clients, {}, {} s", o.clients, mode, o.seconds);
  if (!o.idle && !o.broadcast) fmt::print(", mix {}", MixText(o.mix));
  fmt::print("\n");
  if (s.ran)
    fmt::print("  server {}:{}{}\n", o.host, o.port,
               o.pid > 0 ? fmt::format(", pid {}", o.pid) : "");
  fmt::print("\n  {:<34} {:>12} {:>12} {:>8}\n", "", "server", "floor", "ratio");
  Report rep(s, f);
  const Summary sa = Summarise(s.all);
  const Summary fa = Summarise(f.all);
  rep.Row(o.idle ? "connections holding" : "clients in the game", static_cast<double>(s.settled),
          static_cast<double>(f.settled), 0, false);
  rep.Row("set-up time (s)", s.setupSeconds, f.setupSeconds, 2);
  rep.Row(o.idle ? "accept rate (banners/s)" : "set-up rate (clients/s)", s.acceptRate,
          f.acceptRate, 0);
  if (!o.idle) {
    auto perSecond = [](const Result& r) {
      return r.window > 0 ? static_cast<double>(r.repliesInWindow) / r.window : 0.0;
    };
    rep.Row("commands per second", perSecond(s), perSecond(f), 0);
    rep.Row("round trip p50 (ms)", sa.p50, fa.p50, 3);
    rep.Row("round trip p90 (ms)", sa.p90, fa.p90, 3);
    rep.Row("round trip p99 (ms)", sa.p99, fa.p99, 3);
    rep.Row("round trip max (ms)", sa.max, fa.max, 3);
    const Spread ss = SpreadOf(s.perClient);
    const Spread fs = SpreadOf(f.perClient);
    auto spread = [](const Result& r, const Spread& sp) {
      return r.ran ? fmt::format("{}/{}/{}", sp.min, sp.median, sp.max) : std::string("-");
    };
    rep.Text("replies per client min/median/max", spread(s, ss), spread(f, fs));
    rep.Row("fairness min/median", ss.median > 0 ? static_cast<double>(ss.min) / ss.median : 0,
            fs.median > 0 ? static_cast<double>(fs.min) / fs.median : 0, 2, false);
    rep.Row("broadcasts received", static_cast<double>(s.broadcastsSeen),
            static_cast<double>(f.broadcastsSeen), 0, false);
    if (o.mix[static_cast<std::size_t>(Kind::kSay)] > 0) {
      // Speech is what others hear when nobody moves (--crowd-say).
      auto perSay = [](const Result& r) {
        const auto says = r.rtt[static_cast<std::size_t>(Kind::kSay)].size();
        return says > 0 ? static_cast<double>(r.heardInWindow) / static_cast<double>(says) : 0.0;
      };
      rep.Row("messages heard per say", perSay(s), perSay(f), 1, false);
    }
  }
  if (!o.idle) {
    rep.Row("tool: busiest client thread (%)", 100 * s.toolBusy, 100 * f.toolBusy, 0, false);
    rep.Row("floor: busiest thread (%)", 0, 100 * f.floorBusy, 0, false);
  }
  if (o.broadcast) {
    const Summary sd = Summarise(s.deliveries);
    const Summary fd = Summarise(f.deliveries);
    const Summary sr = Summarise(s.roundMax);
    const Summary fr = Summarise(f.roundMax);
    rep.Row("listeners", static_cast<double>(s.listeners), static_cast<double>(f.listeners), 0,
            false);
    rep.Row("rounds", static_cast<double>(s.rounds), static_cast<double>(f.rounds), 0);
    rep.Row("listeners reached, worst round", static_cast<double>(std::max(0L, s.minReached)),
            static_cast<double>(std::max(0L, f.minReached)), 0, false);
    rep.Row("delivery p50 (ms)", sd.p50, fd.p50, 3);
    rep.Row("delivery p99 (ms)", sd.p99, fd.p99, 3);
    rep.Row("delivery max (ms)", sd.max, fd.max, 3);
    rep.Row("slowest listener per round p50 (ms)", sr.p50, fr.p50, 3);
    rep.Row("slowest listener per round p99 (ms)", sr.p99, fr.p99, 3);
  }
  rep.Row("time-outs", static_cast<double>(s.timeouts), static_cast<double>(f.timeouts), 0, false);
  rep.Row("clients with a time-out", static_cast<double>(s.clientsTimedOut),
          static_cast<double>(f.clientsTimedOut), 0, false);
  std::uint64_t se = 0, fe = 0;
  for (const auto& [w, n] : s.errors) se += n;
  for (const auto& [w, n] : f.errors) fe += n;
  rep.Row("errors", static_cast<double>(se), static_cast<double>(fe), 0, false);

  if (s.ran && o.pid > 0 && s.after.valid) {
    fmt::print("\n  server process (pid {})\n", o.pid);
    const double rssDelta = static_cast<double>(s.atWindow.rssKiB - s.before.rssKiB);
    fmt::print("  {:<34} {:>12.1f}\n", "resident memory before (MiB)", s.before.rssKiB / 1024.0);
    fmt::print("  {:<34} {:>12.1f}\n", "resident memory in the run (MiB)",
               s.atWindow.rssKiB / 1024.0);
    if (s.settled > 0) {
      fmt::print("  {:<34} {:>12.1f}\n",
                 o.idle ? "memory per connection (KiB)" : "memory per player (KiB)",
                 rssDelta / static_cast<double>(s.settled));
    }
    fmt::print("  {:<34} {:>12}\n", "threads in the run", s.atWindow.threads);
    if (o.stall > 0) {
      fmt::print("  {:<34} {:>12.1f}\n", "resident memory, stalled (MiB)", s.after.rssKiB / 1024.0);
      fmt::print("  {:<34} {:>12.1f}\n", "resident memory, gone (MiB)", s.gone.rssKiB / 1024.0);
    }
    if (!o.idle) {
      const double cpu = s.after.cpuSeconds - s.atWindow.cpuSeconds;
      fmt::print("  {:<34} {:>12.2f}\n", "CPU seconds in the window", cpu);
      const double fcpu = f.after.cpuSeconds - f.atWindow.cpuSeconds;
      const double sPer = s.measured > 0 ? cpu * 10000 / static_cast<double>(s.measured) : 0;
      const double fPer =
          f.ran && f.measured > 0 ? fcpu * 10000 / static_cast<double>(f.measured) : 0;
      rep.Row("CPU s per 10,000 commands", sPer, fPer, 3);
    }
  }

  if (!o.idle) {
    fmt::print(
        "\n  round trips by kind (ms)  {:>7} {:>8} {:>8} {:>8} {:>8}   {:>8} {:>8} {:>8}  {:>6} "
        "{:>5}\n",
        "count", "p50", "p90", "p99", "max", "fl.p50", "fl.p99", "fl.max", "p99x", "Eh?");
    for (std::size_t k = 0; k < kKinds; ++k) {
      const Summary a = Summarise(s.rtt[k]);
      const Summary b = Summarise(f.rtt[k]);
      if (a.count == 0 && b.count == 0) continue;
      fmt::print(
          "  {:<24} {:>7} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f}   {:>8.3f} {:>8.3f} {:>8.3f}  {:>6} "
          "{:>5}\n",
          kKindNames[k], a.count, a.p50, a.p90, a.p99, a.max, b.p50, b.p99, b.max,
          f.ran && s.ran ? ratio(a.p99, b.p99) : "-", s.eh[k]);
    }
  }
  if (!s.errors.empty()) fmt::print("\n  server errors:\n{}", errorsText(s));
  if (!f.errors.empty()) fmt::print("\n  floor errors:\n{}", errorsText(f));
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonSummary(const Summary& s) {
  return fmt::format(
      R"({{"count":{},"p50_ms":{:.3f},"p90_ms":{:.3f},"p99_ms":{:.3f},"max_ms":{:.3f}}})", s.count,
      s.p50, s.p90, s.p99, s.max);
}

std::string jsonResult(const Options& o, Result& r) {
  if (!r.ran) return "null";
  std::string out = "{";
  out += fmt::format(R"("settled":{},"setup_s":{:.3f},"accept_per_s":{:.1f},"window_s":{:.3f},)",
                     r.settled, r.setupSeconds, r.acceptRate, r.window);
  out += fmt::format(R"("commands_per_s":{:.1f},"round_trip":{},)",
                     r.window > 0 ? static_cast<double>(r.repliesInWindow) / r.window : 0.0,
                     jsonSummary(Summarise(r.all)));
  out += "\"kinds\":{";
  bool first = true;
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (r.rtt[k].empty()) continue;
    out += fmt::format(R"({}"{}":{})", first ? "" : ",", kKindNames[k],
                       jsonSummary(Summarise(r.rtt[k])));
    first = false;
  }
  const Spread sp = SpreadOf(r.perClient);
  out += fmt::format(R"(}},"replies_per_client":{{"min":{},"median":{},"max":{}}},)", sp.min,
                     sp.median, sp.max);
  out += fmt::format(R"("timeouts":{},"clients_timed_out":{},"broadcasts_seen":{},)", r.timeouts,
                     r.clientsTimedOut, r.broadcastsSeen);
  if (o.broadcast) {
    out +=
        fmt::format(R"("rounds":{},"listeners":{},"min_reached":{},"delivery":{},"round_max":{},)",
                    r.rounds, r.listeners, r.minReached, jsonSummary(Summarise(r.deliveries)),
                    jsonSummary(Summarise(r.roundMax)));
  }
  if (r.after.valid) {
    out += fmt::format(
        R"("rss_before_kib":{},"rss_kib":{},"threads":{},"cpu_s":{:.3f},"commands":{},)",
        r.before.rssKiB, r.atWindow.rssKiB, r.atWindow.threads,
        r.after.cpuSeconds - r.atWindow.cpuSeconds, r.measured);
  }
  out += "\"errors\":{";
  first = true;
  for (const auto& [why, n] : r.errors) {
    out += fmt::format("{}{}:{}", first ? "" : ",", jsonString(why), n);
    first = false;
  }
  return out + "}}";
}

// ---- Options

void raiseFileLimit(std::size_t needed) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_max < needed) {
    rlimit want{needed, needed};
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return;
  }
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

constexpr std::string_view kHelp = R"(usage: tarnhold-load [options]
       tarnhold-load --world N DIR [--starts S] [--port P]

Plays --clients users against the server on --host:--port over TCP, as
telnet clients would (every telnet option refused), then the same clients
against a floor of its own: a line-echo server in a thread of this process
that answers each line with a reply of the server's mean size. Prints the
server's figures, the floor's and their ratio.

Each client logs in to account <prefix><number> (password <account>-secret),
or creates it through the dialogue when the login is refused, enters the
game and plays the command mix for --seconds: closed loop (the next command
as soon as the reply is complete, at the prompt) or with a think time.

  --host ADDR        the server's address (127.0.0.1)
  --port P           the server's port; without it only the floor runs
  --clients N        users played at once (10)
  --seconds S        length of the measured window (10)
  --think S          think time between a reply and the next command, drawn
                     evenly from 0.5 S to 1.5 S (0: closed loop)
  --mix LIST         weights of the commands, as kind=weight pairs joined by
                     commas (look=30,exits=10,move=25,say=10,get=8,drop=7,
                     inventory=8,who=2); kinds: look exits move say get drop
                     inventory who. A move walks an exit the last look showed;
                     get takes an item seen, drop one carried; one with
                     nothing to act on is played as a look
  --crowd            the mix look=50,exits=25,inventory=25 (no moves, no
                     speech): for the cost of a command in a crowded
                     location, against a world of one start location, beside
                     the same run against one of a start location per client
  --pid PID          the server's process: resident memory (before and during
                     the run, per player), threads, CPU seconds per 10,000
                     commands
  --floor            run the floor as well (the default)
  --no-floor         the server alone
  --idle             only connect, wait for the banner and hold the
                     connections for --seconds: accept rate, memory per
                     connection
  --stall N          --idle, but after the banner each connection (with a
                     4 KiB receive buffer) sends N wrong login lines and
                     never reads again; then the connections are reset and
                     the server's memory measured once more --seconds later
  --broadcast        one client says a line, the others listen: delivery
                     time to every listener (use a world of one start
                     location); the floor relays the line to its other
                     connections
  --crowd-say        the crowded say mix, say=50,look=30,exits=10,inventory=10
                     (no moves, so everyone stays in the start locations):
                     each say is heard by the others of its location; give
                     the floor rooms of the same size (--floor-room)
  --timeout S        a reply or dialogue step later than this counts as a
                     time-out (10)
  --setup-timeout S  the longest the connecting and logging in may take (300)
  --ramp N           clients connecting or logging in at once (200)
  --threads N        threads playing the clients, each a share of them, their
                     measured windows opened together (1; 1 to 64; a
                     broadcast run uses one), for runs where one thread of
                     this tool is not enough
  --floor-threads N  threads of the floor, each serving a share of its
                     connections (as many as --floor-cpus names, else
                     --threads; 1 to 64; a broadcast run's floor has one)
  --floor-cpus LIST  run the floor's threads on these CPUs only (as taskset
                     -c takes them: 0-3 or 0,2,4), to give it the server's
  --floor-room N     the floor relays each say to the others of its room:
                     its connections taken N to a room in the order they
                     came (0: a say is answered like any other line)
  --prefix TEXT      the accounts' prefix (load)
  --first N          the number of the first account (1)
  --reply-size B     the floor's reply size in bytes (the server's mean)
  --json             print the figures as one JSON object as well
  --world N DIR      write a generated world of N locations (a grid) and 2N
                     items into DIR: world.trj, config.trj, players/
  --starts S         start locations of the generated world (every one)
  --free-port        print a loopback port that nothing listens on, and exit
  --help             this text
)";

// A port of 127.0.0.1 that is free now: the system picks it for a socket
// that is closed again at once. 0 when it cannot.
int freePort() {
  const tarnhold::os::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

// The phases of `o.threads` threads against one target, each with its
// share of the clients (and of the account numbers), their windows opened
// together; their results as one.
Result runPhases(const Options& o, Target target, int port, const std::vector<int>& floorTids) {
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
  for (std::size_t i = 1; i < results.size(); ++i) {
    Result& r = results[i];
    all.ran = all.ran && r.ran;
    all.settled += r.settled;
    all.setupSeconds = std::max(all.setupSeconds, r.setupSeconds);
    all.acceptRate += r.acceptRate;
    all.window = std::max(all.window, r.window);
    all.repliesInWindow += r.repliesInWindow;
    all.measured += r.measured;
    all.replyBytes += r.replyBytes;
    for (std::size_t k = 0; k < kKinds; ++k) {
      all.rtt[k].insert(all.rtt[k].end(), r.rtt[k].begin(), r.rtt[k].end());
      all.eh[k] += r.eh[k];
    }
    all.all.insert(all.all.end(), r.all.begin(), r.all.end());
    all.perClient.insert(all.perClient.end(), r.perClient.begin(), r.perClient.end());
    all.broadcastsSeen += r.broadcastsSeen;
    all.heardInWindow += r.heardInWindow;
    all.toolBusy = std::max(all.toolBusy, r.toolBusy);
    all.timeouts += r.timeouts;
    all.clientsTimedOut += r.clientsTimedOut;
    for (const auto& [why, count] : r.errors) all.errors[why] += count;
  }
  return all;
}

}  // namespace
}  // namespace tarnhold::load

int main(int argc, char** argv) {
  using namespace tarnhold::load;
  Options o;
  long world = 0;
  long starts = 0;
  enum : int {
    kHost = 256,
    kPort,
    kClients,
    kSeconds,
    kThink,
    kMix,
    kPid,
    kFloor,
    kNoFloor,
    kIdle,
    kStall,
    kBroadcast,
    kCrowd,
    kCrowdSay,
    kFloorThreads,
    kFloorCpus,
    kFloorRoom,
    kTimeout,
    kSetupTimeout,
    kRamp,
    kThreads,
    kPrefix,
    kFirst,
    kReplySize,
    kJson,
    kWorld,
    kStarts,
    kFreePort,
    kHelpOpt
  };
  const option longs[] = {
      {"host", required_argument, nullptr, kHost},
      {"port", required_argument, nullptr, kPort},
      {"clients", required_argument, nullptr, kClients},
      {"seconds", required_argument, nullptr, kSeconds},
      {"think", required_argument, nullptr, kThink},
      {"mix", required_argument, nullptr, kMix},
      {"pid", required_argument, nullptr, kPid},
      {"floor", no_argument, nullptr, kFloor},
      {"no-floor", no_argument, nullptr, kNoFloor},
      {"idle", no_argument, nullptr, kIdle},
      {"stall", required_argument, nullptr, kStall},
      {"broadcast", no_argument, nullptr, kBroadcast},
      {"crowd", no_argument, nullptr, kCrowd},
      {"crowd-say", no_argument, nullptr, kCrowdSay},
      {"floor-threads", required_argument, nullptr, kFloorThreads},
      {"floor-cpus", required_argument, nullptr, kFloorCpus},
      {"floor-room", required_argument, nullptr, kFloorRoom},
      {"timeout", required_argument, nullptr, kTimeout},
      {"setup-timeout", required_argument, nullptr, kSetupTimeout},
      {"ramp", required_argument, nullptr, kRamp},
      {"threads", required_argument, nullptr, kThreads},
      {"prefix", required_argument, nullptr, kPrefix},
      {"first", required_argument, nullptr, kFirst},
      {"reply-size", required_argument, nullptr, kReplySize},
      {"json", no_argument, nullptr, kJson},
      {"world", required_argument, nullptr, kWorld},
      {"starts", required_argument, nullptr, kStarts},
      {"free-port", no_argument, nullptr, kFreePort},
      {"help", no_argument, nullptr, kHelpOpt},
      {nullptr, 0, nullptr, 0},
  };
  auto bad = [](const char* what) {
    std::fprintf(stderr, "tarnhold-load: %s (see --help)\n", what);
    return 2;
  };
  for (int opt; (opt = getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
    const std::string arg = optarg != nullptr ? optarg : "";
    char* end = nullptr;
    const double number = optarg != nullptr ? std::strtod(optarg, &end) : 0;
    const bool numeric = optarg != nullptr && end != optarg && *end == '\0' && number >= 0;
    switch (opt) {
      case kHost:
        o.host = arg;
        break;
      case kPort:
        o.port = static_cast<int>(number);
        if (!numeric || o.port > 65535) return bad("bad --port");
        break;
      case kClients:
        o.clients = static_cast<long>(number);
        if (!numeric || o.clients < 1) return bad("bad --clients");
        break;
      case kSeconds:
        o.seconds = number;
        if (!numeric) return bad("bad --seconds");
        break;
      case kThink:
        o.think = number;
        if (!numeric) return bad("bad --think");
        break;
      case kMix: {
        const auto mix = ParseMix(arg);
        if (!mix) return bad("bad --mix");
        o.mix = *mix;
        o.mixGiven = true;
        break;
      }
      case kPid:
        o.pid = static_cast<int>(number);
        if (!numeric) return bad("bad --pid");
        break;
      case kFloor:
        o.floor = true;
        break;
      case kNoFloor:
        o.floor = false;
        break;
      case kIdle:
        o.idle = true;
        break;
      case kStall:
        o.idle = true;
        o.stall = static_cast<long>(number);
        if (!numeric || o.stall < 1) return bad("bad --stall");
        break;
      case kBroadcast:
        o.broadcast = true;
        break;
      case kCrowd:
        o.crowd = true;
        break;
      case kCrowdSay:
        o.crowdSay = true;
        break;
      case kFloorThreads:
        o.floorThreads = static_cast<int>(number);
        if (!numeric || o.floorThreads < 1 || o.floorThreads > 64) {
          return bad("bad --floor-threads");
        }
        break;
      case kFloorCpus: {
        const auto cpus = ParseCpuList(arg);
        if (!cpus) return bad("bad --floor-cpus");
        o.floorCpus = *cpus;
        break;
      }
      case kFloorRoom:
        o.floorRoom = static_cast<std::size_t>(number);
        if (!numeric) return bad("bad --floor-room");
        break;
      case kTimeout:
        o.timeout = number;
        if (!numeric || number <= 0) return bad("bad --timeout");
        break;
      case kSetupTimeout:
        o.setupTimeout = number;
        if (!numeric) return bad("bad --setup-timeout");
        break;
      case kRamp:
        o.ramp = static_cast<long>(number);
        if (!numeric || o.ramp < 1) return bad("bad --ramp");
        break;
      case kThreads:
        o.threads = static_cast<int>(number);
        if (!numeric || o.threads < 1 || o.threads > 64) return bad("bad --threads");
        break;
      case kPrefix:
        o.prefix = arg;
        break;
      case kFirst:
        o.first = static_cast<long>(number);
        if (!numeric) return bad("bad --first");
        break;
      case kReplySize:
        o.replySize = static_cast<std::size_t>(number);
        if (!numeric) return bad("bad --reply-size");
        break;
      case kJson:
        o.json = true;
        break;
      case kWorld:
        world = static_cast<long>(number);
        if (!numeric || world < 1) return bad("bad --world");
        break;
      case kStarts:
        starts = static_cast<long>(number);
        if (!numeric) return bad("bad --starts");
        break;
      case kFreePort: {
        const int port = freePort();
        if (port == 0) {
          std::perror("tarnhold-load: no free port");
          return 1;
        }
        std::printf("%d\n", port);
        return 0;
      }
      case kHelpOpt:
        std::fputs(kHelp.data(), stdout);
        return 0;
      default:
        return bad("unknown option");
    }
  }
  if (world > 0) {
    if (optind + 1 != argc) return bad("--world N needs one DIR");
    WorldShape shape;
    shape.locations = world;
    shape.starts = starts;
    shape.port = o.port > 0 ? o.port : 4001;
    const std::string err = WriteWorld(argv[optind], shape);
    if (!err.empty()) {
      std::fprintf(stderr, "tarnhold-load: %s\n", err.c_str());
      return 1;
    }
    std::printf("wrote %ld locations and %ld items to %s\n", world, 2 * world, argv[optind]);
    return 0;
  }
  if (optind != argc) return bad("unexpected argument");
  if (!o.mixGiven) {
    o.mix = *ParseMix(o.crowdSay ? kCrowdSayMix
                      : o.crowd  ? "look=50,exits=25,inventory=25"
                                 : kDefaultMix);
  }
  if (o.port == 0 && !o.floor) return bad("neither --port nor the floor");
  // The floor holds the other end of every connection in this process too.
  raiseFileLimit(2 * static_cast<std::size_t>(o.clients) + 256);

  Result server;
  Result floor;
  if (o.port > 0) server = runPhases(o, Target::kServer, o.port, {});
  if (o.floor) {
    std::size_t size = o.replySize;
    if (size == 0) size = server.measured > 0 ? server.replyBytes / server.measured : 400;
    Floor::Shape shape;
    shape.mode = o.broadcast ? Floor::Mode::kFanOut : Floor::Mode::kEcho;
    shape.replySize = size;
    shape.threads = o.floorThreads > 0     ? o.floorThreads
                    : !o.floorCpus.empty() ? static_cast<int>(o.floorCpus.size())
                                           : o.threads;
    shape.room = o.floorRoom;
    shape.cpus = o.floorCpus;
    Floor f(shape);
    const std::string err = f.Start();
    if (!err.empty()) {
      std::fprintf(stderr, "tarnhold-load: floor: %s\n", err.c_str());
      return 1;
    }
    floor = runPhases(o, Target::kFloor, f.Port(), f.Tids());
  }
  printText(o, server, floor);
  if (o.json) {
    std::printf(
        "%s\n",
        fmt::format(R"({{"clients":{},"seconds":{},"think":{},"server":{},"floor":{}}})", o.clients,
                    o.seconds, o.think, jsonResult(o, server), jsonResult(o, floor))
            .c_str());
  }
  std::fflush(stdout);
  const bool ok = (!server.ran || (server.settled == o.clients && server.errors.empty())) &&
                  (!floor.ran || (floor.settled == o.clients && floor.errors.empty()));
  return ok ? 0 : 1;
}
