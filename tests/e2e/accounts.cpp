/*
 * Prepares accounts and drives the server's dialogue over a Connection, one line sent and one
 * reply read at a time. Replies are compared whole and mismatches are non-fatal, so the caller
 * goes on and must look at the results itself.
 */
#include "e2e/accounts.h"

#include <gtest/gtest.h>

namespace tarnhold::e2e {

void AddPlayers(ServerOptions& options, const std::vector<Account>& accounts) {
  for (const Account& a : accounts) {
    PlayerFile f = MakePlayerFile(a.id, a.password, a.name, a.gender);
    // Files are keyed by path, so a later account with the same path replaces the earlier one.
    options.files[f.path] = std::move(f.content);
  }
}

bool Play(Connection& c, const std::vector<Step>& steps, Millis timeout) {
  bool all = true;
  for (const Step& s : steps) {
    SCOPED_TRACE("sent \"" + Printable(s.send) + "\"");
    c.Send(s.send + "\n", timeout);
    const std::string got = Next(c, timeout);
    EXPECT_EQ(got, s.want);
    // A mismatch does not stop the loop: the remaining lines are still sent, and the result stays
    // false.
    all = all && got == s.want;
  }
  return all;
}

std::vector<Step> CreationSteps(const Account& a, int idMin, int passwordMin) {
  return {
      {"", Wire(Join({IdExplanation(idMin), kNewAccount}))},
      {a.id, Wire(Join({PasswordExplanation(passwordMin), kNewPassword}))},
      {a.password, Wire(kVerify)},
      {a.password, Wire(Join({kNameExplanation, kNameQuestion}))},
      {a.name, Wire(kGenderQuestion)},
      {a.gender, Wire(kMenu)},
  };
}

bool CreateAccount(Connection& c, const Account& a, int idMin, int passwordMin) {
  SCOPED_TRACE("creating " + a.id);
  return Play(c, CreationSteps(a, idMin, passwordMin));
}

Connection Login(int port, std::string_view account, std::string_view password,
                 std::string_view name, Millis timeout, int receiveBuffer) {
  Connection c(port, timeout, receiveBuffer);
  (void)Next(c, timeout);  // the banner and the account question
  c.Send(std::string(account) + "\n", timeout);
  EXPECT_EQ(Next(c, timeout), Wire(kPasswordQuestion)) << "account " << account;
  c.Send(std::string(password) + "\n", timeout);
  // The connection is returned even if this fails, so it may not be at the menu.
  EXPECT_EQ(Next(c, timeout), Greeting(name)) << "account " << account;
  return c;
}

Connection Login(int port, const Account& a, Millis timeout, int receiveBuffer) {
  return Login(port, a.id, a.password, a.name, timeout, receiveBuffer);
}

std::string EnterGame(Connection& c, Millis timeout) {
  // Nothing is asserted about the arrival here; the caller has to check the returned text.
  c.Send("1\n", timeout);
  return Next(c, timeout);
}

void Leave(Connection& c, Millis timeout) {
  c.Send("3\n", timeout);
  // Comparing everything read with the goodbye also fails if other output comes before it.
  EXPECT_EQ(c.ReadUntil(kWireByeBye, timeout), kWireByeBye);
  EXPECT_TRUE(c.WaitClosed(timeout));
}

}  // namespace tarnhold::e2e
