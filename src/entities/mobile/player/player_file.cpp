#include "entities/mobile/player/player_file.h"

#include <dirent.h>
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
  return Error(std::string(op) + " " + path + ": " + Error::FromErrno(errnum).message());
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

// Temporary names: kTempPrefix, the account file's name less ".trj", "-"
// and kTempRandom letters or digits. The leading dot keeps them out of
// every "<id>.trj" and "*.trj" pattern.
constexpr std::string_view kTempPrefix = ".creating-";
constexpr std::size_t kTempRandom = 6;
constexpr std::string_view kTempAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Names drawn before a creation gives up; each is taken only if it is free.
constexpr int kTempAttempts = 16;

bool inTempAlphabet(char c) { return kTempAlphabet.find(c) != std::string_view::npos; }

// kTempRandom characters of kTempAlphabet; false if no random bytes came.
bool randomSuffix(std::string& out) {
  unsigned char random[kTempRandom];
  if (RAND_bytes(random, sizeof random) != 1) return false;
  out.clear();
  for (unsigned char b : random) out += kTempAlphabet[b % kTempAlphabet.size()];
  return true;
}

int fsyncRetrying(const fileCalls& calls, int fd) {
  int r;
  do {
    r = calls.fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

struct readResult {
  std::string content;
  Error err;  // BadCredentials or BadPlayerFile; logged unless BadCredentials
};

// The whole of the player file at `path`, provided it is a regular file of
// at most kMaxFileSize bytes. Neither follows a symbolic link nor waits for
// a writer of a FIFO. Only a file that does not exist gives BadCredentials;
// every other failure is logged and gives BadPlayerFile.
readResult readPlayerFile(const std::string& path) {
  const auto refuse = [&path](std::string_view why) {
    TLOG("Refusing player file %s: %s", path, why);
    return readResult{"", BadPlayerFile()};
  };
  const auto failed = [](const Error& err) {
    TLOG("Cannot read player file: %s", err);
    return readResult{"", BadPlayerFile()};
  };

  fileHandle f(openRetrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (f.get() < 0) {
    const int e = errno;
    if (e == ENOENT) return {"", BadCredentials()};
    struct stat st {};
    if (e == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return refuse("a symbolic link");
    }
    return failed(pathError("open", path, e));
  }

  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return failed(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(kMaxFileSize) + " bytes";
  if (st.st_size > kMaxFileSize) return refuse(tooLarge);

  // The file may grow while it is read: one byte past the limit is enough
  // to tell.
  readResult r;
  r.content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[4096];
  while (r.content.size() <= static_cast<std::size_t>(kMaxFileSize)) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(pathError("read", path, errno));
    if (n == 0) return r;
    r.content.append(buf, static_cast<std::size_t>(n));
  }
  return refuse(tooLarge);
}

// The type of a record as the registry would look it up, without the log
// line a missing "type" would cause.
std::string recordType(const recordjar::Record& r) {
  if (!r.Has("type")) return "";
  return recordjar::Decoder(r).Keyword("type");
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

  readResult content = readPlayerFile(path);
  if (content.err) return {nullptr, content.err};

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

  // The player is built from the record whose password was checked, and
  // from nothing else: a record of another type would become a part of the
  // shared world (a start location, say) at every login.
  recordjar::RecordJar player;
  for (std::size_t i = 0; i < read.jar.size(); ++i) {
    const std::string type = recordType(read.jar[i]);
    if (i == 0 && type == "PLAYER") {
      player.push_back(read.jar[i]);
    } else {
      TLOG("Ignoring record of type %q in player file %s", type, path);
    }
  }

  const recordjar::Refs refs = recordjar::UnmarshalJar(player);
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

void RemoveUnfinishedFiles() {
  std::string dir = config::DataDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += "players/";

  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) {
    // Without the folder no account can be made, and none was begun.
    if (errno != ENOENT) TLOG("Cannot list player files: %s", pathError("open", dir, errno));
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) TLOG("Cannot list player files: %s", pathError("readdir", dir, errno));
      return;
    }
    if (!isTemporaryName(e->d_name)) continue;
    const std::string path = dir + e->d_name;
    // Save writes regular files only; anything else under such a name is
    // not its own.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      TLOG("Cannot remove unfinished player file: %s", pathError("unlink", path, errno));
    } else {
      TLOG("Removed unfinished player file: %s", path);
    }
  }
}

fileCalls systemFileCalls() {
  return {[](int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); },
          [](int fd) { return ::fsync(fd); }, [](int fd) { return ::close(fd); },
          [](const char* from, const char* to) { return ::link(from, to); },
          [](const char* path) { return ::unlink(path); }};
}

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  if (name.size() < kTempRandom + 1) return false;
  const std::string_view random = name.substr(name.size() - kTempRandom);
  return name[name.size() - kTempRandom - 1] == '-' &&
         std::all_of(random.begin(), random.end(), inTempAlphabet);
}

Error writeNewFile(const std::string& path, std::string_view bytes, const fileCalls& calls) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stem.ends_with(".trj")) stem.resize(stem.size() - 4);

  // A temporary name of our own, taken only if free.
  std::string temp;
  int fd = -1;
  int openErr = 0;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    std::string suffix;
    if (!randomSuffix(suffix)) {
      return Error("open " + path + ": no random bytes for a temporary name");
    }
    temp = dir;
    temp += kTempPrefix;
    temp += stem;
    temp += '-';
    temp += suffix;
    fd = openRetrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    openErr = errno;
    if (fd < 0 && openErr != EEXIST) break;
  }
  if (fd < 0) return pathError("open", path, openErr);
  fileHandle f(fd);

  // Until the link, the account's name holds nothing of ours; whatever
  // fails, the temporary file goes again.
  const auto fail = [&](Error err) {
    f = fileHandle(-1);
    (void)calls.unlink(temp.c_str());
    return err;
  };
  while (!bytes.empty()) {
    const ssize_t n = calls.write(f.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(pathError("write", path, errno));
    if (n == 0) return fail(Error("write " + path + ": short write"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fsyncRetrying(calls, f.get()) != 0) return fail(pathError("fsync", path, errno));
  // No retry of close on EINTR: the descriptor is gone either way.
  if (calls.close(f.release()) != 0) return fail(pathError("close", path, errno));
  // The one exclusive step: link fails if the account's name is taken.
  int linked;
  do {
    linked = calls.link(temp.c_str(), path.c_str());
  } while (linked != 0 && errno == EINTR);
  if (linked != 0) return fail(pathError("link", path, errno));

  // The account is whole under its name from here on.
  if (calls.unlink(temp.c_str()) != 0) {
    // Harmless: the name is removed at the next start.
    TLOG("Cannot remove unfinished player file: %s", pathError("unlink", temp, errno));
  }
  // Until its folder is synced, the name may not outlive a crash of the
  // machine; if it cannot be synced, the account is given up.
  fileHandle folder(openRetrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Error err;
  if (folder.get() < 0) {
    err = pathError("open", dir, errno);
  } else if (fsyncRetrying(calls, folder.get()) != 0) {
    err = pathError("fsync", dir, errno);
  }
  if (err) (void)calls.unlink(path.c_str());
  return err;
}

}  // namespace tarnhold::player
