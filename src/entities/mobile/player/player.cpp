#include "entities/mobile/player/player.h"

#include <vector>

#include "entities/mobile/player/player_file.h"
#include "entities/mobile/player/player_list.h"
#include "utils/command/cycle.h"
#include "utils/config/config.h"
#include "utils/help/help.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/sync/no_destructor.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::player {

namespace {

[[maybe_unused]] const bool registered = [] {
  recordjar::RegisterUnmarshaler("player", std::make_shared<Player>());
  return true;
}();

// The player file's property that keeps the colour setting.
constexpr std::string_view kColourProperty = "colour";

// What a user may say to others: the text less every control character
// (C0 but tab, DEL, C1) and every byte that is not valid UTF-8, so that one
// user cannot send raw terminal sequences to another's terminal.
std::string sanitized(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const unicode::Decoded d = unicode::DecodeRune(s);
    const bool control =
        (d.rune < 0x20 && d.rune != '\t') || d.rune == 0x7F || (d.rune >= 0x80 && d.rune <= 0x9F);
    if (!d.invalid() && !control) out.append(s.substr(0, d.size));
    s.remove_prefix(d.size);
  }
  return out;
}

// The words of `words` from position `from` on, each cleaned as above and
// joined by single blanks; a word left empty by the cleaning leaves no blank
// behind.
std::string cleanedWords(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string word = sanitized(words[i]);
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Every verb that Process, Mobile::Process (for a command issued by another)
// and the player list's Process look at; a verb added to any of them belongs
// here too.
constexpr std::string_view kVerbs[] = {"QUIT",    "SAY",     "'",        "SNEEZE",    "CPUSTART",
                                       "CPUSTOP", "MEMPROF", "INV",      "INVENTORY", "WHO",
                                       "I",       "HELP",    "COMMANDS", "?",         "TELL",
                                       "EMOTE",   ":",       "COLOUR",   "COLOR"};
constexpr command::Verbs kOthersVerbs{kVerbs};

}  // namespace

profile::PacedHeapDumps& MemprofDumps() {
  static sync::NoDestructor<profile::PacedHeapDumps> dumps(kMemprofInterval);
  return *dumps;
}

const command::Verbs* Player::OthersVerbs() const { return &kOthersVerbs; }

std::shared_ptr<Player> Player::SelfPlayer() {
  return std::static_pointer_cast<Player>(shared_from_this());
}

std::shared_ptr<recordjar::Unmarshaler> Player::New() const { return std::make_shared<Player>(); }

void Player::Unmarshal(recordjar::Decoder& d) {
  account_ = d.String("account");
  password_ = d.String("password");
  salt_ = d.String("salt");
  created_ = d.Time("created");
  // Optional: older files have no such property, and that is no fault.
  colour_ = true;
  colourChanged_ = false;
  if (d.Has(kColourProperty)) {
    const std::string value = d.Keyword(kColourProperty);
    if (value == "OFF") {
      colour_ = false;
    } else if (value != "ON") {
      TLOG("Property %q is neither ON nor OFF: %q. Defaulting to ON", kColourProperty, value);
    }
  }
  savedColour_ = colour_;
  Thing::Unmarshal(d);
}

void Player::Start(std::shared_ptr<sender::Interface> s) {
  quitting_ = false;
  sender_ = std::move(s);
  if (sender_) sender_->Colour(colour_);
  if (const location::Ptr l = location::GetStart()) add(l);
}

void Player::add(const location::Ptr& l) {
  const std::shared_ptr<Player> self = SelfPlayer();
  const command::HeldLocks held({l});
  l->Add(self);
  (void)PlayerList().Add(self);
  command::Command cmd = command::New(self, "LOOK");
  (void)Process(cmd);
  if (!l->Crowded()) {
    cmd.Broadcast({self}, "There is a puff of smoke and %s appears spluttering and coughing.",
                  {Name()});
  }
  cmd.Flush();
}

