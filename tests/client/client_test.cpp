#include "client/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/clock.h"
#include "client/output_queue.h"
#include "client/worker.h"
#include "utils/log/log.h"
#include "utils/os/descriptor.h"

namespace tarnhold::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kWelcome =
    "\033[37m\r\n\r\n"
    "\033[32mTarn\033[37mhold - a world of stone and story\r\n"
    "\r\n"
    "    \033[32mT\033[37mread\r\n"
    "    \033[32mA\033[37mll\r\n"
    "    \033[32mR\033[37moads\r\n"
    "    \033[32mN\033[37mobly\r\n"
    "\r\n\r\n"
    "\033[37m\r\n"
    "Please enter your account ID or just press \033[36mENTER\033[37m to "
    "create a new account:\033[35m\r\n>";
constexpr std::string_view kNeedAccount =
    "\033[37mPlease enter your account ID or just press \033[36mENTER\033[37m "
    "to create a new account:\033[35m\r\n>";
constexpr std::string_view kNeedPassword =
    "\033[37mEnter character's password or just press \033[36mENTER\033[37m "
    "to abort:\033[35m\r\n>";
constexpr std::string_view kIncorrect =
    "\033[37m\033[31mAccount or password is incorrect. Please try again."
    "\033[37m\r\n"
    "Please enter your account ID or just press \033[36mENTER\033[37m to "
    "create a new account:\033[35m\r\n>";

constexpr std::string_view kTooLong =
    "\033[37m\033[31mThat line was too long and has been ignored.\033[35m\r\n>";

// The longest any wait in these tests may take before it counts as a failure.
constexpr auto kPatience = 10s;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Lines of 70 `c`s, at least `size` bytes of them.
std::string lines(std::size_t size, char c) {
  std::string text;
  while (text.size() < size) text += std::string(70, c) + "\n";
  return text;
}

// What a peer receives for Send(text, {}) before any prompt was set.
std::string wire(std::string_view text) {
  std::string out = "\033[37m";
  for (const char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out + "\033[35m\r\n>";
}

// Waits, at most kPatience, until `done` holds.
template <typename F>
bool eventually(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The lines of `logs` that name `who`.
std::vector<std::string> linesOf(const log::CaptureForTesting& logs, const std::string& who) {
  std::vector<std::string> mine;
  for (const std::string& line : logs.Lines()) {
    if (line.find(who) != std::string::npos) mine.push_back(line);
  }
  return mine;
}

std::string addressOf(int fd, bool peer) {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  auto* sa = reinterpret_cast<sockaddr*>(&in);
  EXPECT_EQ(peer ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len), 0);
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(in.sin_port));
}

// Socket buffer sizes for a session; 0 leaves the system's size.
struct tuning {
  int serverSendBuffer = 0;
  int peerReceiveBuffer = 0;
};

// One connection over loopback TCP: the client runs in its own thread, the
// test plays the peer.
class session {
 public:
  // With `shared`, the connection is served by that worker, whose loop the
  // test runs, instead of one of its own.
  explicit session(Options options = {}, tuning t = {}, Worker* shared = nullptr) {
    os::Descriptor listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    EXPECT_EQ(bind(listener.get(), sa, sizeof addr), 0);
    EXPECT_EQ(listen(listener.get(), 1), 0);
    EXPECT_EQ(getsockname(listener.get(), sa, &len), 0);

    peer_ = os::Descriptor(socket(AF_INET, SOCK_STREAM, 0));
    if (t.peerReceiveBuffer > 0) {
      setsockopt(peer_.get(), SOL_SOCKET, SO_RCVBUF, &t.peerReceiveBuffer,
                 sizeof t.peerReceiveBuffer);
    }
    EXPECT_EQ(connect(peer_.get(), sa, sizeof addr), 0);
    os::Descriptor server(accept(listener.get(), nullptr, nullptr));
    EXPECT_TRUE(server.valid());
    if (t.serverSendBuffer > 0) {
      setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &t.serverSendBuffer,
                 sizeof t.serverSendBuffer);
    }
    serverFd_ = server.get();
    peerName_ = addressOf(peer_.get(), false);
    serverName_ = addressOf(peer_.get(), true);

