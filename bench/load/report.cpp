/*
 * Sets the results of the server and floor phases side by side, as a text table or as JSON, and
 * judges whether the clients all got set up without errors. TextReport writes its sections into
 * one string, shared by put and Table, so the order of the calls is the order on the page.
 * JsonReport builds one value per phase through jsonResult. Both work out percentiles and spreads
 * from the raw samples, through Summarise and SpreadOf, while they write.
 */
#include "load/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

namespace tarnhold::load {

namespace {

template <typename... T>
void put(std::string& out, fmt::format_string<T...> format, T&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<T>(args)...);
}

std::string ratio(double server, double floor) {
  if (floor <= 0 || server < 0) return "-";
  return fmt::format("{:.2f}", server / floor);
}

// The rows of the table, written to `out`.
class Table {
 public:
  // Keeps references only: the string and both results must outlive the table, and text put
  // straight into `out` between two rows lands between them.
  Table(std::string& out, const Result& s, const Result& f) : out_(out), s_(s), f_(f) {}
  // A phase that did not run shows a dash, so it can't be mistaken for a measured 0. The ratio is
  // blank when unwanted or when either phase did not run; a dash there means that ratio could not
  // divide.
  void Row(std::string_view name, double server, double floor, int decimals,
           bool withRatio = true) {
    auto cell = [&](const Result& r, double v) {
      return r.ran ? fmt::format("{:.{}f}", v, decimals) : std::string("-");
    };
    put(out_, "  {:<34} {:>12} {:>12} {:>8}\n", name, cell(s_, server), cell(f_, floor),
        withRatio && s_.ran && f_.ran ? ratio(server, floor) : "");
  }
  void Text(std::string_view name, std::string_view server, std::string_view floor) {
    put(out_, "  {:<34} {:>12} {:>12}\n", name, server, floor);
  }

