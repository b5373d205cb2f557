/*
 * Writes a generated world to disk: a players directory, world.trj with a grid of locations and
 * two items in each, and config.trj with the port to listen on. Locations are numbered row by row
 * from L0, and the exits, start places and item positions are all worked out from that number, so
 * the same shape gives the same files. WriteWorld returns an empty string on success and otherwise
 * a text saying what failed, stopping at the first failure.
 */
#include "load/world.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tarnhold::load {

namespace {

constexpr std::array<std::string_view, 8> kColours = {"grey",  "red",   "green", "white",
                                                      "black", "brown", "blue",  "yellow"};
constexpr std::array<std::string_view, 8> kNouns = {"pebble", "feather", "button", "acorn",
                                                    "shell",  "key",     "candle", "ribbon"};

}  // namespace

std::string WriteWorld(const std::string& dir, const WorldShape& shape) {
  if (shape.locations < 1) return "a world needs at least one location";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir) / "players", ec);
  if (ec) return dir + ": " + ec.message();

  const long n = shape.locations;
  // The smallest width whose square holds n, so the last row may be short: 10 locations give width
  // 4 and rows of 4, 4 and 2.
  const long width = std::max(1L, static_cast<long>(std::ceil(std::sqrt(static_cast<double>(n)))));
  const long starts = shape.starts <= 0 || shape.starts > n ? n : shape.starts;
  // With n = 10 and 3 starts the step is 3, which makes L0, L3 and L6 start locations. L9 is a
  // multiple too, but the test i / every < starts leaves it out.
  const long every = n / starts;  // a start location every this many

  std::ofstream world(std::filesystem::path(dir) / "world.trj");
  world << fmt::format(
      "// A generated grid of {} locations, {} wide, {} of them start locations,\n"
      "// with two items in each.\n",
      n, width, starts);
  std::string exits;
  for (long i = 0; i < n; ++i) {
    const long x = i % width;
    exits.clear();
    auto exit = [&](std::string_view d, long to) { exits += fmt::format(" {}:L{}", d, to); };
    // Each exit has its opposite in the neighbour, so every move can be walked back. East also
    // checks i + 1 < n because the last row may end before the full width.
    if (i >= width) exit("N", i - width);
    if (x + 1 < width && i + 1 < n) exit("E", i + 1);
    if (i + width < n) exit("S", i + width);
    if (x > 0) exit("W", i - 1);
    const bool start = i % every == 0 && i / every < starts;
    world << fmt::format(
        "Type: {}\nRef: L{}\nName: Field {}\nAliases: FIELD\nExits:{}\n\n"
        "A square of rough grass, marked out by low stone walls, numbered {} on the\n"
        "surveyor's map. Gaps in the walls lead on to the neighbouring squares.\n%%\n",
        start ? "start" : "basic", i, i, exits, i);
  }
  for (long j = 0; j < 2 * n; ++j) {
    // The colour follows j and the noun j / 2, so the two items of a location share a noun and
    // differ in colour: L0 holds a grey pebble and a red pebble.
    const std::string_view colour = kColours[static_cast<std::size_t>(j) % kColours.size()];
    const std::string_view noun = kNouns[static_cast<std::size_t>(j / 2) % kNouns.size()];
    std::string upper(noun);
    // Works for the letters a to z alone, which is all that kNouns contains.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    world << fmt::format(
        "Type: item\nRef: I{}\nName: a {} {}\nAliases: {}\nWeight: {}\nLocation: L{}\n\n"
        "An ordinary {} {}, of no use to anyone but of interest to some.\n%%\n",
        j, colour, noun, upper, 1 + j % 40, j / 2, colour, noun);
  }
  // Closing flushes what is still buffered, so the check after it sees a late write error as well
  // as a failed open.
  world.close();
  if (!world) return dir + "/world.trj: write failed";

  std::ofstream config(std::filesystem::path(dir) / "config.trj");
  config << fmt::format(
      "// The configuration of a generated world.\n"
      "      Listen.Address: 127.0.0.1\n"
      "         Listen.Port: {}\n"
      "    Mem.Profile.Rate: 524288\n"
      "          Stats.Rate: 5m\n"
      "            Data.Dir: .\n"
      "      Account.Id.Min: 10\n"
      "Account.Password.Min: 10\n"
      "    Telnet.Negotiate: on\n"
      "%%\n",
      shape.port);
  config.close();
  if (!config) return dir + "/config.trj: write failed";
  return {};
}

}  // namespace tarnhold::load
