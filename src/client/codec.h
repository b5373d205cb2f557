#pragma once

// Codec: the protocol side of one connection, one interface for every
// protocol the server speaks (telnet on the game's port; HTTP and then a
// WebSocket on the web port). The peer's bytes are pushed in as they
// arrive, in reads of any size; out come events, in the order the peer's
// bytes meant them. A message of the game goes out as the protocol's bytes.
// A codec does no I/O, keeps no clock and never blocks: the connection
// that holds it reads, writes and times out.
//
// Thread safety: Start, Receive, Echo and Close belong to the connection's
// own worker. Message, Room and Width may be called from any thread, while
// the worker uses the rest.

#include <string>
#include <string_view>
#include <vector>

#include "utils/sender/sender.h"

namespace tarnhold::client {

struct CodecEvent {
  enum class Kind {
    kLine,      // a line the user typed, in data (its trailing white space
                // removed)
    kTooLong,   // a line too long to keep was dropped
    kSend,      // bytes for the peer, in data: a protocol answer, in order
                // with the replies to the lines before it
    kDialogue,  // the game's dialogue begins: the welcome is due
    kAnswered,  // a request was answered outside the game (an HTTP answer,
                // whose bytes came as kSend before it); data is what the log
                // says of it ("GET /x 404"). The connection ends once those
                // bytes are written.
    kIgnored,   // a message that was neither a line nor protocol
    kEnd,       // the peer's stream ended inside the protocol: data is empty
                // for an orderly end (the page closed its WebSocket), else
                // what went wrong ("http: request head over 8192 bytes",
                // "websocket: ..."). Nothing more is taken from the peer.
  };
  Kind kind;
  std::string data = {};

  friend bool operator==(const CodecEvent&, const CodecEvent&) = default;
};
using CodecEvents = std::vector<CodecEvent>;

class Codec {
 public:
  virtual ~Codec() = default;

  // What the server says first: option offers. Unless the codec awaits a
  // request head, the dialogue begins right after them; else kDialogue
  // says when.
  [[nodiscard]] virtual CodecEvents Start() = 0;
  // Takes the next bytes from the peer.
  [[nodiscard]] virtual CodecEvents Receive(std::string_view bytes) = 0;
  // One message of the game as the protocol's bytes. `text` is the whole
  // message, colourised and folded, with its prompt, line breaks as line
  // feeds.
  [[nodiscard]] virtual std::string Message(std::string_view text) const = 0;
  // The room data of a look as the protocol's bytes, for a peer that takes
  // them; empty for one that does not.
  [[nodiscard]] virtual std::string Room(const sender::RoomInfo& /*room*/) const { return {}; }
  // The bytes that ask the peer to stop (false) or go back to (true)
  // showing what the user types; empty when there is nothing to ask.
  [[nodiscard]] virtual std::string Echo(bool on) = 0;
  // The width to fold messages at.
  [[nodiscard]] virtual int Width() const = 0;
  // The bytes that close the protocol in order before the connection ends
  // (a WebSocket's close frame); empty for none. `normal` is true for an
  // orderly end (after the goodbye, at shutdown).
  [[nodiscard]] virtual std::string Close(bool normal) = 0;
  // Whether a close from the server waits for the peer's answer to it (a
  // WebSocket's close frame), which comes as kEnd.
  [[nodiscard]] virtual bool ClosesInTurn() const { return false; }
  // Whether the codec still waits for a request head, which must come in
  // whole within the connection's head time.
  [[nodiscard]] virtual bool AwaitingHead() const { return false; }
};

}  // namespace tarnhold::client
