// The server as a user and an operator see it: bytes on a TCP connection
// and lines in the log.

#include "e2e/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

namespace tarnhold::e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

constexpr std::string_view kPrompt = "\033[35m\r\n>";
const std::string kAccountQuestion =
    "Please enter your account ID or just press \033[36mENTER\033[37m to create a new account:";
const std::string kPasswordQuestion =
    "Enter character's password or just press \033[36mENTER\033[37m to abort:";

// A whole message as the client writes it: white, the text, the prompt.
std::string message(std::string_view text) {
  return "\033[37m" + std::string(text) + std::string(kPrompt);
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  // A connection whose welcome has been read.
  Connection welcomed() {
    Connection c(server_.port());
    c.ReadUntil(kPrompt);
    return c;
  }

  Server server_;
};

TEST_F(ServerTest, FirstMessageIsTheBannerAndTheAccountQuestion) {
  Connection c(server_.port());
  const std::string first = c.ReadUntil(kPrompt);
  // The banner: two blank lines, the title with "Tarn" in green, a blank
  // line, four motto lines whose green capitals spell "Tarn", two blank
  // lines; then the joint between two responses and the question.
  static const std::regex kLayout(
      "\033\\[37m\r\n\r\n"
      "\033\\[32mTarn\033\\[37mhold[^\r\n]*\r\n"
      "\r\n"
      "    \033\\[32m(.)\033\\[37m[^\r\n\033]+\r\n"
      "    \033\\[32m(.)\033\\[37m[^\r\n\033]+\r\n"
      "    \033\\[32m(.)\033\\[37m[^\r\n\033]+\r\n"
      "    \033\\[32m(.)\033\\[37m[^\r\n\033]+\r\n"
      "\r\n\r\n"
      "\033\\[37m\r\n" +
      std::regex_replace(kAccountQuestion, std::regex(R"([\[\]])"), R"(\$&)") + "\033\\[35m\r\n>");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, kLayout)) << Printable(first);
  EXPECT_EQ(m.str(1) + m.str(2) + m.str(3) + m.str(4), "TARN");
  EXPECT_EQ(c.ReadAvailable(200ms), "");
}

TEST_F(ServerTest, LinesEndAtLineFeedWhateverComesBeforeIt) {
  const std::string cases[] = {"someone\n", "someone\r\n", "  someone \t \r\n",
                               std::string(254, 'a') + "\n"};
  for (const std::string& line : cases) {
    SCOPED_TRACE(Printable(line));
    Connection c = welcomed();
    c.Send(line);
    EXPECT_EQ(c.ReadUntil(kPrompt), message(kPasswordQuestion));
    // An empty line at the password question leads back to the account ID.
    c.Send("\r\n");
    EXPECT_EQ(c.ReadUntil(kPrompt), message(kAccountQuestion));
  }
}

TEST_F(ServerTest, EveryLineOfAPacketIsAnsweredInOrder) {
  Connection c = welcomed();
  c.Send("someone\n\nsomeone\n");
  EXPECT_EQ(c.ReadUntil(kPrompt), message(kPasswordQuestion));
  EXPECT_EQ(c.ReadUntil(kPrompt), message(kAccountQuestion));
  EXPECT_EQ(c.ReadUntil(kPrompt), message(kPasswordQuestion));
  EXPECT_EQ(c.ReadAvailable(200ms), "");
}

TEST_F(ServerTest, ALineInPiecesIsAnsweredOnce) {
  Connection c = welcomed();
  c.Send("some");
  EXPECT_EQ(c.ReadAvailable(200ms), "");
  c.Send("one");
  EXPECT_EQ(c.ReadAvailable(200ms), "");
  c.Send("\n");
  EXPECT_EQ(c.ReadUntil(kPrompt), message(kPasswordQuestion));
  EXPECT_EQ(c.ReadAvailable(200ms), "");
}

TEST_F(ServerTest, ALineTooLongIsIgnoredWithAMessage) {
  const std::string tooLong = message("\033[31mThat line was too long and has been ignored.");
  struct {
    const char* name;
    std::vector<std::string> writes;
  } cases[] = {
      {"255 bytes and a line feed", {std::string(255, 'a') + "\n"}},
      {"254 bytes, CR and LF", {std::string(254, 'a') + "\r\n"}},
      {"a megabyte over many reads", {std::string(1 << 20, 'a'), "sneeze\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = welcomed();
    // The log is written by a thread of its own: its line for this
    // connection may come a little after the welcome.
    ASSERT_TRUE(server_.WaitForLog("Connection from: " + conn.peerName()));
    const std::vector<std::string> before = server_.LogLines();
    for (const std::string& w : c.writes) conn.Send(w);
    EXPECT_EQ(conn.ReadUntil(kPrompt), tooLong);
    EXPECT_EQ(conn.ReadAvailable(200ms), "");
    EXPECT_EQ(server_.LogLines(), before);
    // The dialogue is where it was: still at the account question.
    conn.Send("someone\n");
    EXPECT_EQ(conn.ReadUntil(kPrompt), message(kPasswordQuestion));
    // Let the end of this connection reach the log before the next case.
    conn.Close();
    EXPECT_TRUE(server_.WaitForLog("socket closed for: " + conn.peerName()));
  }
}

TEST_F(ServerTest, ManyLinesInOneReadAreAllAnswered) {
  Connection c = welcomed();
  // 40 lines in 360 bytes: an account ID, then an empty password back to
  // the account question, twenty times over.
  std::string paste;
  for (int i = 0; i < 20; ++i) paste += "someone\n\n";
  c.Send(paste);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(c.ReadUntil(kPrompt), message(kPasswordQuestion));
    ASSERT_EQ(c.ReadUntil(kPrompt), message(kAccountQuestion));
  }
  EXPECT_EQ(c.ReadAvailable(200ms), "");
}

TEST_F(ServerTest, ClientsAreServedAtOnce) {
  // The first one never reads; the second is welcomed all the same.
  Connection quiet(server_.port());
  Connection other(server_.port());
  EXPECT_THAT(other.ReadUntil(kPrompt), HasSubstr(kAccountQuestion));
  EXPECT_THAT(quiet.ReadUntil(kPrompt), HasSubstr(kAccountQuestion));
  other.Send("someone\n");
  EXPECT_EQ(other.ReadUntil(kPrompt), message(kPasswordQuestion));
  EXPECT_EQ(quiet.ReadAvailable(100ms), "");

  ASSERT_TRUE(server_.WaitForLog("Connection from: ", 5s, 2));
  const std::vector<std::string> messages = server_.LogMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Connection from: " + quiet.peerName()),
            1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Connection from: " + other.peerName()),
            1);
}

