#include "entities/mobile/player/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "utils/log/log.h"

namespace tarnhold::player {

namespace {

constexpr std::size_t kSaltLength = 10;
// Salt characters are the 93 codes from '!' to '}'.
constexpr unsigned kSaltFirst = 33;
constexpr unsigned kSaltCodes = 93;
// The largest multiple of kSaltCodes that a byte can hold; random bytes at
// or above it are thrown away so that every code is equally likely.
constexpr unsigned kSaltByteLimit = 256 / kSaltCodes * kSaltCodes;

struct mdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The digest of `bytes`; returns its length, written to `out`.
unsigned int digest(const EVP_MD* md, std::string_view bytes,
                    unsigned char (&out)[EVP_MAX_MD_SIZE]) {
  std::unique_ptr<EVP_MD_CTX, mdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int size = 0;
  // Digesting a buffer in memory fails only when the library cannot
  // allocate, and then nothing else in the process can work either.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) {
    std::abort();
  }
  return size;
}

// Holds a salted password and wipes it when done.
class saltedPassword {
 public:
  saltedPassword(std::string_view salt, std::string_view password)
      : bytes_(kSaltLength + password.size(), '\0') {
    std::copy_n(salt.begin(), std::min(salt.size(), kSaltLength), bytes_.begin());
    std::copy(password.begin(), password.end(), bytes_.begin() + kSaltLength);
  }
  saltedPassword(const saltedPassword&) = delete;
  saltedPassword& operator=(const saltedPassword&) = delete;
  ~saltedPassword() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  [[nodiscard]] std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// SHA-512 of `bytes` in Base64 with the URL-safe alphabet and "=" padding.
std::string hashOf(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  const unsigned int size = digest(EVP_sha512(), bytes, md);
  // Four characters for every three bytes begun, and the terminating NUL
  // that EVP_EncodeBlock writes.
  unsigned char encoded[(EVP_MAX_MD_SIZE + 2) / 3 * 4 + 1];
  const int n = EVP_EncodeBlock(encoded, md, static_cast<int>(size));
  OPENSSL_cleanse(md, sizeof md);
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string newSalt() {
  std::string salt;
  salt.reserve(kSaltLength);
  unsigned char random[32];
  while (salt.size() < kSaltLength) {
    if (RAND_bytes(random, sizeof random) != 1) {
      // Without a working random source no safe salt can be made.
      TLOG("Cannot draw random bytes for a password salt");
      log::Flush();
      std::abort();
    }
    for (unsigned char b : random) {
      if (b >= kSaltByteLimit) continue;
      salt += static_cast<char>(kSaltFirst + b % kSaltCodes);
      if (salt.size() == kSaltLength) break;
    }
  }
  OPENSSL_cleanse(random, sizeof random);
  return salt;
}

}  // namespace

std::string HashAccount(std::string_view account) {
  unsigned char md[EVP_MAX_MD_SIZE];
  const unsigned int size = digest(EVP_md5(), account, md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0f];
  }
  return out;
}

HashResult HashPassword(std::string_view password) {
  HashResult r;
  r.salt = newSalt();
  r.hash = hashOf(saltedPassword(r.salt, password).bytes());
  return r;
}

bool PasswordValid(std::string_view password, std::string_view salt, std::string_view hash) {
  const std::string want = hashOf(saltedPassword(salt, password).bytes());
  // Every valid hash has the same length, so telling lengths apart early
  // reveals nothing about the stored one.
  return want.size() == hash.size() && CRYPTO_memcmp(want.data(), hash.data(), want.size()) == 0;
}

}  // namespace tarnhold::player
