/*
 * Checks how an account becomes an id, how passwords are salted and digested, and how player files
 * are saved, changed, loaded and tidied up. The fixture points the process-wide config::DataDir at
 * a temporary folder for the length of one test, so Save, Load and the rest work on real files
 * there. Failures are produced in two ways: by what is put into that folder, or by replacing
 * single system calls in fileCallsForTesting. The logs are captured as well, since a refusal often
 * tells the caller little and the log the reason.
 */
#include "entities/mobile/player/player_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/encoder.h"
#include "utils/recordjar/recordjar.h"

namespace tarnhold::player {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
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

// The id is the plain MD5 digest of the name, with no trimming, case folding or check of the
// encoding. The last case passes its length so that the zero byte is hashed too and does not end
// the string.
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

// Is compares which error it is, not how it reads: a new Error with the very same text is not
// BadCredentials. Callers must therefore compare with the value these functions return.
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
  // "+" and "/" are refused before the mapping, because after it they could not be told from a
  // converted "-" or "_", and a hash in the standard alphabet would pass.
  for (char& c : s) {
    if (c == '+' || c == '/') return "";
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // Four characters become three bytes. The 88 characters of a password hash need 66 bytes here,
  // and cutting the two that stand for "==" leaves the 64 bytes of a SHA-512 digest.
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

// Gives the 64 raw bytes, not hex digits. The length is passed along, so zero bytes in the input
// are digested as well.
std::string sha512(const std::string& bytes) {
  unsigned char md[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

// The digest is worked out a second time here from the returned salt and compared as bytes, so the
// test does not lean on PasswordValid alone. The passwords include an empty one, one with UTF-8
// letters and one with a zero byte in the middle, whose length is given for that reason.
TEST(HashPassword, DigestsSaltThenPasswordInURLSafeBase64) {
  const std::string passwords[] = {"", "password", "correct horse battery staple",
                                   "p\xc3\xa4ssw\xc3\xb6rd", std::string("a\0b", 3)};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    const HashResult h = HashPassword(password);
    // 64 bytes are 21 groups of three and one byte over, so 22 groups of four characters, or 88,
    // the last of which ends in "==".
    ASSERT_EQ(h.hash.size(), 88u);
    EXPECT_TRUE(h.hash.ends_with("=="));
    EXPECT_EQ(h.hash.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(decodeURLBase64(h.hash), sha512(h.salt + password));
    EXPECT_TRUE(PasswordValid(password, h.salt, h.hash));
    EXPECT_FALSE(PasswordValid(password + "x", h.salt, h.hash));
    EXPECT_FALSE(PasswordValid("other", h.salt, h.hash));
  }
}

// The codes run from "!" (33) to "}" (125), which makes 125 - 33 + 1 = 93. A thousand salts of ten
// characters are the 10000 draws.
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
      // Fatal, so that one wrong character ends the test and does not repeat the message for
      // thousands of others.
      ASSERT_GE(c, '!') << salt;
      ASSERT_LE(c, '}') << salt;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 93u);
}

// The salt is brought to ten bytes first: "abc" is followed by seven zero bytes, and
// "abcdefghijKLMNOP" is cut to kSalt, which is why kHash fits it. The hash is compared as text, so
// the same digest with "+" for "-", without its padding or with a blank after it is refused.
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
    // mkdtemp writes the name it chose over the six X's, so the template must be a string that can
    // be changed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "player_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Save makes no directories, so the players folder has to exist before a test can save.
    std::filesystem::create_directory(dir_ / "players");
    // Kept before it is overwritten: the setting belongs to the whole process, and later tests
    // must find it as it was.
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
  // Replaces whatever the file held. Binary mode writes the bytes as they are, which the tests of
  // exact sizes count on.
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // The names in players/, sorted.
  [[nodiscard]] std::vector<std::string> playerNames() const {
    // A directory is listed in no particular order, so the names are sorted to make them
    // comparable with a fixed list.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "players")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that does not exist reads as an empty string. The SetProperty cases use this to compare
  // "no file" with empty content.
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
    // The encoder holds on to r and writes into it, so r is filled by the calls below although e
    // is const.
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

  // Root of the temporary data directory; the player files lie one level down, in players/.
  std::filesystem::path dir_;
  std::string savedDataDir_;
};

TEST_F(PlayerFileTest, SaveThenLoadGivesThePlayerBack) {
  // The data directory is taken with or without its closing separator.
  for (const std::string& dataDir : {dir_.string(), dir_.string() + "/"}) {
    SCOPED_TRACE(dataDir);
    config::DataDir = dataDir;
    // The name contains the data directory, so each round works with an id of its own.
    const std::string id = HashAccount("account " + dataDir);
    const HashResult h = HashPassword("a good password");
    const auto now = std::chrono::system_clock::now();
    const recordjar::Record r = newPlayer(id, h, now);

    // With the umask cleared, the permission bits found below are those that Save asked for. A
    // usual umask of 022 would turn 0660 into 0640 and hide the difference. The old value is put
    // back at once, because it applies to the whole process.
    const mode_t umask = ::umask(0);
    const Error saved = Save(r);
    ::umask(umask);
    ASSERT_FALSE(saved) << saved.message();
    EXPECT_EQ(playerNames(), std::vector<std::string>{id + ".trj"});

    // The file holds just this record, and no one but owner and group may
    // read or write it.
    std::istringstream in(readFile(pathOf(id)));
    const recordjar::ReadResult read = recordjar::Read(in);
    ASSERT_FALSE(read.err);
    EXPECT_EQ(read.jar, recordjar::RecordJar{r});
    struct stat st {};
    ASSERT_EQ(::stat(pathOf(id).c_str(), &st), 0);
    // The mask drops the bits for the kind of file and keeps the permissions together with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);

    const LoadResult l = Load(id, "a good password");
    ASSERT_FALSE(l.err) << l.err.message();
    ASSERT_NE(l.player, nullptr);
    EXPECT_EQ(l.player->Name(), "Diesel");
    EXPECT_EQ(l.player->account(), id);
    EXPECT_EQ(l.player->password(), h.hash);
    EXPECT_EQ(l.player->salt(), h.salt);
    // Compared to within a second, so that the time may lose its fraction on the way through the
    // text of the file.
    EXPECT_LT(std::chrono::abs(l.player->created() - now), std::chrono::seconds(1));
    std::filesystem::remove(pathOf(id));
  }
}

// The hash is written in pieces of 30, 20 and 38 characters, parted by a blank and by an indented
// new line. Load has to join them before it checks the password, because PasswordValid refuses a
// hash with a blank in it.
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

// Every case gets the same error, whether the account does not exist, the id is malformed or the
// password is wrong, so the answer does not tell which accounts there are.
TEST_F(PlayerFileTest, LoadRefusesWithBadCredentials) {
  // A valid file under the id of "owner"; its upper-case form names a file
  // too, which an id may never reach.
  const std::string id = HashAccount("owner");
  const std::string file = "Type: PLAYER\nRef: PLAYER\nPassword: " + std::string(kHash) +
                           "\nSalt: " + kSalt + "\nName: Diesel\n";
  writeFile(pathOf(id), file);
  std::string upper = id;
  // The digits of the id stay as they are. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile(pathOf(upper), file);
  // Lies directly in the data directory, where "../escape" would lead from players/. Without a
  // file there, the case would be refused merely for want of one.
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
  // The counterpart to the silent cases: with the right password the same file is built, and the
  // missing "account" property appears in the log. It shows that the empty logs above were not
  // empty for another reason.
  log::CaptureForTesting logs;
  EXPECT_FALSE(Load(id, kPassword).err);
  EXPECT_THAT(logs.Lines(), Contains(HasSubstr("\"account\" not found")));
}

// The file exists but has no record to take a password from. That is a damaged file, not a wrong
// login, and so a different error from the one for a missing file.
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

// The password is right in each case, so Load gets past the check and fails afterwards, when no
// player is found under the ref PLAYER. The log shows the whole record to help find the cause,
// with the password and the salt replaced.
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
    // Goes through all the lines logged, not just the one matched above. The first 20 characters
    // of the hash are enough to notice a part of it.
    for (const std::string& line : logs.Lines()) {
      EXPECT_THAT(line, AllOf(Not(HasSubstr(kSalt)), Not(HasSubstr(std::string(kHash, 20)))));
    }
  }
}

