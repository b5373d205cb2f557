/*
 * Tests the world checker in three ways: its Main called in this process, Dot called on zones made
 * by hand, and the built program run through a shell. In the table tests the texts go through
 * World to disk, the fixture's Main runs the checker on that directory, and the report comes back
 * as lines to compare. Expected line numbers are counted from the texts, so adding or removing a
 * line in a shared text such as kBase shifts them. The shell runs show what reaches the real
 * output streams, which the calls in this process cannot, since the fixture captures the log.
 */
#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/log/log.h"

namespace tarnhold::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lines 1 to 16: a start location A and a location B, north and south of
// each other, with every property the server reads.
const std::string kBase =
    "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\n\nA hall.\n%%\n"
    "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n";

// A complete item record of the given location line.
std::string lamp(const std::string& location) {
  return "Type: item\nRef: LAMP\nName: Lamp\nAliases: LAMP\nWeight: 8\n" + location +
         "\n\nA lamp.\n%%\n";
}

// One entry for World to create. The text decides its kind, so an empty regular file cannot be
// asked for.
struct FileText {
  std::string name;
  std::string text;  // empty: a directory of that name instead of a file
};

// A scratch directory, removed with everything in it.
class CheckTest : public ::testing::Test {
 protected:
  CheckTest() {
    // mkdtemp replaces the XXXXXX in the string itself, hence the mutable buffer, and creates a
    // directory under a name not yet in use, so test processes running side by side do not share
    // one. If it fails, dir_ stays empty, which SetUp and the destructor both test for.
    std::string tmpl = (std::filesystem::temp_directory_path() / "check_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~CheckTest() override {
    // With an error code, a file that cannot be removed does not raise an exception, which must
    // not leave a destructor.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // A fatal assertion cannot stand in a constructor, so the failure is reported here, and gtest
  // then skips the test body.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch directory"; }

  // A fresh world directory holding `files`.
  std::string World(const std::vector<FileText>& files) {
    // The counter names the directories world1, world2 and so on, so the cases of one loop do not
    // see each other's files.
    const std::filesystem::path world = dir_ / ("world" + std::to_string(++worlds_));
    std::filesystem::create_directory(world);
    for (const FileText& f : files) {
      if (f.text.empty()) {
        // Creates a single level, so a directory has to be listed before the files in it, as
        // players comes before players/alice.trj. A directory whose name ends in .trj also serves
        // as a world file that cannot be read.
        std::filesystem::create_directory(world / f.name);
      } else {
        // Binary mode keeps line ends as given, CR LF included. The temporary stream closes at the
        // end of the statement, so the text is on disk before the checker reads it.
        std::ofstream(world / f.name, std::ios::binary) << f.text;
      }
    }
    return world.string();
  }

  // What one call gave: the standard output split into lines without their ends, the error output
  // as one string.
  struct Run {
    int status;
    std::vector<std::string> out;
    std::string err;
  };

  // The program's Main on `args`; "$DIR" in its output stands for `dir`.
  static Run Main(std::vector<std::string_view> args, const std::string& dir = {}) {
    std::ostringstream out, err;
    // The qualified name picks the checker's Main; a plain Main would be this function itself.
    const int status = check::Main(args, out, err);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    // getline drops the line ends, and a final newline does not add an empty line, so the expected
    // lists need neither.
    for (std::string line; std::getline(in, line);) {
      // An empty search string is found at position 0 over and over, so without this test the
      // inner loop would not end.
      if (!dir.empty()) {
        // Replaces one occurrence after another and ends because "$DIR" does not contain the path
        // itself. A line with "read", the world's path and "/broken.trj" becomes "read
        // $DIR/broken.trj".
        for (std::size_t at; (at = line.find(dir)) != std::string::npos;) {
          line.replace(at, dir.size(), "$DIR");
        }
      }
      lines.push_back(line);
    }
    return {status, lines, err.str()};
  }

  std::filesystem::path dir_;
  int worlds_ = 0;
  // As a member it is in place before the test body starts and stays until the body is done, so
  // each run of the checker in between is covered.
  log::CaptureForTesting quiet_;  // the loader logs as it loads
};

TEST_F(CheckTest, ReportsEachKindOfProblem) {
  // Two rules behind the cases are easy to miss. A record without a ref is named by its position
  // counted from 0: A and B are 0 and 1, so the rock becomes REC2 and collides with the pebble's
  // own ref. And case matters in Exits but not in OneWay: "u:B" is an error, while "OneWay: d"
  // marks exit D.
  struct {
    std::string name;
    // Written in the order given, which need not be the order of the report: the last case lists
    // b.trj first and expects the problems of a.trj first.
    std::vector<FileText> files;
    std::vector<std::string> want;
    // 1 as soon as one line is an error; 0 for an empty report or one of notes, such as a world
    // without a start location.
    int status;
  } cases[] = {
      {"a clean world", {{"zone.trj", kBase}}, {}, 0},
      {"config.trj is not loaded",
       {{"config.trj", "Type: gizmo\n%%\n"}, {"zone.trj", kBase}},
       {},
       0},
      {"a record without a type",
       {{"zone.trj", kBase + "// stray\nName: Stray\n%%\n"}},
       {"zone.trj:18: error: record without a type: the loader skips it"},
       1},
      {"a record with an empty type",
       {{"zone.trj", kBase + "Name: Stray\nType:\n%%\n"}},
       {"zone.trj:18: error: record with an empty type: the loader skips it"},
       1},
      {"a record of an unknown type",
       {{"zone.trj", kBase + "Name: Stray\nType: gizmo\n%%\n"}},
       {"zone.trj:18: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START THING): "
        "the loader skips the record"},
       1},
      {"a ref given twice, in another case",
       {{"zone.trj",
         kBase + "Type: basic\nRef: b\nName: Copy\nAliases: COPY\nExits: S:A\n\nCopy.\n%%\n"}},
       {"zone.trj:18: error: duplicate ref \"B\" (first at line 10): only this later record is "
        "kept"},
       1},
      {"a ref that collides with one made from a position",
       {{"zone.trj", kBase +
                         "Type: thing\nName: Rock\nAliases: ROCK\n\nA rock.\n%%\n"
                         "Type: thing\nRef: REC2\nName: Pebble\nAliases: PEBBLE\n\nSmall.\n%%\n"}},
       {"zone.trj:17: error: missing property \"ref\" (defaults to an empty string): the record "
        "is known as \"REC2\"",
        "zone.trj:24: error: duplicate ref \"REC2\" (first at line 17, from that record's "
        "position): only this later record is kept"},
       1},
      {"properties the loader defaults",
       {{"zone.trj", kBase + "Type: basic\nRef: C\nName: Cupboard\n%%\n"}},
       {"zone.trj:17: error: no free-text block: the description defaults to an empty string",
        "zone.trj:17: error: missing property \"aliases\" (defaults to an empty list)",
        "zone.trj:17: error: missing property \"exits\" (defaults to an empty pair list)",
        "zone.trj:17: note: \"Cupboard\" (C) cannot be reached from any start location"},
       1},
      {"an item without weight, reported once although it is copied",
       {{"zone.trj",
         kBase + "Type: item\nRef: CUP\nName: Cup\nAliases: CUP\nLocation: A B\n\nA cup.\n%%\n"}},
       {"zone.trj:17: error: missing property \"weight\" (defaults to zero)"},
       1},
      {"a value that does not convert",
       {{"zone.trj",
         kBase + "Type: item\nRef: ANVIL\nName: Anvil\nAliases: ANVIL\nLocation: A\nWeight: heavy\n"
                 "\nAn anvil.\n%%\n"}},
       {"zone.trj:22: error: property \"weight\" is not an integer: \"heavy\" (defaults to zero)"},
       1},
      {"invalid pairs, once per property",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B This is\n not\n\n"
         "A hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: invalid pairs in \"exits\", ignored: \"This\", \"is\", \"not\""},
       1},
      {"an exit whose direction is none of the ten",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B X:B\n\nA hall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit direction \"X\" is not one of N NE E SE S SW W NW U D: the exit "
        "to \"B\" is skipped"},
       1},
      {"an exit whose direction is in lower case",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B u:B\n\nA hall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit direction \"u\" is not upper case (U): the exit to \"B\" is "
        "skipped"},
       1},
      {"an exit whose ref is in lower case",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B U:b\n\nA hall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit U leads to \"b\", which is not upper case (B): the exit is "
        "skipped"},
       1},
      {"an exit to a ref of no record",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B u:ATTIC\n\nHall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit direction \"u\" is not upper case (U): the exit to \"ATTIC\" is "
        "skipped",
        "zone.trj:5: error: exit \"u\" leads to \"ATTIC\", which is no ref of this file: the exit "
        "is skipped"},
       1},
      {"an exit to a ref of another file",
       {{"attic.trj",
         "Type: start\nRef: ATTIC\nName: Attic\nAliases: ATTIC\nExits:\n\nDust.\n%%\n"},
        {"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B U:ATTIC\n\nHall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit U leads to \"ATTIC\", which is no ref of this file: the exit is "
        "skipped (\"ATTIC\" is a ref of attic.trj, but refs reach only their own file)"},
       1},
      {"an exit to something that is no location",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B U:LAMP\n\nHall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n" +
             lamp("Location: A")}},
       {"zone.trj:5: error: exit U leads to \"LAMP\", which is not a location but of type ITEM: "
        "the exit is skipped"},
       1},
      {"two exits the same way",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:A N:B\n\nA hall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:5: error: exit N to \"B\" replaces the earlier exit N to \"A\""},
       1},
      {"an item location of no record",
       {{"zone.trj", kBase + lamp("Location: A cellar")}},
       {"zone.trj:22: error: item \"Lamp\" cannot be placed in \"CELLAR\", which is no ref of this "
        "file"},
       1},
      {"an item location that is no inventory",
       {{"zone.trj",
         kBase + lamp("Location: A") +
             "Type: item\nRef: WICK\nName: Wick\nAliases: WICK\nWeight: 1\nLocation: LAMP\n\nA "
             "wick.\n%%\n"}},
       {"zone.trj:31: error: item \"Wick\" cannot be placed in \"LAMP\", which is not an "
        "inventory but of type ITEM"},
       1},
      {"an item placed nowhere",
       {{"zone.trj", kBase + lamp("Location:")}},
       {"zone.trj:22: error: item \"Lamp\" is placed nowhere: its location is empty"},
       1},
      {"an item without a location",
       {{"zone.trj", kBase + lamp("")}},
       {"zone.trj:17: error: missing property \"location\" (defaults to an empty list)"},
       1},
      {"no start location",
       {{"zone.trj",
         "Type: basic\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\n\nA hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"$DIR: note: no start location in any world file: players cannot enter the world"},
       0},
      {"a location no start reaches, its one-way exit marked",
       {{"zone.trj",
         kBase + "Type: basic\nRef: C\nName: Cellar\nAliases: CELLAR\nExits: U:B\nOneWay: U\n\n"
                 "Dark.\n%%\n"}},
       {"zone.trj:17: note: \"Cellar\" (C) cannot be reached from any start location"},
       0},
      {"a file without a start location",
       {{"zone.trj", kBase},
        {"zz.trj",
         "Type: basic\nRef: C\nName: Cellar\nAliases: CELLAR\nExits: U:C\n\nDark.\n%%\n"}},
       {"zz.trj:1: note: no location of this file can be reached: it has no start location, and "
        "exits cannot lead in from other files"},
       0},
      {"an exit without a way back",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B D:C\n\nA hall.\n"
         "%%\nType: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"
         "Type: basic\nRef: C\nName: Pit\nAliases: PIT\nExits:\n\nA pit.\n%%\n"}},
       {"zone.trj:5: note: exit D to \"Pit\" (C) has no way back (list D under OneWay if that is "
        "meant)"},
       0},
      {"an exit without a way back, meant so",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B D:C\nOneWay: d\n"
         "\nA hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"
         "Type: basic\nRef: C\nName: Pit\nAliases: PIT\nExits:\n\nA pit.\n%%\n"}},
       {},
       0},
      {"OneWay that names no exit",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\nOneWay: W\n\n"
         "A hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:6: error: OneWay W names no exit of this location"},
       1},
      {"OneWay that names no direction",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\nOneWay: aft\n\n"
         "A hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:6: error: OneWay \"AFT\" is not one of N NE E SE S SW W NW U D"},
       1},
      {"OneWay on an exit that has a way back",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\nOneWay: N\n\n"
         "A hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:6: error: OneWay N marks the exit to \"Yard\" (B), which has a way back"},
       1},
      {"a file that cannot be read",
       {{"broken.trj", ""}, {"zone.trj", kBase}},
       {"broken.trj: error: the loader skips this file: read $DIR/broken.trj: Is a directory"},
       1},
      {"problems in file order, then line order",
       {{"b.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:A\n%%\n"
         "Type: gizmo\n%%\nName: x\n%%\n"},
        {"a.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:A\n\nA hall.\n%%\n"
         "Type: gizmo\n%%\n"}},
       {"a.trj:9: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START THING): "
        "the loader skips the record",
        "b.trj:1: error: no free-text block: the description defaults to an empty string",
        "b.trj:7: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START THING): "
        "the loader skips the record",
        "b.trj:9: error: record without a type: the loader skips it"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string world = World(c.files);
    // The argument is a view of the local string, which outlives the call. The path is also passed
    // as dir because the scratch name differs from run to run and could not be written into the
    // table.
    const Run run = Main({world}, world);
    EXPECT_EQ(run.out, c.want);
    EXPECT_EQ(run.status, c.status);
    // In a plain run the problems belong on standard output, so the error output stays empty even
    // when the status is 1.
    EXPECT_EQ(run.err, "");
  }
}

