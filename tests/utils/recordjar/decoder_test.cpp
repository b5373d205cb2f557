/*
 * Checks how Decoder turns the text properties of a Record into strings, keywords, lists, numbers,
 * spans and times. Reading does not fail outwardly: a missing or malformed value gives a default
 * and a log line, and the same event goes to a ScopedDiagnostics sink if the thread has one, while
 * ScopedReads collects the names asked for. The fixture captures the log, and each check drains
 * it, so the order of reads and calls to Logged matters. Both collectors nest per thread, and
 * neither may change a log line.
 */
#include "utils/recordjar/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/diagnostics.h"
#include "utils/recordjar/encoder.h"
#include "utils/timefmt/timefmt.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Collects what the decoder logs.
class DecoderTest : public testing::Test {
 protected:
  // The lines logged since the last call.
  std::vector<std::string> Logged() {
    // Taking the lines also clears them, so lines a test does not fetch turn up in its next check.
    std::vector<std::string> lines = capture_.Lines();
    capture_.Clear();
    return lines;
  }

 private:
  // The framework builds a new fixture for every test, so the capture starts empty each time.
  log::CaptureForTesting capture_;
};

TEST_F(DecoderTest, MissingPropertyLogsOneLineAndGivesTheDefault) {
  const Record r;
  const Decoder d(r);
  struct {
    std::string op;
    // Wrapped in a function so that the read happens inside the loop, where its log line can be
    // told from those of the other cases.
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
    // Exactly one line: an operation built on another one must not log the missing property a
    // second time.
    EXPECT_THAT(Logged(), ElementsAre(c.log));
  }
  EXPECT_TRUE(r.empty());
}

TEST_F(DecoderTest, MissingTimeIsNow) {
  const Record r;
  // The time returned cannot be known beforehand, so it is bracketed by two readings of the clock.
  const auto before = std::chrono::system_clock::now();
  const auto t = Decoder(r).Time("created");
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::chrono::system_clock::now());
  // The expected line is made from the returned value, so the decoder has to log the same time it
  // gives back.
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
  // Only the outer white space goes; the space between the words stays.
  EXPECT_EQ(d.String("name"), "Brass Lattice");
  EXPECT_EQ(d.String("empty"), "");
  // A keyword keeps its inner space, while a keyword list splits there, as the two names in
  // aliases show.
  EXPECT_EQ(d.Keyword("type"), "MIXED CASE");
  EXPECT_EQ(d.Keyword("empty"), "");
  EXPECT_THAT(d.KeywordList("aliases"), ElementsAre("NORTH", "SOUTH"));
  EXPECT_THAT(d.KeywordList("blank"), IsEmpty());
  EXPECT_THAT(d.KeywordList("empty"), IsEmpty());
  // Upper case is mapped letter by letter: the sharp s stays as it is instead of becoming two
  // letters, and the accented letters do change.
  EXPECT_THAT(d.KeywordList("unicode"), ElementsAre("STRA\u00DFE", "\u00C9T\u00C9"));
  EXPECT_TRUE(d.Has("empty"));
  EXPECT_FALSE(d.Has("missing"));
  // An empty or blank value counts as present, so it gives an empty result without a log line.
  EXPECT_THAT(Logged(), IsEmpty());
}

// ASCII keywords and pairs are read without decoding: the same as the
// general way for every ASCII byte, alone and beside a non-ASCII letter.
TEST_F(DecoderTest, AsciiKeywordsAndPairsReadAsTheGeneralWayReadsThem) {
  for (int c = 0; c < 0x80; ++c) {
    // The byte stands between two letters, so white space there splits a list instead of being
    // trimmed away. Building it by count also keeps the zero byte, which would end a C string.
    const std::string ascii = "a" + std::string(1, static_cast<char>(c)) + "z";
    for (const std::string& text : {ascii, ascii + "\u00E9"}) {
      SCOPED_TRACE(c);
      const Record r = {{"k", text}};
      const Decoder d(r);
      // The expected values are computed with the unicode functions, so the test needs no table of
      // its own for 128 bytes.
      EXPECT_EQ(d.Keyword("k"), unicode::ToUpper(unicode::TrimSpace(text)));
      EXPECT_EQ(d.KeywordList("k"), unicode::Fields(unicode::ToUpper(text)));
    }
    // Pairs the same way: the fields of ASCII alone as when a non-ASCII
    // field after them makes the decoder take the general way.
    SCOPED_TRACE(c);
    const Record plain = {{"k", "x" + ascii + "y"}};
    // The extra field is a valid pair, so it adds one entry at the end and no log line. For a
    // colon the text starts with xa:zy, which gives the pair xa and zy, followed by the extra
    // pair.
    const Record mixed = {{"k", "x" + ascii + "y \u00E9:x"}};
    std::vector<Pair> want = Decoder(mixed).PairList("k");
    // Fetched before the plain record is read, so the lines of the two ways can be compared.
    const std::vector<std::string> wantLog = Logged();
    ASSERT_FALSE(want.empty());
    // Drops the pair of the extra field; the check above makes sure there is one to drop.
    want.pop_back();
    EXPECT_EQ(Decoder(plain).PairList("k"), want);
    EXPECT_EQ(Logged(), wantLog);
  }
}

