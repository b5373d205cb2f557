#pragma once

// The load tool's command line. Every option is one entry of a table: its
// name, the argument it takes, its lines of --help and where its value goes
// (a function that checks the argument and stores it in the Command).
// ParseCommand reads argv through that table with getopt_long, and --help
// is printed from it.
//
// Thread safety: ParseCommand uses getopt_long's global state (optind,
// optarg) and belongs to the thread of main. The Options of a parsed
// command are read, never written, by the threads of a run.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "load/stats.h"

namespace tarnhold::load {

// What a run is asked to play and measure.
struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: no server, the floor alone
  long clients = 10;
  double seconds = 10;
  double think = 0;
  Mix mix{};
  bool mixGiven = false;
  int pid = 0;
  bool floor = true;
  bool idle = false;
  // Idle connections that, after the banner, send this many wrong login
  // lines and never read again; 0: none.
  long stall = 0;
  bool broadcast = false;
  bool crowd = false;
  bool crowdSay = false;
  double timeout = 10;
  double setupTimeout = 300;
  long ramp = 200;
  std::string prefix = "load";
  long first = 1;
  std::size_t replySize = 0;  // 0: the server's mean reply
  bool json = false;
  // Threads that play the clients, each a share of them on an epoll of its
  // own; broadcast runs use one.
  int threads = 1;
  // The floor's threads (0: as many as --floor-cpus names, or --threads),
  // the CPUs they run on (empty: the tool's), and its rooms' size for
  // speech (0: a say is answered like any other line).
  int floorThreads = 0;
  std::vector<int> floorCpus;
  std::size_t floorRoom = 0;
};

// What the command line asks the tool to do.
enum class Action {
  kRun,       // play the clients against the server and the floor
  kWorld,     // write a generated world
  kHelp,      // print HelpText()
  kFreePort,  // print a free loopback port
  kBad,       // a fault in the command line, told in `error`
};

struct Command {
  Action action = Action::kRun;
  Options options;
  long world = 0;     // --world: the locations of the world to write
  long starts = 0;    // --starts: its start locations (0: every one)
  std::string dir;    // kWorld: where the world goes
  std::string error;  // kBad: what is wrong, as "bad --clients"
};

// An option's argument as given, and read as a number.
struct OptionArgument {
  std::string text;
  double number = 0;
  bool numeric = false;  // the whole text is a number, and not negative
};

struct OptionSpec {
  const char* name;           // without the dashes
  std::string_view argument;  // its name in the help ("N", "LIST"); empty: none taken
  std::string_view help;      // lines joined by '\n'
  // Stores the argument in `command`; false when it is bad.
  bool (*apply)(Command& command, const OptionArgument& argument);
};

// Every option, in the order of the help.
[[nodiscard]] std::span<const OptionSpec> OptionTable();

// The text of --help: the usage, then each option of the table with its
// help beside it.
[[nodiscard]] std::string HelpText();

// Reads the command line (getopt_long permutes `argv`). Stops at --help or
// --free-port, so that options after them are not read; fills in the mix
// that --crowd or --crowd-say imply when no --mix was given.
[[nodiscard]] Command ParseCommand(int argc, char** argv);

}  // namespace tarnhold::load
