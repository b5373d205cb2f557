#pragma once

// Player: the mobile that a connected user plays. Start puts it into the
// world; Parse runs one typed line as a command under the locks of every
// location it touches; its own verbs are QUIT, SAY ("'"), SNEEZE, TELL,
// EMOTE (":"), HELP ("COMMANDS", "?": the help::Installed texts), COLOUR
// (COLOR) and the profiling verbs (CPUSTART, CPUSTOP, MEMPROF), which are
// unknown verbs while config::ProfileVerbs is off.
//
// Colour is the player's own setting, kept in its file as the optional
// property "colour" (ON or OFF; a file without it means on). Start, and the
// driver at login, hand it to the connection; COLOUR ON and COLOUR OFF
// change it and write it into the file at once.
//
// Thread safety: a player has no lock of its own. Everything about it that
// the world shares (its location link, what it carries) is guarded by the
// lock of the location it stands in. Start and Parse run only on the
// player's own connection thread, so only that thread changes the player.
// Other threads reach Respond only while they hold the lock of the
// player's location or the player list's lock; sender_ is set by Start
// before the player is added to either, so those locks order the accesses.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "utils/command/command.h"
#include "utils/messaging/messaging.h"
#include "utils/profile/profile.h"
#include "utils/sender/sender.h"
#include "utils/timefmt/timefmt.h"

namespace tarnhold::player {

// The least time between two heap dumps of MEMPROF across the server.
inline constexpr std::chrono::seconds kMemprofInterval{10};

// The heap dumps of MEMPROF, one in any kMemprofInterval on the steady clock
// across the server, whoever asks. Never destroyed. Tests Reset it to a
// clock of their own.
[[nodiscard]] profile::PacedHeapDumps& MemprofDumps();

class Player : public mobile::Mobile,
               public virtual messaging::Responder,
               public virtual messaging::Broadcaster {
 public:
  // Enters the world at a random start location, sending the arrival look
  // through `s`. REQUIRES: at least one start location was loaded.
  void Start(std::shared_ptr<sender::Interface> s);
  // Runs one line to completion. An empty line re-sends just the prompt.
  void Parse(std::string_view input);
  // Set by QUIT, cleared by Start.
  [[nodiscard]] bool IsQuitting() const { return quitting_; }

  bool Process(command::Command& cmd) override;
  // Its own verbs, the mobile's and the player list's (WHO): the verbs
  // Process answers for a command that another thing issued.
  [[nodiscard]] const command::Verbs* OthersVerbs() const override;
  // Sends to this player's connection at once.
  void Respond(std::string_view format, const format::Values& any) override;
  // Hands the room data to this player's connection at once.
  void Room(const sender::RoomInfo& room) override;
  // Delivers to everything in this player's location except `omit`.
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override;

  void Unmarshal(recordjar::Decoder& d) override;
  [[nodiscard]] std::shared_ptr<recordjar::Unmarshaler> New() const override;
  [[nodiscard]] std::string TypeName() const override { return "player.Player"; }

  // The hashed account id, the key of the player list.
  [[nodiscard]] const std::string& account() const { return account_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  [[nodiscard]] const std::string& salt() const { return salt_; }
  [[nodiscard]] timefmt::TimePoint created() const { return created_; }
  // Whether this player's terminal gets colour.
  [[nodiscard]] bool ColourOn() const { return colour_; }

  // This player as a shared player reference. REQUIRES: owned by a shared_ptr.
  [[nodiscard]] std::shared_ptr<Player> SelfPlayer();

 private:
  void add(const location::Ptr& l);

  bool quit(command::Command& cmd);
  bool say(command::Command& cmd);
  bool sneeze(command::Command& cmd);
  bool help(command::Command& cmd);
  bool tell(command::Command& cmd);
  bool emote(command::Command& cmd);
  bool cpustart(command::Command& cmd);
  bool cpustop(command::Command& cmd);
  bool memprof(command::Command& cmd);
  bool colour(command::Command& cmd);
  void dropInventory(command::Command& cmd);

  std::shared_ptr<sender::Interface> sender_;
  std::string account_;
  std::string password_;
  std::string salt_;
  timefmt::TimePoint created_{};
  bool quitting_ = false;
  bool colour_ = true;
  bool savedColour_ = true;  // what the player file holds
  // COLOUR set colour_ to what the file does not hold: Parse writes it into
  // the file once the command's locks are released.
  bool colourChanged_ = false;
};

}  // namespace tarnhold::player
