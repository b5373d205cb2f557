/*
 * Exercises WebCodec, which takes the raw bytes of one browser connection and returns events:
 * bytes to send back, lines for the game, a logged answer, or an end with its reason. The HTTP
 * tests feed hand-written requests through push, which calls Receive in reads of a chosen size,
 * and check the answers with parseAnswer or byte for byte. The WebSocket tests do the same with
 * hand-built masked frames, or let Beast's own client talk to the codec through link and webPage
 * in a single thread. A codec serves one connection: it has to be upgraded before frames mean
 * anything, and takes nothing more once it has answered or ended, so most cases start with a fresh
 * one.
 */
#include "client/web_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/beast_stream.h"

namespace tarnhold::client {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;
using json = nlohmann::json;
using Kind = CodecEvent::Kind;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The body of a 200 must equal this text whole, and Content-Length must equal its size, so
// changing the text needs no other change here.
constexpr std::string_view kPage = "<!DOCTYPE html>\n<title>A page for the tests</title>\n";

// The host that the tests' requests name, with any port.
const std::vector<std::string> kHosts = {"example.org"};

// The largest size_t, so that the smaller of it and the remaining length is that length: the bytes
// go in as a single read.
constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// Every event of `bytes` pushed into `codec` in reads of `chunk` bytes.
CodecEvents push(WebCodec& codec, std::string_view bytes, std::size_t chunk = kWhole) {
  CodecEvents all;
  // The test comes after the body so that empty input still reaches Receive once, as the "nothing"
  // case needs. A chunk of 0 with bytes left would never finish; for 10 bytes in chunks of 7 the
  // reads are of 7 and 3.
  do {
    const std::size_t n = std::min(chunk, bytes.size());
    for (CodecEvent& e : codec.Receive(bytes.substr(0, n))) all.push_back(std::move(e));
    bytes.remove_prefix(n);
  } while (!bytes.empty());
  return all;
}

// The events as text: "line:look", "too long", "send", "dialogue",
// "answered:GET / 200", "ignored", "end:" and what went wrong.
std::vector<std::string> show(const CodecEvents& events) {
  std::vector<std::string> out;
  for (const CodecEvent& e : events) {
    // There is no default branch, so a kind added to CodecEvent without a case here would leave no
    // trace in the text and could only be noticed through a compiler warning.
    switch (e.kind) {
      case Kind::kLine:
        out.push_back("line:" + e.data);
        break;
      case Kind::kTooLong:
        out.emplace_back("too long");
        break;
      case Kind::kSend:
        // The bytes to send are left out of the text. A test that cares about them has to look at
        // the event's data or compare the events themselves.
        out.emplace_back("send");
        break;
      case Kind::kDialogue:
        out.emplace_back("dialogue");
        break;
      case Kind::kAnswered:
        out.push_back("answered:" + e.data);
        break;
      case Kind::kIgnored:
        out.emplace_back("ignored");
        break;
      case Kind::kEnd:
        out.push_back("end:" + e.data);
        break;
    }
  }
  return out;
}

// -------------------------------------------------------------- HTTP

struct answer {
  // Stays false when the bytes are not one complete response, and the other members then keep
  // their defaults. Callers assert it before trusting the rest.
  bool parsed = false;
  unsigned status = 0;
  unsigned version = 0;
  std::map<std::string, std::string> fields;  // by lower-case name
  std::string body;
};

// The HTTP response that `bytes` are, whole.
answer parseAnswer(std::string_view bytes) {
  http::response_parser<http::string_body> parser;
  // Without eager mode Beast's parser stops after the header, and the body would be missing from
  // the result.
  parser.eager(true);
  error_code ec;
  parser.put(net::buffer(bytes.data(), bytes.size()), ec);
  // The parser wants more when the bytes run out before the message is complete. Telling it that
  // the stream has ended completes a body that is delimited by the end of the stream, while a
  // message cut short still leaves an error and is returned as not parsed.
  if (ec == http::error::need_more) parser.put_eof(ec);
  answer a;
  if (ec || !parser.is_done()) return a;
  const http::response<http::string_body>& res = parser.get();
  a.parsed = true;
  a.status = res.result_int();
  a.version = res.version();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold. Lower-case names let the cases look fields up whatever case the codec
    // writes them in.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A field that occurs twice keeps its last value here, so repeated fields cannot be told apart
    // from single ones through this map.
    a.fields[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

// A WebSocket upgrade for `target` with the headers after the Host's.
std::string upgrade(std::string_view target, std::string_view more = "") {
  // The Host carries port 4080, which an Origin in `more` has to repeat to count as the same site.
  // Each field in `more` must bring its own CRLF, because only the empty line that ends the head
  // is added after it. The key is fixed, so the accept value in the answer is fixed too and can be
  // compared as a literal.
  return "GET "s + std::string(target) +
         " HTTP/1.1\r\nHost: example.org:4080\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n" +
         std::string(more) + "\r\n";
}

// One request and what must come of it. The fields listed are a subset: others in the answer are
// not looked at, so a case with none listed checks only status, version and events.
struct httpCase {
  std::string name;
  std::string request;
  unsigned status;
  // Answered requests: the summary for the log. Empty for an upgrade.
  std::string summary;
  std::map<std::string, std::string> fields;  // expected among the answer's
};

TEST(WebCodecHttp, AnswersEachRequest) {
  // Fields shared by the codec's own answers to HTTP/1.1 requests. Upgrades, the HTTP/1.0 page and
  // the handshakes refused by Beast do not carry this pair, so those cases list their fields
  // without with().
  const std::map<std::string, std::string> closes = {{"connection", "close"},
                                                     {"server", "Tarnhold"}};
  auto with = [&](std::map<std::string, std::string> more) {
    // insert leaves a key alone that is already there, so a case could state its own value for one
    // of the shared fields and that value would win.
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
      // A handshake that Beast's rules refuse: the log names the status sent.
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
    WebCodec codec(kPage, kHosts);
    // The codec has nothing to say until the browser has sent its request, so starting it yields
    // no events.
    EXPECT_EQ(codec.Start(), CodecEvents{});
    EXPECT_TRUE(codec.AwaitingHead());
    const CodecEvents events = push(codec, c.request);
    EXPECT_FALSE(codec.AwaitingHead());
    // Two events are expected for a whole request: first the bytes to send, then either the start
    // of the dialogue or the summary for the log. The assertion also guards the indexing below.
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(show(events));
    EXPECT_EQ(events[0].kind, Kind::kSend);
    const answer a = parseAnswer(events[0].data);
    ASSERT_TRUE(a.parsed) << events[0].data;
    EXPECT_EQ(a.status, c.status) << events[0].data;
    // Beast writes versions as two digits, 10 for HTTP/1.0 and 11 for HTTP/1.1. The answer has to
    // use the version of the request.
    EXPECT_EQ(a.version, c.request.find("HTTP/1.0") != std::string::npos ? 10u : 11u);
    for (const auto& [name, value] : c.fields) {
      // A missing field is compared as "(none)", which fails with a readable message where at()
      // alone would throw.
      EXPECT_EQ(a.fields.contains(name) ? a.fields.at(name) : "(none)", value) << name;
    }
    // An upgrade is not logged as an answered request, so its summary stays unused, and a 101
    // carries no body.
    if (c.status == 101) {
      EXPECT_EQ(events[1], CodecEvent{Kind::kDialogue});
      EXPECT_EQ(a.body, "");
    } else {
      EXPECT_EQ(events[1], (CodecEvent{Kind::kAnswered, c.summary}));
      // Nothing more is taken once the request is answered.
      EXPECT_EQ(codec.Receive(c.request), CodecEvents{});
    }
    if (c.status == 200) {
      EXPECT_EQ(a.body, kPage);
    }
  }
}

// The field order, spelling and lengths are pinned here, which the parsed comparison of the test
// before cannot see. A change in how the answers are put together shows up even when a parser
// would read them alike.
TEST(WebCodecHttp, HandshakeAnswersAreByteForByteBeasts) {
  struct wireCase {
    std::string name;
    std::string request;
    std::string want;
  };
  // A head without key, version and closing empty line. Each case appends just the fields it
  // needs, so what is missing or wrong is visible in the case itself.
  const std::string request =
      "GET /ws HTTP/1.1\r\nHost: example.org\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  // Content-Length must match the text that follows: the sentence about the invalid
  // Sec-WebSocket-Version field has 62 characters, the one about the key 58, and "Not found." with
  // its line feed 11. Rewording a body means counting again.
  const std::vector<wireCase> cases = {
      {"the upgrade", upgrade("/ws"),
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: Tarnhold\r\n\r\n"},
      {"another protocol version",
       request + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 62\r\n"
       "Server: Tarnhold\r\n\r\n"
       "The WebSocket handshake Sec-WebSocket-Version field is invalid"},
      {"no key", request + "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 58\r\nServer: Tarnhold\r\n\r\n"
       "The WebSocket handshake Sec-WebSocket-Key field is missing"},
      {"a key too long",
       request +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==A\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 58\r\nServer: Tarnhold\r\n\r\n"
       "The WebSocket handshake Sec-WebSocket-Key field is invalid"},
      {"no version", request + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 62\r\nServer: Tarnhold\r\n\r\n"
       "The WebSocket handshake Sec-WebSocket-Version field is missing"},
      {"a missing path", "GET /nope HTTP/1.1\r\nHost: example.org\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nServer: Tarnhold\r\nConnection: close\r\n"
       "Content-Length: 11\r\n\r\nNot found.\n"},
  };
  for (const wireCase& c : cases) {
    SCOPED_TRACE(c.name);
    WebCodec codec(kPage, kHosts);
    const CodecEvents events = push(codec, c.request);
    ASSERT_FALSE(events.empty());
    // Only the first event is compared; the second, dialogue or answered, is covered by the test
    // before.
    EXPECT_EQ(events[0], (CodecEvent{Kind::kSend, c.want}));
  }
}

// A page from elsewhere can reach this server under its own name when that name resolves to the
// server's address, and its Origin then agrees with its Host. Comparing the two is therefore not
// enough, and the Host itself has to be on the list.
TEST(WebCodecHttp, ServesOnlyItsOwnHosts) {
  const std::vector<std::string> byDefault = {"127.0.0.1", "localhost"};
  const std::vector<std::string> configured = {"mud.example.org", "127.0.0.1:4080"};
  // An IPv6 address may be listed bare when it has no port, but needs brackets with one, since its
  // own colons would otherwise hide where the port begins. In a Host field the brackets are
  // required either way.
  const std::vector<std::string> v6 = {"::1", "[fe80::1]:4080"};
  struct hostCase {
    std::string name;
    // A reference to one of the vectors above, which therefore have to outlive the cases.
    const std::vector<std::string>& hosts;
    std::string target;
    std::string fields;  // from the Host field on, with a CRLF after each
    unsigned status;     // 101: upgraded
  };
  auto host = [](std::string_view h) { return "Host: " + std::string(h) + "\r\n"; };
  // A Host that is missing, repeated, empty or malformed gives 400; one that is well formed but
  // not listed gives 403. Both come before the path is looked at, so /nope under a foreign name is
  // 403 and not 404. Names are compared whole, without regard to case: evil-localhost and
  // 127.0.0.1.evil.example do not pass for the entries they contain.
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
    std::string request = "GET " + c.target + " HTTP/1.1\r\n" + c.fields;
    // Only the WebSocket path gets the handshake fields. Without them an allowed host would be
    // answered with 426 instead of 101.
    if (c.target == "/ws") {
      request +=
          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    }
    request += "\r\n";
    WebCodec codec(kPage, c.hosts);
    const CodecEvents events = push(codec, request);
    ASSERT_EQ(events.size(), 2u);
    const answer a = parseAnswer(events[0].data);
    ASSERT_TRUE(a.parsed) << events[0].data;
    EXPECT_EQ(a.status, c.status) << events[0].data;
    if (c.status == 101) {
      EXPECT_EQ(events[1], CodecEvent{Kind::kDialogue});
      // An upgrade has neither a log summary nor a body, so the checks below do not apply to it.
      continue;
    }
    EXPECT_EQ(events[1],
              (CodecEvent{Kind::kAnswered, "GET " + c.target + " " + std::to_string(c.status)}));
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
  const std::string start =
      "GET /?" + std::string(inTarget, 'q') + " HTTP/1.1\r\nHost: example.org\r\nX-Filler: ";
  const std::string end = "\r\n\r\n";
  // The fixed text takes 50 bytes: 46 before the filler and 4 after it. For 8192 bytes with
  // nothing in the target the filler is 8142 long. The size must be at least 50 plus `inTarget`,
  // because the subtraction is unsigned and would wrap to a huge count.
  return start + std::string(size - start.size() - end.size(), 'f') + end;
}

TEST(WebCodecHttp, RequestHeadOverTheLimitFails) {
  const std::size_t limit = WebCodec::kMaxRequestHead;
  // The limit must not depend on how the bytes arrive: counting per read would let a head through
  // that comes one byte at a time.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, kWhole}) {
    SCOPED_TRACE(chunk);
    {
      WebCodec codec(kPage, kHosts);
      // A head of exactly the limit is still served, so the limit is inclusive; the smallest
      // failing size below is one byte more.
      EXPECT_THAT(show(push(codec, requestOfSize(limit), chunk)),
                  ElementsAre("send", "answered:GET /? 200"));
    }
    struct head {
      std::size_t size;
      std::size_t inTarget;
    };
    // The excess is placed in different parts of the head. In the last case the request line takes
    // 8109 bytes and the filler field 8054, each below 8192 on its own, so only a limit on their
    // sum catches it.
    for (const head c :
         {head{limit + 1, 0}, head{limit + 20, 0}, head{64 * 1024, 0}, head{limit + 1, limit / 2},
          head{limit + 1000, 2000}, head{2 * limit - 200, limit - 100}}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.inTarget) +
                   " in the target");
      WebCodec codec(kPage, kHosts);
      EXPECT_THAT(show(push(codec, requestOfSize(c.size, c.inTarget), chunk)),
                  ElementsAre("end:http: request head over 8192 bytes"));
      // The failure also ends the wait for a head, although none was ever accepted.
      EXPECT_FALSE(codec.AwaitingHead());
    }
  }
  // A head that has not ended by its 8192nd byte cannot end in time: it
  // fails there, without waiting for more.
  WebCodec codec(kPage, kHosts);
  const std::string endless = "GET / HTTP/1.1\r\nX-Filler: " + std::string(limit, 'f');
  // The filler alone is as long as the limit, so the head cannot end within either part pushed
  // here. With 8191 bytes the codec still waits; the single byte after them is the 8192nd.
  EXPECT_EQ(push(codec, endless.substr(0, limit - 1)), CodecEvents{});
  EXPECT_TRUE(codec.AwaitingHead());
  EXPECT_THAT(show(push(codec, endless.substr(limit - 1, 1))),
              ElementsAre("end:http: request head over 8192 bytes"));
}

// An empty expectation means that the codec keeps waiting without a word, not that the bytes were
// accepted.
TEST(WebCodecHttp, BytesThatAreNoRequest) {
  struct failure {
    std::string name;
    std::string bytes;
    std::vector<std::string> want;  // nothing while the head may yet come
  };
  // The request line is judged once it is complete, the fields only once the empty line has come.
  // That is why "look" with one CRLF fails at once, while a faulty end of an unfinished head
  // yields nothing.
  const std::vector<failure> cases = {
      {"nothing", "", {}},
      {"half a request", "GET / HTTP/1.1\r\nHost: exa", {}},
      {"not HTTP", "look\r\n\r\n", {"end:http: bad method"}},
      {"a bad version", "GET / HTTP/7\r\n\r\n", {"end:http: bad version"}},
      {"a field without a colon",
       "GET / HTTP/1.1\r\nHost: example.org\r\nBad Field\r\n\r\n",
       {"end:http: bad field"}},
      // Refused as soon as the request line ends, the rest unseen.
      {"a line that is no request line", "look\r\n", {"end:http: bad method"}},
      // The fields are parsed once the head has ended, whole.
      {"a bad line ending in a head that has not ended", "GET / HTTP/1.1\r\nHost: a\r\n\r\xe0", {}},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {std::size_t{1}, kWhole}) {
      WebCodec codec(kPage, kHosts);
      EXPECT_EQ(show(push(codec, c.bytes, chunk)), c.want);
      // Waiting and having failed exclude each other: the codec awaits a head exactly when it has
      // reported nothing.
      EXPECT_EQ(codec.AwaitingHead(), c.want.empty());
    }
  }
}

