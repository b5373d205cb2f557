#pragma once

// Weights: a signed 32-bit count of ounces with a fixed English wording.

#include <cstdint>
#include <string>

namespace tarnhold::units {

class Weight {
 public:
  constexpr Weight() = default;
  constexpr explicit Weight(std::int32_t ounces) : ounces_(ounces) {}
  // "nothing", "7oz", "half a pound", "a pound", "1lb and 8oz", "2lb", ...
  [[nodiscard]] std::string String() const;
  [[nodiscard]] constexpr std::int32_t Int() const { return ounces_; }

 private:
  std::int32_t ounces_ = 0;
};

}  // namespace tarnhold::units
