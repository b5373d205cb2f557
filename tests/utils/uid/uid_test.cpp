#include "utils/uid/uid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarnhold::uid {
namespace {

// Taken before any test runs, so it is the first identifier of the process
// whatever tests are selected or repeated.
const UID kFirstTaken = Next();

TEST(UidTest, FirstIdentifierIsOne) { EXPECT_EQ(kFirstTaken, 1u); }

TEST(UidTest, TakesInARowAreConsecutive) {
  const UID a = Next();
  const UID b = Next();
  const UID c = Next();
  EXPECT_NE(a, 0u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
}

TEST(UidTest, ConcurrentTakesAreDistinctAndLeaveNoGap) {
  constexpr int kThreads = 8;
  constexpr int kTakes = 10000;
  std::vector<std::vector<UID>> taken(kThreads);
  {
    std::vector<std::jthread> threads;
    for (auto& mine : taken) {
      threads.emplace_back([&mine] {
        mine.reserve(kTakes);
        for (int i = 0; i < kTakes; ++i) mine.push_back(Next());
      });
    }
  }

  std::vector<UID> all;
  for (const auto& mine : taken) {
    // Each thread sees its own takes in increasing order.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    EXPECT_EQ(std::adjacent_find(mine.begin(), mine.end()), mine.end());
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kTakes));
  // Nobody else takes identifiers meanwhile, so together the threads got
  // one unbroken run of values, each exactly once.
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_EQ(all[i], all[i - 1] + 1) << "at " << i;
  }
  EXPECT_NE(all.front(), 0u);
}

}  // namespace
}  // namespace tarnhold::uid