// ------------------------------------------------------------ WebSocket

// A frame from the page: masked, as a browser sends it; `opcode` may carry
// reserved bits.
std::string maskedFrame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  // Any fixed key will do, as the receiver takes it from the frame. It must not be all zero, or
  // masked and plain payload would be the same and a codec that forgot to unmask would pass.
  constexpr std::uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string f;
  // The top bit marks the last frame of a message. Reserved bits come in through `opcode`: 0x41 is
  // a text frame with one of them set.
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t n = payload.size();
  // The shortest form of the length is chosen, as the protocol demands; longer forms are built by
  // hand in the fault test. The 0x80 in the second byte says that the frame is masked. A payload
  // of 300 bytes is written as 0xfe, 0x01, 0x2c: the marker 126 with the mask bit, then 300 with
  // the high byte first.
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    // Eight bytes, the most significant first, so the shift runs from 56 down to 0.
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  for (const std::uint8_t k : kKey) f.push_back(static_cast<char>(k));
  // The four key bytes are used in turn over the payload. XOR undoes itself, so the receiver gets
  // the text back with the same step.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(payload[i] ^ static_cast<char>(kKey[i % 4])));
  }
  return f;
}

std::string lineFrame(std::string_view line) {
  // Dumping through the JSON library escapes quotes and line feeds, so any UTF-8 text can be
  // passed. A line feed inside `line` reaches the codec as part of the data and makes two lines of
  // it.
  return maskedFrame(0x1, json({{"type", "line"}, {"data", line}}).dump());
}

