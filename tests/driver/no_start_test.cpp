// A world without start locations. Kept in a binary of its own: the start
// list is process-wide and only ever grows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "entities/location/location.h"
#include "entities/mobile/player/player.h"

namespace tarnhold::driver {
namespace {

TEST(Menu, EnteringAWorldWithoutStartLocationsStaysInTheMenu) {
  ASSERT_EQ(location::StartCount(), 0);
  auto c = dialogue::inMenu("peer", "Nomad");
  EXPECT_EQ(c->type("1"),
            std::vector<std::string>{dialogue::join(
                {"[RED]There is nowhere to start in this world. Please contact the MUD Admin "
                 "staff.",
                 dialogue::kMenu})});
  EXPECT_EQ(c->driver->player()->Locate(), nullptr);
  EXPECT_EQ(c->type("2"), std::vector<std::string>{dialogue::join(
                              {"[YELLOW]Latest news is - we have no news...", dialogue::kMenu})});
}

}  // namespace
}  // namespace tarnhold::driver
