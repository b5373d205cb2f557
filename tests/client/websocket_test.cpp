/*
 * Tests the server's end of a page connection, `WebSocket`, from the HTTP request through to
 * closed frames, without opening a socket. Bytes travel through locked queues, and an adapter lets
 * Beast read and write those queues as if they were a network stream. The HTTP tests run on one
 * thread: the whole request is queued and the stream ended before `Accept`, and what was written
 * is then parsed by Beast. Most frame tests need both ends live, so the server's reads run on a
 * second thread while Beast's client plays the page on the test's own. Every blocking take has a
 * time limit, so a stalled exchange fails instead of hanging.
 */
#include "client/websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnhold::client {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test passes this same view to the server and compares the answer's body and Content-Length
// with it, so a lost or added byte shows.
constexpr std::string_view kPage = "<!DOCTYPE html>\n<title>A page for the tests</title>\n";

// The longest any wait may take before it counts as a failure.
constexpr auto kPatience = 10s;

// ------------------------------------------------------ in-memory streams

// One direction of an in-memory connection: bytes put in at one end come
// out at the other, in order. Thread safety: any thread.
class channel {
 public:
  // The bytes are appended under the lock, but the waiter is woken after it is released, so that
  // it does not wake only to block on the mutex again.
  void Put(std::string_view bytes) {
    {
      const std::lock_guard lock(mu_);
      bytes_ += bytes;
    }
    cv_.notify_all();
  }
  // No more bytes: takes return 0 once the rest is taken.
  void Shut() {
    {
      const std::lock_guard lock(mu_);
      // Bytes already queued stay takeable: `Take` looks at the queue as well as this flag, and
      // gives 0 only once the queue is empty.
      shut_ = true;
    }
    cv_.notify_all();
  }
  // At most this many bytes per take, as from a peer whose bytes trickle in.
  void Limit(std::size_t n) {
    const std::lock_guard lock(mu_);
    limit_ = n;
  }
  // Up to `len` bytes; waits for the first one. 0 at the end, or when none
  // came in time (which fails the test).
  std::size_t Take(char* p, std::size_t len) {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait, so bytes or a shut that came earlier are
    // noticed at once. It also guards against spurious wakeups.
    if (!cv_.wait_for(lock, kPatience, [&] { return !bytes_.empty() || shut_; })) {
      ADD_FAILURE() << "no bytes came in time";
      return 0;
    }
    // The smallest of the three bounds wins: with 200 bytes queued, room for 64 and a limit of 7,
    // one take gives 7 and leaves 193 for the next. At the end of a shut queue the size is 0, so
    // the result is 0.
    const std::size_t n = std::min({len, bytes_.size(), limit_});
    std::memcpy(p, bytes_.data(), n);
    bytes_.erase(0, n);
    return n;
  }
  // Everything put in and not taken yet.
  std::string Drain() {
    const std::lock_guard lock(mu_);
    // Leaves the queue empty, so a second drain gives only what was put in since the first. It
    // does not wait, so the writer must have finished for the result to be complete.
    return std::exchange(bytes_, {});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string bytes_;  // guarded by mu_, as are the two below
  bool shut_ = false;
  // The largest `std::size_t`, which means no limit, as it can never be the smallest bound in
  // `Take`.
  std::size_t limit_ = static_cast<std::size_t>(-1);
};

// Beast asks its lower layer for an executor even when all calls are synchronous. This context
// exists to supply one; nothing here runs it, so work posted to it would not be executed.
net::io_context& unusedContext() {
  static net::io_context context;
  return context;
}

// The lower layer of a Beast stream for the page's side: reads one channel,
// writes the other. Synchronous only.
class endpoint {
 public:
  using executor_type = net::io_context::executor_type;

  endpoint(channel& in, channel& out) : in_(in), out_(out) {}
  executor_type get_executor() { return unusedContext().get_executor(); }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::mutable_buffer b = *it;
      // A take of length 0 would return 0, which the code below reads as the end of the stream, so
      // empty buffers are passed over.
      if (b.size() == 0) continue;
      const std::size_t n = in_.Take(static_cast<char*>(b.data()), b.size());
      if (n == 0) ec = net::error::eof;
      // Returns after the first buffer with room, even if more follow. A `read_some` may give
      // fewer bytes than asked for, and taking again for the next buffer could block although data
      // is already at hand.
      return n;
    }
    // Reached only when the sequence has no room at all; that is a read of 0 bytes without an
    // error.
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    // The end of the stream becomes an exception here, since this overload has no error code to
    // report it through.
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    // A write cannot come up short: the queue has no upper size, so every buffer is put whole and
    // the count returned is the sum of their sizes.
    ec = {};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::const_buffer b = *it;
      out_.Put({static_cast<const char*>(b.data()), b.size()});
      n += b.size();
    }
    return n;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    return write_some(buffers, ec);
  }

 private:
  channel& in_;
  channel& out_;
};

