#include "entities/mobile/mobile.h"

#include <cstddef>
#include <vector>

namespace tarnhold::mobile {

namespace {

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("mobile", std::make_shared<Mobile>());
  return true;
}();

// The verbs Process answers for a command that another thing issued.
constexpr std::string_view kVerbs[] = {"I", "INV", "INVENTORY"};
constexpr command::Verbs kOthersVerbs{kVerbs};

// The line a command was parsed from, as far as parsing can tell: its words
// joined by single blanks, which parse to the same words again.
std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

}  // namespace

const command::Verbs* Mobile::OthersVerbs() const { return &kOthersVerbs; }

std::shared_ptr<recordjar::Unmarshaler> Mobile::New() const { return std::make_shared<Mobile>(); }

// The verbs it answers for a command that another thing issued are listed in
// kVerbs; GET, TAKE and DROP of ALL it answers only for its own commands.
bool Mobile::Process(command::Command& cmd) {
  bool handled = false;
  if (cmd.Verb == "INV" || cmd.Verb == "INVENTORY" || cmd.Verb == "I") handled = inv(cmd);
  if (cmd.Issuer && IsAlso(*cmd.Issuer)) {
    if (!handled) handled = all(cmd);
    if (!handled) handled = Inventory::Process(cmd);
    if (!handled) {
      if (const location::Ptr l = Locate()) handled = l->Process(cmd);
    }
  }
  return handled;
}

bool Mobile::inv(command::Command& cmd) {
  if (!cmd.Target.empty()) return false;
  const thing::Things carried = List();
  if (carried.empty()) {
    cmd.Respond("You are not carrying anything.");
  } else {
    std::string text = "You are currently carrying:\n";
    for (const auto& t : carried) text += "\t" + t->Name() + "\n";
    cmd.Respond(std::move(text));
  }
  return true;
}

bool Mobile::all(command::Command& cmd) {
  if (cmd.Nouns.size() != 1 || cmd.Target != "ALL") return false;
  const std::string verb = cmd.Verb;
  thing::Things things;
  if (verb == "GET" || verb == "TAKE") {
    const location::Ptr here = Locate();
    if (!here) return false;
    things = here->List({cmd.Issuer});
  } else if (verb == "DROP") {
    things = List();
  } else {
    return false;
  }

  const std::string typed = joined(cmd.Input);
  const std::size_t locks = cmd.Locks.size();
  int done = 0;
  bool lockAdded = false;
  for (const auto& t : things) {
    if (done == kAllAtOnce) break;
    auto* handler = dynamic_cast<command::Interface*>(t.get());
    if (handler == nullptr) continue;
    // A handler that may not act on the verb would decline it unasked.
    if (const command::Verbs* verbs = handler->OthersVerbs();
        verbs != nullptr && !verbs->Contains(verb)) {
      continue;
    }
    const std::vector<std::string> aliases = t->Aliases();
    if (aliases.empty()) continue;
    cmd.New(verb + " " + aliases.front());
    if (handler->Process(cmd)) ++done;
    // A handler that asks for a lock has done nothing yet: the command runs
    // again under the larger set, and this walk then goes on from what is
    // still here (or still carried).
    if (cmd.Locks.size() != locks) {
      lockAdded = true;
      break;
    }
  }
  cmd.New(typed);
  return done > 0 || lockAdded;
}

}  // namespace tarnhold::mobile
