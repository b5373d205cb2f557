/*
 * Plays whole command lines through Player::Parse and compares what reaches each connection, word
 * for word, with the text expected. One small world of two joined places is built once for the
 * process, while the players, their connections and the things lying about belong to a single test
 * and are cleared on both sides of it. A test usually brings people in, clears what their arrival
 * sent, parses a line, then reads the recorded sends of the issuer and of the bystanders. Scoped
 * helper objects change process-wide settings such as the working directory, the profiling switch,
 * the help book and the dump clock, and put them back or reset them on leaving. Some tests run
 * players on several threads, or call Process directly under a location's lock, to pin down
 * locking and the order of handlers.
 */
#include "entities/mobile/player/player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/player/player_list.h"
#include "entities/thing/item/item.h"
#include "support/recording_sender.h"
#include "support/world_fixture.h"
#include "utils/command/command.h"
#include "utils/config/config.h"
#include "utils/format/format.h"
#include "utils/help/help.h"
#include "utils/log/log.h"
#include "utils/text/text.h"

namespace tarnhold::player {
namespace {

using namespace std::chrono_literals;
using fixture::Find;
using fixture::LoadJar;
using fixture::Make;
using fixture::RecordingIssuer;
using fixture::RecordingSender;

// One message as the connection received it: the format and the number of
// values as passed to Send, and the text that reaches the terminal
// (formatted, then colourised; folding and the prompt are left out). `seq`
// orders messages across all senders of the process.
using Sent = RecordingSender::sent;

// A connection. Other players' commands send to it from their own threads.
std::shared_ptr<RecordingSender> NewSender() {
  // The recorder keeps colourised text, so expectations have to pass through Shown or Seen before
  // they are compared with Texts().
  return std::make_shared<RecordingSender>("192.0.2.7:40123", RecordingSender::Text::kColorized);
}

// A reply as the issuer's terminal shows it.
std::string Shown(std::string_view reply) { return text::Colorize(reply); }
// A broadcast as a bystander's terminal shows it.
std::string Seen(std::string_view text) { return "\n" + text::Colorize(text); }

// `things` must bring its own line ends, since one more newline follows it in any case. With
// "[GREEN]You can see Bob here.\n" a blank line therefore stands before the exits; with an empty
// string the blank line follows the description directly.
std::string Look(std::string_view name, std::string_view description, std::string_view things,
                 std::string_view exits) {
  return "[CYAN]" + std::string(name) + "\n[WHITE]" + std::string(description) + "\n" +
         std::string(things) + "\n" + std::string(exits);
}

constexpr std::string_view kGateExits = "[CYAN]You can see exits: [YELLOW]North";
constexpr std::string_view kHallExits = "[CYAN]You can see exits: [YELLOW]South";
constexpr std::string_view kAlone = "You are all alone in this world.";

// The only start location of this process is the gate; the hall lies north
// of it.
struct World {
  std::shared_ptr<location::Start> gate;
  std::shared_ptr<location::Basic> hall;
};

// Both records sit in one jar because their exits name each other, N:HALL and S:GATE. The world is
// built on the first call only, which keeps the single start location that SetUp insists on, and
// it is never deleted, so it outlives every test and static destructor.
const World& TheWorld() {
  static const World* world = [] {
    const recordjar::Refs refs = LoadJar(
        "Type: start\nRef: GATE\nName: Gate\nAliases: GATE\nExits: N:HALL\n\nA windy gate.\n"
        "%%\n"
        "Type: basic\nRef: HALL\nName: Hall\nAliases: HALL\nExits: S:GATE\n\nA long hall.\n"
        "%%\n");
    return new World{Find<location::Start>(refs, "GATE"), Find<location::Basic>(refs, "HALL")};
  }();
  return *world;
}

// Filler for making a crowd or for lying about. It has no aliases and handles no commands, so no
// typed line can pick it up or be answered by it.
std::shared_ptr<thing::Thing> Object(const std::string& name) {
  return Make<thing::Thing>({{"name", name}, {":data:", "Something."}, {"aliases", ""}});
}

// With empty `aliases` the item can still be carried and listed, but no command can name it, which
// the quit test uses for a thing that cannot be dropped.
std::shared_ptr<item::Item> NewItem(const std::string& name, const std::string& aliases,
                                    const std::string& description = "Ordinary.") {
  return Make<item::Item>(
      {{"name", name}, {":data:", description}, {"aliases", aliases}, {"weight", "16"}});
}

// Takes every command it is offered and answers with its own name.
class Catcher : public thing::Thing, public virtual command::Interface {
 public:
  // Returning true ends the search for a handler, so the name in the reply tells which thing was
  // offered the command first.
  bool Process(command::Command& cmd) override {
    cmd.Respond("caught by %s", {Name()});
    return true;
  }
};

std::shared_ptr<Catcher> NewCatcher(const std::string& name) {
  return Make<Catcher>({{"name", name}, {":data:", "A catcher."}, {"aliases", ""}});
}

// A player with its connection.
struct Person {
  std::shared_ptr<Player> player;
  std::shared_ptr<RecordingSender> sender;
  // Lets `p->` act on the player while `p.sender` reaches the connection. A const Person still
  // gives a player that can be changed, as only the pointer is const.
  Player* operator->() const { return player.get(); }
};

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found in "aaa" at 0 and at 1, which makes 2.
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Every test starts and ends with an empty world: the players it made have
// quit, and the things left lying about are cleared away.
class PlayerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running at all. At this point the fixture knows
  // no people yet, so Reset only empties the two places and checks that the player list was left
  // empty.
  void SetUp() override {
    ASSERT_NE(gate_, nullptr);
    ASSERT_NE(hall_, nullptr);
    ASSERT_EQ(location::StartCount(), 1);
    Reset();
  }
  void TearDown() override { Reset(); }

  // Quits everyone still in the world and empties both locations.
  void Reset() {
    // Players go before things: QUIT takes them off the player list and drops what they carry into
    // the location, so emptying the places first would leave those things behind. A null Locate()
    // marks someone who never started or has already quit. No location lock may be held by the
    // caller, since the parsing and the clearing below need them.
    for (const auto& p : people_) {
      if (p->Locate()) p->Parse("QUIT");
    }
    people_.clear();
    for (const location::Ptr& l : {location::Ptr(gate_), location::Ptr(hall_)}) {
      l->Lock();
      for (const auto& t : l->List()) l->Remove(t);
      l->Unlock();
    }
    // Also catches a test that added a player to the list by hand, or a quit that failed to take
    // its player off it.
    EXPECT_EQ(PlayerList().Length(), 0);
  }

  // A player loaded from its record, not yet in the world. Accounts are
  // distinct unless one is given.
  Person NewPlayer(const std::string& name, std::string account = "") {
    // The counter runs on through the whole process and not per test, so the first player is
    // account-1 and no later default repeats it. The player list refuses a second player of the
    // same account.
    static int accounts = 0;
    if (account.empty()) account = "account-" + std::to_string(++accounts);
    Person p{Make<Player>({{"account", account},
                           {"password", "hash"},
                           {"salt", "salt"},
                           {"created", "Sat, 01 Jan 2022 12:00:00 UTC"},
                           {"name", name},
                           {":data:", "A player."},
                           {"aliases", ""}}),
             NewSender()};
    // Remembered so that Reset can quit the player later. The copy shares the player and the
    // connection with the one returned.
    people_.push_back(p);
    return p;
  }

  // A player in the gate.
  Person Enter(const std::string& name) {
    // The new player's connection already holds one look afterwards, and those standing in an
    // uncrowded gate hold the puff of smoke, so most tests call Clear before the line they are
    // about.
    Person p = NewPlayer(name);
    p->Start(p.sender);
    return p;
  }

  // A player in the hall.
  Person EnterHall(const std::string& name) {
    // The player walks in through the gate, so people in both places may see the passage, and the
    // player's connection holds two looks: the gate's and then the hall's.
    Person p = Enter(name);
    p->Parse("north");
    return p;
  }

  // Also forgets the recorded colour switches, which the colour test depends on when it expects an
  // empty list after a line that switches nothing.
  void Clear(std::initializer_list<Person> people) {
    for (const auto& p : people) p.sender->Clear();
  }

