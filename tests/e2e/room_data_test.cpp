// Room data for telnet mappers over TCP: a client that agrees to GMCP gets
// Room.Info after the text of every look (entering the game, LOOK, each
// move), with the UIDs the server gave the world's places; its own GMCP
// messages are passed over; a bystander gets none; a client that refuses
// GMCP, says nothing of it or meets a server without negotiation sees the
// same bytes as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/accounts.h"
#include "e2e/game.h"
#include "e2e/server.h"
#include "support/telnet_bytes.h"

namespace tarnhold::e2e {
namespace {

using namespace telnet_bytes;
using testing::HasSubstr;

// A corner of a market town, as the bundled world is written: a start
// place, two-way and one-way exits, up and down, a name with colour tags, a
// quote and a letter beyond ASCII. The places are loaded first, in this
// order, so their UIDs are 1 to 4.
constexpr std::string_view kTown =
    R"(// The square, the hall with its gallery, and the lane.
    Type: start
     Ref: SQUARE
    Name: Market Square
   Exits: N:HALL E:LANE

Cobbles worn smooth by carts and boots.
%%
    Type: basic
     Ref: HALL
    Name: Moot Hall
   Exits: S:SQUARE U:GALLERY

A long timbered hall.
%%
    Type: basic
     Ref: GALLERY
    Name: [BROWN]Hall Gallery
   Exits: D:HALL

Pigeons on the beams.
%%
    Type: basic
     Ref: LANE
    Name: Tanners' "Lane" by the Tarn — Café
   Exits: W:SQUARE NE:GALLERY

A narrow lane that smells of the tannery.
%%
)";

const std::string kOffers = DO + BINARY + WILL + EOR + DO + NAWS + WILL + GMCP;

const Account kWren{"wren@harbour.example", "reeds by the water", "Wren"};
const Account kRook{"rook@harbour.example", "the old elm tree", "Rook"};

ServerOptions options(bool negotiate) {
  ServerOptions o;
  if (negotiate) o.config["telnet.negotiate"] = "on";
  o.files["world.trj"] = std::string(kTown);
  AddPlayers(o, {kWren, kRook});
  return o;
}

struct place {
  std::string name;
  std::string description;
  std::vector<std::string> things;
  std::string exits;
  std::string roomInfo;  // the JSON of its Room.Info
};

place square(std::vector<std::string> things = {}) {
  return {"Market Square", "Cobbles worn smooth by carts and boots.", std::move(things),
          ExitsLine({"North", "East"}),
          R"({"num":1,"name":"Market Square","exits":{"n":2,"e":4}})"};
}
const place kHall{"Moot Hall",
                  "A long timbered hall.",
                  {},
                  ExitsLine({"South", "Up"}),
                  R"({"num":2,"name":"Moot Hall","exits":{"s":1,"u":3}})"};
const place kGallery{"[BROWN]Hall Gallery",
                     "Pigeons on the beams.",
                     {},
                     ExitsLine({"Down"}),
                     R"({"num":3,"name":"Hall Gallery","exits":{"d":2}})"};
const place kLane{"Tanners' \"Lane\" by the Tarn — Café",
                  "A narrow lane that smells of the tannery.",
                  {},
                  ExitsLine({"Northeast", "West"}),
                  R"({"num":4,"name":"Tanners' \"Lane\" by the Tarn — Café",)"
                  R"("exits":{"ne":3,"w":1}})"};

std::string lookText(const place& p) {
  return Wire(Look(p.name, p.description, p.things, p.exits));
}
std::string roomInfo(const place& p) { return SB + GMCP + "Room.Info " + p.roomInfo + SE; }

// Logs in on a negotiating connection that sends `answers` to the offers
// (end-of-record agreed among them); returns at the menu.
Connection logIn(int port, const Account& a, const std::string& answers) {
  Connection c(port);
  EXPECT_EQ(Printable(c.ReadUntil(kOffers)), Printable(kOffers));
  (void)c.ReadUntil(GA);
  c.Send(answers + a.id + "\r\n");
  EXPECT_THAT(c.ReadUntil(EOR_MARK), HasSubstr(Wire(kPasswordQuestion).substr(5)));
  c.Send(DO + ECHO + a.password + "\r\n");
  EXPECT_EQ(Printable(c.ReadUntil(EOR_MARK)),
            Printable(WONT + ECHO + "\r\n" + Greeting(a.name) + EOR_MARK));
  c.Send(DONT + ECHO);
  return c;
}

const std::string kAgree = DO + EOR + DO + GMCP;
// What Mudlet sends once GMCP is on.
const std::string kHello = SB + GMCP + R"(Core.Hello {"client":"Mudlet","version":"4.17.2"})" + SE +
                           SB + GMCP + R"(Core.Supports.Set ["Room 1","Char 1"])" + SE;

TEST(RoomData, GmcpClientGetsRoomInfoAfterEveryLook) {
  Server server(options(true));
  ASSERT_TRUE(server.started());
  Connection c = logIn(server.port(), kWren, kAgree + kHello);

  struct {
    std::string line;
    place at;
  } walk[] = {
      {"1", square()}, {"look", square()},  {"n", kHall}, {"u", kGallery},  {"LOOK", kGallery},
      {"d", kHall},    {"south", square()}, {"e", kLane}, {"ne", kGallery},
  };
  for (const auto& w : walk) {
    SCOPED_TRACE(w.line);
    c.Send(w.line + "\r\n");
    EXPECT_EQ(Printable(c.ReadUntil(SE)), Printable(lookText(w.at) + EOR_MARK + roomInfo(w.at)));
  }
  // Nothing but looks bring room data: not a failed move, nor the exits.
  for (const std::string line : {"w", "exits", "say hello"}) {
    SCOPED_TRACE(line);
    c.Send(line + "\r\n");
    EXPECT_THAT(c.ReadUntil(EOR_MARK), testing::Not(HasSubstr(SB)));
  }
  c.Send("d\r\nlook\r\n");
  EXPECT_EQ(Printable(c.ReadUntil(SE)), Printable(lookText(kHall) + EOR_MARK + roomInfo(kHall)));
  EXPECT_EQ(Printable(c.ReadUntil(SE)), Printable(lookText(kHall) + EOR_MARK + roomInfo(kHall)));
  EXPECT_EQ(Printable(c.ReadAvailable(200ms)), "");
}

TEST(RoomData, OnlyTheLookerGetsRoomInfo) {
  Server server(options(true));
  ASSERT_TRUE(server.started());
  Connection wren = logIn(server.port(), kWren, kAgree);
  wren.Send("1\r\n");
  EXPECT_EQ(Printable(wren.ReadUntil(SE)),
            Printable(lookText(square()) + EOR_MARK + roomInfo(square())));
  Connection rook = logIn(server.port(), kRook, kAgree);
  rook.Send("1\r\n");
  EXPECT_EQ(Printable(rook.ReadUntil(SE)),
            Printable(lookText(square({"Wren"})) + EOR_MARK + roomInfo(square())));
  // Wren sees Rook arrive, look and leave, with no room data of theirs.
  EXPECT_EQ(Printable(wren.ReadUntil(EOR_MARK)),
            Printable(Bystander("There is a puff of smoke and Rook appears spluttering and "
                                "coughing.") +
                      EOR_MARK));
  rook.Send("look\r\nn\r\n");
  EXPECT_EQ(Printable(rook.ReadUntil(SE)),
            Printable(lookText(square({"Wren"})) + EOR_MARK + roomInfo(square())));
  EXPECT_EQ(Printable(rook.ReadUntil(SE)), Printable(lookText(kHall) + EOR_MARK + roomInfo(kHall)));
  EXPECT_EQ(Printable(wren.ReadUntil(EOR_MARK)),
            Printable(Bystander("[YELLOW]You see Rook go North.") + EOR_MARK));
  EXPECT_EQ(Printable(wren.ReadAvailable(200ms)), "");
}

// A client that takes no GMCP gets every look as before, byte for byte.
TEST(RoomData, ClientWithoutGmcpSeesTheSameBytes) {
  struct {
    std::string name;
    bool negotiate;
    std::string answers;  // sent before the account ID
    std::string promptEnd;
  } cases[] = {
      {"refuses GMCP", true, DO + EOR + DONT + GMCP, EOR_MARK},
      {"refuses GMCP and sends a hello anyway", true, DO + EOR + DONT + GMCP + kHello, EOR_MARK},
      {"says nothing of GMCP", true, "", GA},
      {"agrees to GMCP, then refuses it", true, DO + EOR + DO + GMCP + DONT + GMCP + kHello,
       EOR_MARK},
      {"asks for GMCP of a server without negotiation", false, DO + GMCP + kHello, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(options(c.negotiate));
    ASSERT_TRUE(server.started());
    Connection conn(server.port());
    if (c.negotiate) {
      EXPECT_EQ(Printable(conn.ReadUntil(kOffers)), Printable(kOffers));
    }
    // The welcome comes before any answer: its prompt ends with go-ahead.
    (void)conn.ReadUntil(std::string(kWirePrompt) + (c.negotiate ? GA : ""));
    conn.Send(c.answers + kWren.id + "\r\n");
    (void)conn.ReadUntil(std::string(kWirePrompt) + c.promptEnd);
    conn.Send((c.negotiate ? DO + ECHO : "") + kWren.password + "\r\n");
    EXPECT_THAT(conn.ReadUntil(std::string(kWirePrompt) + c.promptEnd),
                HasSubstr(Greeting(kWren.name).substr(5)));
    if (c.negotiate) conn.Send(DONT + ECHO);
    for (const auto& [line, at] : {std::pair{"1", square()}, std::pair{"look", square()},
                                   std::pair{"n", kHall}, std::pair{"u", kGallery}}) {
      SCOPED_TRACE(line);
      conn.Send(std::string(line) + "\r\n");
      const std::string want = lookText(at) + c.promptEnd;
      EXPECT_EQ(Printable(conn.ReadUntil(want)), Printable(want));
    }
    EXPECT_EQ(Printable(conn.ReadAvailable(200ms)), "");
  }
}

}  // namespace
}  // namespace tarnhold::e2e
