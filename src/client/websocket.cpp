#include "client/websocket.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "utils/unicode/unicode.h"

namespace tarnhold::client {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using boost::system::error_code;

constexpr const char* kServer = "Tarnhold";

// The page may run its own script and styles, talk to this server and
// nothing else, and be framed by no other site.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The executor that a Beast stream asks its lower layer for. It is only
// used by asynchronous operations, which these streams never start.
net::io_context& unusedContext() {
  static net::io_context context;
  return context;
}

// The lower layer of the Beast streams: reads through the connection's own
// read (after any bytes read ahead with the request head), writes into its
// output queue.
class pipe {
 public:
  using executor_type = net::io_context::executor_type;

  pipe(WebSocket::ReadFn& read, WebSocket::WriteFn& write) : read_(read), write_(write) {}

  executor_type get_executor() { return unusedContext().get_executor(); }

  // Bytes that came after the request head: the first the WebSocket reads.
  void Unread(std::string bytes) { ahead_ = std::move(bytes); }
  // Reads no more than `bytes` in all from now on; past them a read fails
  // with http::error::buffer_overflow.
  void Limit(std::size_t bytes) { budget_ = bytes; }
  // ReadFn returned 0.
  [[nodiscard]] bool Ended() const { return ended_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      char* const p = static_cast<char*>(b.data());
      if (!ahead_.empty()) {
        const std::size_t n = std::min(b.size(), ahead_.size());
        std::memcpy(p, ahead_.data(), n);
        ahead_.erase(0, n);
        return n;
      }
      if (budget_ == 0) {
        ec = http::error::buffer_overflow;
        return 0;
      }
      const std::size_t n = read_(p, std::min(b.size(), budget_));
      if (n == 0) {
        ended_ = true;
        ec = net::error::eof;
      }
      if (budget_ != kUnlimited) budget_ -= n;
      return n;
    }
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::const_buffer b = *it;
      write_(std::string_view(static_cast<const char*>(b.data()), b.size()));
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
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

  WebSocket::ReadFn& read_;
  WebSocket::WriteFn& write_;
  std::string ahead_;
  std::size_t budget_ = kUnlimited;
  bool ended_ = false;
};

// The WebSocket's closing handshake ends with the socket, which the
// connection closes itself.
void teardown(beast::role_type, pipe&, error_code& ec) { ec = {}; }

template <class TeardownHandler>
void async_teardown(beast::role_type, pipe&, TeardownHandler&&) {
  static_assert(sizeof(TeardownHandler) == 0, "the web streams are synchronous");
}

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

constexpr std::uint8_t kTextFrame = 0x1;
constexpr std::uint8_t kCloseFrame = 0x8;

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

}  // namespace

struct WebSocket::impl {
  impl(ReadFn r, WriteFn w, std::string_view p, const std::vector<std::string>& hosts)
      : read(std::move(r)), write(std::move(w)), page(p), ws(read, write) {
    for (const std::string& h : hosts) {
      // An entry that is no host can match no request.
      if (std::optional<authority> a = parseAuthority(h, true)) allowed.push_back(std::move(*a));
    }
    ws.read_message_max(kMaxMessage);
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([this](websocket::response_type& res) {
      res.set(http::field::server, kServer);
      handshakeStatus = res.result();
    }));
  }

  // Writes `res`, which ends the connection.
  void answer(http::response<http::string_body>& res) {
    res.set(http::field::server, kServer);
    res.keep_alive(false);
    res.prepare_payload();
    error_code ec;
    http::write(ws.next_layer(), res, ec);
  }

  Handshake status(const http::request<http::empty_body>& req, http::status s,
                   std::string_view body) {
    http::response<http::string_body> res{s, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    if (s == http::status::method_not_allowed) res.set(http::field::allow, "GET");
    res.body() = std::string(body);
    answer(res);
    return summary(req, s);
  }

  static Handshake summary(const http::request<http::empty_body>& req, http::status s) {
    Handshake h;
    h.outcome = Handshake::Outcome::kAnswered;
    h.summary = std::string(req.method_string());
    h.summary += " ";
    h.summary += std::string(req.target());
    h.summary += " ";
    h.summary += std::to_string(static_cast<unsigned>(s));
    return h;
  }

  // Whether `host`, a Host field's value, names one of the allowed hosts.
  [[nodiscard]] bool allows(const authority& host) const {
    return std::any_of(allowed.begin(), allowed.end(), [&](const authority& a) {
      return a.host == host.host && (a.port.empty() || a.port == host.port);
    });
  }

  ReadFn read;
  WriteFn write;
  std::string_view page;
  std::vector<authority> allowed;
  // The status of the handshake's answer, which Beast writes.
  http::status handshakeStatus = http::status::bad_request;
  websocket::stream<pipe> ws;
};

