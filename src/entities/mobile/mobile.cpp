#include "entities/mobile/mobile.h"

namespace tarnhold::mobile {

namespace {

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("mobile", std::make_shared<Mobile>());
  return true;
}();

// The verbs Process answers for a command that another thing issued.
constexpr std::string_view kVerbs[] = {"INV", "INVENTORY"};
constexpr command::Verbs kOthersVerbs{kVerbs};

}  // namespace

const command::Verbs* Mobile::OthersVerbs() const { return &kOthersVerbs; }

std::shared_ptr<recordjar::Unmarshaler> Mobile::New() const { return std::make_shared<Mobile>(); }

// The verbs it answers for a command that another thing issued are listed in
// kVerbs.
bool Mobile::Process(command::Command& cmd) {
  bool handled = false;
  if (cmd.Verb == "INV" || cmd.Verb == "INVENTORY") handled = inv(cmd);
  if (cmd.Issuer && IsAlso(*cmd.Issuer)) {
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

}  // namespace tarnhold::mobile
