/*
 * Answers lines over loopback TCP from a single epoll thread. Start opens the listener and the
 * wake descriptor before it creates the thread, and returns once the thread has published its id;
 * the destructor wakes the thread and joins it. In run, received bytes collect in a connection's
 * input until a line is whole, the answer joins its output, and flush sends what the socket takes,
 * with EPOLLOUT asked for only while something is left. A connection that fails is noted in a list
 * and closed after the whole batch of events.
 */
#include "load/floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

struct conn {
  os::Descriptor fd;
  std::string in;
  std::string out;
  bool writing = false;  // EPOLLOUT is asked for
};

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

Floor::Floor(Mode mode, std::size_t replySize) : mode_(mode), replySize_(replySize) {}

// A Floor that never started its thread has nothing to join. Otherwise the write must come before
// the join, because run waits in epoll_wait without a time-out.
Floor::~Floor() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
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
  thread_ = std::thread([this] { run(); });
  while (tid_.load() == 0) std::this_thread::yield();
  return {};
}

void Floor::run() {
  // Start spins until this is set, so it comes ahead of every return in run, even the one for a
  // failed epoll.
  tid_.store(static_cast<int>(::gettid()));
  const os::Descriptor ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep.valid()) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_.get();
  ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, listener_.get(), &ev);
  ev.data.fd = wake_.get();
  ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake_.get(), &ev);

  std::unordered_map<int, std::unique_ptr<conn>> conns;
  auto watch = [&](conn& c, bool writing) {
    if (c.writing == writing) return;
    c.writing = writing;
    epoll_event e{};
    e.events = EPOLLIN | (writing ? EPOLLOUT : 0u);
    e.data.fd = c.fd.get();
    ::epoll_ctl(ep.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
  };
  // Writes what `c` has queued; false when the connection failed.
  auto flush = [&](conn& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return false;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    watch(c, !c.out.empty());
    return true;
  };
  std::vector<int> dead;
  // Skips the send while EPOLLOUT is awaited: the socket was full, and the event will flush the
  // lot. A failure only goes to `dead`, because callers hold references to connections and the
  // relay loop is walking `conns`, so nothing may be erased here.
  auto send = [&](conn& c, std::string_view bytes) {
    c.out.append(bytes);
    if (!c.writing && !flush(c)) dead.push_back(c.fd.get());
  };

  std::vector<epoll_event> events(1024);
  char buf[65536];
  for (;;) {
    const int n = ::epoll_wait(ep.get(), events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_.get()) return;
      if (fd == listener_.get()) {
        for (;;) {
          const int got =
              ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (got < 0) break;
          auto c = std::make_unique<conn>();
          c->fd = os::Descriptor(got);
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.fd = got;
          ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, got, &e);
          conn& ref = *c;
          conns.emplace(got, std::move(c));
          send(ref, kBanner);
        }
        continue;
      }
      const auto it = conns.find(fd);
      if (it == conns.end()) continue;
      conn& c = *it->second;
      if ((events[i].events & EPOLLOUT) && !flush(c)) {
        dead.push_back(fd);
        continue;
      }
      if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        dead.push_back(fd);
        continue;
      }
      if (got < 0) continue;
      c.in.append(buf, static_cast<std::size_t>(got));
      std::size_t start = 0;
      // `start` moves past each whole line, and the consumed part is cut off once, after the loop,
      // because `line` points into `c.in`. A line without its end stays for the next recv.
      for (std::size_t lf; (lf = c.in.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string_view line(c.in.data() + start, lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (mode_ == Mode::kFanOut && line.starts_with("say ")) {
          const std::string relayed = "\033[37m\r\n" + std::string(line) + std::string(kPrompt);
          for (auto& [other, oc] : conns) {
            if (other != fd) send(*oc, relayed);
          }
          send(c, "\033[37mYou say: " + std::string(line.substr(4)) + std::string(kPrompt));
        } else {
          send(c, FloorReply(line, replySize_));
        }
      }
      c.in.erase(0, start);
    }
    // Closing now, and not during the batch, keeps accept4 from giving a descriptor number to a
    // new connection while events for the old one are still to come. A number listed twice does no
    // harm: the second erase finds nothing.
    for (const int fd : dead) {
      ::epoll_ctl(ep.get(), EPOLL_CTL_DEL, fd, nullptr);
      conns.erase(fd);
    }
    dead.clear();
  }
}

}  // namespace tarnhold::load
