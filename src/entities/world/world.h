#pragma once

// World: the listener. Genesis starts the pool of workers (the first time),
// resolves host:port, listens there and hands every accepted connection to
// one of the workers (client::Workers), until the operator asks the server
// to stop or the listening socket itself fails.
//
// Thread safety: a World is used only by the thread that calls Genesis; it
// shares nothing with the workers but the connections it hands them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/error/error.h"

namespace tarnhold::world {

// The stack each thread gets unless it asks for another size: the workers
// run the commands on it, as the threads of the connections did before
// them, with room to spare. Sanitizer
// builds need more: their per-thread state lives in the thread's static
// TLS, which is carved out of the stack and alone exceeds the small size.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kThreadStackSize = 8 * 1024 * 1024;
#else
inline constexpr std::size_t kThreadStackSize = 256 * 1024;
#endif

// The TCP port that a listen.port value names, or why it names none.
struct Port {
  uint16_t number = 0;
  Error err;  // names the bad value
};

// The port `text` names: empty is 0 (any free port); a decimal number from
// 0 to 65535, leading zeros allowed; or a TCP service name the resolver
// knows ("telnet"). Anything else is an error that quotes the value:
// `port "99999" out of range 0-65535`, or for a value that is no number,
// `unknown port "nosuchservice": not a number from 0 to 65535 or a TCP
// service name`.
[[nodiscard]] Port ParsePort(const std::string& text);

struct World {
  // An address or host name. Empty listens on every local address, IPv4
  // and IPv6, and the address is then logged as :port.
  std::string host;
  std::string port;  // a listen.port value, read by ParsePort
  // A web.port value: when not empty, web connections (HTTP, then the game
  // over a WebSocket) are accepted on host:webPort as well, and logged as
  // "Accepting web connections on: %s"; its errors are those of port.
  std::string webPort = {};

  // Listens and accepts until `stop` becomes readable (the operator asked
  // the server to stop; see StopSignals), or until listening fails. `stop`
  // is borrowed; -1 waits for no request. The listening socket is closed on
  // return, so that no connection is accepted any more.
  //
  // Returns no error after a requested stop. Otherwise returns the error it
  // logged: "Error resolving local address: %s" when the address or the
  // port names nothing, "Error setting up listener: %s" when the socket
  // cannot be opened, "Error accepting connection: %s" when the listening
  // socket itself fails. A failed accept that concerns one connection only
  // (out of descriptors, a connection aborted before it was taken) is
  // logged and waited out, with a back-off that a stop request cuts short.
  [[nodiscard]] Error Genesis(int stop = -1);
};

// Raises the soft limit of open files to the hard limit, so that the number
// of connections is bounded by what the system allows, not by the default
// of 1024.
void RaiseFileLimit();

// Makes `bytes` the stack size of every thread created from now on without
// a size of its own (std::thread among them).
void SetDefaultThreadStackSize(std::size_t bytes);

}  // namespace tarnhold::world
