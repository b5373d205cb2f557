/*
 * Turns the bytes of one connection into messages and picks the client's next line from them. Feed
 * strips telnet commands and queues the refusals; the splitter cuts the text that is left at each
 * prompt. IsBroadcast needs the raw message, since Plain removes the escape it tests for, while
 * Ask, ReadLook and the login dialogue work on plain text. Parse state lives in the filter,
 * splitter and dialogue objects, so each connection needs its own set.
 */
#include "load/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnhold::load {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Steps a state machine one byte at a time. state_ and verb_ outlive the call, so a command cut
// off at the end of `in` resumes with the next piece. Both outputs are appended to, never cleared.
void TelnetFilter::Feed(std::string_view in, std::string& text, std::string& answers) {
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case state::kData:
        if (c == kIac) {
          state_ = state::kCommand;
        } else {
          text += ch;
        }
        break;
      case state::kCommand:
        if (c == kIac) {
          text += ch;
          state_ = state::kData;
        } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
          verb_ = c;
          state_ = state::kOption;
        } else if (c == kSb) {
          state_ = state::kSub;
        } else {
          state_ = state::kData;  // go-ahead, end-of-record, no-operation, ...
        }
        break;
      case state::kOption:
        // WONT and DONT get no answer: they already refuse, and answering refusals could keep two
        // ends replying to each other for ever.
        if (verb_ == kDo) {
          answers += {static_cast<char>(kIac), static_cast<char>(kWont), ch};
        } else if (verb_ == kWill) {
          answers += {static_cast<char>(kIac), static_cast<char>(kDont), ch};
        }
        state_ = state::kData;
        break;
      case state::kSub:
        if (c == kIac) state_ = state::kSubCommand;
        break;
      case state::kSubCommand:
        // Only 255 240 ends a subnegotiation; after 255 and any other byte, an escaped 255
        // included, the skipping goes on.
        state_ = c == kSe ? state::kData : state::kSub;
        break;
    }
  }
}

bool MessageSplitter::Next(std::string& message) {
  const std::size_t at = buffer_.find(kPrompt, scan_);
  if (at == std::string::npos) {
    // The prompt may have begun in the last few bytes.
    const std::size_t held = buffer_.size() - start_;
    // The prompt is 8 bytes, so at most its first 7 can be waiting at the end: with 100 bytes held
    // from offset 0, the next search starts at 93. Starting at 100 would miss a prompt split
    // across two pieces.
    scan_ = held > kPrompt.size() ? buffer_.size() - kPrompt.size() + 1 : start_;
    return false;
  }
  const std::size_t end = at + kPrompt.size();
  message.assign(buffer_, start_, end - start_);
  start_ = scan_ = end;
  // Both offsets count from the front of buffer_, so they return to 0 whenever its front is
  // removed. Erasing moves the bytes that remain, so it waits until more than 64 KiB has been
  // consumed.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scan_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(0, start_);
    start_ = scan_ = 0;
  }
  return true;
}

bool IsBroadcast(std::string_view message) { return message.starts_with("\033[37m\r\n"); }

// Drops each escape from ESC [ through its first letter, but keeps line feeds, which ReadLook
// splits on. An escape with no final letter swallows the rest of the message.
std::string Plain(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\033' && i + 1 < message.size() && message[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < message.size() && !std::isalpha(static_cast<unsigned char>(message[j]))) ++j;
      i = j;  // the escape's final letter, skipped with the rest
      continue;
    }
    if (c != '\r') out += c;
  }
  return out;
}

// The first phrase found decides, so the order of the tests matters. Text with none of them gives
// kUnknown, which Answer treats as a failure.
Question Ask(std::string_view plain) {
  // The errors come first: each is followed by the question asked again.
  if (contains(plain, "Account or password is incorrect")) return Question::kIncorrect;
  if (contains(plain, "already logged in")) return Question::kAlreadyIn;
  if (contains(plain, "there was an error creating your account") ||
      contains(plain, "there was an error setting up your account")) {
    return Question::kCreateFailed;
  }
  if (contains(plain, "Please select one of the following options")) return Question::kMenu;
  if (contains(plain, "Enter character's password")) return Question::kPassword;
  if (contains(plain, "Please enter your account ID")) return Question::kAccount;
  if (contains(plain, "Enter your new account ID")) return Question::kNewAccount;
  if (contains(plain, "Enter a password for your account")) return Question::kNewPassword;
  if (contains(plain, "Please verify your password")) return Question::kVerify;
  if (contains(plain, "Enter a name for your character")) return Question::kName;
  if (contains(plain, "What gender would you like")) return Question::kGender;
  return Question::kUnknown;
}