  const std::shared_ptr<location::Start> gate_ = TheWorld().gate;
  const std::shared_ptr<location::Basic> hall_ = TheWorld().hall;

 private:
  std::vector<Person> people_;
};

TEST_F(PlayerTest, StartEntersTheStartLocationWithALook) {
  // Alone in the gate, Bob gets a look without any things in it and no smoke of his own.
  const Person bob = Enter("Bob");
  ASSERT_NE(bob->Locate(), nullptr);
  EXPECT_TRUE(bob->Locate()->IsAlso(*gate_));
  EXPECT_TRUE(gate_->Contains(bob.player));
  EXPECT_FALSE(bob->IsQuitting());
  EXPECT_EQ(bob.sender->Texts(),
            std::vector<std::string>{Shown(Look("Gate", "A windy gate.", "", kGateExits))});

  bob.sender->Clear();
  // The second arrival shows both sides: Ann's look lists Bob but not herself, and only Bob is
  // sent the smoke.
  const Person ann = Enter("Ann");
  EXPECT_EQ(ann.sender->Texts(),
            std::vector<std::string>{Shown(
                Look("Gate", "A windy gate.", "[GREEN]You can see Bob here.\n", kGateExits))});
  EXPECT_EQ(bob.sender->Texts(),
            std::vector<std::string>{
                Seen("There is a puff of smoke and Ann appears spluttering and coughing.")});
  EXPECT_EQ(PlayerList().Length(), 2);
}

TEST_F(PlayerTest, EnteringWaitsForTheLocationBeforeJoiningTheList) {
  const Person ann = NewPlayer("Ann");
  // With the gate locked here, Start on the other thread can get no further than waiting for that
  // lock.
  gate_->Lock();
  auto entered = std::async(std::launch::async, [&ann] { ann->Start(ann.sender); });
  // The wait can only err towards passing: a thread that is slow to begin looks the same as one
  // waiting for the lock, so a busy machine causes no false failure.
  const bool early = entered.wait_for(200ms) == std::future_status::ready;
  const int listed = PlayerList().Length();
  // Findings are stored first and checked after the unlock. The future of std::async waits for its
  // task when it is destroyed, so leaving the test with the gate still locked would hang instead
  // of failing.
  gate_->Unlock();
  entered.wait();
  EXPECT_FALSE(early) << "entered without the location's lock";
  EXPECT_EQ(listed, 0) << "in the player list before the location was taken";
  EXPECT_EQ(PlayerList().Length(), 1);
  EXPECT_EQ(ann.sender->Texts().size(), 1u);
}

TEST_F(PlayerTest, NoPuffOfSmokeInACrowd) {
  // Bob and the things are there before Ann; Ann herself counts too.
  struct {
    // Seven things with Bob and Ann make nine, and the smoke is still sent. Eight things make ten,
    // and the gate counts as crowded: no smoke for Bob, and one crowd line for Ann in place of the
    // list.
    int things;
    bool puff;
  } cases[] = {{7, true}, {8, false}, {12, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.things);
    const Person bob = Enter("Bob");
    // The colour tag stands only before the first entry of the list; the lines added below carry
    // on without one. Things are expected in the order they entered the gate.
    std::string seen = "[GREEN]You can see Bob here.\n";
    for (int i = 1; i <= c.things; ++i) {
      gate_->Add(Object("T" + std::to_string(i)));
      seen += "You can see T" + std::to_string(i) + " here.\n";
    }
    bob.sender->Clear();

    const Person ann = Enter("Ann");
    const std::string things = c.puff ? seen : "[GREEN]You can see a crowd here.\n";
    EXPECT_EQ(ann.sender->Texts(),
              std::vector<std::string>{Shown(Look("Gate", "A windy gate.", things, kGateExits))});
    EXPECT_EQ(bob.sender->Texts(),
              c.puff ? std::vector<std::string>{Seen(
                           "There is a puff of smoke and Ann appears spluttering and coughing.")}
                     : std::vector<std::string>{});
    EXPECT_TRUE(gate_->Contains(ann.player));
    // Empties the gate between cases, as the things and people of one case would otherwise count
    // towards the crowd of the next.
    Reset();
  }
}

TEST_F(PlayerTest, EmptyLineSendsJustThePromptAndTakesNoLock) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  Clear({ann, bob});

  // Holding the gate while Ann parses on another thread turns any attempt to lock it into a
  // timeout. The unlock after the wait then lets such a thread finish, so the test fails rather
  // than hangs.
  gate_->Lock();
  auto parsed = std::async(std::launch::async, [&ann] { ann->Parse(""); });
  const bool finished = parsed.wait_for(5s) == std::future_status::ready;
  gate_->Unlock();
  parsed.wait();
  EXPECT_TRUE(finished) << "an empty line waited for the location's lock";

  const std::vector<Sent> sent = ann.sender->sends.all();
  ASSERT_EQ(sent.size(), 1u);
  // One send with nothing in it is still needed, because it is what makes the connection show the
  // prompt again. Bob, in the same place, must get no send at all, not even an empty one.
  EXPECT_EQ(sent[0].format, "");
  EXPECT_EQ(sent[0].values, 0u);
  EXPECT_TRUE(bob.sender->sends.all().empty());
}

TEST_F(PlayerTest, VerbsInAnyCase) {
  const std::string look = Look("Gate", "A windy gate.", "", kGateExits);
  // The lines share one player, so none of them may change the world. Words after an unknown verb
  // make no difference to its answer.
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"xyzzy", "[RED]Eh?"},
      {"Xyzzy plugh", "[RED]Eh?"},
      {"look", look},
      {"LoOk", look},
      {"l", look},
      {"sAy hi", "[YELLOW]You say: hi"},
      {"Sneeze", "You sneeze. Aaahhhccchhhooo!"},
      {"inVentory", "You are not carrying anything."},
      {"Who", std::string(kAlone)},
  };
  const Person ann = Enter("Ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ann.sender->Clear();
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.want)});
  }

  ann.sender->Clear();
  ann->Parse("xyzzy");
  // Looks at what was passed to Send rather than at the finished text: the colour tag is still in
  // the format, and there are no values to fill in.
  const std::vector<Sent> sent = ann.sender->sends.all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].format, "[RED]Eh?");
  EXPECT_EQ(sent[0].values, 0u);
}

TEST_F(PlayerTest, OwnVerbsThenInventoryThenLocationThenPlayerList) {
  // Read down the cases, the chain shows itself. Say, sneeze and inv are answered by the player
  // with catchers on both sides. Look goes to the carried pouch first, then to the rug, which is
  // offered it before the location shows itself. Who reaches the player list only when no catcher
  // is left to take it.
  struct {
    std::string line;
    bool carried;  // a catcher in Ann's hands
    bool lying;    // a catcher on the floor
    std::string want;
  } cases[] = {
      {"say hi", true, true, "[YELLOW]You say: hi"},
      {"sneeze", true, true, "You sneeze. Aaahhhccchhhooo!"},
      {"inv", true, true, "You are currently carrying:\n\ta pouch\n"},
      {"inv", false, true, "You are not carrying anything."},
      {"look", true, true, "caught by a pouch"},
      {"who", true, true, "caught by a pouch"},
      {"look", false, true, "caught by a rug"},
      {"who", false, true, "caught by a rug"},
      {"who", false, false, std::string(kAlone)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.carried ? " carried" : "") + (c.lying ? " lying" : ""));
    const Person ann = Enter("Ann");
    if (c.carried) ann->Add(NewCatcher("a pouch"));
    if (c.lying) gate_->Add(NewCatcher("a rug"));
    ann.sender->Clear();
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.want)});
    Reset();
  }
}

TEST_F(PlayerTest, CarriedItemAnswersBeforeOneLyingHere) {
  // Both lamps answer to the alias LAMP, so only the order of the search decides which one is
  // examined. The second case shows that the one on the floor is reachable when nothing is
  // carried.
  struct {
    bool carried;
    std::string want;
  } cases[] = {
      {true, "You examine a brass lamp. Polished."},
      {false, "You examine a rusty lamp. Dented."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.carried);
    const Person ann = Enter("Ann");
    gate_->Add(NewItem("a rusty lamp", "LAMP", "Dented."));
    if (c.carried) ann->Add(NewItem("a brass lamp", "LAMP", "Polished."));
    ann.sender->Clear();
    ann->Parse("examine lamp");
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.want)});
    Reset();
  }
}

