#pragma once

// The client side of the game's wire, as the load tool reads it: telnet
// commands taken out of the byte stream (every option refused, as a dumb
// terminal would), the stream cut into messages at the prompt, and the few
// facts the tool needs from a message: whether it answers our own line or
// was said by someone else, which question of the dialogue it asks, and the
// exits and items a look shows. And the client's own side: the names it
// logs in with, its answers to the dialogue, and the lines of the commands
// it plays.
//
// Thread safety: the functions keep no state; each TelnetFilter,
// MessageSplitter and LoginDialogue belongs to one connection and the
// thread that serves it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "load/stats.h"

namespace tarnhold::load {

// The prompt that ends every message: magenta, a line break and ">".
inline constexpr std::string_view kPrompt = "\033[35m\r\n>";

// Takes telnet commands out of the bytes a server sends. A DO is answered
// WONT and a WILL is answered DONT; subnegotiations and every other command
// (go-ahead, end-of-record, no-operation) are dropped; an escaped 0xFF is
// kept as data. Commands may be split across calls.
class TelnetFilter {
 public:
  // Appends the data bytes of `in` to `text` and the replies owed to the
  // server to `answers`.
  void Feed(std::string_view in, std::string& text, std::string& answers);

 private:
  enum class state : std::uint8_t { kData, kCommand, kOption, kSub, kSubCommand };
  state state_ = state::kData;
  unsigned char verb_ = 0;  // the WILL, WONT, DO or DONT whose option comes next
};

// Cuts text into messages, each ending with the prompt. Text may arrive in
// pieces of any size; a message is given out once its prompt is complete.
class MessageSplitter {
 public:
  void Add(std::string_view text) { buffer_.append(text); }
  // Moves the next complete message, prompt included, into `message`.
  [[nodiscard]] bool Next(std::string& message);
  // The bytes held that are not yet part of a complete message.
  [[nodiscard]] std::size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next message begins
  std::size_t scan_ = 0;   // where the search for its prompt goes on
};

// Whether `message` was said to us by someone else (a broadcast, an arrival,
// a sneeze far off) rather than being the reply to our own line: the server
// opens those with a line break straight after the white escape.
[[nodiscard]] bool IsBroadcast(std::string_view message);

// `message` without its colour escapes and carriage returns.
[[nodiscard]] std::string Plain(std::string_view message);

// The question a message of the login or account dialogue ends with.
enum class Question {
  kUnknown,
  kAccount,       // the account ID of the login
  kPassword,      // the password of the login
  kIncorrect,     // no such account, or a wrong password
  kAlreadyIn,     // the account plays on another connection
  kMenu,          // the main menu
  kNewAccount,    // the account ID of a new account
  kNewPassword,   // a new password (or again, after a mismatch)
  kVerify,        // the new password once more
  kName,          // the character's name
  kCreateFailed,  // the account could not be written or set up
  kGender,        // the character's gender
};
[[nodiscard]] Question Ask(std::string_view plain);

// What a look (or the arrival after a move) tells: the long names of the
// exits, and a word to pick up each item seen (the last word of its name,
// upper-cased). `exitsSeen` says whether the message held an exits line.
struct LookFacts {
  bool exitsSeen = false;
  std::vector<std::string> exits;
  std::vector<std::string> items;
};
[[nodiscard]] LookFacts ReadLook(std::string_view plain);

// Whether the reply to a command says it was not understood ("Eh?"), that
// an item was picked up, or that one was dropped.
[[nodiscard]] bool IsEh(std::string_view reply);
[[nodiscard]] bool IsPickedUp(std::string_view reply);
[[nodiscard]] bool IsDropped(std::string_view reply);

// The names of client `number`: account <prefix><number> (the number
// zero-padded to at least six digits and to ten characters in all), its
// password, and the name of its character: the prefix's letters,
// capitalised ("Load" when it has none), and the number in five letters.
struct Identity {
  std::string account;
  std::string password;
  std::string name;
};
[[nodiscard]] Identity IdentityOf(std::string_view prefix, long number);

// The client's side of the login and account dialogue: logs in to its
// account, or, when that login is refused, creates the account and its
// character, and enters the game from the main menu. Does no I/O: each
// message's plain text in, the step to take out.
class LoginDialogue {
 public:
  // What to do with a message of the dialogue.
  enum class Do {
    kSend,       // send `text` as a line
    kSendLater,  // the account plays elsewhere: send `text` in a second
    kEnter,      // send `text` as a line; the next message is the game's look
    kFail,       // give the connection up; `text` says why
  };
  struct Step {
    Do what = Do::kFail;
    std::string text;
  };
  // Tries of an account that is already logged in before giving it up.
  static constexpr int kBusyTries = 5;

  explicit LoginDialogue(Identity identity) : identity_(std::move(identity)) {}
  [[nodiscard]] Step Answer(std::string_view plain);

 private:
  Identity identity_;
  bool creating_ = false;  // the login was refused: making the account
  int busyTries_ = 0;
};

// The line that plays a command of `kind`. `word` is the exit a move walks
// (sent in lower case) or the item a get or drop acts on; `count` numbers a
// say, so that each is a line of its own.
[[nodiscard]] std::string CommandLine(Kind kind, std::string_view word, std::uint64_t count);

// The say of broadcast round `round`, and the round a message heard carries
// (none when it carries no round).
[[nodiscard]] std::string BroadcastLine(std::uint64_t round);
[[nodiscard]] std::optional<std::uint64_t> BroadcastRound(const std::string& message);

// The line a stalled connection sends over and over: a wrong account ID or
// password, each answered by the server.
inline constexpr std::string_view kWrongLogin = "x";

}  // namespace tarnhold::load
