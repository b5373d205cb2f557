#include "driver/login.h"

#include <string>

#include "driver/login_failures.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_file.h"
#include "utils/config/config.h"
#include "utils/log/log.h"

namespace tarnhold::driver {

namespace {

constexpr const char* kBanner =
    "\n\n"
    "[GREEN]Tarn[WHITE]hold - a world of stone and story\n"
    "\n"
    "    [GREEN]T[WHITE]read\n"
    "    [GREEN]A[WHITE]ll\n"
    "    [GREEN]R[WHITE]oads\n"
    "    [GREEN]N[WHITE]obly\n"
    "\n\n";

}  // namespace

void login::welcome() {
  Respond(kBanner);
  needAccount();
}

void login::needAccount() {
  Respond(
      "Please enter your account ID or just press [CYAN]ENTER[WHITE] to "
      "create a new account:");
  setNext(bind(&login::checkAccount));
}

void login::checkAccount() {
  if (input().empty()) {
    setNext(newAccount());
    return;
  }
  // Whether the account exists is not tested here, so an unknown ID still gets the password
  // question.
  setAccount(player::HashAccount(input()));
  needPassword();
}

void login::needPassword() {
  Respond(
      "Enter character's password or just press [CYAN]ENTER[WHITE] to "
      "abort:");
  hideInput();
  setNext(bind(&login::checkPassword));
}

void login::checkPassword() {
  if (input().empty()) {
    needAccount();
    return;
  }
  if (input() == "QUIT") return;

  // An address that has guessed too often is turned away before any player
  // file is read, whatever the password.
  const std::string address = peerAddress(peer());
  loginFailures& failures = loginFailures::shared();
  if (const loginFailures::verdict v = failures.check(address, config::LoginFailuresMax);
      v.refused) {
    if (v.log) TLOG("Refused login from: %s, too many failed logins", address);
    Respond("[RED]Too many failed logins from your address. Try again later.");
    setPlayer(nullptr);
    needAccount();
    return;
  }

  player::LoadResult loaded = player::Load(account(), input());
  setPlayer(loaded.player);
  if (loaded.err) {
    if (loaded.err.Is(player::BadCredentials())) {
      // Only a wrong password (or an account that does not exist, which
      // looks the same) is a guess; a player file that cannot be restored
      // is the server's fault.
      failures.fail(address, config::LoginFailuresMax);
      Respond("[RED]Account or password is incorrect. Please try again.");
    } else if (loaded.err.Is(player::BadPlayerFile())) {
      Respond(
          "[RED]An embarrassed sounding little voice squeaks 'Sorry... there "
          "seems to be a problem restoring you. Please contact the MUD Admin "
          "staff.");
    }
    needAccount();
    return;
  }

  if (const Error err = state::login()) {
    Respond("[RED]That account is already logged in!");
    setPlayer(nullptr);
    needAccount();
    return;
  }

  // The name comes from the player file: a value, never a part of the
  // format.
  Respond("[GREEN]A loud voice booms 'You have been brought back %s'.", {loaded.player->Name()});
  setNext(newMenu());
}

}  // namespace tarnhold::driver
