#pragma once

// The accounts of end-to-end tests and the dialogue steps that make them,
// log them in and take them into the game over TCP: player files for a
// server's directory, the creation of an account through the dialogue,
// login, and entry from the menu. Each step expects the exact reply the
// server sends.
//
// Thread safety: the functions keep no state; each Connection belongs to the
// thread that uses it.

#include <string>
#include <string_view>
#include <vector>

#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {

struct Account {
  std::string id;
  std::string password;
  std::string name;
  // The answer to the gender question; for AddPlayers, as the player file
  // stores it: "male" or "female".
  std::string gender = "male";
};

// Adds to `options` the player file of each of `accounts`, as creating them
// would have written it (see MakePlayerFile).
void AddPlayers(ServerOptions& options, const std::vector<Account>& accounts);

// One line the user types, without its line feed, and the whole reply it
// gets as it arrives.
struct Step {
  std::string send;
  std::string want;
};
// Sends each line and expects its reply, in order; true if each reply was
// the one expected.
bool Play(Connection& c, const std::vector<Step>& steps, Millis timeout = 5s);

// The lines that create `a` through the dialogue, from the account question
// to the menu, and their replies, with `idMin` and `passwordMin` the
// configured minimum lengths: an empty line for a new account, the ID, the
// password twice, the name and the gender.
[[nodiscard]] std::vector<Step> CreationSteps(const Account& a, int idMin = 10,
                                              int passwordMin = 10);
// Plays CreationSteps(a, idMin, passwordMin) on `c`, which has read the
// welcome; `c` is at the menu after it. True if each reply was the one
// expected.
bool CreateAccount(Connection& c, const Account& a, int idMin = 10, int passwordMin = 10);

// Connects, reads the welcome, and logs in with `account` and `password`.
// Fails the test (non-fatally) unless the password question and then the
// greeting for `name` are the replies. `receiveBuffer`, when not 0, is the
// size asked for the connection's receive buffer.
[[nodiscard]] Connection Login(int port, std::string_view account, std::string_view password,
                               std::string_view name, Millis timeout = 5s, int receiveBuffer = 0);
[[nodiscard]] Connection Login(int port, const Account& a, Millis timeout = 5s,
                               int receiveBuffer = 0);

// Chooses menu option 1 on `c`, which is at the menu, and returns the look
// on arrival.
std::string EnterGame(Connection& c, Millis timeout = 5s);
// Chooses menu option 3 on `c`, which is at the menu, and expects the
// goodbye and the end of the connection.
void Leave(Connection& c, Millis timeout = 5s);

}  // namespace tarnhold::e2e