// Restores the working directory when it goes.
class WorkingDirectory {
 public:
  // The old directory is stored before the change. The working directory belongs to the whole
  // process, so every thread sees the switch, and files that commands open by a bare name land in
  // `dir`.
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

TEST_F(PlayerTest, BystanderPlayerIsReachedOnlyThroughTheLocation) {
  // A directory in the way makes MEMPROF fail, so the command goes on down
  // the chain; every player whose handlers it reaches repeats the attempt.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("player_test_" + std::to_string(::getpid()));
  // A folder already stands under the name the profile is to be written to, so opening it fails
  // each time. The test counts on config::ProfileVerbs being on; switched off, the verb would give
  // "Eh?" alone and no attempt could be counted.
  std::filesystem::create_directories(dir / "memprof");
  {
    // The inner block ends before the directory is removed, so the process is back in its old
    // working directory by then.
    const WorkingDirectory cwd(dir);
    enum Where { kNowhere, kGate, kHall };
    struct {
      // Ann's own handler makes one attempt. With Bob in the gate, the location offers him the
      // command too and the count becomes 2. In the hall he is out of the location's reach, and
      // since the count stays at 1 the player list does not offer it to him either.
      Where bob;
      int attempts;
    } cases[] = {{kNowhere, 1}, {kGate, 2}, {kHall, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.bob);
      const Person ann = Enter("Ann");
      // Stays without player and connection in the first case, hence the checks of `bob.sender`
      // below.
      Person bob;
      if (c.bob == kGate) bob = Enter("Bob");
      if (c.bob == kHall) bob = EnterHall("Bob");
      ann.sender->Clear();
      if (bob.sender) bob.sender->Clear();

      ann->Parse("memprof");
      const std::vector<std::string> got = ann.sender->Texts();
      ASSERT_EQ(got.size(), 1u);
      // Bob's attempt is counted in Ann's reply, because a handler writes its failure into the
      // command, whose issuer gets the text. Bob himself is sent nothing.
      EXPECT_EQ(Count(got[0], "Memory Profile Not Dumped: "), c.attempts) << got[0];
      EXPECT_THAT(got[0], ::testing::EndsWith(Shown("[RED]Eh?")));
      if (bob.sender) {
        EXPECT_TRUE(bob.sender->Texts().empty());
      }
      Reset();
    }
  }
  std::filesystem::remove_all(dir);
}

// A fresh directory, the working directory while the object lives, then
// removed with everything in it.
class ScratchWorkingDirectory {
 public:
  // Depends on the order of the members: path_ is declared before cwd_, so the directory exists by
  // the time the process changes into it.
  ScratchWorkingDirectory() : path_(makeDir()), cwd_(path_) {}
  ~ScratchWorkingDirectory() {
    std::error_code ignored;
    // This runs while the directory is still the working directory, which POSIX allows; cwd_ is
    // destroyed after the body and goes back to the old one. The overload with an error code is
    // used because an exception leaving a destructor would end the program.
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The names in it, sorted.
  [[nodiscard]] std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static std::filesystem::path makeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "player_test.XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a buffer it can change.
    // ADD_FAILURE is used because the ASSERT macros cannot stand in a function that returns a
    // value.
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "no scratch directory";
    return tmpl;
  }

  std::filesystem::path path_;
  WorkingDirectory cwd_;
};

// Sets config::ProfileVerbs for the life of the object.
class ProfileVerbsSetting {
 public:
  // The setting is one for the process, so a change made here counts for all players while the
  // object lives.
  explicit ProfileVerbsSetting(bool on) : saved_(config::ProfileVerbs) {
    config::ProfileVerbs = on;
  }
  // Puts back the value found at construction, not a fixed one, so settings can nest. In the help
  // test `off` comes first and `on` later; they go in reverse order, `on` restoring false and
  // `off` then restoring what was there before the test.
  ~ProfileVerbsSetting() { config::ProfileVerbs = saved_; }
  ProfileVerbsSetting(const ProfileVerbsSetting&) = delete;
  ProfileVerbsSetting& operator=(const ProfileVerbsSetting&) = delete;

 private:
  bool saved_;
};

// Switched off, the profiling verbs are no verbs of the player's, nor of a
// bystander's: they fall through every handler like any unknown verb.
TEST_F(PlayerTest, ProfilingVerbsAreUnknownWhileSwitchedOff) {
  const ScratchWorkingDirectory dir;
  const ProfileVerbsSetting off(false);
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  // Mixed case and a trailing word must not get round the switch.
  for (const char* line : {"cpustart", "CPUSTOP", "MemProf", "memprof now"}) {
    SCOPED_TRACE(line);
    Clear({ann, bob});
    ann->Parse(line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown("[RED]Eh?")});
    EXPECT_TRUE(bob.sender->Texts().empty());
  }
  // No profile file may have appeared either, so the verbs were not carried out behind the "Eh?".
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

#if TARNHOLD_PROFILING

// A file that cannot be opened reads as an empty string, so comparing with known contents also
// fails when the file has gone.
std::string FileContents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reply of a declined command as the issuer's terminal shows it: the
// verb's own failure text, then "Eh?", joined as a command joins replies.
std::string Declined(const std::string& failure) { return Shown(failure + "[WHITE]\n[RED]Eh?"); }

// A link, a FIFO or a folder planted at a profile's name is refused: the
// verb answers its failure text and declines, and what the link points to
// stays as it was.
TEST_F(PlayerTest, ProfilingVerbsRefuseALinkAFifoOrAFolderAtTheirFile) {
  // The expected endings are the system's texts for ELOOP, ENXIO and EISDIR. ENXIO is what a
  // write-only, non-blocking open of a FIFO gives when nobody reads from it; a blocking open would
  // wait for a reader and hang the test. The memprof cases follow one another at once, and each
  // must report its open error, not the refusal for dumping too soon.
  enum Plant { kLink, kFifo, kFolder };
  struct {
    std::string line;
    Plant plant;
    std::string want;
  } cases[] = {
      {"memprof", kLink,
       "Memory Profile Not Dumped: open memprof: Too many levels of symbolic links"},
      {"memprof", kFifo, "Memory Profile Not Dumped: open memprof: No such device or address"},
      {"memprof", kFolder, "Memory Profile Not Dumped: open memprof: Is a directory"},
      {"cpustart", kLink,
       "CPU Profile Not Started: open cpuprof: Too many levels of symbolic links"},
      {"cpustart", kFifo, "CPU Profile Not Started: open cpuprof: No such device or address"},
      {"cpustart", kFolder, "CPU Profile Not Started: open cpuprof: Is a directory"},
  };
  const Person ann = Enter("Ann");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const ScratchWorkingDirectory dir;
    const std::filesystem::path name = dir.path() / (c.line == "memprof" ? "memprof" : "cpuprof");
    const std::filesystem::path target = dir.path() / "target";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before any command runs.
    std::ofstream(target) << "precious";
    switch (c.plant) {
      case kLink:
        std::filesystem::create_symlink(target, name);
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
      case kFolder:
        std::filesystem::create_directory(name);
        break;
    }
    ann.sender->Clear();
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Declined(c.want)});
    EXPECT_EQ(FileContents(target), "precious");
    // symlink_status looks at the name itself. Following the link would report the target as a
    // regular file and hide whether the link is still there.
    const auto kind = std::filesystem::symlink_status(name).type();
    EXPECT_EQ(kind, c.plant == kLink   ? std::filesystem::file_type::symlink
                    : c.plant == kFifo ? std::filesystem::file_type::fifo
                                       : std::filesystem::file_type::directory);
    // Ends a CPU profile in case one was started after all, so that it cannot run on into the next
    // case.
    ann->Parse("cpustop");
  }
}

