#include "client/client.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "driver/driver.h"
#include "entities/mobile/player/player_list.h"
#include "utils/log/log.h"
#include "utils/text/text.h"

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

// The ip:port (or path) form of a socket address; empty when there is
// nothing to show, as for an unnamed local socket.
std::string addressText(const sockaddr_storage& ss, socklen_t len) {
  char ip[INET6_ADDRSTRLEN] = {};
  switch (ss.ss_family) {
    case AF_INET: {
      const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
      inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
      return std::string(ip) + ":" + std::to_string(ntohs(in.sin_port));
    }
    case AF_INET6: {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
      const auto port = std::to_string(ntohs(in6.sin6_port));
      if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], ip, sizeof ip);
        return std::string(ip) + ":" + port;
      }
      inet_ntop(AF_INET6, &in6.sin6_addr, ip, sizeof ip);
      std::string host = ip;
      if (in6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += "%";
        host += if_indextoname(in6.sin6_scope_id, name) != nullptr
                    ? std::string(name)
                    : std::to_string(in6.sin6_scope_id);
      }
      return "[" + host + "]:" + port;
    }
    case AF_UNIX: {
      const auto& un = reinterpret_cast<const sockaddr_un&>(ss);
      const auto offset = offsetof(sockaddr_un, sun_path);
      if (len <= offset) return "";
      const std::size_t n =
          std::min<std::size_t>(len - offset, sizeof un.sun_path);
      if (un.sun_path[0] == '\0') {  // abstract name
        return n > 1 ? "@" + std::string(un.sun_path + 1, n - 1) : "";
      }
      return std::string(un.sun_path, strnlen(un.sun_path, n));
    }
    default:
      return "";
  }
}

struct waitResult {
  bool timedOut = false;
  int errnum = 0;  // why the wait failed; 0 when it did not
};

// Waits until `fd` is ready for `events` or `deadline` passes. Interrupted
// waits are resumed with the time left.
waitResult waitFor(int fd, short events, steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return {true, 0};
    // Rounded up, so that poll never returns just before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    const int r =
        ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX)));
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return {false, errno};
  }
}

void setOption(int fd, int level, int name, const void* value, socklen_t len) {
  // A socket that refuses an option works without it.
  (void)::setsockopt(fd, level, name, value, len);
}

}  // namespace

