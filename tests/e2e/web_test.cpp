// The web port as a browser meets it: its setting and log lines, the HTTP
// answers, and the game played over a WebSocket of JSON messages beside
// telnet players, against a real server over TCP.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"
#include "entities/mobile/player/player_file.h"
#include "support/beast_stream.h"

namespace tarnhold::e2e {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;
using testing::StartsWith;

// ------------------------------------------------------------- the page

// A TCP connection to 127.0.0.1, the transport under Beast's client side;
// every read and write waits at most `timeout`, and then fails with
// timed_out, so that no test can hang on the server.
class pollSocket {
 public:
  pollSocket(int port, Millis timeout) : timeout_(timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "connect to port " << port << ": " << std::strerror(errno);
      Close();
      return;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    localPort_ = ntohs(local.sin_port);
  }
  ~pollSocket() { Close(); }
  pollSocket(const pollSocket&) = delete;
  pollSocket& operator=(const pollSocket&) = delete;

  [[nodiscard]] int localPort() const { return localPort_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  std::size_t ReadSome(net::mutable_buffer b, error_code& ec) {
    if (!wait(POLLIN, ec)) return 0;
    const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ec = net::error::eof;
    } else {
      ec = error_code(errno, boost::system::system_category());
    }
    return 0;
  }
  std::size_t WriteSome(net::const_buffer b, error_code& ec) {
    if (!wait(POLLOUT, ec)) return 0;
    const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    ec = error_code(errno, boost::system::system_category());
    return 0;
  }

 private:
  bool wait(short events, error_code& ec) {
    if (fd_ < 0) {
      ec = net::error::not_connected;
      return false;
    }
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
      if (r > 0) return true;
      if (r < 0 && errno == EINTR) continue;
      ec = r == 0 ? net::error::timed_out : error_code(errno, boost::system::system_category());
      return false;
    }
  }

  int fd_ = -1;
  int localPort_ = 0;
  Millis timeout_;
};

// A browser page's WebSocket to the web port: the upgrade at connection,
// then JSON messages. Each failure fails the test and returns.
class page {
 public:
  // `origin`: the Origin the page sends; none when empty.
  explicit page(int port, std::string origin = "", Millis timeout = 5s)
      : ws_(port, timeout), host_("127.0.0.1:" + std::to_string(port)) {
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    error_code ec;
    ws_.handshake(res_, host_, "/ws", ec);
    EXPECT_FALSE(ec) << "handshake: " << ec.message() << "; answer " << res_.result_int();
    upgraded_ = !ec;
  }

  [[nodiscard]] bool upgraded() const { return upgraded_; }
  [[nodiscard]] const websocket::response_type& answer() const { return res_; }
  // "127.0.0.1:<port>", as the server's log names this page.
  [[nodiscard]] std::string peerName() const {
    return "127.0.0.1:" + std::to_string(ws_.next_layer().transport().localPort());
  }
  // The page's own origin, as a browser that loaded it from the server
  // sends it.
  [[nodiscard]] std::string ownOrigin() const { return "http://" + host_; }

  // The next message from the server; null when none comes (`ec` says why).
  json Read(error_code& ec) {
    std::string text;
    json j = fixture::ReadJson(ws_, ec, &text);
    if (!ec) {
      EXPECT_TRUE(j.is_object()) << text;
    }
    return j;
  }
  json Read() {
    error_code ec;
    json j = Read(ec);
    EXPECT_FALSE(ec) << "read: " << ec.message();
    return j;
  }
  // The next message that is no look's room data; the room data passed
  // over on the way is kept in rooms().
  json ReadPastRooms() {
    for (int i = 0; i < 10; ++i) {
      json j = Read();
      if (!j.is_object() || j.value("type", "") != "room") return j;
      rooms_.push_back(std::move(j));
    }
    ADD_FAILURE() << "only room data";
    return {};
  }
  [[nodiscard]] const std::vector<json>& rooms() const { return rooms_; }

