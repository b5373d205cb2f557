#pragma once

// Player files: one record jar file per account in the "players"
// subdirectory of the data directory, named by the account's digest:
//
//   <DataDir>/players/<account id>.trj
//
// The file holds one record of type "player" with the ref "player"; the
// password is kept only as a salted SHA-512 hash. A file is written once,
// when its account is created, and never rewritten or removed afterwards.
//
// Thread safety: every function here may be called from any thread. They
// keep no shared state; two creations of one account race only at the
// exclusive create, which lets one of them win.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error/error.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::player {

class Player;

// The shared errors of this package. Each is made once and never destroyed;
// callers tell them apart with Error::Is, never by their text.
[[nodiscard]] const Error& BadCredentials();  // "Invalid credentals"
[[nodiscard]] const Error& BadPlayerFile();   // "Invalid player file"
[[nodiscard]] const Error& DuplicateLogin();  // "Player already logged in"

// The account id of an account name: the lower-case hexadecimal MD5 digest
// of the name's bytes exactly as typed (32 characters). Names differing only
// in case give different ids.
[[nodiscard]] std::string HashAccount(std::string_view account);

struct HashResult {
  std::string hash;  // URL-safe Base64 of the SHA-512 digest, 88 characters
  std::string salt;  // 10 characters from "!" to "}"
};

// A new salt, drawn from the system's cryptographic random source, and the
// digest of the salt's bytes followed by the password's.
[[nodiscard]] HashResult HashPassword(std::string_view password);

// Whether `password` with `salt` gives exactly `hash`. A salt shorter than
// 10 bytes is padded with zero bytes, a longer one cut at 10. The hashes
// are compared in constant time.
[[nodiscard]] bool PasswordValid(std::string_view password, std::string_view salt,
                                 std::string_view hash);

struct LoadResult {
  std::shared_ptr<Player> player;  // nullptr on error
  Error err;
};

// Checks `password` against the file of `account` (an id from HashAccount)
// and, when it matches, builds the player from the file. A missing file and
// a wrong password both give BadCredentials; a file without a record, or
// without a player under the ref PLAYER, gives BadPlayerFile. The player is
// not yet in the world.
[[nodiscard]] LoadResult Load(std::string_view account, std::string_view password);

// Writes a new player file holding just `r`, named by its "account"
// property. Never replaces an existing file: if the file exists, the
// system's error is returned and the file is left as it was. If a write or
// the close fails, that error is returned and the new file is removed.
// Makes no directories.
[[nodiscard]] Error Save(const recordjar::Record& r);

// Internal to the package; exposed so that tests can make the calls fail.
// The calls writeNewFile makes on the descriptor it has opened.
struct fileCalls {
  std::function<ssize_t(int fd, const void* buf, std::size_t count)> write;
  std::function<int(int fd)> close;
};
// The system's own write and close.
[[nodiscard]] fileCalls systemFileCalls();
// Creates `path` (exclusively, mode 0660 less the umask) and writes all of
// `bytes` to it through `calls`. Returns the first failed write or close,
// after removing the file it created.
[[nodiscard]] Error writeNewFile(const std::string& path, std::string_view bytes,
                                 const fileCalls& calls);

}  // namespace tarnhold::player
