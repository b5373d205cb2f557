/*
 * Exercises the help book from text to log output. A local helper turns record text into a parsed
 * book and its list of problems, and the tests then check lookup by word, the rendered page and
 * list, the column arithmetic and the verbs without a topic. The last test goes through real files
 * in a scratch folder and through the installed book, which is shared state: it installs a book
 * first, replaces it by loading, and puts an empty one back at the end.
 */
#include "utils/help/help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::help {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of Problem but
// not an unnamed namespace inside it. That is why it stands between the two unnamed blocks; moved
// into one, failures would no longer print as "line: message".
void PrintTo(const Problem& p, std::ostream* os) { *os << p.line << ": " << p.message; }

namespace {

// Reads the records and hands Parse their positions as well, from which the problems get their
// line numbers. A read error is a non-fatal failure, so the caller still receives a result built
// from whatever was read.
ParseResult parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<recordjar::RecordPositions> positions;
  const recordjar::ReadResult read = recordjar::Read(in, positions);
  EXPECT_FALSE(read.err);
  return Parse(read.jar, positions);
}

// Lines 1 to 19: a command with two aliases, a topic with a two-word
// alias-free name, and an operator's topic.
const std::string kBook =
    "Topic: look\nAliases: l GLANCE\nGroup: looking\nSummary: Look about you\n\n"
    "Take in the place.\n%%\n"
    "Topic: get  all\nGroup: things\nSummary: Pick up everything\n\nAll of it.\n%%\n"
    "Topic: memprof\nGroup: operator\nSummary: Dump memory\n\nA heap profile.\n%%\n";

