/*
 * Turns a command line into one run of the checker: the arguments are parsed, the directory is
 * checked, the problems are printed, and a graph is written last if one was asked for. Wrong
 * arguments end the run before any world is loaded. The report is flushed before the graph is
 * attempted, so a graph file that cannot be written changes the exit status to 2 but hides no
 * problem.
 */
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "check/check.h"

namespace tarnhold::check {

namespace {

constexpr std::string_view kUsage =
    "Usage: tarnhold-check [--dot FILE] [DATA_DIR]\n"
    "\n"
    "Loads the world files of DATA_DIR (default: the current directory) as the\n"
    "server does, serves nothing, and prints every problem as file:line: error\n"
    "or file:line: note. A location may list under OneWay the directions of its\n"
    "exits that are meant to have no way back. The players' help, help/help.trj,\n"
    "is checked too when DATA_DIR has one.\n"
    "\n"
    "  --dot FILE  also write the map of the locations to FILE in Graphviz's dot\n"
    "              language; with FILE -, to standard output, and the problems\n"
    "              to standard error\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 without errors (notes allowed), 1 with errors, 2 when\n"
    "DATA_DIR cannot be read or the arguments are wrong.\n";

struct Arguments {
  std::string dir = ".";
  std::string dot;  // empty: no graph
  bool help = false;
  std::string wrong;  // what is wrong with the arguments
};

// Stops at the first mistake and keeps what was set before it. Main looks at help first, so
// "--help --x" shows the usage with status 0, while "--x --help" ends with status 2.
Arguments parse(std::span<const std::string_view> args) {
  Arguments a;
  bool haveDir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--dot" || arg == "--dot=") {
      if (arg == "--dot=" || i + 1 == args.size()) {
        a.wrong = "--dot needs a FILE";
        return a;
      }
      // Takes the next argument as it stands, even one that starts with a dash; "-" has to get
      // through here.
      a.dot = args[++i];
    } else if (arg.starts_with("--dot=")) {
      a.dot = arg.substr(6);
    } else if (arg.starts_with("-") && arg != "-") {
      a.wrong = "unknown option " + std::string(arg);
      return a;
    } else if (haveDir) {
      a.wrong = "more than one DATA_DIR";
      return a;
    } else {
      a.dir = arg;
      haveDir = true;
    }
  }
  return a;
}

}  // namespace

int Main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  const Arguments a = parse(args);
  if (a.help) {
    out << kUsage;
    return 0;
  }
  if (!a.wrong.empty()) {
    err << "tarnhold-check: " << a.wrong << "\n" << kUsage;
    return 2;
  }

  const CheckResult result = Check(a.dir);
  if (result.err) {
    err << "tarnhold-check: cannot read data directory: " << result.err.message() << "\n";
    return 2;
  }

  // The graph must have its stream to itself, or dot could not parse it.
  std::ostream& report = a.dot == "-" ? err : out;
  for (const Problem& p : result.report.problems) report << Format(p) << '\n';
  report.flush();

  if (!a.dot.empty()) {
    const std::string graph = Dot(result.report.zones);
    if (a.dot == "-") {
      out << graph;
      out.flush();
    } else {
      std::ofstream file(a.dot, std::ios::binary | std::ios::trunc);
      file << graph;
      // Buffered bytes may reach the disk only on closing, so the stream is tested afterwards; a
      // failed open shows here too.
      file.close();
      if (!file) {
        err << "tarnhold-check: cannot write " << a.dot << "\n";
        return 2;
      }
    }
  }
  return result.report.HasErrors() ? 1 : 0;
}

}  // namespace tarnhold::check