// A clock of the test's own for MEMPROF's pacing, back to the steady clock
// when it goes.
class MemprofClock {
 public:
  MemprofClock() {
    // The pacing calls this lambda whenever it needs the time, so a test moves time by assigning
    // to `now`. Reset also forgets earlier dumps, which is why the first dump of the test below is
    // allowed at once.
    MemprofDumps().Reset(kMemprofInterval, [this] { return now; });
  }
  // Must replace the lambda, which points into this object, before the object is gone. Copying is
  // deleted for the same reason: the installed clock would go on reading the first object.
  ~MemprofClock() { MemprofDumps().Reset(kMemprofInterval, &std::chrono::steady_clock::now); }
  MemprofClock(const MemprofClock&) = delete;
  MemprofClock& operator=(const MemprofClock&) = delete;

  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// One heap dump in any ten seconds, whoever asks and wherever they are; a
// refused one leaves the last profile alone.
TEST_F(PlayerTest, MemprofDumpsOnceInAnyTenSeconds) {
  const ScratchWorkingDirectory dir;
  MemprofClock clock;
  const Person ann = Enter("Ann");
  const Person bob = EnterHall("Bob");
  const auto start = clock.now;
  const std::string tooSoon = "Memory Profile Not Dumped: another dump ran less than 10s ago";
  // The dump at 0 blocks a second one at 0 and Bob's at 9999 ms, though he stands elsewhere. At
  // exactly 10000 ms he may dump, so the limit is "less than ten seconds" and his refused try did
  // not extend it. The count then starts from 10000: 15000 is refused and 20000 allowed.
  struct {
    const Person* who;
    std::chrono::milliseconds at;
    std::string want;
  } cases[] = {
      {&ann, 0ms, Shown("Memory profile dumped")}, {&ann, 0ms, Declined(tooSoon)},
      {&bob, 9999ms, Declined(tooSoon)},           {&bob, 10000ms, Shown("Memory profile dumped")},
      {&ann, 15000ms, Declined(tooSoon)},          {&ann, 20000ms, Shown("Memory profile dumped")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.count());
    clock.now = start + c.at;
    const bool dumps = c.want == Shown("Memory profile dumped");
    // Puts a known text in the profile's place before a refused dump, so that any write to the
    // file shows. The same text lies there when the next allowed dump runs and has to be replaced
    // by it.
    if (!dumps) std::ofstream(dir.path() / "memprof") << "the last profile";
    c.who->sender->Clear();
    c.who->player->Parse("memprof");
    EXPECT_EQ(c.who->sender->Texts(), std::vector<std::string>{c.want});
    if (dumps) {
      EXPECT_TRUE(FileContents(dir.path() / "memprof").starts_with("heap_v2/"));
    } else {
      EXPECT_EQ(FileContents(dir.path() / "memprof"), "the last profile");
    }
  }
}

#endif  // TARNHOLD_PROFILING

// A location passes a bystander over for every verb outside its
// OthersVerbs without calling it: for each such verb, a call would take
// nothing, buffer nothing and leave the world as it was.
TEST_F(PlayerTest, BystanderActsOnNoVerbOutsideItsOthersVerbs) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const command::Verbs* verbs = bob->OthersVerbs();
  ASSERT_NE(verbs, nullptr);
  // Process is called directly here, without Parse to take the lock of the place, so the test
  // takes it itself. The checks up to the unlock are EXPECTs, which go on after a failure, so the
  // lock is always given back.
  gate_->Lock();
  for (const char* line :
       {"look", "l", "exits", "north", "n", "get lamp", "drop lamp", "examine lamp", "weigh lamp",
        "junk lamp", "xyzzy", "take lamp", "x lamp", "get all", "take all", "drop all"}) {
    SCOPED_TRACE(line);
    // The command is Ann's but is handed to Bob, as a location would do with a bystander.
    command::Command cmd = command::New(ann.player, line);
    EXPECT_FALSE(verbs->Contains(cmd.Verb));
    EXPECT_FALSE(bob->Process(cmd));
    EXPECT_TRUE(cmd.responseForTesting().format.empty());
    EXPECT_TRUE(cmd.broadcastForTesting().format.empty());
    EXPECT_EQ(bob->Locate(), location::Ptr(gate_));
    // A handler that wants a further location locked would mark the command, and the whole command
    // would have to run again, so even that counts as acting.
    EXPECT_FALSE(cmd.LocksModified());
  }
  gate_->Unlock();
}

TEST_F(PlayerTest, Say) {
  // Cleaning removes bytes and then empty words. In "caf\xe9 \xff\xfe ok \xc3" the stray bytes go,
  // the second and last words vanish, and "caf ok" is left. Of "\x1b[2Jgone" only the escape byte
  // is dropped, so "[2Jgone" stays as plain text. The long literal is split into pieces because a
  // hex escape takes in all hex digits after it: "\x01b" would be read as one escape.
  struct {
    std::string line;
    std::string reply;
    std::string seen;  // empty: Bob sees nothing
  } cases[] = {
      {"SAY", "[RED]Was there anything in particular you wanted to say?", ""},
      {"say   Hello   World", "[YELLOW]You say: Hello World", "[CYAN]Ann says: Hello World"},
      {"' hello", "[YELLOW]You say: hello", "[CYAN]Ann says: hello"},
      {"'hello", "[RED]Eh?", ""},
      {"say 100% %s %d%%", "[YELLOW]You say: 100% %s %d%%", "[CYAN]Ann says: 100% %s %d%%"},
      {"say caf\xc3\xa9 \xe2\x98\x95", "[YELLOW]You say: caf\xc3\xa9 \xe2\x98\x95",
       "[CYAN]Ann says: caf\xc3\xa9 \xe2\x98\x95"},
      // Colour tags typed by the player are theirs to use.
      {"say [RED]alert", "[YELLOW]You say: [RED]alert", "[CYAN]Ann says: [RED]alert"},
      // Raw terminal sequences and broken UTF-8 never get through.
      {"say \x1b[2Jgone", "[YELLOW]You say: [2Jgone", "[CYAN]Ann says: [2Jgone"},
      // C0 controls, DEL and C1 controls between the letters.
      {"say a\x01"
       "b\x07"
       "c\x7f"
       "d\xc2\x80"
       "e\xc2\x9b"
       "f\xc2\x9f"
       "g",
       "[YELLOW]You say: abcdefg", "[CYAN]Ann says: abcdefg"},
      // A word left empty by the cleaning leaves no blank behind.
      {"say caf\xe9 \xff\xfe ok \xc3", "[YELLOW]You say: caf ok", "[CYAN]Ann says: caf ok"},
      {"say \x01 hi", "[YELLOW]You say: hi", "[CYAN]Ann says: hi"},
      {"say hi \x1b", "[YELLOW]You say: hi", "[CYAN]Ann says: hi"},
      {"say one \x07\x7f two \xc2\x9b three", "[YELLOW]You say: one two three",
       "[CYAN]Ann says: one two three"},
      {"say \x1b\x07", "[RED]Was there anything in particular you wanted to say?", ""},
      {"' \x7f \xc2\x9b", "[RED]Was there anything in particular you wanted to say?", ""},
  };
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  for (const auto& c : cases) {
    SCOPED_TRACE(format::Quote(c.line));
    Clear({ann, bob});
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.reply)});
    // The bystander's line starts with a newline because it arrives while a prompt is showing; the
    // speaker's own reply has none.
    EXPECT_EQ(bob.sender->Texts(),
              c.seen.empty() ? std::vector<std::string>{} : std::vector<std::string>{Seen(c.seen)});
  }
}

// The server's help for one test, taken away after it.
class InstalledHelp {
 public:
  // The book is one for the whole process and replaces whatever was installed before.
  explicit InstalledHelp(const std::string& jar) {
    std::istringstream in(jar);
    std::vector<recordjar::RecordPositions> positions;
    help::Install(help::Parse(recordjar::Read(in, positions).jar, positions).book);
  }
  // Leaves an empty book, not the earlier one, so two of these objects must not overlap.
  ~InstalledHelp() { help::Install(help::Book()); }
  InstalledHelp(const InstalledHelp&) = delete;
  InstalledHelp& operator=(const InstalledHelp&) = delete;
};