// Beast finds this by argument-dependent lookup when a WebSocket close has finished. It reports
// success and leaves the channels as they are; shutting them is left to their owner.
void teardown(beast::role_type, endpoint&, error_code& ec) { ec = {}; }
template <class TeardownHandler>
void async_teardown(beast::role_type, endpoint&, TeardownHandler&&) {
  // The condition depends on the template parameter, so it fails only if something instantiates
  // this function, that is, if a test starts an asynchronous close.
  static_assert(sizeof(TeardownHandler) == 0, "the test streams are synchronous");
}

// -------------------------------------------------------------- HTTP

// The host that the tests' requests name, with any port.
const std::vector<std::string> kHosts = {"example.org"};

// The server's side of one connection whose peer sends `request` and then
// nothing more; what the server writes is collected.
struct exchange {
  explicit exchange(std::string_view request, std::size_t chunk = static_cast<std::size_t>(-1),
                    const std::vector<std::string>& hosts = kHosts)
      : ws([this](char* p, std::size_t len) { return toServer.Take(p, len); },
           [this](std::string_view bytes) { toPeer.Put(bytes); }, kPage, hosts) {
    toServer.Put(request);
    // With the stream already ended, a read that outruns the request gets 0 at once. That is what
    // lets `Accept` run on the test's own thread without waiting for a peer.
    toServer.Shut();
    toServer.Limit(chunk);
  }
  WebSocket::Handshake Accept() { return ws.Accept(); }

  channel toServer;
  channel toPeer;
  WebSocket ws;
};

// The defaults describe an answer that could not be parsed, so a test should check `parsed` before
// relying on the other members.
struct answer {
  bool parsed = false;
  unsigned status = 0;
  unsigned version = 0;
  std::map<std::string, std::string> fields;  // by lower-case name
  std::string body;
};

