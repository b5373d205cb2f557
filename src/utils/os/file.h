#pragma once

// Files: opening, reading and writing whole files through Descriptors, with
// every call that EINTR interrupts tried again. Errors name the operation
// and the path, then give the system's reason: "open <path>: <reason>",
// "read <path>: <reason>", "write <path>: <reason>".
//
// Thread safety: the functions keep no state; calls on different
// descriptors may run at once.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "utils/error/error.h"
#include "utils/os/descriptor.h"

namespace tarnhold::os {

// Calls `call` until it returns other than -1 with errno EINTR.
template <typename Call>
auto RetryOnEintr(Call&& call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// "<op> <path>: <the system's text for errnum>".
[[nodiscard]] Error PathError(std::string_view op, std::string_view path, int errnum);

struct OpenResult {
  Descriptor fd;   // closed (-1) on error
  Error err;       // "open <path>: <reason>"
  int errnum = 0;  // the system's error number, 0 on success
};

// Opens `path` with `flags` (O_CLOEXEC is always added) and, where `flags`
// creates the file, `mode`.
[[nodiscard]] OpenResult Open(const std::string& path, int flags, mode_t mode = 0);
// Creates `path`, which must not exist yet, for writing: never follows a
// symbolic link and never opens a file that is already there (EEXIST).
[[nodiscard]] OpenResult CreateNew(const std::string& path, mode_t mode);
// Opens `path` for writing as an empty regular file: creates it with `mode`
// (less the umask) when missing, else truncates the file that is there.
// Never follows a symbolic link at `path` ("open <path>: Too many levels of
// symbolic links"), never waits on a FIFO, and opens nothing but a regular
// file with no other hard link ("open <path>: not a regular file",
// "open <path>: the file has other links", errnum EINVAL and EMLINK); what
// it refuses is left as it was, and so is what a refused link points to.
[[nodiscard]] OpenResult ReplaceRegular(const std::string& path, mode_t mode);
// "/proc/self/fd/<fd>": a name by which this process opens again the very
// file that `fd` holds, whatever has become of its path since. For a
// library that takes only a file name.
[[nodiscard]] std::string DescriptorPath(const Descriptor& fd);

struct ReadAllResult {
  std::string content;    // empty on error or when too large
  Error err;              // "read <path>: <reason>"
  bool tooLarge = false;  // more than the limit was there to read
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Reads `fd` to its end; `path` names it in the error. Reading stops as soon
// as more than `limit` bytes have come, and the result is then tooLarge. A
// regular file no larger than `limit` is read into a string of its size.
[[nodiscard]] ReadAllResult ReadAll(const Descriptor& fd, const std::string& path,
                                    std::size_t limit = kNoLimit);

// The write(2) to use: the system's own, or a stand-in of a test.
using WriteCall = std::function<ssize_t(int fd, const void* buf, std::size_t count)>;

// Writes every byte of `bytes` to `fd`, in as many calls as it takes; `path`
// names it in the error. A call that writes nothing gives
// "write <path>: short write".
[[nodiscard]] Error WriteAll(int fd, const std::string& path, std::string_view bytes);
[[nodiscard]] Error WriteAll(int fd, const std::string& path, std::string_view bytes,
                             const WriteCall& write);

}  // namespace tarnhold::os
