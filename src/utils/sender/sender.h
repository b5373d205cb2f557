#pragma once

// The sender interface: the only way text reaches a user. Implemented by
// client::Client; held by the connection's driver and by its player.

#include <string>
#include <string_view>
#include <vector>

#include "utils/format/format.h"
#include "utils/uid/uid.h"

namespace tarnhold::sender {

// What a look tells a user's client of the place, beside its text: for the
// web page's buttons and for the maps of telnet clients.
struct RoomExit {
  std::string shortName;  // "N", "NE", ..., "D": upper case
  std::string longName;   // "North", as the exits line names it
  uid::UID to = 0;        // the location it leads to
};
// An id of 0 (no location has it) says that the user has left the world:
// the page takes its exits away; a mapper is told nothing.
struct RoomInfo {
  uid::UID id = 0;
  std::string name;             // without colour tags
  std::vector<RoomExit> exits;  // in the order of the exits line
};

class Interface {
 public:
  virtual ~Interface() = default;

  // Replaces the text that ends every message; returns the previous one.
  virtual std::string Prompt(std::string newPrompt) = 0;
  // Formats (only when `any` is not empty), colourises, folds and writes one
  // message. May be called from any thread; messages never interleave.
  virtual void Send(std::string_view format, const format::Values& any) = 0;
  // Asks the user's terminal to stop showing what the user types (false),
  // as for a password, or to show it again (true). A sender whose peer
  // cannot be asked does nothing.
  // REQUIRES: called from the connection's own worker.
  virtual void Echo(bool on) = 0;
  // Hands the client the room data of a look, after the look's message; a
  // sender whose peer takes none does nothing. May be called from any
  // thread.
  virtual void Room(const RoomInfo& /*room*/) {}
  // Whether the user's terminal gets colour (true, as at the start) or no
  // escape sequence at all (false): colour tags are then dropped and the
  // text, its line breaks and the prompt kept. Applies to every message
  // sent from then on, whoever sends it; only the first message after the
  // switch to false starts with the one escape that puts the terminal back
  // to its own colours (ESC "[0m"). A sender that always sends colour
  // ignores it.
  // REQUIRES: called from the connection's own worker.
  virtual void Colour(bool /*on*/) {}
  // How the sender prints in log lines: a client prints its peer's address.
  [[nodiscard]] virtual std::string String() const = 0;
};

inline format::Object FormatValue(const Interface& s) {
  return format::Object{"sender.Interface", s.String(), ""};
}

}  // namespace tarnhold::sender
