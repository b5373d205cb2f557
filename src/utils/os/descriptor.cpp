#include "utils/os/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace tarnhold::os {

Error Descriptor::Close() {
  if (fd_ < 0) return Error();
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports EINTR; retrying
  // could close a descriptor that another thread has opened meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno);
  return Error();
}

}  // namespace tarnhold::os
