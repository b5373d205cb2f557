#include "utils/recordjar/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/encoder.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::recordjar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Collects what the decoder logs.
class DecoderTest : public testing::Test {
 protected:
  // The lines logged since the last call.
  std::vector<std::string> Logged() {
    std::vector<std::string> lines = capture_.Lines();
    capture_.Clear();
    return lines;
  }

 private:
  log::CaptureForTesting capture_;
};

TEST_F(DecoderTest, MissingPropertyLogsOneLineAndGivesTheDefault) {
  const Record r;
  const Decoder d(r);
  struct {
    std::string op;
    std::function<bool()> isDefault;
    std::string log;
  } cases[] = {
      {"String", [&] { return d.String("name").empty(); },
       R"(Property "name" not found. Defaulting to empty string)"},
      // A keyword is made from the string, and logs as one.
      {"Keyword", [&] { return d.Keyword("type").empty(); },
       R"(Property "type" not found. Defaulting to empty string)"},
      {"KeywordList", [&] { return d.KeywordList("aliases").empty(); },
       R"(Property "aliases" not found. Defaulting to empty list)"},
      {"PairList", [&] { return d.PairList("exits").empty(); },
       R"(Property "exits" not found. Defaulting to empty pair list)"},
      {"Int", [&] { return d.Int("weight") == 0; },
       R"(Property "weight" not found. Defaulting to zero)"},
      {"Duration", [&] { return d.Duration("stats.rate").ns == 0; },
       R"(Property "stats.rate" not found. Defaulting to zero)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_TRUE(c.isDefault());
    EXPECT_THAT(Logged(), ElementsAre(c.log));
  }
  EXPECT_TRUE(r.empty());
}

TEST_F(DecoderTest, MissingTimeIsNow) {
  const Record r;
  const auto before = std::chrono::system_clock::now();
  const auto t = Decoder(r).Time("created");
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::chrono::system_clock::now());
  EXPECT_THAT(Logged(), ElementsAre(R"(Property "created" not found. Defaulting to now: )" +
                                    timefmt::FormatRFC1123(t)));
}

