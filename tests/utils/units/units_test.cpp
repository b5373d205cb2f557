#include "utils/units/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tarnhold::units {
namespace {

TEST(WeightTest, Wording) {
  struct {
    std::int32_t ounces;
    std::string want;
  } cases[] = {
      {0, "nothing"},
      {1, "1oz"},
      {7, "7oz"},
      {8, "half a pound"},
      {9, "9oz"},
      {15, "15oz"},
      {16, "a pound"},
      {17, "1lb and 1oz"},
      // Below two pounds the ounces are kept, half a pound included.
      {24, "1lb and 8oz"},
      {31, "1lb and 15oz"},
      // From two pounds on: rounded to whole pounds, 8oz down, 9oz up.
      {32, "2lb"},
      {40, "2lb"},
      {41, "3lb"},
      {48, "3lb"},
      {56, "3lb"},
      {57, "4lb"},
      {72, "4lb"},
      {73, "5lb"},
      {16 * 10 + 8, "10lb"},
      {16 * 10 + 9, "11lb"},
      {std::numeric_limits<std::int32_t>::max(), "134217728lb"},
      // Negative weights: quotient and remainder both carry the sign, the
      // special words and the rounding apply to positive values only.
      {-1, "-1oz"},
      {-8, "-8oz"},
      {-16, "-1lb"},
      {-17, "-1lb and -1oz"},
      {-24, "-1lb and -8oz"},
      {-32, "-2lb"},
      {-40, "-2lb and -8oz"},
      {-41, "-2lb and -9oz"},
      {std::numeric_limits<std::int32_t>::min(), "-134217728lb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ounces);
    const Weight w(c.ounces);
    EXPECT_EQ(w.String(), c.want);
    EXPECT_EQ(w.Int(), c.ounces);
  }
}

TEST(WeightTest, DefaultIsNothing) {
  EXPECT_EQ(Weight().Int(), 0);
  EXPECT_EQ(Weight().String(), "nothing");
}

}  // namespace
}  // namespace tarnhold::units
