/*
 * Builds the text that the end-to-end tests expect from the server, and the small exchanges they
 * have with it. Look, Join and the other text builders produce text that still holds colour tags,
 * and Wire turns it into wire form by replacing the tags, folding the lines, then writing line
 * ends as CR LF. Greeting and Bystander go through Wire themselves, so their results must not be
 * passed to it again. MakePlayerFile prepares an account on disk, while Next and Reply read from a
 * live connection one prompt at a time.
 */
#include "e2e/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <utility>

#include "entities/mobile/player/player_file.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::e2e {

namespace {

// Still a tag, so joined text must go through Wire before it is compared with server output.
constexpr std::string_view kJoint = "[WHITE]\n";

struct tag {
  std::string_view name;
  std::string_view escape;
};
// Each escape is exactly five bytes long, and fold relies on that when it skips one.
constexpr tag kTags[] = {
    {"[BLACK]", "\033[30m"},   {"[RED]", "\033[31m"},    {"[GREEN]", "\033[32m"},
    {"[BROWN]", "\033[33m"},   {"[YELLOW]", "\033[33m"}, {"[BLUE]", "\033[34m"},
    {"[MAGENTA]", "\033[35m"}, {"[CYAN]", "\033[36m"},   {"[WHITE]", "\033[37m"},
};

std::string colorize(std::string text) {
  for (const tag& t : kTags) {
    // The search resumes after the inserted escape, so replaced text is not scanned again for the
    // same tag.
    for (std::size_t at = text.find(t.name); at != std::string::npos;
         at = text.find(t.name, at + t.escape.size())) {
      text.replace(at, t.name.size(), t.escape);
    }
  }
  return text;
}

// Breaks each line at the last single space that keeps it within `width`
// visible characters. A colour escape takes no column; every other
// character, a tab too, takes one. Words are never split.
std::string fold(std::string text, std::size_t width) {
  // The byte count is never less than the number of visible columns, so text this short cannot
  // need a break.
  if (text.size() <= width) return text;
  std::size_t column = 0;                 // visible characters on this line
  std::size_t space = std::string::npos;  // the line's last space
  std::size_t columnAtSpace = 0;          // visible characters before it
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      column = 0;
      space = std::string::npos;
      ++i;
      continue;
    }
    if (c == '\033') {
      i += 5;
      continue;
    }
    if (c == ' ') {
      // The line is exactly full, so this space becomes the break: at width 5, "hello world"
      // splits here after column 5.
      if (column == width) {
        text[i] = '\n';
        column = 0;
        space = std::string::npos;
      } else {
        space = i;
        columnAtSpace = column;
        ++column;
      }
      ++i;
      continue;
    }
    ++column;
    // At width 8, "one two three" reaches column 9 on the "t" of "three". The space after "two"
    // had 7 columns before it, so 9 - (7 + 1) leaves 1 column, the "t", on the new line. Without a
    // space to break at, the word runs past the width.
    if (column > width && space != std::string::npos) {
      text[space] = '\n';
      column -= columnAtSpace + 1;
      space = std::string::npos;
    }
    // The rest of a UTF-8 sequence takes no column of its own.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text;
}

// Runs after fold, which would count a carriage return as a visible column.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// Tags go first, as fold would count their letters as columns. "Hi" becomes white escape, "Hi",
// magenta escape, CR LF and ">".
std::string Wire(std::string_view tagged, std::size_t width) {
  return crlf(fold(colorize("\033[37m" + std::string(tagged) + "\033[35m\n>"), width));
}

// The leading line break is what tells a broadcast from a direct reply, which starts on the
// prompt's line.
std::string Bystander(std::string_view tagged) { return Wire("\n" + std::string(tagged)); }

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (const std::string_view part : parts) {
    if (!first) out += kJoint;
    out += part;
    first = false;
  }
  return out;
}

// Both parts are joined before Wire, so only one prompt follows them.
std::string Greeting(std::string_view name) {
  return Wire(
      Join({"[GREEN]A loud voice booms 'You have been brought back " + std::string(name) + "'.",
            kMenu}));
}

// Without things the green block is left out, but the blank line before the exits stays.
std::string Look(std::string_view name, std::string_view description,
                 const std::vector<std::string>& things, std::string_view exits) {
  std::string out = "[CYAN]" + std::string(name) + "\n[WHITE]" + std::string(description) + "\n";
  if (!things.empty()) {
    out += "[GREEN]";
    for (std::size_t i = 0; i < things.size(); ++i) {
      if (i > 0) out += "\n";
      out += "You can see " + things[i] + " here.";
    }
    out += "\n";
  }
  out += "\n";
  out += exits;
  return out;
}

std::string IdExplanation(int min) {
  return "Your account ID can be anything you want: email address, book title, film title, a "
         "quote - anything that you can remember. You can use upper and lower case characters, "
         "numbers and symbols. The only restriction is it has to be [CYAN]" +
         std::to_string(min) +
         "[WHITE] characters or more in length. This is [CYAN]NOT[WHITE] your character's "
         "name.\n";
}

std::string PasswordExplanation(int min) {
  return "Passwords must be at least [CYAN]" + std::to_string(min) +
         "[WHITE] charaters long and may contain upper and lower case letters, numbers and "
         "symbols. Please [CYAN]DO NOT[WHITE] reuse an existing password from your email, "
         "online banking or any other accounts!\n";
}

std::string ExitsLine(std::initializer_list<std::string_view> directions) {
  std::string out = "[CYAN]You can see exits: [YELLOW]";
  bool first = true;
  for (const std::string_view d : directions) {
    if (!first) out += ", ";
    out += d;
    first = false;
  }
  return out;
}

// The hashed account serves as both the stored ID and the file name, so the two must come from the
// same value.
PlayerFile MakePlayerFile(std::string_view account, std::string_view password,
                          std::string_view name, std::string_view gender) {
  recordjar::Record r;
  const recordjar::Encoder e(r);
  const std::string id = player::HashAccount(account);
  const player::HashResult hashed = player::HashPassword(password);
  e.Keyword("type", "player");
  e.Keyword("ref", "player");
  e.String("account", id);
  e.String("password", hashed.hash);
  e.String("salt", hashed.salt);
  e.String("name", name);
  e.Keyword("gender", gender);
  e.Time("created", std::chrono::system_clock::now());
  std::ostringstream out;
  // A failed write marks the test as failed but does not stop it; the caller still gets whatever
  // was written.
  if (const Error err = recordjar::Write(out, {r}); err) {
    ADD_FAILURE() << "writing the player file of " << account << ": " << err.message();
  }
  return {"players/" + id + ".trj", out.str()};
}

std::string Next(Connection& c, Millis timeout) { return c.ReadUntil(kWirePrompt, timeout); }

// Returns the next message whatever it is, so a broadcast still waiting must be read first or it
// is taken for the reply.
std::string Reply(Connection& c, std::string_view line, Millis timeout) {
  c.Send(std::string(line) + "\n", timeout);
  return Next(c, timeout);
}

}  // namespace tarnhold::e2e
