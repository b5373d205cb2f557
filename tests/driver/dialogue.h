#pragma once

// Test doubles for driving whole dialogues through Driver::Process: a
// sender that records every message, a connection that logs out when it
// goes away (as the client does), the dialogue's texts, and helpers that
// create an account or bring a connection to the main menu.
//
// Each test binary that includes this gets a fresh temporary data directory
// with an empty "players" subdirectory, and minimum lengths of 10.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "support/dialogue_texts.h"
#include "support/recording_sender.h"
#include "utils/log/log.h"
#include "utils/sender/sender.h"

namespace tarnhold::driver::dialogue {

// The dialogue's texts (kept in support/dialogue_texts.h).
using fixture::kAccountQuestion;
using fixture::kAlreadyLoggedIn;
using fixture::kBanner;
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

// The texts joined as the driver joins the responses of one line.
std::string join(std::initializer_list<std::string_view> parts);

// Records every Send (format as given, number of values, formatted text)
// and every Echo.
using recordingSender = fixture::RecordingSender;

// One connection's driver, logged out when the connection goes away.
struct connection {
  explicit connection(std::string name = "peer")
      : sender(std::make_shared<recordingSender>(std::move(name))), driver(Driver::New(sender)) {}
  ~connection() { driver->Logout(); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Processes `line`; returns the text of every message it caused.
  std::vector<std::string> type(const std::string& line);
  // Processes every line; returns the messages of the last.
  std::vector<std::string> typeAll(const std::vector<std::string>& lines);

  std::shared_ptr<recordingSender> sender;
  std::unique_ptr<Driver> driver;
};

// An account ID not used before in this run, so that every test has an
// account of its own.
std::string uniqueAccountId();

// Goes through account creation on `c` from the login's first question;
// returns the messages of the final (gender) line.
std::vector<std::string> createAccount(connection& c, const std::string& id,
                                       const std::string& password, const std::string& name,
                                       const std::string& gender = "m");

// A new account, created on a connection that has gone away again.
void makeAccount(const std::string& id, const std::string& password, const std::string& name);

// A connection in the main menu, logged in to a new account whose player is
// called `name`.
std::unique_ptr<connection> inMenu(const std::string& peer, const std::string& name);

// The captured log less the lines that loading a player file writes, which
// the dialogue itself does not control.
std::vector<std::string> dialogueLog(const log::CaptureForTesting& logs);

// The player file of the account with ID `id`.
std::string playerFile(const std::string& id);

}  // namespace tarnhold::driver::dialogue
