// tarnhold-load: plays many users against a running server over TCP, the
// way telnet clients would, and measures it against a floor of its own (a
// line-echo server in a thread of this process) with the same clients in
// the same run. See --help.
//
// The command line is read in load/options, the clients played in
// load/phase, the figures printed by load/report.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "load/floor.h"
#include "load/options.h"
#include "load/phase.h"
#include "load/report.h"
#include "load/result.h"
#include "load/world.h"
#include "utils/os/descriptor.h"

namespace tarnhold::load {
namespace {

// A port of 127.0.0.1 that is free now: the system picks it for a socket
// that is closed again at once. 0 when it cannot.
int freePort() {
  const os::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

int printFreePort() {
  const int port = freePort();
  if (port == 0) {
    std::perror("tarnhold-load: no free port");
    return 1;
  }
  std::printf("%d\n", port);
  return 0;
}

int writeWorld(const Command& c) {
  WorldShape shape;
  shape.locations = c.world;
  shape.starts = c.starts;
  shape.port = c.options.port > 0 ? c.options.port : 4001;
  const std::string err = WriteWorld(c.dir, shape);
  if (!err.empty()) {
    std::fprintf(stderr, "tarnhold-load: %s\n", err.c_str());
    return 1;
  }
  std::printf("wrote %ld locations and %ld items to %s\n", c.world, 2 * c.world, c.dir.c_str());
  return 0;
}

void raiseFileLimit(std::size_t needed) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // Raising the hard limit takes privilege. When that is refused, or not needed, the soft limit
  // goes up to the hard one, which any process may do; if that is still too low, the sockets
  // beyond it fail and are counted as errors.
  if (lim.rlim_max < needed) {
    rlimit want{needed, needed};
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return;
  }
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// The floor as the run asks for it, its replies of the server's mean size
// unless --reply-size gives one (400 bytes when the server gave none).
Floor::Shape floorShape(const Options& o, const Result& server) {
  std::size_t size = o.replySize;
  if (size == 0) size = server.measured > 0 ? server.replyBytes / server.measured : 400;
  Floor::Shape shape;
  shape.mode = o.broadcast ? Floor::Mode::kFanOut : Floor::Mode::kEcho;
  shape.replySize = size;
  shape.threads = o.floorThreads > 0     ? o.floorThreads
                  : !o.floorCpus.empty() ? static_cast<int>(o.floorCpus.size())
                                         : o.threads;
  shape.room = o.floorRoom;
  shape.cpus = o.floorCpus;
  return shape;
}

// The server's phase, then the floor's, then the report. The exit status:
// 0 for a clean run, 1 for one with errors or a floor that did not start.
int run(const Options& o) {
  // The floor holds the other end of every connection in this process too.
  raiseFileLimit(2 * static_cast<std::size_t>(o.clients) + 256);
  Result server;
  Result floor;
  if (o.port > 0) server = RunPhases(o, Target::kServer, o.port, {});
  if (o.floor) {
    Floor f(floorShape(o, server));
    const std::string err = f.Start();
    if (!err.empty()) {
      std::fprintf(stderr, "tarnhold-load: floor: %s\n", err.c_str());
      return 1;
    }
    floor = RunPhases(o, Target::kFloor, f.Port(), f.Tids());
  }
  std::fputs(TextReport(o, server, floor).c_str(), stdout);
  if (o.json) std::printf("%s\n", JsonReport(o, server, floor).c_str());
  std::fflush(stdout);
  return Clean(o, server, floor) ? 0 : 1;
}

}  // namespace
}  // namespace tarnhold::load

int main(int argc, char** argv) {
  using namespace tarnhold::load;
  const Command c = ParseCommand(argc, argv);
  switch (c.action) {
    case Action::kBad:
      std::fprintf(stderr, "tarnhold-load: %s (see --help)\n", c.error.c_str());
      return 2;
    case Action::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case Action::kFreePort:
      return printFreePort();
    case Action::kWorld:
      return writeWorld(c);
    case Action::kRun:
      break;
  }
  return run(c.options);
}