TEST_F(PlayerTest, Help) {
  const ProfileVerbsSetting off(false);
  const InstalledHelp installed(
      "Topic: look\nAliases: l\nGroup: looking\nSummary: Look about you\n\nSee it.\n%%\n"
      "Topic: memprof\nGroup: operator\nSummary: Dump memory\n\nA heap profile.\n%%\n");
  const std::string index =
      "[CYAN]What you can do (for more about one, type help and its name):\n"
      "[YELLOW]Looking[WHITE]\n  look, l  Look about you";
  const std::string page = "[CYAN]look, l\n[WHITE]See it.";
  // Only the first word after the verb picks a topic, so "? LOOK around" shows the page for look,
  // while a miss repeats all the words as typed with single blanks. A name that cleaning leaves
  // empty counts as none and gives the index. While the profiling verbs are off, memprof is absent
  // from the index and answers like an unknown topic.
  struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"help", index},
      {"COMMANDS", index},
      {"?", index},
      {"help \x1b\x07", index},
      {"help look", page},
      {"Help L", page},
      {"? LOOK around", page},
      {"help memprof", "[RED]There is no help on memprof."},
      {"help Xyzzy", "[RED]There is no help on Xyzzy."},
      {"help  Xyzzy   Plugh", "[RED]There is no help on Xyzzy Plugh."},
      {"help 100%s", "[RED]There is no help on 100%s."},
      // Typed control characters and broken UTF-8 never get through.
      {"help \x1b[2Jxy\x7fz\xc2\x9b\xff", "[RED]There is no help on [2Jxyz."},
      {"help \x1b l\x07", page},
  };
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  for (const auto& c : cases) {
    SCOPED_TRACE(format::Quote(c.line));
    Clear({ann, bob});
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.reply)});
    EXPECT_TRUE(bob.sender->Texts().empty());
  }

  // The operators' topics while their verbs are on.
  const ProfileVerbsSetting on(true);
  // The book is not installed anew, so the setting has to be read when help is asked for and not
  // when the book is built.
  Clear({ann});
  ann->Parse("help MEMPROF");
  EXPECT_EQ(ann.sender->Texts(),
            std::vector<std::string>{Shown("[CYAN]memprof\n[WHITE]A heap profile.")});
}

// Without topics every help is a word without help: the verb itself when
// nothing follows it.
TEST_F(PlayerTest, HelpWithoutTopics) {
  // Installed here so that the test does not depend on what ran before it. An empty book is also
  // what the other help test leaves behind, so there is nothing to restore.
  help::Install(help::Book());
  const Person ann = Enter("Ann");
  for (const auto& [line, reply] : std::vector<std::pair<std::string, std::string>>{
           {"help", "[RED]There is no help on help."},
           {"Commands", "[RED]There is no help on Commands."},
           {"?", "[RED]There is no help on ?."},
           {"help look", "[RED]There is no help on look."},
       }) {
    SCOPED_TRACE(line);
    Clear({ann});
    ann->Parse(line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(reply)});
  }
}

TEST_F(PlayerTest, ColourSwitchesTheConnection) {
  // The lines share one player and must stay in this order, as each starts from the setting the
  // line before it left. Switching off twice tells the connection twice. A wrong word changes
  // nothing, which the later plain "colour" confirms by still answering that it is on.
  struct {
    std::string line;
    std::string reply;
    std::vector<bool> switched;  // what the connection was told, in order
  } cases[] = {
      {"colour", "[GREEN]Colour is on.", {}},
      {"COLOUR OFF", "Colour is off.", {false}},
      {"colour", "Colour is off.", {}},
      {"Color Off", "Colour is off.", {false}},
      {"color on", "[GREEN]Colour is on.", {true}},
      {"colour purple", "[RED]Colour on or off?", {}},
      {"colour on off", "[RED]Colour on or off?", {}},
      {"colour", "[GREEN]Colour is on.", {}},
      {"colours off", "[RED]Eh?", {}},
  };
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  // Start hands the player's setting to its connection.
  EXPECT_EQ(ann.sender->colours, std::vector<bool>{true});
  EXPECT_EQ(bob.sender->colours, std::vector<bool>{true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Clear({ann, bob});
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.reply)});
    EXPECT_EQ(ann.sender->colours, c.switched);
    EXPECT_EQ(bob.sender->Texts(), std::vector<std::string>{});
    EXPECT_EQ(bob.sender->colours, std::vector<bool>{});
  }
  // Ann's switching back and forth must not touch Bob's setting.
  EXPECT_TRUE(bob->ColourOn());

  // Issued by another, it is not the bystander's to take.
  gate_->Lock();
  // Handed to Bob directly under the gate's lock, as the location would do. He has to decline and
  // leave the reply empty, or one player could switch another's colours.
  command::Command cmd = command::New(ann.player, "colour off");
  EXPECT_FALSE(bob->Process(cmd));
  EXPECT_TRUE(cmd.responseForTesting().format.empty());
  gate_->Unlock();
  EXPECT_TRUE(bob->ColourOn());
}

TEST_F(PlayerTest, ColourIsReadFromThePlayerRecord) {
  // The value is trimmed and put in capitals before it is compared, so " Off " switches off and
  // "maybe" is logged as "MAYBE". Leaving the property out is normal and logs nothing; a value of
  // blanks is present but matches neither word, so it is logged as "".
  struct {
    std::string value;  // empty: no such property
    bool on;
    std::string logged;
  } cases[] = {
      {"", true, ""},
      {"OFF", false, ""},
      {"off", false, ""},
      {" Off ", false, ""},
      {"ON", true, ""},
      {"maybe", true, "Property \"colour\" is neither ON nor OFF: \"MAYBE\". Defaulting to ON"},
      {"  ", true, "Property \"colour\" is neither ON nor OFF: \"\". Defaulting to ON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    recordjar::Record r{{"account", "colour-test"},
                        {"password", "hash"},
                        {"salt", "salt"},
                        {"created", "Sat, 01 Jan 2022 12:00:00 UTC"},
                        {"name", "Cid"},
                        {":data:", "A player."},
                        {"aliases", ""}};
    if (!c.value.empty()) r.Set("colour", c.value);
    log::CaptureForTesting logs;
    // Built by hand and not with NewPlayer, so that each case decides whether the property exists.
    // The player never enters the world, so one fixed account serves all cases.
    const auto p = std::make_shared<Player>();
    recordjar::Decoder d(r);
    p->Unmarshal(d);
    EXPECT_EQ(p->ColourOn(), c.on);
    EXPECT_EQ(logs.Lines(),
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
}

TEST_F(PlayerTest, SneezeIsSeenHereAndHeardEverywhereElse) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const Person cid = EnterHall("Cid");
  const Person dan = EnterHall("Dan");
  // The second case sneezes from the hall, so that nothing depends on the sneezer standing in the
  // start location.
  struct {
    Person sneezer;
    std::vector<Person> here;
    std::vector<Person> elsewhere;
  } cases[] = {{ann, {bob}, {cid, dan}}, {cid, {dan}, {ann, bob}}};
  for (const auto& c : cases) {
    const std::string name = c.sneezer->Name();
    SCOPED_TRACE(name);
    Clear({ann, bob, cid, dan});
    c.sneezer->Parse("sneeze");

    const std::vector<Sent> own = c.sneezer.sender->sends.all();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].text, Shown("You sneeze. Aaahhhccchhhooo!"));
    for (const auto& p : c.here) {
      EXPECT_EQ(p.sender->Texts(), std::vector<std::string>{Seen("You see " + name + " sneeze.")});
    }
    for (const auto& p : c.elsewhere) {
      const std::vector<Sent> heard = p.sender->sends.all();
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].text, Seen("You hear a loud sneeze."));
      // The recorder numbers sends across all connections, so the smaller number proves that the
      // distant players were sent to while the command was still running, not when its replies
      // went out.
      EXPECT_LT(heard[0].seq, own[0].seq) << "heard only after the sneezer's reply";
    }
  }
}

