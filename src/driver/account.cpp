/*
 * Leads a new user through a dialogue that ends with a saved, logged-in player and the menu. The
 * steps come in pairs: one prompts and names the handler for the next input, the other checks that
 * input and either prompts again or moves on. Accepted answers stay in the account object between
 * inputs, until create builds the player record from them.
 */
#include "driver/account.h"

#include <chrono>
#include <string_view>

#include "entities/mobile/player/player.h"
#include "entities/mobile/player/player_file.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::driver {

namespace {

constexpr const char* kTooShort =
    "[RED]You only entered %d characters, minimum length is %d characters.";

// True when every code point of `s` is a letter; a byte that is not valid
// UTF-8 is not one.
bool lettersOnly(std::string_view s) {
  // An empty `s` passes, so checkName tests for that first. A space is not a letter, which holds a
  // name to one word.
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeRune(s);
    if (d.invalid()) return false;
    if (!unicode::IsLetter(d.rune)) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

// Whether `s` is shorter than `min` code points.
bool shorterThan(std::string_view s, int min) {
  // Code points are counted, not bytes: "éé" is 2 here but 4 bytes in UTF-8. A length equal to
  // `min` is accepted.
  return static_cast<long long>(unicode::RuneCount(s)) < min;
}

}  // namespace

Driver::Step Driver::newAccount() {
  auto a = std::make_shared<driver::account>(*this);
  Respond(
      "Your account ID can be anything you want: email address, book title, "
      "film title, a quote - anything that you can remember. You can use "
      "upper and lower case characters, numbers and symbols. The only "
      "restriction is it has to be [CYAN]%d[WHITE] characters or more in "
      "length. This is [CYAN]NOT[WHITE] your character's name.\n",
      {config::AccountIdMin});
  a->needAccount();
  return next_;
}

void account::needAccount() {
  Respond("Enter your new account ID:");
  setNext(bind(&account::checkAccount));
}

void account::checkAccount() {
  if (shorterThan(input(), config::AccountIdMin)) {
    Respond(kTooShort, {unicode::RuneCount(input()), config::AccountIdMin});
    needAccount();
    return;
  }
  // The state gets the hash, not the typed ID; create later saves and loads by state::account().
  setAccount(player::HashAccount(input()));
  explainPassword();
}

void account::explainPassword() {
  Respond(
      "Passwords must be at least [CYAN]%d[WHITE] charaters long and may "
      "contain upper and lower case letters, numbers and symbols. Please "
      "[CYAN]DO NOT[WHITE] reuse an existing password from your email, online "
      "banking or any other accounts!\n",
      {config::AccountPasswordMin});
  needPassword();
}

// Retries after a short or mismatched password also come through here, so the input is hidden for
// each attempt.
void account::needPassword() {
  Respond("Enter a password for your account:");
  hideInput();
  setNext(bind(&account::checkPassword));
}

void account::checkPassword() {
  if (shorterThan(input(), config::AccountPasswordMin)) {
    Respond(kTooShort, {unicode::RuneCount(input()), config::AccountPasswordMin});
    needPassword();
    return;
  }
  // Kept as typed, because checkVerify compares against it and create needs the plain text for
  // both HashPassword and Load.
  password_ = input();
  needVerify();
}

void account::needVerify() {
  Respond("Please verify your password by entering it again:");
  hideInput();
  setNext(bind(&account::checkVerify));
}

void account::checkVerify() {
  if (input() != password_) {
    Respond("[RED]Passwords do not match. Please try again.");
    // Goes back to the first entry, not the second, since either of the two may hold the typing
    // mistake.
    needPassword();
    return;
  }
  explainName();
}

void account::explainName() {
  Respond(
      "The name for you character must be a single word. It is prefferable "
      "that you use upper or lower cased characters in the range A to Z "
      "without diacritics as this could make it difficult for others to talk "
      "to and interact with you.\n");
  needName();
}

void account::needName() {
  Respond("Enter a name for your character:");
  setNext(bind(&account::checkName));
}

void account::checkName() {
  // An empty line just repeats the prompt, without an error message.
  if (input().empty()) {
    needName();
    return;
  }
  if (!lettersOnly(input())) {
    Respond(
        "[RED]Names can only contain upper or lower cased letters in the "
        "range A to Z.");
    needName();
    return;
  }
  name_ = input();
  needGender();
}

void account::needGender() {
  Respond(
      "What gender would you like your character to be?\n\n\tF - Female\n\tM - "
      "Male\n");
  setNext(bind(&account::checkGender));
}

void account::checkGender() {
  // Upper-casing makes the answer case-blind: "f" and "Female" both store "female".
  const std::string answer = unicode::ToUpper(input());
  if (answer == "M" || answer == "MALE") {
    gender_ = "male";
  } else if (answer == "F" || answer == "FEMALE") {
    gender_ = "female";
  } else {
    Respond("[RED]Please enter M, F, Male or Female.");
    needGender();
    return;
  }
  create();
}

void account::create() {
  const player::HashResult hashed = player::HashPassword(password_);

  recordjar::Record r;
  // The encoder writes into `r`, so the fields must all be added before Save is given the record.
  const recordjar::Encoder e(r);
  e.Keyword("type", "player");
  e.Keyword("ref", "player");
  e.String("account", state::account());
  e.String("password", hashed.hash);
  e.String("salt", hashed.salt);
  e.String("name", name_);
  e.Keyword("gender", gender_);
  e.Time("created", std::chrono::system_clock::now());

  if (const Error err = player::Save(r)) {
    Respond("[RED]Oops, there was an error creating your account :(");
    TLOG("Error creating account: %s", err);
    // Resumes at the name, not the start: the account hash and password are kept, and create runs
    // again after the gender question.
    needName();
    return;
  }

  player::LoadResult loaded = player::Load(state::account(), password_);
  setPlayer(loaded.player);
  if (loaded.err) {
    Respond("[RED]Oops, there was an error setting up your account :(");
    TLOG("Error setting up account: %s", loaded.err);
    needName();
    return;
  }

  if (const Error err = login()) {
    Respond("[RED]That account is already logged in!");
    TLOG("Error setting up account: %s", err);
    needName();
    return;
  }

  // Reached only when save, load and login have all succeeded; the menu then takes over from this
  // dialogue.
  setNext(newMenu());
}

}  // namespace tarnhold::driver