// The HTTP response at the start of `bytes`.
answer parseAnswer(std::string_view bytes) {
  channel in;
  channel unused;
  in.Put(bytes);
  // An answer without a Content-Length has a body that runs to the end of the stream, so the
  // stream must end for the read to finish.
  in.Shut();
  endpoint stream(in, unused);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  error_code ec;
  http::read(stream, buffer, res, ec);
  answer a;
  // Anything Beast cannot read as a whole response, an empty string included, gives the default
  // answer with `parsed` false.
  if (ec) return a;
  a.parsed = true;
  a.status = res.result_int();
  a.version = res.version();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // The cast to `unsigned char` is needed because `std::tolower` is undefined for negative
    // values, which a plain `char` may hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A field that occurs more than once keeps the last value met.
    a.fields[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

// A WebSocket upgrade for `target` with the headers after the Host's.
std::string upgrade(std::string_view target, std::string_view more = "") {
  // `more` must consist of whole lines, each with its own CRLF, as the empty line that ends the
  // head follows directly. The Host carries port 4080, so the Origin cases must name that port to
  // count as the same site.
  return "GET "s + std::string(target) +
         " HTTP/1.1\r\nHost: example.org:4080\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n" +
         std::string(more) + "\r\n";
}

// One row of the table: a complete request and what must come back. Fields that the answer has
// beyond those listed are not reported as errors.
struct httpCase {
  std::string name;
  std::string request;
  unsigned status;
  // Answered requests: the summary for the log. Empty for an upgrade.
  std::string summary;
  std::map<std::string, std::string> fields;  // expected among the answer's
};

// The rows pin down which status wins. The query plays no part in choosing the path, but stays in
// the summary. A known path with a method other than GET gives 405, an unknown path 404, and the
// WebSocket path without a full upgrade 426. An Origin, when sent, must match the Host including
// its port; its absence is accepted.
TEST(WebSocketHttp, AnswersEachRequest) {
  const std::map<std::string, std::string> closes = {{"connection", "close"},
                                                     {"server", "Tarnhold"}};
  auto with = [&](std::map<std::string, std::string> more) {
    // Inserting into a map does not overwrite, so a value the case gives for `connection` or
    // `server` would win over the common one.
    more.insert(closes.begin(), closes.end());
    return more;
  };
  const std::map<std::string, std::string> page = with({
      {"content-type", "text/html; charset=utf-8"},
      {"content-length", std::to_string(kPage.size())},
  });
  const std::vector<httpCase> cases = {
      {"page", "GET / HTTP/1.1\r\nHost: example.org:4080\r\n\r\n", 200, "GET / 200", page},
      {"page with a query", "GET /?from=menu&x=1 HTTP/1.1\r\nHost: example.org\r\n\r\n", 200,
       "GET /?from=menu&x=1 200", page},
      // HTTP/1.0 closes by default: no Connection field needed.
      {"page in HTTP/1.0",
       "GET / HTTP/1.0\r\nHost: example.org\r\n\r\n",
       200,
       "GET / 200",
       {{"content-type", "text/html; charset=utf-8"}}},
      {"websocket address without an upgrade", "GET /ws HTTP/1.1\r\nHost: example.org\r\n\r\n", 426,
       "GET /ws 426", with({})},
      {"upgrade header without Connection: Upgrade",
       "GET /ws HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       426, "GET /ws 426", with({})},
      {"unknown path", "GET /nope HTTP/1.1\r\nHost: example.org\r\n\r\n", 404, "GET /nope 404",
       with({})},
      {"path below the websocket's", "GET /ws/x HTTP/1.1\r\nHost: example.org\r\n\r\n", 404,
       "GET /ws/x 404", with({})},
      {"file name of the page", "GET /index.html HTTP/1.1\r\nHost: example.org\r\n\r\n", 404,
       "GET /index.html 404", with({})},
      {"unknown path with a query", "GET /nope?a=b HTTP/1.1\r\nHost: example.org\r\n\r\n", 404,
       "GET /nope?a=b 404", with({})},
      {"post to the page", "POST / HTTP/1.1\r\nHost: example.org\r\nContent-Length: 0\r\n\r\n", 405,
       "POST / 405", with({{"allow", "GET"}})},
      {"head of the page", "HEAD / HTTP/1.1\r\nHost: example.org\r\n\r\n", 405, "HEAD / 405",
       with({{"allow", "GET"}})},
      {"delete the websocket", "DELETE /ws HTTP/1.1\r\nHost: example.org\r\n\r\n", 405,
       "DELETE /ws 405", with({{"allow", "GET"}})},
      {"websocket with a query", upgrade("/ws?v=2"), 101, "", {{"upgrade", "websocket"}}},
      {"websocket without an Origin",
       upgrade("/ws"),
       101,
       "",
       {{"upgrade", "websocket"}, {"sec-websocket-accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}}},
      {"websocket from its own origin",
       upgrade("/ws", "Origin: http://example.org:4080\r\n"),
       101,
       "",
       {{"upgrade", "websocket"}}},
      {"websocket from its own origin in capitals",
       upgrade("/ws", "Origin: http://EXAMPLE.org:4080\r\n"),
       101,
       "",
       {{"upgrade", "websocket"}}},
      {"websocket from another site", upgrade("/ws", "Origin: https://elsewhere.example\r\n"), 403,
       "GET /ws 403", with({})},
      {"websocket from the host without its port", upgrade("/ws", "Origin: http://example.org\r\n"),
       403, "GET /ws 403", with({})},
      {"websocket from a site whose name starts with the host",
       upgrade("/ws", "Origin: http://example.org:4080.elsewhere.example\r\n"), 403, "GET /ws 403",
       with({})},
      {"websocket from an opaque origin", upgrade("/ws", "Origin: null\r\n"), 403, "GET /ws 403",
       with({})},
      // A handshake that Beast refuses itself: the log names the status sent.
      {"websocket of an old protocol version",
       "GET /ws HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       426,
       "GET /ws 426",
       {{"sec-websocket-version", "13"}}},
      {"websocket without a key",
       "GET /ws HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       400,
       "GET /ws 400",
       {}},
  };
  for (const httpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each row, so nothing left in a channel or in the parser can reach the
    // next one.
    exchange x(c.request);
    const WebSocket::Handshake h = x.Accept();
    const std::string wire = x.toPeer.Drain();
    const answer a = parseAnswer(wire);
    ASSERT_TRUE(a.parsed) << wire;
    EXPECT_EQ(a.status, c.status) << wire;
    // Beast gives the version as ten times the major number plus the minor: 10 for HTTP/1.0 and 11
    // for HTTP/1.1. The answer has to use the version of the request.
    EXPECT_EQ(a.version, c.request.find("HTTP/1.0") != std::string::npos ? 10u : 11u);
    for (const auto& [name, value] : c.fields) {
      // Looking before calling `at` makes a missing field a readable mismatch; `at` alone would
      // throw and end the whole table.
      EXPECT_EQ(a.fields.contains(name) ? a.fields.at(name) : "(none)", value) << name;
    }
    if (c.status == 101) {
      EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kUpgraded);
      EXPECT_EQ(a.body, "");
    } else {
      EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kAnswered);
      EXPECT_EQ(h.summary, c.summary);
      // A refusal such as 403 or 404 is a completed answer, not a failure, so the error text stays
      // empty.
      EXPECT_EQ(h.error, "");
    }
    if (c.status == 200) {
      EXPECT_EQ(a.body, kPage);
    }
  }
}

TEST(WebSocketHttp, ServesOnlyItsOwnHosts) {
  const std::vector<std::string> byDefault = {"127.0.0.1", "localhost"};
  const std::vector<std::string> configured = {"mud.example.org", "127.0.0.1:4080"};
  // A bare IPv6 entry has no brackets, though the Host field must have them: `::1` here accepts
  // `[::1]:4080` and `[::1]`, while a Host of `::1` is malformed and gives 400.
  const std::vector<std::string> v6 = {"::1", "[fe80::1]:4080"};
  struct hostCase {
    std::string name;
    // A reference, so the lists above must live as long as the table; they are locals declared
    // before it.
    const std::vector<std::string>& hosts;
    std::string target;
    std::string fields;  // from the Host field on, with a CRLF after each
    unsigned status;     // 101: upgraded
  };
  auto host = [](std::string_view h) { return "Host: " + std::string(h) + "\r\n"; };
  // The expected status separates a Host that cannot be read (missing, doubled, empty or
  // malformed: 400) from one that reads well but is not on the list (403). The host is judged
  // before the path: `/nope` for another host gives 403 rather than 404.
  const std::vector<hostCase> cases = {
      {"the listen address with the port", byDefault, "/ws", host("127.0.0.1:4080"), 101},
      {"localhost with the port", byDefault, "/ws", host("localhost:4080"), 101},
      {"localhost without a port", byDefault, "/ws", host("localhost"), 101},
      {"localhost in capitals", byDefault, "/ws", host("LocalHost:4080"), 101},
      {"own origin in capitals", byDefault, "/ws",
       host("LOCALHOST:4080") + "Origin: http://localhost:4080\r\n", 101},
      {"the page", byDefault, "/", host("localhost:4080"), 200},
      {"another host", byDefault, "/ws", host("evil.example:4080"), 403},
      {"a rebinding page and its own origin", byDefault, "/ws",
       host("evil.example:4080") + "Origin: http://evil.example:4080\r\n", 403},
      {"the page for a rebinding page", byDefault, "/", host("evil.example:4080"), 403},
      {"a missing path for another host", byDefault, "/nope", host("evil.example:4080"), 403},
      {"a name that starts with an allowed one", byDefault, "/ws",
       host("127.0.0.1.evil.example:4080"), 403},
      {"a name that ends with an allowed one", byDefault, "/ws", host("evil-localhost:4080"), 403},
      {"a configured name with any port", configured, "/ws", host("mud.example.org:4080"), 101},
      {"a configured name in capitals", configured, "/", host("MUD.Example.ORG"), 200},
      {"a configured name with its port", configured, "/ws", host("127.0.0.1:4080"), 101},
      {"a configured name with another port", configured, "/ws", host("127.0.0.1:4081"), 403},
      {"a configured name with a port, without it", configured, "/ws", host("127.0.0.1"), 403},
      {"localhost when not configured", configured, "/ws", host("localhost:4080"), 403},
      {"a bare IPv6 entry with a port", v6, "/ws", host("[::1]:4080"), 101},
      {"a bare IPv6 entry without a port", v6, "/", host("[::1]"), 200},
      {"an IPv6 entry with its port, in capitals", v6, "/ws", host("[FE80::1]:4080"), 101},
      {"an IPv6 entry with another port", v6, "/ws", host("[fe80::1]:4081"), 403},
      {"another IPv6 address", v6, "/ws", host("[::2]:4080"), 403},
      {"no Host field", byDefault, "/ws", "", 400},
      {"no Host field for the page", byDefault, "/", "", 400},
      {"two Host fields", byDefault, "/ws", host("localhost:4080") + host("evil.example:4080"),
       400},
      {"an empty Host field", byDefault, "/ws", host(""), 400},
      {"a port that is not a number", byDefault, "/ws", host("localhost:80x"), 400},
      {"an empty port", byDefault, "/ws", host("localhost:"), 400},
      {"a user name", byDefault, "/ws", host("me@localhost:4080"), 400},
      {"an IPv6 address without brackets", v6, "/ws", host("::1"), 400},
      {"an IPv6 address without its closing bracket", v6, "/ws", host("[::1:4080"), 400},
  };
  for (const hostCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because `upgrade` always writes a Host of its own, and these rows need to vary
    // that field, double it or leave it out.
    std::string request = "GET " + c.target + " HTTP/1.1\r\n" + c.fields;
    if (c.target == "/ws") {
      request +=
          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    }
    request += "\r\n";
    // The chunk is spelled out as unlimited only to reach the parameter after it.
    exchange x(request, static_cast<std::size_t>(-1), c.hosts);
    const WebSocket::Handshake h = x.Accept();
    const std::string wire = x.toPeer.Drain();
    const answer a = parseAnswer(wire);
    ASSERT_TRUE(a.parsed) << wire;
    EXPECT_EQ(a.status, c.status) << wire;
    if (c.status == 101) {
      EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kUpgraded);
      // An upgraded connection has neither a summary nor a body to compare here.
      continue;
    }
    EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kAnswered);
    EXPECT_EQ(h.summary, "GET " + c.target + " " + std::to_string(c.status));
    if (c.status == 200) {
      EXPECT_EQ(a.body, kPage);
    } else {
      // Nothing of the page, whatever was asked for.
      EXPECT_EQ(a.body, c.status == 403 ? "Forbidden.\n" : "Bad request.\n");
    }
  }
}

// A request of exactly `size` bytes up to and including its empty line,
// `inTarget` of them in a query string, the rest in a field.
std::string requestOfSize(std::size_t size, std::size_t inTarget = 0) {
  // Without a query this is 46 bytes, and the end is 4 more, so the filler is `size - 50 -
  // inTarget`. `size` must be at least `50 + inTarget`; below that the unsigned subtraction wraps
  // round to a huge length.
  const std::string start =
      "GET /?" + std::string(inTarget, 'q') + " HTTP/1.1\r\nHost: example.org\r\nX-Filler: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'f') + end;
}

TEST(WebSocketHttp, RequestHeadOverTheLimitFails) {
  {
    // A head of exactly the limit must still be served, which fixes the boundary: the first row
    // below is one byte longer and must fail.
    exchange x(requestOfSize(WebSocket::kMaxRequestHead));
    const WebSocket::Handshake h = x.Accept();
    EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kAnswered);
    EXPECT_EQ(h.summary, "GET /? 200");
  }
  struct head {
    std::size_t size;
    std::size_t inTarget;
  };
  const std::size_t limit = WebSocket::kMaxRequestHead;
  // The sizes cover one byte over, far over, and totals shared between target and field. In the
  // last row the query has `limit - 100` bytes and the filler `limit - 150`: each is under the
  // limit alone, and only their sum exceeds it.
  for (const head c :
       {head{limit + 1, 0}, head{limit + 20, 0}, head{64 * 1024, 0}, head{limit + 1, limit / 2},
        head{limit + 1000, 2000}, head{2 * limit - 200, limit - 100}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.inTarget) +
                 " in the target");
    exchange x(requestOfSize(c.size, c.inTarget));
    const WebSocket::Handshake h = x.Accept();
    EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kFailed);
    EXPECT_NE(h.error, "");
    // An oversized head gets no HTTP answer at all, unlike the refusals in the tables above.
    EXPECT_EQ(x.toPeer.Drain(), "");
  }
}