// The known lists of the location types and of items.
constexpr std::string_view kLocationKnown = "(known: aliases exits name oneway ref type)";
// Both lists are in alphabetical order, as the report prints them, so a property added to a type
// has to go into its place here too. They are string views, which + does not join to a string, so
// the table wraps them in std::string.
constexpr std::string_view kItemKnown = "(known: aliases location name ref type weight)";

// Covers lines that end up as free text or under a property nobody reads. A line that continues a
// value must not look like a property: in the table above " not" still belongs to Exits, whereas "
// S:B" here names a property S and its exit is lost.
TEST_F(CheckTest, ReportsHeaderLinesTheLoaderNeverReads) {
  // The follow-up error at the exit, shared by the two cases in which record C gets lost.
  const std::string lost =
      "exit D leads to \"C\", which is no ref of this file: the exit is skipped";
  const std::string cellarFrom =
      "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B D:C\n"
      "\nA hall.\n%%\n"
      "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\n"
      "A yard.\n%%\n";
  struct {
    std::string name;
    std::vector<FileText> files;
    // There is no status beside it, as the loop derives that from these lines.
    std::vector<std::string> want;
  } cases[] = {
      {"a blank line after %% loses the record",
       {{"zone.trj", cellarFrom + "\nType: basic\nRef: C\nName: Cellar\nAliases: CELLAR\n"
                                  "Exits: U:A\n\nDark.\n%%\n"}},
       {"zone.trj:5: error: " + lost,
        "zone.trj:18: error: record without a type: the loader skips it",
        "zone.trj:18: error: free text starts with a property line (\"Type: basic\"), which the "
        "loader takes as text: the blank line at 17 opened the free text; remove it"}},
      {"blank lines and comments before the lost header, CR LF line ends",
       {{"zone.trj", cellarFrom + "\r\n// The cellar\r\n\r\n  Ref: C\r\nType: basic\r\n"
                                  "Name: Cellar\r\n%%\r\n"}},
       {"zone.trj:5: error: " + lost,
        "zone.trj:18: error: record without a type: the loader skips it",
        "zone.trj:20: error: free text starts with a property line (\"Ref: C\"), which the "
        "loader takes as text: the blank lines at 17 and 19 opened the free text; remove them"}},
      {"a blank line among the header lines of a record",
       {{"zone.trj", kBase + "Type: basic\nRef: C\nName: Cellar\n\nAliases: CELLAR\nExits: U:A\n"
                             "\nDark.\n%%\n"}},
       {"zone.trj:17: error: missing property \"aliases\" (defaults to an empty list)",
        "zone.trj:17: error: missing property \"exits\" (defaults to an empty pair list)",
        "zone.trj:17: note: \"Cellar\" (C) cannot be reached from any start location",
        "zone.trj:21: error: free text starts with a property line (\"Aliases: CELLAR\"), which "
        "the loader takes as text: the blank line at 20 opened the free text; remove it"}},
      {"free text that starts with a property of another type",
       {{"zone.trj", kBase + lamp("Location: A\n\nWeight: 8")}},
       {"zone.trj:24: error: free text starts with a property line (\"Weight: 8\"), which the "
        "loader takes as text: the blank line at 23 opened the free text; remove it"}},
      {"free text that starts with a word and a colon of no property",
       {{"zone.trj", kBase + lamp("Location: A\n\nNote: it smokes.\n\n// not a comment")}},
       {}},
      {"a pair continuing Exits makes a property of its own",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\n S:B\n\nA hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:6: error: property \"S\" is not read by a record of type START " +
        std::string(kLocationKnown) +
        ": the loader ignores it; to continue \"exits\", write \"Exits:\" again"}},
      {"properties of one type on records of another",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nAliases: HALL\nExits: N:B\nWeight: 3\n\nA hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\nlocation: A\n\nA "
         "yard.\n%%\n" +
             lamp("Location: A\nOneWay: N\nExits: N:A")}},
       {"zone.trj:6: error: property \"Weight\" is not read by a record of type START " +
            std::string(kLocationKnown) + ": the loader ignores it",
        "zone.trj:15: error: property \"location\" is not read by a record of type BASIC " +
            std::string(kLocationKnown) + ": the loader ignores it",
        "zone.trj:25: error: property \"OneWay\" is not read by a record of type ITEM " +
            std::string(kItemKnown) + ": the loader ignores it",
        "zone.trj:26: error: property \"Exits\" is not read by a record of type ITEM " +
            std::string(kItemKnown) + ": the loader ignores it"}},
      {"a misspelt property, in any case, reported once",
       {{"zone.trj",
         "Type: start\nRef: A\nName: Hall\nALIAS: HALL\nExits: N:B\nalias: ENTRY\n\nA hall.\n%%\n"
         "Type: basic\nRef: B\nName: Yard\nAliases: YARD\nExits: S:A\n\nA yard.\n%%\n"}},
       {"zone.trj:1: error: missing property \"aliases\" (defaults to an empty list)",
        "zone.trj:4: error: property \"ALIAS\" is not read by a record of type START " +
            std::string(kLocationKnown) + ": the loader ignores it"}},
      {"a continuation line before any property",
       {{"zone.trj", " HALL\n" + kBase}},
       {"zone.trj:1: error: continuation line before any property was named: the loader ignores "
        "it"}},
      {"every property of the world's types, and what loading adds",
       {{"zone.trj", kBase + lamp("Location: A B") +
                         "Type: thing\nRef: ROCK\nName: Rock\nAliases: ROCK\n\nA rock.\n%%\n"
                         "Type: mobile\nRef: RAT\nName: Rat\nAliases: RAT\n\nA rat.\n%%\n"}},
       {}},
      {"a record that is skipped is not looked at",
       {{"zone.trj", kBase + "Type: gizmo\nRef: G\nSprockets: 3\n%%\n"}},
       {"zone.trj:17: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START THING): "
        "the loader skips the record"}},
      {"player files are no world data",
       {{"zone.trj", kBase},
        {"players", ""},
        {"players/alice.trj",
         "Type: player\nRef: PLAYER\nAccount: alice\nPassword: x\nSalt: y\nCreated: never\n"
         "Name: Alice\nAliases: ALICE\nColour: on\n%%\n"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string world = World(c.files);
    const Run run = Main({world}, world);
    EXPECT_EQ(run.out, c.want);
    // The colons on both sides match the severity field and not the word inside a message. A case
    // that expects notes alone, or nothing, thus expects status 0.
    const bool errors = std::any_of(c.want.begin(), c.want.end(), [](const std::string& line) {
      return line.find(": error: ") != std::string::npos;
    });
    EXPECT_EQ(run.status, errors ? 1 : 0);
    EXPECT_EQ(run.err, "");
  }
}

// Status 2 means the check could not be carried out, as opposed to 1 for a world with errors. A
// data directory that cannot be opened belongs here, whereas one unreadable file in a readable
// directory gives 1, as the broken.trj case shows.
TEST_F(CheckTest, Arguments) {
  const std::string world = World({{"zone.trj", kBase}});
  // Nothing is created under this path, so opening it has to fail.
  const std::string nowhere = (dir_ / "nowhere").string();
  struct {
    // Views of literals and of the two strings above, which live as long as the table.
    std::vector<std::string_view> args;
    int status;
    // Compared as a prefix, so the usage text that follows "Usage:" can change without touching
    // the table.
    std::string errStart;
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"--dot"}, 2, "tarnhold-check: --dot needs a FILE\nUsage:"},
      {{"--verbose", world}, 2, "tarnhold-check: unknown option --verbose\nUsage:"},
      {{world, world}, 2, "tarnhold-check: more than one DATA_DIR\nUsage:"},
      {{nowhere},
       2,
       "tarnhold-check: cannot read data directory: open " + nowhere +
           ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errStart);
    // Without a dir the paths stay as printed, which the text expected for nowhere relies on.
    const Run run = Main(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.err.starts_with(c.errStart)) << run.err;
    if (c.status == 0) {
      // front on an empty vector is undefined, so the test has to stop here rather than go on.
      ASSERT_FALSE(run.out.empty());
      EXPECT_EQ(run.out.front(), "Usage: tarnhold-check [--dot FILE] [DATA_DIR]");
    } else {
      EXPECT_THAT(run.out, IsEmpty());
    }
  }
}