 private:
  std::string& out_;
  const Result& s_;
  const Result& f_;
};

std::string errorsText(const Result& r) {
  std::string out;
  for (const auto& [why, n] : r.errors) out += fmt::format("    {:>6}  {}\n", n, why);
  return out;
}

// The run's kind, the server, and the table's head.
void heading(std::string& out, const Options& o, const Result& s) {
  // Idle outranks broadcast, and broadcast outranks think time, so a run with several of these set
  // is named by the first that holds.
  const std::string mode = o.idle        ? "idle connections"
                           : o.broadcast ? "broadcast to listeners"
                           : o.think > 0 ? fmt::format("think time {} s", o.think)
                                         : std::string("closed loop");
  put(out, "tarnhold-load: {} clients, {}, {} s", o.clients, mode, o.seconds);
  if (!o.idle && !o.broadcast) put(out, ", mix {}", MixText(o.mix));
  put(out, "\n");
  if (s.ran) {
    put(out, "  server {}:{}{}\n", o.host, o.port, o.pid > 0 ? fmt::format(", pid {}", o.pid) : "");
  }
  put(out, "\n  {:<34} {:>12} {:>12} {:>8}\n", "", "server", "floor", "ratio");
}

void setUpRows(Table& rep, const Options& o, const Result& s, const Result& f) {
  // An idle run only holds connections, so the same fields appear under other names: settled as
  // connections, acceptRate as banners.
  rep.Row(o.idle ? "connections holding" : "clients in the game", static_cast<double>(s.settled),
          static_cast<double>(f.settled), 0, false);
  rep.Row("set-up time (s)", s.setupSeconds, f.setupSeconds, 2);
  rep.Row(o.idle ? "accept rate (banners/s)" : "set-up rate (clients/s)", s.acceptRate,
          f.acceptRate, 0);
}

// Throughput, round trips, fairness and what the clients heard.
void playRows(Table& rep, const Options& o, Result& s, Result& f) {
  const Summary sa = Summarise(s.all);
  const Summary fa = Summarise(f.all);
  // An empty window yields 0 instead of a division by zero; for a phase that did not run, Row
  // prints a dash whatever the value.
  auto perSecond = [](const Result& r) {
    return r.window > 0 ? static_cast<double>(r.repliesInWindow) / r.window : 0.0;
  };
  rep.Row("commands per second", perSecond(s), perSecond(f), 0);
  rep.Row("round trip p50 (ms)", sa.p50, fa.p50, 3);
  rep.Row("round trip p90 (ms)", sa.p90, fa.p90, 3);
  rep.Row("round trip p99 (ms)", sa.p99, fa.p99, 3);
  rep.Row("round trip max (ms)", sa.max, fa.max, 3);
  const Spread ss = SpreadOf(s.perClient);
  const Spread fs = SpreadOf(f.perClient);
  auto spread = [](const Result& r, const Spread& sp) {
    return r.ran ? fmt::format("{}/{}/{}", sp.min, sp.median, sp.max) : std::string("-");
  };
  rep.Text("replies per client min/median/max", spread(s, ss), spread(f, fs));
  // Near 1 means the least served client kept up with the middle one: min 80 and median 100 give
  // 0.80.
  rep.Row("fairness min/median", ss.median > 0 ? static_cast<double>(ss.min) / ss.median : 0,
          fs.median > 0 ? static_cast<double>(fs.min) / fs.median : 0, 2, false);
  rep.Row("broadcasts received", static_cast<double>(s.broadcastsSeen),
          static_cast<double>(f.broadcastsSeen), 0, false);
  if (o.mix[static_cast<std::size_t>(Kind::kSay)] > 0) {
    // Speech is what others hear when nobody moves (--crowd-say).
    auto perSay = [](const Result& r) {
      // The round trips recorded for say serve as the number of says: 400 messages heard over 20
      // of them is 20.0 per say.
      const auto says = r.rtt[static_cast<std::size_t>(Kind::kSay)].size();
      return says > 0 ? static_cast<double>(r.heardInWindow) / static_cast<double>(says) : 0.0;
    };
    rep.Row("messages heard per say", perSay(s), perSay(f), 1, false);
  }
}

void broadcastRows(Table& rep, Result& s, Result& f) {
  const Summary sd = Summarise(s.deliveries);
  const Summary fd = Summarise(f.deliveries);
  // roundMax has one figure for a round, its slowest listener, so a single late listener weighs
  // more here than among all the deliveries.
  const Summary sr = Summarise(s.roundMax);
  const Summary fr = Summarise(f.roundMax);
  rep.Row("listeners", static_cast<double>(s.listeners), static_cast<double>(f.listeners), 0,
          false);
  rep.Row("rounds", static_cast<double>(s.rounds), static_cast<double>(f.rounds), 0);
  // A negative minReached is shown as 0 here; jsonResult writes the field as it is.
  rep.Row("listeners reached, worst round", static_cast<double>(std::max(0L, s.minReached)),
          static_cast<double>(std::max(0L, f.minReached)), 0, false);
  rep.Row("delivery p50 (ms)", sd.p50, fd.p50, 3);
  rep.Row("delivery p99 (ms)", sd.p99, fd.p99, 3);
  rep.Row("delivery max (ms)", sd.max, fd.max, 3);
  rep.Row("slowest listener per round p50 (ms)", sr.p50, fr.p50, 3);
  rep.Row("slowest listener per round p99 (ms)", sr.p99, fr.p99, 3);
}

void faultRows(Table& rep, const Result& s, const Result& f) {
  rep.Row("time-outs", static_cast<double>(s.timeouts), static_cast<double>(f.timeouts), 0, false);
  rep.Row("clients with a time-out", static_cast<double>(s.clientsTimedOut),
          static_cast<double>(f.clientsTimedOut), 0, false);
  // Adds up occurrences, not distinct reasons: one reason seen 3 times and another seen twice make
  // 5.
  auto errors = [](const Result& r) {
    std::uint64_t all = 0;
    for (const auto& [why, n] : r.errors) all += n;
    return static_cast<double>(all);
  };
  rep.Row("errors", errors(s), errors(f), 0, false);
}

// The server process (--pid): its memory and threads in the run, and its
// CPU per command beside the floor threads'.
void processRows(std::string& out, Table& rep, const Options& o, const Result& s, const Result& f) {
  // TextReport calls this only when the server ran, a pid was given and the last sample is valid.
  // Lines with a server column alone bypass Table; the closing row uses it to add the floor and
  // the ratio.
  put(out, "\n  server process (pid {})\n", o.pid);
  // The growth up to the window is shared among the clients set up: 51,200 KiB rising to 71,680
  // with 100 settled is 204.8 KiB each.
  const double rssDelta = static_cast<double>(s.atWindow.rssKiB - s.before.rssKiB);
  put(out, "  {:<34} {:>12.1f}\n", "resident memory before (MiB)", s.before.rssKiB / 1024.0);
  put(out, "  {:<34} {:>12.1f}\n", "resident memory in the run (MiB)", s.atWindow.rssKiB / 1024.0);
  if (s.settled > 0) {
    put(out, "  {:<34} {:>12.1f}\n",
        o.idle ? "memory per connection (KiB)" : "memory per player (KiB)",
        rssDelta / static_cast<double>(s.settled));
  }
  put(out, "  {:<34} {:>12}\n", "threads in the run", s.atWindow.threads);
  if (o.stall > 0) {
    put(out, "  {:<34} {:>12.1f}\n", "resident memory, stalled (MiB)", s.after.rssKiB / 1024.0);
    put(out, "  {:<34} {:>12.1f}\n", "resident memory, gone (MiB)", s.gone.rssKiB / 1024.0);
  }
  if (!o.idle) {
    const double cpu = s.after.cpuSeconds - s.atWindow.cpuSeconds;
    put(out, "  {:<34} {:>12.2f}\n", "CPU seconds in the window", cpu);
    const double fcpu = f.after.cpuSeconds - f.atWindow.cpuSeconds;
    // 2.5 CPU seconds over 50,000 commands is 0.5 per 10,000. With nothing measured the figure is
    // 0, which avoids dividing by zero.
    const double sPer = s.measured > 0 ? cpu * 10000 / static_cast<double>(s.measured) : 0;
    const double fPer =
        f.ran && f.measured > 0 ? fcpu * 10000 / static_cast<double>(f.measured) : 0;
    rep.Row("CPU s per 10,000 commands", sPer, fPer, 3);
  }
}

// A line per kind of command played: its round trips at the server and the
// floor, their ratio at p99, and the server's "Eh?" replies.
void kindsTable(std::string& out, Result& s, Result& f) {
  put(out,
      "\n  round trips by kind (ms)  {:>7} {:>8} {:>8} {:>8} {:>8}   {:>8} {:>8} {:>8}  {:>6} "
      "{:>5}\n",
      "count", "p50", "p90", "p99", "max", "fl.p50", "fl.p99", "fl.max", "p99x", "Eh?");
  // k indexes kKindNames, rtt and eh alike, so the three must keep the same order. A kind with no
  // samples in either phase gets no line.
  for (std::size_t k = 0; k < kKinds; ++k) {
    const Summary a = Summarise(s.rtt[k]);
    const Summary b = Summarise(f.rtt[k]);
    if (a.count == 0 && b.count == 0) continue;
    put(out,
        "  {:<24} {:>7} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f}   {:>8.3f} {:>8.3f} {:>8.3f}  {:>6} "
        "{:>5}\n",
        kKindNames[k], a.count, a.p50, a.p90, a.p99, a.max, b.p50, b.p99, b.max,
        f.ran && s.ran ? ratio(a.p99, b.p99) : "-", s.eh[k]);
  }
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonSummary(const Summary& s) {
  return fmt::format(
      R"({{"count":{},"p50_ms":{:.3f},"p90_ms":{:.3f},"p99_ms":{:.3f},"max_ms":{:.3f}}})", s.count,
      s.p50, s.p90, s.p99, s.max);
}

// Joined by hand from pieces that end in a comma. The errors object comes last and is written even
// when empty, so the optional pieces before it can be left out without breaking the syntax.
std::string jsonResult(const Options& o, Result& r) {
  if (!r.ran) return "null";
  std::string out = "{";
  out += fmt::format(R"("settled":{},"setup_s":{:.3f},"accept_per_s":{:.1f},"window_s":{:.3f},)",
                     r.settled, r.setupSeconds, r.acceptRate, r.window);
  out += fmt::format(R"("commands_per_s":{:.1f},"round_trip":{},)",
                     r.window > 0 ? static_cast<double>(r.repliesInWindow) / r.window : 0.0,
                     jsonSummary(Summarise(r.all)));
  out += "\"kinds\":{";
  bool first = true;
  for (std::size_t k = 0; k < kKinds; ++k) {
    // A kind with no samples has no key at all, so the first one written may not be k = 0; `first`
    // tracks where the comma is needed.
    if (r.rtt[k].empty()) continue;
    out += fmt::format(R"({}"{}":{})", first ? "" : ",", kKindNames[k],
                       jsonSummary(Summarise(r.rtt[k])));
    first = false;
  }
  const Spread sp = SpreadOf(r.perClient);
  // The doubled brace at the start is fmt's escape for a single one, and it closes the kinds
  // object opened above.
  out += fmt::format(R"(}},"replies_per_client":{{"min":{},"median":{},"max":{}}},)", sp.min,
                     sp.median, sp.max);
  out += fmt::format(R"("timeouts":{},"clients_timed_out":{},"broadcasts_seen":{},)", r.timeouts,
                     r.clientsTimedOut, r.broadcastsSeen);
  if (o.broadcast) {
    out +=
        fmt::format(R"("rounds":{},"listeners":{},"min_reached":{},"delivery":{},"round_max":{},)",
                    r.rounds, r.listeners, r.minReached, jsonSummary(Summarise(r.deliveries)),
                    jsonSummary(Summarise(r.roundMax)));
  }
  // Asks only for a valid sample, not for a pid as the text report does, and applies to the
  // floor's result too.
  if (r.after.valid) {
    out += fmt::format(
        R"("rss_before_kib":{},"rss_kib":{},"threads":{},"cpu_s":{:.3f},"commands":{},)",
        r.before.rssKiB, r.atWindow.rssKiB, r.atWindow.threads,
        r.after.cpuSeconds - r.atWindow.cpuSeconds, r.measured);
  }
  out += "\"errors\":{";
  first = true;
  for (const auto& [why, n] : r.errors) {
    out += fmt::format("{}{}:{}", first ? "" : ",", jsonString(why), n);
    first = false;
  }
  // A plain string, not an fmt format, so both braces are real: one closes errors, the other the
  // result.
  return out + "}}";
}

}  // namespace

std::string TextReport(const Options& o, Result& s, Result& f) {
  std::string out;
  heading(out, o, s);
  Table rep(out, s, f);
  setUpRows(rep, o, s, f);
  // An idle run plays no commands, so it skips these rows and the table by kind. Broadcast rows
  // are added to the play rows, not put in their place.
  if (!o.idle) {
    playRows(rep, o, s, f);
    // The busy figures are fractions, so 0.85 prints as 85. A tool thread near 100 suggests that
    // the clients, not the target, set the limit.
    rep.Row("tool: busiest client thread (%)", 100 * s.toolBusy, 100 * f.toolBusy, 0, false);
    rep.Row("floor: busiest thread (%)", 0, 100 * f.floorBusy, 0, false);
  }
  if (o.broadcast) broadcastRows(rep, s, f);
  faultRows(rep, s, f);
  if (s.ran && o.pid > 0 && s.after.valid) processRows(out, rep, o, s, f);
  if (!o.idle) kindsTable(out, s, f);
  if (!s.errors.empty()) put(out, "\n  server errors:\n{}", errorsText(s));
  if (!f.errors.empty()) put(out, "\n  floor errors:\n{}", errorsText(f));
  return out;
}

// The two results go in unquoted because jsonResult returns finished JSON, an object or null.
std::string JsonReport(const Options& o, Result& server, Result& floor) {
  return fmt::format(R"({{"clients":{},"seconds":{},"think":{},"server":{},"floor":{}}})",
                     o.clients, o.seconds, o.think, jsonResult(o, server), jsonResult(o, floor));
}

// A phase that did not run passes, so the answer is also true when neither ran. For one that ran,
// settled must equal the clients asked for and no error may be recorded; the time-out counts are
// not consulted.
bool Clean(const Options& o, const Result& server, const Result& floor) {
  auto clean = [&o](const Result& r) {
    return !r.ran || (r.settled == o.clients && r.errors.empty());
  };
  return clean(server) && clean(floor);
}

}  // namespace tarnhold::load
