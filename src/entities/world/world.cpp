#include "entities/world/world.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/worker.h"
#include "utils/config/config.h"
#include "utils/error/error.h"
#include "utils/log/log.h"
#include "utils/os/limits.h"
#include "utils/os/listener.h"
#include "utils/os/socket.h"

namespace tarnhold::world {

namespace {

using std::chrono::milliseconds;

// The wait after a failed accept starts here and doubles while failures go
// on, up to the cap; a successful accept starts it afresh.
constexpr milliseconds kFirstBackoff{5};
constexpr milliseconds kMaxBackoff{1000};

// Has the client of `conn`, accepted from `peer`, served by one of the
// workers.
void serve(os::Socket conn, std::string peer, bool web) {
  client::Options options;
  options.peer = std::move(peer);
  options.web = web;
  if (web) options.webHosts = config::WebHostsOrDefault();
  options.negotiate = !web && config::TelnetNegotiate;
  options.commandsPerSecond = config::CommandsPerSecond;
  client::Workers::Serve(std::move(conn), std::move(options));
}

// What woke the listener: a stop request, a connection to take, neither
// yet (a signal, or the end of a back-off), or a failure of the wait itself.
enum class woken { kStop, kListener, kNothing, kFailed };

// A listening socket: the telnet port or the web port.
struct listenPort {
  os::Listener socket;
  bool web = false;
};

struct awaited {
  woken what = woken::kNothing;
  Error err;  // kFailed: the system's text
};

// Waits until `stop` or one of `ports` is readable, for at most `timeout`
// (forever when negative); `stop` may be -1: it is left out. For kListener,
// `current` becomes the readable port that comes first after it, so that
// ports that are both busy take turns.
awaited await(const std::vector<listenPort>& ports, int stop, milliseconds timeout,
              std::size_t& current) {
  int fds[3] = {stop, -1, -1};
  const std::size_t n = std::min<std::size_t>(ports.size(), 2);
  for (std::size_t i = 0; i < n; ++i) fds[i + 1] = ports[i].socket.fd();
  const os::ReadableResult r = os::AwaitReadable(std::span<const int>(fds, 1 + n), timeout);
  if (r.err) return {woken::kFailed, r.err};
  if (r.readable[0]) return {woken::kStop, {}};
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t i = (current + k) % n;
    if (r.readable[i + 1]) {
      current = i;
      return {woken::kListener, {}};
    }
  }
  return {};
}

// Resolves host:port and listens there, adding the socket to `ports`; logs
// "Accepting connections on: %s" ("Accepting web connections on: %s" for
// the web port), or the failure, which it returns.
Error openPort(const std::string& host, const std::string& port, bool web,
               std::vector<listenPort>& ports) {
  const Port number = ParsePort(port);
  if (number.err) {
    TLOG("Error resolving local address: %s", number.err);
    return number.err;
  }
  const os::ResolveResult addr = os::ResolveListenAddress(host, number.number);
  if (addr.err) {
    TLOG("Error resolving local address: %s", addr.err);
    return addr.err;
  }
  os::ListenResult l = os::Listener::Open(addr.address);
  if (l.err) {
    TLOG("Error setting up listener: %s", l.err);
    return l.err;
  }
  if (web) {
    TLOG("Accepting web connections on: %s", l.listener.name());
  } else {
    TLOG("Accepting connections on: %s", l.listener.name());
  }
  ports.push_back({std::move(l.listener), web});
  return Error();
}

}  // namespace

Port ParsePort(const std::string& text) {
  if (text.empty()) return {};
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t n = 0;
    for (const char c : text) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (n > 65535) return {0, Error("port \"" + text + "\" out of range 0-65535")};
    }
    return {static_cast<uint16_t>(n), {}};
  }
  if (const std::optional<uint16_t> service = os::TcpServicePort(text)) return {*service, {}};
  return {0, Error("unknown port \"" + text +
                   "\": not a number from 0 to 65535 or a TCP service name")};
}

Error World::Genesis(int stop) {
  // The workers that serve every connection; started by the first listener.
  client::Workers::Start(config::WorkerCount());
  std::vector<listenPort> ports;
  if (Error err = openPort(host, port, false, ports)) return err;
  if (!webPort.empty()) {
    if (Error err = openPort(host, webPort, true, ports)) return err;
  }
  const std::string& name = ports.front().socket.name();
  constexpr milliseconds kForever{-1};
  milliseconds backoff{0};
  // After a connection was taken the next accept is tried at once, without
  // waiting on the descriptors first, up to kAcceptBurst in a row (then the
  // stop descriptor is looked at again): a burst of connections costs one
  // wait per burst instead of one each. An accept that finds nothing
  // (EAGAIN) ends the burst.
  constexpr int kAcceptBurst = 64;
  int burst = 0;
  std::size_t current = 0;
  for (;;) {
    if (burst == 0 || burst >= kAcceptBurst) {
      burst = 0;
      const awaited w = await(ports, stop, kForever, current);
      if (w.what == woken::kStop) return Error();
      if (w.what == woken::kNothing) continue;
      if (w.what == woken::kFailed) {
        const Error err("accept tcp " + name + ": poll: " + w.err.message());
        TLOG("Error accepting connection: %s", err);
        return err;
      }
    }

    listenPort& at = ports[current];
    os::AcceptResult accepted = at.socket.Accept();
    if (accepted.status != os::AcceptStatus::kAccepted) {
      burst = 0;
      if (accepted.status == os::AcceptStatus::kNothing) continue;
      TLOG("Error accepting connection: %s", accepted.err);
      if (accepted.status == os::AcceptStatus::kBroken) return accepted.err;
      backoff = backoff == milliseconds{0} ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
      std::size_t none = 0;
      if (await({}, stop, backoff, none).what == woken::kStop) return Error();
      continue;
    }
    backoff = milliseconds{0};
    ++burst;
    TLOG("Connection from: %s", accepted.peer);
    serve(std::move(accepted.conn), std::move(accepted.peer), at.web);
  }
}

void RaiseFileLimit() { os::RaiseOpenFileLimit(); }

void SetDefaultThreadStackSize(std::size_t bytes) { os::SetDefaultThreadStackSize(bytes); }

}  // namespace tarnhold::world
