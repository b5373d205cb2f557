/*
 * Pins down the text form of record jars: how lines become records, how records are written back,
 * and what a failing stream leads to. Most tests run a table through ReadString or WriteString and
 * compare whole results. Reading from a stream is the reference against which ReadText and the
 * Read that fills in positions are checked. A record is read as header lines up to a blank line
 * and then as data up to a separator, and many cases depend on which of the two a line falls in.
 */
#include "utils/recordjar/recordjar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "utils/format/format.h"

namespace tarnhold::recordjar {

// Lets gtest print jars in failure messages.
void PrintTo(const Record& r, std::ostream* os) { *os << Notation(r); }
// gtest finds PrintTo through the namespace of its argument, which is why these stand outside the
// unnamed namespace below.
void PrintTo(const RecordPositions& p, std::ostream* os) {
  *os << "{line " << p.line << ":";
  for (const auto& [name, line] : p.properties) *os << " " << name << "@" << line;
  *os << "}";
}

namespace {

const std::string kD(kData);

// Serves `data`, then fails as a broken disk would.
class failingBuf : public std::streambuf {
 public:
  explicit failingBuf(std::string data) : data_(std::move(data)) {
    // The get area covers the member, so its bytes are all served before underflow is first
    // called. Pointers into the parameter would no longer be good after the move.
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  // The tests expect the text of this exception as the message of the read error.
  int_type underflow() override { throw std::runtime_error("disk on fire"); }

 private:
  std::string data_;
};

// Takes `room` bytes, then refuses more, as a full disk does. `syncFails`
// makes the final flush fail as well.
class fullBuf : public std::streambuf {
 public:
  explicit fullBuf(std::size_t room, bool syncFails = false) : room_(room), syncFails_(syncFails) {}
  const std::string& written() const { return written_; }

 protected:
  // No put area is set, so each character written arrives here. The buffer takes exactly room_
  // characters, and the eof returned after that makes the stream go bad.
  int_type overflow(int_type c) override {
    if (written_.size() >= room_) return traits_type::eof();
    written_.push_back(traits_type::to_char_type(c));
    return c;
  }
  // A result of -1 makes the stream's flush fail although the bytes have been taken.
  int sync() override { return syncFails_ ? -1 : 0; }