TEST_F(DecoderTest, PairLists) {
  // Fields are split at white space, and each is cut at its first character that is neither a
  // letter nor a digit, whichever that is: a colon, an arrow, an equals sign or a dash. Later ones
  // stay in the second half, so n:a:b gives n and a:b. Either half may be empty, but a field
  // without a separator is logged and skipped. Letters beyond ASCII count as letters, so they do
  // not cut a name.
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
  // The result has 32 bits: 2147483647 is the largest value, and one more is out of range. Size is
  // judged by value and not by length, so 42 behind eleven zeros converts. A number that is
  // already too large is reported as such even when a stray letter follows.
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
      // The message names the value twice, quoted the same way both times, and does not name the
      // property.
      const std::string q = format::Quote(c.in);
      EXPECT_THAT(Logged(),
                  ElementsAre("Error retrieving " + q + " as type int: strconv.Atoi: parsing " + q +
                              ": " + c.why + ". Defaulting to zero."));
    }
  }
}

TEST_F(DecoderTest, Duration) {
  // A bare 0 needs no unit, but 5 does. The leading space in the last value makes it invalid,
  // because the text is not trimmed first as it is for String.
  const Record r = {{"a", "1h30m"}, {"b", "0"}, {"c", "5"}, {"d", " 5s"}};
  const Decoder d(r);
  EXPECT_EQ(d.Duration("a").ns, 90 * timefmt::kMinute.ns);
  EXPECT_EQ(d.Duration("b").ns, 0);
  // Checked between the good and the bad values, so the lines below belong to the bad ones alone.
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
  // The extra 750 milliseconds show what happens to a fraction: the stored text has whole seconds,
  // so it is cut off and not rounded up.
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
  // The line holds both the reason for the failure and the time used instead, which is again the
  // one returned.
  EXPECT_THAT(Logged(), ElementsAre(R"(Error parsing "yesterday" as type time.Time: parsing time )"
                                    R"("yesterday" as "Mon, 02 Jan 2006 15:04:05 MST": cannot )"
                                    R"(parse "yesterday" as "Mon". Defaulting to now: )" +
                                    timefmt::FormatRFC1123(t)));
}

// Each defaulted property and each invalid pair is reported beside its
// log line, which stays as it is; what decodes cleanly reports nothing.
TEST_F(DecoderTest, ReportsWhatItLogs) {
  using Kind = Diagnostic::Kind;
  const Record r = {{"weight", "heavy"}, {"rate", "5"},        {"created", "yesterday"},
                    {"name", " Lamp "},  {"exits", "N:A x y"}, {"count", "3"}};
  // A diagnostic holds its kind, the address of the record, the property, the offending text, the
  // default in words and the expected form. Parts that do not apply stay empty: a missing property
  // has no text, and an invalid pair has no default because it is just left out.
  struct {
    std::string op;
    std::function<void()> call;
    std::vector<Diagnostic> want;
    std::size_t logLines;
  } cases[] = {
      {"String missing",
       [&] { (void)Decoder(r).String("aliases"); },
       {{Kind::kMissing, &r, "aliases", "", "an empty string", ""}},
       1},
      {"Keyword missing",
       [&] { (void)Decoder(r).Keyword("ref"); },
       {{Kind::kMissing, &r, "ref", "", "an empty string", ""}},
       1},
      {"KeywordList missing",
       [&] { (void)Decoder(r).KeywordList("location"); },
       {{Kind::kMissing, &r, "location", "", "an empty list", ""}},
       1},
      {"PairList missing",
       [&] { (void)Decoder(r).PairList("ways"); },
       {{Kind::kMissing, &r, "ways", "", "an empty pair list", ""}},
       1},
      {"Int missing",
       [&] { (void)Decoder(r).Int("size"); },
       {{Kind::kMissing, &r, "size", "", "zero", ""}},
       1},
      {"Duration missing",
       [&] { (void)Decoder(r).Duration("wait"); },
       {{Kind::kMissing, &r, "wait", "", "zero", ""}},
       1},
      {"Time missing",
       [&] { (void)Decoder(r).Time("born"); },
       {{Kind::kMissing, &r, "born", "", "the current time", ""}},
       1},
      {"Int unconvertible",
       [&] { (void)Decoder(r).Int("weight"); },
       {{Kind::kUnconvertible, &r, "weight", "heavy", "zero", "an integer"}},
       1},
      {"Duration unconvertible",
       [&] { (void)Decoder(r).Duration("rate"); },
       {{Kind::kUnconvertible, &r, "rate", "5", "zero", "a time span"}},
       1},
      {"Time unconvertible",
       [&] { (void)Decoder(r).Time("created"); },
       {{Kind::kUnconvertible, &r, "created", "yesterday", "the current time",
         "a time in RFC 1123 form"}},
       1},
      {"invalid pairs, one by one",
       [&] { (void)Decoder(r).PairList("exits"); },
       {{Kind::kInvalidPair, &r, "exits", "x", "", ""},
        {Kind::kInvalidPair, &r, "exits", "y", "", ""}},
       2},
      {"present and valid",
       [&] {
         (void)Decoder(r).String("name");
         (void)Decoder(r).Int("count");
       },
       {},
       0},
  };
  std::vector<std::string> plain;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The first call runs without a sink and gives the log lines that the second call, made with
    // one, has to reproduce.
    c.call();
    plain = Logged();
    {
      // A new sink for each case, so it holds only the diagnostics of the call below.
      ScopedDiagnostics diagnostics;
      c.call();
      EXPECT_EQ(diagnostics.Diagnostics(), c.want);
    }
    const std::vector<std::string> withSink = Logged();
    EXPECT_EQ(withSink.size(), c.logLines);
    // The time lines name the current time, which has moved on.
    if (!c.op.starts_with("Time")) {
      EXPECT_EQ(withSink, plain);
    }
  }
}