TEST_F(PlayerTest, TellReachesOnePlayerAnywhere) {
  constexpr std::string_view kWhomWhat = "[RED]Tell whom what?";
  // A reply to a successful tell spells the name as its bearer does, so "cId" becomes "Cid"; a
  // miss repeats what was typed. In "\x1b[2JCid" only the escape byte is removed and the remaining
  // "[2JCid" matches nobody. A name or text that cleaning leaves empty gets the same question as a
  // missing one.
  struct {
    std::string line;
    std::string reply;
    std::string toBob;  // empty: Bob gets nothing
    std::string toCid;  // empty: Cid gets nothing
  } cases[] = {
      // Bob stands here, Cid in the hall; the name in any case.
      {"tell Bob hello", "[YELLOW]You tell Bob: hello", "[CYAN]Ann tells you: hello", ""},
      {"TELL cid   Hello   World", "[YELLOW]You tell Cid: Hello World", "",
       "[CYAN]Ann tells you: Hello World"},
      {"tell cId 100% %s %d", "[YELLOW]You tell Cid: 100% %s %d", "",
       "[CYAN]Ann tells you: 100% %s %d"},
      // The text and the name are cleaned as speech is.
      {"tell cid \x1b[2Jgone \x07\xc2\x9b now", "[YELLOW]You tell Cid: [2Jgone now", "",
       "[CYAN]Ann tells you: [2Jgone now"},
      {"tell zed hi", "[RED]There is nobody called zed in the game.", "", ""},
      {"tell \x1b[2JCid hi", "[RED]There is nobody called [2JCid in the game.", "", ""},
      {"tell %s hi", "[RED]There is nobody called %s in the game.", "", ""},
      // Telling oneself: both lines, as one reply.
      {"tell ANN note to self",
       "[YELLOW]You tell Ann: note to self[WHITE]\n[CYAN]Ann tells you: note to self", "", ""},
      {"tell", std::string(kWhomWhat), "", ""},
      {"tell cid", std::string(kWhomWhat), "", ""},
      {"tell cid \x1b\x07 \x7f", std::string(kWhomWhat), "", ""},
      {"tell \x01\x02 hi", std::string(kWhomWhat), "", ""},
  };
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const Person cid = EnterHall("Cid");
  for (const auto& c : cases) {
    SCOPED_TRACE(format::Quote(c.line));
    Clear({ann, bob, cid});
    ann->Parse(c.line);
    const std::vector<Sent> own = ann.sender->sends.all();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].text, Shown(c.reply));
    for (const auto& [p, want] : {std::pair{bob, c.toBob}, std::pair{cid, c.toCid}}) {
      SCOPED_TRACE(p->Name());
      const std::vector<Sent> got = p.sender->sends.all();
      if (want.empty()) {
        // gtest evaluates the streamed part only when the check has failed, that is when there is
        // an element, so front() is never called on an empty vector.
        EXPECT_TRUE(got.empty()) << got.front().text;
        continue;
      }
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].text, Seen(want));
      // Heard at once, as a sneeze is, before the teller's own reply.
      EXPECT_LT(got[0].seq, own[0].seq);
    }
  }
  // One who has left the game is told of no more.
  cid->Parse("quit");
  // Clearing also discards what Cid's quit sent, so anything found on the old connection below
  // must have come from the tell.
  Clear({ann, cid});
  ann->Parse("tell cid hi");
  EXPECT_EQ(ann.sender->Texts(),
            std::vector<std::string>{Shown("[RED]There is nobody called cid in the game.")});
  EXPECT_TRUE(cid.sender->Texts().empty());
}

// Names need not be unique: a tell reaches everyone who bears the name.
TEST_F(PlayerTest, TellReachesEveryoneOfTheName) {
  const Person ann = Enter("Ann");
  const Person cid = Enter("Cid");
  const Person cid2 = EnterHall("CID");
  const Person ann2 = EnterHall("ann");
  Clear({ann, cid, cid2, ann2});
  ann->Parse("tell cid hi");
  // The reply names only one of the two bearers, and either spelling is accepted because the order
  // of the player list is not fixed.
  EXPECT_THAT(ann.sender->Texts(),
              ::testing::ElementsAre(::testing::AnyOf(Shown("[YELLOW]You tell Cid: hi"),
                                                      Shown("[YELLOW]You tell CID: hi"))));
  for (const auto& p : {cid, cid2}) {
    EXPECT_EQ(p.sender->Texts(), std::vector<std::string>{Seen("[CYAN]Ann tells you: hi")});
  }
  EXPECT_TRUE(ann2.sender->Texts().empty());

  // Telling one's own name: the teller once, as one reply, the namesake as
  // anyone else.
  Clear({ann, cid, cid2, ann2});
  // Ann's two lines have to come as one send. Had she been treated as an ordinary receiver, a
  // separate message would have reached her connection as well.
  ann->Parse("tell ann hi");
  EXPECT_EQ(
      ann.sender->Texts(),
      std::vector<std::string>{Shown("[YELLOW]You tell Ann: hi[WHITE]\n[CYAN]Ann tells you: hi")});
  EXPECT_EQ(ann2.sender->Texts(), std::vector<std::string>{Seen("[CYAN]Ann tells you: hi")});
}

// Tells between two places while a third player walks between them and
// tells too: each tell arrives once, and nothing deadlocks.
TEST_F(PlayerTest, TellsAcrossPlacesAtTheSameMoment) {
  const Person ann = Enter("Ann");
  const Person cid = EnterHall("Cid");
  const Person bob = Enter("Bob");
  Clear({ann, bob, cid});

  // Each thread meets the others at the barrier before each round, so the commands overlap in
  // every round and not just at the start.
  constexpr int kRounds = 200;
  std::barrier together(3);
  const auto run = [&together](const Person& p, std::vector<std::string> lines) {
    for (int i = 0; i < kRounds; ++i) {
      together.arrive_and_wait();
      for (const auto& line : lines) p->Parse(line);
    }
  };
  std::promise<void> finished;
  // Threads that are deadlocked can never be joined, so the only way to fail is to end the process
  // from a thread that takes none of the locks. The future is moved into the thread, which wakes
  // as soon as the promise is set.
  std::thread watchdog([done = finished.get_future()] {
    if (done.wait_for(60s) != std::future_status::ready) {
      std::fputs("tells did not complete: deadlock\n", stderr);
      std::abort();
    }
  });
  std::thread a(run, ann, std::vector<std::string>{"tell cid from ann"});
  std::thread c(run, cid, std::vector<std::string>{"tell ANN from cid"});
  // Bob is back in the gate at the end of each round, so he tells from the hall every time and
  // crosses between the places while the other two tell across them.
  std::thread b(run, bob, std::vector<std::string>{"north", "tell ann from bob", "south"});
  a.join();
  c.join();
  b.join();
  // Set only after all three joins, so the watchdog covers the whole run and then ends at once
  // instead of waiting out its minute.
  finished.set_value();
  watchdog.join();

  // Compares whole messages, because the connections also hold the teller's own replies and the
  // lines about Bob coming and going. An exact count catches both a lost tell and a doubled one.
  const auto count = [](const Person& p, std::string_view text) {
    const std::vector<std::string> texts = p.sender->Texts();
    return std::count(texts.begin(), texts.end(), Seen(text));
  };
  EXPECT_EQ(count(ann, "[CYAN]Cid tells you: from cid"), kRounds);
  EXPECT_EQ(count(ann, "[CYAN]Bob tells you: from bob"), kRounds);
  EXPECT_EQ(count(cid, "[CYAN]Ann tells you: from ann"), kRounds);
}