std::string closePayload(std::uint16_t code, std::string_view reason = "") {
  // The code goes first in network byte order: 1000 becomes 0x03, 0xe8. An empty payload, which is
  // a close without a code, cannot be made here and is passed as an empty string instead.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} +
         std::string(reason);
}

// A codec past the upgrade.
struct upgraded {
  // The codec member is built before this body runs, although it is declared below it. An ASSERT
  // cannot be used in a constructor because it returns a value, hence the EXPECT: a failed upgrade
  // is reported but the test goes on.
  upgraded() { EXPECT_THAT(show(push(codec, upgrade("/ws"))), ElementsAre("send", "dialogue")); }
  WebCodec codec{kPage, kHosts};
};

// A browser may send frames before it has read the answer to its upgrade, so one read can hold the
// end of the head and the first frames. Bytes left over after the head must go on to the frame
// reader and not be dropped.
TEST(WebCodecFrames, FramesThatCameWithTheRequestAreRead) {
  // The whole stream at once, and in pieces that cut the head and the frames.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, kWhole}) {
    SCOPED_TRACE(chunk);
    WebCodec codec(kPage, kHosts);
    const CodecEvents events =
        push(codec, upgrade("/ws") + lineFrame("look") + lineFrame("say hi"), chunk);
    EXPECT_THAT(show(events), ElementsAre("send", "dialogue", "line:look", "line:say hi"));
    EXPECT_THAT(events[0].data, StartsWith("HTTP/1.1 101 Switching Protocols\r\n"));
    EXPECT_FALSE(codec.AwaitingHead());
  }
}

