#pragma once

// Error: the failure value that operations return beside their result. An
// empty Error means "no error". Errors made once and shared (BadCredentials,
// BadPlayerFile) are compared by identity with Is, never by their text.
//
// Thread safety: an Error is immutable; copies may be used from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "utils/format/format.h"

namespace tarnhold {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : detail_(std::make_shared<const Detail>(Detail{std::move(message)})) {}

  // The text of the C library's error number, as the platform words it.
  [[nodiscard]] static Error FromErrno(int errnum);

  [[nodiscard]] explicit operator bool() const { return detail_ != nullptr; }
  [[nodiscard]] bool ok() const { return detail_ == nullptr; }
  // The message; empty for no error.
  [[nodiscard]] const std::string& message() const;
  // True when both are the very same error value (or both are no error).
  [[nodiscard]] bool Is(const Error& other) const { return detail_ == other.detail_; }

 private:
  struct Detail {
    std::string message;
  };
  std::shared_ptr<const Detail> detail_;
};

inline format::Object FormatValue(const Error& e) {
  return format::Object{"error", e.ok() ? "<nil>" : e.message(), ""};
}

}  // namespace tarnhold