TEST_F(PlayerFileTest, SaveNeverReplacesAnExistingFile) {
  const std::string id = HashAccount("taken");
  const std::string before = "Name: Someone Else\n%%\n";
  writeFile(pathOf(id), before);

  // The empty braces stand for a default time point, the epoch; the time does not matter here.
  const Error err = Save(newPlayer(id, HashPassword("a good password"), {}));
  // The error comes from link, the call that gives the file its final name. Unlike rename, link
  // fails when the name is taken, so there is no gap between a check and the write in which
  // another save could slip in.
  EXPECT_EQ(err.message(), "link " + pathOf(id) + ": File exists");
  EXPECT_EQ(readFile(pathOf(id)), before);
  // The temporary file has to go as well when the link is refused.
  EXPECT_EQ(playerNames(), std::vector<std::string>{id + ".trj"});
}

TEST_F(PlayerFileTest, SaveMakesNoDirectories) {
  std::filesystem::remove(dir_ / "players");
  const std::string id = HashAccount("homeless");

  const Error err = Save(newPlayer(id, HashPassword("a good password"), {}));
  // The message names the account's file, although the file being created at that point has a
  // temporary name.
  EXPECT_EQ(err.message(), "open " + pathOf(id) + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "players"));
  EXPECT_TRUE(Load(id, "a good password").err.Is(BadCredentials()));
}

