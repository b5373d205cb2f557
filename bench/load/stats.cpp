/*
 * Parses the weights and CPU lists given as text, and reduces raw samples, per-client counts and
 * /proc text to a few figures. Both parsers give up on the whole text at the first fault, so no
 * partial result gets out. Summarise sorts its samples in place before it calls Percentile, which
 * relies on that order.
 */
#include "load/stats.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace tarnhold::load {

std::optional<Mix> ParseMix(std::string_view text) {
  Mix mix{};
  std::array<bool, kKinds> named{};
  unsigned total = 0;
  // A trailing comma is caught here because the loop would end on the empty rest and accept it; an
  // empty part elsewhere fails for want of '='.
  if (text.empty() || text.back() == ',') return std::nullopt;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = part.substr(0, eq);
    const std::string_view number = part.substr(eq + 1);
    const auto* it = std::find(kKindNames.begin(), kKindNames.end(), name);
    if (it == kKindNames.end()) return std::nullopt;
    const auto k = static_cast<std::size_t>(it - kKindNames.begin());
    unsigned weight = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), weight);
    // The check of `end` refuses trailing characters, as in "30x". The cap on a weight keeps the
    // sum of all eight within 8000000, so `total` cannot wrap.
    if (ec != std::errc() || end != number.data() + number.size() || number.empty() || named[k] ||
        weight > 1000000) {
      return std::nullopt;
    }
    named[k] = true;
    mix[k] = weight;
    total += weight;
  }
  if (total == 0) return std::nullopt;
  return mix;
}

// Leaves out kinds that weigh 0, which ParseMix fills in again as 0.
std::string MixText(const Mix& mix) {
  std::string out;
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (mix[k] == 0) continue;
    if (!out.empty()) out += ',';
    out += std::string(kKindNames[k]) + "=" + std::to_string(mix[k]);
  }
  return out;
}

std::optional<std::vector<int>> ParseCpuList(std::string_view text) {
  std::vector<int> cpus;
  if (text.empty() || text.back() == ',') return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<int> {
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0 ||
        n >= 1024) {
      return std::nullopt;
    }
    return n;
  };
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t dash = part.find('-');
    const auto first = number(part.substr(0, dash));
    // A lone number is a range of one. "4-" and "-4" both fail, as one side has no digits.
    const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
    // Each range must start above the last CPU taken, so "0-3,3" is refused.
    if (!first || !last || *last < *first || (!cpus.empty() && *first <= cpus.back())) {
      return std::nullopt;
    }
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

std::uint32_t Percentile(const Samples& sorted, double p) {
  if (sorted.empty()) return 0;
  // With 10 samples, p = 99 gives 9.9, rounded up to rank 10 and so index 9. The clamp keeps the
  // index inside the vector.
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

Summary Summarise(Samples& samples) {
  std::sort(samples.begin(), samples.end());
  Summary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  s.p50 = Percentile(samples, 50) / 1000.0;
  s.p90 = Percentile(samples, 90) / 1000.0;
  s.p99 = Percentile(samples, 99) / 1000.0;
  s.max = samples.back() / 1000.0;
  return s;
}

ProcSample ReadProc(int pid, int tid) {
  const std::string dir =
      pid > 0 ? "/proc/" + std::to_string(pid) : "/proc/self/task/" + std::to_string(tid);
  ProcSample sample;
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return sample;
  // The name in parentheses may hold spaces: the fields count from its end.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return sample;
  // Skips the parenthesis and the space after it, so the first field read is number 3; utime and
  // stime are 14 and 15, in clock ticks.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  sample.cpuSeconds = (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  sample.valid = true;
  if (pid > 0) {
    std::ifstream status(dir + "/status");
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) sample.rssKiB = std::stol(line.substr(6));
      if (line.starts_with("Threads:")) sample.threads = std::stol(line.substr(8));
    }
  }
  return sample;
}

Spread SpreadOf(std::vector<std::uint64_t> counts) {
  if (counts.empty()) return {};
  std::sort(counts.begin(), counts.end());
  // For an even number of counts this is the lower middle one: of four, index 1.
  return {counts.front(), counts[(counts.size() - 1) / 2], counts.back()};
}

}  // namespace tarnhold::load
