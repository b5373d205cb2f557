/*
 * Words a weight in pounds and ounces, giving whole pounds alone from two pounds up.
 */
#include "utils/units/units.h"

namespace tarnhold::units {

namespace {

// The wording of a count of ounces.
std::string ounces(std::int32_t o) {
  if (o == 0) return "nothing";
  if (o == 8) return "half a pound";
  if (o == 16) return "a pound";
  std::int32_t oz = o % 16;
  std::int32_t lb = o / 16;
  // Rounds to the nearest pound, a tie going down: 40 gives 2lb, 41 gives 3lb.
  if (lb > 1 && oz > 8) ++lb;
  std::string out;
  if (lb != 0) {
    out = std::to_string(lb) + "lb";
    if (oz != 0 && lb < 2) out += " and ";
  }
  if (oz != 0 && lb < 2) out += std::to_string(oz) + "oz";
  return out;
}

}  // namespace

std::string Weight::String() const { return ounces(ounces_); }

}  // namespace tarnhold::units