// The account becomes part of a path, so anything that is not an id is refused before a file is
// made. "../../etc/passwd" would otherwise lead out of the players folder.
TEST_F(PlayerFileTest, SaveRefusesAnAccountThatIsNotAnId) {
  for (const std::string account : {"", "Diesel", "../../etc/passwd"}) {
    SCOPED_TRACE(account);
    EXPECT_TRUE(Save(newPlayer(account, HashPassword("a good password"), {})));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "players"));
}

// A setting is written into the file whole, every other property and
// record kept; the player loads from it as before, with the setting.
TEST_F(PlayerFileTest, SetPropertyRewritesTheFileKeepingEverythingElse) {
  const std::string id = HashAccount("settings");
  // Load ignores a second record like this one, but rewriting the file must not lose it.
  const std::string extra = "Type: item\nName: a coin\nAliases: COIN\n%%\n";
  writeFile(pathOf(id), "Type: PLAYER\nRef: PLAYER\nAccount: " + id + "\nPassword: " + kHash +
                            "\nSalt: " + kSalt + "\nName: Diesel\nGender: MALE\n" +
                            "Aliases: DIESEL\nHomebrew: kept as it is\n\nA tall miner.\n%%\n" +
                            extra);
  std::istringstream before(readFile(pathOf(id)));
  // Holds what the file should contain. Each round makes the same change to it as SetProperty
  // makes to the file, and everything else has to stay equal.
  recordjar::RecordJar want = recordjar::Read(before).jar;
  ASSERT_EQ(want.size(), 2u);

  // The first value adds a property that was not there, the next two replace it. Ending with OFF
  // is what the check of ColourOn at the end relies on.
  for (const std::string value : {"OFF", "ON", "OFF"}) {
    SCOPED_TRACE(value);
    const Error err = SetProperty(id, "colour", value);
    ASSERT_FALSE(err) << err.message();
    want.front().Set("colour", value);
    // The records are compared, not the bytes, since the layout may change when the file is
    // written again.
    std::istringstream in(readFile(pathOf(id)));
    EXPECT_EQ(recordjar::Read(in).jar, want);
    // No temporary file stays behind.
    EXPECT_EQ(playerNames(), std::vector<std::string>{id + ".trj"});
  }
  const LoadResult l = Load(id, kPassword);
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(l.player->Name(), "Diesel");
  EXPECT_EQ(l.player->Description(), "A tall miner.");
  EXPECT_FALSE(l.player->ColourOn());
}