TEST(WebSocketHttp, StreamWithoutARequest) {
  struct failure {
    std::string name;
    std::string bytes;
    bool error;  // a fault of its own, not just the end of the stream
  };
  // A peer that goes away, even halfway through a request, is an ordinary end and leaves the error
  // empty. Bytes that cannot be HTTP are a fault and must be described.
  const std::vector<failure> cases = {
      {"nothing", "", false},
      {"half a request", "GET / HTTP/1.1\r\nHost: exa", false},
      {"not HTTP", "look\r\n\r\n", true},
      {"a bad version", "GET / HTTP/7\r\n\r\n", true},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    exchange x(c.bytes);
    const WebSocket::Handshake h = x.Accept();
    EXPECT_EQ(h.outcome, WebSocket::Handshake::Outcome::kFailed);
    // Compares emptiness with the flag only; the wording of the error is left free.
    EXPECT_EQ(h.error.empty(), !c.error) << h.error;
    EXPECT_EQ(h.summary, "");
    EXPECT_EQ(x.toPeer.Drain(), "");
  }
}

// ------------------------------------------------------------ WebSocket

// A frame from the page: masked, as a browser sends it.
std::string maskedFrame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  constexpr std::uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string f;
  // The top bit marks the last fragment, the low bits the kind of frame. A final text frame starts
  // with 0x81.
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t n = payload.size();
  // The second byte holds the mask bit and the length, if that is below 126. The 29 bytes of
  // `{"type":"line","data":"look"}` give 0x9d. The values 126 and 127 announce a length in the
  // next two or eight bytes, high byte first: 300 is sent as 0x01 0x2c.
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  for (const std::uint8_t k : kKey) f.push_back(static_cast<char>(k));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Each byte is XORed with the key byte at its position modulo 4, so payload byte 4 uses the
    // first key byte again. The receiver undoes it with the same operation.
    f.push_back(static_cast<char>(payload[i] ^ static_cast<char>(kKey[i % 4])));
  }
  return f;
}

