// Player files as users meet them over TCP: an account creation cut short
// by a crash, a login while the server is out of descriptors, files that
// are links, FIFOs or too large, and records added to a file by hand.

#include "entities/mobile/player/player_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

namespace tarnhold::e2e {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The position of the first log message that starts with `prefix`, or the
// count.
std::size_t logIndex(const std::vector<std::string>& messages, std::string_view prefix) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].starts_with(prefix)) return i;
  }
  return messages.size();
}

// A crash in the middle of creating an account leaves a temporary file and
// no account. The next start removes the file, and the account can be made.
TEST(PlayerFiles, WhatACrashLeftIsRemovedAtStartAndTheAccountCanBeMade) {
  const std::string account = "interrupted@example.org";
  const PlayerFile file = MakePlayerFile(account, "a long password", "Ivo");
  const std::string temp = "players/.creating-" + player::HashAccount(account) + "-q7Xr2k";
  ServerOptions options;
  options.files[temp] = file.content.substr(0, file.content.size() / 2);
  Server server(options);
  ASSERT_TRUE(server.started());

  const std::vector<std::string> log = server.LogMessages();
  const std::size_t removed = logIndex(log, "Removed unfinished player file: ");
  ASSERT_LT(removed, log.size());
  EXPECT_TRUE(log[removed].ends_with(temp)) << log[removed];
  EXPECT_LT(removed, logIndex(log, "Accepting connections on: "));
  EXPECT_FALSE(std::filesystem::exists(server.dir() + "/" + temp));

  Connection c(server.port());
  (void)Next(c);
  CreateAccount(c, {account, "a long password", "Ivo", "m"});
  Leave(c);
  ASSERT_TRUE(server.WaitForLog("Logout: " + c.peerName()));
  Connection again = Login(server.port(), account, "a long password", "Ivo");

  // The folder holds the account file alone.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(server.dir() + "/players")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{player::HashAccount(account) + ".trj"});
}

// Out of descriptors, a correct password is not a wrong one: the user is
// told the file cannot be restored, and the log says why.
TEST(PlayerFiles, AtTheOpenFileLimitARightPasswordIsNotCalledWrong) {
  const PlayerFile file = MakePlayerFile("limited@example.org", "a long password", "Lena");
  ServerOptions options;
  options.files[file.path] = file.content;
  options.maxFiles = 16;
  Server server(options);
  ASSERT_TRUE(server.started());

  Connection c(server.port());
  (void)Next(c);
  ASSERT_EQ(Reply(c, "limited@example.org"), Wire(kPasswordQuestion));
  // Connections until the server has no descriptor left to take another.
  const std::string full =
      "Error accepting connection: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
      ": Too many open files";
  std::vector<Connection> fillers;
  while (fillers.size() < 32 && !server.WaitForLog(full, 100ms)) {
    fillers.emplace_back(server.port());
  }
  ASSERT_TRUE(server.WaitForLog(full));

  EXPECT_EQ(Reply(c, "a long password"), Wire(Join({kSqueak, kAccountQuestion})));
  EXPECT_TRUE(server.WaitForLog("Cannot read player file: open "));
  EXPECT_THAT(server.LogMessages(),
              Contains(AllOf(StartsWith("Cannot read player file: open "),
                             HasSubstr(file.path + ": Too many open files"))));
}

// A player file is read only if it is a regular file of at most 64 KiB:
// nothing else is followed, waited for or read whole.
TEST(PlayerFiles, WhatIsNotASmallRegularFileCannotBeRestored) {
  const PlayerFile linked = MakePlayerFile("linked@example.org", "a long password", "Lia");
  const PlayerFile fifo = MakePlayerFile("fifo@example.org", "a long password", "Fia");
  PlayerFile large = MakePlayerFile("large@example.org", "a long password", "Lars");
  // A description takes the file one byte past the limit.
  const std::string record = large.content.substr(0, large.content.size() - 3);  // less "%%\n"
  large.content = record + "\n" + std::string(65536 + 1 - record.size() - 1 - 4, 'x') + "\n%%\n";
  ASSERT_EQ(large.content.size(), 65537u);

  ServerOptions options;
  options.files["elsewhere.trj"] = linked.content;
  options.files[large.path] = large.content;
  Server server(options);
  ASSERT_TRUE(server.started());
  std::filesystem::create_symlink("../elsewhere.trj", server.dir() + "/" + linked.path);
  ASSERT_EQ(::mkfifo((server.dir() + "/" + fifo.path).c_str(), 0660), 0);

  struct {
    std::string account;
    std::string path;
    std::string why;
  } cases[] = {
      {"linked@example.org", linked.path, "a symbolic link"},
      {"fifo@example.org", fifo.path, "not a regular file"},
      {"large@example.org", large.path, "larger than 65536 bytes"},
  };
  Connection c(server.port());
  (void)Next(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.account);
    EXPECT_EQ(Reply(c, k.account), Wire(kPasswordQuestion));
    EXPECT_EQ(Reply(c, "a long password"), Wire(Join({kSqueak, kAccountQuestion})));
    EXPECT_TRUE(server.WaitForLog(k.path + ": " + k.why));
  }
}

constexpr std::string_view kHall =
    "Type: start\nRef: HALL\nName: Great Hall\n\nA vaulted hall with a long table.\n%%\n";
// Records an operator might add to a player file by hand: a start location
// that would join the world's start list at every login, an item that
// would be put into the player's hands, and a second player.
constexpr std::string_view kAdded =
    "Type: start\nRef: TRAP\nName: Trap Room\n\nYou should never be here.\n%%\n"
    "Type: item\nName: a gold crown\nAliases: CROWN\nLocation: PLAYER\n%%\n"
    "Type: player\nRef: PLAYER\nName: Impostor\n%%\n";

TEST(PlayerFiles, RecordsAddedByHandAreNeverBuilt) {
  PlayerFile file = MakePlayerFile("edited@example.org", "a long password", "Edda");
  file.content += kAdded;
  ServerOptions options;
  options.files["zone.trj"] = std::string(kHall);
  options.files[file.path] = file.content;
  Server server(options);
  ASSERT_TRUE(server.started());

  const std::string hall = Wire(Look("Great Hall", "A vaulted hall with a long table.", {},
                                     "[CYAN]You can see no immediate exits from here."));
  // Each login would add another start location; the world keeps its one.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Connection c = Login(server.port(), "edited@example.org", "a long password", "Edda");
    EXPECT_EQ(Reply(c, "1"), hall);
    EXPECT_EQ(Reply(c, "inventory"), Wire("You are not carrying anything."));
    EXPECT_EQ(Reply(c, "quit"), Wire(kMenu));
    Leave(c);
    ASSERT_TRUE(server.WaitForLog("Logout: " + c.peerName()));
  }
  const std::vector<std::string> log = server.LogMessages();
  for (const std::string type : {"START", "ITEM", "PLAYER"}) {
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& m) {
                              return m.starts_with("Ignoring record of type \"" + type +
                                                   "\" in player file ") &&
                                     m.ends_with(file.path);
                            }),
              3)
        << type;
  }
  EXPECT_THAT(log, Not(Contains(HasSubstr("Trap Room"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("a gold crown"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("Impostor"))));
}

}  // namespace
}  // namespace tarnhold::e2e
