#include "utils/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tarnhold::os {

namespace {

OpenResult openRetrying(const std::string& path, int flags, mode_t mode) {
  OpenResult r;
  r.fd = Descriptor(RetryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
  if (!r.fd.valid()) {
    // errno is saved first, because building the message could change it.
    r.errnum = errno;
    r.err = PathError("open", path, r.errnum);
  }
  return r;
}

}  // namespace

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += Error::FromErrno(errnum).message();
  return Error(std::move(message));
}

OpenResult Open(const std::string& path, int flags, mode_t mode) {
  return openRetrying(path, flags, mode);
}

OpenResult CreateNew(const std::string& path, mode_t mode) {
  return openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

OpenResult ReplaceRegular(const std::string& path, mode_t mode) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
  // waiting for one; O_NOCTTY: a terminal never becomes ours. No O_TRUNC,
  // which would empty the file before it is known to be one of ours.
  OpenResult r = openRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (!r.fd.valid()) return r;
  auto refuse = [&](int errnum, Error err) {
    (void)r.fd.Close();
    r.errnum = errnum;
    r.err = std::move(err);
    return std::move(r);
  };
  struct stat st {};
  if (::fstat(r.fd.get(), &st) != 0) return refuse(errno, PathError("open", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return refuse(EINVAL, Error("open " + path + ": not a regular file"));
  }
  // Another name for the same file (a hard link planted at `path`) would
  // have it emptied and written through this one.
  if (st.st_nlink > 1) return refuse(EMLINK, Error("open " + path + ": the file has other links"));
  if (RetryOnEintr([&] { return ::ftruncate(r.fd.get(), 0); }) != 0) {
    return refuse(errno, PathError("truncate", path, errno));
  }
  return r;
}

std::string DescriptorPath(const Descriptor& fd) {
  return "/proc/self/fd/" + std::to_string(fd.get());
}

ReadAllResult ReadAll(const Descriptor& fd, const std::string& path, std::size_t limit) {
  ReadAllResult r;
  auto failed = [&](int errnum) {
    r.content.clear();
    r.err = PathError("read", path, errnum);
    return std::move(r);
  };
  // A regular file within the limit is first read into a string of its
  // size, in reads as large as what is left of it, rather than through a
  // small buffer into a string that grows. Reading goes on to the end all
  // the same, so a file that grows or shrinks meanwhile gives all it held.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) <= limit) {
    const auto size = static_cast<std::size_t>(st.st_size);
    r.content.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n =
          RetryOnEintr([&] { return ::read(fd.get(), r.content.data() + got, size - got); });
      if (n < 0) return failed(errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    r.content.resize(got);
    if (got < size) return r;
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return failed(errno);
    if (n == 0) return r;
    r.content.append(buf, static_cast<std::size_t>(n));
    if (r.content.size() > limit) {
      r.content.clear();
      r.tooLarge = true;
      return r;
    }
  }
}

Error WriteAll(int fd, const std::string& path, std::string_view bytes) {
  return WriteAll(fd, path, bytes, [](int to, const void* buf, std::size_t count) {
    return ::write(to, buf, count);
  });
}

Error WriteAll(int fd, const std::string& path, std::string_view bytes, const WriteCall& write) {
  while (!bytes.empty()) {
    const ssize_t n = RetryOnEintr([&] { return write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return PathError("write", path, errno);
    // Without this return a call that keeps accepting nothing would loop forever.
    if (n == 0) return Error("write " + path + ": short write");
    // After a partial write only the rest is offered again: if 4 of 10 bytes were taken, the next
    // call gets 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace tarnhold::os