TEST(WebSocketFrames, FramesThatCameWithTheRequestAreRead) {
  // The whole stream at once, and in pieces that cut the head and the frames.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, static_cast<std::size_t>(-1)}) {
    SCOPED_TRACE(chunk);
    exchange x(upgrade("/ws") + maskedFrame(0x1, R"({"type":"line","data":"look"})") +
                   maskedFrame(0x1, R"({"type":"line","data":"say hi"})"),
               chunk);
    ASSERT_EQ(x.Accept().outcome, WebSocket::Handshake::Outcome::kUpgraded);
    EXPECT_THAT(x.toPeer.Drain(), StartsWith("HTTP/1.1 101 Switching Protocols\r\n"));
    WebSocket::Message m = x.ws.Next();
    EXPECT_EQ(m.kind, WebSocket::Message::Kind::kLine);
    EXPECT_EQ(m.data, "look");
    m = x.ws.Next();
    EXPECT_EQ(m.kind, WebSocket::Message::Kind::kLine);
    EXPECT_EQ(m.data, "say hi");
    m = x.ws.Next();
    // The stream ended between two frames without a close frame, which counts as a plain end, so
    // there is no error text.
    EXPECT_EQ(m.kind, WebSocket::Message::Kind::kEnd);
    EXPECT_EQ(m.error, "");
  }
}

