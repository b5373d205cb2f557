#include "client/web_codec.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/detail/frame.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>

#include "client/line_buffer.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::client {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

constexpr const char* kServer = "Tarnhold";

// The page may run its own script and styles, talk to this server and
// nothing else, and be framed by no other site.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kTextFrame = 0x1;
constexpr std::uint8_t kBinaryFrame = 0x2;
constexpr std::uint8_t kCloseFrame = 0x8;
constexpr std::uint8_t kPingFrame = 0x9;
constexpr std::uint8_t kPongFrame = 0xa;

// The close codes the server sends.
constexpr std::uint16_t kNormal = 1000;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kBadPayload = 1007;
constexpr std::uint16_t kTooBig = 1009;

// One frame from the server: final, unmasked, with `opcode`.
std::string frame(std::uint8_t opcode, std::string_view payload) {
  std::string f;
  f.reserve(payload.size() + 10);
  f.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      f.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  }
  f.append(payload);
  return f;
}

// `s` as a JSON string; bytes that are not UTF-8 become U+FFFD, since a
// text frame must be UTF-8 and a browser ends a WebSocket that is not.
std::string jsonString(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The authority ("host:port") of an Origin header's URL, lower case; empty
// when it has none.
std::string originAuthority(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return unicode::ToLower(rest);
}

// A host and its port, as a Host field or an entry of the allowed hosts
// names them: the name in lower case (an IPv6 address without brackets),
// the port empty when none is given.
struct authority {
  std::string host;
  std::string port;
};

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isV6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// `s` as "name", "name:port", "[v6]" or "[v6]:port"; nothing when it is
// none of them. With `bareV6`, an IPv6 address without brackets (and so
// without a port) is taken as well.
std::optional<authority> parseAuthority(std::string_view s, bool bareV6) {
  const std::string lower = unicode::ToLower(s);
  std::string_view rest(lower);
  authority a;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(rest.substr(1, close - 1));
    if (a.host.find(':') == std::string::npos ||
        !std::all_of(a.host.begin(), a.host.end(), isV6Char)) {
      return std::nullopt;
    }
    rest.remove_prefix(close + 1);
  } else if (const std::size_t colon = rest.find(':');
             bareV6 && colon != std::string_view::npos &&
             rest.find(':', colon + 1) != std::string_view::npos) {
    if (!std::all_of(rest.begin(), rest.end(), isV6Char)) return std::nullopt;
    a.host = std::string(rest);
    return a;
  } else {
    a.host = std::string(rest.substr(0, colon));
    if (a.host.empty() || !std::all_of(a.host.begin(), a.host.end(), isNameChar)) {
      return std::nullopt;
    }
    rest.remove_prefix(a.host.size());
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || !isDigits(rest.substr(1))) return std::nullopt;
    a.port = std::string(rest.substr(1));
  }
  return a;
}

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// `res` as it goes on the wire.
std::string wire(const Response& res) {
  std::ostringstream out;
  out << res;
  return std::move(out).str();
}

// What the log says of the answer to `req`: "GET /x 404".
std::string summary(const Request& req, http::status s) {
  std::string line(view(req.method_string()));
  line += " ";
  line += view(req.target());
  line += " ";
  line += std::to_string(static_cast<unsigned>(s));
  return line;
}

std::string message(websocket::error e) { return websocket::make_error_code(e).message(); }

// The lines of the page's line messages, as events.
class lineEvents final : public LineBuffer::Sink {
 public:
  explicit lineEvents(CodecEvents& events) : events_(events) {}
  void Line(std::string line) override {
    events_.push_back({CodecEvent::Kind::kLine, std::move(line)});
  }
  void TooLong() override { events_.push_back({CodecEvent::Kind::kTooLong}); }

 private:
  CodecEvents& events_;
};

}  // namespace

struct WebCodec::impl {
  enum class stage {
    kHead,      // reading the request head
    kFrames,    // upgraded: reading the page's frames
    kFinished,  // answered, failed or ended: nothing more is taken
  };

  impl(std::string_view p, const std::vector<std::string>& hosts) : page(p) {
    for (const std::string& h : hosts) {
      // An entry that is no host can match no request.
      if (std::optional<authority> a = parseAuthority(h, true)) allowed.push_back(std::move(*a));
    }
  }

  // ------------------------------------------------------------ the head

