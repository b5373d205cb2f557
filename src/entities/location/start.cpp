#include "entities/location/start.h"

#include <mutex>
#include <random>
#include <vector>

namespace tarnhold::location {

namespace {

// Written only while the world loads; read freely afterwards.
std::vector<Ptr>& start() {
  static auto* list = new std::vector<Ptr>;
  return *list;
}

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("start", std::make_shared<Start>());
  return true;
}();

}  // namespace

void Start::Unmarshal(recordjar::Decoder& d) {
  Basic::Unmarshal(d);
  start().push_back(SelfLocation());
}

std::shared_ptr<recordjar::Unmarshaler> Start::New() const { return std::make_shared<Start>(); }

Ptr GetStart() {
  const auto& list = start();
  if (list.empty()) return nullptr;
  // One generator for the process, behind its own lock: a generator per
  // thread would cost every one of thousands of connection threads its state.
  static std::mutex* mu = new std::mutex;
  static std::mt19937_64* rng = new std::mt19937_64(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  std::lock_guard<std::mutex> lock(*mu);
  return list[pick(*rng)];
}

int StartCount() { return static_cast<int>(start().size()); }

}  // namespace tarnhold::location