// A page, through Beast's client side, connected to a WebSocket whose
// Accept and Next run on a thread of their own; each outcome of Next is
// kept for the test to take. The server's own frames (Text, Echo, Close)
// are put straight on the way to the page, as the connection's output
// queue would.
class webPair {
 public:
  webPair()
      : ws_([this](char* p, std::size_t len) { return toServer_.Take(p, len); },
            [this](std::string_view bytes) { toPage_.Put(bytes); }, kPage, kHosts),
        page_(toPage_, toServer_) {
    // Started in the body rather than in the initializer list, once every member that `serve` uses
    // has been constructed.
    server_ = std::thread([this] { serve(); });
  }
  ~webPair() {
    // Shutting the channels comes before the join: a server thread still waiting in `Take` then
    // gets 0 and leaves `serve`. Otherwise the join would last until the wait ran out, and that
    // would fail the test. The join itself is needed because destroying a joinable thread ends the
    // program.
    toServer_.Shut();
    toPage_.Shut();
    server_.join();
  }
  // The callbacks in `ws_` and the server's thread hold `this`, so the object has to stay where it
  // was built.
  webPair(const webPair&) = delete;
  webPair& operator=(const webPair&) = delete;

  // The page's upgrade, with an Origin of the server's own.
  void Handshake() {
    // The decorator edits the upgrade request before Beast sends it. The Origin has no port
    // because the Host passed to `handshake` below has none either.
    page_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::origin, "http://example.org"); }));
    error_code ec;
    page_.handshake("example.org", "/ws", ec);
    // A fatal assertion returns from this function only; the calling test carries on.
    ASSERT_FALSE(ec) << ec.message();
  }

  websocket::stream<endpoint>& page() { return page_; }
  // Frames from the server, as the connection would queue them.
  void ToPage(std::string_view frame) { toPage_.Put(frame); }
  // The page's bytes, as they are.
  void ToServer(std::string_view bytes) { toServer_.Put(bytes); }
  void ShutToServer() { toServer_.Shut(); }

  // The next message the server read; a failed wait gives kEnd "timed out".
  WebSocket::Message Next() {
    std::unique_lock lock(mu_);
    if (!ready_.wait_for(lock, kPatience, [&] { return !messages_.empty(); })) {
      ADD_FAILURE() << "the server read no message in time";
      return {.kind = WebSocket::Message::Kind::kEnd, .data = {}, .error = "timed out"};
    }
    WebSocket::Message m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }

  // The page's next message as JSON; null when the read fails (`ec` says why).
  json Read(error_code& ec) {
    beast::flat_buffer buffer;
    // This read also handles control frames on the way: pongs reach the control callback, and a
    // close frame is answered and then reported as an error.
    page_.read(buffer, ec);
    if (ec) return nullptr;
    EXPECT_TRUE(page_.got_text());
    // With exceptions turned off, text that is not JSON gives a discarded value, so the caller's
    // comparison fails instead of the parse throwing.
    return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }
  json Read() {
    error_code ec;
    json j = Read(ec);
    EXPECT_FALSE(ec) << ec.message();
    return j;
  }

 private:
  void serve() {
    // Without an upgrade no message is queued, so a test that calls `Next` then fails by its time
    // limit.
    if (ws_.Accept().outcome != WebSocket::Handshake::Outcome::kUpgraded) return;
    for (;;) {
      WebSocket::Message m = ws_.Next();
      // Noted before the message is moved into the queue. The end is queued too, and only then
      // does the thread stop, so a test can look at how the messages ended.
      const bool end = m.kind == WebSocket::Message::Kind::kEnd;
      {
        const std::lock_guard lock(mu_);
        messages_.push_back(std::move(m));
      }
      ready_.notify_all();
      if (end) return;
    }
  }

  channel toServer_;
  channel toPage_;
  WebSocket ws_;  // the server thread's alone
  websocket::stream<endpoint> page_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<WebSocket::Message> messages_;  // guarded by mu_
  std::thread server_;
};

// Puts kind and content into one string, so a mismatch prints both. `end:` is an end without an
// error and `end:closed` one that followed a close frame.
std::string show(const WebSocket::Message& m) {
  switch (m.kind) {
    case WebSocket::Message::Kind::kLine:
      return "line:" + m.data;
    case WebSocket::Message::Kind::kIgnored:
      return "ignored";
    case WebSocket::Message::Kind::kEnd:
      return "end:" + m.error;
  }
  return "?";
}

