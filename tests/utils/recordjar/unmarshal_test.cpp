/*
 * Checks how record jars and data files are turned into entities: type lookup, generated and
 * repeated refs, the unmarshal phase followed by the init phase, and the exact log lines of each
 * step. A registered Probe entity writes each call it gets to a shared event list, which tests
 * compare with the expected order. That list and the Probe counter are process-wide, so the
 * UnmarshalTest fixture clears both before a test, and tests that loop over cases clear them again
 * for each case. LoadTest adds a scratch directory for loading real files. The last test exercises
 * the Refs container by itself.
 */
#include "utils/recordjar/unmarshal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entities/thing/thing.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/diagnostics.h"
#include "utils/recordjar/recordjar.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the probes did, in order: "Unmarshal #1 (a)", "Init #1 (a)",
// "Init #1 (a) link B: #2". The number tells the instance, the text in
// brackets the "name" of the record it was given.
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

// A test-only entity type that is not Nameable and reads its record without
// logging. Its Init looks up the reference in "link", if any.
class Probe : public Unmarshaler {
 public:
  // Construction takes the next number, so the number in an event shows which instance was called
  // and in what order it was made. The instance handed to the registry counts as well, until the
  // next reset.
  Probe() : serial_(++made_) {}

  void Unmarshal(Decoder& d) override { Events().push_back("Unmarshal " + Label(d)); }
  void Init(Decoder& d, const Refs& refs) override {
    std::string event = "Init " + Label(d);
    // Find gives null for an absent field and, unlike the loader's own look at "ref", leaves no
    // "not found" line in the log, so the expected logs hold just the loader's output.
    if (const std::string* link = d.record().Find("link")) {
      // Refs are keyed in upper case, so the link has to be folded before the lookup: "Lamp" finds
      // the entity stored under "LAMP". The event still shows the link as written.
      const auto it = refs.find(unicode::ToUpper(*link));
      // The cast gives null for an entity of another type, so "not found" covers both an unknown
      // ref and a ref to something other than a Probe.
      const auto* target =
          it == refs.end() ? nullptr : dynamic_cast<const Probe*>(it->second.get());
      event +=
          " link " + *link + ": " + (target ? "#" + std::to_string(target->serial_) : "not found");
    }
    Events().push_back(event);
  }
  [[nodiscard]] std::shared_ptr<Unmarshaler> New() const override {
    return std::make_shared<Probe>();
  }
  [[nodiscard]] std::string TypeName() const override { return "unmarshal_test.Probe"; }

  // Instances are numbered from 1 after each reset.
  static void Reset() { made_ = 0; }

 private:
  // Reads "name" straight from the record on each call, so an event shows which record was passed,
  // even when that is not the record the instance was unmarshaled from. A missing name gives empty
  // brackets.
  std::string Label(const Decoder& d) const {
    const std::string* name = d.record().Find("name");
    return "#" + std::to_string(serial_) + " (" + (name ? *name : "") + ")";
  }

  // Constant-initialised, so it is already 0 when the registration below makes its instance during
  // start-up.
  static inline int made_ = 0;
  int serial_;
};

// The variable exists for its initialiser, which registers the type before main runs. This must
// happen once per process, as a second registration under the same name ends the program.
[[maybe_unused]] const bool kProbeRegistered = [] {
  RegisterUnmarshaler("probe", std::make_shared<Probe>());
  return true;
}();

// GoogleTest builds a new fixture for each test, so the constructor gives each one an empty event
// list and numbering from #1. Without the reset, the numbers would depend on which tests ran
// before.
class UnmarshalTest : public ::testing::Test {
 protected:
  UnmarshalTest() {
    Events().clear();
    Probe::Reset();
  }

  // The lines logged since the last call.
  std::vector<std::string> Logged() {
    // Copying and then clearing makes successive calls return separate batches, which lets a
    // looping test check each case by itself.
    std::vector<std::string> lines = capture_.Lines();
    capture_.Clear();
    return lines;
  }

