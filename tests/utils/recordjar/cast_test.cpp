#include "utils/recordjar/cast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnhold::recordjar {
namespace {

// Virtual and multiple bases put the target at a different distance from
// the source in each class.
struct Root {
  virtual ~Root() = default;
  int root = 0;
};
struct Target {
  virtual ~Target() = default;
  int target = 0;
};
struct Left : virtual Root {
  int left = 0;
};
struct Right : virtual Root, Target {
  int right = 0;
};
struct Both : Left, Right {
  int both = 0;
};
struct Other : virtual Root, virtual Target {
  int other = 0;
};
template <int N>
struct Many : Root, Target {
  int many[N] = {};
};
struct Plain : Root {};

// Every class, asked twice in a row (the second time remembered) and in
// turns with more classes than are remembered, is cast exactly as
// dynamic_cast casts it, failures too.
TEST(CachedCast, AgreesWithDynamicCastForEveryClass) {
  std::vector<std::unique_ptr<Root>> objects;
  objects.push_back(std::make_unique<Left>());
  objects.push_back(std::make_unique<Right>());
  objects.push_back(std::make_unique<Both>());
  objects.push_back(std::make_unique<Other>());
  objects.push_back(std::make_unique<Many<1>>());
  objects.push_back(std::make_unique<Many<2>>());
  objects.push_back(std::make_unique<Many<3>>());
  objects.push_back(std::make_unique<Plain>());
  objects.push_back(std::make_unique<Right>());
  for (int round = 0; round < 3; ++round) {
    for (const auto& o : objects) {
      EXPECT_EQ(CachedCast<Target>(o.get()), dynamic_cast<Target*>(o.get()));
      EXPECT_EQ(CachedCast<Target>(o.get()), dynamic_cast<Target*>(o.get()));
      const Root* c = o.get();
      EXPECT_EQ(CachedCast<const Target>(c), dynamic_cast<const Target*>(c));
    }
  }
  EXPECT_EQ(CachedCast<Target>(static_cast<Root*>(nullptr)), nullptr);
}

TEST(CachedCast, SharedPointerSharesOwnership) {
  std::shared_ptr<Root> both = std::make_shared<Both>();
  const std::shared_ptr<Target> target = CachedPointerCast<Target>(both);
  EXPECT_EQ(target.get(), dynamic_cast<Target*>(both.get()));
  EXPECT_EQ(both.use_count(), 2);
  EXPECT_EQ(CachedPointerCast<Target>(std::shared_ptr<Root>(std::make_shared<Plain>())), nullptr);
}

}  // namespace
}  // namespace tarnhold::recordjar
