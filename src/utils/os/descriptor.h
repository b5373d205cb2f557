#pragma once

// Descriptor: the one owner of an open file descriptor (a file, a socket, a
// pipe). A closed Descriptor holds -1. Move-only; the descriptor is closed
// when its owner goes away unless Close or release came first.
//
// Thread safety: none of its own; the owner serialises the calls, and any
// use of get() by another thread must end before Close.

#include <utility>

#include "utils/error/error.h"

namespace tarnhold::os {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      (void)Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { (void)Close(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing; the Descriptor is closed afterwards.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor once; later calls do nothing and report no error.
  // The system's error, as its text, when close fails other than by EINTR.
  Error Close();

 private:
  int fd_ = -1;
};

}  // namespace tarnhold::os