  static Record ProbeRecord(std::string name, std::string ref = "", std::string link = "") {
    Record r{{"type", "probe"}, {"name", std::move(name)}};
    // An empty argument leaves the field out instead of storing an empty value, so the record
    // really lacks a "ref" and the loader has to generate one.
    if (!ref.empty()) r.Set("ref", std::move(ref));
    if (!link.empty()) r.Set("link", std::move(link));
    return r;
  }

  log::CaptureForTesting capture_;
};

// Keeps the iteration order of the container, so comparing the result with ElementsAre checks the
// order of the refs as well as their presence.
std::vector<std::string> Keys(const Refs& refs) {
  std::vector<std::string> keys;
  for (const auto& [ref, u] : refs) keys.push_back(ref);
  return keys;
}

// The unknown type makes no instance, so record "c" is #2 although its ref is REC2: instance
// numbers count entities, refs count positions. The "Loaded" lines have empty brackets because
// they show the ref the record came with, while the "Init" lines show the generated one. "Unnamed"
// stands in because a Probe has no name to offer.
TEST_F(UnmarshalTest, RecordsWithoutRefGetTheirPosition) {
  RecordJar jar = {ProbeRecord("a"), {{"type", "bogus"}, {"name", "b"}}, ProbeRecord("c")};
  const Refs refs = UnmarshalJar(jar);

  // The failed record keeps position 1 taken.
  EXPECT_THAT(Keys(refs), ElementsAre("REC0", "REC2"));
  ASSERT_NE(jar[0].Find("ref"), nullptr);
  EXPECT_EQ(*jar[0].Find("ref"), "REC0");
  EXPECT_FALSE(jar[1].Has("ref"));
  EXPECT_EQ(*jar[2].Find("ref"), "REC2");
  EXPECT_THAT(Events(),
              ElementsAre("Unmarshal #1 (a)", "Unmarshal #2 (c)", "Init #1 (a)", "Init #2 (c)"));
  EXPECT_THAT(
      Logged(),
      ElementsAre(R"(Property "ref" not found. Defaulting to empty string)", "Loaded: PROBE ()",
                  R"(Property "ref" not found. Defaulting to empty string)",
                  "Error unmarshaling: Unknow type, unmarshaler not registered: BOGUS",
                  R"(Property "ref" not found. Defaulting to empty string)", "Loaded: PROBE ()",
                  R"(Property "ref" not found. Defaulting to empty string)",
                  "Init: Unnamed (PROBE, REC0)",
                  R"(Property "ref" not found. Defaulting to empty string)",
                  "Init: Unnamed (PROBE, REC2)"));
}

// The first record links to the second, which resolves only if the whole jar is unmarshaled before
// the first Init. The ref " lamp " becomes the key "LAMP", so keys are trimmed as well as
// upper-cased.
TEST_F(UnmarshalTest, RefsAreUpperCasedAndResolvedAcrossTheWholeJar) {
  RecordJar jar = {ProbeRecord("a", "first", "Lamp"), ProbeRecord("b", " lamp ", "FIRST"),
                   ProbeRecord("c", "", "nowhere")};
  const Refs refs = UnmarshalJar(jar);

  EXPECT_THAT(Keys(refs), ElementsAre("FIRST", "LAMP", "REC2"));
  // A stored ref is left as written; only generated ones are stored.
  EXPECT_EQ(*jar[1].Find("ref"), " lamp ");
  EXPECT_THAT(Events(), ElementsAre("Unmarshal #1 (a)", "Unmarshal #2 (b)", "Unmarshal #3 (c)",
                                    "Init #1 (a) link Lamp: #2", "Init #2 (b) link FIRST: #1",
                                    "Init #3 (c) link nowhere: not found"));
}

