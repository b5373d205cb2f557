#include "driver/login.h"

#include "entities/mobile/player/player_file.h"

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
  setAccount(player::HashAccount(input()));
  needPassword();
}

void login::needPassword() {
  Respond(
      "Enter character's password or just press [CYAN]ENTER[WHITE] to "
      "abort:");
  setNext(bind(&login::checkPassword));
}

void login::checkPassword() {
  if (input().empty()) {
    needAccount();
    return;
  }
  if (input() == "QUIT") return;
  // Until player files can be loaded every account is one without a file,
  // which reads as bad credentials.
  Respond("[RED]Account or password is incorrect. Please try again.");
  needAccount();
}

}  // namespace tarnhold::driver
