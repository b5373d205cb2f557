/*
 * Gives the test binary its own data directory and plays typed lines against a driver. The
 * directory is registered while static objects are initialised and created before the first test
 * runs, so the paths and minimum lengths in config are set by then. Everything typed goes through
 * connection::type, which hands a line to Process and picks out the messages it added; the account
 * helpers build on that.
 */
#include "driver/dialogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "entities/mobile/player/player_file.h"
#include "utils/config/config.h"

namespace tarnhold::driver::dialogue {

namespace {

// A temporary data directory with an empty "players" subdirectory, removed
// at the end of the run.
class dataDirEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnhold-driver-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the string's own buffer, so pattern holds the
    // real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ / "players");
    // Ends in a slash because playerFile appends "players/" to it directly.
    config::DataDir = dir_.string() + "/";
    config::AccountIdMin = 10;
    config::AccountPasswordMin = 10;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};

// The pointer is never read; its initialiser matters, as it registers the environment. GoogleTest
// takes ownership and deletes it.
[[maybe_unused]] ::testing::Environment* const dataDir =
    ::testing::AddGlobalTestEnvironment(new dataDirEnvironment);

}  // namespace

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (const std::string_view p : parts) {
    if (!first) out += "[WHITE]\n";
    first = false;
    out += p;
  }
  return out;
}

// Remembering the count first leaves out the welcome and earlier replies. A line that causes no
// message gives an empty vector.
std::vector<std::string> connection::type(const std::string& line) {
  const std::size_t before = sender->sends.size();
  driver->Process(line);
  std::vector<std::string> out;
  for (std::size_t i = before; i < sender->sends.size(); ++i) {
    out.push_back(sender->sends[i].text);
  }
  return out;
}

std::vector<std::string> connection::typeAll(const std::vector<std::string>& lines) {
  std::vector<std::string> last;
  for (const auto& line : lines) last = type(line);
  return last;
}

// Even the first ID, "account-number-1", has 16 characters and so clears the minimum of 10. The
// login tests rely on the seven letters of "account" at the front.
std::string uniqueAccountId() {
  static std::atomic<int> next{0};
  return "account-number-" + std::to_string(++next);
}

std::vector<std::string> createAccount(connection& c, const std::string& id,
                                       const std::string& password, const std::string& name,
                                       const std::string& gender) {
  return c.typeAll({"", id, password, password, name, gender});
}

// A failed ASSERT here ends only this helper; the calling test runs on. The connection logs out on
// return, which leaves the account free for the caller.
void makeAccount(const std::string& id, const std::string& password, const std::string& name) {
  connection c("maker");
  ASSERT_EQ(createAccount(c, id, password, name), std::vector<std::string>{std::string(kMenu)});
}

std::unique_ptr<connection> inMenu(const std::string& peer, const std::string& name) {
  auto c = std::make_unique<connection>(peer);
  EXPECT_EQ(createAccount(*c, uniqueAccountId(), "password-1234", name),
            std::vector<std::string>{std::string(kMenu)});
  return c;
}

std::vector<std::string> dialogueLog(const log::CaptureForTesting& logs) {
  std::vector<std::string> out;
  for (std::string& line : logs.Lines()) {
    const std::string_view l = line;
    if (l.starts_with("Property ") || l.starts_with("Loaded: ") || l.starts_with("Init: ")) {
      continue;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string playerFile(const std::string& id) {
  return config::DataDir + "players/" + player::HashAccount(id) + ".trj";
}

}  // namespace tarnhold::driver::dialogue