// Reads from a network end anywhere, so the events must depend on the bytes alone and not on where
// they were cut, be it in a head, a frame header, a masked payload or a UTF-8 character.
TEST(WebCodecFrames, EveryCutGivesTheSameEvents) {
  const std::string head = upgrade("/ws");
  // One line message in four frames with a ping between the first two, which the protocol allows
  // for control frames. The two bytes of é are in different frames, so neither unmasking, the
  // UTF-8 check nor the JSON parsing may treat a frame as a unit. The ping is answered before the
  // line appears.
  const std::string fragments = maskedFrame(0x1, R"({"type":"li)", false) +
                                maskedFrame(0x9, "mid-message ping") +
                                maskedFrame(0x0, R"(ne","data":"caf)", false) +
                                maskedFrame(0x0, "\xc3", false) + maskedFrame(0x0, "\xa9\"}");
  struct stream {
    std::string name;
    std::string bytes;
    std::vector<std::string> want;
  };
  // Two limits show here. A line longer than a line may be, such as 300 bytes, is only reported as
  // too long and the dialogue goes on; a message over kMaxMessage ends the connection, also when
  // its fragments of 4000 and 97 bytes are each small enough. A pong yields no event, and frames
  // after a close or after a plain page request are dropped.
  const std::vector<stream> cases = {
      {"a dialogue and its end",
       head + lineFrame("look") + maskedFrame(0x9, "ping") + fragments +
           maskedFrame(0x2, "binary") + maskedFrame(0xa, "pong") +
           lineFrame(std::string(300, 'x')) + lineFrame("two\nlines") +
           maskedFrame(0x8, closePayload(1000)) + lineFrame("after the end"),
       {"send", "dialogue", "line:look", "send", "send", "line:café", "ignored", "too long",
        "line:two", "line:lines", "send", "end:"}},
      {"a message as long as can be",
       head + lineFrame(std::string(WebCodec::kMaxMessage - 25, 'y')),
       {"send", "dialogue", "too long"}},
      {"bad UTF-8 cut across frames",
       head + maskedFrame(0x1, "ok \xe2\x82", false) + maskedFrame(0x0, "\x28"),
       {"send", "dialogue", "send",
        "end:websocket: The WebSocket frame payload was not valid utf8"}},
      {"a message too long in fragments",
       head + maskedFrame(0x1, std::string(4000, 'z'), false) +
           maskedFrame(0x0, std::string(97, 'z')),
       {"send", "dialogue", "send",
        "end:websocket: The WebSocket message exceeded the locally configured limit"}},
      {"the page and more",
       "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n" + lineFrame("look"),
       {"send", "answered:GET / 200"}},
      {"a head over the limit",
       requestOfSize(WebCodec::kMaxRequestHead + 1),
       {"end:http: request head over 8192 bytes"}},
      {"a fault in the fields",
       "GET / HTTP/1.1\r\nHost: a\r\nBad Field\r\n\r\n",
       {"end:http: bad field"}},
      {"a fault in the request line", "GET / HTTP/7\r\nHost: a\r\n", {"end:http: bad version"}},
  };
  for (const stream& c : cases) {
    SCOPED_TRACE(c.name);
    WebCodec whole(kPage, kHosts);
    const CodecEvents want = push(whole, c.bytes);
    // The text form is checked once, for the whole stream. The pieces are then compared with these
    // events directly, which includes the bytes of every kSend.
    EXPECT_EQ(show(want), c.want);
    {
      WebCodec bytewise(kPage, kHosts);
      EXPECT_EQ(push(bytewise, c.bytes, 1), want);
    }
    // Each cut needs a new codec, as the one before has already seen the stream. For the head over
    // the limit, of 8193 bytes, that makes 8192 runs.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      WebCodec codec(kPage, kHosts);
      CodecEvents events = push(codec, std::string_view(c.bytes).substr(0, cut));
      for (CodecEvent& e : push(codec, std::string_view(c.bytes).substr(cut))) {
        events.push_back(std::move(e));
      }
      // Stops the test at the first cut that differs, where an EXPECT could repeat the same
      // failure for thousands of cuts.
      ASSERT_EQ(events, want) << "cut after " << cut << " bytes";
    }
  }
}

