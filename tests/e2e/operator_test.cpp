// The server as its operator runs it: the command line, the stop signals,
// the exit status, and the listen port's validation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

namespace tarnhold::e2e {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kGoodbye = "[RED]The server is shutting down. Goodbye.";

const Account kAlice{"alice@example.org", "lantern-and-key", "Alice"};
const Account kBob{"bob@example.org", "bob's secret word", "Bob"};
const Account kCarol{"carol@example.org", "carol's secret word", "Carol"};

ServerOptions withPlayers(const std::vector<Account>& accounts) {
  ServerOptions options;
  options.files["world.trj"] = std::string(kHallAndYard);
  AddPlayers(options, accounts);
  return options;
}

// Logs in as `a` and enters the game.
Connection enter(const Server& server, const Account& a, int receiveBuffer = 0) {
  Connection c = Login(server.port(), a, 5s, receiveBuffer);
  c.Send("1\n");
  EXPECT_THAT(c.ReadUntil("You can see exits"), HasSubstr("Great Hall"));
  (void)c.ReadUntil(kWirePrompt);
  return c;
}

// The ports that process `pid` listens on over TCP, IPv4 or IPv6: its socket
// descriptors matched against the system's tables of listening sockets.
std::vector<int> listeningPorts(pid_t pid) {
  namespace fs = std::filesystem;
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A" && inodes.contains(inode)) {
        ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
      }
    }
  }
  return ports;
}

// ------------------------------------------------------------ the signals

TEST(Shutdown, PlayersAreToldAndEveryConnectionIsClosed) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(withPlayers({kAlice, kBob, kCarol}));
    ASSERT_TRUE(server.started());

    Connection alice = enter(server, kAlice);
    Connection bob = enter(server, kBob);
    (void)alice.ReadUntil("Bob appears spluttering and coughing.");
    (void)alice.ReadUntil(kWirePrompt);
    // One at the menu and one in the middle of the login: no goodbye for
    // them, only the close.
    Connection carol = Login(server.port(), kCarol);
    Connection stranger(server.port());
    (void)Next(stranger);
    stranger.Send(std::string("someone@example.org\n"));
    (void)Next(stranger);

    ASSERT_TRUE(server.Signal(c.signal));
    for (Connection* player : {&alice, &bob}) {
      EXPECT_EQ(player->ReadUntil(Bystander(kGoodbye)), Bystander(kGoodbye));
      EXPECT_TRUE(player->WaitClosed());
      EXPECT_EQ(Printable(player->ReadAvailable(0ms)), "");
    }
    for (Connection* other : {&carol, &stranger}) {
      EXPECT_TRUE(other->WaitClosed());
      EXPECT_EQ(Printable(other->ReadAvailable(0ms)), "");
    }
    EXPECT_EQ(server.WaitForExit(10s), 0);

    const std::vector<std::string> messages = server.LogMessages();
    const std::size_t requested = IndexHolding(messages, "Shutdown requested");
    ASSERT_LT(requested, messages.size());
    // Nobody quits or logs out: the game is left as it stands.
    const std::vector<std::string> after(messages.begin() + requested, messages.end());
    EXPECT_EQ(CountHolding(after, "is quiting"), 0u);
    EXPECT_EQ(CountHolding(after, "Logout:"), 0u);
    EXPECT_EQ(CountHolding(after, "Comms error"), 0u);
    // Each of the four connections closes once, before the last line.
    for (const Connection* conn : {&alice, &bob, &carol, &stranger}) {
      EXPECT_EQ(CountHolding(after, "Clean player exit, socket closed for: " + conn->peerName()),
                1u)
          << conn->peerName();
    }
    EXPECT_EQ(after.back(), "Tarnhold server ending");
  }
}

// A player whose client reads nothing holds the shutdown up for a few
// seconds at most, and a second signal meanwhile changes nothing; the
// player who reads still gets the goodbye.
TEST(Shutdown, APeerThatDoesNotReadIsClosedAfterABoundedWait) {
  Server server(withPlayers({kAlice, kBob}));
  ASSERT_TRUE(server.started());

  // Bob's receive buffer is tiny, and he stops reading once in the game:
  // Alice's speech fills it and waits in the server for him.
  Connection bob = enter(server, kBob, 1024);
  Connection alice = enter(server, kAlice);
  const std::string speech(200, 'x');
  for (int i = 0; i < 100; ++i) {
    alice.Send("say " + speech + "\n");
    (void)alice.ReadUntil("You say:");
    (void)alice.ReadUntil(kWirePrompt);
  }

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(alice.ReadUntil(Bystander(kGoodbye)), Bystander(kGoodbye));
  ASSERT_TRUE(server.WaitForLog("Shutdown requested"));
  EXPECT_TRUE(server.Signal(SIGTERM));
  EXPECT_TRUE(alice.WaitClosed());
  // The bound is the server's own (a few seconds); this only gives up on a
  // server that never ends.
  EXPECT_EQ(server.WaitForExit(30s), 0);
  EXPECT_TRUE(bob.WaitClosed());

  const std::vector<std::string> messages = server.LogMessages();
  EXPECT_EQ(CountHolding(messages, "Clean player exit, socket closed for: " + bob.peerName()), 1u);
  EXPECT_EQ(CountHolding(messages, "Connections still open at shutdown"), 0u);
  EXPECT_EQ(messages.back(), "Tarnhold server ending");
}

