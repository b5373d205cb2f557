#pragma once

// WebCodec: the codec of a connection that came in on the web port. The
// first request is HTTP: GET / is answered with the client page, GET /ws
// with the upgrade to a WebSocket, any other path with 404 and any other
// method with 405, and the connection ends after the answer unless it was
// the upgrade. On the WebSocket each message is one JSON object in a text
// frame: the page sends {"type":"line","data":S} for a line the user typed;
// the server sends {"type":"text","data":S} with S the bytes a telnet peer
// would get for the same message, {"type":"echo","on":B} where a telnet
// peer would be asked to stop or go back to showing what the user types, and
// after each look {"type":"room","name":S,"exits":[{"dir":"North",
// "short":"N"},...]}, the place's name and its exits in the order of the
// exits line. The page tells the width of its output pane in characters
// with {"type":"size","cols":N}; from then on the connection's messages are
// folded at N, as at a telnet peer's window width: between kMinWidth and
// kMaxWidth, any other integer is passed over (the width stays), and a size
// message without an integer N is ignored as any other unknown message is.
//
// The peer's bytes are pushed in as they come, in reads of any size, and
// give the same events however they are cut. Boost.Beast's parser reads the
// request line once it has ended (a peer that speaks no HTTP is refused
// there) and the head once it has ended; the frames (RFC 6455) are decoded
// here, with Beast's checks, close codes and words for what went wrong; the
// server's own frames are made here, whole, so that any thread can make a
// message. After the server's close, the page's messages and pings are
// read but no longer answered or handed on, until its close.
//
// A request head must end within kMaxRequestHead bytes, request line and
// all; a longer one ends the connection unanswered. A message over
// kMaxMessage, whole or in fragments, ends it with close 1009; a protocol
// fault (an unmasked frame, reserved bits or opcodes, a fragmented or long
// control frame, a text message that is not UTF-8, a bad close payload) with
// close 1002, or 1007 for bad UTF-8. A ping is answered with a pong, a pong
// is ignored, and the page's close is answered with a close of its code and
// is the orderly end of the stream.
//
// Every request must name one of the server's own hosts in its Host field:
// one without a Host field, with two, or with one that is not a host is
// refused with 400, one that names another host with 403, whatever its
// path, so that a page of another name that resolves to the server (DNS
// rebinding) can neither read the page nor play. A WebSocket request that
// names an Origin other than the Host it was sent to is refused (403) as
// well, so that a page of another site cannot play in its visitor's name.
//
// The hosts are given as "name", "name:port", "[v6]" or "[v6]:port" (an IPv6
// address also bare, without a port, as a listen address is written) and
// compared without regard to case; an entry without a port matches its host
// with any port or none, one with a port only that port.
//
// Thread safety: as Codec says. Message and Room use no state of the object
// and Width reads an atomic; everything else belongs to the connection's own
// worker.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/codec.h"

namespace tarnhold::client {

class WebCodec final : public Codec {
 public:
  static constexpr std::size_t kMaxRequestHead = 8 * 1024;
  static constexpr std::size_t kMaxMessage = 4 * 1024;
  static constexpr int kDefaultWidth = 80;
  static constexpr int kMinWidth = 40;
  static constexpr int kMaxWidth = 250;

  // `page` is what GET / serves; it must outlive this object. `hosts` are
  // the hosts a request may name in its Host field; an entry that is no
  // host matches no request.
  WebCodec(std::string_view page, const std::vector<std::string>& hosts);
  ~WebCodec() override;
  WebCodec(const WebCodec&) = delete;
  WebCodec& operator=(const WebCodec&) = delete;

  [[nodiscard]] CodecEvents Start() override { return {}; }
  [[nodiscard]] CodecEvents Receive(std::string_view bytes) override;
  [[nodiscard]] std::string Message(std::string_view text) const override;
  [[nodiscard]] std::string Room(const sender::RoomInfo& room) const override;
  [[nodiscard]] std::string Echo(bool on) override { return EchoFrame(on); }
  // The page's width when it told one between kMinWidth and kMaxWidth, else
  // kDefaultWidth.
  [[nodiscard]] int Width() const override;
  // Close 1000 when `normal`; nothing otherwise (a connection that failed is
  // dropped), nor before the upgrade, nor once a close has been sent or the
  // stream has ended.
  [[nodiscard]] std::string Close(bool normal) override;
  [[nodiscard]] bool ClosesInTurn() const override;
  [[nodiscard]] bool AwaitingHead() const override;

  // The server's frames: a text message of `s` as it is (bytes that are not
  // UTF-8 become U+FFFD), a change of echo, the room data of a look, a close
  // with `code`.
  [[nodiscard]] static std::string Text(std::string_view s);
  [[nodiscard]] static std::string EchoFrame(bool on);
  [[nodiscard]] static std::string RoomFrame(const sender::RoomInfo& room);
  [[nodiscard]] static std::string CloseFrame(std::uint16_t code);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The client page served at GET /, built into the program.
[[nodiscard]] std::string_view WebPage();

}  // namespace tarnhold::client