TEST_F(PlayerTest, EmoteIsSeenByAllHere) {
  constexpr std::string_view kWhat = "[RED]Emote what?";
  // The issuer's name is put before the cleaned text, and both sides get the same sentence; only
  // the bystander's carries the leading newline. Blanks before the colon or after it make no
  // difference, and a text that cleaning leaves empty asks the question without showing anyone
  // anything.
  struct {
    std::string line;
    std::string reply;
    std::string seen;  // empty: Bob sees nothing
  } cases[] = {
      {"emote waves.", "Ann waves.", "Ann waves."},
      {"EMOTE  grins   widely", "Ann grins widely", "Ann grins widely"},
      {":waves.", "Ann waves.", "Ann waves."},
      {": waves.", "Ann waves.", "Ann waves."},
      {"  :bows to [RED]Bob", "Ann bows to [RED]Bob", "Ann bows to [RED]Bob"},
      {":épée en main", "Ann épée en main", "Ann épée en main"},
      {":100% %s", "Ann 100% %s", "Ann 100% %s"},
      {"emote \x1b[2Jgrins \x07\xc2\x9b", "Ann [2Jgrins", "Ann [2Jgrins"},
      {"emote", std::string(kWhat), ""},
      {":", std::string(kWhat), ""},
      {" : ", std::string(kWhat), ""},
      {":\x1b", std::string(kWhat), ""},
      {"emote \x01 \x7f", std::string(kWhat), ""},
      // Only the colon has a form without the blank.
      {"emotewaves", "[RED]Eh?", ""},
  };
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const Person cid = EnterHall("Cid");
  for (const auto& c : cases) {
    SCOPED_TRACE(format::Quote(c.line));
    Clear({ann, bob, cid});
    ann->Parse(c.line);
    EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(c.reply)});
    EXPECT_EQ(bob.sender->Texts(),
              c.seen.empty() ? std::vector<std::string>{} : std::vector<std::string>{Seen(c.seen)});
    // Cid stands in the hall, so an emote must stop at the place where it is made.
    EXPECT_TRUE(cid.sender->Texts().empty());
  }
}

// A crowd sees an emote as it hears speech.
TEST_F(PlayerTest, EmoteAndSayAreSeenInACrowd) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  // Twelve things and two players make fourteen. The check below confirms that this is a crowd,
  // without which the test would prove nothing.
  for (int i = 1; i <= 12; ++i) gate_->Add(Object("T" + std::to_string(i)));
  ASSERT_TRUE(gate_->Crowded());
  for (const auto& [line, seen] :
       {std::pair{":waves", "Ann waves"}, std::pair{"say hi", "[CYAN]Ann says: hi"}}) {
    SCOPED_TRACE(line);
    Clear({ann, bob});
    ann->Parse(line);
    EXPECT_EQ(bob.sender->Texts(), std::vector<std::string>{Seen(seen)});
  }
}

TEST_F(PlayerTest, QuitDropsWhatIsCarriedAndLeaves) {
  const log::CaptureForTesting logged;
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const auto lamp = NewItem("a lamp", "LAMP");
  const auto pen = NewItem("a pen", "PEN BIRO");
  // Neither can be dropped: the pebble handles no commands, the coin has no
  // alias to be named by.
  const auto pebble = Object("a pebble");
  const auto coin = NewItem("a coin", "");
  // The two things that cannot be dropped are mixed in between the others, so a quit that stopped
  // at the first failure would leave the pen behind.
  for (const thing::Ptr& t : thing::Things{lamp, pebble, pen, coin}) ann->Add(t);
  Clear({ann, bob});

  ann->Parse("quit");
  // Other log lines may be captured too, so only the presence of this one is checked, in the
  // spelling the code logs.
  EXPECT_THAT(logged.Lines(), ::testing::Contains("Ann is quiting"));
  EXPECT_TRUE(ann->IsQuitting());
  // Failed drops leave no trace here: neither the pebble nor the coin is mentioned. The drops that
  // worked come as one reply, joined as the replies of a single command are.
  EXPECT_EQ(ann.sender->Texts(),
            std::vector<std::string>{Shown("You drop a lamp.[WHITE]\nYou drop a pen.")});
  EXPECT_EQ(bob.sender->Texts(),
            std::vector<std::string>{
                Seen("You see Ann drop a lamp.[WHITE]\nYou see Ann drop a pen.[WHITE]\n"
                     "Ann gives a strangled cry of 'Bye Bye', and then slowly fades away and is "
                     "gone.")});
  EXPECT_EQ(ann->Locate(), nullptr);
  EXPECT_FALSE(gate_->Contains(ann.player));
  EXPECT_TRUE(gate_->Contains(lamp));
  EXPECT_TRUE(gate_->Contains(pen));
  // What could not be dropped stays with the player after leaving, in its old order.
  EXPECT_EQ(ann->List(), (thing::Things{pebble, coin}));
  EXPECT_EQ(PlayerList().Length(), 1);

  Clear({ann, bob});
  // The same player object can come back after quitting: Start clears the quitting mark, puts it
  // in the gate again and rejoins it to the player list.
  ann->Start(ann.sender);
  EXPECT_FALSE(ann->IsQuitting());
  ASSERT_NE(ann->Locate(), nullptr);
  EXPECT_TRUE(ann->Locate()->IsAlso(*gate_));
  EXPECT_EQ(PlayerList().Length(), 2);
  EXPECT_EQ(ann.sender->Texts().size(), 1u);
  EXPECT_EQ(bob.sender->Texts(),
            std::vector<std::string>{
                Seen("There is a puff of smoke and Ann appears spluttering and coughing.")});
}

TEST_F(PlayerTest, QuitInACrowdIsSilentButStillDrops) {
  // Counted with Ann still there and her things already dropped.
  struct {
    // Six things, one dropped scroll, Ann and Bob make nine, so the cry is heard. Seven with one
    // dropped, or eight with none, make ten and silence it. This is the same limit as for the
    // smoke on entering.
    int things;
    int carried;
    bool cry;
  } cases[] = {{6, 1, true}, {7, 1, false}, {8, 0, false}, {9, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.things) + " lying, " + std::to_string(c.carried) + " carried");
    const Person ann = Enter("Ann");
    const Person bob = Enter("Bob");
    for (int i = 0; i < c.things; ++i) gate_->Add(Object("a stone"));
    std::vector<std::string> seen;
    for (int i = 1; i <= c.carried; ++i) {
      const std::string name = "a scroll " + std::to_string(i);
      // A separate alias for each scroll lets each drop name exactly one of them.
      ann->Add(NewItem(name, "SCROLL" + std::to_string(i)));
      // Drops are expected in every case, since a crowd silences only the parting cry.
      seen.push_back("You see Ann drop " + name + ".");
    }
    if (c.cry) {
      seen.push_back(
          "Ann gives a strangled cry of 'Bye Bye', and then slowly fades away and is gone.");
    }
    Clear({ann, bob});

    ann->Parse("QUIT");
    std::string joined;
    // Everything Bob sees comes in one message, with the separator before each part but the first.
    // With nothing to see, as with eight things and none carried, there must be no message at all,
    // not an empty one.
    for (const auto& s : seen) joined += (joined.empty() ? "" : "[WHITE]\n") + s;
    EXPECT_EQ(bob.sender->Texts(),
              joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{Seen(joined)});
    EXPECT_EQ(ann->Length(), 0);
    // The 1 is Bob, who stays. For the first case that gives 1 + 6 + 1 = 8.
    EXPECT_EQ(gate_->Length(), 1 + c.things + c.carried);
    EXPECT_EQ(ann->Locate(), nullptr);
    Reset();
  }
}

TEST_F(PlayerTest, PlayerListIsKeyedByAccount) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  // Asks through Bob, whose list leaves himself out but counts him in the total. So "  Ann" stands
  // with a total of 2, and once Ann is gone he is told that he is alone.
  const auto who = [&bob] {
    bob.sender->Clear();
    bob->Parse("who");
    return bob.sender->Texts();
  };

  const Person impostor = NewPlayer("Impostor", ann->account());
  // Another name does not help: the account is already taken by Ann, so the add is refused and the
  // list stays as it was.
  const Error err = PlayerList().Add(impostor.player);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "Player already logged in: " + ann->account());
  EXPECT_EQ(PlayerList().Length(), 2);
  EXPECT_EQ(who(), std::vector<std::string>{Shown("  Ann\n\nTOTAL PLAYERS: 2")});

  // The ghost has an account of its own and was never added, so removing it must change nothing.
  PlayerList().Remove(*NewPlayer("Ghost").player);
  EXPECT_EQ(PlayerList().Length(), 2);
  EXPECT_EQ(who(), std::vector<std::string>{Shown("  Ann\n\nTOTAL PLAYERS: 2")});

  // Removal goes by account, whichever player holds it.
  PlayerList().Remove(*impostor.player);
  EXPECT_EQ(who(), std::vector<std::string>{Shown(kAlone)});
  // The account is free again after the removal, so the same player can be added a second time.
  EXPECT_TRUE(PlayerList().Add(ann.player).ok());
  EXPECT_EQ(PlayerList().Length(), 2);
}