  // The data of the next message past any room data, which must be text.
  std::string Text() {
    const json j = ReadPastRooms();
    if (!j.is_object() || j.value("type", "") != "text" || !j.contains("data") ||
        !j["data"].is_string()) {
      ADD_FAILURE() << "not a text message: " << j.dump();
      return {};
    }
    return j["data"].get<std::string>();
  }
  // Each message up to and including the next text, as "echo:off",
  // "echo:on" and the text's data; room data is passed over.
  std::vector<std::string> UpToText() {
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i) {
      const json j = ReadPastRooms();
      if (!j.is_object()) break;
      const std::string type = j.value("type", "");
      if (type == "echo" && j.contains("on") && j["on"].is_boolean()) {
        got.push_back(j["on"].get<bool>() ? "echo:on" : "echo:off");
        continue;
      }
      got.push_back(type == "text" ? j.value("data", "(no data)") : j.dump());
      break;
    }
    return got;
  }

  // A line the user typed.
  void Line(std::string_view s) { Send(json({{"type", "line"}, {"data", s}}).dump()); }
  void Send(std::string_view payload, bool binary = false) {
    ws_.binary(binary);
    error_code ec;
    ws_.write(net::buffer(payload), ec);
    EXPECT_FALSE(ec) << "write: " << ec.message();
  }
  // Reads on past any messages to the server's close frame: its code, or
  // nullopt when the connection ends or stalls without one.
  std::optional<std::uint16_t> AwaitClose(std::vector<std::string>* before = nullptr) {
    for (int i = 0; i < 100; ++i) {
      beast::flat_buffer buffer;
      error_code ec;
      ws_.read(buffer, ec);
      if (ec == websocket::error::closed) return ws_.reason().code;
      if (ec) return std::nullopt;
      if (before) before->push_back(beast::buffers_to_string(buffer.data()));
    }
    return std::nullopt;
  }
  // The page's close frame; true when the server answered it.
  bool Close() {
    error_code ec;
    ws_.close(websocket::close_code::normal, ec);
    return !ec;
  }
  // The server ended the TCP connection within the stream's timeout.
  bool WaitClosed() {
    for (;;) {
      char b[512];
      error_code ec;
      (void)ws_.next_layer().read_some(net::buffer(b), ec);
      if (ec == net::error::timed_out) return false;
      if (ec) return true;
    }
  }

 private:
  websocket::stream<fixture::SyncStream<pollSocket>> ws_;
  std::string host_;
  websocket::response_type res_;
  bool upgraded_ = false;
  std::vector<json> rooms_;
};

// ---------------------------------------------------------- the server

// The dialogue's texts that game.h leaves to the tests, with their tags.
constexpr std::string_view kTooLong = "[RED]That line was too long and has been ignored.";
constexpr std::string_view kEh = "[RED]Eh?";

std::string puff(std::string_view name) {
  return "There is a puff of smoke and " + std::string(name) + " appears spluttering and coughing.";
}
std::string strangledCry(std::string_view name) {
  return std::string(name) +
         " gives a strangled cry of 'Bye Bye', and then slowly fades away and is gone.";
}
std::string hall(const std::vector<std::string>& people = {}) {
  return Wire(
      Look("Great Hall", "A vaulted hall with a long table.", people, ExitsLine({"North"})));
}

constexpr std::string_view kWebReady = "Accepting web connections on: 127.0.0.1:";

const Account kFinch{"finch@example.org", "seed and thistle", "Finch"};
const Account kRook{"rook@example.org", "the old elm tree", "Rook"};

// Logs in as `a` on `p`, which has read the welcome: the password hidden
// while it is asked, the greeting read.
void logIn(page& p, const Account& a) {
  p.Line(a.id);
  EXPECT_EQ(p.UpToText(), (std::vector<std::string>{"echo:off", Wire(kPasswordQuestion)}));
  p.Line(a.password);
  EXPECT_EQ(p.UpToText(), (std::vector<std::string>{"echo:on", Greeting(a.name)}));
}

// A server of the hall and the yard with a web port; Finch and Rook have
// accounts.
class WebTest : public testing::Test {
 protected:
  static ServerOptions options(int webPort) {
    ServerOptions o;
    o.config["web.port"] = std::to_string(webPort);
    o.files["world.trj"] = std::string(kHallAndYard);
    AddPlayers(o, {kFinch, kRook});
    return o;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.started());
    ASSERT_TRUE(server_.WaitForLog(std::string(kWebReady) + std::to_string(webPort_)));
  }

  // A page that has read the welcome.
  page open() {
    page p(webPort_);
    EXPECT_THAT(p.Text(), HasSubstr(Wire(kAccountQuestion).substr(5)));
    return p;
  }
  // A page logged in as `a`, its greeting read.
  page login(const Account& a) {
    page p = open();
    logIn(p, a);
    return p;
  }

  const int webPort_ = FreePort();
  Server server_{options(webPort_)};
};