Client::Client(Socket conn, Options options, token)
    : options_(options),
      telnet_(options_.negotiate, serverStatus),
      prompt_(kStartPrompt),
      conn_(std::move(conn)) {
  const int fd = conn_.get();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  network_ = "tcp";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_UNIX) network_ = "unix";
    local_ = addressText(ss, len);
  }
  ss = {};
  len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    remote_ = addressText(ss, len);
  }
  if (remote_.empty()) remote_ = options_.peer;

  const int on = 1;
  const int off = 0;
  const linger noLinger{1, 0};
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setOption(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

std::shared_ptr<Client> Client::New(Socket conn, Options options) {
  return std::make_shared<Client>(std::move(conn), options, token{});
}

void Client::Spawn(Socket conn, Options options) {
  New(std::move(conn), options)->Run();
}

void Client::Run() {
  receiver();

  if (Error err = bailed()) {
    TLOG("Comms error for: %s, %s", *this, err);
  } else {
    Prompt("\n");
    Send("[YELLOW]Bye Bye[WHITE]\n", {});
  }

  Error closeErr;
  {
    sync::MutexLock lock(writeMu_);
    // Closing with a zero linger drops whatever the system still holds back
    // to coalesce small writes; switching no-delay on pushes it out first,
    // so that the goodbye reaches a peer that is still reading.
    const int on = 1;
    setOption(conn_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    closeErr = conn_.Close();
  }
  if (closeErr) {
    TLOG("Error closing socket for: %s, %s", *this,
         opError("close", closeErr.message()));
  } else {
    TLOG("Clean player exit, socket closed for: %s", *this);
  }
}

void Client::receiver() {
  // The offers come before the welcome banner.
  for (const Telnet::Event& e : telnet_.Start()) write(e.data);

  std::unique_ptr<driver::Driver> d = driver::Driver::New(shared_from_this());

  char chunk[kReadSize];
  while (!isBailing() && !d->IsQuitting()) {
    readResult r = read(chunk, sizeof chunk);

    // Every line of the read goes to the driver, even after one that ended
    // the dialogue: the driver ignores what comes after its end.
    if (r.n > 0) dispatch(*d, telnet_.Receive({chunk, r.n}));

    if (r.timedOut) {
      Prompt("\n");
      Send("", {});
      d->Logout();
      Send("\n\n[RED]Idle connection terminated by server.", {});
      TLOG("Closing idle connection for: %s", *this);
      break;
    }
    if (r.err) bailing(std::move(r.err));
  }

  d->Logout();
}

void Client::dispatch(driver::Driver& d, const Telnet::Events& events) {
  for (const Telnet::Event& e : events) {
    switch (e.kind) {
      case Telnet::Event::Kind::kLine:
        d.Process(e.data);
        break;
      case Telnet::Event::Kind::kTooLong:
        if (!d.IsQuitting()) Send("[RED]That line was too long and has been ignored.", {});
        break;
      case Telnet::Event::Kind::kSend:
        write(e.data);
        break;
    }
  }
}

Client::readResult Client::read(char* p, std::size_t len) {
  const auto deadline = steady_clock::now() + options_.idleTimeout;
  const int fd = conn_.get();
  for (;;) {
    const ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
    if (n > 0) return {static_cast<std::size_t>(n), Error(), false};
    if (n == 0) return {0, Error("EOF"), false};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return {0, opError("read", "read: " + Error::FromErrno(errno).message()),
              false};
    }
    const waitResult w = waitFor(fd, POLLIN, deadline);
    if (w.timedOut) return {0, opError("read", "i/o timeout"), true};
    if (w.errnum != 0) {
      return {0,
              opError("read", "poll: " + Error::FromErrno(w.errnum).message()),
              false};
    }
  }
}

Error Client::writeAll(std::string_view data) {
  if (!conn_.valid())
    return opError("write", "use of closed network connection");
  const auto deadline = steady_clock::now() + options_.writeTimeout;
  const int fd = conn_.get();
  while (!data.empty()) {
    const ssize_t n =
        ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return opError("write", "write: " + Error::FromErrno(errno).message());
    }
    const waitResult w = waitFor(fd, POLLOUT, deadline);
    if (w.timedOut) return opError("write", "i/o timeout");
    if (w.errnum != 0) {
      return opError("write", "poll: " + Error::FromErrno(w.errnum).message());
    }
  }
  return Error();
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
  return Error(std::move(msg), "*net.OpError");
}

bool Client::isBailing() {
  sync::MutexLock lock(bailMu_);
  return !bail_.ok();
}

void Client::bailing(Error err) {
  sync::MutexLock lock(bailMu_);
  if (bail_.ok()) bail_ = std::move(err);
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

std::string Client::String() const {
  return remote_.empty() ? network_ : remote_;
}

void Client::Send(std::string_view format, const format::Values& any) {
  if (isBailing()) return;

  std::string msg(text::kWhite);
  msg += format;
  msg += prompt();
  msg = text::Fold(text::Colorize(format::Format(msg, any)), telnet_.Width());

  // Line feeds leave as CR LF; a data byte 255 is doubled, so that the peer
  // does not take it for the start of a telnet command.
  const std::string_view promptEnd = telnet_.PromptEnd();
  std::string out;
  out.reserve(msg.size() + msg.size() / 16 + promptEnd.size() + 8);
  for (char c : msg) {
    if (c == '\n') out += '\r';
    if (c == '\xff') out += c;
    out += c;
  }
  out += promptEnd;
  write(out);
}

void Client::Echo(bool on) { write(telnet_.Echo(on)); }

void Client::write(std::string_view bytes) {
  if (bytes.empty() || isBailing()) return;
  sync::MutexLock lock(writeMu_);
  // A write that waited behind one that failed writes nothing either.
  if (isBailing()) return;
  if (Error err = writeAll(bytes)) bailing(std::move(err));
}

}  // namespace tarnhold::client
