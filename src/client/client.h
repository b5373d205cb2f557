#pragma once

// Client: one accepted connection for its whole life. It reads the peer's
// bytes, cuts them into lines for the connection's driver, and is the only
// way text reaches the peer: every message passes through Send, which adds
// the colour reset and the prompt, formats, colourises, folds and writes it.
// When the dialogue ends, the peer goes away or stays silent too long, the
// client logs the driver out, says goodbye where it can, closes the socket
// and logs how the connection ended.
//
// A client is shared: its connection thread holds it, and so do its driver
// and, in the game, its player, through which other connections' threads
// send to it. It stays valid until the last holder lets go; once the socket
// is closed, a Send records an error and writes nothing.
//
// Thread safety: Send, Prompt and String may be called from any thread.
// Run (and so Spawn) and Echo are the connection's own thread. Lock order:
// the write lock comes after every lock of the world (accounts, locations,
// the player list); the bail and prompt locks are held only for an instant,
// with nothing taken under them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/socket.h"
#include "client/telnet.h"
#include "utils/error/error.h"
#include "utils/format/format.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace tarnhold::driver {
class Driver;
}  // namespace tarnhold::driver

namespace tarnhold::client {

struct Options {
  // A read that sees no byte for this long ends the connection as idle.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(600);
  // The time one Send may take to write its whole message.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // The peer's address as the listener accepted it (ip:port). Used when the
  // socket can no longer tell it, as after a peer that reset at once.
  std::string peer = {};
  // Telnet option negotiation: offers at connection, echo switched off for
  // passwords, marked prompts, the window width as the fold width.
  bool negotiate = false;
};

class Client final : public sender::Interface,
                     public std::enable_shared_from_this<Client> {
  struct token {
    explicit token() = default;
  };

 public:
  // Runs the connection `conn` from the first byte to the close, in the
  // calling thread. The same as New(conn, options)->Run().
  static void Spawn(Socket conn, Options options = {});

  // A client for `conn`, with its socket options set. For callers that keep
  // the client beyond the end of its connection.
  [[nodiscard]] static std::shared_ptr<Client> New(Socket conn,
                                                   Options options = {});
  // Runs the connection to its end and closes the socket.
  // REQUIRES: called once, from the connection's own thread.
  void Run();

  std::string Prompt(std::string newPrompt) override;
  void Send(std::string_view format, const format::Values& any) override;
  void Echo(bool on) override;
  // The peer's address as ip:port ("[ip]:port" for IPv6); "unix" for an
  // unnamed local socket.
  [[nodiscard]] std::string String() const override;

  Client(Socket conn, Options options, token);  // use New

 private:
  // The most bytes taken from the socket by one read.
  static constexpr std::size_t kReadSize = 1024;

  struct readResult {
    std::size_t n = 0;      // bytes read; 0 with an error
    Error err;              // end of stream, a failed read or the deadline
    bool timedOut = false;  // no byte arrived before the deadline
  };

  [[nodiscard]] bool isBailing();
  void bailing(Error err);
  [[nodiscard]] Error bailed();

  void receiver();
  // Acts on what the peer's bytes meant, in order.
  void dispatch(driver::Driver& d, const Telnet::Events& events);
  // One read of at most `len` bytes into `p`, with the idle deadline
  // counted from now.
  readResult read(char* p, std::size_t len);
  // Writes `bytes` as they are, whole, unless the connection is bailing.
  void write(std::string_view bytes) EXCLUDES(writeMu_);
  // Writes all of `data` within the write deadline.
  Error writeAll(std::string_view data) REQUIRES(writeMu_);
  // An error in the form "read tcp 127.0.0.1:4001->127.0.0.1:5555: detail".
  [[nodiscard]] Error opError(std::string_view op,
                              std::string_view detail) const;
  [[nodiscard]] std::string prompt() const;

  const Options options_;
  std::string network_;  // "tcp" or "unix"; set by the constructor only
  std::string local_;    // the addresses, set by the constructor only
  std::string remote_;

  mutable sync::Mutex bailMu_;
  Error bail_ GUARDED_BY(bailMu_);  // the first error, never replaced

  // The protocol state; its Start, Receive and Echo are used by the
  // connection's own thread only, the rest from any thread.
  Telnet telnet_;

  mutable sync::Mutex promptMu_;
  std::string prompt_ GUARDED_BY(promptMu_);

  // Serialises whole Sends and the close; last in the lock order.
  sync::Mutex writeMu_;
  // Written to and closed only with writeMu_ held; closed (descriptor -1)
  // once Run has ended. The connection's own thread reads from it without
  // the lock, since no other thread ever closes it.
  Socket conn_;
};

}  // namespace tarnhold::client
