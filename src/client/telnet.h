#pragma once

// Telnet: the protocol side of one connection. The peer's bytes go in; out
// come, in the order the peer sent them, the lines the user typed, notices
// of lines too long to keep, and the bytes the protocol answers with, so
// that an answer (to a timing mark, say) leaves after the replies to the
// input before it. libtelnet parses the commands and negotiates options by
// RFC 1143; this class chooses the options and applies the commands that
// edit the line being typed (erase character, erase line, interrupt).
//
// With negotiation the server's echo is the one option this class
// negotiates itself, without libtelnet: Echo sends IAC WILL ECHO or IAC WONT
// ECHO at once, whether or not the peer has answered the one before (by RFC
// 1143 libtelnet would hold a WILL back until the WONT before it was
// answered, and TinTin++ never answers a WONT), and an answer is never
// answered, so that no negotiation can loop.
//
// Without negotiation every option the peer asks for is refused. With it,
// Start offers end-of-record, window size and GMCP, the window width becomes
// the fold width, Echo hides what the user types, PromptEnd marks the end of
// each prompt, crawlers get the server status, and a peer that agreed to
// GMCP gets the room data of each look as Room.Info. A timing mark is
// answered either way, and so is "are you there".
//
// With negotiation Start asks for binary input first of all, so that the
// BSD-style telnet sends UTF-8 text as typed (see telnet.cpp). Lines are
// cut the same way in binary mode.
//
// Of the peer's subnegotiations (IAC SB ... IAC SE) only the window size is
// ever taken, and only with negotiation, while the peer has not refused it;
// every other one (GMCP's Core.Hello and Core.Supports.Set among them), and
// one too long to be a window size, is dropped whole, however many reads it
// spans and however long it is, up to its IAC SE.
// None of its bytes becomes input, and none reaches libtelnet: in
// particular the peer can never turn on compression of what it sends.
//
// Thread safety: Start, Receive and Echo belong to the connection's own
// worker. Message, Room, PromptEnd and Width may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/codec.h"
#include "client/line_buffer.h"

struct telnet_t;
union telnet_event_t;

namespace tarnhold::client {

class Telnet final : public Codec, private LineBuffer::Sink {
 public:
  // Its events are lines, notices of lines too long, and bytes to send.
  using Event = CodecEvent;
  using Events = CodecEvents;

  // One entry of the server status that crawlers ask for (MSSP).
  struct StatusVariable {
    std::string name;
    std::string value;
  };
  using StatusFn = std::function<std::vector<StatusVariable>()>;

  static constexpr int kDefaultWidth = 80;

  // `status` is asked each time a crawler wants the server status; it is
  // never called without negotiation.
  Telnet(bool negotiate, StatusFn status);
  ~Telnet() override;
  Telnet(const Telnet&) = delete;
  Telnet& operator=(const Telnet&) = delete;

  // What the server says first: its offers, or nothing without negotiation.
  [[nodiscard]] Events Start() override;
  // Takes the next bytes from the peer.
  [[nodiscard]] Events Receive(std::string_view bytes) override;
  // A message with its line feeds as CR LF and each data byte 255 doubled,
  // so that the peer does not take it for a command; PromptEnd follows it.
  [[nodiscard]] std::string Message(std::string_view text) const override;
  // IAC SB GMCP "Room.Info " and {"num":UID,"name":S,"exits":{"n":UID,...}}
  // IAC SE, each data byte 255 doubled, where the peer agreed to GMCP; else
  // nothing.
  [[nodiscard]] std::string Room(const sender::RoomInfo& room) const override;
  // The bytes that ask the peer's terminal to stop (false) or go back to
  // (true) showing what the user types; empty when there is nothing to ask.
  // Turning it back on also ends the line the user typed unseen.
  [[nodiscard]] std::string Echo(bool on) override;
  // Telnet has no closing handshake.
  [[nodiscard]] std::string Close(bool /*normal*/) override { return {}; }

  // The bytes that follow each prompt: end-of-record where the peer agreed
  // to it, else go-ahead (go-ahead is never suppressed); nothing without
  // negotiation.
  [[nodiscard]] std::string_view PromptEnd() const;
  // The width to fold messages at: the peer's window width when it told one
  // between 40 and 250 columns, else kDefaultWidth.
  [[nodiscard]] int Width() const override { return width_.load(std::memory_order_relaxed); }

 private:
  // The server's echo as it stands: not offered; offered (WILL ECHO sent)
  // with no agreement yet; offered and agreed to (DO ECHO), so that the
  // peer's terminal hides what the user types.
  enum class echoState { kShown, kHideAsked, kHidden };

  struct telnetFree {
    void operator()(telnet_t* t) const;
  };

  // Where the framing of the peer's bytes stands between two reads.
  enum class frameState {
    kData,      // data, or the end of a command
    kIac,       // after an IAC
    kOption,    // after IAC WILL, WONT, DO or DONT: the option comes next
    kSbOption,  // after IAC SB: the option comes next
    kSb,        // inside a subnegotiation
    kSbIac,     // after an IAC inside a subnegotiation
  };

  // Hands libtelnet every byte of `bytes` but those of subnegotiations not
  // taken, in order, and each subnegotiation taken once whole.
  void frame(std::string_view bytes);
  void pass(std::string_view bytes);
  // Keeps `bytes` of the subnegotiation taken, or gives it up if it has
  // grown too long to be one the server takes.
  void keep(std::string_view bytes);

  // The peer's DO ECHO (`command` TELNET_DO) or DONT ECHO (TELNET_DONT),
  // with negotiation.
  void echoAnswer(unsigned char command);

  static void onEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void event(telnet_event_t& ev);
  void send(std::string_view bytes);
  void sendStatus();

  // LineBuffer::Sink
  void Line(std::string line) override;
  void TooLong() override;

  const bool negotiate_;
  const StatusFn status_;
  std::unique_ptr<telnet_t, telnetFree> telnet_;
  LineBuffer lines_;
  Events events_;  // what the call in progress has produced

  // The server's echo: the connection's worker only, as Echo and Receive.
  echoState echo_ = echoState::kShown;
  // How many of the last WILL ECHO and WONT ECHO sent (they alternate, the
  // last one matching echo_) the peer has not answered yet, as far as the
  // server can tell: some peers never answer a WONT.
  std::uint32_t echoUnanswered_ = 0;

  // The framing of the peer's bytes: the connection's worker only, as
  // Receive.
  frameState frame_ = frameState::kData;
  unsigned char command_ = 0;  // the WILL, WONT, DO or DONT before kOption
  bool naws_ = false;          // with negotiation, asked for and not refused
  bool keeping_ = false;       // the subnegotiation in progress is taken
  std::string sb_;             // the one taken so far, from its IAC SB, as received

  std::atomic<bool> eor_ = false;   // the peer agreed to end-of-record
  std::atomic<bool> gmcp_ = false;  // the peer agreed to GMCP
  std::atomic<int> width_ = kDefaultWidth;
};

}  // namespace tarnhold::client
