#pragma once

// Socket: a connected stream socket (TCP, or a local one) that owns its
// descriptor. Receiving and sending never wait, whatever the descriptor's
// own mode: each call takes or gives what the system has at once and says
// whether the rest must wait for the socket to be ready. Closed once, on
// Close or when it goes away; a closed Socket holds descriptor -1.
//
// Thread safety: none of its own, as for Descriptor; the owner serialises
// the calls that may close it against every other use.

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error/error.h"
#include "utils/os/descriptor.h"

namespace tarnhold::os {

// How a Recv or a Send ended.
enum class IoStatus {
  kDone,        // Recv: bytes came; Send: the socket took every byte
  kWouldBlock,  // nothing more now: wait until the socket is ready
  kClosed,      // Recv only: the peer ended its stream
  kFailed,      // the connection failed: see err
};

struct IoResult {
  std::size_t n = 0;  // the bytes received or sent, also before a failure
  IoStatus status = IoStatus::kDone;
  Error err;  // kFailed: the system's text, "Connection reset by peer"
};

// What a socket is bound and connected to, in the text form of AddressText.
struct SocketNames {
  bool local = false;  // a local (AF_UNIX) socket
  std::string self;    // empty when the system cannot tell
  std::string peer;    // empty when the system cannot tell (a peer gone)
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(Descriptor fd) : fd_(std::move(fd)) {}

  // The descriptor, for an event loop to wait on; -1 once closed.
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] bool valid() const { return fd_.valid(); }

  [[nodiscard]] SocketNames Names() const;

  // Receives at most `size` bytes into `buf`, in one call. n > 0 with
  // kDone; kWouldBlock when nothing waits; kClosed at the end of the peer's
  // stream.
  [[nodiscard]] IoResult Recv(char* buf, std::size_t size);
  // Sends as much of `bytes` as the socket takes now; kWouldBlock when it
  // took less than all. A peer gone raises no SIGPIPE: it is kFailed ("Broken
  // pipe"), and so is a call that takes no byte.
  [[nodiscard]] IoResult Send(std::string_view bytes);

  // Ends the sending side: the peer reads the end of the stream once it has
  // read what was sent before.
  Error ShutdownWrite();
  // The bytes sent that the peer has not acknowledged yet (SIOCOUTQ); 0
  // when the system cannot tell.
  [[nodiscard]] std::size_t Unsent() const;

  // Options; a socket that refuses one works on without it, so callers may
  // ignore the error.
  Error SetKeepAlive(bool on);
  Error SetNoDelay(bool on);
  // On: closing discards what is not sent yet and resets the connection
  // (linger on, 0 seconds). Off: closing returns at once and the system
  // still sends what is left, then the end of the stream (linger off).
  Error SetResetOnClose(bool on);
  Error SetSendBuffer(int bytes);
  Error SetReceiveBuffer(int bytes);

  // Closes the socket once, as Descriptor::Close.
  Error Close() { return fd_.Close(); }

 private:
  Descriptor fd_;
};

}  // namespace tarnhold::os
