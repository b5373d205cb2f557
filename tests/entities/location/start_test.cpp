#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "entities/location/location.h"
#include "support/world_fixture.h"

namespace tarnhold::location {
namespace {

using fixture::Find;
using fixture::LoadJar;

// The start list only grows and belongs to the whole process, so the cases
// build on each other in one test: none, then one, then three.
TEST(GetStart, DrawsUniformlyFromTheStartLocationsLoaded) {
  ASSERT_EQ(StartCount(), 0);
  EXPECT_EQ(GetStart(), nullptr);

  const recordjar::Refs first =
      LoadJar("Type: basic\nRef: HALL\nName: Hall\n%%\nType: start\nRef: GATE\nName: Gate\n%%\n");
  ASSERT_EQ(StartCount(), 1);
  const auto gate = Find<Start>(first, "GATE");
  ASSERT_NE(gate, nullptr);
  for (int i = 0; i < 20; ++i) {
    const Ptr got = GetStart();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->IsAlso(*gate));
  }

  const recordjar::Refs more =
      LoadJar("Type: start\nRef: INN\nName: Inn\n%%\nType: START\nRef: QUAY\nName: Quay\n%%\n");
  ASSERT_EQ(StartCount(), 3);

  // Drawn from several threads at once; the counts are only summed at the end.
  constexpr int kThreads = 3;
  constexpr int kDraws = 1000;
  std::vector<std::map<uid::UID, int>> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < kDraws; ++i) {
        const Ptr got = GetStart();
        ++counts[t][got ? got->UniqueId() : 0];
      }
    });
  }
  for (auto& t : threads) t.join();
  std::map<uid::UID, int> total;
  for (const auto& c : counts) {
    for (const auto& [id, n] : c) total[id] += n;
  }

  const uid::UID want[] = {gate->UniqueId(), Find<Start>(more, "INN")->UniqueId(),
                           Find<Start>(more, "QUAY")->UniqueId()};
  EXPECT_EQ(total.size(), 3u);
  // Expected 1000 each; the standard deviation is about 26.
  for (const uid::UID id : want) {
    SCOPED_TRACE(id);
    EXPECT_GT(total[id], 800);
    EXPECT_LT(total[id], 1200);
  }
}

}  // namespace
}  // namespace tarnhold::location