TEST_F(ServerTest, APeerThatLeavesIsLoggedAsACommsError) {
  std::string peer;
  {
    Connection c = welcomed();
    peer = c.peerName();
    c.Send("someone\n");
    c.ReadUntil(kPrompt);
  }
  ASSERT_TRUE(server_.WaitForLog("Clean player exit, socket closed for: " + peer));
  const std::vector<std::string> messages = server_.LogMessages();
  const auto comms =
      std::find(messages.begin(), messages.end(), "Comms error for: " + peer + ", EOF");
  const auto closed =
      std::find(messages.begin(), messages.end(), "Clean player exit, socket closed for: " + peer);
  ASSERT_NE(comms, messages.end());
  EXPECT_LT(comms, closed);
  EXPECT_LT(std::find(messages.begin(), messages.end(), "Connection from: " + peer), comms);
}

TEST_F(ServerTest, StartIsLoggedInOrder) {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  const std::string dir = server_.dir();
  const std::string port = std::to_string(server_.port());
  std::vector<std::string> messages = server_.LogMessages();
  // The entity types register before the entry point runs, in no set order.
  ASSERT_GE(messages.size(), 6u);
  const std::vector<std::string> registrations(messages.begin(), messages.begin() + 6);
  EXPECT_THAT(registrations,
              UnorderedElementsAre("Unmarshaler registered: thing.Thing (THING)",
                                   "Unmarshaler registered: item.Item (ITEM)",
                                   "Unmarshaler registered: location.Basic (BASIC)",
                                   "Unmarshaler registered: location.Start (START)",
                                   "Unmarshaler registered: mobile.Mobile (MOBILE)",
                                   "Unmarshaler registered: player.Player (PLAYER)"));
  messages.erase(messages.begin(), messages.begin() + 6);
  EXPECT_THAT(
      messages,
      ElementsAre("Starting Tarnhold server...", "Tarnhold version: " + version,
                  "Checking for config.trj in: " + dir, "Using: " + dir + "/config.trj",
                  "listen.address: 127.0.0.1", "listen.port: " + port, "mem.profile.rate: 524288",
                  "stats.rate: 0", "data.dir: " + dir + "/", "account.id.min: 10",
                  "account.password.min: 10", "Stats collection disabled",
                  "Processing data files: 1 found", "Ignoring configuration file: config.trj",
                  "No start locations loaded: players cannot enter the game",
                  "Help not loaded: open " + dir +
                      "/help/help.trj: No such file or directory: players are told there is no "
                      "help",
                  "Accepting connections on: 127.0.0.1:" + port));
}

TEST_F(ServerTest, LogLinesCarryDateTimeAndSource) {
  { Connection c = welcomed(); }
  ASSERT_TRUE(server_.WaitForLog("Clean player exit"));
  static const std::regex kLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: .+)");
  const std::vector<std::string> lines = server_.LogLines();
  ASSERT_GT(lines.size(), 12u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
}

// Running out of descriptors holds new connections back until some close;
// the listener itself goes on.
TEST(ListenerTest, AcceptFailuresAreWaitedOut) {
  ServerOptions options;
  options.maxFiles = 12;
  Server server(options);
  ASSERT_TRUE(server.started());

  std::vector<Connection> conns;
  for (int i = 0; i < 16; ++i) conns.emplace_back(server.port());
  ASSERT_TRUE(server.WaitForLog("Error accepting connection: accept tcp 127.0.0.1:" +
                                std::to_string(server.port()) + ": Too many open files"));
  std::vector<Connection> waiting;
  std::size_t welcomed = 0;
  for (Connection& c : conns) {
    if (c.ReadAvailable(50ms).ends_with(kPrompt)) {
      ++welcomed;  // and closed, which frees its descriptor
    } else {
      waiting.push_back(std::move(c));
    }
  }
  conns.clear();
  EXPECT_GT(welcomed, 0u);
  ASSERT_FALSE(waiting.empty());
  // They are taken in the order they came, each as a descriptor frees up.
  for (Connection& c : waiting) {
    EXPECT_THAT(c.ReadUntil(kPrompt), HasSubstr(kAccountQuestion));
    c.Close();
  }
  const std::vector<std::string> messages = server.LogMessages();
  EXPECT_EQ(IndexHolding(messages, "Tarnhold server ending"), messages.size());
}

}  // namespace
}  // namespace tarnhold::e2e