TEST_F(PlayerFileTest, SetPropertyLeavesAFileItCannotTakeAsItWas) {
  const std::string id = HashAccount("odd");
  struct {
    std::string name;
    std::string account;
    // The file is compared with this after the call as well, and an empty string then stands for a
    // file that is still not there.
    std::string content;  // empty: no file
    std::string err;
  } cases[] = {
      {"no file", id, "", "open " + pathOf(id) + ": No such file or directory"},
      {"not an account id", "../" + id, "", "Invalid account ID"},
      {"no record", id, "// only a comment\n", "Invalid player file"},
      {"not a player first", id, "Type: item\nName: a coin\n%%\nType: player\nName: X\n%%\n",
       "Invalid player file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away the file of the case before. Otherwise "no file" would depend on its place in
    // the table.
    std::filesystem::remove(pathOf(id));
    if (!c.content.empty()) writeFile(pathOf(id), c.content);
    EXPECT_EQ(SetProperty(c.account, "colour", "OFF").message(), c.err);
    EXPECT_EQ(readFile(pathOf(id)), c.content);
    EXPECT_EQ(playerNames().size(), c.content.empty() ? 0u : 1u);
  }
  // A folder it may not write into: the file stays as it was.
  if (::geteuid() != 0) {
    // Skipped for root, for whom the permission bits of a folder do not prevent writing, so that
    // the call would succeed.
    writeFile(pathOf(id), "Type: player\nName: X\n%%\n");
    std::filesystem::permissions(
        dir_ / "players", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The file could still be read and written itself. The failure comes from creating a new file
    // beside it, so a change does not go straight into the old one.
    EXPECT_THAT(SetProperty(id, "colour", "OFF").message(), StartsWith("open " + pathOf(id)));
    // Write permission has to come back, or TearDown could not remove the files in the folder.
    std::filesystem::permissions(dir_ / "players", std::filesystem::perms::owner_all);
    EXPECT_EQ(readFile(pathOf(id)), "Type: player\nName: X\n%%\n");
  }
}

TEST_F(PlayerFileTest, WriteNewFileReportsEachFailedCallAndLeavesNothingBehind) {
  const std::string path = pathOf("new");
  const std::string folder = (dir_ / "players").string() + "/";
  // More than 4096 bytes, so that the case of the full disk can write a first piece and still have
  // 904 bytes to go.
  const std::string bytes(5000, 'x');
  const fileCallsForTesting sys = systemFileCallsForTesting();
  // Fails the way a system call does: errno is set and the result is -1.
  auto failWith = [](int errnum) {
    errno = errnum;
    return -1;
  };
  // The system's calls with one of them replaced.
  auto with = [&](const std::function<void(fileCallsForTesting&)>& change) {
    fileCallsForTesting calls = sys;
    change(calls);
    return calls;
  };

  struct {
    std::string name;
    fileCallsForTesting calls;
    std::string wantErr;  // empty: success, and the file holds all bytes
  } cases[] = {
      {"writes in small pieces, interrupted at times", with([&](fileCallsForTesting& c) {
         // Each call writes at most 7 bytes and each third call is interrupted before it writes.
         // The 5000 bytes take 715 successful calls with 357 interruptions between them. The
         // writer must go on from the byte it had reached and must take EINTR for a reason to try
         // again, not for an error.
         c.write = [&, n = 0](int fd, const void* buf, std::size_t count) mutable -> ssize_t {
           if (++n % 3 == 0) return failWith(EINTR);
           return sys.write(fd, buf, std::min<std::size_t>(count, 7));
         };
       }),
       ""},
      {"sync interrupted once", with([&](fileCallsForTesting& c) {
         // An interrupted sync is repeated; the second call goes through to the system and the
         // file is kept.
         c.fsync = [&, n = 0](int fd) mutable {
           return ++n == 1 ? failWith(EINTR) : sys.fsync(fd);
         };
       }),
       ""},
      {"disk fills after a first piece", with([&](fileCallsForTesting& c) {
         // The first call writes 4096 bytes and the second finds the disk full. The partial file
         // must be removed and the error must name the final path.
         c.write = [&, n = 0](int fd, const void* buf, std::size_t) mutable -> ssize_t {
           if (++n == 1) return sys.write(fd, buf, 4096);
           return failWith(ENOSPC);
         };
       }),
       "write " + path + ": No space left on device"},
      {"write makes no progress", with([](fileCallsForTesting& c) {
         // A result of 0 is no error and sets no errno, but a loop that simply tried again would
         // never end. It is reported as a short write.
         c.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
       }),
       "write " + path + ": short write"},
      {"the file cannot be synced",
       with([&](fileCallsForTesting& c) { c.fsync = [&](int) { return failWith(EIO); }; }),
       "fsync " + path + ": Input/output error"},
      {"close fails after every byte was written", with([&](fileCallsForTesting& c) {
         // The descriptor is really closed before the failure is reported, so the test does not
         // leak it. Even with the bytes written, a failed close counts as a failed save.
         c.close = [&](int fd) {
           sys.close(fd);
           return failWith(EIO);
         };
       }),
       "close " + path + ": Input/output error"},
      {"link fails", with([&](fileCallsForTesting& c) {
         c.link = [&](const char*, const char*) { return failWith(EMLINK); };
       }),
       "link " + path + ": Too many links"},
      {"the folder cannot be synced: the account is given up", with([&](fileCallsForTesting& c) {
         // The first sync is that of the file, the second that of the folder. By the second the
         // account's name is already linked, so giving up means removing that name too, or the
         // caller would be told of a failure while the account exists.
         c.fsync = [&, n = 0](int fd) mutable { return ++n == 2 ? failWith(EIO) : sys.fsync(fd); };
       }),
       "fsync " + folder + ": Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureForTesting logs;
    const Error err = writeNewFileForTesting(path, bytes, c.calls);
    EXPECT_EQ(err.message(), c.wantErr);
    if (c.wantErr.empty()) {
      EXPECT_EQ(playerNames(), std::vector<std::string>{"new.trj"});
      // Compared inside EXPECT_TRUE so that a failure does not print 5000 characters twice.
      EXPECT_TRUE(readFile(path) == bytes);
      // The next case writes under the same name, which would fail if the file were still there.
      std::filesystem::remove(path);
    } else {
      EXPECT_EQ(playerNames(), std::vector<std::string>{});
    }
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{});
  }
}

// Whatever moment a crash comes at, the account's name holds either nothing
// or the whole file, and only temporary names are left besides it. Once
// those are removed at the next start, the account is either whole or can
// be made anew.
TEST_F(PlayerFileTest, ACrashAtAnyMomentOfSaveLeavesNoAccountOrAWholeOne) {
  const std::string id = HashAccount("crash");
  const std::string path = pathOf(id);
  // Written out here into bytes, because the child process calls the writer directly with its
  // calls replaced, while Save is used afterwards to make the account again.
  const recordjar::Record r = newPlayer(id, HashPassword("a good password"), {});
  std::ostringstream out;
  ASSERT_FALSE(recordjar::Write(out, {r}));
  const std::string bytes = out.str();
  const std::string folder = (dir_ / "players").string() + "/";
  // The form of a finished file's name: an MD5 digest in hex and the extension. No temporary name
  // may match it.
  const std::regex accountName("[0-9a-f]{32}\\.trj");

  const fileCallsForTesting sys = systemFileCallsForTesting();
  // SIGKILL cannot be caught, so the process ends on the spot without destructors or cleanup. What
  // it had handed to the system stays, which makes this the death of the process and not a loss of
  // power.
  const auto crash = [] { ::kill(::getpid(), SIGKILL); };
  struct {
    std::string name;
    std::function<void(fileCallsForTesting&)> crashAt;
    bool whole;  // the account exists after the crash
  } cases[] = {
      {"while writing",
       [&](fileCallsForTesting& c) {
         // The first call writes 20 bytes and the second kills the process, so a part of the
         // record lies under the temporary name.
         c.write = [&, n = 0](int fd, const void* buf, std::size_t count) mutable -> ssize_t {
           if (++n == 2) crash();
           return sys.write(fd, buf, std::min<std::size_t>(count, 20));
         };
       },
       false},
      {"before the file is synced",
       [&](fileCallsForTesting& c) {
         c.fsync = [&](int) {
           crash();
           return 0;
         };
       },
       false},
      {"before the link",
       [&](fileCallsForTesting& c) {
         c.link = [&](const char*, const char*) {
           crash();
           return 0;
         };
       },
       false},
      {"after the link, before the temporary name goes",
       [&](fileCallsForTesting& c) {
         // At this moment the file has both names. The account is whole, and what remains to be
         // done is to remove the other name.
         c.unlink = [&](const char*) {
           crash();
           return 0;
         };
       },
       true},
      {"before the folder is synced",
       [&](fileCallsForTesting& c) {
         // The second sync is the folder's. The link exists by then and the other processes can
         // see it, so the account counts as whole although the folder was not synced.
         c.fsync = [&, n = 0](int fd) mutable {
           if (++n == 2) crash();
           return sys.fsync(fd);
         };
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fileCallsForTesting calls = sys;
    c.crashAt(calls);
    // The crash takes place in a child, so the test itself lives on to look at the folder. The
    // lambda asks for the process id when it is called, and so kills the child and not the test.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test framework, where it would run the remaining tests a
    // second time. _exit also skips the exit handlers and buffers inherited from the parent.
    if (pid == 0) {
      (void)writeNewFileForTesting(path, bytes, calls);
      ::_exit(0);  // no crash came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Proves that the crash came where the case wanted it. A child that ran to its end would exit
    // normally, and the checks below would say nothing about that moment.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The temporary names found after the crash; the cleanup has to report exactly these.
    std::vector<std::string> left;
    for (const std::string& name : playerNames()) {
      if (name == id + ".trj") {
        EXPECT_TRUE(readFile(path) == bytes) << "a part of the file under the account's name";
        continue;
      }
      EXPECT_TRUE(isTemporaryNameForTesting(name)) << name;
      EXPECT_FALSE(std::regex_match(name, accountName)) << name;
      left.push_back(name);
    }
    EXPECT_EQ(std::filesystem::exists(path), c.whole);

    log::CaptureForTesting logs;
    RemoveUnfinishedFiles();
    std::vector<std::string> want;
    for (const std::string& name : left) {
      want.push_back("Removed unfinished player file: " + folder + name);
    }
    EXPECT_EQ(logs.Lines(), want);
    EXPECT_EQ(playerNames(),
              c.whole ? std::vector<std::string>{id + ".trj"} : std::vector<std::string>{});

    // The account is whole, or can be made.
    if (!c.whole) {
      // A remainder under the account's name would make link fail here with "File exists".
      EXPECT_FALSE(Save(r));
    }
    const LoadResult l = Load(id, "a good password");
    EXPECT_FALSE(l.err) << l.err.message();
    // The cases share one id, so the account must be gone before the next child tries to create
    // it.
    std::filesystem::remove(path);
  }
}

TEST_F(PlayerFileTest, RemoveUnfinishedFilesRemovesTemporaryFilesOnly) {
  const std::string id = HashAccount("kept");
  const std::string folder = (dir_ / "players").string() + "/";
  const std::vector<std::string> kept = {
      id + ".trj",
      "notes.txt",
      ".creating-",                   // no random part
      ".creating-" + id + "-abc12",   // too short a random part
      ".creating-" + id + "_abc123",  // no dash before it
      ".creating-" + id + "-abc+23",  // not a letter or digit
      "creating-" + id + "-abc123",   // no leading dot
      ".Creating-" + id + "-abc123",
  };
  // The second name has nothing between its two dashes and is removed all the same. What counts is
  // the beginning ".creating-" and, at the end, a dash followed by six letters or digits.
  const std::vector<std::string> removed = {".creating-" + id + "-abc123", ".creating--Z9z0Aa"};
  for (const std::string& name : kept) writeFile(folder + name, "x");
  for (const std::string& name : removed) writeFile(folder + name, "x");
  // What is not a regular file was never written by Save.
  std::filesystem::create_directory(folder + ".creating-dir-abcdef");
  // Points at a regular file, so a check that followed the link would take it for one. The link
  // itself has to be looked at, and it stays.
  std::filesystem::create_symlink(folder + "notes.txt", folder + ".creating-lnk-abcdef");

  log::CaptureForTesting logs;
  RemoveUnfinishedFiles();
  std::vector<std::string> want;
  for (const std::string& name : removed) {
    want.push_back("Removed unfinished player file: " + folder + name);
  }
  // The files are removed in the order in which the directory lists them, which is not fixed.
  EXPECT_THAT(logs.Lines(), ::testing::UnorderedElementsAreArray(want));
  std::vector<std::string> left = kept;
  left.push_back(".creating-dir-abcdef");
  left.push_back(".creating-lnk-abcdef");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(playerNames(), left);

  // Without a players folder there is nothing to do.
  std::filesystem::remove_all(dir_ / "players");
  logs.Clear();
  // A missing folder is no error and is not worth a line in the log, as on a server that has no
  // players yet.
  RemoveUnfinishedFiles();
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{});
}

// A valid player file of `size` bytes: the record, padded with a
// description.
std::string playerFileOfSize(const std::string& id, std::size_t size) {
  // The lines before the padding, which is the description. Their length depends on the id, so the
  // padding is worked out from the actual sizes.
  const std::string head = "Type: PLAYER\nRef: PLAYER\nAccount: " + id + "\nPassword: " + kHash +
                           "\nSalt: " + kSalt + "\nName: Diesel\n\n";
  const std::string tail = "\n%%\n";
  // The size must be at least that of head and tail together. The subtraction is unsigned, and a
  // smaller size would wrap round to a huge count.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(PlayerFileTest, LoadReadsOnlyARegularFileOfAtMost64KiB) {
  const std::string id = HashAccount("at the limit");
  // Exactly at the limit, which is still allowed; the first case below, with one byte more, is
  // not.
  writeFile(pathOf(id), playerFileOfSize(id, kMaxFileSize));
  ASSERT_EQ(std::filesystem::file_size(pathOf(id)), 65536u);
  const LoadResult l = Load(id, kPassword);
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(l.player->Name(), "Diesel");

  // Outside the players folder and valid in itself, so the link to it is refused for being a link
  // and not for what it contains.
  const std::string target = (dir_ / "elsewhere.trj").string();
  writeFile(target, playerFileOfSize(id, 1000));
  struct {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string why;
  } cases[] = {
      {"one byte too many",
       [&](const std::string& path) { writeFile(path, playerFileOfSize(id, kMaxFileSize + 1)); },
       "larger than 65536 bytes"},
      {"a symbolic link to a valid file",
       [&](const std::string& path) { std::filesystem::create_symlink(target, path); },
       "a symbolic link"},
      {"a symbolic link to an endless device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "a symbolic link"},
      {"a FIFO nobody writes to",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0660), 0); },
       "not a regular file"},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "not a regular file"},
  };
  // Apart from the oversized file, these would do harm if read without a look at their kind: a
  // plain open of the FIFO waits for a writer, and /dev/zero has no end. That Load returns at all
  // is part of what is tested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One of the cases makes a folder. Links are removed without being followed, so the target
    // stays for later.
    std::filesystem::remove_all(pathOf(id));
    c.make(pathOf(id));
    log::CaptureForTesting logs;
    const LoadResult refused = Load(id, kPassword);
    EXPECT_TRUE(refused.err.Is(BadPlayerFile())) << refused.err.message();
    EXPECT_EQ(refused.player, nullptr);
    // Said why, and nothing built.
    EXPECT_EQ(logs.Lines(),
              std::vector<std::string>{"Refusing player file " + pathOf(id) + ": " + c.why});
  }
}

