// Checks the bundled world files: they load cleanly, and every exit and
// every item placement names a location of its own file. The loader skips an
// unresolved exit without a word, so the exits are checked here against the
// records themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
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
  std::vector<recordjar::Pair> exits;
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

  log::CaptureForTesting quiet;  // missing refs and the like are fine here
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
        Location l{d.Keyword("ref"), type == "START", d.PairList("exits")};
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

TEST(WorldData, LoadsWithoutProblems) {
  std::vector<std::string> lines;
  {
    log::CaptureForTesting capture;
    recordjar::LoadDir(kDataDir);
    lines = capture.Lines();
  }
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const char* problem : {"Cannot add", "Error unmarshaling", "Failed",
                                "Warning, overwriting ref", "Ignoring invalid pair"}) {
      EXPECT_FALSE(line.starts_with(problem)) << line;
    }
  }
  int starts = 0;
  for (const auto& zone : ReadZones()) {
    for (const auto& [ref, l] : zone.locations) starts += l.start ? 1 : 0;
  }
  EXPECT_EQ(location::StartCount(), starts);
}

TEST(WorldData, ExitsLeadToLocationsOfTheSameFile) {
  std::set<int> directions;
  int oneWay = 0;
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    for (const auto& [ref, l] : zone.locations) {
      SCOPED_TRACE(ref);
      EXPECT_FALSE(l.exits.empty()) << "no way out";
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
        if (std::none_of(back.begin(), back.end(),
                         [&](const recordjar::Pair& p) { return p.second == ref; })) {
          ++oneWay;
        }
      }
    }
  }
  EXPECT_EQ(directions, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_GE(oneWay, 1);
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

TEST(WorldData, EveryPlaceIsReachableAndNoneIsATrap) {
  for (const auto& zone : ReadZones()) {
    SCOPED_TRACE(zone.file);
    std::set<std::string> fromStarts;
    for (const auto& [ref, l] : zone.locations) {
      if (l.start) fromStarts.merge(Reachable(zone, ref));
    }
    for (const auto& [ref, l] : zone.locations) {
      SCOPED_TRACE(ref);
      EXPECT_EQ(fromStarts.count(ref), 1u) << "cannot be reached from a start location";
      const std::set<std::string> onward = Reachable(zone, ref);
      EXPECT_TRUE(std::any_of(onward.begin(), onward.end(), [&](const std::string& r) {
        const auto it = zone.locations.find(r);
        return it != zone.locations.end() && it->second.start;
      })) << "no way back to a start location";
    }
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
  const std::vector<Zone> zones = ReadZones();
  EXPECT_GE(zones.size(), 2u);
  std::size_t locations = 0;
  int starts = 0;
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.file);
    locations += zone.locations.size();
    const auto here = std::count_if(zone.locations.begin(), zone.locations.end(),
                                    [](const auto& entry) { return entry.second.start; });
    EXPECT_GE(here, 1) << "no start location";
    starts += static_cast<int>(here);
  }
  EXPECT_GE(locations, 24u);
  EXPECT_GE(starts, 3);
}

}  // namespace
}  // namespace tarnhold
