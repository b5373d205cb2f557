/*
 * Checks how a plain thing is read from a record, told apart from others, matched by alias and
 * written back. The tests build their things through Make, and it is the Unmarshal step in there
 * that gives a thing its identifier. Log captures tell a property that is missing, which is
 * defaulted with a line, from one that is present but empty, which is silent. The last test takes
 * a thing out to jar text and in again to show what survives.
 */
#include "entities/thing/thing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::thing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two calls with the same record give two different things, because each Unmarshal issues a new
// identifier.
std::shared_ptr<Thing> Make(const recordjar::Record& r) {
  auto t = std::make_shared<Thing>();
  recordjar::Decoder d(r);
  t->Unmarshal(d);
  return t;
}

// Something with an identifier and nothing else.
class Id : public uid::Interface {
 public:
  explicit Id(uid::UID id) : id_(id) {}
  // The only override: IsAlso, called on an Id further down, is inherited from the interface.
  [[nodiscard]] uid::UID UniqueId() const override { return id_; }

 private:
  uid::UID id_;
};

// Aliases split on runs of spaces and tabs, so " lamp  Lantern\tbrass " gives three words and no
// empty ones. Name and description lose only their outer white space.
TEST(ThingTest, UnmarshalReadsTheRecord) {
  struct {
    std::string label;
    recordjar::Record record;
    std::string name;
    std::string description;
    std::vector<std::string> aliases;
  } cases[] = {
      {"trimmed",
       {{"name", "  Brass Lamp \t"},
        {":data:", "\n  A dented brass lamp.  \n"},
        {"aliases", " lamp  Lantern\tbrass "}},
       "Brass Lamp",
       "A dented brass lamp.",
       {"LAMP", "LANTERN", "BRASS"}},
      {"non-ASCII aliases are upper-cased too",
       {{"name", "Épée"}, {":data:", "A thin blade."}, {"aliases", "épée Sabre"}},
       "Épée",
       "A thin blade.",
       {"ÉPÉE", "SABRE"}},
      {"present but empty", {{"name", ""}, {":data:", ""}, {"aliases", "  "}}, "", "", {}},
  };
  // Zero stands for no earlier case, which works because an unmarshalled thing never has it as its
  // identifier.
  uid::UID previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log::CaptureForTesting capture;
    const auto t = Make(c.record);
    EXPECT_EQ(t->Name(), c.name);
    EXPECT_EQ(t->Description(), c.description);
    EXPECT_EQ(t->Aliases(), c.aliases);
    EXPECT_THAT(capture.Lines(), IsEmpty());
    // Unmarshalled one after another: consecutive identifiers.
    EXPECT_NE(t->UniqueId(), 0u);
    if (previous != 0) {
      // Holds only while nothing else in the loop unmarshals a thing; another one made between two
      // cases would leave a gap.
      EXPECT_EQ(t->UniqueId(), previous + 1);
    }
    previous = t->UniqueId();
  }
}

TEST(ThingTest, UnmarshalOfAnEmptyRecordLogsEachDefaultInOrder) {
  // Constructed but never unmarshalled, so it has no identifier yet.
  const Thing prototype;
  EXPECT_EQ(prototype.UniqueId(), 0u);

  log::CaptureForTesting capture;
  const auto t = Make(recordjar::Record{});
  EXPECT_EQ(t->Name(), "");
  EXPECT_EQ(t->Description(), "");
  EXPECT_THAT(t->Aliases(), IsEmpty());
  EXPECT_NE(t->UniqueId(), 0u);
  // The order is part of the check: name, then description, then aliases.
  EXPECT_THAT(capture.Lines(),
              ElementsAre(R"(Property "name" not found. Defaulting to empty string)",
                          R"(Property ":data:" not found. Defaulting to empty string)",
                          R"(Property "aliases" not found. Defaulting to empty list)"));
}

