/*
 * Runs a server as a child process in a temporary directory and talks to it over loopback TCP, for
 * tests. The constructor writes the files and configuration, forks, then polls the log until the
 * server reports that it listens, trying another port if that one was taken. Log queries reread
 * the file the child's standard error goes to, so the test and the server share no memory. The
 * connection side uses a non-blocking socket: reads go through one receive step that appends to a
 * buffer, from which complete pieces are cut. Waiting loops compute a deadline once and measure
 * against it, so retries do not extend the time allowed.
 */
#include "e2e/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace tarnhold::e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Searched for in the server's log by awaitListening. They must match the server's wording, or a
// good start is taken for a failed one.
constexpr std::string_view kListening = "Accepting connections on:";
constexpr std::string_view kListenFailed = "Error setting up listener:";
constexpr int kStartAttempts = 3;  // another process may take the free port
constexpr Millis kPollInterval = 5ms;

// Milliseconds left until `deadline`, for poll; never negative.
int msLeft(Clock::time_point deadline) {
  // Rounded up, so that 0.3 ms left becomes a wait of 1 ms and not a zero timeout that gives up
  // early. A deadline already past gives 0, with which poll only looks and returns.
  const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Waits for `events` on `fd`; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is computed anew on each pass, so a signal that interrupts poll does not
    // restart the wait. A positive result may also mean an error or hang-up on the socket; callers
    // learn which from their next call on it.
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, msLeft(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Port and address are stored in network byte order. Port 0 asks bind to choose a free one.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

// A line counts once, however often it holds the needle.
std::size_t CountHolding(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

std::size_t IndexHolding(const std::vector<std::string>& lines, std::string_view needle) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return i;
  }
  return lines.size();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // If the file is missing or empty nothing is inserted, and the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

std::string_view LogMessage(std::string_view line) {
  // "2026/12/21 07:48:45 file.cpp:87: message"
  constexpr std::size_t kDateTime = 20;
  if (line.size() < kDateTime) return line;
  // The date and time take 19 characters and a space, so the search starts at the file name. In
  // the example the colon before 87 is passed over because no space follows it; the one after 87
  // ends the prefix. Later ": " pairs stay in the message.
  const std::size_t sep = line.find(": ", kDateTime);
  return sep == std::string_view::npos ? line : line.substr(sep + 2);
}

// Binds to port 0, reads back the port the system chose and closes the socket, so nothing reserves
// the port afterwards. Returns 0 if any step fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\033':
        out += "\\033";
        break;
      // The backslash is doubled so that a typed "\r" can be told from a real carriage return in
      // the output.
      case '\\':
        out += "\\\\";
        break;
      default:
        // The cast keeps bytes from 0x80 up out of this branch where char is signed: they are
        // copied unchanged, so UTF-8 text stays readable. A bell, 0x07, becomes the four
        // characters \x07.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// ---------------------------------------------------------------- Server

Server::Server(ServerOptions options) {
  std::string tmpl = (fs::temp_directory_path() / "tarnhold_e2e.XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string. On failure dir_ stays empty,
  // which tells the destructor that there is nothing to remove.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  dir_ = fs::canonical(tmpl).string();
  logPath_ = dir_ + "/server.log";
  outPath_ = dir_ + "/server.out";

  for (const auto& [name, content] : options.files) {
    const fs::path p = fs::path(dir_) / name;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the server starts.
    std::ofstream(p, std::ios::binary) << content;
  }

  // A port taken by someone else between FreePort and the server's bind
  // makes the server give up; then try again with another one.
  const bool pickPort = !options.config.contains("listen.port");
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (!spawn(options)) return;
    if (!options.waitUntilListening) {
      started_ = true;
      return;
    }
    const startResult r = awaitListening(options.startTimeout);
    if (r == startResult::kListening) {
      started_ = true;
      return;
    }
    // Only a lost port is worth another attempt, and only if spawn picks the port: a configured
    // one would be the same again.
    if (r != startResult::kPortTaken || !pickPort) break;
  }
  ADD_FAILURE() << "the server did not start listening; its log:\n" << ReadFile(logPath_);
}

Server::startResult Server::awaitListening(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Whether the process still ran before the log was read, so that a log
    // read after its end is complete.
    const bool ended = pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    // waitpid has reaped the process, so its id may be reused by the system; forgetting it keeps
    // later signals from hitting a stranger.
    if (ended) pid_ = -1;
    const std::string log = ReadFile(logPath_);
    if (log.find(kListening) != std::string::npos) return startResult::kListening;
    if (log.find(kListenFailed) != std::string::npos) return startResult::kPortTaken;
    // Tested after the log was searched, so a server that logged a taken port and then exited is
    // reported as kPortTaken, not kFailed.
    if (ended || Clock::now() >= deadline) return startResult::kFailed;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Server::spawn(const ServerOptions& options) {
  // The earlier process must be gone before its files are reused. Its log is truncated below, so
  // an old listener error cannot be mistaken for one of the new attempt.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitForExit(5s);
  }
  std::map<std::string, std::optional<std::string>> config = {
      {"listen.address", "127.0.0.1"},
      {"mem.profile.rate", "524288"},
      {"stats.rate", "0"},
      {"data.dir", "."},
      {"account.id.min", "10"},
      {"account.password.min", "10"},
  };
  // Overwrites defaults, and keeps a key mapped to nullopt in the map. The writer below skips such
  // a key, and a listen.port given that way still counts as present, so no free port is picked for
  // it.
  for (const auto& [key, value] : options.config) config[key] = value;
  if (!config.contains("listen.port")) config["listen.port"] = std::to_string(FreePort());
  {
    // The inner block closes the file, and so flushes it, before the server can read it.
    std::ofstream out(dir_ + "/config.trj");
    for (const auto& [key, value] : config) {
      if (value) out << key << ": " << *value << "\n";
    }
    out << "%%\n";
  }
  port_ = std::atoi(config["listen.port"].value_or("0").c_str());
  if (options.playersDir) {
    const std::string dataDir = config["data.dir"].value_or(".");
    fs::create_directories(fs::path(dir_) / dataDir / "players");
  }

  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a copy of a threaded process.
  const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0) {
    ADD_FAILURE() << "open " << logPath_ << ": " << std::strerror(errno);
    return false;
  }
  const int outFd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0) {
    ::close(logFd);
    ADD_FAILURE() << "open " << outPath_ << ": " << std::strerror(errno);
    return false;
  }
  // execv wants pointers to writable characters, so the strings are copied. argv points into
  // binary and args, which must not change or go away before the exec. The child changes directory
  // first, so a relative program path would be resolved from dir_.
  std::string binary = options.binary;
  std::vector<std::string> args = options.args;
  std::vector<char*> argv = {binary.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Soft and hard limit are equal. With maxFiles at 0 the child skips setrlimit and keeps the
  // inherited limit.
  const rlimit files{static_cast<rlim_t>(options.maxFiles), static_cast<rlim_t>(options.maxFiles)};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Die with the test, even if it is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(126);
    // The descriptors made by dup2 do not inherit close-on-exec, so standard output and error
    // survive the exec while the originals close. Failures leave through _exit, which skips the
    // exit handlers and stream buffers copied from the test process.
    if ((files.rlim_max > 0 && ::setrlimit(RLIMIT_NOFILE, &files) != 0) ||
        ::chdir(dir_.c_str()) != 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(logFd, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  ::close(outFd);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  pid_ = pid;
  return true;
}

Server::~Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaping comes before the directory is removed, so the server can no longer write into it.
    // The wait is repeated if a signal interrupts it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// The check on pid_ matters: kill with -1 would signal every process the user may signal.
bool Server::Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

std::string Server::Output() const { return ReadFile(outPath_); }

std::vector<std::string> Server::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(logPath_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Server::LogMessages() const {
  std::vector<std::string> messages;
  // LogMessage returns a view into the line, so the text is copied into a string that outlives it.
  for (const std::string& line : LogLines()) messages.emplace_back(LogMessage(line));
  return messages;
}

bool Server::WaitForLog(std::string_view needle, Millis timeout, std::size_t count) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Counts from the start of the log on every pass, so lines written before the call count too:
    // waiting for a second "Logout: " needs a count of 2, not 1. The log is read at least once
    // even with no time left. Running out returns false, for the caller to assert on.
    std::size_t seen = 0;
    for (const std::string& line : LogLines()) {
      if (line.find(needle) != std::string::npos) ++seen;
    }
    if (seen >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> Server::WaitForExit(Millis timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The status can be collected only once. Later calls return nullopt, and the destructor has
      // nothing left to kill.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// ------------------------------------------------------------ Connection

Connection::Connection(int port, Millis timeout, int receiveBuffer) {
  const auto deadline = Clock::now() + timeout;
  // Non-blocking, so that connecting, reading and writing can each be bounded by a deadline
  // through poll.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  // Set before connecting, because the TCP window scale is settled in the handshake.
  if (receiveBuffer > 0) {
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  const sockaddr_in a = loopback(port);
  int err = 0;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      socklen_t len = sizeof err;
      // Writability only says that the attempt has ended. SO_ERROR tells how, and overwrites err
      // with 0 on success.
      err = waitFor(fd_, POLLOUT, deadline)
                ? (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len), err)
                : ETIMEDOUT;
    }
  }
  if (err != 0) {
    ADD_FAILURE() << "connect to 127.0.0.1:" << port << ": " << std::strerror(err);
    // Leaves fd_ at -1, so connected() is false and later reads see a closed connection.
    Close();
    return;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    localPort_ = ntohs(local.sin_port);
  }
}

Connection::~Connection() { Close(); }

// The source gives up its descriptor, so its destructor does not close the socket that now belongs
// here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      localPort_(other.localPort_),
      peerClosed_(other.peerClosed_),
      buffer_(std::move(other.buffer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check, assigning an object to itself would close its own socket.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    localPort_ = other.localPort_;
    peerClosed_ = other.peerClosed_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

std::string Connection::peerName() const { return "127.0.0.1:" + std::to_string(localPort_); }

Connection::fillResult Connection::fill(Clock::time_point deadline) {
  if (fd_ < 0 || peerClosed_) return fillResult::kClosed;
  for (;;) {
    char buf[4096];
    // Receives before waiting, so data that has already arrived is returned even if the deadline
    // has passed.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      return fillResult::kData;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // Remembered, so later calls report the end without touching the socket. Text already in
      // buffer_ can still be read.
      peerClosed_ = true;  // the end, or a reset
      return fillResult::kClosed;
    }
    // An interrupted receive is retried at once; only an empty socket leads to a wait.
    if (errno != EINTR && !waitFor(fd_, POLLIN, deadline)) return fillResult::kTimeout;
  }
}

std::string Connection::ReadUntil(std::string_view needle, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before receiving and as a whole each time, so a needle split over two
    // receives is found. With "ab\r\ncd" buffered and "\r\n" sought, "ab\r\n" is returned and "cd"
    // stays.
    if (const std::size_t at = buffer_.find(needle); at != std::string::npos) {
      std::string out = buffer_.substr(0, at + needle.size());
      buffer_.erase(0, at + needle.size());
      return out;
    }
    const fillResult r = fill(deadline);
    if (r == fillResult::kData) continue;
    ADD_FAILURE() << (r == fillResult::kClosed ? "connection closed" : "timed out")
                  << " waiting for \"" << Printable(needle) << "\"; received \""
                  << Printable(buffer_) << "\"";
    return std::exchange(buffer_, {});
  }
}

std::string Connection::ReadAvailable(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fill(deadline) == fillResult::kData) {
  }
  // Includes what an earlier ReadUntil left behind.
  return std::exchange(buffer_, {});
}

void Connection::Send(std::string_view bytes, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (fd_ < 0) {
      ADD_FAILURE() << "send on a closed connection";
      return;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. The socket may take only part of the bytes; the rest is sent on the
    // next pass.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline)) {
      continue;
    }
    ADD_FAILURE() << "send: " << (n < 0 ? std::strerror(errno) : "nothing written");
    return;
  }
}

bool Connection::WaitClosed(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Data that arrives meanwhile is kept in buffer_ and the loop goes on. A timeout only returns
    // false, without failing the test.
    const fillResult r = fill(deadline);
    if (r == fillResult::kClosed) return true;
    if (r == fillResult::kTimeout) return false;
  }
}

void Connection::Close() {
  // The descriptor is cleared as it is closed, so a second call, or the destructor after it, does
  // nothing. buffer_ is kept.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace tarnhold::e2e