TEST(WebCodecFrames, ProtocolFaultsCloseWithTheirCode) {
  // The second byte is the bare length with the mask bit clear, so the payload has to stay below
  // 126 bytes.
  auto unmasked = [](std::uint8_t first, std::string_view payload) {
    return std::string{static_cast<char>(first), static_cast<char>(payload.size())} +
           std::string(payload);
  };
  // A frame whose second byte says `len` in seven bits, masked, with
  // `extended` after it.
  auto withLength = [](std::uint8_t first, std::uint8_t len, std::string extended) {
    // The header claims a payload that never follows. A codec that waited for it would report
    // nothing, so these cases show that the length is judged as soon as it is read.
    return std::string{static_cast<char>(first), static_cast<char>(0x80 | len)} + extended +
           std::string(4, '\0');
  };
  struct fault {
    std::string name;
    std::string frames;
    std::uint16_t code;
    std::string why;  // Beast's words for it
  };
  // The codes are those of the protocol: 1002 for a breach of it, 1007 for text that is not UTF-8,
  // 1009 for a message too big. Length 5 belongs in the seven-bit form and 1000 in the two-byte
  // form, so the longer forms are refused. The bytes 0x10, 0x01 say 4097, one more than a message
  // may have. A control frame may carry 125 bytes, so a ping of 126 fails.
  const std::vector<fault> cases = {
      {"an unmasked frame", unmasked(0x81, "look"), 1002, "The WebSocket frame was unmasked"},
      {"a reserved bit", maskedFrame(0x41, "look"), 1002,
       "The WebSocket frame contained illegal reserved bits"},
      {"a reserved bit on a ping", maskedFrame(0x29, "x"), 1002,
       "The WebSocket frame contained illegal reserved bits"},
      {"a reserved data opcode", maskedFrame(0x3, "x"), 1002,
       "The WebSocket frame contained an illegal opcode"},
      {"a reserved control opcode", maskedFrame(0xb, "x"), 1002,
       "The WebSocket frame contained an illegal opcode"},
      {"a fragmented ping", maskedFrame(0x9, "x", false), 1002,
       "The WebSocket control frame was fragmented"},
      {"a ping too long", maskedFrame(0x9, std::string(126, 'p')), 1002,
       "The WebSocket control frame size was invalid"},
      {"a continuation without a message", maskedFrame(0x0, "x"), 1002,
       "The WebSocket continuation frame was unexpected"},
      {"a new message inside a fragmented one",
       maskedFrame(0x1, "a", false) + maskedFrame(0x1, "b"), 1002,
       "The WebSocket data frame was unexpected"},
      {"a short length in two bytes", withLength(0x81, 126, {0, 5}), 1002,
       "The WebSocket frame size was not canonical"},
      {"a short length in eight bytes", withLength(0x81, 127, {0, 0, 0, 0, 0, 0, '\x03', '\xe8'}),
       1002, "The WebSocket frame size was not canonical"},
      {"a message over the limit, before its payload", withLength(0x81, 126, {0x10, 0x01}), 1009,
       "The WebSocket message exceeded the locally configured limit"},
      {"the largest length there is",
       withLength(0x82, 127, {'\x7f', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff'}),
       1009, "The WebSocket message exceeded the locally configured limit"},
      {"Latin-1 text", maskedFrame(0x1, "caf\xe9"), 1007,
       "The WebSocket frame payload was not valid utf8"},
      {"text cut short", maskedFrame(0x1, "caf\xc3"), 1007,
       "The WebSocket frame payload was not valid utf8"},
      {"a surrogate half", maskedFrame(0x1, "\xed\xa0\x80"), 1007,
       "The WebSocket frame payload was not valid utf8"},
      {"a close of one byte", maskedFrame(0x8, "\x03"), 1002,
       "The WebSocket close frame payload size was invalid"},
      {"a close with a reserved code", maskedFrame(0x8, closePayload(1005)), 1002,
       "The WebSocket close frame reason code was invalid"},
      {"a close with a code below 1000", maskedFrame(0x8, closePayload(999)), 1002,
       "The WebSocket close frame reason code was invalid"},
      {"a close whose reason is not UTF-8", maskedFrame(0x8, closePayload(1000, "bye\xff")), 1002,
       "The WebSocket close frame payload was not valid utf8"},
  };
  for (const fault& c : cases) {
    SCOPED_TRACE(c.name);
    upgraded u;
    // The close frame has to come before the end, as the connection is to send it before it stops.
    EXPECT_EQ(push(u.codec, c.frames), (CodecEvents{{Kind::kSend, WebCodec::CloseFrame(c.code)},
                                                    {Kind::kEnd, "websocket: " + c.why}}));
    EXPECT_FALSE(u.codec.ClosesInTurn());
    // Nothing more is taken, and nothing more is closed.
    EXPECT_EQ(push(u.codec, lineFrame("look")), CodecEvents{});
    // The fault has already produced the close frame, and a second one would break the protocol.
    // Close gives an empty string when there is nothing to send.
    EXPECT_EQ(u.codec.Close(true), "");
  }
}

// The answer repeats the page's code, or uses 1000 when the page gave none. Its reason is not sent
// back: the expected frame is made from the code alone.
TEST(WebCodecFrames, PageCloseIsAnsweredWithItsCode) {
  struct closeCase {
    std::string name;
    std::string payload;
    std::uint16_t answer;
  };
  const std::vector<closeCase> cases = {
      {"no code", "", 1000},
      {"normal", closePayload(1000), 1000},
      {"going away", closePayload(1001), 1001},
      {"an application's code and a reason", closePayload(4000, "tab closed \xe2\x9c\x93"), 4000},
  };
  for (const closeCase& c : cases) {
    SCOPED_TRACE(c.name);
    upgraded u;
    // The line behind the close arrives in the same read and must still be dropped, since nothing
    // counts after a close.
    EXPECT_EQ(push(u.codec, maskedFrame(0x8, c.payload) + lineFrame("look")),
              (CodecEvents{{Kind::kSend, WebCodec::CloseFrame(c.answer)}, {Kind::kEnd, ""}}));
    EXPECT_EQ(u.codec.Close(true), "");
    EXPECT_FALSE(u.codec.ClosesInTurn());
  }
}

// When the server closes first, the codec stays in between until the page's close frame comes, and
// ClosesInTurn is true for just that time. Before the upgrade there is no WebSocket to close, and
// after a failure no close is attempted, so both give nothing to send.
TEST(WebCodecFrames, ServerCloseWaitsForThePagesClose) {
  {
    WebCodec codec(kPage, kHosts);
    EXPECT_EQ(codec.Close(true), "") << "no close before the upgrade";
  }
  {
    upgraded u;
    EXPECT_EQ(u.codec.Close(false), "") << "a failed connection is dropped";
    EXPECT_FALSE(u.codec.ClosesInTurn());
  }
  upgraded u;
  EXPECT_FALSE(u.codec.ClosesInTurn());
  EXPECT_EQ(u.codec.Close(true), WebCodec::CloseFrame(1000));
  // Asking again is harmless: the close frame is handed out once, and the wait for the page's
  // answer goes on.
  EXPECT_EQ(u.codec.Close(true), "");
  EXPECT_TRUE(u.codec.ClosesInTurn());
  // A ping goes unanswered and a line is no longer the game's, while the
  // page's close comes; the close is not answered again.
  EXPECT_EQ(push(u.codec, maskedFrame(0x9, "ping") + lineFrame("look") +
                              maskedFrame(0x8, closePayload(1000))),
            (CodecEvents{{Kind::kEnd, ""}}));
  EXPECT_FALSE(u.codec.ClosesInTurn());
}

// ------------------------------------------------- the page's own side

// The transport under Beast's client side, as a page would use it, joined
// to a codec in the same thread: what the page writes is pushed into the
// codec at once; what the codec sends, and the frames a test queues as the
// connection would, are what the page reads. A read with nothing queued
// ends the stream. Thread safety: none, one thread.
class link {
 public:
  // Keeps a reference, so the codec must outlive the link.
  explicit link(WebCodec& codec) : codec_(codec) {}

  // Bytes for the page, as the connection would queue them.
  void ToPage(std::string_view bytes) { toPage_ += bytes; }
  // The codec's events other than kSend since the last call.
  std::vector<std::string> Events() { return show(std::exchange(events_, {})); }

  std::size_t ReadSome(net::mutable_buffer b, error_code& ec) {
    if (toPage_.empty()) {
      // With one thread nobody could add bytes while a read waits, so an empty queue has to end
      // the stream instead of blocking the test forever.
      ec = net::error::eof;
      return 0;
    }
    // Copies as much as fits into the buffer given; what is left stays queued for the next read.
    const std::size_t n = net::buffer_copy(b, net::buffer(toPage_));
    toPage_.erase(0, n);
    return n;
  }
  std::size_t WriteSome(net::const_buffer b, error_code&) {
    // The codec runs inside the page's write. When the write returns, the answers are already
    // queued and the events collected, which is why tests may look at Events() right after it.
    for (CodecEvent& e : codec_.Receive({static_cast<const char*>(b.data()), b.size()})) {
      if (e.kind == Kind::kSend) {
        toPage_ += e.data;
      } else {
        events_.push_back(std::move(e));
      }
    }
    // The whole buffer counts as written, even when the codec has ended and takes nothing of it,
    // so the page never sees a write fail.
    return b.size();
  }

 private:
  WebCodec& codec_;
  // Bytes on their way to the page, in the order they were queued: the codec's own answers and the
  // frames that a test adds share one stream, as on a real connection.
  std::string toPage_;
  CodecEvents events_;
};

// A page, through Beast's client side, upgraded by a codec.
class webPage {
 public:
  webPage() : page_(codec_) {
    // The origin has to be set before the handshake, as the decorator is applied to the request it
    // sends. It matches the host given below; a different one would be refused with 403.
    page_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::origin, "http://example.org"); }));
    error_code ec;
    page_.handshake("example.org", "/ws", ec);
    EXPECT_FALSE(ec) << ec.message();
    // Reading the events also empties them, so a test starts without the one from the upgrade.
    EXPECT_THAT(Events(), ElementsAre("dialogue"));
  }

  WebCodec& codec() { return codec_; }
  websocket::stream<fixture::SyncStream<link>>& page() { return page_; }
  // Frames made by the codec's message methods come back as a return value and do not pass through
  // WriteSome, so a test has to queue them itself.
  void ToPage(std::string_view frame) { page_.next_layer().transport().ToPage(frame); }
  std::vector<std::string> Events() { return page_.next_layer().transport().Events(); }

  // The page's next message as JSON; null when the read fails (`ec` says why).
  json Read(error_code& ec) { return fixture::ReadJson(page_, ec); }
  // For a message that must arrive: a failed read is reported here and gives null.
  json Read() {
    error_code ec;
    json j = Read(ec);
    EXPECT_FALSE(ec) << ec.message();
    return j;
  }

 private:
  // Declared before page_ because members are built in that order and the transport inside page_
  // is given this codec.
  WebCodec codec_{kPage, kHosts};
  websocket::stream<fixture::SyncStream<link>> page_;
};