WebSocket::WebSocket(ReadFn read, WriteFn write, std::string_view page,
                     const std::vector<std::string>& hosts)
    : impl_(std::make_unique<impl>(std::move(read), std::move(write), page, hosts)) {}

WebSocket::~WebSocket() = default;

WebSocket::Handshake WebSocket::Accept() {
  pipe& lower = impl_->ws.next_layer();
  // The parser's own limit leaves the request line out, so the bytes read
  // are bounded as well: the head, request line and all, ends within the
  // first kMaxRequestHead bytes or is refused; the socket keeps the rest.
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kMaxRequestHead);
  error_code ec;
  lower.Limit(kMaxRequestHead);
  // The head alone: no request here has a body to wait for.
  http::read_header(lower, buffer, parser, ec);
  lower.Limit(static_cast<std::size_t>(-1));
  if (ec) {
    Handshake h;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      h.error = "request head over " + std::to_string(kMaxRequestHead) + " bytes";
    } else if (!lower.Ended()) {
      h.error = ec.message();
    }
    return h;
  }
  lower.Unread(beast::buffers_to_string(buffer.data()));
  const http::request<http::empty_body>& req = parser.get();

  // The host comes first: a page of a name that is not the server's learns
  // nothing of what is here.
  if (req.count(http::field::host) != 1) {
    return impl_->status(req, http::status::bad_request, "Bad request.\n");
  }
  const std::string_view hostField(req[http::field::host].data(), req[http::field::host].size());
  const std::optional<authority> host = parseAuthority(hostField, false);
  if (!host) return impl_->status(req, http::status::bad_request, "Bad request.\n");
  if (!impl_->allows(*host)) return impl_->status(req, http::status::forbidden, "Forbidden.\n");

  const std::string_view target(req.target().data(), req.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/" && path != "/ws") {
    return impl_->status(req, http::status::not_found, "Not found.\n");
  }
  if (req.method() != http::verb::get) {
    return impl_->status(req, http::status::method_not_allowed, "Method not allowed.\n");
  }
  if (path == "/") {
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", kPagePolicy);
    res.set("Referrer-Policy", "no-referrer");
    res.body() = std::string(impl_->page);
    impl_->answer(res);
    return impl::summary(req, http::status::ok);
  }

  if (!websocket::is_upgrade(req)) {
    return impl_->status(req, http::status::upgrade_required,
                         "This address takes WebSocket connections only.\n");
  }
  if (const auto origin = req.find(http::field::origin); origin != req.end()) {
    const std::string from =
        originAuthority(std::string_view(origin->value().data(), origin->value().size()));
    if (from != unicode::ToLower(hostField)) {
      return impl_->status(req, http::status::forbidden, "Forbidden.\n");
    }
  }
  impl_->ws.accept(req, ec);
  if (ec) {
    // Beast has answered the faulty handshake itself.
    return impl::summary(req, impl_->handshakeStatus);
  }
  Handshake h;
  h.outcome = Handshake::Outcome::kUpgraded;
  return h;
}

WebSocket::Message WebSocket::Next() {
  beast::flat_buffer buffer;
  error_code ec;
  impl_->ws.read(buffer, ec);
  Message m;
  if (ec) {
    m.kind = Message::Kind::kEnd;
    if (ec == websocket::error::closed) {
      m.error = "closed";
    } else if (!impl_->ws.next_layer().Ended()) {
      m.error = ec.message();
    }
    return m;
  }
  m.kind = Message::Kind::kIgnored;
  if (!impl_->ws.got_text()) return m;
  const std::string text = beast::buffers_to_string(buffer.data());
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return m;
  const auto type = j.find("type");
  const auto data = j.find("data");
  if (type == j.end() || data == j.end() || !type->is_string() || *type != "line" ||
      !data->is_string()) {
    return m;
  }
  m.kind = Message::Kind::kLine;
  m.data = data->get<std::string>();
  return m;
}

std::string WebSocket::Text(std::string_view s) {
  std::string payload = R"({"type":"text","data":)";
  payload += jsonString(s);
  payload += "}";
  return frame(kTextFrame, payload);
}

std::string WebSocket::Echo(bool on) {
  return frame(kTextFrame, on ? R"({"type":"echo","on":true})" : R"({"type":"echo","on":false})");
}

std::string WebSocket::Close() {
  // Status 1000, normal closure.
  return frame(kCloseFrame, std::string_view("\x03\xe8", 2));
}

}  // namespace tarnhold::client
