// Checks the bundled world: it loads without a single complaint in the log,
// every exit and every item placement names a location of its own file,
// every place can be reached from every start location, the exits agree
// with the compass words of the descriptions, and the exits without a way
// back are exactly those that the world marks as one-way. The loader skips
// an unresolved exit without a word, so the exits are checked here against
// the records themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"

namespace tarnhold {
namespace {

const std::string kDataDir = TARNHOLD_SOURCE_DIR "/data";

struct Location {
  std::string ref;
  bool start = false;
  std::string description;
  std::vector<recordjar::Pair> exits;
  std::vector<std::string> oneWay;  // directions, as written
};

struct ItemRecord {
  std::string name;
  std::vector<std::string> locations;
  bool hasWeight = false;
  int weight = 0;
};

struct Zone {
  std::string file;
  std::map<std::string, Location> locations;  // by ref
  std::vector<ItemRecord> items;
};

// Every world file of the data directory, read record by record.
std::vector<Zone> ReadZones() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
    const std::string base = entry.path().filename().string();
    if (entry.is_regular_file() && base.ends_with(".trj") && base != "config.trj") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());

  log::CaptureForTesting quiet;  // the optional OneWay, when absent
  std::vector<Zone> zones;
  for (const auto& path : files) {
    std::ifstream in(path);
    recordjar::ReadResult read = recordjar::Read(in);
    EXPECT_TRUE(read.err.ok()) << path << ": " << read.err.message();
    Zone zone{std::filesystem::path(path).filename().string(), {}, {}};
    for (const auto& r : read.jar) {
      const recordjar::Decoder d(r);
      const std::string type = d.Keyword("type");
      if (type == "BASIC" || type == "START") {
        Location l{d.Keyword("ref"), type == "START", d.String(recordjar::kData),
                   d.PairList("exits"), d.KeywordList("oneway")};
        EXPECT_FALSE(l.ref.empty()) << zone.file << ": a location without a ref";
        EXPECT_TRUE(zone.locations.emplace(l.ref, l).second)
            << zone.file << ": " << l.ref << " twice";
      } else if (type == "ITEM") {
        zone.items.push_back(
            {d.String("name"), d.KeywordList("location"), d.Has("weight"), d.Int("weight")});
      }
    }
    zones.push_back(std::move(zone));
  }
  return zones;
}

// Loading the data directory logs only its progress: no defaulted property,
// no invalid pair, no overwritten ref, no item that cannot be placed.
TEST(WorldData, LoadsWithoutAWarning) {
  std::vector<std::string> lines;
  {
    log::CaptureForTesting capture;
    recordjar::LoadDir(kDataDir);
    lines = capture.Lines();
  }
  ASSERT_FALSE(lines.empty());
  const std::string_view progressLines[] = {
      "Processing data files: ",
      "Ignoring configuration file: config.trj",
      "Loading data file: ",
      "Loaded: ",
      "Init: ",
      "Added ",
  };
  int loaded = 0;
  for (const auto& line : lines) {
    const bool progress =
        std::any_of(std::begin(progressLines), std::end(progressLines),
                    [&](std::string_view prefix) { return line.starts_with(prefix); });
    EXPECT_TRUE(progress) << line;
    if (line.starts_with("Loaded: ")) {
      ++loaded;
      EXPECT_FALSE(line.ends_with("()")) << "a record without a ref: " << line;
    }
  }
  std::size_t records = 0;
  int starts = 0;
  for (const auto& zone : ReadZones()) {
    records += zone.locations.size() + zone.items.size();
    for (const auto& [ref, l] : zone.locations) starts += l.start ? 1 : 0;
  }
  EXPECT_EQ(static_cast<std::size_t>(loaded), records);
  EXPECT_EQ(location::StartCount(), starts);
}

// Two exits that are not one-way, A to B and B back to A, run in opposite
// directions.
int Opposite(int d) {
  if (d == 8) return 9;
  if (d == 9) return 8;
  return (d + 4) % 8;
}

TEST(WorldData, ExitsLeadToLocationsOfTheSameFileAndOneWayIsMarked) {
  std::set<int> directions;
  int oneWay = 0;
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    for (const auto& [ref, l] : zone.locations) {
      SCOPED_TRACE(ref);
      EXPECT_FALSE(l.exits.empty()) << "no way out";
      std::set<std::string> unanswered;
      for (const auto& exit : l.exits) {
        const int d = location::ShortIndex(exit.first);
        EXPECT_GE(d, 0) << "not a direction: " << exit.first;
        directions.insert(d);
        const auto to = zone.locations.find(exit.second);
        if (to == zone.locations.end()) {
          ADD_FAILURE() << exit.first << " leads to " << exit.second
                        << ", which is no location of this file";
          continue;
        }
        const auto& back = to->second.exits;
        const std::string& from = l.ref;
        const auto answer = std::find_if(
            back.begin(), back.end(), [&](const recordjar::Pair& p) { return p.second == from; });
        if (answer == back.end()) {
          unanswered.insert(exit.first);
          continue;
        }
        if (d >= 0) {
          EXPECT_EQ(location::ShortIndex(answer->first), Opposite(d))
              << exit.first << " to " << exit.second << " comes back by " << answer->first;
        }
      }
      const std::set<std::string> marked(l.oneWay.begin(), l.oneWay.end());
      EXPECT_EQ(marked, unanswered) << "the exits marked OneWay are not those without a way back";
      oneWay += static_cast<int>(unanswered.size());
    }
  }
  EXPECT_EQ(directions, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_GE(oneWay, 1);
}