TEST(WebCodecFrames, OnlyLineObjectsInTextFramesAreLines) {
  struct pageMessage {
    std::string payload;
    bool binary;
    std::vector<std::string> want;
  };
  // The JSON around the data takes 25 bytes, so this message is exactly kMaxMessage long. The
  // assertion after it keeps that count honest if the wrapping text changes.
  const std::string longest =
      R"({"type":"line","data":")" + std::string(WebCodec::kMaxMessage - 25, 'x') + R"("})";
  ASSERT_EQ(longest.size(), WebCodec::kMaxMessage);
  // A message that is not understood is ignored and never fatal: bad JSON, JSON that is no object,
  // an unknown or differently cased type, a missing member or one of the wrong type. Only text
  // frames count, so a perfect line object in a binary frame is ignored as well.
  const std::vector<pageMessage> cases = {
      {R"({"type":"line","data":"look"})", false, {"line:look"}},
      {R"({"data":"north","type":"line","sent":17})", false, {"line:north"}},
      {R"({"type":"line","data":""})", false, {"line:"}},
      {R"({"type":"line","data":"say \"caf\u00e9\" \\ ok"})", false, {"line:say \"café\" \\ ok"}},
      // Taken as a telnet peer's line: trailing white space trimmed, a line
      // feed ends a line, BS erases, 254 bytes fit and 255 do not.
      {R"(  {"type" : "line", "data" : "  spaced \t "}  )", false, {"line:  spaced"}},
      {R"({"type":"line","data":"north\nsouth\r\n\neast"})",
       false,
       {"line:north", "line:south", "line:", "line:east"}},
      {R"({"type":"line","data":"lool\bk"})", false, {"line:look"}},
      {json({{"type", "line"}, {"data", std::string(254, 'x')}}).dump(),
       false,
       {"line:" + std::string(254, 'x')}},
      {json({{"type", "line"}, {"data", std::string(255, 'x')}}).dump(), false, {"too long"}},
      {longest, false, {"too long"}},
      {"look", false, {"ignored"}},
      {"", false, {"ignored"}},
      {R"({"type":"line","data":"look")", false, {"ignored"}},
      {R"(["line","look"])", false, {"ignored"}},
      {R"("look")", false, {"ignored"}},
      {R"({"type":"say","data":"hello"})", false, {"ignored"}},
      {R"({"type":"LINE","data":"look"})", false, {"ignored"}},
      {R"({"type":"line"})", false, {"ignored"}},
      {R"({"data":"look"})", false, {"ignored"}},
      {R"({"type":"line","data":5})", false, {"ignored"}},
      {R"({"type":"line","data":null})", false, {"ignored"}},
      {R"({"type":"line","data":["look"]})", false, {"ignored"}},
      {R"({"type":["line"],"data":"look"})", false, {"ignored"}},
      {R"({"type":"line","data":"look"})", true, {"ignored"}},
  };
  // One page serves all the cases in turn, which also shows that an ignored or overlong line
  // leaves the connection usable for the next.
  webPage w;
  for (const pageMessage& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 60) + (c.binary ? " (binary)" : ""));
    w.page().binary(c.binary);
    w.page().write(net::buffer(c.payload));
    EXPECT_EQ(w.Events(), c.want);
  }
  // A message in fragments is one message.
  w.page().binary(false);
  // write_some with false sends a frame that is not the last of its message. Nothing may come out
  // until the final frame completes the JSON, and then a single line.
  w.page().write_some(false, net::buffer(std::string_view(R"({"type":"li)")));
  w.page().write_some(false, net::buffer(std::string_view(R"(ne","data":"lo)")));
  EXPECT_EQ(w.Events(), std::vector<std::string>{});
  w.page().write_some(true, net::buffer(std::string_view(R"(ok"})")));
  EXPECT_THAT(w.Events(), ElementsAre("line:look"));
}

TEST(WebCodecFrames, SizeMessageSetsTheFoldWidth) {
  // Each case follows a size of 100, so that a width passed over is seen to
  // keep the one before rather than go back to the default.
  struct sizeCase {
    std::string payload;
    int want;
    std::vector<std::string> events;
  };
  // Widths from 40 to 250 are taken. An integer outside that range is passed over in silence,
  // while a missing or non-integer width makes the message an ignored one. 4294967376 would turn
  // into 80 if it were narrowed to 32 bits before the range check, and the largest 64-bit value
  // into -1.
  const std::vector<sizeCase> cases = {
      {R"({"type":"size","cols":40})", 40, {}},
      {R"({"type":"size","cols":250})", 250, {}},
      {R"({"cols":61,"type":"size","rows":20})", 61, {}},
      // Out of range, as a telnet window size would be: passed over.
      {R"({"type":"size","cols":39})", 100, {}},
      {R"({"type":"size","cols":251})", 100, {}},
      {R"({"type":"size","cols":-80})", 100, {}},
      {R"({"type":"size","cols":0})", 100, {}},
      {R"({"type":"size","cols":4294967376})", 100, {}},  // 2^32 + 80
      {R"({"type":"size","cols":18446744073709551615})", 100, {}},
      // No integer width: not a message the server knows.
      {R"({"type":"size","cols":"80"})", 100, {"ignored"}},
      {R"({"type":"size"})", 100, {"ignored"}},
      {R"({"type":"size","cols":80.5})", 100, {"ignored"}},
      {R"({"type":"size","cols":null})", 100, {"ignored"}},
      {R"({"type":"size","cols":[80]})", 100, {"ignored"}},
      {R"({"type":"SIZE","cols":80})", 100, {"ignored"}},
      {R"({"type":"line","cols":80})", 100, {"ignored"}},
  };
  for (const sizeCase& c : cases) {
    SCOPED_TRACE(c.payload);
    webPage w;
    EXPECT_EQ(w.codec().Width(), WebCodec::kDefaultWidth);
    w.page().write(net::buffer(std::string_view(R"({"type":"size","cols":100})")));
    // The cases after this rest on the width being 100, so the test stops if it is not.
    ASSERT_EQ(w.codec().Width(), 100);
    w.page().write(net::buffer(c.payload));
    EXPECT_EQ(w.Events(), c.events);
    EXPECT_EQ(w.codec().Width(), c.want);
  }
  // A size between lines changes nothing of them.
  webPage w;
  w.page().write(net::buffer(std::string_view(R"({"type":"line","data":"look"})")));
  w.page().write(net::buffer(std::string_view(R"({"type":"size","cols":120})")));
  w.page().write(net::buffer(std::string_view(R"({"type":"line","data":"north"})")));
  EXPECT_THAT(w.Events(), ElementsAre("line:look", "line:north"));
  EXPECT_EQ(w.codec().Width(), 120);
}

TEST(WebCodecFrames, PingIsAnsweredWithPong) {
  webPage w;
  std::vector<std::string> pongs;
  // Beast calls this only while the page is reading. The vector is captured by reference and
  // filled during the Read below.
  w.page().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  w.page().ping("are you there");
  w.page().pong("unasked");
  // Events() leaves out what the codec sends, so the answer to the ping is not seen here but waits
  // in the link's queue. The unasked pong must cause nothing at all.
  EXPECT_EQ(w.Events(), std::vector<std::string>{});
  // The page takes the pong on its way to the next message.
  w.ToPage(w.codec().Echo(true));
  // The pong was queued first, so this read comes across it before the echo message and hands it
  // to the callback. Without a message behind it the read would run into the end of the stream.
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":true})"));
  EXPECT_THAT(pongs, ElementsAre("are you there"));
}

