#include "entities/location/start.h"

#include <mutex>
#include <random>
#include <vector>

#include "utils/sync/no_destructor.h"

namespace tarnhold::location {

namespace {

// Written only while the world loads; read freely afterwards. Never
// destroyed: connection threads pick from it until the process ends.
std::vector<Ptr>& start() {
  static sync::NoDestructor<std::vector<Ptr>> list;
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
  static sync::NoDestructor<std::mutex> mu;
  static sync::NoDestructor<std::mt19937_64> rng(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  std::lock_guard<std::mutex> lock(*mu);
  return list[pick(*rng)];
}

int StartCount() { return static_cast<int>(start().size()); }

}  // namespace tarnhold::location