TEST_F(UnmarshalTest, ARepeatedRefKeepsTheLaterEntity) {
  struct {
    std::string label;
    RecordJar jar;
    std::string warning;
    std::vector<std::string> events;
  } cases[] = {
      {"explicit ref equal to a generated one",
       {ProbeRecord("a"), ProbeRecord("b", "rec0")},
       "Warning, overwriting ref: REC0",
       {"Unmarshal #1 (a)", "Unmarshal #2 (b)", "Init #2 (a)"}},
      {"the same ref twice",
       {ProbeRecord("a", "SAME"), ProbeRecord("b", "same"), ProbeRecord("c", "other")},
       "Warning, overwriting ref: SAME",
       {"Unmarshal #1 (a)", "Unmarshal #2 (b)", "Unmarshal #3 (c)", "Init #2 (a)", "Init #3 (c)"}},
  };
  // The reference is not const because UnmarshalJar writes generated refs back into the jar.
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Events().clear();
    Probe::Reset();
    capture_.Clear();
    const Refs refs = UnmarshalJar(c.jar);
    // The earlier entity is never initialised; the later one once, by the
    // first record that names the ref, though both records log their line.
    EXPECT_EQ(Events(), c.events);
    std::vector<std::string> warnings, inits;
    for (const auto& line : Logged()) {
      if (line.starts_with("Warning")) warnings.push_back(line);
      if (line.starts_with("Init")) inits.push_back(line);
    }
    EXPECT_THAT(warnings, ElementsAre(c.warning));
    EXPECT_EQ(inits.size(), c.jar.size());
  }
}

// What the loader logs about types and refs is reported too, naming the
// record; the decoder's reports of the loader's own look at "type" and
// "ref" come with them.
TEST_F(UnmarshalTest, ReportsTypesAndRefs) {
  using Kind = Diagnostic::Kind;
  RecordJar jar = {ProbeRecord("a", "A"),
                   {{"name", "untyped"}, {"ref", "U"}},
                   {{"type", "bogus"}, {"ref", "B"}},
                   ProbeRecord("again", "a")};
  ScopedDiagnostics diagnostics;
  (void)UnmarshalJar(jar);
  // Missing-field reports are filtered out here, leaving those about types and refs. The expected
  // entries hold addresses of records in the jar, so the jar must stay in place until the
  // comparisons are done.
  std::vector<Diagnostic> loader;
  for (const auto& d : diagnostics.Diagnostics()) {
    if (d.kind != Kind::kMissing) loader.push_back(d);
  }
  EXPECT_EQ(loader, (std::vector<Diagnostic>{{Kind::kNoType, &jar[1], "", "", "", ""},
                                             {Kind::kUnknownType, &jar[2], "", "BOGUS", "", ""},
                                             {Kind::kDuplicateRef, &jar[3], "", "A", "", ""}}));
  // The first record has both "type" and "ref", so the earliest report concerns the missing "type"
  // of the second.
  EXPECT_EQ(diagnostics.Diagnostics().front(),
            (Diagnostic{Kind::kMissing, &jar[1], "type", "", "an empty string", ""}));
  // The log is the same as without a sink.
  EXPECT_THAT(
      Logged(),
      testing::Contains(R"(Error unmarshaling: Unknow type, unmarshaler not registered: BOGUS)"));
}

