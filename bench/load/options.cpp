/*
 * Turns the command line into a Command, with one table of options behind both the parser and the
 * help text. ParseCommand builds getopt_long's array from that table, maps each value it returns
 * back to an entry, and has the entry's function store the argument and judge it; the first
 * refusal ends the parse as Action::kBad with a text. Then finish deals with what follows the
 * options and with the rules that span several of them. HelpText walks the same table, so a new
 * entry is both parsed and listed. getopt keeps its place in the globals optind and optarg, so two
 * parses must not run at once.
 */
#include "load/options.h"

#include <fmt/format.h>
#include <getopt.h>

#include <array>
#include <cstdlib>
#include <limits>

namespace tarnhold::load {

namespace {

constexpr std::string_view kUsage = R"(usage: tarnhold-load [options]
       tarnhold-load --world N DIR [--starts S] [--port P]

Plays --clients users against the server on --host:--port over TCP, as
telnet clients would (every telnet option refused), then the same clients
against a floor of its own: a line-echo server in a thread of this process
that answers each line with a reply of the server's mean size. Prints the
server's figures, the floor's and their ratio.

Each client logs in to account <prefix><number> (password <account>-secret),
or creates it through the dialogue when the login is refused, enters the
game and plays the command mix for --seconds: closed loop (the next command
as soon as the reply is complete, at the prompt) or with a think time.

)";

// The help's column: an option's help starts here, and its further lines
// are indented to it.
constexpr std::size_t kHelpColumn = 21;

using A = const OptionArgument&;

// An entry's function returns false to refuse its argument, which ParseCommand reports as "bad
// --name". An empty argument text means the option takes none; any other text makes one required
// and is shown in the help. Entries may be reordered, as getopt's values follow from their
// positions. The defaults in parentheses are plain text, not read from Options, so a changed
// default has to be changed here too.
const std::array kOptions = {
    OptionSpec{"host", "ADDR", "the server's address (127.0.0.1)",
               [](Command& c, A a) {
                 c.options.host = a.text;
                 return true;
               }},
    OptionSpec{"port", "P", "the server's port; without it only the floor runs",
               [](Command& c, A a) {
                 // argumentOf lets through anything up to the largest int, so the port's own limit
                 // is checked here: 70000 is numeric and still refused. 0 passes and counts as no
                 // port in finish.
                 c.options.port = static_cast<int>(a.number);
                 return a.numeric && c.options.port <= 65535;
               }},
    OptionSpec{"clients", "N", "users played at once (10)",
               [](Command& c, A a) {
                 // The cast drops the fraction and the test looks at the result: 2.7 plays 2
                 // clients, while 0.5 becomes 0 and is refused.
                 c.options.clients = static_cast<long>(a.number);
                 return a.numeric && c.options.clients >= 1;
               }},
    OptionSpec{"seconds", "S", "length of the measured window (10)",
               [](Command& c, A a) {
                 c.options.seconds = a.number;
                 return a.numeric;
               }},
    OptionSpec{"think", "S",
               "think time between a reply and the next command, drawn\n"
               "evenly from 0.5 S to 1.5 S (0: closed loop)",
               [](Command& c, A a) {
                 c.options.think = a.number;
                 return a.numeric;
               }},
    OptionSpec{"mix", "LIST",
               "weights of the commands, as kind=weight pairs joined by\n"
               "commas (look=30,exits=10,move=25,say=10,get=8,drop=7,\n"
               "inventory=8,who=2); kinds: look exits move say get drop\n"
               "inventory who. A move walks an exit the last look showed;\n"
               "get takes an item seen, drop one carried; one with\n"
               "nothing to act on is played as a look",
               [](Command& c, A a) {
                 // An empty result means the list was refused; the mix already in the options is
                 // then left as it was.
                 const auto mix = ParseMix(a.text);
                 if (!mix) return false;
                 c.options.mix = *mix;
                 // Tells finish to keep this mix, so --mix wins over --crowd and --crowd-say
                 // wherever they stand on the line.
                 c.options.mixGiven = true;
                 return true;
               }},
    OptionSpec{"crowd", "",
               "the mix look=50,exits=25,inventory=25 (no moves, no\n"
               "speech): for the cost of a command in a crowded\n"
               "location, against a world of one start location, beside\n"
               "the same run against one of a start location per client",
               [](Command& c, A) {
                 // Only noted here: finish picks the mix once every option is read, so the order
                 // of the options does not matter.
                 c.options.crowd = true;
                 return true;
               }},
    OptionSpec{"pid", "PID",
               "the server's process: resident memory (before and during\n"
               "the run, per player), threads, CPU seconds per 10,000\n"
               "commands",
               [](Command& c, A a) {
                 c.options.pid = static_cast<int>(a.number);
                 return a.numeric;
               }},
    OptionSpec{"floor", "", "run the floor as well (the default)",
               [](Command& c, A) {
                 c.options.floor = true;
                 return true;
               }},
    OptionSpec{"no-floor", "", "the server alone",
               [](Command& c, A) {
                 // --floor and --no-floor set the same field, so the last one given wins.
                 c.options.floor = false;
                 return true;
               }},
    OptionSpec{"idle", "",
               "only connect, wait for the banner and hold the\n"
               "connections for --seconds: accept rate, memory per\n"
               "connection",
               [](Command& c, A) {
                 c.options.idle = true;
                 return true;
               }},
    OptionSpec{"stall", "N",
               "--idle, but after the banner each connection (with a\n"
               "4 KiB receive buffer) sends N wrong login lines and\n"
               "never reads again; then the connections are reset and\n"
               "the server's memory measured once more --seconds later",
               [](Command& c, A a) {
                 // A stall run is a kind of idle run, so --stall N needs no --idle beside it.
                 c.options.idle = true;
                 c.options.stall = static_cast<long>(a.number);
                 return a.numeric && c.options.stall >= 1;
               }},
    OptionSpec{"broadcast", "",
               "one client says a line, the others listen: delivery\n"
               "time to every listener (use a world of one start\n"
               "location); the floor relays the line to its other\n"
               "connections",
               [](Command& c, A) {
                 c.options.broadcast = true;
                 return true;
               }},
    OptionSpec{"crowd-say", "",
               "the crowded say mix, say=50,look=30,exits=10,inventory=10\n"
               "(no moves, so everyone stays in the start locations):\n"
               "each say is heard by the others of its location; give\n"
               "the floor rooms of the same size (--floor-room)",
               [](Command& c, A) {
                 c.options.crowdSay = true;
                 return true;
               }},
    OptionSpec{"timeout", "S",
               "a reply or dialogue step later than this counts as a\n"
               "time-out (10)",
               [](Command& c, A a) {
                 c.options.timeout = a.number;
                 // The number itself is tested, not a truncated copy: 0.5 passes and 0 is refused.
                 return a.numeric && a.number > 0;
               }},
    OptionSpec{"setup-timeout", "S", "the longest the connecting and logging in may take (300)",
               [](Command& c, A a) {
                 c.options.setupTimeout = a.number;
                 return a.numeric;
               }},
    OptionSpec{"ramp", "N", "clients connecting or logging in at once (200)",
               [](Command& c, A a) {
                 c.options.ramp = static_cast<long>(a.number);
                 return a.numeric && c.options.ramp >= 1;
               }},
    OptionSpec{"threads", "N",
               "threads playing the clients, each a share of them, their\n"
               "measured windows opened together (1; 1 to 64; a\n"
               "broadcast run uses one), for runs where one thread of\n"
               "this tool is not enough",
               [](Command& c, A a) {
                 c.options.threads = static_cast<int>(a.number);
                 return a.numeric && c.options.threads >= 1 && c.options.threads <= 64;
               }},
    OptionSpec{"floor-threads", "N",
               "threads of the floor, each serving a share of its\n"
               "connections (as many as --floor-cpus names, else\n"
               "--threads; 1 to 64; a broadcast run's floor has one)",
               [](Command& c, A a) {
                 c.options.floorThreads = static_cast<int>(a.number);
                 // floorShape takes a count above 0 before the number of --floor-cpus and before
                 // --threads; with 0 refused here, giving the option always overrides both.
                 return a.numeric && c.options.floorThreads >= 1 && c.options.floorThreads <= 64;
               }},
    OptionSpec{"floor-cpus", "LIST",
               "run the floor's threads on these CPUs only (as taskset\n"
               "-c takes them: 0-3 or 0,2,4), to give it the server's",
               [](Command& c, A a) {
                 const auto cpus = ParseCpuList(a.text);
                 if (!cpus) return false;
                 c.options.floorCpus = *cpus;
                 return true;
               }},
    OptionSpec{"floor-room", "N",
               "the floor relays each say to the others of its room:\n"
               "its connections taken N to a room in the order they\n"
               "came (0: a say is answered like any other line)",
               [](Command& c, A a) {
                 // 0 is a valid value and turns the relaying off in echo mode.
                 c.options.floorRoom = static_cast<std::size_t>(a.number);
                 return a.numeric;
               }},
    OptionSpec{"prefix", "TEXT", "the accounts' prefix (load)",
               [](Command& c, A a) {
                 c.options.prefix = a.text;
                 return true;
               }},
    OptionSpec{"first", "N", "the number of the first account (1)",
               [](Command& c, A a) {
                 c.options.first = static_cast<long>(a.number);
                 return a.numeric;
               }},
    OptionSpec{"reply-size", "B", "the floor's reply size in bytes (the server's mean)",
               [](Command& c, A a) {
                 // 0 is accepted and asks for the server's mean reply size, as floorShape works it
                 // out.
                 c.options.replySize = static_cast<std::size_t>(a.number);
                 return a.numeric;
               }},
    OptionSpec{"json", "", "print the figures as one JSON object as well",
               [](Command& c, A) {
                 c.options.json = true;
                 return true;
               }},
    OptionSpec{"world", "N DIR",
               "write a generated world of N locations (a grid) and 2N\n"
               "items into DIR: world.trj, config.trj, players/",
               [](Command& c, A a) {
                 // Only N is the option's argument to getopt. DIR stays behind in argv as an
                 // operand, and finish collects it; a world above 0 is what makes finish look for
                 // it.
                 c.world = static_cast<long>(a.number);
                 return a.numeric && c.world >= 1;
               }},
    OptionSpec{"starts", "S", "start locations of the generated world (every one)",
               [](Command& c, A a) {
                 c.starts = static_cast<long>(a.number);
                 return a.numeric;
               }},
    OptionSpec{"free-port", "", "print a loopback port that nothing listens on, and exit",
               [](Command& c, A) {
                 // An action set here makes ParseCommand return at once, so later options go
                 // unread and the checks in finish do not apply.
                 c.action = Action::kFreePort;
                 return true;
               }},
    OptionSpec{"help", "", "this text",
               [](Command& c, A) {
                 c.action = Action::kHelp;
                 return true;
               }},
};

// getopt_long's view of the table: the value of the table's kth option is
// kFirstValue + k, clear of the short options' characters.
constexpr int kFirstValue = 256;

std::vector<option> getoptTable() {
  std::vector<option> longs;
  for (std::size_t k = 0; k < kOptions.size(); ++k) {
    const OptionSpec& entry = kOptions[k];
    // With a null flag, getopt_long returns the last field: 256 for host, the first entry, 257 for
    // port, and so on. The names point into the table, which lives as long as the program, so the
    // vector can be returned.
    longs.push_back({entry.name, entry.argument.empty() ? no_argument : required_argument, nullptr,
                     kFirstValue + static_cast<int>(k)});
  }
  // getopt_long is given no length; this zeroed entry is what ends the array.
  longs.push_back({nullptr, 0, nullptr, 0});
  return longs;
}

// Reads every argument both as text and as a number, and leaves it to the option's function which
// to use. Null stands for an option without an argument.
OptionArgument argumentOf(const char* given) {
  OptionArgument a;
  if (given == nullptr) return a;
  a.text = given;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so the end pointer tells a whole number
  // from a partial one: "10s" stops at the s and "" does not move at all, and neither is numeric.
  // "1e3" is 1000, and "nan" fails the comparison with 0.
  a.number = std::strtod(given, &end);
  // Every count and time fits an int: a larger value, or inf, would overflow
  // the casts of the options that store it.
  a.numeric =
      end != given && *end == '\0' && a.number >= 0 && a.number <= std::numeric_limits<int>::max();
  return a;
}

Command bad(Command c, std::string error) {
  c.action = Action::kBad;
  c.error = std::move(error);
  return c;
}

// What follows the options: DIR for --world, nothing otherwise; and the
// checks that take more than one option.
Command finish(Command c, int argc, char** argv) {
  if (c.world > 0) {
    // glibc's getopt_long moves operands behind the options as it goes, so by default "--world 9
    // out --starts 3" also ends with optind at "out", the single argument left.
    if (optind + 1 != argc) return bad(std::move(c), "--world N needs one DIR");
    c.action = Action::kWorld;
    c.dir = argv[optind];
    // Returns before the mix and port checks, which concern only a run; here --port is merely the
    // port written into the world.
    return c;
  }
  if (optind != argc) return bad(std::move(c), "unexpected argument");
  Options& o = c.options;
  if (!o.mixGiven) {
    // --crowd-say wins over --crowd when both are given. The result is dereferenced unchecked, so
    // these built-in lists must stay ones that ParseMix accepts, for instance when a kind is
    // renamed.
    o.mix = *ParseMix(o.crowdSay ? kCrowdSayMix
                      : o.crowd  ? "look=50,exits=25,inventory=25"
                                 : kDefaultMix);
  }
  if (o.port == 0 && !o.floor) return bad(std::move(c), "neither --port nor the floor");
  return c;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return kOptions; }

std::string HelpText() {
  std::string out(kUsage);
  for (const OptionSpec& entry : kOptions) {
    std::string head = fmt::format("  --{}", entry.name);
    if (!entry.argument.empty()) head += fmt::format(" {}", entry.argument);
    std::string_view help = entry.help;
    // Goes round at least once, so that an option with an empty help text still gets its line.
    for (bool first = true; first || !help.empty(); first = false) {
      const std::size_t cut = help.find('\n');
      const std::string_view line = help.substr(0, cut);
      // The last line has no newline, and npos + 1 would wrap to 0 and start the same text over
      // without end, so that case empties the help instead.
      help = cut == std::string_view::npos ? std::string_view() : help.substr(cut + 1);
      // Pads the head to the help column: "  --host ADDR" is 13 characters and gets 8 spaces, and
      // a further line gets 21. The width is a minimum, so a head of 21 characters or more would
      // run into its help; the longest are now 19.
      out += fmt::format("{:<{}}{}\n", first ? head : std::string(), kHelpColumn, line);
    }
  }
  return out;
}

Command ParseCommand(int argc, char** argv) {
  const std::vector<option> longs = getoptTable();
  Command c;
  optind = 0;  // glibc: start afresh, as for a new argv
  for (int opt; (opt = getopt_long(argc, argv, "", longs.data(), nullptr)) != -1;) {
    // For an unknown option or a missing argument getopt_long returns '?', which is 63, so k is
    // -193 and fails the range check below.
    const int k = opt - kFirstValue;
    if (k < 0 || k >= static_cast<int>(kOptions.size())) return bad(std::move(c), "unknown option");
    const OptionSpec& entry = kOptions[static_cast<std::size_t>(k)];
    if (!entry.apply(c, argumentOf(optarg))) {
      return bad(std::move(c), fmt::format("bad --{}", entry.name));
    }
    // Options before this one have been applied and checked already, so a bad one ahead of --help
    // is still reported instead of the help.
    if (c.action == Action::kHelp || c.action == Action::kFreePort) return c;
  }
  return finish(std::move(c), argc, argv);
}

}  // namespace tarnhold::load