TEST_F(DecoderTest, StringsAndKeywords) {
  const Record r = {{"name", "  Brass Lattice \t"},
                    {"empty", ""},
                    {"type", " mixed Case "},
                    {"aliases", "  north \t\t south\n"},
                    {"blank", " \t "},
                    {"unicode", "stra\u00DFe \u00E9t\u00E9"}};
  const Decoder d(r);
  EXPECT_EQ(d.String("name"), "Brass Lattice");
  EXPECT_EQ(d.String("empty"), "");
  EXPECT_EQ(d.Keyword("type"), "MIXED CASE");
  EXPECT_EQ(d.Keyword("empty"), "");
  EXPECT_THAT(d.KeywordList("aliases"), ElementsAre("NORTH", "SOUTH"));
  EXPECT_THAT(d.KeywordList("blank"), IsEmpty());
  EXPECT_THAT(d.KeywordList("empty"), IsEmpty());
  EXPECT_THAT(d.KeywordList("unicode"), ElementsAre("STRA\u00DFE", "\u00C9T\u00C9"));
  EXPECT_TRUE(d.Has("empty"));
  EXPECT_FALSE(d.Has("missing"));
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(DecoderTest, PairLists) {
  struct {
    std::string in;
    std::vector<Pair> want;
    std::vector<std::string> log;
  } cases[] = {
      {"north:L1 lonely -x", {{"north", "L1"}, {"", "x"}}, {"Ignoring invalid pair: lonely"}},
      {"n:a:b", {{"n", "a:b"}}, {}},
      {"e\u2192L2 \tw=L3", {{"e", "L2"}, {"w", "L3"}}, {}},
      {"\u00F1orte:\u00C9l n: 2-3", {{"\u00F1orte", "\u00C9l"}, {"n", ""}, {"2", "3"}}, {}},
      {"a1b2 ok:1", {{"ok", "1"}}, {"Ignoring invalid pair: a1b2"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Record r = {{"exits", c.in}};
    EXPECT_EQ(Decoder(r).PairList("exits"), c.want);
    EXPECT_EQ(Logged(), c.log);
  }
}

TEST_F(DecoderTest, Int) {
  const std::string out = "value out of range";
  const std::string bad = "invalid syntax";
  struct {
    std::string in;
    int32_t want;
    std::string why;  // empty when the value converts
  } cases[] = {
      {"42", 42, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"2147483647", std::numeric_limits<int32_t>::max(), ""},
      {"-2147483648", std::numeric_limits<int32_t>::min(), ""},
      {"0000000000042", 42, ""},
      {"2147483648", 0, out},
      {"-2147483649", 0, out},
      {"99999999999x", 0, out},
      {"1 2", 0, bad},
      {"1.5", 0, bad},
      // What a continuation line after an empty name line leaves.
      {" 5", 0, bad},
      {"5 ", 0, bad},
      {"", 0, bad},
      {"+", 0, bad},
      {"0x10", 0, bad},
      {"1_000", 0, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Record r = {{"weight", c.in}};
    EXPECT_EQ(Decoder(r).Int("weight"), c.want);
    if (c.why.empty()) {
      EXPECT_THAT(Logged(), IsEmpty());
    } else {
      const std::string q = format::Quote(c.in);
      EXPECT_THAT(Logged(),
                  ElementsAre("Error retrieving " + q + " as type int: strconv.Atoi: parsing " + q +
                              ": " + c.why + ". Defaulting to zero."));
    }
  }
}

TEST_F(DecoderTest, Duration) {
  const Record r = {{"a", "1h30m"}, {"b", "0"}, {"c", "5"}, {"d", " 5s"}};
  const Decoder d(r);
  EXPECT_EQ(d.Duration("a").ns, 90 * timefmt::kMinute.ns);
  EXPECT_EQ(d.Duration("b").ns, 0);
  EXPECT_THAT(Logged(), IsEmpty());
  EXPECT_EQ(d.Duration("c").ns, 0);
  EXPECT_EQ(d.Duration("d").ns, 0);
  EXPECT_THAT(Logged(), ElementsAre(R"(Error parsing "5" as type time.Duration: time: )"
                                    R"(missing unit in duration "5". Defaulting to zero.)",
                                    R"(Error parsing " 5s" as type time.Duration: time: )"
                                    R"(invalid duration " 5s". Defaulting to zero.)"));
}

TEST_F(DecoderTest, TimeReadsBackWhatTheEncoderStored) {
  using std::chrono::seconds;
  const auto t =
      std::chrono::system_clock::time_point{seconds{1136214245}} + std::chrono::milliseconds{750};
  Record r;
  Encoder(r).Time("created", t);
  EXPECT_EQ(Decoder(r).Time("created"), std::chrono::floor<seconds>(t));
  EXPECT_THAT(Logged(), IsEmpty());
}

TEST_F(DecoderTest, InvalidTimeIsNowAndLogsBoth) {
  const Record r = {{"created", "yesterday"}};
  const auto before = std::chrono::system_clock::now();
  const auto t = Decoder(r).Time("created");
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::chrono::system_clock::now());
  EXPECT_THAT(Logged(), ElementsAre(R"(Error parsing "yesterday" as type time.Time: parsing time )"
                                    R"("yesterday" as "Mon, 02 Jan 2006 15:04:05 MST": cannot )"
                                    R"(parse "yesterday" as "Mon". Defaulting to now: )" +
                                    timefmt::FormatRFC1123(t)));
}

TEST_F(DecoderTest, IsAViewOfTheRecord) {
  Record r;
  const Decoder d(r);
  r.Set("name", "later");
  EXPECT_EQ(d.String("name"), "later");
  EXPECT_EQ(&d.record(), &r);
}

}  // namespace
}  // namespace tarnhold::recordjar
