/*
 * Exercises listeners and sockets over real TCP connections on the loopback interface, with both
 * ends held by the test's single thread. Most socket tests start from connectLoopback, which
 * listens on a port the system picks, connects to it and accepts the other end. Accept and Recv on
 * the near side return at once when there is nothing to take, so the tests first wait in
 * AwaitReadable, for at most ten seconds, wherever something is due to arrive. The helpers return
 * values and therefore check with EXPECT, which records a failure and carries on.
 */
#include "utils/os/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "utils/os/listener.h"

namespace tarnhold::os {
namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port.
Listener listenLoopback() {
  // Port 0 lets the system choose a free port, so the tests do not depend on a fixed one.
  const ResolveResult at = ResolveListenAddress("127.0.0.1", 0);
  EXPECT_FALSE(at.err) << at.err.message();
  ListenResult l = Listener::Open(at.address);
  EXPECT_FALSE(l.err) << l.err.message();
  // A plain return would not move a member out of a local object, so the move is spelled out.
  return std::move(l.listener);
}

// The port a listener is bound to (its name says port 0, as it was asked).
uint16_t portOf(const Listener& l) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(::getsockname(l.fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  // The kernel gives the port in network byte order.
  return ntohs(a.sin_port);
}

// A blocking socket connected to 127.0.0.1:`port`.
Socket connectTo(uint16_t port) {
  Socket s(Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  // The kernel completes the handshake from the listener's queue, so this blocking connect returns
  // before anyone has called Accept. That is why one thread can play both sides.
  EXPECT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  return s;
}

// Both ends of one loopback TCP connection.
struct connection {
  Socket near;  // as the listener accepted it
  Socket far;   // the peer's end
};

// The listener is a local and goes away on return; a connection once accepted does not depend on
// it.
connection connectLoopback() {
  Listener l = listenLoopback();
  Socket far = connectTo(portOf(l));
  const int fds[] = {l.fd()};
  // A listening socket becomes readable when a connection is waiting. Without the wait, Accept
  // could come too early and report kNothing.
  EXPECT_TRUE(AwaitReadable(fds, 10s).readable[0]);
  AcceptResult a = l.Accept();
  EXPECT_EQ(a.status, AcceptStatus::kAccepted) << a.err.message();
  EXPECT_EQ(a.peer, far.Names().self);
  return {std::move(a.conn), std::move(far)};
}

TEST(Listener, AcceptsOnAPortOfItsOwnAndNamesBothEnds) {
  Listener l = listenLoopback();
  EXPECT_EQ(l.name(), "127.0.0.1:0");
  ASSERT_NE(portOf(l), 0);
  // With nobody connecting, Accept must return at once; a blocking one would hang the test here.
  EXPECT_EQ(l.Accept().status, AcceptStatus::kNothing) << "accepted with nobody there";

  Socket far = connectTo(portOf(l));
  const int fds[] = {l.fd()};
  ASSERT_TRUE(AwaitReadable(fds, 10s).readable[0]);
  AcceptResult a = l.Accept();
  ASSERT_EQ(a.status, AcceptStatus::kAccepted) << a.err.message();
  const SocketNames near = a.conn.Names();
  const SocketNames peer = far.Names();
  EXPECT_FALSE(near.local);
  EXPECT_EQ(near.self, "127.0.0.1:" + std::to_string(portOf(l)));
  // Each end's own address has to be the other's peer. The client's port is picked by the system,
  // so it can be compared but not written down in the test.
  EXPECT_EQ(near.peer, peer.self);
  EXPECT_EQ(a.peer, peer.self);
  EXPECT_EQ(peer.peer, near.self);
  // One connection was made and one accepted, so the queue is empty again.
  EXPECT_EQ(l.Accept().status, AcceptStatus::kNothing);
}

TEST(Listener, AddressesPrintAsTheLogShowsThem) {
  // An IPv6 address gets brackets to keep its colons apart from the one before the port. An empty
  // host means every address and leaves nothing before the colon.
  const struct {
    std::string host;
    std::string want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:4001"},
      {"::1", "[::1]:4001"},
      {"", ":4001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.host + "\"");
    const ResolveResult r = ResolveListenAddress(c.host, 4001);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.address.Text(), c.want);
    EXPECT_EQ(r.address.port(), 4001);
    EXPECT_EQ(r.address.every(), c.host.empty());
  }
}

TEST(Listener, APortInUseGivesTheCallAndTheSystemsReason) {
  const Listener first = listenLoopback();
  // Asks for the very port the system gave `first`, which has to stay open for the bind to fail.
  const ResolveResult at = ResolveListenAddress("127.0.0.1", portOf(first));
  ASSERT_FALSE(at.err);
  const ListenResult second = Listener::Open(at.address);
  EXPECT_EQ(second.err.message(), "listen tcp 127.0.0.1:" + std::to_string(portOf(first)) +
                                      ": bind: Address already in use");
  // After a failure the result still holds a listener, but one without a descriptor.
  EXPECT_EQ(second.listener.fd(), -1);
}

TEST(Listener, KnowsTcpServicesByName) {
  EXPECT_EQ(TcpServicePort("telnet"), 23);
  // An unknown name yields no value rather than some number that could pass for a port.
  EXPECT_EQ(TcpServicePort("nosuchservice"), std::nullopt);
}

// What Recv says in each state of the connection.
TEST(Socket, RecvTellsDataWouldBlockEndAndReset) {
  char buf[16];
  {
    connection c = connectLoopback();
    IoResult r = c.near.Recv(buf, sizeof buf);
    // An open connection with nothing to read is neither an end nor a failure, though all three
    // come with n == 0; only the status tells them apart.
    EXPECT_EQ(r.status, IoStatus::kWouldBlock);
    EXPECT_EQ(r.n, 0u);

    ASSERT_EQ(c.far.Send("hello").status, IoStatus::kDone);
    const int fds[] = {c.near.fd()};
    ASSERT_TRUE(AwaitReadable(fds, 10s).readable[0]);
    r = c.near.Recv(buf, sizeof buf);
    EXPECT_EQ(r.status, IoStatus::kDone);
    // Recv adds no terminating NUL, so the string is built from the count.
    EXPECT_EQ(std::string(buf, r.n), "hello");
  }
  const struct {
    std::string name;
    bool reset;
    IoStatus want;
    std::string err;
  } ends[] = {
      {"the peer closes", false, IoStatus::kClosed, ""},
      {"the peer resets", true, IoStatus::kFailed, "Connection reset by peer"},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    connection c = connectLoopback();
    // Must be set before the close: it makes the close send a reset instead of the ordinary end of
    // stream.
    if (e.reset) (void)c.far.SetResetOnClose(true);
    (void)c.far.Close();
    const int fds[] = {c.near.fd()};
    // Both an end of stream and a reset make the socket readable, so one wait serves both rows.
    ASSERT_TRUE(AwaitReadable(fds, 10s).readable[0]);
    const IoResult r = c.near.Recv(buf, sizeof buf);
    EXPECT_EQ(r.status, e.want);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err.message(), e.err);
  }
}

// A peer that reads nothing: Send takes what the buffers hold and then
// would block, the system holds bytes unacknowledged, and once the peer has
// gone with a reset a Send fails with the system's reason and no SIGPIPE.
TEST(Socket, SendStopsAtFullBuffersAndFailsOnceThePeerIsGone) {
  connection c = connectLoopback();
  EXPECT_EQ(c.near.Unsent(), 0u);
  (void)c.near.SetSendBuffer(4096);
  (void)c.far.SetReceiveBuffer(4096);
  // 1 MiB is far more than the buffers of 4096 bytes asked for on both sides can hold, so Send
  // cannot finish.
  const std::string big(1 << 20, 'x');
  const IoResult r = c.near.Send(big);
  // kWouldBlock can come with n above 0: part of the data was taken, and a caller has to go on
  // from byte n.
  EXPECT_EQ(r.status, IoStatus::kWouldBlock);
  EXPECT_GT(r.n, 0u);
  EXPECT_LT(r.n, big.size());
  EXPECT_GT(c.near.Unsent(), 0u) << "a full window leaves bytes unacknowledged";

  (void)c.far.SetResetOnClose(true);
  (void)c.far.Close();
  // Until the reset is in, a Send may also report kWouldBlock, since the buffers were left full.
  // The loop passes over such results and gives up after 1000 tries.
  IoResult after;
  // The reset arrives asynchronously: the first Send may still be taken.
  for (int i = 0; i < 1000 && after.status != IoStatus::kFailed; ++i) after = c.near.Send("x");
  EXPECT_EQ(after.status, IoStatus::kFailed);
  // Which reason appears depends on timing: the pending reset is reported once, and sends after
  // that fail with a broken pipe.
  EXPECT_TRUE(after.err.message() == "Connection reset by peer" ||
              after.err.message() == "Broken pipe")
      << after.err.message();
}

// Closes one direction only: the far end sees the end of the stream while it can still send.
TEST(Socket, ShutdownWriteEndsThePeersStream) {
  connection c = connectLoopback();
  ASSERT_FALSE(c.near.ShutdownWrite());
  const int fds[] = {c.far.fd()};
  ASSERT_TRUE(AwaitReadable(fds, 10s).readable[0]);
  char buf[4];
  EXPECT_EQ(c.far.Recv(buf, sizeof buf).status, IoStatus::kClosed);
  // The other way still works.
  ASSERT_EQ(c.far.Send("up").status, IoStatus::kDone);
}

TEST(Socket, OptionsAreSetAsAsked) {
  connection c = connectLoopback();
  auto flag = [&](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(::getsockopt(c.near.fd(), level, name, &v, &len), 0);
    // For an option that is on, the kernel promises a nonzero value, not necessarily 1.
    return v != 0;
  };
  auto lingering = [&] {
    linger l{};
    socklen_t len = sizeof l;
    EXPECT_EQ(::getsockopt(c.near.fd(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
    // On with a time of 0 is the setting that turns a close into a reset.
    return std::pair(l.l_onoff != 0, l.l_linger);
  };
  // On comes first, then off, so that the second round has to undo a setting and cannot pass on
  // the defaults alone.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    EXPECT_FALSE(c.near.SetKeepAlive(on));
    EXPECT_EQ(flag(SOL_SOCKET, SO_KEEPALIVE), on);
    EXPECT_FALSE(c.near.SetNoDelay(on));
    EXPECT_EQ(flag(IPPROTO_TCP, TCP_NODELAY), on);
    EXPECT_FALSE(c.near.SetResetOnClose(on));
    EXPECT_EQ(lingering(), std::pair(on, 0));
  }
  // A socket of another kind refuses what is not its own.
  int pair[2];
  // A Unix socket pair has no TCP layer, so TCP_NODELAY is refused, and its names are marked
  // local.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket local(Descriptor{pair[0]});
  const Descriptor other(pair[1]);
  EXPECT_TRUE(local.Names().local);
  EXPECT_EQ(local.SetNoDelay(true).message(), "Operation not supported");
}

TEST(AwaitReadable, WaitsForAnyOfItsDescriptorsAndSkipsMinusOne) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const Descriptor read(p[0]);
  const Descriptor write(p[1]);
  // The -1 keeps its place in the result, so readable[i] always belongs to fds[i].
  const int fds[] = {-1, read.get()};
  // A timeout of 0 only looks and returns; an empty pipe is no error, just nothing readable.
  ReadableResult r = AwaitReadable(fds, 0ms);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.readable, (std::vector<bool>{false, false}));
  ASSERT_EQ(::write(write.get(), "x", 1), 1);
  // The byte is already in the pipe, so this returns at once and the ten seconds are only an upper
  // bound.
  r = AwaitReadable(fds, 10s);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.readable, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tarnhold::os
