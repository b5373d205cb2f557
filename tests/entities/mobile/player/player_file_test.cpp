#include "entities/mobile/player/player_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entities/mobile/player/player.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::player {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Worked out apart from this code base: SHA-512 of salt and password, in
// URL-safe Base64. The first holds both "-" and "_".
constexpr char kSalt[] = "abcdefghij";
constexpr char kPassword[] = "password";
constexpr char kHash[] =
    "pQov0b25AdaXcDxl8JZnQma-er2xjvYUdnwxza7nLM0ePcqo8ZT529pExIa6YYy49Yb7e8io"
    "DTmlIqRq3SqFvw==";

TEST(HashAccount, IsLowerCaseHexMD5OfTheBytesAsTyped) {
  struct {
    std::string account;
    std::string want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      // Surrounding blanks and bytes that are not UTF-8 are part of the name.
      {" abc", "12cfaf7fd98f33be8038b3d56c18f061"},
      {std::string("\xff\x00", 2), "e0e8bfafbb0689563b2fba789c97b3cc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(HashAccount(c.account), c.want);
  }
}

TEST(HashAccount, IsCaseSensitive) {
  EXPECT_NE(HashAccount("Diesel"), HashAccount("diesel"));
  EXPECT_NE(HashAccount("Diesel"), HashAccount("DIESEL"));
  EXPECT_EQ(HashAccount("Diesel"), HashAccount("Diesel"));
}

TEST(Errors, AreSharedValuesToldApartByIdentity) {
  EXPECT_EQ(BadCredentials().message(), "Invalid credentals");
  EXPECT_EQ(BadPlayerFile().message(), "Invalid player file");
  EXPECT_EQ(DuplicateLogin().message(), "Player already logged in");
  EXPECT_TRUE(BadCredentials().Is(BadCredentials()));
  EXPECT_FALSE(BadCredentials().Is(BadPlayerFile()));
  EXPECT_FALSE(BadCredentials().Is(Error("Invalid credentals")));
}

// Decodes URL-safe Base64 with padding; empty if it is not that.
std::string decodeURLBase64(std::string s) {
  for (char& c : s) {
    if (c == '+' || c == '/') return "";
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  std::string out(s.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that stand for the padding.
  if (s.ends_with("==")) out.resize(out.size() - 2);
  return out;
}

std::string sha512(const std::string& bytes) {
  unsigned char md[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

TEST(HashPassword, DigestsSaltThenPasswordInURLSafeBase64) {
  const std::string passwords[] = {"", "password", "correct horse battery staple",
                                   "p\xc3\xa4ssw\xc3\xb6rd", std::string("a\0b", 3)};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    const HashResult h = HashPassword(password);
    ASSERT_EQ(h.hash.size(), 88u);
    EXPECT_TRUE(h.hash.ends_with("=="));
    EXPECT_EQ(h.hash.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(decodeURLBase64(h.hash), sha512(h.salt + password));
    EXPECT_TRUE(PasswordValid(password, h.salt, h.hash));
    EXPECT_FALSE(PasswordValid(password + "x", h.salt, h.hash));
    EXPECT_FALSE(PasswordValid("other", h.salt, h.hash));
  }
}

TEST(HashPassword, SaltsAreNewEachTimeAndCoverEveryCodeFromBangToBrace) {
  const HashResult a = HashPassword("same password");
  const HashResult b = HashPassword("same password");
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);

  // 10000 draws leave one of 93 codes out with a chance far below 1e-40.
  std::set<char> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string salt = HashPassword("").salt;
    ASSERT_EQ(salt.size(), 10u);
    for (char c : salt) {
      ASSERT_GE(c, '!') << salt;
      ASSERT_LE(c, '}') << salt;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 93u);
}

TEST(PasswordValid, MatchesKnownDigestsOnly) {
  struct {
    std::string name;
    std::string password;
    std::string salt;
    std::string hash;
    bool want;
  } cases[] = {
      {"known vector", kPassword, kSalt, kHash, true},
      {"empty password is the salt alone", "", "!}!}!}!}!}",
       "fn_XaGj6s7VeYMuE6eBJ39_"
       "zEG6QIsOV00hpfGHSvKAy6GoDBxbmbR0T75cKA1XXWxqUs0C1"
       "S2NWTe8X0B49bA==",
       true},
      {"short salt is padded with zero bytes", "secret", "abc",
       "OnutEdDzZJjWYTbV0-C17AgNh3vegcK0dGsHCuSzfFEiUw3_AA-"
       "3rgLxgdaUZeWGx9T6r2la"
       "PoN9207jXfSGLg==",
       true},
      {"long salt is cut at 10 bytes", kPassword, "abcdefghijKLMNOP", kHash, true},
      {"other password", "Password", kSalt, kHash, false},
      {"other salt", kPassword, "abcdefghiJ", kHash, false},
      {"standard alphabet", kPassword, kSalt,
       "pQov0b25AdaXcDxl8JZnQma+"
       "er2xjvYUdnwxza7nLM0ePcqo8ZT529pExIa6YYy49Yb7e8io"
       "DTmlIqRq3SqFvw==",
       false},
      {"padding left off", kPassword, kSalt, std::string(kHash, 86), false},
      {"trailing blank", kPassword, kSalt, std::string(kHash) + " ", false},
      {"empty hash", kPassword, kSalt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PasswordValid(c.password, c.salt, c.hash), c.want);
  }
}

// A data directory of its own with an empty players/ subdirectory.
class PlayerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "player_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ / "players");
    savedDataDir_ = config::DataDir;
    config::DataDir = dir_.string();
  }
  void TearDown() override {
    config::DataDir = savedDataDir_;
    std::filesystem::remove_all(dir_);
  }

  [[nodiscard]] std::string pathOf(const std::string& id) const {
    return (dir_ / "players" / (id + ".trj")).string();
  }
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The record that account creation writes.
  static recordjar::Record newPlayer(const std::string& id, const HashResult& h,
                                     std::chrono::system_clock::time_point created) {
    recordjar::Record r;
    const recordjar::Encoder e(r);
    e.Keyword("type", "player");
    e.Keyword("ref", "player");
    e.String("account", id);
    e.String("password", h.hash);
    e.String("salt", h.salt);
    e.String("name", "Diesel");
    e.Keyword("gender", "male");
    e.Time("created", created);
    return r;
  }

  std::filesystem::path dir_;
  std::string savedDataDir_;
};

TEST_F(PlayerFileTest, SaveThenLoadGivesThePlayerBack) {
  // The data directory is taken with or without its closing separator.
  for (const std::string& dataDir : {dir_.string(), dir_.string() + "/"}) {
    SCOPED_TRACE(dataDir);
    config::DataDir = dataDir;
    const std::string id = HashAccount("account " + dataDir);
    const HashResult h = HashPassword("a good password");
    const auto now = std::chrono::system_clock::now();
    const recordjar::Record r = newPlayer(id, h, now);

    const Error saved = Save(r);
    ASSERT_FALSE(saved) << saved.message();

    // The file holds just this record, and no one but owner and group may
    // read it.
    std::istringstream in(readFile(pathOf(id)));
    const recordjar::ReadResult read = recordjar::Read(in);
    ASSERT_FALSE(read.err);
    EXPECT_EQ(read.jar, recordjar::RecordJar{r});
    struct stat st {};
    ASSERT_EQ(::stat(pathOf(id).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0660, 0u);

    const LoadResult l = Load(id, "a good password");
    ASSERT_FALSE(l.err) << l.err.message();
    ASSERT_NE(l.player, nullptr);
    EXPECT_EQ(l.player->Name(), "Diesel");
    EXPECT_EQ(l.player->account(), id);
    EXPECT_EQ(l.player->password(), h.hash);
    EXPECT_EQ(l.player->salt(), h.salt);
    EXPECT_LT(std::chrono::abs(l.player->created() - now), std::chrono::seconds(1));
  }
}

TEST_F(PlayerFileTest, LoadAcceptsAHashSplitByBlanks) {
  const std::string id = HashAccount("folded");
  const std::string hash(kHash);
  writeFile(pathOf(id),
            "    Type: PLAYER\n"
            "     Ref: PLAYER\n"
            " Account: " +
                id +
                "\n"
                "Password: " +
                hash.substr(0, 30) + " " + hash.substr(30, 20) +
                "\n"
                "          " +
                hash.substr(50) +
                "\n"
                "    Salt: " +
                kSalt +
                "\n"
                "    Name: Diesel\n"
                "%%\n");
  const LoadResult l = Load(id, kPassword);
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_NE(l.player, nullptr);
  EXPECT_EQ(l.player->Name(), "Diesel");
}

TEST_F(PlayerFileTest, LoadRefusesWithBadCredentials) {
  // A valid file under the id of "owner"; its upper-case form names a file
  // too, which an id may never reach.
  const std::string id = HashAccount("owner");
  const std::string file = "Type: PLAYER\nRef: PLAYER\nPassword: " + std::string(kHash) +
                           "\nSalt: " + kSalt + "\nName: Diesel\n";
  writeFile(pathOf(id), file);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile(pathOf(upper), file);
  writeFile((dir_ / "escape.trj").string(), file);

  struct {
    std::string name;
    std::string account;
    std::string password;
  } cases[] = {
      {"wrong password", id, "Password"},
      {"empty password", id, ""},
      {"no such file", HashAccount("nobody"), kPassword},
      {"upper-case id", upper, kPassword},
      {"path out of players/", "../escape", kPassword},
      {"short id", id.substr(1), kPassword},
      {"empty id", "", kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is built from a file before its password matches: the file
    // lacks properties that building the player would log as missing.
    log::CaptureForTesting logs;
    const LoadResult l = Load(c.account, c.password);
    EXPECT_TRUE(l.err.Is(BadCredentials())) << l.err.message();
    EXPECT_EQ(l.player, nullptr);
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{});
  }
  log::CaptureForTesting logs;
  EXPECT_FALSE(Load(id, kPassword).err);
  EXPECT_THAT(logs.Lines(), Contains(HasSubstr("\"account\" not found")));
}

TEST_F(PlayerFileTest, LoadOfAFileWithoutARecordIsBadPlayerFile) {
  const std::string id = HashAccount("empty");
  for (const std::string content : {"", "%%\n%%\n", "// only a comment\n"}) {
    SCOPED_TRACE(content);
    writeFile(pathOf(id), content);
    const LoadResult l = Load(id, kPassword);
    EXPECT_TRUE(l.err.Is(BadPlayerFile())) << l.err.message();
    EXPECT_EQ(l.player, nullptr);
  }
}

TEST_F(PlayerFileTest, LoadWithoutAPlayerUnderPLAYERIsBadPlayerFileAndLogsRedacted) {
  const std::string id = HashAccount("not a player");
  struct {
    std::string type;
    std::string ref;
  } cases[] = {
      {"THING", "PLAYER"},  // another type
      {"PLAYER", "HERO"},   // another ref
      {"GHOST", "PLAYER"},  // a type nothing registered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.ref);
    writeFile(pathOf(id), "Type: " + c.type + "\nRef: " + c.ref + "\nPassword: " + kHash +
                              "\nSalt: " + kSalt + "\nName: Diesel\n");
    log::CaptureForTesting logs;
    const LoadResult l = Load(id, kPassword);
    EXPECT_TRUE(l.err.Is(BadPlayerFile())) << l.err.message();
    EXPECT_EQ(l.player, nullptr);

    EXPECT_THAT(logs.Lines(),
                Contains("Error loading player: recordjar.RecordJar{recordjar.Record{"
                         "\"name\":\"Diesel\", \"password\":\"<redacted>\", \"ref\":\"" +
                         c.ref + "\", \"salt\":\"<redacted>\", \"type\":\"" + c.type + "\"}}"));
    for (const std::string& line : logs.Lines()) {
      EXPECT_THAT(line, AllOf(Not(HasSubstr(kSalt)), Not(HasSubstr(std::string(kHash, 20)))));
    }
  }
}

TEST_F(PlayerFileTest, SaveNeverReplacesAnExistingFile) {
  const std::string id = HashAccount("taken");
  const std::string before = "Name: Someone Else\n%%\n";
  writeFile(pathOf(id), before);

  const Error err = Save(newPlayer(id, HashPassword("a good password"), {}));
  EXPECT_EQ(err.message(), "open " + pathOf(id) + ": File exists");
  EXPECT_EQ(readFile(pathOf(id)), before);
}

TEST_F(PlayerFileTest, SaveMakesNoDirectories) {
  std::filesystem::remove(dir_ / "players");
  const std::string id = HashAccount("homeless");

  const Error err = Save(newPlayer(id, HashPassword("a good password"), {}));
  EXPECT_EQ(err.message(), "open " + pathOf(id) + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "players"));
  EXPECT_TRUE(Load(id, "a good password").err.Is(BadCredentials()));
}

TEST_F(PlayerFileTest, SaveRefusesAnAccountThatIsNotAnId) {
  for (const std::string account : {"", "Diesel", "../../etc/passwd"}) {
    SCOPED_TRACE(account);
    EXPECT_TRUE(Save(newPlayer(account, HashPassword("a good password"), {})));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "players"));
}

TEST_F(PlayerFileTest, WriteNewFileReportsAFailedWriteOrCloseAndRemovesTheFile) {
  const std::string path = pathOf("new");
  const std::string bytes(5000, 'x');
  const fileCalls sys = systemFileCalls();
  auto failWith = [](int errnum) {
    errno = errnum;
    return -1;
  };

  struct {
    std::string name;
    fileCalls calls;
    std::string wantErr;  // empty: success, and the file holds all bytes
  } cases[] = {
      {"writes in small pieces, interrupted at times",
       {[&, calls = 0](int fd, const void* buf, std::size_t count) mutable -> ssize_t {
          if (++calls % 3 == 0) return failWith(EINTR);
          return sys.write(fd, buf, std::min<std::size_t>(count, 7));
        },
        sys.close},
       ""},
      {"disk fills after a first piece",
       {[&, calls = 0](int fd, const void* buf, std::size_t) mutable -> ssize_t {
          if (++calls == 1) return sys.write(fd, buf, 4096);
          return failWith(ENOSPC);
        },
        sys.close},
       "write " + path + ": No space left on device"},
      {"write makes no progress",
       {[](int, const void*, std::size_t) -> ssize_t { return 0; }, sys.close},
       "write " + path + ": short write"},
      {"close fails after every byte was written",
       {sys.write,
        [&](int fd) {
          sys.close(fd);
          return failWith(EIO);
        }},
       "close " + path + ": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = writeNewFile(path, bytes, c.calls);
    EXPECT_EQ(err.message(), c.wantErr);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(readFile(path) == bytes);
      std::filesystem::remove(path);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

}  // namespace
}  // namespace tarnhold::player