// Type names match regardless of case and outer white space, but inner spaces count: "probe thing"
// is looked up as "PROBE THING" and fails. A type of blanks is treated as no type, and the message
// then prints the record with its value untouched.
TEST_F(UnmarshalTest, TypeIsAKeyword) {
  struct {
    std::string type;
    std::string wantTypeName;  // empty: no entity
    std::string wantError;
  } cases[] = {
      {"probe", "unmarshal_test.Probe", ""},
      {"PrObE", "unmarshal_test.Probe", ""},
      {"  PROBE\t", "unmarshal_test.Probe", ""},
      {"thing", "thing.Thing", ""},
      {"item", "item.Item", ""},
      {"basic", "location.Basic", ""},
      {"Start", "location.Start", ""},
      {"mobile", "mobile.Mobile", ""},
      {"player", "player.Player", ""},
      {"bogus", "", "Unknow type, unmarshaler not registered: BOGUS"},
      {"probe thing", "", "Unknow type, unmarshaler not registered: PROBE THING"},
      {"  ", "", R"(No type specified: recordjar.Record{"ref":"X", "type":"  "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Record r{{"type", c.type}, {"ref", "X"}};
    const UnmarshalResult result = UnmarshalRecord(r);
    // A result carries either an entity with an ok error or a null entity with a message, and both
    // halves are checked.
    if (c.wantTypeName.empty()) {
      EXPECT_EQ(result.u, nullptr);
      EXPECT_EQ(result.err.message(), c.wantError);
    } else {
      ASSERT_NE(result.u, nullptr);
      EXPECT_TRUE(result.err.ok()) << result.err.message();
      EXPECT_EQ(result.u->TypeName(), c.wantTypeName);
    }
  }
}

TEST_F(UnmarshalTest, EveryRecordGetsANewInstance) {
  Record r = ProbeRecord("a", "A");
  const UnmarshalResult first = UnmarshalRecord(r);
  const UnmarshalResult second = UnmarshalRecord(r);
  ASSERT_NE(first.u, nullptr);
  ASSERT_NE(second.u, nullptr);
  // Both results are still held here, so differing pointers do mean two live objects and not a
  // reused address.
  EXPECT_NE(first.u, second.u);
  EXPECT_THAT(Events(), ElementsAre("Unmarshal #1 (a)", "Unmarshal #2 (a)"));
  EXPECT_THAT(Logged(), ElementsAre("Loaded: PROBE (A)", "Loaded: PROBE (A)"));
}

// The error prints the record's fields in key order, so "aliases" comes before "name" although the
// record was written the other way round.
TEST_F(UnmarshalTest, RecordWithoutTypeIsLoggedAndSkipped) {
  RecordJar jar = {{{"name", "Lamp"}, {"aliases", "LAMP"}}};
  EXPECT_THAT(UnmarshalJar(jar), IsEmpty());
  EXPECT_THAT(
      Logged(),
      ElementsAre(
          R"(Property "type" not found. Defaulting to empty string)",
          R"(Error unmarshaling: No type specified: recordjar.Record{"aliases":"LAMP", "name":"Lamp"})",
          R"(Property "ref" not found. Defaulting to empty string)"));
}

TEST_F(UnmarshalTest, LogOfAThingWithoutRef) {
  RecordJar jar = {
      {{"type", "thing"}, {"name", "Brass Lamp"}, {"aliases", "LAMP"}, {":data:", "A lamp."}}};
  const Refs refs = UnmarshalJar(jar);
  ASSERT_THAT(Keys(refs), ElementsAre("REC0"));
  const auto lamp = std::dynamic_pointer_cast<thing::Thing>(refs.at("REC0"));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->Name(), "Brass Lamp");
  EXPECT_NE(lamp->UniqueId(), 0u);
  EXPECT_THAT(Logged(), ElementsAre(R"(Property "ref" not found. Defaulting to empty string)",
                                    "Loaded: THING ()",
                                    R"(Property "ref" not found. Defaulting to empty string)",
                                    "Init: Brass Lamp (THING, REC0)"));
}

// The refs are deliberately out of alphabetical order. Refs iterates as A, B, C, while identifiers
// follow the records: if C gets n, A gets n + 1 and B gets n + 2.
TEST_F(UnmarshalTest, ThingsOfAJarGetIdentifiersInRecordOrder) {
  RecordJar jar;
  for (const char* ref : {"C", "A", "B"}) {
    jar.push_back(
        {{"type", "thing"}, {"ref", ref}, {"name", ref}, {"aliases", ""}, {":data:", ""}});
  }
  const Refs refs = UnmarshalJar(jar);
  const auto id = [&](const char* ref) {
    return std::dynamic_pointer_cast<thing::Thing>(refs.at(ref))->UniqueId();
  };
  EXPECT_EQ(id("A"), id("C") + 1);
  EXPECT_EQ(id("B"), id("C") + 2);
}