// ---------------------------------------------------------- the setting

TEST(WebConfig, PortIsLoggedAfterTheOtherSettingsAndListenedOn) {
  for (const bool negotiate : {false, true}) {
    SCOPED_TRACE(negotiate ? "with telnet.negotiate" : "alone");
    const int webPort = FreePort();
    ServerOptions o;
    // Written as an operator would, capitals and spaces.
    o.config["Web.Port"] = " " + std::to_string(webPort) + " ";
    if (negotiate) o.config["telnet.negotiate"] = "on";
    Server server(o);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.WaitForLog(std::string(kWebReady) + std::to_string(webPort)));
    const std::vector<std::string> log = server.LogMessages();
    const std::size_t at = IndexHolding(log, "web.port: " + std::to_string(webPort));
    ASSERT_LT(at, log.size());
    EXPECT_EQ(log[at], "web.port: " + std::to_string(webPort));
    for (const std::string_view setting :
         {"listen.address: ", "listen.port: ", "mem.profile.rate: ", "stats.rate: ", "data.dir: ",
          "account.id.min: ", "account.password.min: "}) {
      EXPECT_LT(IndexHolding(log, setting), at) << setting;
    }
    if (negotiate) {
      EXPECT_LT(IndexHolding(log, "telnet.negotiate: on"), at);
    }
    EXPECT_EQ(CountHolding(log, "web.port"), 1u);
    // The web listener comes after the telnet one, on the same address.
    const std::size_t telnet =
        IndexHolding(log, "Accepting connections on: 127.0.0.1:" + std::to_string(server.port()));
    const std::size_t web = IndexHolding(log, std::string(kWebReady) + std::to_string(webPort));
    EXPECT_LT(at, telnet);
    EXPECT_LT(telnet, web);
    EXPECT_EQ(log[web], std::string(kWebReady) + std::to_string(webPort));
    page p(webPort);
    EXPECT_TRUE(p.upgraded());
  }
}

TEST(WebConfig, WithoutAPortNothingIsListenedOnOrLogged) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("   ")}) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "no key");
    ServerOptions o;
    o.config["web.port"] = value;
    Server server(o);
    ASSERT_TRUE(server.started());
    // A telnet connection proves the listener loop runs, past where a web
    // listener would have been set up.
    Connection c(server.port());
    (void)Next(c);
    ASSERT_TRUE(server.WaitForLog("Connection from: " + c.peerName()));
    const std::vector<std::string> log = server.LogMessages();
    EXPECT_EQ(CountHolding(log, "web"), 0u) << testing::PrintToString(log);
    EXPECT_EQ(CountHolding(log, "Web"), 0u) << testing::PrintToString(log);
    EXPECT_EQ(CountHolding(log, "Accepting"), 1u);
  }
}

TEST(WebConfig, TelnetNegotiationLeavesTheWebPortAlone) {
  const int webPort = FreePort();
  ServerOptions o;
  o.config["web.port"] = std::to_string(webPort);
  o.config["telnet.negotiate"] = "on";
  // A description with a byte that telnet doubles and that is not UTF-8.
  std::string world(kHallAndYard);
  const std::string table = "a long table.";
  world.replace(world.find(table), table.size(), "a long \xff table.");
  o.files["world.trj"] = world;
  AddPlayers(o, {kFinch});
  Server server(o);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.WaitForLog(std::string(kWebReady) + std::to_string(webPort)));

  page p(webPort);
  // No offers, no go-ahead after the prompt: the banner as without
  // negotiation.
  const std::string banner = p.Text();
  EXPECT_EQ(banner.find('\xff'), std::string::npos) << Printable(banner);
  EXPECT_THAT(banner, testing::EndsWith(Wire(kAccountQuestion).substr(5)));
  logIn(p, kFinch);
  p.Line("1");
  // The byte is neither doubled nor sent as it is: it is U+FFFD.
  EXPECT_EQ(Printable(p.Text()),
            Printable(Wire(Look("Great Hall", "A vaulted hall with a long \xef\xbf\xbd table.", {},
                                ExitsLine({"North"})))));
}

