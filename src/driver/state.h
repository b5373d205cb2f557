#pragma once

// The common part of the dialogue's state records (login, account, menu,
// game): each is bound to one driver and offers the driver's operations as
// its own, so that a step can call Respond or login directly.
//
// A record lives as long as a step bound to it is in the driver's next step
// or running: bind hands out steps that share ownership of the record.
//
// Thread safety: used only by the driver's connection thread.

#include <memory>
#include <string>
#include <utility>

#include "driver/driver.h"

namespace tarnhold::driver {

template <typename Record>
class state : public std::enable_shared_from_this<Record> {
 public:
  explicit state(Driver& d) : d_(d) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;

  [[nodiscard]] bool IsQuitting() const { return d_.IsQuitting(); }
  void Logout() { d_.Logout(); }
  void Process(std::string input) { d_.Process(std::move(input)); }
  void Respond(std::string format, format::Values any = {}) {
    d_.Respond(std::move(format), std::move(any));
  }
  void hideInput() { d_.hideInput(); }
  Error login() { return d_.login(); }
  Driver::Step newAccount() { return d_.newAccount(); }
  Driver::Step newGame() { return d_.newGame(); }
  Driver::Step newLogin() { return d_.newLogin(); }
  Driver::Step newMenu() { return d_.newMenu(); }

  [[nodiscard]] const std::string& input() const { return d_.input(); }
  [[nodiscard]] const std::string& account() const { return d_.account(); }
  [[nodiscard]] std::string peer() const { return d_.peer(); }
  void setAccount(std::string digest) { d_.setAccount(std::move(digest)); }
  void setNext(Driver::Step step) { d_.setNext(std::move(step)); }
  [[nodiscard]] const std::shared_ptr<player::Player>& player() const { return d_.player(); }
  void setPlayer(std::shared_ptr<player::Player> p) { d_.setPlayer(std::move(p)); }

  // A step that runs `fn` on this record.
  // REQUIRES: the record is owned by a shared_ptr.
  [[nodiscard]] Driver::Step bind(void (Record::*fn)()) {
    return [self = this->shared_from_this(), fn] { ((*self).*fn)(); };
  }

 protected:
  ~state() = default;

 private:
  Driver& d_;
};

}  // namespace tarnhold::driver