  // Takes the next bytes of the head. Beast's parser, given a head in
  // pieces, finds some faults sooner or later as the pieces fall; so that
  // every cut of the bytes gives the same events, it is given the request
  // line once it has ended (a peer that speaks no HTTP is refused there),
  // and then the head once it has ended, each whole.
  void head(std::string_view bytes, CodecEvents& events) {
    // The head, request line and all, ends within the first
    // kMaxRequestHead bytes or is refused: no more are taken for it.
    const std::size_t before = pending.size();
    const std::size_t take = std::min(bytes.size(), kMaxRequestHead - before);
    pending.append(bytes.substr(0, take));
    if (!lineTaken) {
      const std::size_t eol = pending.find("\r\n", before > 0 ? before - 1 : 0);
      if (eol != std::string::npos) {
        lineTaken = true;
        http::request_parser<http::empty_body> line;
        error_code ec;
        line.put(net::buffer(pending.data(), eol + 2), ec);
        if (ec && ec != http::error::need_more) return headFailed(ec, events);
      }
    }
    const std::size_t end = pending.find("\r\n\r\n", before > 3 ? before - 3 : 0);
    if (end == std::string::npos) {
      if (pending.size() == kMaxRequestHead) headFailed(http::error::header_limit, events);
      return;
    }
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kMaxRequestHead);
    error_code ec;
    parser.put(net::buffer(pending.data(), end + 4), ec);
    if (!ec && !parser.is_header_done()) ec = http::error::need_more;
    if (ec) return headFailed(ec, events);
    // The head alone: no request here has a body to wait for. What came
    // after it are the page's first frames.
    std::string rest = pending.substr(end + 4);
    pending.clear();
    rest.append(bytes.substr(take));
    answer(parser.get(), rest, events);
  }

  void headFailed(error_code ec, CodecEvents& events) {
    phase = stage::kFinished;
    pending.clear();
    const std::string why = ec == http::error::header_limit
                                ? "request head over " + std::to_string(kMaxRequestHead) + " bytes"
                                : ec.message();
    events.push_back({CodecEvent::Kind::kEnd, "http: " + why});
  }

  // Sends `res`, which ends the connection.
  void send(Response& res, const Request& req, CodecEvents& events) {
    res.set(http::field::server, kServer);
    res.keep_alive(false);
    res.prepare_payload();
    answered(wire(res), req, res.result(), events);
  }

  void answered(std::string bytes, const Request& req, http::status s, CodecEvents& events) {
    phase = stage::kFinished;
    events.push_back({CodecEvent::Kind::kSend, std::move(bytes)});
    events.push_back({CodecEvent::Kind::kAnswered, summary(req, s)});
  }

  void status(const Request& req, http::status s, std::string_view body, CodecEvents& events) {
    Response res{s, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    if (s == http::status::method_not_allowed) res.set(http::field::allow, "GET");
    res.body() = std::string(body);
    send(res, req, events);
  }

  // Whether `host`, a Host field's value, names one of the allowed hosts.
  [[nodiscard]] bool allows(const authority& host) const {
    return std::any_of(allowed.begin(), allowed.end(), [&](const authority& a) {
      return a.host == host.host && (a.port.empty() || a.port == host.port);
    });
  }

  void answer(const Request& req, std::string_view rest, CodecEvents& events) {
    // The host comes first: a page of a name that is not the server's
    // learns nothing of what is here.
    if (req.count(http::field::host) != 1) {
      return status(req, http::status::bad_request, "Bad request.\n", events);
    }
    const std::string_view hostField = view(req[http::field::host]);
    const std::optional<authority> host = parseAuthority(hostField, false);
    if (!host) return status(req, http::status::bad_request, "Bad request.\n", events);
    if (!allows(*host)) return status(req, http::status::forbidden, "Forbidden.\n", events);

    const std::string_view target = view(req.target());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != "/" && path != "/ws") {
      return status(req, http::status::not_found, "Not found.\n", events);
    }
    if (req.method() != http::verb::get) {
      return status(req, http::status::method_not_allowed, "Method not allowed.\n", events);
    }
    if (path == "/") {
      Response res{http::status::ok, req.version()};
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.set(http::field::cache_control, "no-cache");
      res.set("X-Content-Type-Options", "nosniff");
      res.set("Content-Security-Policy", kPagePolicy);
      res.set("Referrer-Policy", "no-referrer");
      res.body() = std::string(page);
      return send(res, req, events);
    }

    if (!websocket::is_upgrade(req)) {
      return status(req, http::status::upgrade_required,
                    "This address takes WebSocket connections only.\n", events);
    }
    if (const auto origin = req.find(http::field::origin); origin != req.end()) {
      if (originAuthority(view(origin->value())) != unicode::ToLower(hostField)) {
        return status(req, http::status::forbidden, "Forbidden.\n", events);
      }
    }
    upgrade(req, rest, events);
  }

  // The handshake, as Beast's server side answers it: a request it refuses
  // gets the reason in a 400 (426 for another protocol version).
  void upgrade(const Request& req, std::string_view rest, CodecEvents& events) {
    auto refuse = [&](websocket::error e, http::status s) {
      Response res{s, req.version()};
      if (s == http::status::upgrade_required) res.set(http::field::sec_websocket_version, "13");
      res.body() = message(e);
      res.prepare_payload();
      res.set(http::field::server, kServer);
      answered(wire(res), req, s, events);
    };
    if (req.version() != 11)
      return refuse(websocket::error::bad_http_version, http::status::bad_request);
    const auto key = req.find(http::field::sec_websocket_key);
    if (key == req.end()) return refuse(websocket::error::no_sec_key, http::status::bad_request);
    if (key->value().size() > websocket::detail::sec_ws_key_type::max_size_n) {
      return refuse(websocket::error::bad_sec_key, http::status::bad_request);
    }
    const auto version = req.find(http::field::sec_websocket_version);
    if (version == req.end()) {
      return refuse(websocket::error::no_sec_version, http::status::bad_request);
    }
    if (version->value() != "13") {
      return refuse(websocket::error::bad_sec_version, http::status::upgrade_required);
    }

    Response res{http::status::switching_protocols, req.version()};
    res.set(http::field::upgrade, "websocket");
    res.set(http::field::connection, "upgrade");
    websocket::detail::sec_ws_accept_type accept;
    websocket::detail::make_sec_ws_accept(accept, key->value());
    res.set(http::field::sec_websocket_accept, accept);
    res.set(http::field::server, kServer);
    events.push_back({CodecEvent::Kind::kSend, wire(res)});
    events.push_back({CodecEvent::Kind::kDialogue});
    phase = stage::kFrames;
    frames(rest, events);
  }

  // ---------------------------------------------------------- the frames

  // The size of the frame header whose first bytes are in `header`.
  [[nodiscard]] std::size_t headerSize() const {
    if (header.size() < 2) return 2;
    const auto second = static_cast<unsigned char>(header[1]);
    std::size_t n = 2;
    if ((second & 0x7f) == 126) n += 2;
    if ((second & 0x7f) == 127) n += 8;
    if ((second & 0x80) != 0) n += 4;
    return n;
  }

  void frames(std::string_view bytes, CodecEvents& events) {
    while (phase == stage::kFrames) {
      if (!inFrame) {
        if (bytes.empty()) return;
        // The header's size is known from its second byte on.
        while (!bytes.empty() && header.size() < headerSize()) {
          const std::size_t n = std::min(bytes.size(), headerSize() - header.size());
          header.append(bytes.substr(0, n));
          bytes.remove_prefix(n);
        }
        if (header.size() < headerSize()) return;
        if (const std::optional<websocket::error> e = frameStart()) {
          return fail(*e == websocket::error::message_too_big ? kTooBig : kProtocolError,
                      message(*e), events);
        }
        inFrame = true;
      }
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(current.remaining, bytes.size()));
      std::string chunk(bytes.substr(0, n));
      bytes.remove_prefix(n);
      for (char& c : chunk) c = static_cast<char>(c ^ current.key[current.keyAt++ % 4]);
      current.remaining -= n;
      if (current.opcode >= kCloseFrame) {
        controlPayload += chunk;
        if (current.remaining > 0) return;
        inFrame = false;
        control(events);
        continue;
      }
      if (messageOp == kTextFrame &&
          (!utf8.write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()) ||
           (current.remaining == 0 && current.fin && !utf8.finish()))) {
        return fail(kBadPayload, message(websocket::error::bad_frame_payload), events);
      }
      messageBytes += chunk;
      if (current.remaining > 0) return;
      inFrame = false;
      if (current.fin) messageDone(events);
    }
  }

  // Takes the frame header gathered in `header`: what is wrong with it, in
  // the order of Beast's checks, or nothing.
  std::optional<websocket::error> frameStart() {
    const std::string h = std::exchange(header, {});
    const auto first = static_cast<unsigned char>(h[0]);
    const auto second = static_cast<unsigned char>(h[1]);
    frameHeader f;
    f.opcode = first & 0x0f;
    f.fin = (first & 0x80) != 0;
    const bool reserved = (first & 0x70) != 0;
    const bool masked = (second & 0x80) != 0;
    std::uint64_t len = second & 0x7f;
    switch (f.opcode) {
      case kTextFrame:
      case kBinaryFrame:
        if (continued) return websocket::error::bad_data_frame;
        if (reserved) return websocket::error::bad_reserved_bits;
        break;
      case kContinuation:
        if (!continued) return websocket::error::bad_continuation;
        if (reserved) return websocket::error::bad_reserved_bits;
        break;
      case kCloseFrame:
      case kPingFrame:
      case kPongFrame:
        if (!f.fin) return websocket::error::bad_control_fragment;
        if (len > 125) return websocket::error::bad_control_size;
        if (reserved) return websocket::error::bad_reserved_bits;
        break;
      default:
        return websocket::error::bad_opcode;
    }
    if (!masked) return websocket::error::bad_unmasked_frame;
    std::size_t at = 2;
    auto bigEndian = [&](std::size_t bytes) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(h[at + i]);
      at += bytes;
      return v;
    };
    if (len == 126) {
      len = bigEndian(2);
      if (len < 126) return websocket::error::bad_size;
    } else if (len == 127) {
      len = bigEndian(8);
      if (len < 65536) return websocket::error::bad_size;
    }
    for (std::size_t i = 0; i < 4; ++i) f.key[i] = static_cast<std::uint8_t>(h[at + i]);
    f.remaining = len;
    if (f.opcode < kCloseFrame) {
      if (f.opcode != kContinuation) {
        messageOp = f.opcode;
        messageBytes.clear();
      }
      if (len > kMaxMessage - messageBytes.size()) return websocket::error::message_too_big;
      continued = !f.fin;
    }
    current = f;
    return std::nullopt;
  }

  // The control frame just read, whose payload is in controlPayload.
  void control(CodecEvents& events) {
    const std::string payload = std::exchange(controlPayload, {});
    switch (current.opcode) {
      case kPingFrame:
        // A ping after the server's close goes unanswered.
        if (!closing) events.push_back({CodecEvent::Kind::kSend, frame(kPongFrame, payload)});
        return;
      case kPongFrame:
        return;
      default:
        break;
    }
    std::uint16_t code = kNormal;
    if (payload.size() == 1) {
      return fail(kProtocolError, message(websocket::error::bad_close_size), events);
    }
    if (payload.size() >= 2) {
      code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                        static_cast<unsigned char>(payload[1]));
      if (!websocket::detail::is_valid_close_code(code)) {
        return fail(kProtocolError, message(websocket::error::bad_close_code), events);
      }
      if (payload.size() > 2 &&
          !websocket::detail::check_utf8(payload.data() + 2, payload.size() - 2)) {
        return fail(kProtocolError, message(websocket::error::bad_close_payload), events);
      }
    }
    // The page's close, answered with its code unless the server's came
    // first: the orderly end.
    if (!closing) events.push_back({CodecEvent::Kind::kSend, CloseFrame(code)});
    closing = true;
    end("", events);
  }

  void messageDone(CodecEvents& events) {
    const std::string text = std::exchange(messageBytes, {});
    // After the server's close the page's messages are no longer the game's.
    if (closing) return;
    if (messageOp == kTextFrame) {
      const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_object()) {
        const auto type = j.find("type");
        const auto data = j.find("data");
        if (type != j.end() && data != j.end() && type->is_string() && *type == "line" &&
            data->is_string()) {
          // A line from the page is taken as a telnet peer's line would be.
          lineEvents sink(events);
          lines.Put(data->get<std::string>() + '\n', sink);
          return;
        }
        const auto cols = j.find("cols");
        if (type != j.end() && cols != j.end() && type->is_string() && *type == "size" &&
            cols->is_number_integer()) {
          // As a telnet peer's window size: a width out of range (a
          // negative one among them) keeps the one before.
          if (cols->is_number_unsigned()) {
            const std::uint64_t n = cols->get<std::uint64_t>();
            if (n >= static_cast<std::uint64_t>(kMinWidth) &&
                n <= static_cast<std::uint64_t>(kMaxWidth)) {
              width.store(static_cast<int>(n), std::memory_order_relaxed);
            }
          }
          return;
        }
      }
    }
    events.push_back({CodecEvent::Kind::kIgnored});
  }

  void fail(std::uint16_t code, std::string_view why, CodecEvents& events) {
    if (!closing) events.push_back({CodecEvent::Kind::kSend, CloseFrame(code)});
    closing = true;
    end("websocket: " + std::string(why), events);
  }

  void end(std::string why, CodecEvents& events) {
    phase = stage::kFinished;
    ended = true;
    events.push_back({CodecEvent::Kind::kEnd, std::move(why)});
  }

  // The frame being read.
  struct frameHeader {
    std::uint8_t opcode = 0;
    bool fin = false;
    std::uint64_t remaining = 0;  // payload bytes still to come
    std::uint8_t key[4] = {};
    std::size_t keyAt = 0;  // the mask key's index for the next byte, mod 4
  };

  const std::string_view page;
  std::vector<authority> allowed;
  stage phase = stage::kHead;

  // The head so far, and whether its request line has been checked.
  std::string pending;
  bool lineTaken = false;

  // The frames: the header being gathered, the frame being read, and the
  // message being assembled.
  std::string header;
  bool inFrame = false;
  frameHeader current;
  std::string controlPayload;
  bool continued = false;  // the next data frame must be a continuation
  std::uint8_t messageOp = kTextFrame;
  std::string messageBytes;
  websocket::detail::utf8_checker utf8;
  LineBuffer lines;

  bool closing = false;  // a close frame has been sent
  bool ended = false;    // the stream ended inside the protocol

  // The fold width: written by the worker, read by any thread that sends.
  std::atomic<int> width = kDefaultWidth;
};