// A start, a two-way pair and a one-way exit; the gate's name holds quotes
// and a backslash.
const std::string kMap =
    "Type: start\nRef: GATE\nName: The \"Iron\" Gate \\ West\nAliases: GATE\nExits: N:YARD\n\n"
    "A gate.\n%%\n"
    "Type: basic\nRef: YARD\nName: Yard\nAliases: YARD\nExits: S:GATE E:PIT\nOneWay: E\n\n"
    "A yard.\n%%\n"
    "Type: basic\nRef: PIT\nName: Pit\nAliases: PIT\nExits:\n\nA pit.\n%%\n";

// The map of kMap. A start location gets a double border; the exits N and S between gate and yard
// share one edge with a label at either end; exit E, listed under OneWay, is a dashed arrow. Node
// names carry the file name, because a ref counts within its own file and two files may use the
// same one. Escapes are doubled here: the name's quote is written as a backslash and a quote in
// the DOT file, and C++ needs both escaped again.
const std::string kMapDot =
    "digraph tarnhold {\n"
    "  node [shape=box];\n"
    "  subgraph cluster_0 {\n"
    "    label=\"map.trj\";\n"
    "    \"map.trj/GATE\" [label=\"The \\\"Iron\\\" Gate \\\\ West\", peripheries=2];\n"
    "    \"map.trj/YARD\" [label=\"Yard\"];\n"
    "    \"map.trj/PIT\" [label=\"Pit\"];\n"
    "    \"map.trj/GATE\" -> \"map.trj/YARD\" [dir=both, taillabel=\"N\", headlabel=\"S\"];\n"
    "    \"map.trj/YARD\" -> \"map.trj/PIT\" [label=\"E\", style=dashed];\n"
    "  }\n"
    "}\n";

