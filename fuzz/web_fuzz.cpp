// The web port's codec on a peer's bytes: the request head, then (after an
// upgrade) the page's frames, pushed in reads of a chosen size. Nothing may
// throw or crash; the events must be the same as for the bytes pushed in
// one read; an answer comes as bytes and then its summary, and nothing
// follows it or the end; every line fits the line buffer.
//
// Input: the first byte is the size of each read, '1' to '9' bytes ('0' or
// anything else: 512 at a time); the rest are the peer's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_buffer.h"
#include "client/web_codec.h"

namespace {

using tarnhold::client::CodecEvent;
using tarnhold::client::CodecEvents;
using tarnhold::client::LineBuffer;
using tarnhold::client::WebCodec;

CodecEvents pushed(std::string_view bytes, std::size_t chunk) {
  WebCodec codec("<!doctype html>", std::vector<std::string>{"a", "127.0.0.1"});
  CodecEvents all;
  while (!bytes.empty()) {
    const std::size_t n = std::min(chunk, bytes.size());
    for (CodecEvent& e : codec.Receive(bytes.substr(0, n))) all.push_back(std::move(e));
    bytes.remove_prefix(n);
  }
  // The server's side may close at any point.
  (void)codec.Close(true);
  (void)codec.ClosesInTurn();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] >= '1' && data[0] <= '9' ? data[0] - '0' : 512;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const CodecEvents events = pushed(rest, chunk);
    if (events != pushed(rest, rest.size() + 1)) __builtin_trap();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const CodecEvent& e = events[i];
      switch (e.kind) {
        case CodecEvent::Kind::kLine:
          if (e.data.size() >= LineBuffer::kSize - 1) __builtin_trap();
          break;
        case CodecEvent::Kind::kAnswered:
          if (i == 0 || events[i - 1].kind != CodecEvent::Kind::kSend) __builtin_trap();
          [[fallthrough]];
        case CodecEvent::Kind::kEnd:
          if (i + 1 != events.size()) __builtin_trap();
          break;
        default:
          break;
      }
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
