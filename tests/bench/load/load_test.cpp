#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "load/floor.h"
#include "load/protocol.h"
#include "load/stats.h"
#include "utils/os/descriptor.h"

namespace tarnhold::load {
namespace {

using namespace std::string_literals;

// The prompt as the server sends it when negotiation is on: go-ahead after.
const std::string kWirePrompt = "\033[35m\r\n>\xff\xf9"s;

TEST(TelnetFilter, RefusesEveryOptionAndKeepsTheData) {
  struct {
    std::string name;
    std::string in;
    std::string text;
    std::string answers;
  } cases[] = {
      {"plain", "hello", "hello", ""},
      {"DO is answered WONT",
       "a\xff\xfd\x1f"
       "b"s,
       "ab", "\xff\xfc\x1f"s},
      {"WILL is answered DONT", "\xff\xfb\x01x"s, "x", "\xff\xfe\x01"s},
      {"WONT and DONT need no answer", "\xff\xfc\x01\xff\xfe\x03y"s, "y", ""},
      {"go-ahead and end-of-record dropped", ">\xff\xf9\xff\xef"s, ">", ""},
      {"escaped 0xFF is data", "\xff\xff"s, "\xff"s, ""},
      {"subnegotiation skipped", "\xff\xfa\x18\x01\xff\xff\xff\xf0z"s, "z", ""},
      {"offers at connection", "\xff\xfb\x19\xff\xfd\x1f\033[37mhi"s, "\033[37mhi",
       "\xff\xfe\x19\xff\xfc\x1f"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetFilter whole;
    std::string text;
    std::string answers;
    whole.Feed(c.in, text, answers);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(answers, c.answers);
    // The same, one byte at a time: commands split across reads.
    TelnetFilter bytewise;
    text.clear();
    answers.clear();
    for (const char b : c.in) bytewise.Feed(std::string_view(&b, 1), text, answers);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(answers, c.answers);
  }
}

std::vector<std::string> splitAll(const std::vector<std::string>& pieces) {
  TelnetFilter telnet;
  MessageSplitter split;
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    std::string text;
    std::string answers;
    telnet.Feed(p, text, answers);
    split.Add(text);
    for (std::string m; split.Next(m);) out.push_back(m);
  }
  return out;
}

TEST(MessageSplitter, MessagesEndAtThePromptHoweverTheBytesArrive) {
  const std::string first = "\033[37mA room\r\nexits > here" + kWirePrompt;
  const std::string second = "\033[37m\r\nSomeone says: hi" + kWirePrompt;
  const std::string stream = first + second + "\033[37mhalf";
  const std::vector<std::string> want = {"\033[37mA room\r\nexits > here\033[35m\r\n>",
                                         "\033[37m\r\nSomeone says: hi\033[35m\r\n>"};
  EXPECT_EQ(splitAll({stream}), want);
  std::vector<std::string> bytes;
  for (const char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(splitAll(bytes), want);
  // Cut inside the prompt and inside the go-ahead after it.
  EXPECT_EQ(splitAll({stream.substr(0, first.size() - 4), stream.substr(first.size() - 4, 3),
                      stream.substr(first.size() - 1)}),
            want);

  MessageSplitter split;
  split.Add("\033[37mno prompt yet\033[35m\r\n");
  std::string m;
  EXPECT_FALSE(split.Next(m));
  EXPECT_EQ(split.Pending(), 25u);
  split.Add(">");
  ASSERT_TRUE(split.Next(m));
  EXPECT_EQ(m, "\033[37mno prompt yet\033[35m\r\n>");
  EXPECT_EQ(split.Pending(), 0u);
}

TEST(Message, BroadcastsAreToldFromReplies) {
  EXPECT_TRUE(IsBroadcast("\033[37m\r\n\033[36mAnna says: hi\033[35m\r\n>"));
  EXPECT_TRUE(IsBroadcast("\033[37m\r\nYou hear a loud sneeze.\033[35m\r\n>"));
  EXPECT_FALSE(IsBroadcast("\033[37m\033[33mYou say: hi\033[35m\r\n>"));
  EXPECT_FALSE(IsBroadcast("\033[37m\033[35m\r\n>"));  // the reply to an empty line
  EXPECT_EQ(Plain("\033[37m\033[36mHall\r\n\033[37mA hall.\033[35m\r\n>"), "Hall\nA hall.\n>");
}

TEST(Ask, TheDialogueQuestionsAreRecognised) {
  struct {
    std::string plain;
    Question want;
  } cases[] = {
      {"\n\nTARNhold ...\n\nPlease enter your account ID or just press ENTER to create a new "
       "account:\n>",
       Question::kAccount},
      {"Enter character's password or just press ENTER to abort:\n>", Question::kPassword},
      {"Account or password is incorrect. Please try again.\nPlease enter your account ID or just "
       "press ENTER to create a new account:\n>",
       Question::kIncorrect},
      {"That account is already logged in!\nPlease enter your account ID or just press ENTER to "
       "create a new account:\n>",
       Question::kAlreadyIn},
      {"A loud voice booms 'You have been brought back Loadaaaab'.\n\nPlease select one of the "
       "following options:\n\n    1 - Enter the game\n>",
       Question::kMenu},
      {"Your account ID can be anything you want: ...\nEnter your new account ID:\n>",
       Question::kNewAccount},
      {"Passwords must be at least 10 charaters long ...\nEnter a password for your account:\n>",
       Question::kNewPassword},
      {"Passwords do not match. Please try again.\nEnter a password for your account:\n>",
       Question::kNewPassword},
      {"Please verify your password by entering it again:\n>", Question::kVerify},
      {"The name for you character must be a single word. ...\nEnter a name for your "
       "character:\n>",
       Question::kName},
      {"Oops, there was an error creating your account :(\nEnter a name for your character:\n>",
       Question::kCreateFailed},
      {"What gender would you like your character to be?\n\n\tF - Female\n\tM - Male\n>",
       Question::kGender},
      {"Eh?\n>", Question::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Ask(c.plain), c.want);
  }
}

TEST(ReadLook, ExitsAndItemsButNotPlayersOrCrowds) {
  const LookFacts look = ReadLook(
      "Market Square\nCobbles worn smooth.\nYou can see a brass lantern here.\nYou can see "
      "Loadaaaab here.\nYou can see an old pewter tankard here.\n\nYou can see exits: North, "
      "Northeast, Up\n>");
  EXPECT_TRUE(look.exitsSeen);
  EXPECT_EQ(look.exits, (std::vector<std::string>{"North", "Northeast", "Up"}));
  EXPECT_EQ(look.items, (std::vector<std::string>{"LANTERN", "TANKARD"}));

  const LookFacts crowd =
      ReadLook("Field 0\nGrass.\nYou can see a crowd here.\n\nYou can see exits: East\n>");
  EXPECT_EQ(crowd.exits, std::vector<std::string>{"East"});
  EXPECT_TRUE(crowd.items.empty());

  const LookFacts none = ReadLook("Cell\nDark.\n\nYou can see no immediate exits from here.\n>");
  EXPECT_TRUE(none.exitsSeen);
  EXPECT_TRUE(none.exits.empty());

  EXPECT_FALSE(ReadLook("You say: hello\n>").exitsSeen);
}

TEST(FloorReply, IsPlayedLikeTheGamesLook) {
  for (const std::size_t size : {0u, 200u, 700u}) {
    SCOPED_TRACE(size);
    const std::string reply = FloorReply("look", size);
    EXPECT_TRUE(reply.ends_with(kPrompt));
    if (size > 0) {
      EXPECT_NEAR(static_cast<double>(reply.size()), static_cast<double>(size), 2);
    }
    EXPECT_FALSE(IsBroadcast(reply));
    const LookFacts look = ReadLook(Plain(reply));
    EXPECT_EQ(look.exits, (std::vector<std::string>{"North", "East", "South", "West"}));
    EXPECT_EQ(look.items, std::vector<std::string>{"PEBBLE"});
  }
  EXPECT_NE(FloorReply("get PEBBLE", 0).find("You pickup PEBBLE."), std::string::npos);
  EXPECT_NE(FloorReply("drop PEBBLE", 0).find("You drop PEBBLE."), std::string::npos);
}

TEST(Percentile, NearestRank) {
  const Samples ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct {
    double p;
    std::uint32_t want;
  } cases[] = {{50, 5}, {90, 9}, {99, 10}, {100, 10}, {1, 1}, {10, 1}, {11, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(Percentile(ten, c.p), c.want);
  }
  EXPECT_EQ(Percentile({}, 50), 0u);
  EXPECT_EQ(Percentile({7}, 99), 7u);

  Samples unsorted = {3000, 1000, 2000, 250000};
  const Summary s = Summarise(unsorted);
  EXPECT_EQ(s.count, 4u);
  EXPECT_DOUBLE_EQ(s.p50, 2.0);
  EXPECT_DOUBLE_EQ(s.p99, 250.0);
  EXPECT_DOUBLE_EQ(s.max, 250.0);

  const Spread spread = SpreadOf({9, 1, 5, 7});
  EXPECT_EQ(spread.min, 1u);
  EXPECT_EQ(spread.median, 5u);
  EXPECT_EQ(spread.max, 9u);
}

TEST(ParseMix, WeightsByName) {
  const auto mix = ParseMix("look=3,who=1");
  ASSERT_TRUE(mix);
  EXPECT_EQ((*mix)[static_cast<std::size_t>(Kind::kLook)], 3u);
  EXPECT_EQ((*mix)[static_cast<std::size_t>(Kind::kWho)], 1u);
  EXPECT_EQ((*mix)[static_cast<std::size_t>(Kind::kMove)], 0u);
  EXPECT_EQ(MixText(*mix), "look=3,who=1");
  ASSERT_TRUE(ParseMix(kDefaultMix));
  EXPECT_EQ(MixText(*ParseMix(kDefaultMix)), kDefaultMix);
  for (const char* badMix : {"", "look", "look=", "look=x", "look=1,look=2", "dance=1", "look=0",
                             "look=-1", "look=1,"}) {
    SCOPED_TRACE(badMix);
    EXPECT_FALSE(ParseMix(badMix));
  }
}

TEST(ParseCpuList, AsTasksetTakesThem) {
  struct {
    const char* text;
    std::optional<std::vector<int>> want;
  } cases[] = {
      {"0-3", std::vector<int>{0, 1, 2, 3}},
      {"1,4,6-7", std::vector<int>{1, 4, 6, 7}},
      {"5", std::vector<int>{5}},
      {"", std::nullopt},
      {"3-1", std::nullopt},
      {"1,1", std::nullopt},
      {"2,0", std::nullopt},
      {"0-", std::nullopt},
      {"a", std::nullopt},
      {"0,", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCpuList(c.text), c.want);
  }
}

TEST(RoomOf, ConnectionsTakenInTurn) {
  struct {
    std::size_t accepted, room, want;
  } cases[] = {{0, 3, 0}, {2, 3, 0}, {3, 3, 1}, {8, 3, 2}, {5, 0, 5}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    EXPECT_EQ(RoomOf(c.accepted, c.room), c.want);
  }
}

// A blocking loopback client of a floor, reading whole messages.
class FloorClient {
 public:
  explicit FloorClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{5, 0};  // a floor that does not answer fails the test, not hangs it
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }
  void Send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next message; empty when none came within the time-out.
  std::string Next() {
    std::string m;
    while (!split_.Next(m)) {
      char buf[4096];
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return {};
      split_.Add(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return m;
  }

 private:
  os::Descriptor fd_;
  bool connected_ = false;
  MessageSplitter split_;
};

TEST(Floor, EveryThreadedShapeAnswersEveryConnection) {
  struct {
    const char* name;
    Floor::Shape shape;
  } cases[] = {
      {"one thread", {Floor::Mode::kEcho, 300, 1, 0, {}}},
      {"shared by four threads", {Floor::Mode::kEcho, 300, 4, 0, {}}},
      {"rooms on three threads", {Floor::Mode::kEcho, 300, 3, 2, {}}},
      {"fan-out", {Floor::Mode::kFanOut, 300, 1, 0, {}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Floor floor(c.shape);
    ASSERT_EQ(floor.Start(), "");
    EXPECT_EQ(floor.Tids().size(), static_cast<std::size_t>(c.shape.threads));
    std::vector<std::unique_ptr<FloorClient>> clients;
    for (int k = 0; k < 12; ++k) {
      clients.push_back(std::make_unique<FloorClient>(floor.Port()));
      ASSERT_TRUE(clients.back()->connected());
      EXPECT_TRUE(clients.back()->Next().ends_with(kPrompt));  // the banner
    }
    for (int round = 0; round < 3; ++round) {
      for (auto& client : clients) client->Send("get PEBBLE");
      for (auto& client : clients) {
        EXPECT_NE(client->Next().find("You pickup PEBBLE."), std::string::npos);
      }
    }
  }
}

TEST(Floor, SpeechReachesTheOthersOfItsRoomOnly) {
  Floor floor({Floor::Mode::kEcho, 300, 2, 3, {}});
  ASSERT_EQ(floor.Start(), "");
  // Connected one after another, so that the floor's order is known: the
  // first three are a room, the next three another.
  std::vector<std::unique_ptr<FloorClient>> clients;
  for (int k = 0; k < 6; ++k) {
    clients.push_back(std::make_unique<FloorClient>(floor.Port()));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->Next().ends_with(kPrompt));
  }
  clients[1]->Send("say hello");
  EXPECT_EQ(Plain(clients[1]->Next()), "You say: hello\n>");
  for (const int other : {0, 2}) {
    const std::string heard = clients[static_cast<std::size_t>(other)]->Next();
    EXPECT_TRUE(IsBroadcast(heard));
    EXPECT_NE(heard.find("say hello"), std::string::npos);
  }
  // The other room heard nothing: its next message is the answer to its own line.
  clients[4]->Send("look");
  EXPECT_FALSE(IsBroadcast(clients[4]->Next()));
  clients[3]->Send("say there");
  EXPECT_TRUE(IsBroadcast(clients[4]->Next()));
  clients[0]->Send("look");
  EXPECT_FALSE(IsBroadcast(clients[0]->Next()));
}

}  // namespace
}  // namespace tarnhold::load
