#pragma once

// Player files: one record jar file per account in the "players"
// subdirectory of the data directory, named by the account's digest.
//
// Thread safety: every function here may be called from any thread.

#include <string>
#include <string_view>

namespace tarnhold::player {

// The account id of an account name: the lower-case hexadecimal MD5 digest
// of the name's bytes exactly as typed (32 characters). Names differing only
// in case give different ids.
[[nodiscard]] std::string HashAccount(std::string_view account);

}  // namespace tarnhold::player
