#pragma once

// OutputQueue: the bytes of one connection's output that its peer has not
// taken yet, in order, in one buffer of its own. The buffer grows by
// doubling, but never past the queue's limit nor past what it must hold,
// so a queue filled to its limit holds no more memory than the limit (a
// message bigger than the whole limit, which the client never queues,
// would get a buffer of its own size). What the peer took is dropped from
// the front before the buffer grows, or once it is half the buffer; an
// emptied queue keeps a buffer only while it is small.
//
// Thread safety: none; the client guards its queue with its output lock.

#include <cstddef>
#include <memory>
#include <string_view>

namespace tarnhold::client {

class OutputQueue {
 public:
  // An emptied queue keeps a buffer of at most this many bytes.
  static constexpr std::size_t kKeep = 4096;

  explicit OutputQueue(std::size_t limit) : limit_(limit) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Adds `bytes` at the end.
  void Append(std::string_view bytes);
  // The bytes not taken yet, from the oldest.
  [[nodiscard]] std::string_view Front() const { return {data_.get() + head_, size()}; }
  // Drops the first `n` bytes. Returns the bytes of buffer freed: when the
  // queue empties, a buffer bigger than kKeep is given back.
  // REQUIRES: n <= size().
  std::size_t Consume(std::size_t n);
  // Empties the queue and frees its buffer; returns the bytes freed.
  std::size_t Release();

  [[nodiscard]] std::size_t size() const { return end_ - head_; }
  [[nodiscard]] bool empty() const { return end_ == head_; }
  // The bytes of memory the buffer holds.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t limit_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // the first byte not taken
  std::size_t end_ = 0;   // one past the last byte queued
};

}  // namespace tarnhold::client
