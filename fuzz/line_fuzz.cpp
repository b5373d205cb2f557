// Line assembly on a connection: the peer's bytes go through Telnet (with
// negotiation on or off) and, separately, straight through a LineBuffer, in
// reads of a chosen size. No line may come out longer than 254 bytes or with
// its ending or trailing blanks still on, and Receive may never throw. The
// lines that Telnet gives, and the window width it ends with, are the same
// whatever the size of the reads: split commands and subnegotiations are
// framed alike.
//
// Input: the first byte is 'n' for negotiation (anything else: off); the
// second is the size of each read, '1' to '9' bytes ('0' or anything else:
// everything in one read); the rest are the peer's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_buffer.h"
#include "client/telnet.h"

namespace {

using namespace tarnhold::client;

constexpr std::size_t kMaxLine = LineBuffer::kSize - 2;

void checkLine(std::string_view line) {
  if (line.size() > kMaxLine) __builtin_trap();
  if (line.find('\n') != std::string_view::npos) __builtin_trap();
  if (!line.empty()) {
    switch (line.back()) {
      case ' ':
      case '\t':
      case '\r':
      case '\v':
      case '\f':
        __builtin_trap();
      default:
        break;
    }
  }
}

class checkingSink final : public LineBuffer::Sink {
 public:
  void Line(std::string line) override {
    checkLine(line);
    ++ended;
  }
  void TooLong() override { ++ended; }
  std::size_t ended = 0;
};

// Line endings in `bytes`: a line feed, or a NUL right after a carriage
// return. Every one of them ends a line or a line too long.
std::size_t endings(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\0' && i > 0 && bytes[i - 1] == '\r')) ++n;
  }
  return n;
}

// What came of the peer's bytes through Telnet: its lines ("" for one too
// long) and the width at the end.
struct telnetResult {
  std::vector<std::string> lines;
  int width = Telnet::kDefaultWidth;

  friend bool operator==(const telnetResult&, const telnetResult&) = default;
};

telnetResult throughTelnet(bool negotiate, std::string_view bytes, std::size_t chunk) {
  const Telnet::StatusFn status = [] {
    return std::vector<Telnet::StatusVariable>{{"NAME", "Tarnhold"}, {"PLAYERS", "1"}};
  };
  Telnet telnet(negotiate, status);
  (void)telnet.Start();
  telnetResult result;
  bool echo = true;
  while (!bytes.empty()) {
    const std::string_view read = bytes.substr(0, chunk);
    bytes.remove_prefix(read.size());
    Telnet::Events events;
    try {
      events = telnet.Receive(read);
    } catch (...) {
      __builtin_trap();
    }
    bool lines = false;
    for (const Telnet::Event& e : events) {
      if (e.kind == Telnet::Event::Kind::kLine) {
        checkLine(e.data);
        lines = true;
        // A line that is empty is told apart from one too long.
        result.lines.push_back("=" + e.data);
      }
      if (e.kind == Telnet::Event::Kind::kTooLong) {
        lines = true;
        result.lines.emplace_back();
      }
      if (e.kind == Telnet::Event::Kind::kSend && e.data.empty()) __builtin_trap();
    }
    // As the dialogue does around a password: hide after a line, show again
    // after the next.
    if (lines) {
      echo = !echo;
      (void)telnet.Echo(echo);
    }
    (void)telnet.PromptEnd();
    const int width = telnet.Width();
    if (width != Telnet::kDefaultWidth && (width < 40 || width > 250)) __builtin_trap();
    if (!negotiate && width != Telnet::kDefaultWidth) __builtin_trap();
    result.width = width;
  }
  return result;
}

void throughLineBuffer(std::string_view bytes, std::size_t chunk) {
  LineBuffer buffer;
  checkingSink sink;
  const std::size_t want = endings(bytes);
  while (!bytes.empty()) {
    const std::string_view read = bytes.substr(0, chunk);
    bytes.remove_prefix(read.size());
    buffer.Put(read, sink);
  }
  if (sink.ended != want) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool negotiate = data[0] == 'n';
  const std::size_t chunk =
      data[1] >= '1' && data[1] <= '9' ? static_cast<std::size_t>(data[1] - '0') : size;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (throughTelnet(negotiate, bytes, chunk) != throughTelnet(negotiate, bytes, bytes.size())) {
    __builtin_trap();
  }
  throughLineBuffer(bytes, chunk);
  return 0;
}
