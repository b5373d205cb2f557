#include "load/floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "load/protocol.h"

namespace tarnhold::load {

namespace {

constexpr std::string_view kBanner =
    "\033[37mThe floor: every line comes back as it went out.\033[35m\r\n>";
constexpr std::string_view kTail =
    "\r\n\033[32mYou can see a grey pebble here.\r\n\r\n"
    "\033[36mYou can see exits: \033[33mNorth, East, South, West\033[35m\r\n>";
constexpr std::string_view kFiller = "The floor answers in kind, line for line and byte for byte. ";

// Its state is read and written only under its mutex, never held while
// another connection's is taken.
struct conn {
  std::mutex mutex;
  os::Descriptor fd;
  struct room* room = nullptr;
  std::string in;
  std::string out;
  bool dead = false;  // closed; kept until the floor ends, as events may name it
};

// The connections that hear each other's speech. Its mutex is taken after
// a connection's, or alone.
struct room {
  std::mutex mutex;
  std::vector<conn*> members;  // the live ones; guarded by mutex
};

// As the game's sockets: a reply is not held back for the acknowledgement
// of a message before it (a relayed say) that its reader has not answered.
void noDelay(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string FloorReply(std::string_view line, std::size_t replySize) {
  std::string reply = "\033[37m";
  if (line.starts_with("get ")) {
    reply += "You pickup " + std::string(line.substr(4)) + ".";
  } else if (line.starts_with("drop ")) {
    reply += "You drop " + std::string(line.substr(5)) + ".";
  } else {
    reply += line;
  }
  reply += "\r\n";
  // `i` counts bytes of filler, so a line break advances it by two. For "look" and a `replySize`
  // of 400 the opening takes 11 bytes and the tail 103, which leaves 286: three rows of 78
  // characters and a break (240 bytes), then 46 characters. A size at or below the fixed part gets
  // no filler, and a break at the very end makes the reply one byte longer than asked.
  const std::size_t fixed = reply.size() + kTail.size();
  std::size_t column = 0;
  for (std::size_t i = 0; fixed + i < replySize; ++i) {
    if (column == 78) {
      reply += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    reply += kFiller[i % kFiller.size()];
    ++column;
  }
  reply += kTail;
  return reply;
}

std::size_t RoomOf(std::size_t accepted, std::size_t room) {
  return room > 0 ? accepted / room : accepted;
}

struct Floor::sharedState {
  std::mutex mutex;
  std::size_t accepted = 0;                                             // guarded by mutex
  std::unordered_map<std::size_t, std::unique_ptr<struct room>> rooms;  // guarded by mutex
  std::vector<std::unique_ptr<conn>> conns;                             // guarded by mutex
};

Floor::Floor(Shape shape) : shape_(std::move(shape)), shared_(std::make_unique<sharedState>()) {}

Floor::~Floor() {
  if (workers_.empty()) return;
  // Never read: the eventfd stays readable, so every thread sees it.
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  for (const auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

std::vector<int> Floor::Tids() const {
  std::vector<int> tids;
  for (const auto& w : workers_) tids.push_back(w->tid.load());
  return tids;
}

std::string Floor::Start() {
  listener_ = os::Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) return errnoText("socket");
  const int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return errnoText("bind");
  }
  if (::listen(listener_.get(), 4096) != 0) return errnoText("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return errnoText("getsockname");
  }
  port_ = ntohs(addr.sin_port);
  wake_ = os::Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return errnoText("eventfd");
  ep_ = os::Descriptor(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep_.valid()) return errnoText("epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = nullptr;  // the listener
  ::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, listener_.get(), &ev);
  ev.events = EPOLLIN;
  ev.data.ptr = &wake_;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
  const int threads = shape_.mode == Mode::kFanOut ? 1 : std::max(1, shape_.threads);
  for (int k = 0; k < threads; ++k) workers_.push_back(std::make_unique<worker>());
  for (std::size_t k = 0; k < workers_.size(); ++k) {
    workers_[k]->thread = std::thread([this, k] { run(k); });
  }
  for (const auto& w : workers_) {
    while (w->tid.load() == 0) std::this_thread::yield();
  }
  return {};
}

void Floor::run(std::size_t self) {
  if (!shape_.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(shape_.cpus[self % shape_.cpus.size()], &set);
    (void)::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
  }
  workers_[self]->tid.store(static_cast<int>(::gettid()));
  const int ep = ep_.get();
  const bool relays = shape_.mode == Mode::kFanOut || shape_.room > 0;
  // Each of these is called with the connection locked.
  auto arm = [&](conn& c, int op) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT | (c.out.empty() ? 0u : EPOLLOUT);
    e.data.ptr = &c;
    ::epoll_ctl(ep, op, c.fd.get(), &e);
  };
  auto kill = [&](conn& c) {
    c.dead = true;
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd.get(), nullptr);
    (void)c.fd.Close();
    const std::lock_guard lock(c.room->mutex);
    std::erase(c.room->members, &c);
  };
  // Writes what `c` has queued; false when the connection failed (and is
  // closed).
  auto flush = [&](conn& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        kill(c);
        return false;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  };
  auto accept = [&] {
    for (;;) {
      os::Descriptor got(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!got.valid()) break;
      noDelay(got.get());
      conn* c = nullptr;
      struct room* r = nullptr;
      {
        const std::lock_guard lock(shared_->mutex);
        const std::size_t at =
            shape_.mode == Mode::kFanOut ? 0 : RoomOf(shared_->accepted++, shape_.room);
        auto& slot = shared_->rooms[at];
        if (!slot) slot = std::make_unique<struct room>();
        r = slot.get();
        c = shared_->conns.emplace_back(std::make_unique<conn>()).get();
      }
      const std::lock_guard lock(c->mutex);
      c->fd = std::move(got);
      c->room = r;
      c->out = kBanner;
      if (!flush(*c)) continue;
      {
        const std::lock_guard members(r->mutex);
        r->members.push_back(c);
      }
      arm(*c, EPOLL_CTL_ADD);
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT;
    e.data.ptr = nullptr;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, listener_.get(), &e);
  };
  // A few events a wait when threads share the epoll, so that a thread does
  // not hold ready connections that a free one could serve.
  std::vector<epoll_event> events(workers_.size() > 1 ? 8 : 1024);
  char buf[65536];
  for (;;) {
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      void* const what = events[i].data.ptr;
      if (what == &wake_) return;
      if (what == nullptr) {
        accept();
        continue;
      }
      conn& c = *static_cast<conn*>(what);
      std::string lines;  // the complete lines that came
      {
        const std::lock_guard lock(c.mutex);
        if (c.dead) continue;
        if ((events[i].events & EPOLLOUT) && !flush(c)) continue;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          const ssize_t got = ::recv(c.fd.get(), buf, sizeof buf, 0);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            kill(c);
            continue;
          }
          if (got > 0) c.in.append(buf, static_cast<std::size_t>(got));
        }
        const std::size_t end = c.in.rfind('\n');
        if (end != std::string::npos) {
          lines = c.in.substr(0, end + 1);
          c.in.erase(0, end + 1);
        }
        if (lines.empty()) {
          arm(c, EPOLL_CTL_MOD);
          continue;
        }
      }
      // Unlocked, as the game does: speech goes to the others before the
      // speaker's own answer, and two speakers of a room write at once.
      std::string reply;
      std::size_t start = 0;
      for (std::size_t lf; (lf = lines.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string_view line(lines.data() + start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (relays && line.starts_with("say ")) {
          const std::string relayed = "\033[37m\r\n" + std::string(line) + std::string(kPrompt);
          std::vector<conn*> others;
          {
            const std::lock_guard lock(c.room->mutex);
            others = c.room->members;
          }
          for (conn* other : others) {
            if (other == &c) continue;
            const std::lock_guard lock(other->mutex);
            if (other->dead) continue;
            const bool idle = other->out.empty();
            other->out += relayed;
            // One left with bytes to write is armed for them; one that had
            // some is armed already.
            if (flush(*other) && idle && !other->out.empty()) arm(*other, EPOLL_CTL_MOD);
          }
          reply += "\033[37mYou say: " + std::string(line.substr(4)) + std::string(kPrompt);
        } else {
          reply += FloorReply(line, shape_.replySize);
        }
      }
      const std::lock_guard lock(c.mutex);
      if (c.dead) continue;
      c.out += reply;
      if (flush(c)) arm(c, EPOLL_CTL_MOD);
    }
  }
}

}  // namespace tarnhold::load
