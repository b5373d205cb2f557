#pragma once

// Socket: the one owner of a socket's file descriptor. A closed socket holds
// -1. Move-only; the descriptor is closed when the owner goes away unless
// Close was called first.

#include <utility>

#include "utils/error/error.h"

namespace tarnhold::client {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      (void)Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { (void)Close(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes the descriptor once; later calls do nothing and report no error.
  Error Close();

 private:
  int fd_ = -1;
};

}  // namespace tarnhold::client
