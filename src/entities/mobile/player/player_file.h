#pragma once

// Player files: one record jar file per account in the "players"
// subdirectory of the data directory, named by the account's digest:
//
//   <DataDir>/players/<account id>.trj
//
// The file holds one record of type "player" with the ref "player"; the
// password is kept only as a salted SHA-512 hash. A file is written when
// its account is created, and rewritten whole only to change one of the
// player's settings (SetProperty); it is never removed.
//
// A new file is written under a temporary name in the same folder, synced,
// and only then linked to its account's name, so that the name never holds
// a part of a file.
//
// Thread safety: every function here may be called from any thread, except
// RemoveUnfinishedFiles, which runs before any Save. They keep no shared
// state; two creations of one account race only at the link, which lets
// one of them win.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "entities/mobile/player/password.h"  // IWYU pragma: export
#include "utils/error/error.h"
#include "utils/os/file.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::player {

class Player;

// The shared errors of this package. Each is made once and never destroyed;
// callers tell them apart with Error::Is, never by their text.
[[nodiscard]] const Error& BadCredentials();  // "Invalid credentals"
[[nodiscard]] const Error& BadPlayerFile();   // "Invalid player file"
[[nodiscard]] const Error& DuplicateLogin();  // "Player already logged in"

struct LoadResult {
  std::shared_ptr<Player> player;  // nullptr on error
  Error err;
};

// The largest player file Load reads, in bytes.
inline constexpr long kMaxFileSize = 64 * 1024;

// Checks `password` against the file of `account` (an id from HashAccount)
// and, when it matches, builds the player from the file's first record.
// Only a file that does not exist, or a wrong password, gives
// BadCredentials. BadPlayerFile, with a log line saying why: a file that
// cannot be opened or read for any other reason (no access, out of
// descriptors), that is a symbolic link or not a regular file, that is
// larger than kMaxFileSize, or whose first record is not a player under the
// ref PLAYER; and, without a log line, a file that holds no record. Nothing
// is built from any other record of the file: each one is logged as
// ignored. The player is not yet in the world.
[[nodiscard]] LoadResult Load(std::string_view account, std::string_view password);

// Writes a new player file holding just `r`, named by its "account"
// property. Never replaces an existing file: if the file exists, the
// system's error is returned and the file is left as it was. On every
// failure the new file is gone again; a crash at any moment leaves either
// no file under the account's name or a whole one. Makes no directories.
[[nodiscard]] Error Save(const recordjar::Record& r);

// Sets the property `name` of the player record in the file of `account`
// (an id from HashAccount) to `value`, keeping everything else the file
// holds, and writes the file anew: under a temporary name, synced, then
// renamed over the old one, so that a crash at any moment leaves the old
// file or the new one, whole. An error (the file is missing, unreadable or
// holds no player record first, or the writing failed) leaves the file as
// it was, unless only the last step failed, the sync of the folder, which
// the new file has then replaced the old one in.
// REQUIRES: no other call for the same account runs at the same time.
[[nodiscard]] Error SetProperty(std::string_view account, std::string_view name,
                                std::string_view value);

// Removes what an interrupted Save left in the players folder: regular
// files under a temporary name, which no account file ever has. Logs one
// line for each file removed. Called at start-up, before any connection is
// taken.
void RemoveUnfinishedFiles();

// For tests, which make the calls fail or end the process at any of them:
// the calls that writing a new file makes after it has created its
// temporary file.
struct fileCallsForTesting {
  os::WriteCall write;
  std::function<int(int fd)> fsync;  // of the file, then of its folder
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> link;
  std::function<int(const char* path)> unlink;
};
// The system's own calls, which Save uses.
[[nodiscard]] fileCallsForTesting systemFileCallsForTesting();
// Whether `name`, a name in the players folder, is a temporary name that
// Save gives. No account file name ("<32 hex digits>.trj") is one.
[[nodiscard]] bool isTemporaryNameForTesting(std::string_view name);
// Save's writing, through `calls`: creates `path` with all of `bytes`, mode
// 0660 less the umask: writes them to a new temporary file in the same
// folder, syncs it, links it to `path` (which fails if `path` exists),
// removes the temporary name and syncs the folder. Returns the first
// failure, naming `path` (or the folder, when it cannot be synced); the
// temporary file is then removed, and so is `path` if it was linked.
[[nodiscard]] Error writeNewFileForTesting(const std::string& path, std::string_view bytes,
                                           const fileCallsForTesting& calls);

}  // namespace tarnhold::player
