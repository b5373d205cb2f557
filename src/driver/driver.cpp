#include "driver/driver.h"

#include <utility>

#include "driver/account_list.h"
#include "driver/login.h"
#include "entities/mobile/player/player.h"
#include "utils/log/log.h"

namespace tarnhold::driver {

Driver::Driver(std::shared_ptr<sender::Interface> s) : sender_(std::move(s)) {}

std::unique_ptr<Driver> Driver::New(std::shared_ptr<sender::Interface> s) {
  auto d = std::make_unique<Driver>(std::move(s));
  d->next_ = d->newLogin();
  d->Process("");
  return d;
}

void Driver::Process(std::string input) {
  input_ = std::move(input);
  if (!next_) return;
  if (inputHidden_) {
    inputHidden_ = false;
    sender_->Echo(true);
  }
  // The step may replace next_ while it runs; the local copy keeps the step,
  // and the state record it is bound to, alive until it returns.
  Step step = next_;
  step();
  flush();
}

void Driver::Respond(std::string format, format::Values any) {
  buff_.format.push_back(std::move(format));
  for (auto& v : any) buff_.any.push_back(std::move(v));
}

void Driver::flush() {
  if (hideInput_) {
    hideInput_ = false;
    inputHidden_ = true;
    sender_->Echo(false);
  }
  if (buff_.format.empty()) return;
  std::string joined = buff_.format.front();
  for (std::size_t i = 1; i < buff_.format.size(); ++i) {
    joined += "[WHITE]\n";
    joined += buff_.format[i];
  }
  sender_->Send(joined, buff_.any);
  buff_.format.clear();
  buff_.any.clear();
}

Error Driver::login() {
  accountList accounts = accountList::take();
  if (accounts.contains(account_)) {
    TLOG("Duplicate login: %s", *sender_);
    return Error("Duplicate login");
  }
  TLOG("Successful login: %s", *sender_);
  accounts.add(account_);
  loggedIn_ = true;
  // From here on the player's own colour setting applies.
  if (player_) sender_->Colour(player_->ColourOn());
  return Error();
}

void Driver::Logout() {
  accountList accounts = accountList::take();
  // Only the login this driver made itself is released: account_ is set as
  // soon as an account ID is typed, and may name an account that another
  // connection has logged in.
  if (!loggedIn_ || !accounts.contains(account_)) return;

  // A player still in the game leaves it first. Quitting takes the locks of
  // the world, which come after the set of logged-in accounts.
  if (player_ && player_->Locate()) player_->Parse("QUIT");

  TLOG("Logout: %s", *sender_);
  accounts.remove(account_);
  loggedIn_ = false;
}

Driver::Step Driver::newLogin() {
  return std::make_shared<driver::login>(*this)->bind(&driver::login::welcome);
}

// newAccount, newMenu and newGame are defined beside their dialogues, in
// account.cpp, menu.cpp and game.cpp.

}  // namespace tarnhold::driver
