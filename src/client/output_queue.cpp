#include "client/output_queue.h"

#include <algorithm>
#include <cstring>

namespace tarnhold::client {

void OutputQueue::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t needed = size() + bytes.size();
  if (needed > capacity_) {
    // Doubling, capped by the limit but never below what must fit. The new
    // buffer is exactly this size: no allocator's growth rule on top.
    const std::size_t grown = std::min(std::max(2 * capacity_, kKeep), limit_);
    const std::size_t capacity = std::max(needed, grown);
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (!empty()) std::memcpy(data.get(), data_.get() + head_, size());
    end_ = size();
    head_ = 0;
    data_ = std::move(data);
    capacity_ = capacity;
  } else if (head_ > 0 && (end_ + bytes.size() > capacity_ || head_ >= end_ / 2)) {
    std::memmove(data_.get(), data_.get() + head_, size());
    end_ = size();
    head_ = 0;
  }
  std::memcpy(data_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

std::size_t OutputQueue::Consume(std::size_t n) {
  head_ += n;
  if (!empty()) return 0;
  if (capacity_ > kKeep) return Release();
  head_ = end_ = 0;
  return 0;
}

std::size_t OutputQueue::Release() {
  const std::size_t freed = capacity_;
  data_.reset();
  capacity_ = head_ = end_ = 0;
  return freed;
}

}  // namespace tarnhold::client