// The second topic of kBook is written with two spaces, "get  all", yet is found and named as "get
// all". The word "get" alone finds nothing, because a lookup needs a whole name or alias and not
// the start of one.
TEST(Help, LookupByNameOrAliasInAnyCase) {
  const ParseResult parsed = parse(kBook);
  ASSERT_THAT(parsed.problems, IsEmpty());
  struct {
    std::vector<std::string> words;
    bool operatorTopics;
    std::string want;  // the topic's name; empty: none
  } cases[] = {
      {{"look"}, false, "look"},
      {{"LOOK"}, false, "look"},
      {{"l"}, false, "look"},
      {{"Glance"}, false, "look"},
      {{"looks"}, false, ""},
      {{"xyzzy"}, false, ""},
      {{}, false, ""},
      // The words joined, then the first alone.
      {{"get", "all"}, false, "get all"},
      {{"GET", "All"}, false, "get all"},
      {{"look", "here"}, false, "look"},
      {{"get"}, false, ""},
      {{"here", "look"}, false, ""},
      // The operators' topics only while their verbs are on.
      {{"memprof"}, false, ""},
      {{"MEMPROF"}, true, "memprof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Topic* t = parsed.book.Lookup(c.words, c.operatorTopics);
    // A null result becomes the empty string, so hits and misses share one comparison and a miss
    // does not dereference null.
    EXPECT_EQ(t == nullptr ? std::string() : t->name, c.want);
  }
}

TEST(Help, PageAndIndex) {
  const ParseResult parsed = parse(
      // Filed out of the list's order: the list goes by group.
      "Topic: quit\nGroup: leaving\nSummary: Leave\n\nGo.\n%%\n"
      "Topic: say\nAliases: '\nGroup: talking\nUsage: say TEXT, ' TEXT\nSummary: Speak\n\n"
      "Speak up.\n\n[YELLOW]Example:[WHITE] ' hi\n\n\nOr shout.\n%%\n"
      "Topic: sneeze\nGroup: talking\nSummary: Sneeze\n\nAtishoo.\n%%\n"
      "Topic: cpustop\nGroup: operator\nSummary: Stop the profile\n\nStops it.\n%%\n");
  ASSERT_THAT(parsed.problems, IsEmpty());
  // Found through its alias, the single quote. The pointer refers into parsed.book, so the parse
  // result has to outlive it.
  const Topic* say = parsed.book.Find("'", false);
  ASSERT_NE(say, nullptr);
  // One blank line is a new line, two leave an empty one.
  EXPECT_EQ(Book::Page(*say),
            "[CYAN]say TEXT, ' TEXT\n[WHITE]Speak up.\n[YELLOW]Example:[WHITE] ' hi\n\nOr shout.");
  // Without a usage: the name and aliases.
  EXPECT_EQ(Book::Page(*parsed.book.Find("QUIT", false)), "[CYAN]quit\n[WHITE]Go.");

  const std::string heading = "[CYAN]What you can do (for more about one, type help and its name):";
  // The widest usage, "say TEXT, ' TEXT", is 16 characters and sets the column for every group.
  // "sneeze" has 6, so 10 spaces of padding and the 2 of the gap come before its summary.
  EXPECT_EQ(parsed.book.Index(false), heading +
                                          "\n[YELLOW]Talking[WHITE]"
                                          "\n  say TEXT, ' TEXT  Speak"
                                          "\n  sneeze            Sneeze"
                                          "\n[YELLOW]Leaving[WHITE]"
                                          "\n  quit              Leave");
  // With operator topics on, their group comes last. "cpustop" has 7 characters and fits the
  // existing column of 16, so the other lines stay exactly as they were.
  EXPECT_EQ(parsed.book.Index(true), heading +
                                         "\n[YELLOW]Talking[WHITE]"
                                         "\n  say TEXT, ' TEXT  Speak"
                                         "\n  sneeze            Sneeze"
                                         "\n[YELLOW]Leaving[WHITE]"
                                         "\n  quit              Leave"
                                         "\n[YELLOW]Operators[WHITE]"
                                         "\n  cpustop           Stop the profile");
}

// Each case appends one record to kBook, whose 19 lines put the new record's first line at 20. A
// missing property is reported at that first line, while a bad property is reported at its own: a
// group on the record's third line gives 22. Some problems drop the topic and others, such as an
// unknown property or a word already taken, keep it, so both the messages and the surviving names
// are compared.
TEST(Help, ProblemsOfTheFile) {
  struct {
    std::string name;
    std::string records;  // after kBook, from line 20
    std::vector<Problem> want;
    std::vector<std::string> topics;  // the names the book then holds
  } cases[] = {
      {"no name",
       "Group: things\nSummary: S\n\nT.\n%%\n",
       {{20, "topic without a name (a Topic line): it is left out"}},
       {"look", "get all", "memprof"}},
      {"no group",
       "Topic: drop\nSummary: S\n\nT.\n%%\n",
       {{20,
         "topic \"drop\" has no group (one of moving looking things talking settings leaving "
         "operator): it is left out"}},
       {"look", "get all", "memprof"}},
      {"an unknown group",
       "Topic: drop\nSummary: S\nGroup: Stuff\n\nT.\n%%\n",
       {{22,
         "topic \"drop\" has the unknown group \"stuff\" (known: moving looking things talking "
         "settings leaving operator): it is left out"}},
       {"look", "get all", "memprof"}},
      {"a group in capitals is known",
       "Topic: drop\nSummary: S\nGroup: THINGS\n\nT.\n%%\n",
       {},
       {"look", "get all", "memprof", "drop"}},
      {"no summary",
       "Topic: drop\nGroup: things\n\nT.\n%%\n",
       {{20, "topic \"drop\" has no summary for the list: it is left out"}},
       {"look", "get all", "memprof"}},
      {"no text",
       "Topic: drop\nGroup: things\nSummary: S\n%%\n",
       {{20, "topic \"drop\" has no text: it is left out"}},
       {"look", "get all", "memprof"}},
      {"blank text",
       "Topic: drop\nGroup: things\nSummary: S\n\n\n\n%%\n",
       {{20, "topic \"drop\" has no text: it is left out"}},
       {"look", "get all", "memprof"}},
      {"an unknown property",
       "Topic: drop\nGroup: things\nAlias: put\nSummary: S\n\nT.\n%%\n",
       {{22,
         "unknown property \"alias\" in topic \"drop\" (known: Topic Aliases Group Usage "
         "Summary): it is ignored"}},
       {"look", "get all", "memprof", "drop"}},
      {"an alias that an earlier topic holds, in another case",
       "Topic: list\nAliases: ls L\nGroup: looking\nSummary: S\n\nT.\n%%\n",
       {{21,
         "\"L\" of topic \"list\" already names topic \"look\" (line 1): help L shows that one"}},
       {"look", "get all", "memprof", "list"}},
      {"a name that an earlier alias holds",
       "Topic: glance\nGroup: looking\nSummary: S\n\nT.\n%%\n",
       {{20,
         "\"glance\" of topic \"glance\" already names topic \"look\" (line 1): help glance shows "
         "that one"}},
       {"look", "get all", "memprof", "glance"}},
      {"an alias that repeats its own name is no clash",
       "Topic: drop\nAliases: DROP\nGroup: things\nSummary: S\n\nT.\n%%\n",
       {},
       {"look", "get all", "memprof", "drop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult parsed = parse(kBook + c.records);
    EXPECT_EQ(parsed.problems, c.want);
    std::vector<std::string> names;
    for (const Topic& t : parsed.book.Topics()) names.push_back(t.name);
    EXPECT_EQ(names, c.topics);
  }
  // The earlier topic keeps the word.
  const ParseResult clash =
      parse(kBook + "Topic: list\nAliases: l\nGroup: looking\nSummary: S\n\nT.\n%%\n");
  // The clash costs the later topic only the disputed word: "l" still leads to "look", while
  // "list" remains reachable by its own name.
  EXPECT_EQ(clash.book.Find("l", false)->name, "look");
  EXPECT_EQ(clash.book.Find("list", false)->name, "list");
}

TEST(Help, UncoveredVerbs) {
  const ParseResult parsed = parse(kBook);
  // MEMPROF counts as covered although its topic is for operators. GET does not, since only "get
  // all" exists, and the repeated WHO is reported once, at its first place.
  EXPECT_THAT(Uncovered(parsed.book, {"LOOK", "L", "MEMPROF", "WHO", "'", "WHO", "GET"}),
              ElementsAre("WHO", "'", "GET"));
}

TEST(Help, IndexLineWidth) {
  const ParseResult parsed = parse(
      "Topic: a\nUsage: a-very-long-usage-for-the-list THING\nGroup: moving\nSummary: S\n\nT.\n"
      "%%\n"
      "Topic: b\nUsage: [RED]b[WHITE] THING\nGroup: moving\nSummary: [CYAN]Walk\n\nT.\n%%\n");
  const std::vector<Topic>& topics = parsed.book.Topics();
  ASSERT_EQ(topics.size(), 2u);
  // The long usage does not widen the column; tags take no columns.
  const std::size_t column = UsageColumn(topics, false);
  // The 7 is the length of "b THING" once the colour tags are taken out. The other usage has 36
  // characters and is left out of the measure.
  EXPECT_EQ(column, 7u);
  // Indent of 2, the usage at its full 36 because it overruns the column, a gap of 2, and the
  // one-letter summary.
  EXPECT_EQ(IndexLineWidth(topics[0], column), 2u + 36u + 2u + 1u);
  // Here the usage just fills the column of 7, and "Walk" counts 4 without its tag.
  EXPECT_EQ(IndexLineWidth(topics[1], column), 2u + 7u + 2u + 4u);
}

// A scratch data folder, removed with everything in it.
class HelpFileTest : public ::testing::Test {
 protected:
  HelpFileTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "help_test.XXXXXX").string();
    // mkdtemp overwrites the X's in tmpl with the name it chose, so tmpl is the real path only
    // after success. On failure dir_ stays empty.
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~HelpFileTest() override {
    // The overload taking an error code reports failure without throwing a filesystem error, which
    // matters because an exception escaping a destructor ends the program.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // A fatal assertion needs a function it can return from, which a constructor is not, so the
  // folder is checked here. If it fails, the test body is not run.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::filesystem::path dir_;
  log::CaptureForTesting log_;
};

TEST_F(HelpFileTest, LoadAndInstall) {
  // No file: logged, and nothing to answer.
  Install(parse(kBook).book);
  // A filled book was installed just before, so the empty one seen next proves that a failed load
  // replaces the old book instead of keeping it.
  LoadAndInstall(dir_.string(), {"LOOK"});
  EXPECT_TRUE(Installed().empty());
  const std::string path = (dir_ / "help" / "help.trj").string();
  EXPECT_THAT(log_.Lines(), ElementsAre("Help not loaded: open " + path +
                                        ": No such file or directory: players are told there is "
                                        "no help"));
  EXPECT_TRUE(Load(dir_.string()).absent);

  // A folder where the file should be: not absent, and not read.
  std::filesystem::create_directories(path);
  const LoadResult folder = Load(dir_.string());
  EXPECT_FALSE(folder.absent);
  EXPECT_TRUE(folder.err);
  // Removes only the empty folder named help.trj. Its parent "help" stays, and the file written
  // next needs it.
  std::filesystem::remove(path);

  // A file: its problems, its topics and the verbs it lacks are logged.
  std::ofstream(path, std::ios::binary) << kBook << "Topic: drop\nGroup: things\nSummary: S\n%%\n";
  // Drops the lines logged by the earlier loads, so the exact match below sees one load only. The
  // stream that wrote the file was a temporary, closed at the end of its statement, so the
  // contents are on hand for reading.
  log_.Clear();
  // DROP is reported as lacking a topic because its record has no text and was left out. That also
  // makes the count 3, the topics of kBook alone.
  LoadAndInstall(dir_.string(), {"LOOK", "WHO", "DROP"});
  EXPECT_THAT(log_.Lines(),
              ElementsAre("Help help/help.trj:20: topic \"drop\" has no text: it is "
                          "left out",
                          "Help topics loaded: 3", "Help has no topic for the command WHO",
                          "Help has no topic for the command DROP"));
  ASSERT_NE(Installed().Find("glance", false), nullptr);
  // The installed book outlives this fixture, so it is emptied to keep these topics out of later
  // tests in the same process.
  Install(Book());
}

}  // namespace
}  // namespace tarnhold::help
