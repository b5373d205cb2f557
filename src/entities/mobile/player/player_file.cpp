#include "entities/mobile/player/player_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "entities/mobile/player/player.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/unmarshal.h"

namespace tarnhold::player {

namespace {

constexpr std::size_t kSaltLength = 10;
// Salt characters are the 93 codes from '!' to '}'.
constexpr unsigned kSaltFirst = 33;
constexpr unsigned kSaltCodes = 93;
// The largest multiple of kSaltCodes that a byte can hold; random bytes at
// or above it are thrown away so that every code is equally likely.
constexpr unsigned kSaltByteLimit = 256 / kSaltCodes * kSaltCodes;

// The sole owner of an open file descriptor; -1 when it holds none.
class fileHandle {
 public:
  explicit fileHandle(int fd) : fd_(fd) {}
  fileHandle(const fileHandle&) = delete;
  fileHandle& operator=(const fileHandle&) = delete;
  fileHandle(fileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  fileHandle& operator=(fileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~fileHandle() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    // Linux releases the descriptor even when close fails, so it is never
    // closed twice.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Error pathError(std::string_view op, const std::string& path, int errnum) {
  return Error(std::string(op) + " " + path + ": " + Error::FromErrno(errnum).message(),
               "*fs.PathError");
}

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

// Account ids name files, so only the form HashAccount gives may reach a
// path: exactly 32 lower-case hexadecimal digits.
bool isAccountId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string fileName(std::string_view account) {
  std::string path = config::DataDir;
  if (path.empty() || path.back() != '/') path += '/';
  path += "players/";
  path += account;
  path += ".trj";
  return path;
}

struct readResult {
  std::string content;
  bool ok = false;
};

readResult readAll(int fd) {
  readResult r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    r.content.append(buf, static_cast<std::size_t>(n));
  }
  r.ok = true;
  return r;
}

}  // namespace

const Error& BadCredentials() {
  static const Error* err = new Error("Invalid credentals");
  return *err;
}

const Error& BadPlayerFile() {
  static const Error* err = new Error("Invalid player file");
  return *err;
}

const Error& DuplicateLogin() {
  static const Error* err = new Error("Player already logged in");
  return *err;
}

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

LoadResult Load(std::string_view account, std::string_view password) {
  if (!isAccountId(account)) return {nullptr, BadCredentials()};
  const std::string path = fileName(account);

  readResult content;
  {
    fileHandle f(openRetrying(path, O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return {nullptr, BadCredentials()};
    content = readAll(f.get());
  }
  if (!content.ok) return {nullptr, BadPlayerFile()};

  std::istringstream in(std::move(content.content));
  recordjar::ReadResult read = recordjar::Read(in);
  if (read.err || read.jar.empty()) return {nullptr, BadPlayerFile()};

  {
    const recordjar::Decoder d(read.jar.front());
    std::string hash = d.String("password");
    std::erase(hash, ' ');
    if (!PasswordValid(password, d.String("salt"), hash)) {
      return {nullptr, BadCredentials()};
    }
  }

  const recordjar::Refs refs = recordjar::UnmarshalJar(read.jar);
  std::shared_ptr<Player> p;
  if (const auto it = refs.find("PLAYER"); it != refs.end()) {
    p = std::dynamic_pointer_cast<Player>(it->second);
  }
  if (!p) {
    TLOG("Error loading player: %#v", read.jar);
    return {nullptr, BadPlayerFile()};
  }
  return {std::move(p), Error()};
}

Error Save(const recordjar::Record& r) {
  const std::string account = recordjar::Decoder(r).String("account");
  if (!isAccountId(account)) return Error("Invalid account ID");

  std::ostringstream out;
  if (Error err = recordjar::Write(out, recordjar::RecordJar{r})) return err;
  return writeNewFile(fileName(account), out.view(), systemFileCalls());
}

fileCalls systemFileCalls() {
  return {[](int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); },
          [](int fd) { return ::close(fd); }};
}

Error writeNewFile(const std::string& path, std::string_view bytes, const fileCalls& calls) {
  fileHandle f(openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
  if (f.get() < 0) return pathError("open", path, errno);

  // From here on the file is ours: whatever fails, it is removed again, so
  // that no truncated file holds the account.
  Error err;
  while (!bytes.empty()) {
    const ssize_t n = calls.write(f.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = pathError("write", path, errno);
      break;
    }
    if (n == 0) {
      err = Error("write " + path + ": short write", "*fs.PathError");
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err) {
    f = fileHandle(-1);
  } else if (calls.close(f.release()) != 0) {
    // No retry on EINTR: the descriptor is gone either way, and whether the
    // data reached the file is unknown.
    err = pathError("close", path, errno);
  }
  if (err) ::unlink(path.c_str());
  return err;
}

}  // namespace tarnhold::player