TEST_F(CheckTest, DotMap) {
  const std::string world = World({{"map.trj", kMap}});
  const std::string file = (dir_ / "map.dot").string();
  Run run = Main({"--dot", file, world});
  EXPECT_EQ(run.status, 0);
  // The map went to the file and the world has no problems, so nothing is left to print.
  EXPECT_THAT(run.out, IsEmpty());
  std::ifstream in(file);
  // These iterators copy every character, blanks and newlines included; the empty braces make the
  // end iterator.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kMapDot);

  // To standard output, with the problems on standard error.
  const std::string faulty = World({{"map.trj", kMap + "Type: gizmo\n%%\n"}});
  // The checker is called directly, since the fixture's Main would split the map into lines and
  // the exact text is wanted here.
  std::ostringstream out, err;
  EXPECT_EQ(check::Main(std::vector<std::string_view>{"--dot", "-", faulty}, out, err), 1);
  EXPECT_EQ(out.str(), kMapDot);
  EXPECT_EQ(err.str(),
            "map.trj:26: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START "
            "THING): the loader skips the record\n");
}

// Calls Dot on places built in memory, so it needs neither files nor the fixture.
TEST(Dot, EdgesBetweenTwoPlacesAndNamesThatNeedEscaping) {
  // Directions are given by number in the order N NE E SE S SW W NW U D, from 0 for N to 9 for D;
  // 2 and 6 are thus E and W, 8 is U.
  const auto place = [](std::string ref, std::string name,
                        std::vector<std::pair<int, std::string>> exits) {
    Place p;
    p.ref = std::move(ref);
    p.name = std::move(name);
    // The number is used as an index and must lie in 0 to 9. The vector was passed by value, so
    // moving the refs out of it leaves the caller's data alone. A direction not listed keeps an
    // empty ref and draws no edge.
    for (auto& [d, to] : exits) p.exits[static_cast<std::size_t>(d)] = std::move(to);
    return p;
  };
  // Two exits each way between A and B: the opposite ones pair up (E with
  // W), then the rest (N with U); a loop; an unnamed place shows its ref.
  const Zone zone{"a\"b.trj",
                  {place("A", "back\\slash", {{0, "B"}, {2, "B"}, {9, "A"}}),
                   place("B", "", {{6, "A"}, {8, "A"}})}};
  // Edges appear in the order of A's directions, N, E, D, although E with W is matched before N
  // with U. B adds no edges, as both its exits are already drawn from A's side. The loop gives one
  // edge with one label, solid because it is not marked as one-way, and neither place is a start,
  // so there is no double border.
  EXPECT_EQ(
      Dot(std::vector<Zone>{zone}),
      "digraph tarnhold {\n"
      "  node [shape=box];\n"
      "  subgraph cluster_0 {\n"
      "    label=\"a\\\"b.trj\";\n"
      "    \"a\\\"b.trj/A\" [label=\"back\\\\slash\"];\n"
      "    \"a\\\"b.trj/B\" [label=\"B\"];\n"
      "    \"a\\\"b.trj/A\" -> \"a\\\"b.trj/B\" [dir=both, taillabel=\"N\", headlabel=\"U\"];\n"
      "    \"a\\\"b.trj/A\" -> \"a\\\"b.trj/B\" [dir=both, taillabel=\"E\", headlabel=\"W\"];\n"
      "    \"a\\\"b.trj/A\" -> \"a\\\"b.trj/A\" [label=\"D\"];\n"
      "  }\n"
      "}\n");
}