void Player::Parse(std::string_view input) {
  if (input.empty()) {
    Respond("", {});
    return;
  }
  command::Command cmd = command::New(Self(), input);
  cmd.AddLock(Locate());
  command::Run(cmd, [this](command::Command& c) {
    if (const location::Ptr here = Locate(); here && !c.CanLock(*here)) {
      // Only this player's own commands move it, so this cannot happen;
      // should it ever, the new location joins the set so that the next
      // attempt can succeed.
      c.AddLock(here);
      return true;
    }
    return Process(c);
  });
  if (colourChanged_) {
    colourChanged_ = false;
    if (const Error err = SetProperty(account_, kColourProperty, colour_ ? "ON" : "OFF")) {
      TLOG("Error saving colour setting: %s", err);
    } else {
      savedColour_ = colour_;
    }
  }
}

// Its verbs, and those of Mobile::Process and the player list, are listed
// in kVerbs.
bool Player::Process(command::Command& cmd) {
  const std::string& verb = cmd.Verb;
  bool handled = false;
  if (verb == "QUIT") {
    handled = quit(cmd);
  } else if (verb == "SAY" || verb == "'") {
    handled = say(cmd);
  } else if (verb == "SNEEZE") {
    handled = sneeze(cmd);
  } else if (verb == "TELL") {
    handled = tell(cmd);
  } else if (verb == "EMOTE" || verb == ":") {
    handled = emote(cmd);
  } else if (verb == "COLOUR" || verb == "COLOR") {
    handled = colour(cmd);
  } else if (config::ProfileVerbs && verb == "CPUSTART") {
    handled = cpustart(cmd);
  } else if (config::ProfileVerbs && verb == "CPUSTOP") {
    handled = cpustop(cmd);
  } else if (config::ProfileVerbs && verb == "MEMPROF") {
    handled = memprof(cmd);
  } else if (verb == "HELP" || verb == "COMMANDS" || verb == "?") {
    handled = help(cmd);
  }
  if (!handled) handled = Mobile::Process(cmd);
  if (!handled) handled = PlayerList().Process(cmd);
  return handled;
}

void Player::Respond(std::string_view format, const format::Values& any) {
  if (sender_) sender_->Send(format, any);
}

void Player::Room(const sender::RoomInfo& room) {
  if (sender_) sender_->Room(room);
}

void Player::Broadcast(const thing::Things& omit, std::string_view format,
                       const format::Values& any) {
  if (const location::Ptr l = Locate()) l->Broadcast(omit, format, any);
}

bool Player::quit(command::Command& cmd) {
  TLOG("%s is quiting", Name());
  quitting_ = true;
  dropInventory(cmd);
  const location::Ptr here = Locate();
  const thing::Ptr self = Self();
  if (here && !here->Crowded()) {
    cmd.Broadcast({self},
                  "%s gives a strangled cry of 'Bye Bye', and then slowly fades away and is gone.",
                  {Name()});
  }
  // Out of the world: no room's exits are the player's any more.
  cmd.Room(sender::RoomInfo{});
  cmd.Flush();
  if (here) here->Remove(self);
  PlayerList().Remove(*this);
  return true;
}

void Player::dropInventory(command::Command& cmd) {
  for (const auto& t : List()) {
    auto* handler = dynamic_cast<command::Interface*>(t.get());
    if (handler == nullptr) continue;
    const std::vector<std::string> aliases = t->Aliases();
    if (aliases.empty()) continue;
    cmd.New("DROP " + aliases.front());
    (void)handler->Process(cmd);
  }
}

bool Player::say(command::Command& cmd) {
  const std::string message = cleanedWords(cmd.Input, 1);
  if (message.empty()) {
    cmd.Respond("[RED]Was there anything in particular you wanted to say?");
    return true;
  }
  cmd.Broadcast({cmd.Issuer}, "[CYAN]%s says: %s", {cmd.Issuer->Name(), message});
  cmd.Respond("[YELLOW]You say: %s", {message});
  return true;
}

