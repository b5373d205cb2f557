#pragma once

// The account creation dialogue: a new account ID, a password entered
// twice, a character name and a gender; then the player file is written,
// loaded back as the driver's player, the login is recorded and the main
// menu opens. A failure at the end returns to the name question with the
// account ID and password kept.
//
// Lengths are counted in code points, never in bytes.
//
// Thread safety: used only by the driver's connection thread.

#include <string>

#include "driver/driver.h"
#include "driver/state.h"

namespace tarnhold::driver {

// Inside this class `account` names the class itself; the driver's account
// digest is reached as state::account().
class account final : public state<account> {
 public:
  using state::state;

  void needAccount();
  void checkAccount();
  void explainPassword();
  void needPassword();
  void checkPassword();
  void needVerify();
  void checkVerify();
  void explainName();
  void needName();
  void checkName();
  void needGender();
  void checkGender();
  void create();

 private:
  std::string password_;  // as typed, kept until the account is written
  std::string name_;      // as typed
  std::string gender_;    // "male" or "female"
};

}  // namespace tarnhold::driver
