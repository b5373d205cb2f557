#include "client/telnet.h"

// libtelnet's header uses size_t without including its definition: the
// header above includes <cstddef> first.
#include <libtelnet.h>

#include <cstddef>
#include <new>
#include <nlohmann/json.hpp>
#include <utility>

namespace tarnhold::client {

namespace {

// Generic MUD Communication Protocol: JSON messages in subnegotiations,
// which mappers draw their maps from. libtelnet has no name for it.
constexpr unsigned char kGmcp = 201;

constexpr int kMinWidth = 40;
constexpr int kMaxWidth = 250;

// The options the server takes when the peer asks for them: us is whether
// the server will enable one on its side, him whether it lets the peer
// enable one on the peer's side. Echo is left out: the server offers it
// itself around password questions (see Echo: with negotiation the peer's
// DO ECHO and DONT ECHO never reach libtelnet), and a peer that asks for it
// unasked is refused, so that it keeps showing what the user types.
// Suppress-go-ahead is refused too: line-mode clients (the BSD-style
// telnet, PuTTY) take a server's SGA without its echo as the signal for
// character-at-a-time mode, where their terminal shows every ENTER as "^M"
// on the line it ends and their local line editing is gone.
//
// Binary input is asked for at once: without it the BSD-style telnet
// (netkit, inetutils) strips the eighth bit of each byte it sends before it
// looks for its interrupt and quit characters, so that the 0x83 and 0x9C
// inside UTF-8 text ("☃", "Ã", "ă", "本") leave it as IAC IP and IAC BRK.
// With it the text comes as typed, and lines end as they did (LF, CR LF or
// CR NUL). The server's own output stays as it is.
constexpr telnet_telopt_t kNegotiated[] = {
    {TELNET_TELOPT_BINARY, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_EOR, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_MSSP, TELNET_WILL, TELNET_DONT},
    {kGmcp, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};
constexpr telnet_telopt_t kRefuseAll[] = {{-1, 0, 0}};

// A timing mark is no real option: it asks the server to answer WILL once
// the input before it has been taken, every time it is asked. libtelnet
// treats it as an ordinary option that the server does not have, and so
// answers WONT, which it then sends as these three bytes.
constexpr std::string_view kWontTimingMark = "\xff\xfc\x06";
constexpr std::string_view kWillTimingMark = "\xff\xfb\x06";

constexpr std::string_view kEndOfRecord = "\xff\xef";
constexpr std::string_view kGoAhead = "\xff\xf9";

constexpr std::string_view kWillEcho = "\xff\xfb\x01";
constexpr std::string_view kWontEcho = "\xff\xfc\x01";
// Past this many WILL ECHO and WONT ECHO not answered, the oldest two (a
// WILL and a WONT) are forgotten: only a peer that answers none of them
// gets there. Even, so that which of the rest is a WILL stays known.
constexpr std::uint32_t kMaxEchoUnanswered = 64;

constexpr char kIac = static_cast<char>(TELNET_IAC);
constexpr std::string_view kIacIac = "\xff\xff";
constexpr std::string_view kIacSe = "\xff\xf0";

// The most of a subnegotiation's data, as received (escapes and all), that
// the server takes: a window size is 4 bytes, 8 if each is an escaped 255.
// libtelnet itself gives up on a subnegotiation of 16 KiB and reads the rest
// as data, which is why none longer ever reaches it.
constexpr std::size_t kMaxSubnegotiation = 16;

}  // namespace

void Telnet::telnetFree::operator()(telnet_t* t) const { telnet_free(t); }

Telnet::Telnet(bool negotiate, StatusFn status)
    : negotiate_(negotiate), status_(std::move(status)) {
  telnet_.reset(telnet_init(negotiate ? kNegotiated : kRefuseAll, &Telnet::onEvent, 0, this));
  if (!telnet_) throw std::bad_alloc();
}

Telnet::~Telnet() = default;

Telnet::Events Telnet::Start() {
  if (negotiate_) {
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_EOR);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
    // A peer may send its window size as it agrees, or even before.
    naws_ = true;
    telnet_negotiate(telnet_.get(), TELNET_WILL, kGmcp);
  }
  return std::exchange(events_, {});
}

Telnet::Events Telnet::Receive(std::string_view bytes) {
  frame(bytes);
  return std::exchange(events_, {});
}

// libtelnet would act on every subnegotiation it parses: the one of
// COMPRESS2 makes it inflate all that follows, and one of 16 KiB or more
// makes it read the rest of it as data. So it only ever sees the window
// sizes taken, whole; whatever else comes between IAC SB and IAC SE is
// skipped here, and never buffered. Only IAC SE ends a subnegotiation: IAC
// IAC inside it is the byte 255, and any other command inside it spoils it
// (it is dropped, up to its IAC SE, like any other).
void Telnet::frame(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (frame_) {
      case frameState::kData: {
        const std::size_t iac = bytes.find(kIac, i);
        pass(bytes.substr(i, iac - i));
        if (iac == std::string_view::npos) return;
        frame_ = frameState::kIac;
        i = iac + 1;
        continue;
      }
      case frameState::kIac:
        if (b == TELNET_SB) {
          frame_ = frameState::kSbOption;
        } else if (b >= TELNET_WILL && b <= TELNET_DONT) {
          // Held back with its IAC until the option is known.
          command_ = b;
          frame_ = frameState::kOption;
        } else {
          // The IAC was held back, maybe from the read before.
          const char command[] = {kIac, bytes[i]};
          pass({command, 2});
          frame_ = frameState::kData;
        }
        break;
      case frameState::kOption:
        if (b == TELNET_TELOPT_NAWS) {
          if (command_ == TELNET_WILL) naws_ = negotiate_;
          if (command_ == TELNET_WONT) naws_ = false;
        }
        if (negotiate_ && b == TELNET_TELOPT_ECHO &&
            (command_ == TELNET_DO || command_ == TELNET_DONT)) {
          echoAnswer(command_);
        } else {
          const char negotiation[] = {kIac, static_cast<char>(command_), bytes[i]};
          pass({negotiation, 3});
        }
        frame_ = frameState::kData;
        break;
      case frameState::kSbOption:
        keeping_ = b == TELNET_TELOPT_NAWS && naws_;
        sb_.clear();
        if (keeping_) sb_ = {kIac, static_cast<char>(TELNET_SB), bytes[i]};
        frame_ = frameState::kSb;
        break;
      case frameState::kSb: {
        const std::size_t iac = bytes.find(kIac, i);
        keep(bytes.substr(i, iac - i));
        if (iac == std::string_view::npos) return;
        frame_ = frameState::kSbIac;
        i = iac + 1;
        continue;
      }
      case frameState::kSbIac:
        if (b == TELNET_SE) {
          if (keeping_) {
            sb_ += kIacSe;
            pass(sb_);
          }
          keeping_ = false;
          sb_.clear();
          frame_ = frameState::kData;
        } else {
          if (b == TELNET_IAC) {
            keep(kIacIac);
          } else {
            keeping_ = false;
            sb_.clear();
          }
          frame_ = frameState::kSb;
        }
        break;
    }
    ++i;
  }
}