// Expects text from Plain: a leading escape would defeat the starts_with tests, and a trailing
// carriage return the match on " here.".
LookFacts ReadLook(std::string_view plain) {
  constexpr std::string_view kSee = "You can see ";
  constexpr std::string_view kExits = "You can see exits: ";
  constexpr std::string_view kHere = " here.";
  LookFacts facts;
  std::size_t pos = 0;
  while (pos < plain.size()) {
    std::size_t end = plain.find('\n', pos);
    if (end == std::string_view::npos) end = plain.size();
    std::string_view line = plain.substr(pos, end - pos);
    pos = end + 1;
    // kExits itself begins with kSee, so the exits line has to be tested before the item line.
    if (line.starts_with(kExits)) {
      facts.exitsSeen = true;
      line.remove_prefix(kExits.size());
      while (!line.empty()) {
        const std::size_t comma = line.find(", ");
        std::string_view name = line.substr(0, comma);
        // The prompt's ">" follows the last name on a line of its own.
        while (!name.empty() && !std::isalpha(static_cast<unsigned char>(name.back()))) {
          name.remove_suffix(1);
        }
        if (!name.empty()) facts.exits.emplace_back(name);
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 2);
      }
    } else if (line.starts_with("You can see no immediate exits")) {
      facts.exitsSeen = true;
    } else if (line.starts_with(kSee) && line.ends_with(kHere)) {
      const std::string_view name =
          line.substr(kSee.size(), line.size() - kSee.size() - kHere.size());
      const std::size_t space = name.rfind(' ');
      // A player's name is one word; "a crowd" is no item either.
      if (space == std::string_view::npos || name == "a crowd") continue;
      // "You can see a rusty sword here." leaves "a rusty sword" and yields SWORD.
      std::string word(name.substr(space + 1));
      std::transform(word.begin(), word.end(), word.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      facts.items.push_back(std::move(word));
    }
  }
  return facts;
}

bool IsEh(std::string_view reply) { return contains(reply, "Eh?"); }
bool IsPickedUp(std::string_view reply) { return contains(reply, "You pickup"); }
bool IsDropped(std::string_view reply) { return contains(reply, "You drop"); }

Identity IdentityOf(std::string_view prefix, long number) {
  Identity id;
  // The comparison keeps the unsigned subtraction from wrapping on a long prefix. Prefix "load"
  // gets 6 digits, so client 42 is load000042; "ab" gets 8, so it is ab00000042.
  const std::size_t digits = std::max<std::size_t>(6, 10 > prefix.size() ? 10 - prefix.size() : 0);
  id.account = fmt::format("{}{:0{}}", prefix, number, digits);
  id.password = id.account + "-secret";
  for (const char c : prefix) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) id.name += c;
  }
  if (id.name.empty()) id.name = "load";
  id.name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id.name[0])));
  std::string code;
  // Five base-26 digits, the lowest written last: 42 is 1 * 26 + 16, giving "aaabq". The codes
  // repeat after 26^5 = 11,881,376 numbers.
  for (long v = number, i = 0; i < 5; ++i, v /= 26) {
    code.insert(code.begin(), static_cast<char>('a' + v % 26));
  }
  id.name += code;
  return id;
}

// Each call handles one message; creating_ and busyTries_ carry over what earlier ones led to, so
// one dialogue object must see the whole login.
LoginDialogue::Step LoginDialogue::Answer(std::string_view plain) {
  switch (Ask(plain)) {
    case Question::kAccount:
    case Question::kNewAccount:
      return {Do::kSend, identity_.account};
    case Question::kPassword:
    case Question::kNewPassword:
    case Question::kVerify:
      return {Do::kSend, identity_.password};
    case Question::kIncorrect:
      // The first refusal is of an account not made yet: an empty line
      // asks to create it.
      if (creating_) return {Do::kFail, "login refused for an account just made"};
      creating_ = true;
      return {Do::kSend, ""};
    case Question::kAlreadyIn:
      // The first five refusals are retried; the sixth gives up.
      if (++busyTries_ > kBusyTries) return {Do::kFail, "account already logged in"};
      return {Do::kSendLater, identity_.account};
    case Question::kMenu:
      return {Do::kEnter, "1"};
    case Question::kName:
      return {Do::kSend, identity_.name};
    case Question::kGender:
      return {Do::kSend, "m"};
    case Question::kCreateFailed:
      return {Do::kFail, "account exists with another password"};
    case Question::kUnknown:
      break;
  }
  // Line breaks become spaces and the quote stops at 60 characters, which keeps the reason to one
  // short line.
  std::string text(plain);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return {Do::kFail, "unexpected text: " + text.substr(0, 60)};
}

std::string CommandLine(Kind kind, std::string_view word, std::uint64_t count) {
  switch (kind) {
    case Kind::kLook:
      return "look";
    case Kind::kExits:
      return "exits";
    case Kind::kMove: {
      std::string exit(word);
      std::transform(exit.begin(), exit.end(), exit.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return exit;
    }
    case Kind::kSay:
      return fmt::format("say the wind off the tarn is cold today, {}", count);
    case Kind::kGet:
      return fmt::format("get {}", word);
    case Kind::kDrop:
      return fmt::format("drop {}", word);
    case Kind::kInventory:
      return "inventory";
    case Kind::kWho:
      return "who";
  }
  return "look";
}

std::string BroadcastLine(std::uint64_t round) { return fmt::format("say bcast {}", round); }

// strtoull needs a terminated string, hence std::string and not a view. It stops at the first
// non-digit, so "bcast 17" followed by a quote mark gives 17; a mark with no number after it gives
// 0, not nullopt.
std::optional<std::uint64_t> BroadcastRound(const std::string& message) {
  constexpr std::string_view kMark = "bcast ";
  const std::size_t at = message.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(message.c_str() + at + kMark.size(), nullptr, 10);
}

}  // namespace tarnhold::load