// --------------------------------------------------------- the listen port

// A listener that cannot start ends the server with status 1, after its
// reason and the last line.
TEST(Listen, FailureEndsTheServerWithStatusOne) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));

  const std::string notAPort = "\": not a number from 0 to 65535 or a TCP service name";
  const struct {
    std::string port;
    std::string logged;
  } cases[] = {
      {port, "Error setting up listener: listen tcp 127.0.0.1:" + port +
                 ": bind: Address already in use"},
      {"99999", "Error resolving local address: port \"99999\" out of range 0-65535"},
      {"65536", "Error resolving local address: port \"65536\" out of range 0-65535"},
      {"-1", "Error resolving local address: unknown port \"-1" + notAPort},
      {"nosuchservice", "Error resolving local address: unknown port \"nosuchservice" + notAPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ServerOptions options;
    options.config["listen.port"] = c.port;
    options.waitUntilListening = false;
    Server server(options);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.WaitForExit(10s), 1);
    const std::vector<std::string> messages = server.LogMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], c.logged);
    EXPECT_EQ(messages.back(), "Tarnhold server ending");
    EXPECT_EQ(IndexHolding(messages, "Accepting connections"), messages.size());
  }
  ::close(taken);
}

// Port 0 and an empty port take any free port; the log names the port as
// it was resolved, 0.
TEST(Listen, NoPortOrPortZeroIsAnyFreePort) {
  for (const std::string port : {"0", ""}) {
    SCOPED_TRACE("listen.port \"" + port + "\"");
    ServerOptions options;
    options.config["listen.port"] = port;
    Server server(options);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(CountHolding(server.LogMessages(), "Accepting connections on: 127.0.0.1:0"), 1u);
    const std::vector<int> ports = listeningPorts(server.pid());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_NE(ports.front(), 0);
    Connection c(ports.front());
    EXPECT_THAT(Next(c), HasSubstr("Please enter your account ID"));
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(server.WaitForExit(10s), 0);
  }
}

// --------------------------------------------------------- the command line

TEST(CommandLine, AnswersWithoutStarting) {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;               // the whole of standard output, or its start for --help
    std::vector<std::string> err;  // the lines of standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: tarnhold [--help | --version]\n", {}},
      {{"--version"}, 0, "tarnhold " + version + "\n", {}},
      {{"--port"}, 2, "", {"tarnhold: unknown argument \"--port\" (try --help)"}},
      {{"4001"}, 2, "", {"tarnhold: unknown argument \"4001\" (try --help)"}},
      {{"two\nlines"}, 2, "", {"tarnhold: unknown argument \"two\\x0alines\" (try --help)"}},
      {{"--help", "--version"},
       2,
       "",
       {"tarnhold: unexpected argument \"--version\" (try --help)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ServerOptions options;
    options.args = c.args;
    options.waitUntilListening = false;
    Server server(options);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.WaitForExit(10s), c.status);
    // Nothing else reaches standard error: not a line of the log.
    EXPECT_EQ(server.LogLines(), c.err);
    if (c.status == 0 && c.args.front() == "--help") {
      EXPECT_THAT(server.Output(), StartsWith(c.out));
    } else {
      EXPECT_EQ(server.Output(), c.out);
    }
  }
}

// --help names the folders searched for config.trj in this run, in order:
// the working directory and its data folder come first, the program's
// folder after them.
TEST(CommandLine, HelpListsTheConfigurationSearchOfThisRun) {
  ServerOptions options;
  options.args = {"--help"};
  options.waitUntilListening = false;
  Server server(options);
  ASSERT_TRUE(server.started());
  ASSERT_EQ(server.WaitForExit(10s), 0);
  const std::string out = server.Output();
  const std::string dir = server.dir();
  const std::string exeDir = std::filesystem::path(options.binary).parent_path().string();
  const std::size_t wd = out.find("\n  " + dir + "\n");
  const std::size_t wdData = out.find("\n  " + dir + "/data\n");
  const std::size_t exe = out.find("\n  " + exeDir + "\n");
  const std::size_t exeData = out.find("\n  " + exeDir + "/data\n");
  ASSERT_NE(wd, std::string::npos) << out;
  EXPECT_LT(wd, wdData) << out;
  EXPECT_LT(wdData, exe) << out;
  EXPECT_LT(exe, exeData) << out;
  EXPECT_NE(exeData, std::string::npos) << out;
  EXPECT_THAT(out, HasSubstr("SIGTERM"));
}

}  // namespace
}  // namespace tarnhold::e2e
