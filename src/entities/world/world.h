#pragma once

// World: the listener. Genesis resolves host:port, listens there and hands
// every accepted connection to a client running on a detached thread of its
// own, until the listening socket itself fails.
//
// Thread safety: a World is used only by the thread that calls Genesis; it
// shares nothing with the connection threads it starts.

#include <cstddef>
#include <string>

namespace tarnhold::world {

// The stack each thread gets unless it asks for another size. One thread
// per connection: at this size 10,000 connections reserve 2.5 GiB of
// address space, of which only the touched pages cost memory. Sanitizer
// builds need more: their per-thread state lives in the thread's static
// TLS, which is carved out of the stack and alone exceeds the small size.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kThreadStackSize = 8 * 1024 * 1024;
#else
inline constexpr std::size_t kThreadStackSize = 256 * 1024;
#endif

struct World {
  // An address or host name. Empty listens on every local address, IPv4
  // and IPv6, and the address is then logged as :port.
  std::string host;
  std::string port;  // passed to address resolution as it is; empty is any free port

  // Listens and accepts for the life of the server. Returns only when the
  // address does not resolve, the socket cannot be opened, or the listening
  // socket fails; each case is logged.
  void Genesis();
};

// Raises the soft limit of open files to the hard limit, so that the number
// of connections is bounded by what the system allows, not by the default
// of 1024.
void RaiseFileLimit();

// Makes `bytes` the stack size of every thread created from now on without
// a size of its own (std::thread among them).
void SetDefaultThreadStackSize(std::size_t bytes);

}  // namespace tarnhold::world
