#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "entities/location/location.h"
#include "entities/mobile/player/player_file.h"
#include "entities/mobile/player/player_list.h"
#include "entities/verbs/verbs.h"
#include "entities/world/stop.h"
#include "entities/world/world.h"
#include "utils/config/config.h"
#include "utils/help/help.h"
#include "utils/log/log.h"
#include "utils/os/path.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/stats/stats.h"

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

using namespace tarnhold;

namespace {

// How long the shutdown waits for the connections to write what is queued
// for them and close. Each gives up on its own after its stop time-out
// (client::Options::stopTimeout), well within this.
constexpr std::chrono::seconds kShutdownWait{5};

std::string version() {
  std::string v = TARNHOLD_VERSION;
  return v.empty() ? "Unknown Build" : v;
}

// What the program answers to its command line: the texts for standard
// output and standard error, and the exit status.
struct answer {
  std::string out;
  std::string err;
  int status = 0;
};

// `arg` in double quotes, with a backslash before a quote or backslash and
// every byte that does not print as \xNN, so that it stays on one line.
std::string quoted(std::string_view arg) {
  std::string q = "\"";
  for (const char c : arg) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (b < 0x20 || b == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      q += "\\x";
      q += kHex[b >> 4];
      q += kHex[b & 0xf];
    } else {
      q += c;
    }
  }
  return q + "\"";
}

std::string usage(const std::vector<std::string>& searchPaths) {
  std::string u =
      "Usage: tarnhold [--help | --version]\n"
      "\n"
      "Tarnhold is a multi-user text adventure server. It takes no other options:\n"
      "its settings come from config.trj, the first one found in these folders,\n"
      "in this order (worked out from this working directory and program path):\n"
      "\n";
  for (const std::string& p : searchPaths) u += "  " + p + "\n";
  if (searchPaths.empty()) u += "  (none: neither folder could be determined)\n";
  u += "\n"
       "Without a file it listens on 127.0.0.1:4001 and loads the world from the\n"
       "working directory. The file's data.dir names the folder of the world files\n"
       "and of players/, the accounts; a relative one is taken from the folder where\n"
       "config.trj was found. The log goes to standard error.\n"
       "\n"
       "SIGTERM or SIGINT (Ctrl-C) shut the server down: the players in the game are\n"
       "told, and every connection is closed. Nothing is saved. Exit status: 0 after\n"
       "such a shutdown, 1 when it cannot listen, 2 for a bad argument.\n"
       "\n"
       "  --help     show this text and exit\n"
       "  --version  show the version and exit\n";
  return u;
}

answer answerArguments(const std::vector<std::string_view>& args,
                       const std::vector<std::string>& searchPaths) {
  const std::string_view first = args.front();
  if (first != "--help" && first != "--version") {
    return {"", "tarnhold: unknown argument " + quoted(first) + " (try --help)\n", 2};
  }
  if (args.size() > 1) {
    return {"", "tarnhold: unexpected argument " + quoted(args[1]) + " (try --help)\n", 2};
  }
  if (first == "--version") return {"tarnhold " + version() + "\n", "", 0};
  return {usage(searchPaths), "", 0};
}

// Runs before every other static initialiser of the program (the
// registrations of the entity types, which start the log's thread, and the
// search paths of the configuration): GCC and clang run constructors of a
// lower priority first, and the C library passes them the command line.
//
// With arguments the program only answers them and ends, so nothing is set
// up and nothing is logged. Without, the stop signals are blocked here, in
// the only thread there is, so that every thread made from now on inherits
// the block and the listener alone takes them.
__attribute__((constructor(101))) void beforeStaticInitialisers(int argc, char** argv, char**) {
  if (argc > 1) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // The same paths config::Read searches: its own are built from the
    // working directory and the first command-line argument.
    const answer a = answerArguments(
        args, config::BuildSearchPaths(os::WorkingDir(), argv[0] != nullptr ? argv[0] : ""));
    std::fputs(a.out.c_str(), stdout);
    std::fputs(a.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(a.status);
  }
  world::BlockStopSignals();
}

// Tells every player in the game that the server stops, then closes every
// connection, waiting a bounded time for the goodbyes to leave.
void shutDown() {
  // Players that enter the game after this line see no goodbye; their
  // connections are closed all the same.
  player::PlayerList().Broadcast({}, "[RED]The server is shutting down. Goodbye.", {});
  if (const std::size_t open = client::StopAll(kShutdownWait); open > 0) {
    TLOG("Connections still open at shutdown: %d", static_cast<int>(open));
  }
}

}  // namespace

int main() {
  // The log's format (date, time, file:line) is fixed by the log itself.
  TLOG("Starting Tarnhold server...");
  TLOG("Tarnhold version: %s", version());

  config::Read();

  const auto players = [] { return player::PlayerList().Length(); };
  stats::Start(players);
  client::SetPlayerCount(players);

  // The world is complete before the listener starts, and never reloaded.
  recordjar::LoadDir(config::DataDir);
  if (location::StartCount() == 0) {
    TLOG("No start locations loaded: players cannot enter the game");
  }
  // Help is an aid: without its file the game is served all the same.
  help::LoadAndInstall(config::DataDir, verbs::All());

  // What a crash in the middle of an account creation left behind goes
  // before anyone can log in.
  player::RemoveUnfinishedFiles();

  // One descriptor per connection: allow as many as the system lets us
  // have; and keep the stacks of the threads (the workers among them) small.
  world::RaiseFileLimit();
  world::SetDefaultThreadStackSize(world::kThreadStackSize);

  // A stop signal that came during start-up is pending: the listener sees it
  // at once.
  world::StopSignals stop = world::StopSignals::Open();
  if (stop.err()) {
    TLOG("Error opening the stop signals: %s", stop.err());
    TLOG("SIGTERM and SIGINT end the server at once");
    world::UnblockStopSignals();
  }

  const Error failed =
      world::World{config::ListenAddress, config::ListenPort, config::WebPort}.Genesis(stop.fd());
  if (!failed) {
    TLOG("Shutdown requested");
    shutDown();
  }

  TLOG("Tarnhold server ending");
  log::Flush();
  // Connection threads may still be running: end without running static
  // destructors under their feet.
  std::_Exit(failed ? 1 : 0);
}
