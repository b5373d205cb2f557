// The web port's protocol on a peer's bytes: the request head, then (after
// an upgrade) the page's frames, read in pieces of a chosen size. Nothing
// may throw or crash; an answered or failed request ends the connection;
// every line that comes out is the data of a line message, and no message
// is longer than the limit.
//
// Input: the first byte is the size of each read, '1' to '9' bytes ('0' or
// anything else: 512 at a time); the rest are the peer's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/websocket.h"

namespace {

using tarnhold::client::WebSocket;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] >= '1' && data[0] <= '9' ? data[0] - '0' : 512;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t written = 0;
  WebSocket ws(
      [&](char* p, std::size_t len) {
        const std::size_t n = std::min({len, chunk, rest.size()});
        std::memcpy(p, rest.data(), n);
        rest.remove_prefix(n);
        return n;
      },
      [&](std::string_view bytes) { written += bytes.size(); }, "<!doctype html>",
      std::vector<std::string>{"a", "127.0.0.1"});
  try {
    const WebSocket::Handshake h = ws.Accept();
    if (h.outcome != WebSocket::Handshake::Outcome::kUpgraded) {
      if (h.outcome == WebSocket::Handshake::Outcome::kAnswered && written == 0) __builtin_trap();
      return 0;
    }
    for (;;) {
      const WebSocket::Message m = ws.Next();
      if (m.kind == WebSocket::Message::Kind::kEnd) break;
      if (m.data.size() > WebSocket::kMaxMessage) __builtin_trap();
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
