#pragma once

// End-to-end helpers: a Tarnhold server process running from a temporary
// directory of its own, and TCP connections to it over 127.0.0.1.
//
// Every wait has a deadline. A wait that runs out fails the current test
// (through ADD_FAILURE) instead of blocking it. The server process is
// killed and reaped, and its directory removed, when the Server goes away,
// whatever way the test ends.
//
// Thread safety: a Server's log may be read from any thread; everything
// else, and each Connection, belongs to the thread that made it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

struct ServerOptions {
  // Properties of config.trj, over these defaults: listen.address
  // 127.0.0.1, listen.port (a free loopback port), mem.profile.rate 524288,
  // stats.rate 0 (statistics off), data.dir ".", account.id.min 10,
  // account.password.min 10. A key mapped to nullopt is left out.
  std::map<std::string, std::optional<std::string>> config;
  // Further files by path relative to the working directory (which is also
  // the configuration directory), e.g. {"zones/start.trj", "..."}.
  std::map<std::string, std::string> files;
  // Makes the "players" folder in the data directory.
  bool playersDir = true;
  // When not 0, the hard and soft limit of the server's open files.
  int maxFiles = 0;
  // Waits in the constructor until the server accepts connections.
  bool waitUntilListening = true;
  // The server's command-line arguments, after the program's path.
  std::vector<std::string> args;
  Millis startTimeout = 10s;
#ifdef TARNHOLD_BINARY
  std::string binary = TARNHOLD_BINARY;
#else
  std::string binary;
#endif
};

// The message of a log line: what follows "YYYY/MM/DD HH:MM:SS file:line: ",
// or the whole line if it has no such prefix.
[[nodiscard]] std::string_view LogMessage(std::string_view line);

// How many of `lines` hold `needle`.
[[nodiscard]] std::size_t CountHolding(const std::vector<std::string>& lines,
                                       std::string_view needle);
// The position of the first of `lines` that holds `needle`; lines.size() if
// none does.
[[nodiscard]] std::size_t IndexHolding(const std::vector<std::string>& lines,
                                       std::string_view needle);

// The content of the file at `path`; empty if it cannot be read.
[[nodiscard]] std::string ReadFile(const std::string& path);

// A port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] int FreePort();

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The process runs and, if asked for, logged that it accepts connections.
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The working directory, absolute and without a trailing separator.
  [[nodiscard]] const std::string& dir() const { return dir_; }

  // Sends `sig` to the server process; false if it has ended and been
  // reaped, or the signal cannot be sent.
  bool Signal(int sig);

  // What the server wrote to standard output so far (the log goes to
  // standard error).
  [[nodiscard]] std::string Output() const;
  // Everything logged so far, as whole lines, and the same without the
  // date and source prefix.
  [[nodiscard]] std::vector<std::string> LogLines() const;
  [[nodiscard]] std::vector<std::string> LogMessages() const;
  // Waits until at least `count` lines of the log hold `needle`.
  bool WaitForLog(std::string_view needle, Millis timeout = 5s, std::size_t count = 1) const;
  // Waits for the process to end; its exit status, or nullopt if it is still
  // running at the deadline or was ended by a signal.
  std::optional<int> WaitForExit(Millis timeout = 5s);

 private:
  enum class startResult { kListening, kPortTaken, kFailed };
  // Writes the configuration and starts the process (killing one started
  // before); false, with a test failure, if it cannot be started.
  bool spawn(const ServerOptions& options);
  startResult awaitListening(Millis timeout);

  std::string dir_;
  std::string logPath_;
  std::string outPath_;
  int port_ = 0;
  pid_t pid_ = -1;  // -1 once reaped
  bool started_ = false;
};

// One TCP connection to 127.0.0.1:port; closed when it goes away.
class Connection {
 public:
  // `receiveBuffer`, when not 0, is the size asked for this end's receive
  // buffer (the system makes it at least about 2 KiB).
  explicit Connection(int port, Millis timeout = 5s, int receiveBuffer = 0);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // This end's port, by which the server's log names the connection.
  [[nodiscard]] int localPort() const { return localPort_; }
  // "127.0.0.1:<localPort>", as the server prints this peer.
  [[nodiscard]] std::string peerName() const;

  // Everything received up to and including the first `needle`; the rest
  // stays for the next read. Fails the test if the needle has not come by
  // the deadline or the connection ends first, and then returns (and drops)
  // what was received.
  std::string ReadUntil(std::string_view needle, Millis timeout = 5s);
  // Everything received until the deadline or the end of the connection.
  std::string ReadAvailable(Millis timeout);
  // Writes all of `bytes`; fails the test if that cannot be done in time.
  void Send(std::string_view bytes, Millis timeout = 5s);
  // Waits for the server to end the connection, keeping what arrives before.
  bool WaitClosed(Millis timeout = 5s);
  void Close();

 private:
  enum class fillResult { kData, kTimeout, kClosed };
  // One receive into buffer_, waiting at most until `deadline`.
  fillResult fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int localPort_ = 0;
  bool peerClosed_ = false;
  std::string buffer_;  // received, not yet returned
};

// `bytes` with escapes for what does not print, for failure messages.
[[nodiscard]] std::string Printable(std::string_view bytes);

}  // namespace tarnhold::e2e
