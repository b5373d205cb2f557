#include "utils/command/command.h"

#include "utils/messaging/messaging.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::command {

namespace {

constexpr std::string_view kSeparator = "[WHITE]\n";

// The separator goes between parts only, so a single message passes through unchanged.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out;
}

void Append(format::Values& to, format::Values&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative, and without the cast it would pass as
    // ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `to` becomes `word` with a-z upper-cased.
void AsciiUpper(std::string& to, std::string_view word) {
  to.assign(word);
  for (char& c : to) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
}

// The emote shorthand: a first word that begins with a colon is the colon
// and, as a word of its own, the rest, so that ":waves" reads as ": waves".
// Only the colon is split off; "'hello" stays one word.
void splitColon(std::vector<std::string>& words) {
  if (words.empty() || words.front().size() < 2 || words.front().front() != ':') return;
  words.insert(words.begin() + 1, words.front().substr(1));
  words.front().resize(1);
}

}  // namespace

bool Verbs::Contains(std::string_view verb) const {
  for (const std::string_view v : list) {
    if (v == verb) return true;
  }
  return false;
}

void responseBuffer::reset() {
  format.clear();
  any.clear();
}

void broadcastBuffer::reset() {
  responseBuffer::reset();
  omit.clear();
}

// A line of ASCII alone (what nearly every typed line is) is split and
// upper-cased in one pass: for ASCII the white space is tab to carriage
// return and the space, and upper-casing maps only a-z, exactly as the
// general path below decides them. Any other byte takes the general path.
// On both, a leading colon is a word of its own (splitColon).
void Command::New(std::string_view input) {
  Nouns.clear();
  if (IsAscii(input)) {
    Input.clear();
    std::size_t i = 0;
    for (;;) {
      while (i < input.size() && IsAsciiSpace(input[i])) ++i;
      if (i == input.size()) break;
      const std::size_t start = i;
      while (i < input.size() && !IsAsciiSpace(input[i])) ++i;
      const std::string_view word = input.substr(start, i - start);
      Input.emplace_back(word);
      AsciiUpper(Input.size() == 1 ? Verb : Nouns.emplace_back(), word);
    }
    if (Input.empty()) Verb.clear();
    if (Verb.size() > 1 && Verb.front() == ':') {
      splitColon(Input);
      Nouns.insert(Nouns.begin(), Verb.substr(1));
      Verb.resize(1);
    }
    Target = Nouns.empty() ? std::string() : Nouns.front();
    return;
  }
  Input = unicode::Fields(input);
  if (Input.empty()) {
    Verb.clear();
    Target.clear();
    return;
  }
  splitColon(Input);
  std::vector<std::string> upper = unicode::Fields(unicode::ToUpper(input));
  splitColon(upper);
  Verb = std::move(upper.front());
  Nouns.assign(std::make_move_iterator(upper.begin() + 1), std::make_move_iterator(upper.end()));
  Target = Input.size() > 1 && !Nouns.empty() ? Nouns.front() : std::string();
}

// The casts read the member Issuer, since the parameter has been moved from; this relies on Issuer
// being declared before both pointers. A null issuer, or one without the interface, leaves the
// pointer null.
Command::Command(thing::Ptr issuer)
    : Issuer(std::move(issuer)),
      responder_(dynamic_cast<messaging::Responder*>(Issuer.get())),
      broadcaster_(dynamic_cast<messaging::Broadcaster*>(Issuer.get())) {}

void Command::Respond(std::string format, format::Values any) {
  if (responder_ == nullptr) return;
  response_.format.push_back(std::move(format));
  // Values are appended in the order of their formats, so they still line up once Flush joins the
  // formats.
  Append(response_.any, std::move(any));
}

void Command::Room(sender::RoomInfo room) {
  if (responder_ == nullptr) return;
  rooms_.push_back(std::move(room));
}

void Command::Broadcast(const thing::Things& omit, std::string format, format::Values any) {
  if (broadcaster_ == nullptr) return;
  // The omit lists of all broadcasts since the last Flush merge into one without duplicates, and
  // it applies to the whole joined message.
  for (const auto& t : omit) {
    if (!t) continue;
    bool present = false;
    for (const auto& o : broadcast_.omit) {
      if (t->IsAlso(*o)) {
        present = true;
        break;
      }
    }
    if (!present) broadcast_.omit.push_back(t);
  }
  broadcast_.format.push_back(std::move(format));
  Append(broadcast_.any, std::move(any));
}

void Command::Flush() {
  if (!response_.format.empty()) {
    if (responder_ != nullptr) responder_->Respond(Join(response_.format), response_.any);
    response_.reset();
  }
  if (!rooms_.empty()) {
    for (const sender::RoomInfo& room : rooms_) responder_->Room(room);
    rooms_.clear();
  }
  if (!broadcast_.format.empty()) {
    if (broadcaster_ != nullptr) {
      broadcaster_->Broadcast(broadcast_.omit, Join(broadcast_.format), broadcast_.any);
    }
    broadcast_.reset();
  }
}

bool Command::CanLock(const uid::Interface& l) const {
  for (const auto& member : Locks) {
    if (l.IsAlso(*member)) return true;
  }
  return false;
}

void Command::AddLock(std::shared_ptr<uid::UIDLocker> l) {
  // A lock already held returns before the flag is set, so LocksModified reports real additions
  // only.
  if (!l || CanLock(*l)) return;
  locksModified_ = true;
  const uid::UID u = l->UniqueId();
  auto pos = Locks.begin();
  while (pos != Locks.end() && (*pos)->UniqueId() >= u) ++pos;
  Locks.insert(pos, std::move(l));
}

bool Command::LocksModified() { return std::exchange(locksModified_, false); }

Command New(thing::Ptr issuer, std::string_view input) {
  Command cmd(std::move(issuer));
  cmd.New(input);
  return cmd;
}

}  // namespace tarnhold::command
