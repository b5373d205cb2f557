// What a Send costs its caller, and what the output queues can hold.
//
// A Send never waits for the peer: it writes what the socket takes at once
// and queues the rest, up to the queue's limit (256 KiB by default). So the
// queues of 10,000 connections whose peers all stopped reading hold at most
// 10,000 x 256 KiB = 2.44 GiB beyond the socket buffers, and a queue that
// has been written out keeps at most 4 KiB. BM_FullQueueMemory measures the
// heap that full queues take, per connection and scaled to 10,000.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "utils/log/log.h"
#include "utils/os/descriptor.h"
#include "utils/profile/profile.h"

namespace tarnhold::client {
namespace {

struct pair {
  std::shared_ptr<Client> client;
  os::Descriptor peer;
};

// A client whose peer is the other end of a local socket pair, both ends
// with small buffers so that output soon has to wait in the queue.
pair makePair(Options options = {}) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  const int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  return {Client::New(os::Socket(os::Descriptor(fds[0])), options), os::Descriptor(fds[1])};
}

// A message the size of a look at a busy location: a name, a paragraph
// that folds, the things and players there, the exits.
const std::string kMessage = [] {
  std::string m = "[CYAN]Market Square\n[WHITE]";
  for (int i = 0; i < 6; ++i)
    m += "Cobbles worn smooth by carts and boots slope towards the tarn. ";
  m += "\n[GREEN]";
  for (int i = 0; i < 12; ++i) m += "You can see a traveller here.\n";
  return m + "\n[CYAN]You can see exits: [YELLOW]North, East, South, West";
}();

// The peer reads everything as it comes, and the connection runs, so that
// its own thread writes out what the socket did not take at once. The
// sender outruns any reader, so the queue may hold up to 64 MiB here;
// delivered_bytes_per_second is what reached the peer.
void BM_SendToAReadingPeer(benchmark::State& state) {
  const log::CaptureForTesting quiet;  // the connection's own log lines
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const os::Descriptor peer(fds[1]);
  const auto client =
      Client::New(os::Socket(os::Descriptor(fds[0])), {.outputLimit = std::size_t{64} << 20});
  std::thread connection([c = client] { c->Run(); });
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> delivered = 0;
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      const ssize_t n = ::recv(peer.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      delivered += static_cast<std::uint64_t>(n);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) client->Send(kMessage, {});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.counters["delivered_bytes_per_second"] = static_cast<double>(delivered) / took.count();
  stop = true;
  ::shutdown(peer.get(), SHUT_RDWR);
  reader.join();
  connection.join();
  state.SetBytesProcessed(state.iterations() * kMessage.size());
}
BENCHMARK(BM_SendToAReadingPeer);

// The peer never reads: every message goes to the queue, which is made
// anew before it reaches its limit.
void BM_SendQueued(benchmark::State& state) {
  pair p = makePair();
  std::size_t sent = 0;
  for (auto _ : state) {
    p.client->Send(kMessage, {});
    if (++sent % 200 == 0) {
      state.PauseTiming();
      p = makePair();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * kMessage.size());
}
BENCHMARK(BM_SendQueued);

// Connections whose peers never read, each sent just under its queue's
// limit: the heap the queues take.
void BM_FullQueueMemory(benchmark::State& state) {
  const auto connections = static_cast<std::size_t>(state.range(0));
  const std::string chunk(4000, 'z');
  double perConnection = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<pair> pairs;
    pairs.reserve(connections);
    for (std::size_t i = 0; i < connections; ++i) pairs.push_back(makePair());
    const std::uint64_t before = profile::ReadMemFigures().alloc;
    state.ResumeTiming();
    for (pair& p : pairs) {
      for (int i = 0; i < 60; ++i) p.client->Send(chunk, {});
    }
    state.PauseTiming();
    const std::uint64_t after = profile::ReadMemFigures().alloc;
    perConnection = static_cast<double>(after - before) / static_cast<double>(connections);
    pairs.clear();
    state.ResumeTiming();
  }
  state.counters["queue_bytes_per_connection"] = perConnection;
  state.counters["MiB_at_10000_connections"] = perConnection * 10000 / (1 << 20);
}
BENCHMARK(BM_FullQueueMemory)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnhold::client