TEST(ThingTest, IsAliasIgnoresCaseAndNeverMatchesTheName) {
  const auto lamp =
      Make({{"name", "Brass Lamp"}, {":data:", "."}, {"aliases", "Lamp lantern ÉPÉE"}});
  const auto nameless = Make({{"name", "Rock"}, {":data:", "."}, {"aliases", ""}});
  // An alias must match as a whole, so "lamps" fails against LAMP. The empty text matches nothing,
  // even for a thing without aliases. The accented cases need upper-casing that goes beyond ASCII:
  // "épée" has to become ÉPÉE.
  struct {
    std::shared_ptr<Thing> thing;
    std::string alias;
    bool want;
  } cases[] = {
      {lamp, "lamp", true},      {lamp, "LAMP", true},      {lamp, "LaNtErN", true},
      {lamp, "épée", true},      {lamp, "Épée", true},      {lamp, "Brass Lamp", false},
      {lamp, "Brass", false},    {lamp, "lamps", false},    {lamp, "", false},
      {nameless, "Rock", false}, {nameless, "ROCK", false}, {nameless, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thing->Name() + " / " + c.alias);
    EXPECT_EQ(c.thing->IsAlias(c.alias), c.want);
    // As a command's nouns come: upper-cased already.
    EXPECT_EQ(c.thing->IsUpperAlias(unicode::ToUpper(c.alias)), c.want);
  }
}

// Equal contents do not make two things the same; only equal identifiers do, whatever the type of
// the object that reports them.
TEST(ThingTest, IdentityIsTheIdentifier) {
  const recordjar::Record r{{"name", "Lamp"}, {":data:", "A lamp."}, {"aliases", "LAMP"}};
  const auto a = Make(r);
  const auto b = Make(r);

  EXPECT_NE(a->UniqueId(), b->UniqueId());
  EXPECT_FALSE(a->IsAlso(*b));
  EXPECT_FALSE(b->IsAlso(*a));
  EXPECT_TRUE(a->IsAlso(*a));
  // Any object reporting the same identifier is the same thing.
  EXPECT_TRUE(a->IsAlso(Id(a->UniqueId())));
  EXPECT_TRUE(Id(a->UniqueId()).IsAlso(*a));
  EXPECT_FALSE(a->IsAlso(Id(b->UniqueId())));
}

TEST(ThingTest, AliasesReturnsACopy) {
  const auto t = Make({{"name", "Lamp"}, {":data:", "."}, {"aliases", "LAMP LANTERN"}});
  std::vector<std::string> aliases = t->Aliases();
  aliases[0] = "ROCK";
  aliases.push_back("STONE");
  EXPECT_THAT(t->Aliases(), ElementsAre("LAMP", "LANTERN"));
  EXPECT_FALSE(t->IsAlias("ROCK"));
  EXPECT_FALSE(t->IsAlias("STONE"));
}

TEST(ThingTest, MarshalStoresNameAndDescriptionOnly) {
  const auto original = Make({{"name", "Brass Lamp"},
                              {":data:", "A dented brass lamp.\n\nIt is cold."},
                              {"aliases", "LAMP LANTERN"}});
  recordjar::Record out;
  recordjar::Encoder e(out);
  original->Marshal(e);

  // Goes through the text format and not just the Record, so the blank line inside the description
  // must survive both writing and reading.
  std::stringstream file;
  ASSERT_TRUE(recordjar::Write(file, {out}).ok());
  const recordjar::ReadResult read = recordjar::Read(file);
  ASSERT_TRUE(read.err.ok()) << read.err.message();
  // Guards the index below, and shows that the blank line did not split the record in two.
  ASSERT_EQ(read.jar.size(), 1u);
  const recordjar::Record& back = read.jar[0];
  EXPECT_FALSE(back.Has("aliases"));

  // The aliases were not written, so reading the record back logs that one default and leaves the
  // copy without any.
  log::CaptureForTesting capture;
  const auto copy = Make(back);
  EXPECT_EQ(copy->Name(), "Brass Lamp");
  EXPECT_EQ(copy->Description(), "A dented brass lamp.\n\nIt is cold.");
  EXPECT_THAT(copy->Aliases(), IsEmpty());
  // The copy was given a new identifier when it was unmarshalled, so a stored and reloaded thing
  // is not the same as its original.
  EXPECT_FALSE(copy->IsAlso(*original));
  EXPECT_THAT(capture.Lines(),
              ElementsAre(R"(Property "aliases" not found. Defaulting to empty list)"));
}

}  // namespace
}  // namespace tarnhold::thing