TEST(WebSocketFrames, OnlyLineObjectsInTextFramesAreLines) {
  struct pageMessage {
    std::string payload;
    bool binary;
    std::string want;  // as show() gives the message
  };
  // The JSON around the text takes 25 bytes, 23 before and 2 after, so this payload is exactly as
  // long as the limit allows and must still be accepted.
  const std::string longest =
      R"({"type":"line","data":")" + std::string(WebSocket::kMaxMessage - 25, 'x') + R"("})";
  ASSERT_EQ(longest.size(), WebSocket::kMaxMessage);
  const std::vector<pageMessage> cases = {
      {R"({"type":"line","data":"look"})", false, "line:look"},
      {R"({"data":"north","type":"line","sent":17})", false, "line:north"},
      {R"({"type":"line","data":""})", false, "line:"},
      {R"({"type":"line","data":"say \"caf\u00e9\" \\ ok"})", false, "line:say \"café\" \\ ok"},
      {R"(  {"type" : "line", "data" : "  spaced  "}  )", false, "line:  spaced  "},
      {longest, false, "line:" + std::string(WebSocket::kMaxMessage - 25, 'x')},
      {"look", false, "ignored"},
      {"", false, "ignored"},
      {R"({"type":"line","data":"look")", false, "ignored"},
      {R"(["line","look"])", false, "ignored"},
      {R"("look")", false, "ignored"},
      {R"({"type":"say","data":"hello"})", false, "ignored"},
      {R"({"type":"LINE","data":"look"})", false, "ignored"},
      {R"({"type":"line"})", false, "ignored"},
      {R"({"data":"look"})", false, "ignored"},
      {R"({"type":"line","data":5})", false, "ignored"},
      {R"({"type":"line","data":null})", false, "ignored"},
      {R"({"type":"line","data":["look"]})", false, "ignored"},
      {R"({"type":["line"],"data":"look"})", false, "ignored"},
      {R"({"type":"line","data":"look"})", true, "ignored"},
  };
  webPair w;
  w.Handshake();
  for (const pageMessage& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 60) + (c.binary ? " (binary)" : ""));
    w.page().binary(c.binary);
    w.page().write(net::buffer(c.payload));
    // Each payload sent is matched by one message taken. Ignored ones are reported as well, so a
    // refused payload does not shift the rows after it and the connection goes on.
    EXPECT_EQ(show(w.Next()), c.want);
  }
  // A message in fragments is one message.
  w.page().binary(false);
  // The first argument says whether this is the last fragment. The cuts fall inside `line` and
  // `look`, so no fragment could be parsed on its own.
  w.page().write_some(false, net::buffer(std::string_view(R"({"type":"li)")));
  w.page().write_some(false, net::buffer(std::string_view(R"(ne","data":"lo)")));
  w.page().write_some(true, net::buffer(std::string_view(R"(ok"})")));
  EXPECT_EQ(show(w.Next()), "line:look");
}

TEST(WebSocketFrames, PingIsAnsweredWithPong) {
  webPair w;
  w.Handshake();
  std::vector<std::string> pongs;
  // Beast calls this only while a read is under way, and the payload view is valid only during the
  // call, hence the copy into a string.
  w.page().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  w.page().ping("are you there");
  w.page().write(net::buffer(std::string_view(R"({"type":"line","data":"look"})")));
  // The server has taken the ping once it reads the line after it.
  EXPECT_EQ(show(w.Next()), "line:look");
  // The pong went into the channel before the server returned the line, so it lies ahead of this
  // frame. Reading the echo therefore passes over the pong and triggers the callback.
  w.ToPage(WebSocket::Echo(true));
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":true})"));
  EXPECT_THAT(pongs, ::testing::ElementsAre("are you there"));
}

TEST(WebSocketFrames, MessageOverTheLimitEndsIt) {
  // One character more than the longest accepted payload: `kMaxMessage - 24` plus the 25 bytes of
  // JSON is `kMaxMessage + 1`.
  const std::string tooLong =
      R"({"type":"line","data":")" + std::string(WebSocket::kMaxMessage - 24, 'x') + R"("})";
  ASSERT_EQ(tooLong.size(), WebSocket::kMaxMessage + 1);
  for (const bool fragments : {false, true}) {
    SCOPED_TRACE(fragments ? "in fragments" : "whole");
    webPair w;
    w.Handshake();
    if (fragments) {
      const std::string_view s = tooLong;
      // The limit applies to the message as a whole, so spreading it over two frames must not get
      // it through.
      w.page().write_some(false, net::buffer(s.substr(0, 3000)));
      w.page().write_some(true, net::buffer(s.substr(3000)));
    } else {
      w.page().write(net::buffer(tooLong));
    }
    const WebSocket::Message m = w.Next();
    EXPECT_EQ(m.kind, WebSocket::Message::Kind::kEnd);
    EXPECT_NE(m.error, "");
    // `closed` is kept for an end that followed a close frame; exceeding the limit has to be told
    // apart from that.
    EXPECT_NE(m.error, "closed");
  }
}