TEST_F(DecoderTest, DiagnosticsGoToTheNewestSinkOfTheThread) {
  const Record r;
  // Without a sink the decoder has nowhere to report, which is the normal state of a thread.
  EXPECT_EQ(ScopedDiagnostics::Current(), nullptr);
  ScopedDiagnostics outer;
  (void)Decoder(r).String("a");
  {
    ScopedDiagnostics inner;
    EXPECT_EQ(ScopedDiagnostics::Current(), &inner);
    (void)Decoder(r).String("b");
    EXPECT_EQ(inner.Diagnostics().size(), 1u);
    // Another thread has no sink of its own.
    std::thread([&] {
      // The sink belongs to the thread that made it, so the read below reaches neither outer nor
      // inner, although both still exist.
      EXPECT_EQ(ScopedDiagnostics::Current(), nullptr);
      (void)Decoder(r).String("c");
    }).join();
  }
  // The end of the inner sink puts the one before it back in place.
  EXPECT_EQ(ScopedDiagnostics::Current(), &outer);
  (void)Decoder(r).String("d");
  std::vector<std::string> names;
  for (const auto& d : outer.Diagnostics()) names.push_back(d.property);
  // The property b went to the inner sink alone and is not passed on, and c went to none.
  EXPECT_THAT(names, ElementsAre("a", "d"));
}

// Every operation names what it asked for, found or not, per record; the
// reads go to the newest collector of the thread and change no log line.
TEST_F(DecoderTest, TellsTheReadsCollectorWhatItAskedFor) {
  const Record lamp = {{"name", "Lamp"}, {"weight", "8"}, {"exits", "N:A"}};
  const Record other;
  // Run once without a collector and once with one, so the log lines of both runs can be compared.
  const auto readAll = [&] {
    const Decoder d(lamp);
    (void)d.Has("oneway");
    (void)d.Keyword("name");
    (void)d.String("name");
    (void)d.KeywordList("aliases");
    (void)d.PairList("exits");
    (void)d.Int("weight");
    (void)d.Duration("rate");
    (void)d.Time("created");
    (void)Decoder(other).String("ref");
  };
  readAll();
  const std::vector<std::string> plain = Logged();
  EXPECT_EQ(ScopedReads::Current(), nullptr);

  ScopedReads outer;
  {
    ScopedReads inner;
    EXPECT_EQ(ScopedReads::Current(), &inner);
    readAll();
    // The names come sorted and without repeats: name is read as a keyword and as a string but is
    // listed once. Has counts as asking, even though it logs nothing for a missing property.
    EXPECT_THAT(inner.Of(lamp),
                ElementsAre("aliases", "created", "exits", "name", "oneway", "rate", "weight"));
    EXPECT_THAT(inner.Of(other), ElementsAre("ref"));
    std::thread([&] {
      EXPECT_EQ(ScopedReads::Current(), nullptr);
      (void)Decoder(other).String("type");
    }).join();
  }
  EXPECT_EQ(ScopedReads::Current(), &outer);
  // Reads collected by the inner object are not handed to the outer one when it ends.
  EXPECT_THAT(outer.Of(lamp), IsEmpty());
  (void)Decoder(other).Int("size");
  EXPECT_THAT(outer.Of(other), ElementsAre("size"));

  const std::vector<std::string> collected = Logged();
  // The first run logs four lines, for aliases, rate, created and ref, so six are expected here.
  // The capture takes lines from every thread, so the one logged in the other thread is among
  // them. The lines of the second run come first, which lets the loop compare by position.
  ASSERT_EQ(collected.size(), plain.size() + 2);  // "type" and "size" are missing too
  // The time lines name the current time, which has moved on.
  for (std::size_t n = 0; n < plain.size(); ++n) {
    if (plain[n].find("Defaulting to now") == std::string::npos) {
      EXPECT_EQ(collected[n], plain[n]);
    }
  }
}

TEST_F(DecoderTest, IsAViewOfTheRecord) {
  Record r;
  // Made while the record is still empty: the decoder copies nothing and looks the property up at
  // each call. The record therefore has to outlive it.
  const Decoder d(r);
  r.Set("name", "later");
  EXPECT_EQ(d.String("name"), "later");
  EXPECT_EQ(&d.record(), &r);
}

}  // namespace
}  // namespace tarnhold::recordjar
