#pragma once

// WebSocket: the protocol side of a connection that came in on the web port.
// The first request is HTTP: GET / is answered with the client page, GET /ws
// with the upgrade to a WebSocket, any other path with 404 and any other
// method with 405, and the connection ends after the answer unless it was
// the upgrade. On the WebSocket each message is one JSON object in a text
// frame: the page sends {"type":"line","data":S} for a line the user typed;
// the server sends {"type":"text","data":S} with S the bytes a telnet peer
// would get for the same message, and {"type":"echo","on":B} where a telnet
// peer would be asked to stop or go back to showing what the user types.
//
// Boost.Beast parses the request and the page's frames, answers pings and
// the page's close, and writes the handshake; the server's own frames are
// made here, whole, so that any thread can queue them (a Beast stream is
// used by the connection's own thread alone).
//
// A request head over kMaxRequestHead bytes, or a message over kMaxMessage,
// ends the connection. Every request must name one of the server's own
// hosts in its Host field: one without a Host field, with two, or with one
// that is not a host is refused with 400, one that names another host with
// 403, whatever its path, so that a page of another name that resolves to
// the server (DNS rebinding) can neither read the page nor play. A WebSocket
// request that names an Origin other than the Host it was sent to is
// refused (403) as well, so that a page of another site cannot play in its
// visitor's name.
//
// The hosts are given as "name", "name:port", "[v6]" or "[v6]:port" (an IPv6
// address also bare, without a port, as a listen address is written) and
// compared without regard to case; an entry without a port matches its host
// with any port or none, one with a port only that port.
//
// Thread safety: Accept and Next belong to the connection's own thread; the
// static functions may be called from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnhold::client {

class WebSocket {
 public:
  static constexpr std::size_t kMaxRequestHead = 8 * 1024;
  static constexpr std::size_t kMaxMessage = 4 * 1024;

  // Fills `p` with at most `len` of the peer's next bytes and returns how
  // many; 0 when no more come (the caller knows why: end of stream, a
  // failure, a time-out or the connection being stopped).
  using ReadFn = std::function<std::size_t(char* p, std::size_t len)>;
  // Queues bytes for the peer, in order with everything else it is sent.
  using WriteFn = std::function<void(std::string_view bytes)>;

  // `page` is what GET / serves; it must outlive this object. `hosts` are
  // the hosts a request may name in its Host field.
  WebSocket(ReadFn read, WriteFn write, std::string_view page,
            const std::vector<std::string>& hosts);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  struct Handshake {
    enum class Outcome {
      kUpgraded,  // a WebSocket from now on
      kAnswered,  // a request answered in HTTP; the connection ends
      kFailed,    // no request could be read; the connection ends
    };
    Outcome outcome = Outcome::kFailed;
    // For an answered request: its method, target and status
    // ("GET /x 404"), for the log.
    std::string summary;
    // For a failure that is not the end of the stream: what went wrong.
    std::string error;
  };
  // Reads the first request and answers it.
  [[nodiscard]] Handshake Accept();

  struct Message {
    enum class Kind {
      kLine,     // a line the user typed: `data`
      kIgnored,  // a message that is not a line
      kEnd,      // no more messages
    };
    Kind kind = Kind::kEnd;
    std::string data;
    // For kEnd: "closed" when the page closed the WebSocket, a description
    // of a protocol fault, or empty when ReadFn returned 0.
    std::string error;
  };
  // The page's next message. REQUIRES: Accept returned kUpgraded.
  [[nodiscard]] Message Next();

  // The frames the server sends: a message, a change of echo, the close.
  [[nodiscard]] static std::string Text(std::string_view s);
  [[nodiscard]] static std::string Echo(bool on);
  [[nodiscard]] static std::string Close();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The client page served at GET /, built into the program.
[[nodiscard]] std::string_view WebPage();

}  // namespace tarnhold::client
