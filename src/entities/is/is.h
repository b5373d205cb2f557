#pragma once

#include <string>

namespace tarnhold::is {

// Something with a display name.
class Nameable {
 public:
  virtual ~Nameable() = default;
  [[nodiscard]] virtual std::string Name() const = 0;
};

}  // namespace tarnhold::is