WebCodec::WebCodec(std::string_view page, const std::vector<std::string>& hosts)
    : impl_(std::make_unique<impl>(page, hosts)) {}

WebCodec::~WebCodec() = default;

CodecEvents WebCodec::Receive(std::string_view bytes) {
  CodecEvents events;
  switch (impl_->phase) {
    case impl::stage::kHead:
      impl_->head(bytes, events);
      break;
    case impl::stage::kFrames:
      impl_->frames(bytes, events);
      break;
    case impl::stage::kFinished:
      break;
  }
  return events;
}

std::string WebCodec::Message(std::string_view text) const {
  // The page gets the bytes a telnet peer would, less the telnet protocol.
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  std::size_t start = 0;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', start)) {
    out.append(text, start, i - start);
    out += "\r\n";
    start = i + 1;
  }
  out.append(text, start);
  return Text(out);
}

std::string WebCodec::Close(bool normal) {
  if (!normal || impl_->phase != impl::stage::kFrames || impl_->closing) return {};
  impl_->closing = true;
  return CloseFrame(kNormal);
}

int WebCodec::Width() const { return impl_->width.load(std::memory_order_relaxed); }

bool WebCodec::ClosesInTurn() const { return impl_->closing && !impl_->ended; }

bool WebCodec::AwaitingHead() const { return impl_->phase == impl::stage::kHead; }

std::string WebCodec::Text(std::string_view s) {
  std::string payload = R"({"type":"text","data":)";
  payload += jsonString(s);
  payload += "}";
  return frame(kTextFrame, payload);
}

std::string WebCodec::Room(const sender::RoomInfo& room) const { return RoomFrame(room); }

std::string WebCodec::RoomFrame(const sender::RoomInfo& room) {
  if (room.id == 0) return frame(kTextFrame, R"({"type":"room"})");
  nlohmann::ordered_json exits = nlohmann::ordered_json::array();
  for (const sender::RoomExit& e : room.exits) {
    exits.push_back({{"dir", e.longName}, {"short", e.shortName}});
  }
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["type"] = "room";
  message["name"] = room.name;
  message["exits"] = std::move(exits);
  return frame(kTextFrame,
               message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string WebCodec::EchoFrame(bool on) {
  return frame(kTextFrame, on ? R"({"type":"echo","on":true})" : R"({"type":"echo","on":false})");
}

std::string WebCodec::CloseFrame(std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return frame(kCloseFrame, std::string_view(payload, 2));
}

}  // namespace tarnhold::client
