#pragma once

// The login dialogue, the first state of every driver: the banner, the
// account ID and the password. An empty account ID leads to account
// creation; every failure returns to the account ID question.
//
// With login.failures.max set, an address whose wrong passwords reached it
// within ten minutes is refused at the password, without a player file
// being read, until ten minutes have passed since its last one (see
// login_failures.h).
//
// Keeps nothing of its own: the account digest lives in the driver, and the
// password is used once and never stored.
//
// Thread safety: used only by the driver's connection thread; the table of
// failures it consults is shared and guards itself.

#include "driver/driver.h"
#include "driver/state.h"

namespace tarnhold::driver {

// Inside this class `login` names the class itself; the driver's login
// operation is reached as state::login().
class login final : public state<login> {
 public:
  using state::state;

  void welcome();
  void needAccount();
  void checkAccount();
  void needPassword();
  void checkPassword();
};

}  // namespace tarnhold::driver