void Telnet::pass(std::string_view bytes) {
  if (!bytes.empty()) telnet_recv(telnet_.get(), bytes.data(), bytes.size());
}

void Telnet::keep(std::string_view bytes) {
  if (!keeping_) return;
  // sb_ starts with IAC SB and the option.
  if (sb_.size() - 3 + bytes.size() > kMaxSubnegotiation) {
    keeping_ = false;
    sb_.clear();
    return;
  }
  sb_ += bytes;
}

// Each WILL ECHO and WONT ECHO goes out when asked for, even while the one
// before is not answered: the question that follows must be hidden or shown
// as the dialogue wants, whatever the peer has said so far.
std::string Telnet::Echo(bool on) {
  if (!negotiate_) return {};
  std::string out;
  if (!on) {
    if (echo_ != echoState::kShown) return {};
    echo_ = echoState::kHideAsked;
    out = kWillEcho;
  } else {
    if (echo_ == echoState::kShown) return {};
    const bool hidden = echo_ == echoState::kHidden;
    echo_ = echoState::kShown;
    out = kWontEcho;
    // The peer did not show the line feed that ended the hidden answer.
    if (hidden) out += "\r\n";
  }
  if (++echoUnanswered_ > kMaxEchoUnanswered) echoUnanswered_ -= 2;
  return out;
}

// The peer answers the server's WILL ECHO and WONT ECHO in the order they
// were sent: DO or DONT to a WILL (agreed or refused), DONT to a WONT, or
// nothing to a WONT (TinTin++). So a DO answers the oldest WILL not
// answered, and a WONT before that one never will be; a DONT is taken as
// the answer to the oldest one not answered, which is a WONT wherever the
// peer answers them. Whatever the peer answers late, the WILL or WONT the
// server sent last is what holds. Only a DO or DONT that answers nothing is
// answered: a DO while echo is not offered is refused, and a DONT after the
// peer agreed takes the agreement back.
void Telnet::echoAnswer(unsigned char command) {
  const bool offered = echo_ != echoState::kShown;
  // The unanswered ones alternate, and the last of them is a WILL if offered.
  const bool oldestIsWill = echoUnanswered_ > 0 && (echoUnanswered_ % 2 == 1) == offered;
  if (command == TELNET_DO) {
    const std::uint32_t answered = oldestIsWill ? 1 : 2;
    if (echoUnanswered_ >= answered) {
      echoUnanswered_ -= answered;
      // Only an answer to the offer still wanted hides the input.
      if (echoUnanswered_ == 0 && echo_ == echoState::kHideAsked) echo_ = echoState::kHidden;
    } else if (!offered) {
      send(kWontEcho);
    }
    return;
  }
  if (echoUnanswered_ > 0) {
    --echoUnanswered_;
    // The offer refused: the peer shows what is typed itself.
    if (oldestIsWill && echoUnanswered_ == 0) echo_ = echoState::kShown;
  } else if (echo_ == echoState::kHidden) {
    echo_ = echoState::kShown;
    send(kWontEcho);
  }
}