// ------------------------------------------------------------- HTTP

// Everything the server sends on a fresh connection for `request`, up to
// its close.
std::string ask(int port, std::string_view request) {
  Connection c(port);
  c.Send(request);
  std::string got = c.ReadAvailable(5s);
  return got;
}

TEST_F(WebTest, AnswersEachRequestAndLogsIt) {
  struct request {
    std::string bytes;
    std::string statusLine;
    std::string summary;  // as logged
    std::string field;    // a header line the answer has, or empty
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(webPort_) + "\r\n";
  const std::vector<request> cases = {
      {"GET /nope HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "GET /nope 404", ""},
      {"GET /ws/../x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", "GET /ws/../x 404",
       ""},
      {"GET /ws HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 426 Upgrade Required", "GET /ws 426", ""},
      {"POST / HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 405 Method Not Allowed", "POST / 405", "Allow: GET\r\n"},
      {"PUT /ws HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "PUT /ws 405", "Allow: GET\r\n"},
      {"GET /ws HTTP/1.1\r\n" + host +
           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Origin: http://attacker.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "GET /ws 403", ""},
  };
  for (const request& r : cases) {
    SCOPED_TRACE(Printable(r.summary));
    Connection c(webPort_);
    c.Send(r.bytes);
    const std::string got = c.ReadAvailable(5s);
    EXPECT_THAT(got, StartsWith(r.statusLine + "\r\n")) << Printable(got);
    EXPECT_THAT(got, HasSubstr("\r\n\r\n"));
    if (!r.field.empty()) {
      EXPECT_THAT(got, HasSubstr("\r\n" + r.field)) << Printable(got);
    }
    EXPECT_TRUE(server_.WaitForLog("Web request from: " + c.peerName() + ", " + r.summary));
    EXPECT_TRUE(server_.WaitForLog("Connection from: " + c.peerName()));
  }
  // No dialogue for a request: no banner, no goodbye, no logout.
  const std::vector<std::string> log = server_.LogMessages();
  EXPECT_EQ(CountHolding(log, "Logout"), 0u);
  EXPECT_EQ(CountHolding(log, "Comms error"), 0u) << testing::PrintToString(log);
}

TEST_F(WebTest, ServesTheClientPage) {
  const std::string page = ReadFile(std::string(TARNHOLD_SOURCE_DIR) + "/web/index.html");
  ASSERT_FALSE(page.empty());
  for (const std::string target : {"/", "/?from=bookmark"}) {
    SCOPED_TRACE(target);
    Connection c(webPort_);
    c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort_) +
           "\r\nAccept: text/html\r\n\r\n");
    const std::string got = c.ReadAvailable(5s);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << Printable(got.substr(0, 500));
    const std::string head = got.substr(0, end + 2);
    EXPECT_THAT(head, HasSubstr("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"));
    EXPECT_EQ(got.substr(end + 4), page);
    EXPECT_TRUE(
        server_.WaitForLog("Web request from: " + c.peerName() + ", GET " + target + " 200"));
  }
}

TEST_F(WebTest, RequestHeadOverTheLimitClosesTheConnection) {
  const std::string start =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort_) + "\r\nX-Filler: ";
  auto ofSize = [&](std::size_t size) {
    return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
  };
  // 8 KiB is answered.
  EXPECT_THAT(ask(webPort_, ofSize(8 * 1024)), StartsWith("HTTP/1.1 200 OK\r\n"));
  // More is not: neither a whole head nor one that never ends.
  for (const std::string& head :
       {ofSize(8 * 1024 + 1), ofSize(12 * 1024), start + std::string(16 * 1024, 'f')}) {
    SCOPED_TRACE(head.size());
    Connection c(webPort_);
    c.Send(head);
    const std::string got = c.ReadAvailable(5s);
    EXPECT_EQ(Printable(got.substr(0, 200)), "");
    EXPECT_TRUE(c.WaitClosed(0ms));
    EXPECT_TRUE(server_.WaitForLog("socket closed for: " + c.peerName()));
    EXPECT_EQ(CountHolding(server_.LogMessages(), "Web request from: " + c.peerName()), 0u);
  }
}

// A WebSocket upgrade for /ws from a page that names `host`, and `origin`
// unless it is empty.
std::string upgradeRequest(std::string_view host, std::string_view origin = "") {
  std::string r = "GET /ws HTTP/1.1\r\nHost: " + std::string(host) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
  return r + "\r\n";
}

// The status line of the server's answer to `request`, which it is sent on
// a connection of its own; the connection is closed without reading on.
std::string statusLine(int port, std::string_view request) {
  Connection c(port);
  c.Send(request);
  const std::string head = c.ReadUntil("\r\n");
  return head.substr(0, head.size() - 2);
}

TEST_F(WebTest, OnlyItsOwnHostsAreServed) {
  const std::string port = ":" + std::to_string(webPort_);
  struct hostCase {
    std::string request;
    std::string status;
  };
  const std::vector<hostCase> cases = {
      // A page on a name that resolves to the server, sent from its own
      // origin as a browser would after DNS rebinding.
      {upgradeRequest("evil.example" + port, "http://evil.example" + port),
       "HTTP/1.1 403 Forbidden"},
      {"GET / HTTP/1.1\r\nHost: evil.example" + port + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // The listen address and localhost are the server's own.
      {"GET / HTTP/1.1\r\nHost: LocalHost" + port + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {upgradeRequest("localhost" + port, "http://localhost" + port),
       "HTTP/1.1 101 Switching Protocols"},
      {upgradeRequest("127.0.0.1" + port), "HTTP/1.1 101 Switching Protocols"},
  };
  for (const hostCase& c : cases) {
    SCOPED_TRACE(Printable(c.request));
    EXPECT_EQ(statusLine(webPort_, c.request), c.status);
  }
  EXPECT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: ", 5s, cases.size()));
  const std::vector<std::string> log = server_.LogMessages();
  EXPECT_EQ(CountHolding(log, ", GET /ws 403"), 1u) << testing::PrintToString(log);
  EXPECT_EQ(CountHolding(log, ", GET / 403"), 1u);
  EXPECT_EQ(CountHolding(log, ", GET / 400"), 1u);
}

TEST(WebConfig, HostsAreTheConfiguredOnes) {
  const int webPort = FreePort();
  const std::string port = ":" + std::to_string(webPort);
  ServerOptions o;
  o.config["web.port"] = std::to_string(webPort);
  // Written as an operator would, capitals and spaces; the listen address
  // with its port, so that only that port is its own.
  o.config["Web.Hosts"] = " Mud.Example.ORG , 127.0.0.1" + port + " ";
  Server server(o);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.WaitForLog(std::string(kWebReady) + std::to_string(webPort)));
  struct hostCase {
    std::string host;
    std::string status;
  };
  const std::vector<hostCase> cases = {
      {"mud.example.org" + port, "HTTP/1.1 101 Switching Protocols"},
      {"MUD.example.org", "HTTP/1.1 101 Switching Protocols"},
      {"127.0.0.1" + port, "HTTP/1.1 101 Switching Protocols"},
      {"127.0.0.1:1", "HTTP/1.1 403 Forbidden"},
      // No longer one of the server's own once hosts are configured.
      {"localhost" + port, "HTTP/1.1 403 Forbidden"},
  };
  for (const hostCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(statusLine(webPort, upgradeRequest(c.host, "http://" + c.host)), c.status);
  }
}

TEST_F(WebTest, RequestHeadMustBeWholeWithinTenSeconds) {
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(webPort_);
  Connection slow(webPort_);
  slow.Send(request.substr(0, 8));
  // Another request meanwhile is answered as ever.
  EXPECT_THAT(ask(webPort_, request + "\r\n\r\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
  // A byte now and then does not keep the slow head's connection; bounded
  // well past its ten seconds.
  bool closed = false;
  for (std::size_t i = 8; i < request.size() && !closed; ++i) {
    closed = slow.WaitClosed(1s);
    if (!closed) slow.Send(request.substr(i, 1));
  }
  if (!closed) closed = slow.WaitClosed(5s);
  EXPECT_TRUE(closed);
  const std::string peer = slow.peerName();
  EXPECT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::vector<std::string> log = server_.LogMessages();
  EXPECT_EQ(CountHolding(log, "Comms error for: " + peer +
                                  ", read tcp 127.0.0.1:" + std::to_string(webPort_) + "->" + peer +
                                  ": http: request head not complete within 10s"),
            1u)
      << testing::PrintToString(log);
  EXPECT_EQ(CountHolding(log, "Web request from: " + peer), 0u);
}

// ---------------------------------------------------------- WebSocket

TEST_F(WebTest, WebSocketGetsTheTelnetBanner) {
  Connection telnet(server_.port());
  const std::string banner = Next(telnet);
  for (const bool withOrigin : {false, true}) {
    SCOPED_TRACE(withOrigin ? "with its own Origin" : "without an Origin");
    const std::string origin = "http://127.0.0.1:" + std::to_string(webPort_);
    page p(webPort_, withOrigin ? origin : "");
    ASSERT_TRUE(p.upgraded());
    EXPECT_EQ(p.answer().result(), http::status::switching_protocols);
    EXPECT_EQ(Printable(p.Text()), Printable(banner));
    EXPECT_TRUE(server_.WaitForLog("Connection from: " + p.peerName()));
    EXPECT_EQ(CountHolding(server_.LogMessages(), "Web request from: " + p.peerName()), 0u);
  }
}

TEST_F(WebTest, CreatesAnAccountAndPlaysThroughMessages) {
  const Account kWren{"wren@example.org", "reeds by the water", "Wren", "f"};
  page p = open();
  const std::string peer = p.peerName();
  std::vector<Step> steps = CreationSteps(kWren);
  // Trailing white space is trimmed, as from telnet.
  steps[4].send = "Wren \t ";
  // The echo messages before each reply: off while a password is asked.
  const std::vector<std::vector<std::string>> echoes = {
      {}, {"echo:off"}, {"echo:on", "echo:off"}, {"echo:on"}, {}, {}};
  ASSERT_EQ(steps.size(), echoes.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("sent \"" + Printable(steps[i].send) + "\"");
    p.Line(steps[i].send);
    std::vector<std::string> want = echoes[i];
    want.push_back(steps[i].want);
    EXPECT_EQ(p.UpToText(), want);
  }
  EXPECT_TRUE(server_.WaitForLog("Successful login: " + peer));

  p.Line("1");
  EXPECT_EQ(p.Text(), hall());
  p.Line("look  ");
  EXPECT_EQ(p.Text(), hall());
  p.Line("say a note in \"quotes\" \\ é");
  EXPECT_EQ(p.Text(), Wire("[YELLOW]You say: a note in \"quotes\" \\ é"));
  p.Line("quit");
  EXPECT_EQ(p.Text(), Wire(kMenu));
  p.Line("3");
  std::vector<std::string> beforeClose;
  EXPECT_EQ(p.AwaitClose(&beforeClose), websocket::close_code::normal);
  ASSERT_EQ(beforeClose.size(), 1u);
  EXPECT_EQ(json::parse(beforeClose[0], nullptr, false),
            json({{"type", "text"}, {"data", kWireByeBye}}));
  EXPECT_TRUE(p.WaitClosed());
  EXPECT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::vector<std::string> log = server_.LogMessages();
  EXPECT_LT(IndexHolding(log, "Logout: " + peer), IndexHolding(log, "Clean player exit"));
  EXPECT_EQ(CountHolding(log, "Comms error for: " + peer), 0u);

  const std::string file = server_.dir() + "/players/" + player::HashAccount(kWren.id) + ".trj";
  EXPECT_THAT(ReadFile(file), HasSubstr("Name: Wren\n"));
  // The new account logs in again, the password hidden while it is asked.
  page again = login(kWren);
}

TEST_F(WebTest, WebAndTelnetPlayersMeetInOneRoom) {
  page finch = login(kFinch);
  finch.Line("1");
  EXPECT_EQ(finch.Text(), hall());
  Connection rook = Login(server_.port(), kRook.id, kRook.password, kRook.name);
  rook.Send("1\n");
  EXPECT_EQ(Next(rook), hall({"Finch"}));
  EXPECT_EQ(finch.Text(), Bystander(puff("Rook")));

  finch.Line("say well met");
  EXPECT_EQ(finch.Text(), Wire("[YELLOW]You say: well met"));
  EXPECT_EQ(Next(rook), Bystander("[CYAN]Finch says: well met"));
  rook.Send("say and you\r\n");
  EXPECT_EQ(Next(rook), Wire("[YELLOW]You say: and you"));
  EXPECT_EQ(finch.Text(), Bystander("[CYAN]Rook says: and you"));

  // The page's close is the end of its stream, as a telnet peer's EOF.
  const std::string peer = finch.peerName();
  EXPECT_TRUE(finch.Close());
  EXPECT_EQ(Next(rook), Bystander(strangledCry("Finch")));
  ASSERT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::vector<std::string> log = server_.LogMessages();
  EXPECT_LT(IndexHolding(log, "Comms error for: " + peer + ", EOF"), log.size());
  EXPECT_LT(IndexHolding(log, "Logout: " + peer), log.size());
}

TEST_F(WebTest, LinesAreTakenAsFromTelnet) {
  page p = login(kFinch);
  p.Line("1");
  EXPECT_EQ(p.Text(), hall());
  // 254 bytes are a line; 255 are too long.
  p.Line(std::string(254, 'x'));
  EXPECT_EQ(p.Text(), Wire(kEh));
  p.Line(std::string(255, 'x'));
  EXPECT_EQ(p.Text(), Wire(kTooLong));
  p.Line(std::string(4000, 'x'));
  EXPECT_EQ(p.Text(), Wire(kTooLong));
  // The line after one too long is whole again.
  p.Line("look");
  EXPECT_EQ(p.Text(), hall());
  // Erasing, as a telnet peer's backspace does.
  p.Line("lool\bk");
  EXPECT_EQ(p.Text(), hall());
}

// Each look's text is followed by the room data of the place looked at, and
// nothing else is: not other replies, nor what the page hears of others.
TEST_F(WebTest, RoomDataFollowsTheTextOfEachLook) {
  const json hallRoom = {
      {"type", "room"}, {"name", "Great Hall"}, {"exits", {{{"dir", "North"}, {"short", "N"}}}}};
  const json yardRoom = {
      {"type", "room"}, {"name", "Stable Yard"}, {"exits", {{{"dir", "South"}, {"short", "S"}}}}};
  const std::string yard =
      Wire(Look("Stable Yard", "Cobbles and the smell of horses.", {}, ExitsLine({"South"})));
  page p = login(kFinch);
  p.Line("1");
  EXPECT_EQ(p.Read(), json({{"type", "text"}, {"data", hall()}}));
  EXPECT_EQ(p.Read(), hallRoom);
  Connection rook = Login(server_.port(), kRook);
  rook.Send("1\n");
  EXPECT_EQ(Next(rook), hall({"Finch"}));
  EXPECT_EQ(p.Read(), json({{"type", "text"}, {"data", Bystander(puff("Rook"))}}));
  struct {
    std::string line;
    std::string text;
    json room;  // null: none follows
  } steps[] = {
      {"n", yard, yardRoom},
      {"LOOK", yard, yardRoom},
      {"w", Wire("[RED]You can't go West from here!"), nullptr},
      {"exits", Wire(ExitsLine({"South"})), nullptr},
      {"say hi", Wire("[YELLOW]You say: hi"), nullptr},
      {"s", hall({"Rook"}), hallRoom},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    p.Line(s.line);
    EXPECT_EQ(p.Read(), json({{"type", "text"}, {"data", s.text}}));
    if (!s.room.is_null()) {
      EXPECT_EQ(p.Read(), s.room);
    }
  }
  // Rook, who stayed, heard Finch leave and come back.
  EXPECT_EQ(Next(rook), Bystander("[YELLOW]You see Finch go North."));
  EXPECT_EQ(Next(rook), Bystander("[YELLOW]You see Finch walk in."));
  // Leaving the world takes the exits away, before the menu comes.
  p.Line("quit");
  EXPECT_EQ(p.Read(), json({{"type", "room"}}));
  EXPECT_EQ(p.Read(), json({{"type", "text"}, {"data", Wire(kMenu)}}));
}

TEST_F(WebTest, MessagesThatAreNotLinesAreIgnoredAndLoggedOnce) {
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    page p = open();
    const std::string peer = p.peerName();
    p.Send("look");
    p.Send(R"({"type":"say","data":"hello"})");
    p.Send(R"({"type":"line","data":42})");
    p.Send(R"({"type":"line","data":""})", true);
    // What answers the line is all that comes: nothing was taken from the rest.
    p.Line("");
    EXPECT_EQ(p.UpToText(), std::vector<std::string>{Wire(Join({IdExplanation(10), kNewAccount}))});
    p.Send("[]");
    p.Line(kFinch.id);
    EXPECT_EQ(p.UpToText(), (std::vector<std::string>{
                                "echo:off", Wire(Join({PasswordExplanation(10), kNewPassword}))}));
    EXPECT_EQ(CountHolding(server_.LogMessages(),
                           "Ignoring web messages that are not lines from: " + peer),
              1u);
  }
  EXPECT_EQ(CountHolding(server_.LogMessages(), "Ignoring web messages that are not lines from: "),
            2u);
}

TEST_F(WebTest, SizeMessageSetsTheFoldWidthOfTheNextMessages) {
  // Longer than every width tried, so that each folds it elsewhere.
  const std::string words =
      "the rain in the hills runs down to the river and the river runs to the sea at last";
  const std::string said = "[YELLOW]You say: " + words;
  page finch = login(kFinch);
  const std::string peer = finch.peerName();
  finch.Line("1");
  EXPECT_EQ(finch.Text(), hall());
  Connection rook = Login(server_.port(), kRook.id, kRook.password, kRook.name);
  rook.Send("1\n");
  EXPECT_EQ(Next(rook), hall({"Finch"}));
  EXPECT_EQ(finch.Text(), Bystander(puff("Rook")));

  const std::string heard = Bystander("[CYAN]Finch says: " + words);
  finch.Line("say " + words);
  EXPECT_EQ(Printable(finch.Text()), Printable(Wire(said)));
  EXPECT_EQ(Next(rook), heard);
  // Each size holds from the next message on; one out of range keeps the
  // width before it, as a telnet window size would.
  struct sizeCase {
    std::string payload;
    std::size_t width;
  };
  const std::vector<sizeCase> cases = {
      {R"({"type":"size","cols":40})", 40}, {R"({"type":"size","cols":39})", 40},
      {R"({"type":"size","cols":57})", 57}, {R"({"type":"size","cols":251})", 57},
      {R"({"type":"size","cols":-1})", 57}, {R"({"type":"size","cols":250})", 250},
  };
  for (const sizeCase& c : cases) {
    SCOPED_TRACE(c.payload);
    finch.Send(c.payload);
    finch.Line("say " + words);
    EXPECT_EQ(Printable(finch.Text()), Printable(Wire(said, c.width)));
    EXPECT_EQ(Next(rook), heard);
  }
  // The width is the receiver's: what Rook says reaches the page at its
  // width, what the page's player says reaches Rook at 80.
  finch.Send(R"({"type":"size","cols":45})");
  finch.Line("say " + words);
  EXPECT_EQ(Printable(finch.Text()), Printable(Wire(said, 45)));
  EXPECT_EQ(Next(rook), heard);
  rook.Send("say " + words + "\r\n");
  EXPECT_EQ(Next(rook), Wire(said));
  EXPECT_EQ(Printable(finch.Text()), Printable(Wire("\n[CYAN]Rook says: " + words, 45)));
  // A size the server knows is no message to log as ignored.
  EXPECT_EQ(
      CountHolding(server_.LogMessages(), "Ignoring web messages that are not lines from: " + peer),
      0u);
}

TEST_F(WebTest, MessageOverTheLimitClosesTheConnection) {
  page p = open();
  const std::string peer = p.peerName();
  // 4 KiB is a message (a line too long for the game).
  const std::string line = json({{"type", "line"}, {"data", std::string(4096 - 25, 'x')}}).dump();
  ASSERT_EQ(line.size(), 4096u);
  p.Send(line);
  EXPECT_EQ(p.Text(), Wire(kTooLong));
  // One byte more ends the connection, without a reply or a goodbye.
  const std::string over = json({{"type", "line"}, {"data", std::string(4097 - 25, 'x')}}).dump();
  p.Send(over);
  std::vector<std::string> before;
  (void)p.AwaitClose(&before);
  EXPECT_EQ(before, std::vector<std::string>{});
  EXPECT_TRUE(p.WaitClosed());
  EXPECT_TRUE(server_.WaitForLog("socket closed for: " + peer));
  EXPECT_EQ(CountHolding(server_.LogMessages(), "Comms error for: " + peer), 1u);
}

}  // namespace
}  // namespace tarnhold::e2e
