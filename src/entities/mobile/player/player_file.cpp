#include "entities/mobile/player/player_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <utility>

#include "entities/mobile/player/player.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/os/file.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/unmarshal.h"
#include "utils/sync/no_destructor.h"

namespace tarnhold::player {

namespace {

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

int fsyncRetrying(const fileCallsForTesting& calls, int fd) {
  return os::RetryOnEintr([&] { return calls.fsync(fd); });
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

  const os::OpenResult f = os::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (f.err) {
    const int e = f.errnum;
    if (e == ENOENT) return {"", BadCredentials()};
    struct stat st {};
    if (e == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return refuse("a symbolic link");
    }
    return failed(f.err);
  }

  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0) return failed(os::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(kMaxFileSize) + " bytes";
  if (st.st_size > kMaxFileSize) return refuse(tooLarge);

  // The file may grow while it is read: ReadAll stops as soon as it holds
  // more than the limit.
  os::ReadAllResult r = os::ReadAll(f.fd, path, static_cast<std::size_t>(kMaxFileSize));
  if (r.err) return failed(r.err);
  if (r.tooLarge) return refuse(tooLarge);
  return {std::move(r.content), Error()};
}

// The type of a record as the registry would look it up, without the log
// line a missing "type" would cause.
std::string recordType(const recordjar::Record& r) {
  if (!r.Has("type")) return "";
  return recordjar::Decoder(r).Keyword("type");
}

fileCallsForTesting systemFileCalls() {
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

// The folder of `path`, with its closing separator.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

struct tempFile {
  std::string path;
  os::OpenResult f;  // open for writing unless err
  Error err;         // naming `path` of createTemp
};

// A new file under a temporary name of our own in the folder of `path`,
// taken only if free, with mode 0660 less the umask.
tempFile createTemp(const std::string& path) {
  const std::string dir = folderOf(path);
  const std::size_t slash = path.rfind('/');
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stem.ends_with(".trj")) stem.resize(stem.size() - 4);

  tempFile t;
  for (int attempt = 0; attempt < kTempAttempts && !t.f.fd.valid(); ++attempt) {
    std::string suffix;
    if (!randomSuffix(suffix)) {
      t.err = Error("open " + path + ": no random bytes for a temporary name");
      return t;
    }
    t.path = dir;
    t.path += kTempPrefix;
    t.path += stem;
    t.path += '-';
    t.path += suffix;
    t.f = os::CreateNew(t.path, 0660);
    if (t.f.err && t.f.errnum != EEXIST) break;
  }
  if (!t.f.fd.valid()) t.err = os::PathError("open", path, t.f.errnum);
  return t;
}

// Syncs the folder `dir`, so that a name made or changed in it outlives a
// crash of the machine.
Error syncFolder(const std::string& dir, const fileCallsForTesting& calls) {
  const os::OpenResult folder = os::Open(dir, O_RDONLY | O_DIRECTORY);
  if (folder.err) return folder.err;
  if (fsyncRetrying(calls, folder.fd.get()) != 0) return os::PathError("fsync", dir, errno);
  return Error();
}

Error writeNewFile(const std::string& path, std::string_view bytes,
                   const fileCallsForTesting& calls) {
  const std::string dir = folderOf(path);
  tempFile t = createTemp(path);
  if (t.err) return t.err;
  const std::string& temp = t.path;
  os::OpenResult& f = t.f;

  // Until the link, the account's name holds nothing of ours; whatever
  // fails, the temporary file goes again.
  const auto fail = [&](Error err) {
    (void)f.fd.Close();
    (void)calls.unlink(temp.c_str());
    return err;
  };
  if (Error err = os::WriteAll(f.fd.get(), path, bytes, calls.write)) return fail(std::move(err));
  if (fsyncRetrying(calls, f.fd.get()) != 0) return fail(os::PathError("fsync", path, errno));
  // No retry of close on EINTR: the descriptor is gone either way.
  if (calls.close(f.fd.release()) != 0) return fail(os::PathError("close", path, errno));
  // The one exclusive step: link fails if the account's name is taken.
  const int linked = os::RetryOnEintr([&] { return calls.link(temp.c_str(), path.c_str()); });
  if (linked != 0) return fail(os::PathError("link", path, errno));

  // The account is whole under its name from here on.
  if (calls.unlink(temp.c_str()) != 0) {
    // Harmless: the name is removed at the next start.
    TLOG("Cannot remove unfinished player file: %s", os::PathError("unlink", temp, errno));
  }
  // Until its folder is synced, the name may not outlive a crash of the
  // machine; if it cannot be synced, the account is given up.
  Error err = syncFolder(dir, calls);
  if (err) (void)calls.unlink(path.c_str());
  return err;
}

// Puts `bytes` in the place of the file at `path`: written to a temporary
// file beside it, synced, then renamed over it, so that the name holds the
// old file or the new one, whole, at every moment.
Error replaceFile(const std::string& path, std::string_view bytes) {
  const fileCallsForTesting calls = systemFileCalls();
  tempFile t = createTemp(path);
  if (t.err) return t.err;
  const auto fail = [&](Error err) {
    (void)t.f.fd.Close();
    (void)::unlink(t.path.c_str());
    return err;
  };
  if (Error err = os::WriteAll(t.f.fd.get(), path, bytes, calls.write)) {
    return fail(std::move(err));
  }
  if (fsyncRetrying(calls, t.f.fd.get()) != 0) return fail(os::PathError("fsync", path, errno));
  if (::close(t.f.fd.release()) != 0) return fail(os::PathError("close", path, errno));
  if (os::RetryOnEintr([&] { return ::rename(t.path.c_str(), path.c_str()); }) != 0) {
    return fail(os::PathError("rename", path, errno));
  }
  return syncFolder(folderOf(path), calls);
}

}  // namespace

const Error& BadCredentials() {
  static const sync::NoDestructor<Error> err("Invalid credentals");
  return *err;
}

const Error& BadPlayerFile() {
  static const sync::NoDestructor<Error> err("Invalid player file");
  return *err;
}

const Error& DuplicateLogin() {
  static const sync::NoDestructor<Error> err("Player already logged in");
  return *err;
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

Error SetProperty(std::string_view account, std::string_view name, std::string_view value) {
  if (!isAccountId(account)) return Error("Invalid account ID");
  const std::string path = fileName(account);

  readResult content = readPlayerFile(path);
  if (content.err) {
    if (content.err.Is(BadCredentials())) return os::PathError("open", path, ENOENT);
    return content.err;
  }
  std::istringstream in(std::move(content.content));
  recordjar::ReadResult read = recordjar::Read(in);
  if (read.err) return read.err;
  if (read.jar.empty() || recordType(read.jar.front()) != "PLAYER") return BadPlayerFile();

  read.jar.front().Set(name, std::string(value));
  std::ostringstream out;
  if (Error err = recordjar::Write(out, read.jar)) return err;
  return replaceFile(path, out.view());
}

void RemoveUnfinishedFiles() {
  std::string dir = config::DataDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += "players/";

  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) {
    // Without the folder no account can be made, and none was begun.
    if (errno != ENOENT) TLOG("Cannot list player files: %s", os::PathError("open", dir, errno));
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) TLOG("Cannot list player files: %s", os::PathError("readdir", dir, errno));
      return;
    }
    if (!isTemporaryName(e->d_name)) continue;
    const std::string path = dir + e->d_name;
    // Save writes regular files only; anything else under such a name is
    // not its own.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      TLOG("Cannot remove unfinished player file: %s", os::PathError("unlink", path, errno));
    } else {
      TLOG("Removed unfinished player file: %s", path);
    }
  }
}

fileCallsForTesting systemFileCallsForTesting() { return systemFileCalls(); }

bool isTemporaryNameForTesting(std::string_view name) { return isTemporaryName(name); }

Error writeNewFileForTesting(const std::string& path, std::string_view bytes,
                             const fileCallsForTesting& calls) {
  return writeNewFile(path, bytes, calls);
}

}  // namespace tarnhold::player
