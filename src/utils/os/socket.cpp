#include "utils/os/socket.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "utils/os/address.h"
#include "utils/os/file.h"

namespace tarnhold::os {

namespace {

Error setOption(int fd, int level, int name, const void* value, socklen_t len) {
  if (::setsockopt(fd, level, name, value, len) != 0) return Error::FromErrno(errno);
  return Error();
}

Error setFlag(int fd, int level, int name, bool on) {
  const int value = on ? 1 : 0;
  return setOption(fd, level, name, &value, sizeof value);
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

SocketNames Socket::Names() const {
  SocketNames names;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    names.local = ss.ss_family == AF_UNIX;
    names.self = AddressText(reinterpret_cast<const sockaddr*>(&ss), len);
  }
  ss = {};
  len = sizeof ss;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    names.peer = AddressText(reinterpret_cast<const sockaddr*>(&ss), len);
  }
  return names;
}

IoResult Socket::Recv(char* buf, std::size_t size) {
  const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.get(), buf, size, MSG_DONTWAIT); });
  if (n > 0) return {static_cast<std::size_t>(n), IoStatus::kDone, {}};
  if (n == 0) return {0, IoStatus::kClosed, {}};
  if (wouldBlock(errno)) return {0, IoStatus::kWouldBlock, {}};
  return {0, IoStatus::kFailed, Error::FromErrno(errno)};
}

IoResult Socket::Send(std::string_view bytes) {
  IoResult r;
  while (r.n < bytes.size()) {
    const ssize_t n = RetryOnEintr([&] {
      return ::send(fd_.get(), bytes.data() + r.n, bytes.size() - r.n, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    if (n > 0) {
      r.n += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && wouldBlock(errno)) {
      r.status = IoStatus::kWouldBlock;
      return r;
    }
    r.status = IoStatus::kFailed;
    r.err = Error::FromErrno(n < 0 ? errno : EPIPE);
    return r;
  }
  return r;
}

Error Socket::ShutdownWrite() {
  if (::shutdown(fd_.get(), SHUT_WR) != 0) return Error::FromErrno(errno);
  return Error();
}

std::size_t Socket::Unsent() const {
  int unsent = 0;
  if (::ioctl(fd_.get(), SIOCOUTQ, &unsent) != 0 || unsent <= 0) return 0;
  return static_cast<std::size_t>(unsent);
}

Error Socket::SetKeepAlive(bool on) { return setFlag(fd_.get(), SOL_SOCKET, SO_KEEPALIVE, on); }

Error Socket::SetNoDelay(bool on) { return setFlag(fd_.get(), IPPROTO_TCP, TCP_NODELAY, on); }

Error Socket::SetResetOnClose(bool on) {
  const linger l{on ? 1 : 0, 0};
  return setOption(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

Error Socket::SetSendBuffer(int bytes) {
  return setOption(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

Error Socket::SetReceiveBuffer(int bytes) {
  return setOption(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace tarnhold::os