TEST(WebSocketFrames, PageCloseEndsTheMessages) {
  webPair w;
  w.Handshake();
  w.page().write(net::buffer(std::string_view(R"({"type":"line","data":"quit"})")));
  EXPECT_EQ(show(w.Next()), "line:quit");
  // Beast's close waits for the server's close frame in answer.
  error_code ec;
  // This can finish only because the server's thread has gone back into `Next` after the line,
  // where it reads the close frame and answers it.
  w.page().close(websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(show(w.Next()), "end:closed");
}

TEST(WebSocketFrames, EndOfStreamEndsTheMessagesWithoutAnError) {
  webPair w;
  w.Handshake();
  // Half a frame, then nothing more.
  w.ToServer(maskedFrame(0x1, R"({"type":"line","data":"look"})").substr(0, 9));
  w.ShutToServer();
  EXPECT_EQ(show(w.Next()), "end:");
}

TEST(WebSocketFrames, ServerFramesAreReadByThePage) {
  webPair w;
  w.Handshake();
  // The payload is the text and 25 bytes of JSON around it: lengths in one
  // byte, in two (126 ... 65535) and in eight.
  for (const std::size_t size : {0, 100, 101, 1000, 65510, 65511, 200000}) {
    SCOPED_TRACE(size);
    std::string s;
    // Plain letters need no escaping in JSON, which keeps the overhead at 25 bytes. The changing
    // pattern makes a dropped or displaced byte visible.
    for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 26));
    const std::string frame = WebSocket::Text(s);
    const std::size_t payload = size + 25;
    ASSERT_GE(frame.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // final, text
    const auto second = static_cast<unsigned char>(frame[1]);
    // Comparing the whole byte also shows that the mask bit is clear, as it must be in frames from
    // a server.
    EXPECT_EQ(second, payload < 126 ? payload : payload <= 0xffff ? 126u : 127u);
    // The header is 2 bytes, plus 2 or 8 for an extended length, and there is no mask key.
    EXPECT_EQ(frame.size(), payload + (payload < 126 ? 2 : payload <= 0xffff ? 4 : 10));
    w.ToPage(frame);
    EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", s}}));
  }
  // Everything a telnet peer would see, byte for byte.
  const std::string colours =
      "\033[37m\033[31mThat line was too long and has been ignored.\033[35m\r\n>\t\"\\/\x01";
  w.ToPage(WebSocket::Text(colours));
  EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", colours}}));
  // Valid sequences of two, three and four bytes must pass through without replacement.
  const std::string utf8 = "Zoë says: \xe2\x82\xac \xf0\x9f\x8f\xb0";
  w.ToPage(WebSocket::Text(utf8));
  EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", utf8}}));

  w.ToPage(WebSocket::Echo(false));
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":false})"));
  w.ToPage(WebSocket::Echo(true));
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":true})"));

  // The page's read meets the close frame, sends Beast's own close in answer and fails with
  // `closed`. That answer is what the server's last message below depends on.
  w.ToPage(WebSocket::Close());
  error_code ec;
  (void)w.Read(ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(w.page().reason().code, websocket::close_code::normal);
  // The page's answer to the close ends the server's messages.
  EXPECT_EQ(show(w.Next()), "end:closed");
}

TEST(WebSocketFrames, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string kReplacement = "\xef\xbf\xbd";
  struct text {
    std::string in;
    std::string want;
  };
  // Usually one replacement stands for each bad byte: two for `\xc0\xaf`, while `\xc3(` gives one
  // and keeps the bracket. The literal with `b` is split because `\xfeb` would be read as one
  // longer hex escape.
  const std::vector<text> cases = {
      {"\xff", kReplacement},
      {"a\xff\xfe"
       "b",
       "a" + kReplacement + kReplacement + "b"},
      {"caf\xe9", "caf" + kReplacement},          // Latin-1
      {"end \xc3", "end " + kReplacement},        // cut short at the end
      {"\xc3(ok", kReplacement + "(ok"},          // cut short before ASCII
      {"\xc0\xaf", kReplacement + kReplacement},  // overlong
      {"ok \xe2\x82\xac", "ok \xe2\x82\xac"},     // already UTF-8
  };
  webPair w;
  w.Handshake();
  for (const text& c : cases) {
    SCOPED_TRACE(c.in);
    w.ToPage(WebSocket::Text(c.in));
    // Beast's client, like a browser, refuses a text frame that is not UTF-8.
    EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", c.want}}));
  }
  // A surrogate half: some replacement, and a frame the page still takes.
  w.ToPage(WebSocket::Text("\xed\xa0\x80!"));
  const json j = w.Read();
  // Fatal, because looking up a key in a constant value that is not an object throws, which would
  // hide the real cause.
  ASSERT_TRUE(j.is_object());
  EXPECT_THAT(j["data"].get<std::string>(), HasSubstr(kReplacement));
}

}  // namespace
}  // namespace tarnhold::client
