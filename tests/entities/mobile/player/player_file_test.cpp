#include "entities/mobile/player/player_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnhold::player {
namespace {

TEST(HashAccount, IsLowerCaseHexMD5OfTheBytesAsTyped) {
  struct {
    std::string account;
    std::string want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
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

}  // namespace
}  // namespace tarnhold::player