TEST(UnmarshalRegistryTest, RegistrationLogsTheTypeAndTheUpperCasedName) {
  // A fresh name each time, so the test also passes when repeated.
  static int round = 0;
  const std::string name = "LateProbe" + std::to_string(round++);
  log::CaptureForTesting capture;
  RegisterUnmarshaler(name, std::make_shared<Probe>());
  EXPECT_THAT(capture.Lines(), ElementsAre("Unmarshaler registered: unmarshal_test.Probe (" +
                                           unicode::ToUpper(name) + ")"));
  // Registered as "LateProbe0", logged as "LATEPROBE0" and looked up as "lateprobe0", so the match
  // cannot depend on the spelling used at registration.
  Record r{{"type", unicode::ToLower(name)}, {"ref", "X"}};
  EXPECT_NE(UnmarshalRecord(r).u, nullptr);
}

// EXPECT_DEATH runs the statement in a child process and matches its error output, so the test
// process survives. "Thing" collides with the existing "THING" because names are compared in upper
// case.
TEST(UnmarshalRegistryDeathTest, DuplicateRegistrationStopsTheProgram) {
  EXPECT_DEATH(RegisterUnmarshaler("Thing", std::make_shared<thing::Thing>()),
               "Tried to register duplicate unmarshaler: THING");
}

// A scratch directory, removed with everything in it.
class LoadTest : public UnmarshalTest {
 protected:
  LoadTest() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string that ends in
    // them. On failure dir_ stays empty, which SetUp and the destructor both test for.
    std::string tmpl = (std::filesystem::temp_directory_path() / "unmarshal_test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~LoadTest() override {
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // which matters in a destructor.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // The check sits here and not in the constructor because a fatal assertion returns from a void
  // function, and a failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch directory"; }

  void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a test loads it.
    std::ofstream(dir_ / name) << text;
  }

  std::filesystem::path dir_;
};