// The told hear it at once through the player list, as a sneeze is heard
// elsewhere: no other location is locked for it. Telling oneself gives both
// lines as one reply, in the order they are read.
bool Player::tell(command::Command& cmd) {
  const std::string name = cmd.Input.size() > 1 ? sanitized(cmd.Input[1]) : std::string();
  const std::string message = cleanedWords(cmd.Input, 2);
  if (name.empty() || message.empty()) {
    cmd.Respond("[RED]Tell whom what?");
    return true;
  }
  const std::string teller = cmd.Issuer->Name();
  const std::string upper = unicode::ToUpper(name);
  const bool self = unicode::ToUpper(teller) == upper;
  const std::string told =
      PlayerList().SendToNamed(upper, cmd.Issuer, "[CYAN]%s tells you: %s", {teller, message});
  if (self) {
    cmd.Respond("[YELLOW]You tell %s: %s", {teller, message});
    cmd.Respond("[CYAN]%s tells you: %s", {teller, message});
  } else if (told.empty()) {
    cmd.Respond("[RED]There is nobody called %s in the game.", {name});
  } else {
    cmd.Respond("[YELLOW]You tell %s: %s", {told, message});
  }
  return true;
}

// Seen by everyone here however crowded, as speech is.
bool Player::emote(command::Command& cmd) {
  const std::string action = cleanedWords(cmd.Input, 1);
  if (action.empty()) {
    cmd.Respond("[RED]Emote what?");
    return true;
  }
  const std::string actor = cmd.Issuer->Name();
  cmd.Broadcast({cmd.Issuer}, "%s %s", {actor, action});
  cmd.Respond("%s %s", {actor, action});
  return true;
}

bool Player::sneeze(command::Command& cmd) {
  cmd.Respond("You sneeze. Aaahhhccchhhooo!");
  cmd.Broadcast({Self()}, "You see %s sneeze.", {cmd.Issuer->Name()});
  const location::Ptr here = Locate();
  PlayerList().Broadcast(here ? here->List() : thing::Things{Self()}, "You hear a loud sneeze.",
                         {});
  return true;
}

// The list of the commands, or the page of the topic named after the verb;
// the operators' topics only while their verbs are on.
bool Player::help(command::Command& cmd) {
  std::vector<std::string> words;
  for (std::size_t i = 1; i < cmd.Input.size(); ++i) {
    if (std::string word = sanitized(cmd.Input[i]); !word.empty()) words.push_back(std::move(word));
  }
  const help::Book& book = help::Installed();
  if (words.empty() && !book.empty()) {
    cmd.Respond("%s", {book.Index(config::ProfileVerbs)});
  } else if (const help::Topic* t = book.Lookup(words, config::ProfileVerbs)) {
    cmd.Respond("%s", {help::Book::Page(*t)});
  } else {
    std::string asked = words.empty() ? sanitized(cmd.Input.front()) : words.front();
    for (std::size_t i = 1; i < words.size(); ++i) asked += " " + words[i];
    cmd.Respond("[RED]There is no help on %s.", {asked});
  }
  return true;
}

// Only the player's own command: a bystander is never switched.
bool Player::colour(command::Command& cmd) {
  if (!cmd.Issuer || !cmd.Issuer->IsAlso(*this)) return false;
  if (cmd.Input.size() == 2) {
    const std::string choice = unicode::ToUpper(cmd.Input[1]);
    if (choice == "ON" || choice == "OFF") {
      const bool on = choice == "ON";
      colourChanged_ = on != savedColour_;
      colour_ = on;
      // Before the reply is sent, so that the reply is the first to show it.
      if (sender_) sender_->Colour(on);
    } else {
      cmd.Respond("[RED]Colour on or off?");
      return true;
    }
  } else if (cmd.Input.size() > 2) {
    cmd.Respond("[RED]Colour on or off?");
    return true;
  }
  cmd.Respond(colour_ ? "[GREEN]Colour is on." : "Colour is off.");
  return true;
}

// The profiles are written into the server's working directory.
bool Player::cpustart(command::Command& cmd) {
  if (const Error err = profile::StartCPUProfile("cpuprof")) {
    cmd.Respond("CPU Profile Not Started: %s", {err});
    return false;
  }
  cmd.Respond("CPU profile started");
  return true;
}

bool Player::cpustop(command::Command& cmd) {
  profile::StopCPUProfile();
  cmd.Respond("CPU profile stopped");
  return true;
}

bool Player::memprof(command::Command& cmd) {
  if (const Error err = MemprofDumps().Dump("memprof")) {
    cmd.Respond("Memory Profile Not Dumped: %s", {err});
    return false;
  }
  cmd.Respond("Memory profile dumped");
  return true;
}

}  // namespace tarnhold::player