// Restores the soft limit of open files when it goes.
class fileLimit {
 public:
  // Saved on construction and set again in the destructor, so the limit comes back even when a
  // fatal assertion leaves the block early.
  fileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~fileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit when it went, while the first object was still relying on it.
  fileLimit(const fileLimit&) = delete;
  fileLimit& operator=(const fileLimit&) = delete;
  // No descriptor can be opened beyond those open now.
  [[nodiscard]] bool exhaust() const {
    // dup returns the lowest free descriptor, which is the next one that would be opened.
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) return false;
    ::close(lowestFree);
    rlimit lim = saved_;
    // The limit is one more than the highest number allowed. If 5 is the lowest free number, a
    // limit of 5 permits 0 to 4, which are all in use, so the next open fails. Descriptors that
    // are open already keep working. The hard limit is left alone, because without it the soft one
    // could not be raised again.
    lim.rlim_cur = static_cast<rlim_t>(lowestFree);
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }

 private:
  rlimit saved_{};
};

// Only a file that does not exist means no such account: a file that is
// there but cannot be opened is the server's problem, said in the log.
TEST_F(PlayerFileTest, LoadOfAFileThatCannotBeOpenedIsBadPlayerFileAndLogged) {
  const std::string id = HashAccount("unopened");
  writeFile(pathOf(id), playerFileOfSize(id, 1000));
  {
    log::CaptureForTesting logs;
    // Declared after the log capture and so destroyed before it. The braces end the shortage here,
    // since the next block needs a descriptor to write its file.
    fileLimit limit;
    ASSERT_TRUE(limit.exhaust());
    const LoadResult l = Load(id, kPassword);
    EXPECT_TRUE(l.err.Is(BadPlayerFile())) << l.err.message();
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{"Cannot read player file: open " + pathOf(id) +
                                                     ": Too many open files"});
  }
  {
    // The players folder is a file.
    std::filesystem::remove_all(dir_ / "players");
    // With a plain file where the folder should be, the open fails with ENOTDIR and not with
    // ENOENT. It must not be mistaken for an account that does not exist.
    writeFile((dir_ / "players").string(), "");
    log::CaptureForTesting logs;
    const LoadResult l = Load(id, kPassword);
    EXPECT_TRUE(l.err.Is(BadPlayerFile())) << l.err.message();
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{"Cannot read player file: open " + pathOf(id) +
                                                     ": Not a directory"});
  }
}

