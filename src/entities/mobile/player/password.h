#pragma once

// Account ids and password hashes. An account id is the MD5 digest of the
// account's name; a password is kept only as a salted SHA-512 hash.
//
// Thread safety: every function may be called from any thread; none keeps
// shared state.

#include <string>
#include <string_view>

namespace tarnhold::player {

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

}  // namespace tarnhold::player
