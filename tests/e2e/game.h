#pragma once

// Helpers for tests that play the game over TCP: the texts of the dialogue
// with their colour tags, the form in which the client writes a tagged text
// to the wire, and player files made the way account creation makes them.
// The accounts' dialogue steps are in e2e/accounts.h.
//
// Thread safety: the functions keep no state; each Connection belongs to the
// thread that uses it.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/server.h"
#include "support/dialogue_texts.h"

namespace tarnhold::e2e {

// A world of two places where everyone starts in the hall, with the yard
// north of it.
inline constexpr std::string_view kHallAndYard =
    R"(// A hall where everyone starts and a yard beside it.
    Type: start
     Ref: HALL
    Name: Great Hall
   Exits: N:YARD

A vaulted hall with a long table.
%%
    Type: basic
     Ref: YARD
    Name: Stable Yard
   Exits: S:HALL

Cobbles and the smell of horses.
%%
)";

// The prompt that ends every message, as it arrives.
inline constexpr std::string_view kWirePrompt = "\033[35m\r\n>";

// What the client writes for `tagged`, a message with colour tags and "\n"
// line breaks: the white escape, the text with its tags turned into escapes,
// the prompt, folded at `width` columns, each line feed sent as "\r\n".
[[nodiscard]] std::string Wire(std::string_view tagged, std::size_t width = 80);
// What a bystander receives for a broadcast of `tagged`: Wire("\n" + tagged).
[[nodiscard]] std::string Bystander(std::string_view tagged);
// The responses of one step or command, joined as they leave in one message.
[[nodiscard]] std::string Join(std::initializer_list<std::string_view> parts);

// The dialogue's texts, with their tags (kept in support/dialogue_texts.h).
using fixture::kAccountQuestion;
using fixture::kGenderQuestion;
using fixture::kIncorrect;
using fixture::kMenu;
using fixture::kNameExplanation;
using fixture::kNameQuestion;
using fixture::kNewAccount;
using fixture::kNewPassword;
using fixture::kPasswordQuestion;
using fixture::kSqueak;
using fixture::kVerify;

// The goodbye after the prompt became "\n", as it arrives.
inline constexpr std::string_view kWireByeBye = "\033[37m\033[33mBye Bye\033[37m\r\n\r\n";
// What the dialogue explains before it asks for a new account ID, and for a
// new password, with `min` the configured minimum length.
[[nodiscard]] std::string IdExplanation(int min);
[[nodiscard]] std::string PasswordExplanation(int min);

// "[GREEN]A loud voice booms 'You have been brought back <name>'." and the
// menu: the message of a successful login.
[[nodiscard]] std::string Greeting(std::string_view name);

// A location's look reply: its name, its description, a line for each of
// `things` (or none), an empty line and `exits`, the exits line.
[[nodiscard]] std::string Look(std::string_view name, std::string_view description,
                               const std::vector<std::string>& things, std::string_view exits);
// "[CYAN]You can see exits: [YELLOW]" and the names joined with ", ".
[[nodiscard]] std::string ExitsLine(std::initializer_list<std::string_view> directions);

struct PlayerFile {
  std::string path;  // relative to the data directory: "players/<id>.trj"
  std::string content;
};
// The file that creating `account` with `password`, `name` and `gender`
// would write: a fresh salt, the hashes, the creation time now.
[[nodiscard]] PlayerFile MakePlayerFile(std::string_view account, std::string_view password,
                                        std::string_view name, std::string_view gender = "male");

// The next message on `c`: everything up to and including the next prompt.
[[nodiscard]] std::string Next(Connection& c, Millis timeout = 5s);
// Sends `line` and a line feed on `c` and returns the next message.
std::string Reply(Connection& c, std::string_view line, Millis timeout = 5s);

}  // namespace tarnhold::e2e