std::string Telnet::Message(std::string_view text) const {
  const std::string_view promptEnd = PromptEnd();
  std::string out;
  out.reserve(text.size() + text.size() / 16 + promptEnd.size() + 8);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\xff') continue;
    out.append(text, start, i - start);
    out += c == '\n' ? "\r\n" : "\xff\xff";
    start = i + 1;
  }
  out.append(text, start);
  out += promptEnd;
  return out;
}

// Room.Info as the mappers of TinTin++ and Mudlet read it: the room's number,
// its name and each exit's lower-case direction with the number of the room
// it leads to, in the order of the exits line.
std::string Telnet::Room(const sender::RoomInfo& room) const {
  if (!negotiate_ || !gmcp_.load(std::memory_order_relaxed) || room.id == 0) return {};
  nlohmann::ordered_json exits = nlohmann::ordered_json::object();
  for (const sender::RoomExit& e : room.exits) {
    std::string dir = e.shortName;
    for (char& c : dir) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    exits[dir] = e.to;
  }
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["num"] = room.id;
  info["name"] = room.name;
  info["exits"] = std::move(exits);
  const std::string json =
      info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out = {kIac, static_cast<char>(TELNET_SB), static_cast<char>(kGmcp)};
  out += "Room.Info ";
  // Valid UTF-8 holds no byte 255; should one come, it is data, not a
  // command.
  for (const char c : json) {
    out += c;
    if (c == kIac) out += kIac;
  }
  out += kIacSe;
  return out;
}

std::string_view Telnet::PromptEnd() const {
  if (!negotiate_) return {};
  return eor_.load(std::memory_order_relaxed) ? kEndOfRecord : kGoAhead;
}

void Telnet::onEvent(telnet_t*, telnet_event_t* ev, void* self) {
  static_cast<Telnet*>(self)->event(*ev);
}

void Telnet::event(telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      lines_.Put({ev.data.buffer, ev.data.size}, *this);
      break;
    case TELNET_EV_SEND:
      send({ev.data.buffer, ev.data.size});
      break;
    case TELNET_EV_IAC:
      switch (ev.iac.cmd) {
        case TELNET_IP:
        case TELNET_EL:
          lines_.EraseLine();
          break;
        case TELNET_EC:
          lines_.EraseCharacter();
          break;
        case TELNET_AYT:
          send("[Yes]\r\n");
          break;
        default:
          break;
      }
      break;
    case TELNET_EV_DO:
      switch (ev.neg.telopt) {
        case TELNET_TELOPT_EOR:
          eor_ = true;
          break;
        case TELNET_TELOPT_MSSP:
          sendStatus();
          break;
        case kGmcp:
          gmcp_ = true;
          break;
        default:
          break;
      }
      break;
    case TELNET_EV_DONT:
      switch (ev.neg.telopt) {
        case TELNET_TELOPT_EOR:
          eor_ = false;
          break;
        case kGmcp:
          gmcp_ = false;
          break;
        default:
          break;
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      // Only window sizes get here (see frame).
      if (negotiate_ && ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(ev.sub.buffer);
        const int width = b[0] << 8 | b[1];
        if (width >= kMinWidth && width <= kMaxWidth) width_ = width;
      }
      break;
    default:
      // Warnings and errors of the parser concern only malformed input,
      // which it has already skipped.
      break;
  }
}

void Telnet::send(std::string_view bytes) {
  if (bytes == kWontTimingMark) bytes = kWillTimingMark;
  if (!events_.empty() && events_.back().kind == Event::Kind::kSend) {
    events_.back().data += bytes;
  } else {
    events_.push_back({Event::Kind::kSend, std::string(bytes)});
  }
}

void Telnet::sendStatus() {
  std::string sb;
  for (const StatusVariable& v : status_()) {
    sb += static_cast<char>(TELNET_MSSP_VAR);
    sb += v.name;
    sb += static_cast<char>(TELNET_MSSP_VAL);
    sb += v.value;
  }
  telnet_subnegotiation(telnet_.get(), TELNET_TELOPT_MSSP, sb.data(), sb.size());
}

void Telnet::Line(std::string line) { events_.push_back({Event::Kind::kLine, std::move(line)}); }

void Telnet::TooLong() { events_.push_back({Event::Kind::kTooLong, {}}); }

}  // namespace tarnhold::client