TEST_F(PlayerTest, PlayerListBroadcastSkipsEveryoneOmitted) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const Person cid = EnterHall("Cid");
  const Person dan = EnterHall("Dan");
  gate_->Add(Object("a bench"));

  // Sent finished, so that the connection formats nothing more; without
  // values nothing is formatted at all.
  struct {
    // With a value to fill in, the text is formatted and "100%%" becomes "100%". Without values it
    // is passed on as it stands, and both percent signs remain.
    std::string format;
    format::Values any;
    std::string want;
  } cases[] = {
      {"[GREEN]News for %s: 100%% true", {"all"}, "[GREEN]News for all: 100% true"},
      {"[GREEN]News: 100%% true", {}, "[GREEN]News: 100%% true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Clear({ann, bob, cid, dan});
    gate_->Lock();
    // A copy taken under the lock, which is released before the broadcast. It also holds the
    // bench, so the list of those left out may contain things that are not players.
    thing::Things omit = gate_->List();
    gate_->Unlock();
    PlayerList().Broadcast(std::move(omit), c.format, c.any);

    for (const Person& p : {cid, dan}) {
      SCOPED_TRACE(p->Name());
      const std::vector<Sent> got = p.sender->sends.all();
      ASSERT_EQ(got.size(), 1u);
      // Checks the format handed to Send, not the displayed text. It is already colourised and
      // begins with the newline, and it comes with no values, so a percent sign in it cannot be
      // taken for a placeholder.
      EXPECT_EQ(got[0].format, Seen(c.want));
      EXPECT_EQ(got[0].values, 0u);
    }
    EXPECT_TRUE(ann.sender->sends.all().empty());
    EXPECT_TRUE(bob.sender->sends.all().empty());
  }
}

TEST_F(PlayerTest, WhoAloneBroadcastsNothing) {
  const Person ann = Enter("Ann");
  // Records what the location shows to those standing in it. It is no player, so Ann still counts
  // as alone while anything broadcast to the gate would be noticed.
  const auto watcher =
      Make<RecordingIssuer>({{"name", "a watcher"}, {":data:", "Watching."}, {"aliases", ""}});
  gate_->Add(watcher);
  ann.sender->Clear();

  ann->Parse("who");
  EXPECT_EQ(ann.sender->Texts(), std::vector<std::string>{Shown(kAlone)});
  EXPECT_TRUE(watcher->received.empty());
}

TEST_F(PlayerTest, WhoListsTheOthersAndIsSeenHere) {
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  const Person cid = EnterHall("Cid");
  // Words after the verb are ignored, whatever they are.
  for (const char* line : {"who", "WHO ME", "Who is there"}) {
    SCOPED_TRACE(line);
    Clear({ann, bob, cid});
    ann->Parse(line);

    const std::vector<std::string> got = ann.sender->Texts();
    ASSERT_EQ(got.size(), 1u);
    // Ann is part of the total although her own list leaves her out. The ending is cut off before
    // the names are compared, because their order is not fixed and both orders have to be
    // accepted.
    constexpr std::string_view kTotal = "\nTOTAL PLAYERS: 3";
    ASSERT_THAT(got[0], ::testing::EndsWith(kTotal));
    const std::string listing = got[0].substr(0, got[0].size() - kTotal.size());
    EXPECT_THAT(listing, ::testing::AnyOf("  Bob\n  Cid\n", "  Cid\n  Bob\n"));
    // Only those in the same place see her concentrate; Cid is on the list but stands in the hall.
    EXPECT_EQ(bob.sender->Texts(), std::vector<std::string>{Seen("You see Ann concentrate.")});
    EXPECT_TRUE(cid.sender->Texts().empty());
  }
}

TEST_F(PlayerTest, MoveShowsTheNewPlaceOnce) {
  const Person cid = EnterHall("Cid");
  const Person ann = Enter("Ann");
  const Person bob = Enter("Bob");
  Clear({ann, bob, cid});

  ann->Parse("North");
  // Exactly one message for Ann: the look at the new place. She gets neither the leaving line nor
  // the arriving line, which go to Bob in the old place and to Cid in the new one.
  EXPECT_EQ(ann.sender->Texts(),
            std::vector<std::string>{
                Shown(Look("Hall", "A long hall.", "[GREEN]You can see Cid here.\n", kHallExits))});
  EXPECT_EQ(bob.sender->Texts(), std::vector<std::string>{Seen("[YELLOW]You see Ann go North.")});
  EXPECT_EQ(cid.sender->Texts(), std::vector<std::string>{Seen("[YELLOW]You see Ann walk in.")});
  ASSERT_NE(ann->Locate(), nullptr);
  EXPECT_TRUE(ann->Locate()->IsAlso(*hall_));
  EXPECT_TRUE(hall_->Contains(ann.player));
  EXPECT_FALSE(gate_->Contains(ann.player));
}

TEST_F(PlayerTest, OppositeMovesAtTheSameMomentBothComplete) {
  const Person ann = Enter("Ann");
  const Person bob = EnterHall("Bob");
  Clear({ann, bob});

  // Has to be even, as the checks after the joins expect both players back where they began.
  constexpr int kRounds = 300;
  std::barrier together(2);
  // Each move involves both places. Two players crossing in opposite directions would block each
  // other for good if each held one location and waited for the other, and the barrier makes them
  // set off together in every round.
  const auto walk = [&together](const Person& p, const char* first, const char* second) {
    for (int i = 0; i < kRounds; ++i) {
      together.arrive_and_wait();
      p->Parse(i % 2 == 0 ? first : second);
    }
  };
  std::promise<void> finished;
  // Ends the process after a minute, since neither join below would return if the two walkers were
  // stuck.
  std::thread watchdog([done = finished.get_future()] {
    if (done.wait_for(60s) != std::future_status::ready) {
      std::fputs("opposite moves did not complete: deadlock\n", stderr);
      std::abort();
    }
  });
  std::thread a(walk, ann, "north", "south");
  std::thread b(walk, bob, "south", "north");
  a.join();
  b.join();
  finished.set_value();
  watchdog.join();

  // An even number of moves brings each back to where it began.
  EXPECT_TRUE(gate_->Contains(ann.player));
  EXPECT_FALSE(hall_->Contains(ann.player));
  EXPECT_TRUE(hall_->Contains(bob.player));
  EXPECT_FALSE(gate_->Contains(bob.player));
  ASSERT_NE(ann->Locate(), nullptr);
  ASSERT_NE(bob->Locate(), nullptr);
  EXPECT_TRUE(ann->Locate()->IsAlso(*gate_));
  EXPECT_TRUE(bob->Locate()->IsAlso(*hall_));

  // Every move answered with exactly one look at the place arrived at; the
  // rest is what each saw of the other.
  const std::string atHall = Shown("[CYAN]Hall\n[WHITE]A long hall.\n");
  // Only the start of a look is compared. Whether the other player is listed in it depends on how
  // the two threads happened to meet.
  const std::string atGate = Shown("[CYAN]Gate\n[WHITE]A windy gate.\n");
  for (const auto& [p, firstPlace, secondPlace] :
       {std::tuple{ann, atHall, atGate}, std::tuple{bob, atGate, atHall}}) {
    SCOPED_TRACE(p->Name());
    std::vector<std::string> looks;
    for (const auto& text : p.sender->Texts()) {
      // What others do arrives with a leading newline and replies do not, which separates the
      // looks from the lines about the other walker. An empty message would be kept as well and so
      // upset the count.
      if (text.empty() || text.front() != '\n') looks.push_back(text);
    }
    // An ASSERT because the loop below indexes by round and would run past the end of a shorter
    // vector.
    ASSERT_EQ(looks.size(), static_cast<std::size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
      // Ann's first move takes her to the hall and Bob's takes him to the gate. The even rounds
      // therefore show the first place and the odd rounds the second, in the order the moves were
      // made.
      EXPECT_THAT(looks[i], ::testing::StartsWith(i % 2 == 0 ? firstPlace : secondPlace)) << i;
    }
  }
}

}  // namespace
}  // namespace tarnhold::player