TEST(WebCodecFrames, MessageOverTheLimitEndsIt) {
  // One byte over the limit: 25 bytes of JSON and a text of kMaxMessage - 24.
  const std::string tooLong =
      R"({"type":"line","data":")" + std::string(WebCodec::kMaxMessage - 24, 'x') + R"("})";
  ASSERT_EQ(tooLong.size(), WebCodec::kMaxMessage + 1);
  for (const bool fragments : {false, true}) {
    SCOPED_TRACE(fragments ? "in fragments" : "whole");
    webPage w;
    const std::string_view s = tooLong;
    if (fragments) {
      // Both fragments, of 3000 and 1097 bytes, are below the limit; only their sum is over it, so
      // the codec has to count across the frames of a message.
      w.page().write_some(false, net::buffer(s.substr(0, 3000)));
      w.page().write_some(true, net::buffer(s.substr(3000)));
    } else {
      w.page().write(net::buffer(s));
    }
    EXPECT_THAT(w.Events(), ElementsAre("end:websocket: The WebSocket message exceeded the locally "
                                        "configured limit"));
    error_code ec;
    (void)w.Read(ec);
    // The page is told why: its read ends with the close frame and code 1009, not with a bare end
    // of stream.
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(w.page().reason().code, websocket::close_code::too_big);
  }
}