    client_ = Client::New(os::Socket(std::move(server)), options);
    if (shared != nullptr) {
      shared->Prepare();
      client_->Serve(*shared);
    } else {
      runner_ = std::thread([c = client_] { c->Run(); });
    }
  }

  ~session() {
    (void)peer_.Close();
    join();
  }

  Client& client() { return *client_; }
  // What the client's log lines call this connection.
  const std::string& name() const { return peerName_; }
  const std::string& serverName() const { return serverName_; }
  int serverFd() const { return serverFd_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "send: " << errno;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Writes `bytes` if the connection takes them; false when it has ended.
  bool tryWrite(std::string_view bytes) {
    return send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Everything received until `want` bytes have arrived, the stream ends, or
  // `patience` runs out.
  std::string read(std::size_t want, std::chrono::milliseconds patience = kPatience) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buf[4096];
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(peer_.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string readToEnd() { return read(std::string::npos); }
  // The bytes that have arrived and wait to be read.
  std::size_t available() {
    int n = 0;
    EXPECT_EQ(ioctl(peer_.get(), FIONREAD, &n), 0);
    return static_cast<std::size_t>(n);
  }
  // Waits, at most kPatience, until the client has read every byte the
  // peer sent: the peer's side holds none unacknowledged, and the client's
  // side none unread.
  void awaitTaken() {
    EXPECT_TRUE(eventually([&] {
      int unsent = 0;
      int unread = 0;
      return ioctl(peer_.get(), SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
             ioctl(serverFd_, FIONREAD, &unread) == 0 && unread == 0;
    })) << "the client did not read what the peer sent";
  }

  // Ends the connection from the peer's side, with a reset when `reset`.
  void closePeer(bool reset) {
    if (reset) {
      const linger noLinger{1, 0};
      setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    }
    (void)peer_.Close();
  }

  // Waits for the client's thread to end.
  void join() {
    if (runner_.joinable()) runner_.join();
  }

 private:
  os::Descriptor peer_;
  int serverFd_ = -1;
  std::string peerName_;
  std::string serverName_;
  std::shared_ptr<Client> client_;
  std::thread runner_;
};

TEST(Client, StringIsThePeerAddress) {
  {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    os::Descriptor other(pair[1]);
    EXPECT_EQ(Client::New(os::Socket(os::Descriptor(pair[0])))->String(), "unix");
  }
  {
    // A socket that cannot tell its peer (as after a peer that reset at
    // once) is named by the address the listener accepted.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    os::Descriptor other(pair[1]);
    EXPECT_EQ(Client::New(os::Socket(os::Descriptor(pair[0])), Options{.peer = "127.0.0.1:5555"})
                  ->String(),
              "127.0.0.1:5555");
  }

  os::Descriptor listener(socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if (!listener.valid() || bind(listener.get(), sa, sizeof addr) != 0) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), sa, &len), 0);
  os::Descriptor peer(socket(AF_INET6, SOCK_STREAM, 0));
  ASSERT_EQ(connect(peer.get(), sa, sizeof addr), 0);
  os::Descriptor server(accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());
  sockaddr_in6 mine{};
  len = sizeof mine;
  ASSERT_EQ(getsockname(peer.get(), reinterpret_cast<sockaddr*>(&mine), &len), 0);
  EXPECT_EQ(Client::New(os::Socket(std::move(server)))->String(),
            "[::1]:" + std::to_string(ntohs(mine.sin6_port)));
}

TEST(Client, FirstMessageIsTheWelcome) {
  session s;
  EXPECT_EQ(s.read(kWelcome.size()), kWelcome);
}

TEST(Client, CutsAndTrimsLines) {
  // Each case starts at the password question, where "QUIT" alone gets no
  // answer at all and anything else is a wrong password; the final "x"
  // shows where the dialogue then stands.
  struct {
    std::string name;
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {"CR LF", {"QUIT\r\n"}, std::string(kIncorrect)},
      {"LF", {"QUIT\n"}, std::string(kIncorrect)},
      {"trailing blanks and tabs", {"QUIT \t  \r\n"}, std::string(kIncorrect)},
      {"leading blanks stay", {"  QUIT\r\n"}, cat({kIncorrect, kNeedPassword})},
      {"a CR alone ends no line", {"QU\rIT\n"}, cat({kIncorrect, kNeedPassword})},
      {"Unicode white space is trimmed", {"QUIT\xc2\xa0\n"}, std::string(kIncorrect)},
      {"an invalid byte stops trimming", {"QUIT\xa0\n"}, cat({kIncorrect, kNeedPassword})},
      {"one line in two writes", {"QU", "IT\n"}, std::string(kIncorrect)},
      {"two lines in one write",
       {" \t\r\nbob\r\n"},
       cat({kNeedAccount, kNeedPassword, kIncorrect})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session s;
    ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
    s.write("diesel\n");
    ASSERT_EQ(s.read(kNeedPassword.size()), kNeedPassword);
    for (const auto& w : c.writes) {
      s.write(w);
      std::this_thread::sleep_for(20ms);  // lets the writes arrive apart
    }
    s.write("x\n");
    EXPECT_EQ(s.read(c.want.size()), c.want);
  }
}

TEST(Client, IgnoresALineTooLongAndTakesEveryOtherLine) {
  std::string ones;
  std::string answers;
  for (int i = 0; i < 64; ++i) {
    ones += "a\na\n";
    answers += cat({kNeedPassword, kIncorrect});
  }
  // Whether the writes of a case arrive in one read or in several, the
  // lines come out the same.
  struct {
    std::string name;
    std::vector<std::string> writes;
    std::string want;  // the answers to `writes` and then to "x"
  } cases[] = {
      {"254 bytes and LF are a line",
       {std::string(254, 'a') + "\n"},
       cat({kNeedPassword, kIncorrect})},
      {"255 bytes and LF are too long",
       {std::string(255, 'a') + "\n"},
       cat({kTooLong, kNeedPassword})},
      {"128 short lines in 256 bytes are all taken", {ones}, cat({answers, kNeedPassword})},
      {"a line held over several reads is kept",
       {std::string(100, 'a'), std::string(100, 'a'), std::string(54, 'a') + "\n"},
       cat({kNeedPassword, kIncorrect})},
      {"a line too long runs to its line feed",
       {std::string(200, 'a'), std::string(56, 'a')},
       std::string(kTooLong)},
      {"the LF after a full buffer ends the long line",
       {std::string(255, 'a'), "\n"},
       cat({kTooLong, kNeedPassword})},
      {"nothing of a long line runs",
       {std::string(256, 'a') + "bob\n"},
       cat({kTooLong, kNeedPassword})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session s;
    ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
    for (const auto& w : c.writes) {
      s.write(w);
      std::this_thread::sleep_for(20ms);
    }
    s.write("x\n");
    EXPECT_EQ(s.read(c.want.size()), c.want);
    EXPECT_EQ(s.read(1, 100ms), "");
  }
}

TEST(Client, SendFormatsOnlyWithValues) {
  struct {
    std::string format;
    format::Values any;
    std::string want;
  } cases[] = {
      {"100% sure %s", {}, "\033[37m100% sure %s\033[35m\r\n>"},
      {"%d%% [RED]%s", {5, "[GREEN]x"}, "\033[37m5% \033[31m\033[32mx\033[35m\r\n>"},
      {"one\ntwo", {}, "\033[37mone\r\ntwo\033[35m\r\n>"},
      {std::string(50, 'a') + " " + std::string(50, 'b'),
       {},
       "\033[37m" + std::string(50, 'a') + "\r\n" + std::string(50, 'b') + "\033[35m\r\n>"},
  };
  session s;
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    s.client().Send(c.format, c.any);
    EXPECT_EQ(s.read(c.want.size()), c.want);
  }
}

// Without colour the tags go, and so does every escape: the white one in
// front, the prompt's, and those a message held already. Lines fold where
// they did with colour. Only the first message after the switch starts with
// the reset to the terminal's own colours.
TEST(Client, SendWithoutColourDropsTagsAndEscapes) {
  struct {
    std::string format;
    format::Values any;
    std::string want;
  } cases[] = {
      {"100% sure %s", {}, "100% sure %s\r\n>"},
      {"%d%% [RED]%s", {5, "[GREEN]x"}, "5% x\r\n>"},
      {"\n\033[36mAnn says: hi\033[37m", {}, "\r\nAnn says: hi\r\n>"},
      {"[CYAN]" + std::string(50, 'a') + "[WHITE] " + std::string(50, 'b'),
       {},
       std::string(50, 'a') + "\r\n" + std::string(50, 'b') + "\r\n>"},
  };
  session s;
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  s.client().Colour(false);
  s.client().Colour(false);
  std::string reset = "\033[0m";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    s.client().Send(c.format, c.any);
    const std::string want = std::exchange(reset, "") + c.want;
    EXPECT_EQ(s.read(want.size()), want);
  }
  s.client().Colour(true);
  s.client().Send("[RED]back", {});
  const std::string back = "\033[37m\033[31mback\033[35m\r\n>";
  EXPECT_EQ(s.read(back.size()), back);
}

TEST(Client, SendsFromSeveralThreadsNeverInterleave) {
  // The queue holds all that the slow peer has not taken yet.
  session s(Options{.outputLimit = 2u << 20},
            {.serverSendBuffer = 4096, .peerReceiveBuffer = 4096});
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  constexpr int kEach = 20;
  auto message = [](char c) { return "\033[37m" + std::string(20000, c) + "\033[35m\r\n>"; };
  std::vector<std::thread> senders;
  for (char c : {'a', 'b'}) {
    senders.emplace_back([&s, c] {
      for (int i = 0; i < kEach; ++i) s.client().Send(std::string(20000, c), {});
    });
  }
  std::string got = s.read(2 * kEach * message('a').size());
  for (auto& t : senders) t.join();

  int as = 0;
  int bs = 0;
  for (std::string_view rest = got; !rest.empty();) {
    if (rest.starts_with(message('a'))) {
      ++as;
    } else if (rest.starts_with(message('b'))) {
      ++bs;
    } else {
      ADD_FAILURE() << "messages interleave at byte " << got.size() - rest.size();
      break;
    }
    rest.remove_prefix(message('a').size());
  }
  EXPECT_EQ(as, kEach);
  EXPECT_EQ(bs, kEach);
}

TEST(Client, OutboxWritesWhatItCollectedWhenItEnds) {
  // A message several times what the sockets hold leaves only in part at
  // the outbox's end; the connection's own thread writes the rest.
  session s(Options{.outputLimit = 1u << 20},
            {.serverSendBuffer = 4096, .peerReceiveBuffer = 4096});
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  const std::string big(100 * 1024, 'b');
  std::string want = "\033[37mone\033[35m\r\n>";
  want += "\033[37m" + big + "\033[35m\r\n>";
  want += "\033[37mthree\033[35m\r\n>";
  {
    const Client::Outbox box;
    s.client().Send("one", {});
    {
      // An inner outbox collects nothing of its own.
      const Client::Outbox inner;
      s.client().Send(big, {});
    }
    s.client().Send("three", {});
    EXPECT_EQ(s.read(1, 300ms), "") << "written before the outbox ended";
  }
  EXPECT_EQ(s.read(want.size()), want);
  // Without an outbox a Send writes at once again.
  s.client().Send("four", {});
  const std::string_view four = "\033[37mfour\033[35m\r\n>";
  EXPECT_EQ(s.read(four.size()), four);
}

TEST(Client, SocketOptions) {
  // Keep-alive; a close that resets rather than lingers; and no-delay,
  // since every write is already all that one command has for the peer.
  struct {
    std::string name;
    int level;
    int option;
    int want;
  } cases[] = {
      {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
      {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
  };
  session s;
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(s.serverFd(), c.level, c.option, &value, &len), 0);
    EXPECT_EQ(value != 0, c.want != 0);
  }
  linger l{};
  socklen_t len = sizeof l;
  ASSERT_EQ(getsockopt(s.serverFd(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
}

TEST(Client, IdleConnectionIsTerminated) {
  log::CaptureForTesting logs;
  ManualClock clock;
  constexpr auto kIdle = std::chrono::milliseconds(600s);
  session s(Options{.clock = &clock, .idleTimeout = kIdle});
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  // Every byte that arrives in time starts the idle limit afresh: a partial
  // line typed slowly keeps the connection open for well over the limit,
  // and is lost with the connection once the peer falls silent.
  for (const char c : std::string_view("slowly")) {
    s.write(std::string(1, c));
    s.awaitTaken();
    clock.Advance(kIdle * 2 / 3);
    ASSERT_THAT(logs.Lines(), testing::IsEmpty()) << "ended before the limit";
  }
  clock.Advance(kIdle);
  EXPECT_EQ(s.readToEnd(),
            "\033[37m\r\n"
            "\033[37m\r\n\r\n\033[31mIdle connection terminated by server.\r\n"
            "\033[37m\033[33mBye Bye\033[37m\r\n\r\n");
  s.join();
  EXPECT_THAT(logs.Lines(), ElementsAre("Closing idle connection for: " + s.name(),
                                        "Clean player exit, socket closed for: " + s.name()));
}

TEST(Client, PeerThatGoesAwayIsLogged) {
  struct {
    std::string name;
    bool reset;
  } cases[] = {
      {"close", false},
      {"reset", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureForTesting logs;
    session s;
    ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
    s.closePeer(c.reset);
    s.join();
    const std::string err = c.reset ? "read tcp " + s.serverName() + "->" + s.name() +
                                          ": read: Connection reset by peer"
                                    : "EOF";
    EXPECT_THAT(logs.Lines(), ElementsAre("Comms error for: " + s.name() + ", " + err,
                                          "Clean player exit, socket closed for: " + s.name()));
  }
}

// A peer that does not read fills the socket's buffers; what it has not
// taken waits in the connection's queue. The connection ends as a failed
// write once the queue would pass its limit (which the log says first), or
// once the peer has taken nothing for the write time-out, without the peer
// sending a byte, and without any Send having waited for the peer.
TEST(Client, PeerThatStopsReadingEndsTheConnection) {
  ManualClock clock;
  // Far beyond the time the test moves the clock on.
  constexpr auto kNeverIdle = std::chrono::milliseconds(std::chrono::hours(24 * 365));
  struct {
    std::string name;
    Options options;
    std::size_t messageSize;
    std::string why;  // the log line before the comms error, if any
    bool timeOut;     // the clock moves on, a write time-out at a time
  } cases[] = {
      {"the queue would pass its limit",
       {.clock = &clock, .idleTimeout = 30s, .writeTimeout = 30s, .outputLimit = 64 * 1024},
       1u << 20,
       "Output queue over 65536 bytes for: ",
       false},
      {"the peer takes nothing for the write time-out",
       {.clock = &clock, .idleTimeout = kNeverIdle, .writeTimeout = 60s, .outputLimit = 1u << 20},
       512 * 1024,
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureForTesting logs;
    session s(c.options, {.serverSendBuffer = 4096, .peerReceiveBuffer = 4096});
    // The welcome leaves first; the test's own messages come after it.
    ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
    std::string big;
    while (big.size() < c.messageSize) big += std::string(70, 'w') + "\n";
    const auto start = std::chrono::steady_clock::now();
    s.client().Send(big, {});
    // Later messages are dropped, from any thread.
    s.client().Send("after", {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a Send waited for the peer";
    if (c.timeOut) {
      // What the sockets still take restarts the time-out; once they take
      // nothing, one more time-out ends the connection.
      EXPECT_TRUE(eventually([&] {
        clock.Advance(c.options.writeTimeout);
        return !linesOf(logs, "Clean player exit").empty();
      }));
    }
    s.join();

    // The peer gets the part of the message that left, and nothing after it.
    std::string wire = "\033[37m";
    for (const char ch : big) wire += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::string got = s.readToEnd();
    const std::string_view sent = got;
    EXPECT_LT(sent.size(), wire.size());
    EXPECT_TRUE(std::string_view(wire).starts_with(sent)) << "more than a cut-off first message";
    const std::string err = "write tcp " + s.serverName() + "->" + s.name() + ": i/o timeout";
    std::vector<std::string> want;
    if (!c.why.empty()) want.push_back(c.why + s.name());
    want.push_back("Comms error for: " + s.name() + ", " + err);
    want.push_back("Clean player exit, socket closed for: " + s.name());
    EXPECT_EQ(logs.Lines(), want);
    EXPECT_EQ(QueuedOutput(), 0u) << "an ended connection still counts against the budget";
  }
}

// The head of a web request must arrive whole within its time from the
// connection's start, however often its bytes come; a head that does is
// answered.
TEST(Client, WebRequestHeadMustArriveInTime) {
  ManualClock clock;
  constexpr auto kHead = std::chrono::milliseconds(1s);
  const Options options{.clock = &clock,
                        .idleTimeout = 60s,
                        .web = true,
                        .webHosts = {"127.0.0.1"},
                        .webHeadTimeout = kHead};
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    log::CaptureForTesting logs;
    session s(options);
    // Sent in two parts, but whole in time.
    s.write(request.substr(0, 10));
    s.awaitTaken();
    clock.Advance(kHead * 4 / 5);
    ASSERT_EQ(s.read(s.available()), "");
    s.write(request.substr(10));
    EXPECT_THAT(s.readToEnd(), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    s.join();
    EXPECT_THAT(logs.Lines(), ElementsAre("Web request from: " + s.name() + ", GET / 200",
                                          "Clean player exit, socket closed for: " + s.name()));
  }
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "a byte every 200 ms" : "a few bytes, then nothing");
    log::CaptureForTesting logs;
    session s(options);
    ASSERT_TRUE(s.tryWrite("GET / HT"));
    // Taken: the connection has started, and its time with it.
    s.awaitTaken();
    // Bounded at six times the time the head has (the error is logged
    // before the socket closes); what comes back is nothing at all.
    const std::string err = "Comms error for: " + s.name() + ", read tcp " + s.serverName() + "->" +
                            s.name() + ": http: request head not complete within 1s";
    std::string got;
    for (int i = 0; i < 30 && !testing::Value(logs.Lines(), testing::Contains(err)); ++i) {
      if (trickle && s.tryWrite("T")) s.awaitTaken();
      clock.Advance(kHead / 5);
      got += s.read(s.available());
    }
    ASSERT_THAT(logs.Lines(), testing::Contains(err));
    s.join();
    EXPECT_EQ(got + s.readToEnd(), "");
    EXPECT_THAT(logs.Lines(),
                ElementsAre(err, "Clean player exit, socket closed for: " + s.name()));
  }
}

TEST(Client, SendAfterCloseNeverWritesToTheOldDescriptor) {
  session s(Options{.idleTimeout = 200ms});
  std::atomic<bool> stop = false;
  // Sends from another thread race with the end of the connection.
  std::thread other([&] {
    while (!stop) {
      s.client().Send("tick", {});
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::string all = s.readToEnd();
  EXPECT_THAT(all, HasSubstr("\033[37m\033[33mBye Bye\033[37m\r\n\r\n"));
  s.join();

  // The descriptor number now names a new connection.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  os::Descriptor mine(pair[0]);
  os::Descriptor reused(dup2(pair[1], s.serverFd()));
  os::Descriptor spare(pair[1]);
  ASSERT_TRUE(reused.valid());

  s.client().Send("hello", {});
  stop = true;
  other.join();
  char c;
  EXPECT_EQ(recv(mine.get(), &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

// A queue filled to its limit holds no more memory than the limit, however
// the messages came and however much the peer took between them, and gives
// back every byte in order; emptied, it frees its buffer.
TEST(OutputQueue, FullQueueHoldsNoMoreThanItsLimit) {
  constexpr std::size_t kLimit = 256 * 1024;
  struct {
    std::string name;
    std::size_t message;
    int takeEvery;  // the peer takes `take` bytes after every so many; 0: never
    std::size_t take;
  } cases[] = {
      {"prompts", 5, 0, 0},
      {"says", 260, 0, 0},
      {"a screen at a time", 4000, 0, 0},
      {"big messages", 60000, 0, 0},
      {"the peer takes a little now and then", 260, 7, 1000},
      {"the peer takes most of it now and then", 3000, 5, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputQueue q(kLimit);
    std::string want;
    char fill = 'a';
    for (int n = 1; q.size() + c.message <= kLimit; ++n) {
      const std::string m(c.message, fill);
      fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      q.Append(m);
      want += m;
      if (c.takeEvery > 0 && n % c.takeEvery == 0) {
        const std::size_t taken = std::min(c.take, q.size());
        EXPECT_EQ(q.Consume(taken), 0u);
        want.erase(0, taken);
      }
      ASSERT_LE(q.capacity(), kLimit) << "after " << n << " messages of " << q.size() << " bytes";
    }
    EXPECT_EQ(q.Front(), want);
    const std::size_t held = q.capacity();
    EXPECT_EQ(q.Consume(q.size()), held);
    EXPECT_EQ(q.capacity(), 0u);
    EXPECT_TRUE(q.empty());
  }
}

// The output of all connections together has a budget: when a Send takes
// the total past it, the connection with the largest queue ends, as one
// whose queue passed its limit does, and its queue stops counting; the
// others, the one sent to among them, go on and lose nothing.
TEST(Client, OutputBudgetEndsTheLargestQueue) {
  log::CaptureForTesting logs;
  const Options options{.idleTimeout = 30s, .writeTimeout = 30s, .outputLimit = 1u << 20};
  const tuning small{.serverSendBuffer = 4096, .peerReceiveBuffer = 4096};
  session largest(options, small);
  session middle(options, small);
  session smallest(options, small);
  for (session* s : {&largest, &middle, &smallest}) ASSERT_EQ(s->read(kWelcome.size()), kWelcome);

  const std::string middleText = lines(150 * 1024, 'm');
  const std::string smallText = lines(50 * 1024, 's');
  const std::string lastText = lines(100 * 1024, 't');
  largest.client().Send(lines(300 * 1024, 'l'), {});
  middle.client().Send(middleText, {});
  smallest.client().Send(smallText, {});
  // A budget that the next message passes, whatever the sockets took.
  const std::uint64_t budget = QueuedOutput() + 1024;
  SetOutputBudgetForTesting(budget);
  smallest.client().Send(lastText, {});

  const std::string err =
      "write tcp " + largest.serverName() + "->" + largest.name() + ": i/o timeout";
  const std::vector<std::string> want = {
      "Output budget of " + std::to_string(budget) +
          " bytes reached, ending the largest queue: " + largest.name(),
      "Comms error for: " + largest.name() + ", " + err,
      "Clean player exit, socket closed for: " + largest.name()};
  EXPECT_TRUE(eventually([&] { return linesOf(logs, largest.name()).size() >= want.size(); }));
  EXPECT_EQ(linesOf(logs, largest.name()), want);
  EXPECT_LE(QueuedOutput(), budget);

  EXPECT_EQ(middle.read(wire(middleText).size()), wire(middleText));
  const std::string smallWire = wire(smallText) + wire(lastText);
  EXPECT_EQ(smallest.read(smallWire.size()), smallWire);
  EXPECT_THAT(linesOf(logs, middle.name()), testing::IsEmpty());
  EXPECT_THAT(linesOf(logs, smallest.name()), testing::IsEmpty());
  SetOutputBudgetForTesting(0);
}

std::atomic<int> trims = 0;
void countTrim() { trims.fetch_add(1); }

// Freed output buffers go back to the system once they add up, without
// waiting for anything else: when a large queue empties because the peer
// took it, and when a connection ends with its queue full.
TEST(Client, FreedQueuesAreHandedBack) {
  struct {
    std::string name;
    bool peerReads;
  } cases[] = {
      {"the peer takes the queue", true},
      {"the connection ends with its queue", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMemoryReturnForTesting(countTrim, 128 * 1024);
    trims = 0;
    {
      session s({.idleTimeout = 30s, .writeTimeout = 30s, .outputLimit = 1u << 20},
                {.serverSendBuffer = 4096, .peerReceiveBuffer = 4096});
      ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
      const std::string big = lines(512 * 1024, 'b');
      s.client().Send(big, {});
      EXPECT_EQ(trims, 0) << "trimmed with nothing freed";
      if (c.peerReads) {
        EXPECT_EQ(s.read(wire(big).size()), wire(big));
        EXPECT_TRUE(eventually([] { return trims > 0; }));
      } else {
        s.closePeer(true);
        s.join();
        EXPECT_GT(trims, 0);
      }
    }
    SetMemoryReturnForTesting(nullptr, 0);
  }
}

}  // namespace
}  // namespace tarnhold::client

namespace tarnhold::client {
namespace {

// Lines that alternate between the two questions of the login: an account
// ID is answered with the password question, an empty password with the
// account question again.
std::string questions(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i % 2 == 0 ? "diesel\n" : "\n";
  return text;
}
std::string answers(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i % 2 == 0 ? kNeedPassword : kNeedAccount;
  return text;
}

TEST(Client, LinesOverTheQuotaWaitTheirTurnAndAreNeverDropped) {
  // One command a second, a burst of four: the fifth and sixth lines wait.
  ManualClock clock;
  session s(Options{.clock = &clock, .commandsPerSecond = 1});
  ASSERT_EQ(s.read(kWelcome.size()), kWelcome);
  s.write(questions(6));
  EXPECT_EQ(s.read(answers(4).size()), answers(4));
  EXPECT_EQ(s.read(1, 300ms), "") << "a line over the quota ran at once";
  clock.Advance(1s);
  clock.Advance(1s);
  const std::string rest = answers(6).substr(answers(4).size());
  EXPECT_EQ(s.read(rest.size()), rest);
}

TEST(Client, AWorkerServesOneLineOfEachConnectionPerTurn) {
  // A peer with a thousand lines waiting does not keep one with a single
  // line waiting behind them all.
  Worker w;
  // The loop ends once both connections have closed.
  std::thread loop([&w] { w.Run(/*untilEmpty=*/true); });
  {
    session flood(Options{}, {}, &w);
    session single(Options{}, {}, &w);
    ASSERT_EQ(flood.read(kWelcome.size()), kWelcome);
    ASSERT_EQ(single.read(kWelcome.size()), kWelcome);
    constexpr int kLines = 1000;
    flood.write(questions(kLines));
    single.write(questions(1));
    EXPECT_EQ(single.read(kNeedPassword.size()), kNeedPassword);
    const std::string all = answers(kLines);
    EXPECT_LT(flood.available(), all.size() / 2) << "the single line waited behind the flood";
    EXPECT_EQ(flood.read(all.size()), all);
  }
  loop.join();
}

}  // namespace
}  // namespace tarnhold::client
