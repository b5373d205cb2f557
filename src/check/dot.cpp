#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check.h"

namespace tarnhold::check {

namespace {

// A quoted dot string. Within quotes dot itself knows only \" as an escape,
// but labels read a backslash as the start of one too (\n, \l, \N), so a
// backslash is doubled as well.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// N and S, NE and SW, ... U and D.
std::size_t opposite(std::size_t d) {
  if (d < 8) return (d + 4) % 8;
  return d == 8 ? 9 : 8;
}

std::string name(std::size_t d) { return std::string(location::kDirectionNames[d].shortName); }

class zoneWriter {
 public:
  zoneWriter(std::string& out, const Zone& zone) : out_(out), zone_(zone) {
    for (std::size_t n = 0; n < zone.places.size(); ++n) index_[zone.places[n].ref] = n;
  }

  void Write(std::size_t number) {
    out_ += "  subgraph cluster_" + std::to_string(number) + " {\n";
    out_ += "    label=" + quote(zone_.file) + ";\n";
    for (const Place& p : zone_.places) {
      out_ += "    " + id(p) + " [label=" + quote(p.name.empty() ? p.ref : p.name);
      if (p.start) out_ += ", peripheries=2";
      out_ += "];\n";
    }
    std::set<std::pair<std::size_t, std::size_t>> drawn;
    for (std::size_t a = 0; a < zone_.places.size(); ++a) {
      const Place& from = zone_.places[a];
      for (std::size_t d = 0; d < location::kDirections; ++d) {
        const auto it = index_.find(from.exits[d]);
        if (it == index_.end()) continue;
        const std::size_t b = it->second;
        if (b == a) {
          edge(from, from, "label=" + quote(name(d)));
        } else if (drawn.insert({std::min(a, b), std::max(a, b)}).second) {
          pair(from, zone_.places[b]);
        }
      }
    }
    out_ += "  }\n";
  }

 private:
  [[nodiscard]] std::string id(const Place& p) const { return quote(zone_.file + "/" + p.ref); }

  void edge(const Place& from, const Place& to, const std::string& attributes) {
    out_ += "    " + id(from) + " -> " + id(to) + " [" + attributes + "];\n";
  }

  // Every exit between `a` and `b`: opposite exits first, then any others
  // pair up into one edge each; what is left over is drawn alone, dashed
  // when there is no way back at all.
  void pair(const Place& a, const Place& b) {
    std::vector<std::size_t> there, back;
    for (std::size_t d = 0; d < location::kDirections; ++d) {
      if (a.exits[d] == b.ref) there.push_back(d);
      if (b.exits[d] == a.ref) back.push_back(d);
    }
    std::vector<std::optional<std::size_t>> match(there.size());
    std::vector<bool> matched(back.size(), false);
    const auto pairUp = [&](bool onlyOpposites) {
      for (std::size_t i = 0; i < there.size(); ++i) {
        for (std::size_t j = 0; j < back.size() && !match[i]; ++j) {
          if (matched[j] || (onlyOpposites && back[j] != opposite(there[i]))) continue;
          match[i] = j;
          matched[j] = true;
        }
      }
    };
    pairUp(true);
    pairUp(false);
    for (std::size_t i = 0; i < there.size(); ++i) {
      if (match[i]) {
        edge(a, b,
             "dir=both, taillabel=" + quote(name(there[i])) +
                 ", headlabel=" + quote(name(back[*match[i]])));
      } else {
        edge(a, b, "label=" + quote(name(there[i])) + (back.empty() ? ", style=dashed" : ""));
      }
    }
    for (std::size_t j = 0; j < back.size(); ++j) {
      if (!matched[j]) edge(b, a, "label=" + quote(name(back[j])));
    }
  }

  std::string& out_;
  const Zone& zone_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

std::string Dot(std::span<const Zone> zones) {
  std::string out = "digraph tarnhold {\n  node [shape=box];\n";
  for (std::size_t z = 0; z < zones.size(); ++z) zoneWriter(out, zones[z]).Write(z);
  out += "}\n";
  return out;
}

}  // namespace tarnhold::check