// The program itself, as a world builder runs it.
struct ProgramRun {
  // The exit status, or -1 if the command did not exit normally; no test expects -1, so that case
  // fails.
  int status;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::string& args, const std::filesystem::path& scratch) {
  // Both names are fixed, so a second run overwrites the files; the result therefore carries their
  // contents. They lie beside the world directories and not in them, so the checker does not come
  // across them.
  const std::string out = (scratch / "stdout").string();
  const std::string err = (scratch / "stderr").string();
  // Single quotes keep the shell from splitting the paths at blanks. args is inserted as it
  // stands, so a caller puts quotes around its own paths.
  const std::string command =
      std::string("'") + TARNHOLD_CHECK_BINARY + "' " + args + " >'" + out + "' 2>'" + err + "'";
  // system returns once the command has ended, so both files are complete when they are read. Its
  // value is a wait status, from which the exit status still has to be extracted.
  const int raw = std::system(command.c_str());
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// In the tests above the fixture captures the log; that capture does not reach into a separate
// process, so here a log line on either stream would show up.
TEST_F(CheckTest, ProgramPrintsOnlyItsReport) {
  const std::string world = World({{"zone.trj", kBase + "Type: gizmo\n%%\n"}});
  ProgramRun run = RunProgram("'" + world + "'", dir_);
  EXPECT_EQ(run.status, 1);
  // Compared as raw text, so the newline at the end counts too, which the split lines of the
  // fixture's Main do not show.
  EXPECT_EQ(run.out,
            "zone.trj:17: error: unknown type \"GIZMO\" (known: BASIC ITEM MOBILE PLAYER START "
            "THING): the loader skips the record\n");
  EXPECT_EQ(run.err, "");  // not a line of the server's log

  // The directory does not exist: the report stays empty, and the reason goes to the error output
  // with status 2.
  run = RunProgram("'" + (dir_ / "nowhere").string() + "'", dir_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tarnhold-check: cannot read data directory: open " +
                         (dir_ / "nowhere").string() + ": No such file or directory\n");
}

// Runs on the world in the source tree, so an edit to those files can fail this test. The empty
// output rules out notes as well, although notes alone would leave the status at 0.
TEST_F(CheckTest, BundledWorldIsClean) {
  // The macro has to be a string literal, as it is joined with its neighbours at compile time.
  const ProgramRun run = RunProgram("'" TARNHOLD_SOURCE_DIR "/data'", dir_);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Checked last, so that a failure shows the reported problems before the bare status.
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace tarnhold::check