// Records added to a player file by hand are never built: not a start
// location (which would join the world's start list at every login), not
// an item (which would land in the player's hands), not a second player.
TEST_F(PlayerFileTest, LoadBuildsThePlayerRecordAndNothingElse) {
  const std::string id = HashAccount("hand edited");
  const std::string player = "Type: PLAYER\nRef: PLAYER\nAccount: " + id + "\nPassword: " + kHash +
                             "\nSalt: " + kSalt + "\nName: Diesel\n%%\n";
  // A start location, an item placed with the player, a record without a type and a second player
  // under the same ref, whose password would be accepted too.
  const std::string others =
      "Type: start\nRef: TRAP\nName: Trap\nExits: N:TRAP\n%%\n"
      "Type: item\nName: a coin\nAliases: COIN\nLocation: PLAYER\n%%\n"
      "Name: no type at all\n%%\n"
      "Type: player\nRef: PLAYER\nPassword: " +
      std::string(kHash) + "\nSalt: " + kSalt + "\nName: Impostor\n%%\n";
  // The start list belongs to the process and may hold entries from other tests, so the count is
  // compared with this value and not with zero.
  const int starts = location::StartCount();

  writeFile(pathOf(id), player + others);
  log::CaptureForTesting logs;
  const LoadResult l = Load(id, kPassword);
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(l.player->Name(), "Diesel");
  EXPECT_EQ(l.player->List(), thing::Things{});
  EXPECT_EQ(location::StartCount(), starts);
  // Sorted into two lists because other lines may be logged in between. The order within each is
  // that of the records in the file.
  std::vector<std::string> ignored, loaded;
  for (const std::string& line : logs.Lines()) {
    if (line.starts_with("Ignoring ")) ignored.push_back(line);
    if (line.starts_with("Loaded: ")) loaded.push_back(line);
  }
  const std::string in = " in player file " + pathOf(id);
  EXPECT_THAT(
      ignored,
      ElementsAre("Ignoring record of type \"START\"" + in, "Ignoring record of type \"ITEM\"" + in,
                  "Ignoring record of type \"\"" + in, "Ignoring record of type \"PLAYER\"" + in));
  // One entry, so a single record was built. The name check above shows that it was Diesel and not
  // the Impostor.
  EXPECT_THAT(loaded, ElementsAre("Loaded: PLAYER (PLAYER)"));

  // The player is the record whose password was checked, or nobody.
  writeFile(pathOf(id), "Type: start\nRef: TRAP\nName: Trap\nPassword: " + std::string(kHash) +
                            "\nSalt: " + kSalt + "\n%%\n" + player);
  // The first load logged a "Loaded: " line, which would spoil the last check below.
  logs.Clear();
  // The password is taken from the first record, here the start location, and it matches. Load
  // must then fail, and not go on to the valid player behind it, whose password was not the one
  // checked.
  const LoadResult refused = Load(id, kPassword);
  EXPECT_TRUE(refused.err.Is(BadPlayerFile())) << refused.err.message();
  EXPECT_EQ(location::StartCount(), starts);
  EXPECT_THAT(logs.Lines(), Contains("Ignoring record of type \"START\"" + in));
  EXPECT_THAT(logs.Lines(), Contains(StartsWith("Error loading player: ")));
  EXPECT_THAT(logs.Lines(), Not(Contains(StartsWith("Loaded: "))));
}

}  // namespace
}  // namespace tarnhold::player
