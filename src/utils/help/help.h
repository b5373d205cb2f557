#pragma once

// Help: the players' texts about the commands, read from one record jar of
// the data folder, kHelpFile, that the world loader never takes (it reads
// only the *.trj files of the folder itself). One record per topic:
//
//     Topic: look
//   Aliases: l
//     Group: looking
//     Usage: look, l
//   Summary: Look about you.
//
//   What you see when you look ...
//   %%
//
// Topic and every alias are words a player types after "help", matched in
// any letter case; Group is one of kGroups, the heading under which the
// list shows the topic; Usage (optional, default: the topic and its
// aliases) is how the list and the page show it typed; Summary is its line
// in the list; the free-text block is the page. In the block a blank line
// starts a new line on the screen, and each further blank line leaves an
// empty one.
//
// Parse takes every topic it can and reports what it leaves out or cannot
// answer as a Problem; the server logs them, the world checker shows them.
//
// Thread safety: a Book is immutable once built, and may be read from any
// thread. Install writes the server's book once during start-up, before
// any connection is served; Installed reads it freely afterwards.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error/error.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::help {

// The file of the topics, relative to the data folder.
inline constexpr std::string_view kHelpFile = "help/help.trj";

// The groups of the list, in the list's order: the word a topic's Group
// gives and the heading the list shows. The operator group is shown, and
// its topics answered, only while the profiling verbs are on.
struct GroupName {
  std::string_view word;
  std::string_view heading;
};
inline constexpr GroupName kGroups[] = {{"moving", "Moving"},     {"looking", "Looking"},
                                        {"things", "Things"},     {"talking", "Talking"},
                                        {"settings", "Settings"}, {"leaving", "Leaving"},
                                        {"operator", "Operators"}};
inline constexpr std::size_t kOperatorGroup = 6;

// The widest line, in columns, that the list should hold: the connection
// folds anything wider.
inline constexpr std::size_t kWidth = 80;

struct Topic {
  std::string name;
  std::vector<std::string> aliases;  // as written
  std::size_t group = 0;             // index into kGroups
  std::string usage;
  std::string summary;
  std::string text;
  std::size_t line = 0;  // of the record in the file, 1-based
};

struct Problem {
  std::size_t line = 0;  // 1-based; 0 for the whole file
  std::string message;

  friend bool operator==(const Problem&, const Problem&) = default;
};

class Book {
 public:
  Book() = default;

  // Adds `t` under its name and aliases. Returns those of them (as written)
  // that an earlier topic holds already: they stay with that topic.
  std::vector<std::string> Add(Topic t);

  // The topic named `word` (a topic's name or alias, any letter case), or
  // nullptr; the operator group's topics only when `operatorTopics`.
  [[nodiscard]] const Topic* Find(std::string_view word, bool operatorTopics) const;
  // The topic for what follows "help": all of `words` joined by single
  // spaces ("get all"), else the first word alone ("colour on"); nullptr
  // when neither names one.
  [[nodiscard]] const Topic* Lookup(const std::vector<std::string>& words,
                                    bool operatorTopics) const;
  // The list: a heading, then per group that has topics its heading and
  // one line per topic, in file order. Tagged text, lines joined by "\n".
  [[nodiscard]] std::string Index(bool operatorTopics) const;
  // A topic's page: its usage as a heading, then its text.
  [[nodiscard]] static std::string Page(const Topic& t);

  [[nodiscard]] const std::vector<Topic>& Topics() const { return topics_; }
  [[nodiscard]] bool empty() const { return topics_.empty(); }

 private:
  std::vector<Topic> topics_;
  // The upper-cased name or alias of each topic, to its index in topics_.
  std::map<std::string, std::size_t, std::less<>> keys_;
};

struct ParseResult {
  Book book;
  std::vector<Problem> problems;  // in line order
};

// The topics of `jar`, whose records stand at `positions` (one per record;
// line numbers are 0 where it is shorter). A record without a name, a text,
// a summary or a known group is left out; a name or alias that an earlier
// topic took stays with that topic; an unknown property is ignored. Each is
// a problem.
[[nodiscard]] ParseResult Parse(const recordjar::RecordJar& jar,
                                const std::vector<recordjar::RecordPositions>& positions);

struct LoadResult {
  Book book;
  std::vector<Problem> problems;
  Error err;            // the file could not be read: the book is empty
  bool absent = false;  // err says that there is no such file
};

// Reads and parses kHelpFile of `dataDir`.
[[nodiscard]] LoadResult Load(const std::string& dataDir);

// The line of the list that shows `t` is this many columns wide, with the
// usage column `column` wide.
[[nodiscard]] std::size_t IndexLineWidth(const Topic& t, std::size_t column);
// The usage column of the list for these topics.
[[nodiscard]] std::size_t UsageColumn(const std::vector<Topic>& topics, bool operatorTopics);

// `verbs` (upper case, as the handlers match them) that no topic of `book`
// names, in their order, each once.
[[nodiscard]] std::vector<std::string> Uncovered(const Book& book,
                                                 const std::vector<std::string>& verbs);

// The server's book: empty until Install. REQUIRES for Install: no
// connection is served yet.
void Install(Book book);
[[nodiscard]] const Book& Installed();

// The server's start-up: loads kHelpFile of `dataDir` and installs what it
// holds, logging a file that cannot be read (help then answers that there
// is no help), each problem, the topics loaded, and each of `verbs` that
// no topic names.
void LoadAndInstall(const std::string& dataDir, const std::vector<std::string>& verbs);

}  // namespace tarnhold::help