TEST_F(LoadTest, LoadFileThatCannotBeReadIsSkipped) {
  // A directory with a data file's name can be opened but not read. That reaches the second
  // failure, after the "Loading" line, whereas a missing file fails before it.
  std::filesystem::create_directory(dir_ / "maps.trj");
  const std::string missing = (dir_ / "missing.trj").string();
  const std::string directory = (dir_ / "maps.trj").string();
  struct {
    std::string path;
    std::vector<std::string> want;
  } cases[] = {
      {missing, {"Failed to open data file: open " + missing + ": No such file or directory"}},
      {directory,
       {"Loading data file: maps.trj",
        "Failed to load data file: read " + directory + ": Is a directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoadFile(c.path);
    EXPECT_EQ(Logged(), c.want);
  }
}

// Both "Loaded" lines precede the first "Init" line, which is what lets the first record link
// forward to "b". The field names are capitalised in the file yet read as "type", "ref" and so on.
TEST_F(LoadTest, LoadFileLoadsBothPhases) {
  WriteFile("world.trj",
            "Type: probe\nRef: a\nName: one\nLink: b\n%%\n"
            "Type: probe\nRef: b\nName: two\n%%\n");
  LoadFile((dir_ / "world.trj").string());
  EXPECT_THAT(Logged(),
              ElementsAre("Loading data file: world.trj", "Loaded: PROBE (A)", "Loaded: PROBE (B)",
                          "Init: Unnamed (PROBE, A)", "Init: Unnamed (PROBE, B)"));
  EXPECT_THAT(Events(), ElementsAre("Unmarshal #1 (one)", "Unmarshal #2 (two)",
                                    "Init #1 (one) link b: #2", "Init #2 (two)"));
}

// Four of the six files match: notes.txt has another extension and upper.TRJ differs in case.
// config.trj is counted among the four but then skipped. Each file goes through both phases before
// the next is opened.
TEST_F(LoadTest, LoadDirLoadsWorldFilesInNameOrder) {
  WriteFile("zone.trj", "Type: probe\nRef: z\nName: zone\nLink: a\n%%\n");
  WriteFile("config.trj", "Type: probe\nRef: c\nName: config\n%%\n");
  WriteFile("area.trj", "Type: probe\nRef: a\nName: area\n%%\n");
  WriteFile("notes.txt", "Type: probe\nRef: n\nName: notes\n%%\n");
  WriteFile("upper.TRJ", "Type: probe\nRef: u\nName: upper\n%%\n");
  // "*" matches a leading dot too.
  WriteFile(".hidden.trj", "Type: probe\nRef: h\nName: hidden\n%%\n");

  const std::string base = dir_.string();
  // Each spelling of the directory cleans to the same pattern.
  for (const std::string& dir : {base, base + "/", base + "//", base + "/./", base + "/sub/..",
                                 base + "/.." + base.substr(base.rfind('/'))}) {
    SCOPED_TRACE(dir);
    Events().clear();
    Probe::Reset();
    capture_.Clear();
    LoadDir(dir);
    EXPECT_THAT(
        Logged(),
        ElementsAre("Processing data files: 4 found", "Loading data file: .hidden.trj",
                    "Loaded: PROBE (H)", "Init: Unnamed (PROBE, H)", "Loading data file: area.trj",
                    "Loaded: PROBE (A)", "Init: Unnamed (PROBE, A)",
                    "Ignoring configuration file: config.trj", "Loading data file: zone.trj",
                    "Loaded: PROBE (Z)", "Init: Unnamed (PROBE, Z)"));
    // References never reach into another file.
    EXPECT_THAT(Events(), ElementsAre("Unmarshal #1 (hidden)", "Init #1 (hidden)",
                                      "Unmarshal #2 (area)", "Init #2 (area)",
                                      "Unmarshal #3 (zone)", "Init #3 (zone) link a: not found"));
  }
}

// A missing directory simply matches no files and is not an error. The unclosed "[" makes the
// search pattern itself malformed, which is reported instead of a count.
TEST_F(LoadTest, LoadDirOfAMissingOrBadDirectory) {
  struct {
    std::string dir;
    std::string want;
  } cases[] = {
      {(dir_ / "nowhere").string(), "Processing data files: 0 found"},
      {(dir_ / "[nowhere").string(), "Failed to find data files: syntax error in pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    LoadDir(c.dir);
    EXPECT_THAT(Logged(), ElementsAre(c.want));
  }
  EXPECT_THAT(Events(), IsEmpty());
}

// Refs of many entries, so that lookups meet collisions: every ref found
// with its entity, none found that was not given, iteration in byte order,
// and of a ref given twice the later entity kept.
TEST(Refs, FindsEveryRefAndIteratesInByteOrder) {
  std::vector<Refs::value_type> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    // 7919 shares no factor with 5000, so the products modulo 5000 hit each number from 0 to 4999
    // once, in scattered order. The names are therefore distinct and unsorted; for i = 10 the name
    // is "L4190", as 79190 % 5000 is 4190.
    names.push_back((i % 2 == 0 ? "L" : "I") + std::to_string(i * 7919 % 5000));
    entries.emplace_back(names.back(), std::make_shared<Probe>());
  }
  const auto kept = std::make_shared<Probe>();
  entries.emplace_back(names[10], kept);
  // The entries are moved into Refs below, so this copy keeps the pointers that the lookups are
  // compared with.
  const std::vector<Refs::value_type> given = entries;
  const Refs refs(std::move(entries));

  // The repeated ref was added to the entries but not to the names, so equal sizes show that it
  // replaced an entry instead of adding one.
  ASSERT_EQ(refs.size(), names.size());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Keys(refs), sorted);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto it = refs.find(names[i]);
    ASSERT_NE(it, refs.end()) << names[i];
    EXPECT_EQ(it->first, names[i]);
    EXPECT_EQ(it->second, i == 10 ? kept : given[i].second) << names[i];
    EXPECT_EQ(refs.count(names[i]), 1U);
  }
  // These are near misses: the empty ref, a bare prefix, the wrong case of the existing "L0", a
  // number just past the range, and an unused letter.
  for (const std::string_view absent : {"", "L", "l0", "L5000", "X1"}) {
    EXPECT_EQ(refs.find(absent), refs.end()) << absent;
    EXPECT_EQ(refs.count(absent), 0U);
  }
  EXPECT_EQ(refs.at(names[10]), kept);
  EXPECT_THROW((void)refs.at("X1"), std::out_of_range);
  EXPECT_EQ(Refs().find("L0"), Refs().end());
}

}  // namespace
}  // namespace tarnhold::recordjar