// The compass directions that a description names: "north", "northern",
// "westward" and the like.
std::set<int> CompassWords(std::string_view text) {
  std::set<int> named;
  std::string word;
  const auto take = [&] {
    for (const char* suffix : {"wards", "ward", "ern"}) {
      if (word.size() > std::string_view(suffix).size() && word.ends_with(suffix)) {
        word.resize(word.size() - std::string_view(suffix).size());
        break;
      }
    }
    for (int d = 0; d < 8; ++d) {
      std::string name(location::LongName(static_cast<location::direction>(d)));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == name) named.insert(d);
    }
    word.clear();
  };
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      take();
    }
  }
  take();
  return named;
}

// A road described is a road to take, and a way to take is described: the
// compass directions of a place's exits are those its description names.
TEST(WorldData, DescriptionsNameTheCompassExits) {
  EXPECT_EQ(CompassWords("North, the southern arch; westward and up."), (std::set<int>{0, 4, 6}));
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    for (const auto& [ref, l] : zone.locations) {
      SCOPED_TRACE(ref);
      std::set<int> exits;
      for (const auto& exit : l.exits) {
        const int d = location::ShortIndex(exit.first);
        if (d >= 0 && d < 8) exits.insert(d);
      }
      EXPECT_EQ(CompassWords(l.description), exits) << l.description;
    }
  }
}

// The places reachable from `from` through the exits of its file.
std::set<std::string> Reachable(const Zone& zone, const std::string& from) {
  std::set<std::string> seen = {from};
  std::vector<std::string> todo = {from};
  while (!todo.empty()) {
    const std::string ref = todo.back();
    todo.pop_back();
    const auto it = zone.locations.find(ref);
    if (it == zone.locations.end()) continue;
    for (const auto& exit : it->second.exits) {
      if (seen.insert(exit.second).second) todo.push_back(exit.second);
    }
  }
  return seen;
}

// One connected world: from every start location a player can walk to
// every place of the world, so any two players can meet. Exits reach only
// their own file, so a second file would fail here.
TEST(WorldData, EveryPlaceIsReachableFromEveryStart) {
  std::set<std::string> all;
  std::vector<std::pair<const Zone*, std::string>> starts;
  const std::vector<Zone> zones = ReadZones();
  for (const auto& zone : zones) {
    for (const auto& [ref, l] : zone.locations) {
      all.insert(zone.file + ":" + ref);
      if (l.start) starts.emplace_back(&zone, ref);
    }
  }
  ASSERT_FALSE(starts.empty());
  for (const auto& [zone, start] : starts) {
    SCOPED_TRACE(zone->file + ":" + start);
    std::set<std::string> reached;
    for (const auto& ref : Reachable(*zone, start)) reached.insert(zone->file + ":" + ref);
    std::vector<std::string> missing;
    std::set_difference(all.begin(), all.end(), reached.begin(), reached.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << "cannot be reached: " << ::testing::PrintToString(missing);
  }
}

TEST(WorldData, ItemsLieInLocationsOfTheSameFile) {
  int items = 0;
  int lightest = 1 << 30;
  int heaviest = -1;
  bool inThreePlaces = false;
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    for (const auto& item : zone.items) {
      SCOPED_TRACE(item.name);
      ++items;
      EXPECT_FALSE(item.name.empty());
      EXPECT_TRUE(item.hasWeight);
      lightest = std::min(lightest, item.weight);
      heaviest = std::max(heaviest, item.weight);
      EXPECT_FALSE(item.locations.empty());
      inThreePlaces = inThreePlaces || item.locations.size() >= 3;
      for (const auto& ref : item.locations) {
        EXPECT_EQ(zone.locations.count(ref), 1u) << ref << " is no location of this file";
      }
    }
  }
  EXPECT_GE(items, 15);
  EXPECT_EQ(lightest, 0);
  EXPECT_GE(heaviest, 48);
  EXPECT_TRUE(inThreePlaces);
}

TEST(WorldData, SizeAndStartLocations) {
  std::size_t locations = 0;
  int starts = 0;
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    locations += zone.locations.size();
    starts += static_cast<int>(std::count_if(zone.locations.begin(), zone.locations.end(),
                                             [](const auto& entry) { return entry.second.start; }));
  }
  EXPECT_GE(locations, 24u);
  EXPECT_GE(starts, 3);
}

}  // namespace
}  // namespace tarnhold
