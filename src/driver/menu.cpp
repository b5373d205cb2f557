#include "driver/menu.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "entities/location/location.h"

namespace tarnhold::driver {

namespace {

// The option number of a menu answer: an optional "+" or "-" and decimal
// digits, nothing else. Any other text, and a number too large to hold,
// gives 0, which is no option.
long long optionNumber(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return 0;
  }
  // from_chars takes a "-" but not a "+".
  if (s.front() == '+') s.remove_prefix(1);
  long long n = 0;
  const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return n;
}

}  // namespace

Driver::Step Driver::newMenu() {
  auto m = std::make_shared<driver::menu>(*this);
  m->needOption();
  return next_;
}

void menu::needOption() {
  Respond(
      "\n[WHITE]Please select one of the following options:\n\n"
      "    [GREEN]1[WHITE] - Enter the game\n"
      "    [GREEN]2[WHITE] - Read latest news\n"
      "    [GREEN]3[WHITE] - Quit\n");
  setNext(bind(&menu::checkOption));
}

void menu::checkOption() {
  switch (optionNumber(input())) {
    case 1:
      if (location::StartCount() == 0) {
        Respond(
            "[RED]There is nowhere to start in this world. Please contact the "
            "MUD Admin staff.");
        needOption();
        return;
      }
      setNext(newGame());
      return;
    case 2:
      Respond("[YELLOW]Latest news is - we have no news...");
      needOption();
      return;
    case 3:
      setNext(nullptr);
      return;
    case 42:
      Respond(
          "[YELLOW]You have found a backdoor! Unfortunatly someone has locked "
          "it ;)");
      needOption();
      return;
    default:
      Respond("[RED]Invalid option selected.");
      needOption();
      return;
  }
}

}  // namespace tarnhold::driver