 private:
  std::size_t room_;
  bool syncFails_;
  std::string written_;
};

// A read error is recorded without ending the test, because gtest's fatal assertions cannot be
// used in a function that returns a value.
RecordJar ReadString(const std::string& text) {
  std::istringstream in(text);
  ReadResult r = Read(in);
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  return r.jar;
}

std::string WriteString(const RecordJar& rj) {
  std::ostringstream out;
  EXPECT_TRUE(Write(out, rj).ok());
  return out.str();
}

// A header line is a name without white space inside it, a colon and a value; a vertical tab does
// not count as white space here. A line that does not fit, and is no comment, separator or blank
// line, continues the property named last. So "hello world: ok" after "name: x" gives "x hello
// world: ok".
TEST(Read, HeaderLines) {
  struct {
    std::string name;
    std::string in;
    // The last name outlives both its record and a data block: "name: a", "%%", "more" gives a
    // second record whose name is "more". A joining space is added when the record already has the
    // property, even an empty one, so "name:" followed by " more" gives " more". Before a first
    // header line the last name is the empty one.
    RecordJar want;
  } cases[] = {
      {"empty input", "", {}},
      {"only separators and comments", "%%\n// a comment\n%%\n  %%  \n%%", {}},
      {"names are lower-cased",
       "Name: Lattice\nALIASES: A B\n",
       {{{"name", "Lattice"}, {"aliases", "A B"}}}},
      {"last line without line feed", "name: a", {{{"name", "a"}}}},
      {"CR LF line ends",
       "Name: a\r\nAliases: B C\r\n\r\none\r\ntwo\r\n%%\r\n",
       {{{"name", "a"}, {"aliases", "B C"}, {kD, "one two"}}}},
      {"white space after the colon is skipped", "name:  \t a b  \n", {{{"name", "a b"}}}},
      {"value keeps later colons", "exits: n:L1 s:L2\n", {{{"exits", "n:L1 s:L2"}}}},
      {"empty value", "name:\n", {{{"name", ""}}}},
      {"continuation of an empty value keeps the space", "name:\n more\n", {{{"name", " more"}}}},
      {"repeated name in another case joins with a space",
       "Name: a\nNAME: b\n",
       {{{"name", "a b"}}}},
      {"continuation lines join with a space", "name: a\n  b  \nc\n", {{{"name", "a b c"}}}},
      {"space before the colon makes a continuation",
       "name: x\nhello world: ok\n",
       {{{"name", "x hello world: ok"}}}},
      {"leading colon makes a continuation", "name: x\n:y\n", {{{"name", "x :y"}}}},
      {"vertical tab is no pattern white space", "a\vb:\vx\n", {{{"a\vb", "\vx"}}}},
      {"Unicode white space is trimmed", "\u00A0name: a\u3000\n", {{{"name", "a"}}}},
      {"Unicode names are lower-cased", "\u00C9CLAT: x\n", {{{"\u00E9clat", "x"}}}},
      {"continuation as the first line of the input", "orphan\n", {{{"", "orphan"}}}},
      {"continuation continues the previous record's property",
       "name: a\n%%\nmore\n",
       {{{"name", "a"}}, {{"name", "more"}}}},
      {"the last name survives a data block",
       "name: a\n\ntext\n%%\nmore\n",
       {{{"name", "a"}, {kD, "text"}}, {{"name", "more"}}}},
      {"comments are skipped and keep the current name",
       "// c\nname: a\n// d\nmore\n",
       {{{"name", "a more"}}}},
      {"a lone slash is a continuation", "name: a\n/\n", {{{"name", "a /"}}}},
      {"two slashes alone are a comment", "name: a\n//\nmore\n", {{{"name", "a more"}}}},
      {"comment as the last line without line feed", "name: a\n// c", {{{"name", "a"}}}},
      {"separator as the last line without line feed", "name: a\n%%", {{{"name", "a"}}}},
      {"separator with white space around it in header mode",
       "name: a\n \t%%  \nname: b\n",
       {{{"name", "a"}}, {{"name", "b"}}}},
      {"records without properties are dropped", "%%\n%%\nname: a\n%%\n%%\n", {{{"name", "a"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadString(c.in), c.want);
  }
}

// In a data block a blank line adds a line feed, and text after a blank line adds one more, so one
// blank line between paragraphs gives two line feeds and two give three. At the end of a block
// there is no text to add the last one: "text" and two blank lines before the separator give
// "text" and two line feeds. Text lines that follow each other are joined with a space.
TEST(Read, DataBlocks) {
  struct {
    std::string name;
    std::string in;
    // Comments and header lines lose their meaning once a block has begun, and a separator counts
    // only at the very start of the line. An indented one is text with its two spaces kept: joined
    // to "text" by one more it gives three spaces before the "%%". The blank line that opens a
    // block is not part of it.
    RecordJar want;
  } cases[] = {
      {"blank line then separator gives no data", "name: a\n\n%%\n", {{{"name", "a"}}}},
      {"blank line at the end gives no data", "name: a\n\n", {{{"name", "a"}}}},
      {"one line", "name: a\n\none line\n%%\n", {{{"name", "a"}, {kD, "one line"}}}},
      {"lines of a paragraph join with a space",
       "name: a\n\none\ntwo\n",
       {{{"name", "a"}, {kD, "one two"}}}},
      {"one blank line gives two line feeds",
       "name: a\n\none\n\ntwo\n",
       {{{"name", "a"}, {kD, "one\n\ntwo"}}}},
      {"two blank lines give three",
       "name: a\n\none\n\n\ntwo\n",
       {{{"name", "a"}, {kD, "one\n\n\ntwo"}}}},
      {"blank lines at the start of the block",
       "name: a\n\n\ntext\n",
       {{{"name", "a"}, {kD, "\n\ntext"}}}},
      {"blank lines before the separator",
       "name: a\n\ntext\n\n\n%%\n",
       {{{"name", "a"}, {kD, "text\n\n"}}}},
      {"leading white space stays, trailing goes",
       "name: a\n\n  indented \u00A0\t\r\n",
       {{{"name", "a"}, {kD, "  indented"}}}},
      {"last data line without line feed", "name: a\n\ntext", {{{"name", "a"}, {kD, "text"}}}},
      {"last line of white space only ends the block",
       "name: a\n\ntext\n  ",
       {{{"name", "a"}, {kD, "text"}}}},
      {"comments and headers are text in data mode",
       "name: a\n\n// not a comment\nname: b\n",
       {{{"name", "a"}, {kD, "// not a comment name: b"}}}},
      {"blank line after a separator starts the data block at once",
       "name: a\n%%\n\nname: b\n",
       {{{"name", "a"}}, {{kD, "name: b"}}}},
      {"only an unindented separator ends a block",
       "name: a\n\ntext\n  %%\n%%  \t\nname: b\n",
       {{{"name", "a"}, {kD, "text   %%"}}, {{"name", "b"}}}},
      {"data only record", "\ntext\n%%\n", {{{kD, "text"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadString(c.in), c.want);
  }
}

TEST(Read, LinesLongerThanTheReadBuffer) {
  // Lines of every length around the buffer's size, so that some are cut
  // at a chunk boundary, and one line several buffers long.
  const std::string big(200'000, 'x');
  std::string in = "name: " + big + "\n\n";
  RecordJar want = {{{"name", big}, {kD, ""}}};
  // Refers into the first record, so it must not be used after the push_back below, which may move
  // the records.
  std::string& data = want[0][kData];
  // Makes eleven lines, from 60000 to 69970 characters, which are joined into one paragraph.
  for (int len = 60'000; len < 70'000; len += 997) {
    const std::string line(static_cast<std::size_t>(len), 'y');
    in += line + "\n";
    data += (data.empty() ? "" : " ") + line;
  }
  in += "%%\nname: last";
  want.push_back({{"name", "last"}});
  EXPECT_EQ(ReadString(in), want);
}

// ReadText cuts a large text at lines that end a record and reads the
// pieces on threads; the jar must be Read's, also where a piece begins
// with a continuation line (which continues the property named last, in
// the record before), where "%%" with space before it ends a record only
// outside a data block, and at the end of a text without a final line feed.
TEST(ReadText, SameAsReadOfAStream) {
  // The order matters. The second kind begins with a continuation line and follows a record whose
  // last header is "Aliases", so its first property is "aliases"; a piece that begins there cannot
  // know this from its own text. The third and fifth hold an indented "%%", inside a data block
  // and outside one.
  const std::string_view kinds[] = {
      "Name: plain %d\nAliases: A B\n\nA block of text,\nover two lines.\n%%\n",
      "  continues the last name %d\nRef: R%d\n%%\n",
      "Type: item\n  and goes on %d\n\nData with\n  %%\nstill data %d\n%%  \n",
      "%%\n// a comment %d\nNAME: Upper %d\nname: again\n\n\n\nafter blank lines\n%%\n",
      "   %%\nRef: spaced end %d\n   %%\n",
      "Exits: N:L%d E:L%d\n\n%%x is no end %d\n%%\t\n",
  };
  std::string text;
  // The text grows to more than 9 MiB so that it gets cut. The kinds take turns, and the number
  // put into each record makes a lost or swapped piece visible.
  for (int i = 0; text.size() < (9 << 20); ++i) {
    std::string record(kinds[static_cast<std::size_t>(i) % std::size(kinds)]);
    // A kind holds up to three placeholders, and all of them get the number of the record. The
    // digits put in cannot form a new placeholder, so the loop ends.
    for (std::size_t at; (at = record.find("%d")) != std::string::npos;) {
      record.replace(at, 2, std::to_string(i));
    }
    text += record;
  }
  // The text itself ends with a complete record. The tails add nothing, a header or a data block
  // without its separator, and a lone blank line, which opens a block but makes no record.
  for (const std::string_view tail : {"", "Name: unended", "Name: x\n\nunended data", "\n"}) {
    const std::string whole = text + std::string(tail);
    const RecordJar want = ReadString(whole);
    ReadResult got = ReadText(whole);
    ASSERT_TRUE(got.err.ok());
    ASSERT_EQ(got.jar.size(), want.size()) << "tail " << format::Quote(tail);
    // Comparing inside EXPECT_TRUE keeps megabytes of records out of the failure message.
    EXPECT_TRUE(got.jar == want) << "tail " << format::Quote(tail);
  }
  // Small texts are read in one piece, the same way.
  for (const std::string_view small : {"", "\n", "%%", "name: a\n  b\n%%\n  c\n%%"}) {
    EXPECT_EQ(ReadText(small).jar, ReadString(std::string(small)));
  }
}

// The table need not be sorted or free of repeats. "b" comes with "1" and then "3", and the "1"
// must win, so sorting may not change the order of equal names.
TEST(Record, FromATableSortsAndKeepsTheFirstOfANameGivenTwice) {
  const Record r(Record::Map{{"b", "1"}, {"a", "2"}, {"b", "3"}, {"c", "4"}});
  EXPECT_EQ(r, (Record{{"a", "2"}, {"b", "1"}, {"c", "4"}}));
  const Record sorted(Record::Map{{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(sorted, (Record{{"a", "1"}, {"b", "2"}}));
}

// Lines count from 1, and comments, separators and dropped records are included in the count. A
// record's own line is that of its first property, not of the separator or the comments before it.
TEST(Read, Positions) {
  const std::string big(70'000, 'x');  // longer than the read buffer
  struct {
    std::string name;
    std::string in;
    std::vector<RecordPositions> want;
  } cases[] = {
      {"header lines", "Name: a\nAliases: B\n", {{1, {{"name", 1}, {"aliases", 2}}}}},
      {"comments before, within and between records",
       "// one\n// two\nName: a\n// three\nAliases: b\n%%\n// four\nName: c\n",
       {{3, {{"name", 3}, {"aliases", 5}}}, {8, {{"name", 8}}}}},
      {"a repeated name keeps its first line",
       "name: a\nexits: N:A\nName: b\n",
       {{1, {{"name", 1}, {"exits", 2}}}}},
      {"continuation lines add no position",
       "name: a\n  more\nexits: N:A\n  S-B\n   W-C\naliases: x\n",
       {{1, {{"name", 1}, {"exits", 3}, {"aliases", 6}}}}},
      {"a continuation line that opens a property in the next record",
       "name: a\n%%\nmore\naliases: x\n",
       {{1, {{"name", 1}}}, {3, {{"name", 3}, {"aliases", 4}}}}},
      {"the data block starts after its blank line",
       "name: a\n\ntext\nmore\n%%\nname: b\n",
       {{1, {{"name", 1}, {kD, 3}}}, {6, {{"name", 6}}}}},
      {"a block that begins with blank lines starts at the first of them",
       "name: a\n\n\n\ntext\n",
       {{1, {{"name", 1}, {kD, 3}}}}},
      {"a blank line then a separator makes no block",
       "name: a\n\n%%\nname: b\n",
       {{1, {{"name", 1}}}, {4, {{"name", 4}}}}},
      {"a record without header lines is where its text is",
       "name: a\n%%\n\n\ntext\n%%\n",
       {{1, {{"name", 1}}}, {4, {{kD, 4}}}}},
      {"lines of dropped records still count",
       "%%\n\n%%\n// c\n%%\nname: a\n",
       {{6, {{"name", 6}}}}},
      {"CR LF line ends",
       "Name: a\r\n\r\ntext\r\n%%\r\nName: b\r\n",
       {{1, {{"name", 1}, {kD, 3}}}, {5, {{"name", 5}}}}},
      {"last header line without line feed",
       "name: a\n%%\nname: b",
       {{1, {{"name", 1}}}, {3, {{"name", 3}}}}},
      {"last data line without line feed", "name: a\n\ntext", {{1, {{"name", 1}, {kD, 3}}}}},
      {"a line longer than the read buffer",
       "name: " + big + "\n\n" + big + "\n%%\nref: R\n",
       {{1, {{"name", 1}, {kD, 3}}}, {5, {{"ref", 5}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.in);
    std::vector<RecordPositions> positions = {{99, {}}};  // replaced, not added to
    ReadResult r = Read(in, positions);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(positions, c.want);
    // The same records as the plain Read.
    EXPECT_EQ(r.jar, ReadString(c.in));
  }
}

// A name that is not in the list is answered with the line of the record, so a message about a
// missing property can still point into the file.
TEST(Read, PositionsOfAPropertyTheFileLacks) {
  const RecordPositions p{4, {{"name", 5}}};
  EXPECT_EQ(p.Of("name"), 5u);
  EXPECT_EQ(p.Of("ref"), 4u);
}

// Reading is all or nothing: two complete records served before the failure are given up as well,
// and no positions are left. Jar and positions must not disagree after an error.
TEST(Read, FailingStreamYieldsNoRecordsAndItsError) {
  struct {
    std::string name;
    std::string before;  // what the stream serves before it fails
  } cases[] = {
      {"fails at once", ""},
      {"fails after whole records", "name: a\n%%\nname: b\n%%\n"},
      {"fails within a header line", "name: a\nalia"},
      {"fails within a data block", "name: a\n\ntext\n"},
      {"fails after a comment", "name: a\n// c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failures fall at the start, between records, within a line, within a block and after a
    // comment, since each leaves the reader with something different in hand.
    failingBuf buf(c.before);
    std::istream in(&buf);
    ReadResult r = Read(in);
    EXPECT_EQ(r.err.message(), "disk on fire");
    EXPECT_TRUE(r.jar.empty());
    EXPECT_TRUE(in.bad());

    // The first buffer has served all its bytes, so the second form of Read needs a fresh one to
    // meet the failure at the same place.
    failingBuf again(c.before);
    std::istream in2(&again);
    std::vector<RecordPositions> positions;
    r = Read(in2, positions);
    EXPECT_EQ(r.err.message(), "disk on fire");
    EXPECT_TRUE(r.jar.empty());
    EXPECT_TRUE(positions.empty());
  }
}

// The stream has failed before Read is called, and no exception is there to supply a message, so
// just the presence of an error is checked. It must not pass for an empty file.
TEST(Read, StreamThatCannotBeReadIsAnError) {
  std::istringstream in("name: a\n");
  in.setstate(std::ios::failbit);
  ReadResult r = Read(in);
  EXPECT_FALSE(r.err.ok());
  EXPECT_TRUE(r.jar.empty());
}

// Names are padded on the left to the longest one: "Aliases" has seven letters, so "Name" gets
// three spaces. A blank line comes before data, and "%%" closes each record, even one without
// properties. A dot or a hyphen starts a new word for capitals, while an underscore does not.
TEST(Write, Layout) {
  struct {
    std::string name;
    RecordJar in;
    std::string want;
  } cases[] = {
      {"empty jar writes nothing", {}, ""},
      {"record without properties", {{}}, "%%\n"},
      {"names are right-aligned and title-cased",
       {{{"name", "Z"}, {"aliases", "X Y"}}},
       "Aliases: X Y\n   Name: Z\n%%\n"},
      {"every dotted part is capitalised",
       {{{"account.id.min", "10"}, {"data.dir", "."}}},
       "Account.Id.Min: 10\n      Data.Dir: .\n%%\n"},
      {"word boundaries",
       {{{"under_score", "1"}, {"a1b-c", "2"}, {"\u00FCber.stra\u00DFe", "3"}}},
       // Aligned by bytes: the two-byte letters count twice.
       "        A1b-C: 2\n  Under_score: 1\n\u00DCber.Stra\u00DFe: 3\n%%\n"},
      // Beyond ASCII only white space separates words; the first letter
      // takes its title case, which is not always its upper case.
      {"words beyond ASCII",
       {{{"a\u00A0b\u00B7c", "1"}, {"\u01C6x", "2"}}},
       "A\u00A0B\u00B7c: 1\n    \u01C5x: 2\n%%\n"},
      {"empty value keeps the space", {{{"name", ""}}}, "Name: \n%%\n"},
      {"values are written unchanged", {{{"name", "  a\tb: c  "}}}, "Name:   a\tb: c  \n%%\n"},
      {"data only", {{{kD, "text"}}}, "\ntext\n%%\n"},
      {"headers then data",
       {{{"name", "a"}, {kD, "one\n\ntwo"}}, {{"name", "b"}}},
       "Name: a\n\none\n\ntwo\n%%\nName: b\n%%\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteString(c.in), c.want);
  }
}

// Writing does not keep everything, and the table fixes what changes. Empty data is written as two
// blank lines: the first opens the block and the second is read as a line feed.
TEST(Write, ReadsBack) {
  struct {
    std::string name;
    RecordJar in;
    // An empty name is written as ": x", which is no header line, so on reading it continues
    // "name" from the record before. In the same way the "two" left over after a "%%" within data
    // becomes a continuation of "name" in a new record.
    RecordJar want;
  } cases[] = {
      {"encoder values and paragraphs",
       {{{"name", "Brass Lattice"},
         {"aliases", "LATTICE BRASS"},
         {"created", "Mon, 02 Jan 2006 15:04:05 UTC"},
         {kD, "First paragraph.\n\nSecond one.\n\n\nThird."}},
        {{"ref", "L1"}, {"exits", "N:L2 S:L3"}}},
       {{{"name", "Brass Lattice"},
         {"aliases", "LATTICE BRASS"},
         {"created", "Mon, 02 Jan 2006 15:04:05 UTC"},
         {kD, "First paragraph.\n\nSecond one.\n\n\nThird."}},
        {{"ref", "L1"}, {"exits", "N:L2 S:L3"}}}},
      {"a record without properties is lost",
       {{{"name", "a"}}, {}, {{"name", "b"}}},
       {{{"name", "a"}}, {{"name", "b"}}}},
      {"the empty name continues the previous property",
       {{{"name", "a"}}, {{"", "x"}}},
       {{{"name", "a"}}, {{"name", ": x"}}}},
      {"leading white space of a value is lost", {{{"name", "  a"}}}, {{{"name", "a"}}}},
      {"a single line feed in data becomes a space",
       {{{"name", "a"}, {kD, "one\ntwo"}}},
       {{{"name", "a"}, {kD, "one two"}}}},
      {"data starting with a line feed gains one",
       {{{"name", "a"}, {kD, "\ntext"}}},
       {{{"name", "a"}, {kD, "\n\ntext"}}}},
      {"empty data reads back as one line feed",
       {{{"name", "a"}, {kD, ""}}},
       {{{"name", "a"}, {kD, "\n"}}}},
      {"a data line of %% ends the record early",
       {{{"name", "a"}, {kD, "one\n%%\ntwo"}}},
       {{{"name", "a"}, {kD, "one"}}, {{"name", "two"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadString(WriteString(c.in)), c.want);
  }
}

TEST(Write, ReportsAFailingStream) {
  const RecordJar jar = {{{"name", "a"}, {kD, "some text"}}};
  {
    SCOPED_TRACE("writes refused");
    // There is room for 5 of the 22 bytes this jar takes.
    fullBuf buf(5);
    std::ostream out(&buf);
    EXPECT_FALSE(Write(out, jar).ok());
    EXPECT_TRUE(out.bad());
  }
  {
    SCOPED_TRACE("flush refused");
    // The room is ample, so the flush alone fails. The error must be reported although all the
    // text has reached the buffer, as the last check shows.
    fullBuf buf(1000, /*syncFails=*/true);
    std::ostream out(&buf);
    EXPECT_EQ(Write(out, jar).message(), "recordjar: flush failed");
    EXPECT_EQ(buf.written(), "Name: a\n\nsome text\n%%\n");
  }
  {
    SCOPED_TRACE("stream already bad");
    std::ostringstream out;
    // The stream was bad before the call, and Write must say so instead of returning success with
    // nothing written.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(Write(out, jar).ok());
  }
}

// The notation is the quoted form that "%#v" gives, with type names, and the text is the plain
// form. Names come out sorted although "name" is given before "aliases".
TEST(FormatValue, DumpsSortedAndQuoted) {
  const Record r = {{"name", "Z"}, {"aliases", "X Y"}};
  format::Object o = FormatValue(r);
  EXPECT_EQ(o.type, "recordjar.Record");
  EXPECT_EQ(o.notation, R"(recordjar.Record{"aliases":"X Y", "name":"Z"})");
  EXPECT_EQ(o.text, "map[aliases:X Y name:Z]");

  // The empty record in the middle must still show in both forms, so the number of records can be
  // read from the output.
  const RecordJar jar = {r, {}, {{"ref", "L1"}}};
  o = FormatValue(jar);
  EXPECT_EQ(o.type, "recordjar.RecordJar");
  EXPECT_EQ(o.notation, R"(recordjar.RecordJar{recordjar.Record{"aliases":"X Y", "name":"Z"}, )"
                        R"(recordjar.Record{}, recordjar.Record{"ref":"L1"}})");
  EXPECT_EQ(o.text, "[map[aliases:X Y name:Z] map[] map[ref:L1]]");
  EXPECT_EQ(FormatValue(RecordJar{}).notation, "recordjar.RecordJar{}");
}

// The values of these two names are replaced in the notation and in the text alike, while the
// names themselves stay visible.
TEST(FormatValue, NeverShowsPasswordOrSalt) {
  const RecordJar jar = {{{"account", "bob"}, {"password", "c2VjcmV0"}, {"salt", "abc"}}};
  const std::string want = R"(recordjar.RecordJar{recordjar.Record{"account":"bob", )"
                           R"("password":"<redacted>", "salt":"<redacted>"}})";
  EXPECT_EQ(FormatValue(jar).notation, want);
  EXPECT_EQ(FormatValue(jar).text, "[map[account:bob password:<redacted> salt:<redacted>]]");
  // Formatting through Sprintf must give the same redacted form.
  EXPECT_EQ(format::Sprintf("%#v", {jar}), want);

  // A list passed to Notation replaces the usual one and does not add to it: "account" is hidden
  // and the password is shown. A caller with its own list must name password and salt again to
  // keep them hidden.
  const std::string_view only[] = {"account"};
  EXPECT_EQ(Notation(jar[0], only),
            R"(recordjar.Record{"account":"<redacted>", "password":"c2VjcmV0", )"
            R"("salt":"abc"})");
}

}  // namespace
}  // namespace tarnhold::recordjar