TEST(WebCodecFrames, PageCloseEndsTheStream) {
  webPage w;
  w.page().write(net::buffer(std::string_view(R"({"type":"line","data":"quit"})")));
  EXPECT_THAT(w.Events(), ElementsAre("line:quit"));
  // Beast's close waits for the server's close frame in answer.
  error_code ec;
  // This works in one thread because the codec's answer is already queued when the close frame has
  // been written. If the codec did not answer, the read inside would meet the end of the stream
  // and set the error.
  w.page().close(websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(w.Events(), ElementsAre("end:"));
}

TEST(WebCodecFrames, ServerFramesAreReadByThePage) {
  webPage w;
  EXPECT_EQ(w.codec().Width(), 80);
  // The payload is the text and 25 bytes of JSON around it: lengths in one
  // byte, in two (126 ... 65535) and in eight.
  for (const std::size_t size : {0, 100, 101, 1000, 65510, 65511, 200000}) {
    SCOPED_TRACE(size);
    std::string s;
    // A running alphabet shows lost, repeated or shifted bytes, which a single repeated letter
    // would hide as long as the length was right.
    for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 26));
    const std::string frame = WebCodec::Text(s);
    const std::size_t payload = size + 25;
    ASSERT_GE(frame.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // final, text
    const auto second = static_cast<unsigned char>(frame[1]);
    // The second byte equals the length or marker itself, so the mask bit must be clear: a server
    // does not mask its frames.
    EXPECT_EQ(second, payload < 126 ? payload : payload <= 0xffff ? 126u : 127u);
    // The header takes 2, 4 or 10 bytes: two fixed ones and then none, two or eight for the
    // length.
    EXPECT_EQ(frame.size(), payload + (payload < 126 ? 2 : payload <= 0xffff ? 4 : 10));
    w.ToPage(frame);
    EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", s}}));
  }
  // Everything a telnet peer would see, byte for byte, line feeds as CR LF.
  const std::string colours =
      "\033[37m\033[31mThat line was too long and has been ignored.\033[35m\n>\t\"\\/\x01";
  w.ToPage(w.codec().Message(colours));
  EXPECT_EQ(w.Read(),
            json({{"type", "text"},
                  {"data",
                   "\033[37m\033[31mThat line was too long and has been ignored.\033[35m\r\n>\t\""
                   "\\/\x01"}}));
  w.ToPage(w.codec().Message("\nZoë says: \xe2\x82\xac \xf0\x9f\x8f\xb0\n\n"));
  EXPECT_EQ(w.Read(), json({{"type", "text"},
                            {"data", "\r\nZoë says: \xe2\x82\xac \xf0\x9f\x8f\xb0\r\n\r\n"}}));

  w.ToPage(w.codec().Echo(false));
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":false})"));
  w.ToPage(w.codec().Echo(true));
  EXPECT_EQ(w.Read(), json::parse(R"({"type":"echo","on":true})"));

  // Beast's client answers a close frame by itself while reading it. That write goes through the
  // link into the codec, so the single read below completes the closing on both sides.
  w.ToPage(w.codec().Close(true));
  EXPECT_TRUE(w.codec().ClosesInTurn());
  error_code ec;
  (void)w.Read(ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(w.page().reason().code, websocket::close_code::normal);
  // The page answered the close: the orderly end.
  EXPECT_THAT(w.Events(), ElementsAre("end:"));
  EXPECT_FALSE(w.codec().ClosesInTurn());
}

TEST(WebCodecFrames, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string kReplacement = "\xef\xbf\xbd";
  struct text {
    std::string in;
    std::string want;
  };
  // In these cases each byte that cannot belong to a character becomes one replacement, and
  // decoding resumes at the next byte: after a lone 0xc3 the "(" is kept. The second literal is
  // split because a b right after the escape would be read as another hex digit.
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
  webPage w;
  for (const text& c : cases) {
    SCOPED_TRACE(c.in);
    w.ToPage(w.codec().Message(c.in));
    // Beast's client, like a browser, refuses a text frame that is not UTF-8.
    EXPECT_EQ(w.Read(), json({{"type", "text"}, {"data", c.want}}));
  }
  // A surrogate half: some replacement, and a frame the page still takes.
  w.ToPage(w.codec().Message("\xed\xa0\x80!"));
  const json j = w.Read();
  // Guards the lookup below: a failed read gives null, which has no members.
  ASSERT_TRUE(j.is_object());
  EXPECT_THAT(j["data"].get<std::string>(), HasSubstr(kReplacement));
}

// The room data of a look: the name and the exits in the order given, keys
// in the order the page's reader expects to see them written.
TEST(WebCodecFrames, RoomDataIsOneTextFrame) {
  // The short name of an exit is its first member and the long one its second; the room numbers do
  // not appear in the payload. A room without exits still gets an empty array, whereas a default
  // RoomInfo, for being in no room, is sent as the bare type.
  struct {
    std::string name;
    sender::RoomInfo room;
    std::string payload;
  } cases[] = {
      {"two exits",
       {1, "Great Hall", {{"N", "North", 2}, {"U", "Up", 3}}},
       R"({"type":"room","name":"Great Hall","exits":[{"dir":"North","short":"N"},)"
       R"({"dir":"Up","short":"U"}]})"},
      {"no exits", {4, "Hall Gallery", {}}, R"({"type":"room","name":"Hall Gallery","exits":[]})"},
      {"out of the world", {}, R"({"type":"room"})"},
      {"a quote, a backslash and a letter beyond ASCII",
       {5, "Rook's \"Café\" \\ Inn", {{"SW", "Southwest", 1}}},
       R"({"type":"room","name":"Rook's \"Café\" \\ Inn","exits":[{"dir":"Southwest",)"
       R"("short":"SW"}]})"},
      {"a byte that is not UTF-8",
       {6, "Tarn\xff Shore", {}},
       "{\"type\":\"room\",\"name\":\"Tarn\xef\xbf\xbd Shore\",\"exits\":[]}"},
  };
  webPage w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = w.codec().Room(c.room);
    // The expected header below has a single length byte, which holds only for payloads under 126
    // bytes.
    ASSERT_LT(c.payload.size(), 126u);
    // Comparing the bytes pins the order of the keys. The JSON comparison further down cannot do
    // that, as objects are equal in any order.
    EXPECT_EQ(frame, "\x81"s + static_cast<char>(c.payload.size()) + c.payload);
    // The page takes it as a text frame of UTF-8.
    w.ToPage(frame);
    EXPECT_EQ(w.Read(), json::parse(c.payload));
  }
}

TEST(WebCodecThreads, MessagesAreMadeOnAnyThread) {
  upgraded u;
  // Through a const reference the other thread can call only const methods. Those are the ones
  // that have to tolerate Receive running at the same time.
  const WebCodec& codec = u.codec;
  // Another thread makes messages and reads the width while the worker
  // takes the page's lines and sizes.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(codec.Message("a\nb"), WebCodec::Text("a\r\nb"));
      EXPECT_EQ(codec.Room({1, "Hall", {}}), WebCodec::RoomFrame({1, "Hall", {}}));
      // Either the default of 80, before the first size has been taken, or one of the two widths
      // that the worker sets in turn; anything else would be a torn or stray value.
      EXPECT_THAT(codec.Width(), ::testing::AnyOf(80, 60, 120));
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_THAT(show(push(u.codec, lineFrame("look"))), ElementsAre("line:look"));
    const std::string size =
        i % 2 == 0 ? R"({"type":"size","cols":60})" : R"({"type":"size","cols":120})";
    // A size that is taken yields no event, so the width is its only effect.
    EXPECT_THAT(show(push(u.codec, maskedFrame(0x1, size))), ElementsAre());
  }
  // The codec must not go away while the thread uses it, and destroying a thread that has not been
  // joined ends the program. The loops use EXPECT for this reason: an ASSERT would leave the
  // function before this call.
  other.join();
}

}  // namespace
}  // namespace tarnhold::client
