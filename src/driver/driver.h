#pragma once

// The driver: the state machine of one connection's dialogue, from the
// welcome banner through login or account creation and the main menu into
// the game and back. The client hands it one line at a time; the current
// step reads the line, buffers responses and names the step for the next
// line. A step does no I/O of its own: flush sends the buffered responses
// through the sender once per line.
//
// Thread safety: a driver and its state records are used only by their
// connection's own worker. The set of logged-in accounts they share is
// guarded by its own lock (see account_list.h).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"
#include "utils/format/format.h"
#include "utils/sender/sender.h"

namespace tarnhold::player {
class Player;
}  // namespace tarnhold::player

namespace tarnhold::driver {

class Driver {
 public:
  using Step = std::function<void()>;

  // A new driver for sender `s`, after running its first step: the welcome
  // banner and the first question have been sent when New returns.
  [[nodiscard]] static std::unique_ptr<Driver> New(std::shared_ptr<sender::Interface> s);

  // Handles one input line (trailing white space already removed).
  void Process(std::string input);
  // True once the user has chosen to leave (the dialogue has ended).
  [[nodiscard]] bool IsQuitting() const { return !next_; }
  // Releases this connection's login; may be called more than once. A
  // player still in the game is made to quit first, while the set of
  // logged-in accounts is held.
  void Logout();

  // Buffers one response; sent, with the others of this line, by flush.
  void Respond(std::string format, format::Values any = {});
  // The question this step asks is for a password: the user's terminal is
  // asked to stop showing what the user types before the question leaves,
  // and to show it again once the answer arrives.
  void hideInput() { hideInput_ = true; }

  // For the state records (login, account, menu, game).
  [[nodiscard]] const std::string& input() const { return input_; }
  [[nodiscard]] const std::string& account() const { return account_; }
  // The peer as the sender prints it (a client: its address and port).
  [[nodiscard]] std::string peer() const { return sender_->String(); }
  void setAccount(std::string digest) { account_ = std::move(digest); }
  void setNext(Step step) { next_ = std::move(step); }
  // The player loaded at login or account creation; nullptr when none is.
  [[nodiscard]] const std::shared_ptr<player::Player>& player() const { return player_; }
  void setPlayer(std::shared_ptr<player::Player> p) { player_ = std::move(p); }
  // Records `account` as logged in; "Duplicate login" when it already is.
  Error login();
  Step newLogin();
  Step newAccount();
  Step newMenu();
  Step newGame();

  explicit Driver(std::shared_ptr<sender::Interface> s);  // use New

 private:
  struct buffer {
    std::vector<std::string> format;
    format::Values any;
  };

  void flush();

  std::string input_;
  std::string account_;  // digest of the account ID last entered
  Step next_;            // empty once the dialogue has ended
  std::shared_ptr<player::Player> player_;
  buffer buff_;
  std::shared_ptr<sender::Interface> sender_;
  bool loggedIn_ = false;     // this driver's own login added account_
  bool hideInput_ = false;    // the responses buffered end in a password question
  bool inputHidden_ = false;  // the question awaiting its answer was one
};

}  // namespace tarnhold::driver
