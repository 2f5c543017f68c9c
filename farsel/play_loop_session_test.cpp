// The play loop in a session: the game as station 0 on a network hub with a scripted second player as
// station 1, both in one process. The start-of-level wait with and without an answer, the state records
// going out every fourth tick and moving the other player's tank, shots and taunts travelling in the
// records, the respawn of a destroyed tank, and the heavy weapons of game types 6 and 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "farsel/level_loop.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/play_loop.h"
#include "farsel/startup.h"
#include "farsel/testing/stations.h"
#include "farsel/testing/stroke_reference.h"
#include "farsel/testing/view_machine.h"
#include "farsel/weapons.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "platform/link/testing/net_hub.h"
#include "platform/link/testing/null_modem_pair.h"
#include "farsel/serial_link.h"
#include "farsel/weapons.h"

namespace farsel {
namespace play_loop_session_test {

using testing::expect_clean_run;
using testing::played_rows;
using testing::run_with_game;
using testing::Station;

constexpr uint64_t kTick = testing::kBiosTick;

pc::Machine& machine() { return pc::Machine::current(); }
uint64_t tick_now() { return machine().clock().now() / kTick; }

// One packet the hub carried: when, from which station's handle, its tag letter.
struct Sent {
  uint64_t tick;
  int handle;
  char tag;
};
std::vector<Sent> sent(const pc::link::NetHub& hub) {
  std::vector<Sent> out;
  std::istringstream lines(hub.transcript());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string word, what, len_word;
    Sent s{};
    int length = 0;
    std::string first;
    in >> word >> s.tick >> what;
    if (what != "send") continue;
    in >> s.handle >> len_word >> length >> first;
    s.tag = char(std::stoul(first, nullptr, 16));
    out.push_back(s);
  }
  return out;
}

// The game (the program's own session, station 0, "ANN") and a second player ("BOB", station 1) on one
// hub. The second player acts at every tick through `script`, run with its session bound. Going, it
// closes both, ends the session game and takes the game's handlers out.
class TwoPlayers {
 public:
  TwoPlayers() : hub_(machine().clock()) {
    session_state = SessionState{};
    join(session_state, "ANN", 0);
    join(peer.session, "BOB", 1);
    next();
  }
  ~TwoPlayers() {
    machine().clock().cancel(event_);
    net_close();
    peer.as([] { net_close(); });
    session_state = SessionState{};
    // Closing waits a few ticks: the tick handler goes last.
    net_game_type = net_active = 0;
    remove_handlers();
  }
  TwoPlayers(const TwoPlayers&) = delete;
  TwoPlayers& operator=(const TwoPlayers&) = delete;

  const pc::link::NetHub& hub() const { return hub_; }
  // The packets the game sent, by tag.
  std::vector<Sent> game_sent(char tag) const {
    std::vector<Sent> out;
    for (const Sent& s : sent(hub_))
      if (s.handle == 1 && s.tag == tag) out.push_back(s);
    return out;
  }

  Station peer;
  std::function<void()> script;

 private:
  void join(SessionState& s, const char* name, int station) {
    testing::configure('N', 0, 0, name);
    s.net = hub_.ops();
    SessionScope bound(s);
    ASSERT_EQ(comm_open(name, 0, 0), 0);
    s.own_station = station;
    std::snprintf(s.entries[size_t(station)].name, sizeof s.entries[0].name, "%s", name);
    s.entries[size_t(station)].state = 2;
  }
  void next() {
    const uint64_t t = (machine().clock().now() / kTick + 1) * kTick + 200;
    event_ = machine().clock().schedule(t, [this] {
      if (script) peer.as(script);
      next();
    });
  }
  pc::link::NetHub hub_;
  pc::Clock::EventId event_ = 0;
};

// Level 1 set up as the level loop does, then played as a session of game type `type`: this machine's
// tank is participant 0, participant 1 the other player's tank (kind 247, blue).
void start_session_level(int type) {
  install_handlers();
  level = 0;
  dos::srand(11);
  setup_level_objects();
  award_score = score;
  net_game_type = type;
  net_active = 1;
  local_slot = 0;
  local_participant = &participants[0];
  ObjectRecord& other = *participants[1].object;
  other.kind = 247;
  other.base_colour = other.colour = 32;
  other.x = other.y = 600.0f;
  message_sender = -1;
  message_until = -1;
}

// Keys typed now.
void press(const std::vector<uint8_t>& scans) { machine().kbc().feed(scans); }
const std::vector<uint8_t> kEscKey = {0x01, 0x81};

// The colour index as the card shows it: a dot plotted into the cleared view, read back.
uint32_t shown_colour(int index) {
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  plot(100, 300, index);
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
  return testing::shown_now().pixel(100, 300);
}

// Pixels of the colour within the rows [y0, y1) of a frame, and their mean x.
struct Patch {
  int count = 0;
  double mean_x = 0;
};
Patch patch(const pc::Frame& f, uint32_t rgb, int y0, int y1) {
  Patch p;
  for (int y = std::max(y0, 0); y < std::min(y1, f.height); ++y)
    for (int x = 0; x < f.width; ++x)
      if (f.pixel(x, y) == rgb) {
        ++p.count;
        p.mean_x += x;
      }
  if (p.count) p.mean_x /= p.count;
  return p;
}

TEST(FarselSession, WithNobodyAnsweringTheStartWaits181PollsAnnouncingAtTheStartAndAfterEveryNinth) {
  expect_clean_run(run_with_game([] {
    start_session_level(1);
    TwoPlayers two;
    // The second player only listens; 30 ticks after the game's start state it takes the picture.
    uint64_t heard = 0;
    pc::Frame waiting;
    two.script = [&] {
      receive_pump();
      if (!heard && session().has_record[0]) heard = tick_now();
      if (heard && tick_now() == heard + 30) waiting = testing::shown_now();
      if (heard && tick_now() == heard + 220) press(kEscKey);
    };
    EXPECT_EQ(play_level(), -1);

    const std::vector<Sent> states = two.game_sent('_'), entries = two.game_sent('N'),
                            queries = two.game_sent('Q');
    ASSERT_FALSE(states.empty());
    const uint64_t start = states.front().tick;
    // The start state, then the entry and an empty query at once and after polls 9, 18, ..., 180: poll p
    // runs p - 1 ticks after the start.
    ASSERT_EQ(queries.size(), 21u);
    ASSERT_EQ(entries.size(), 21u);
    for (size_t k = 0; k < queries.size(); ++k) {
      const uint64_t expected = k == 0 ? 0 : 9 * k - 1;
      EXPECT_EQ(queries[k].tick - start, expected) << k;
      EXPECT_EQ(entries[k].tick - start, expected) << k;
    }
    // Play begins after the 181st poll: the next state goes out in its first frames.
    ASSERT_GE(states.size(), 2u);
    EXPECT_GE(states[1].tick - start, 181u);
    EXPECT_LE(states[1].tick - start, 181u + 8u);
    // The second player learnt the game's name from its entry.
    EXPECT_STREQ(two.peer.session.entries[0].name, "ANN");

    // The texts of the wait, in colour 47, centred on x 320, one line above the other.
    const uint32_t text = shown_colour(47);
    const Patch upper = patch(waiting, text, 175, 215), lower = patch(waiting, text, 215, 255);
    EXPECT_GT(upper.count, 200);
    EXPECT_GT(lower.count, 200);
    EXPECT_NEAR(upper.mean_x, 320, 40);
    EXPECT_NEAR(lower.mean_x, 320, 40);
    // Pixel for pixel: big stroke text of size 100 centred at (320, 200) and (320, 230).
    OvBeginCameraUpdate(BottomCamera);
    clear_arena_view();
    testing::ref_text("Waiting for setup", 320, 200, 0, 100, 100, 47);
    testing::ref_text("from network", 320, 230, 0, 100, 100, 47);
    OvEndCameraUpdate(BottomCamera);
    show_view(BottomCamera, 0, 0, 640, 318);
    const pc::Frame reference = testing::shown_now();
    int wrong = 0;
    for (int y = 150; y < 280; ++y)
      for (int x = 0; x < reference.width; ++x)
        if ((waiting.pixel(x, y) == text) != (reference.pixel(x, y) == text) && wrong++ == 0)
          ADD_FAILURE() << "first difference of the text at (" << x << ", " << y << ")";
    EXPECT_EQ(wrong, 0);
  }));
}

TEST(FarselSession, AnAnsweringPlayerEndsTheWaitAndItsRecordsMoveItsTankWhileTheGameSendsEveryFourthTick) {
  expect_clean_run(run_with_game([] {
    start_session_level(1);
    TwoPlayers two;
    // Once it hears the game the second player announces itself and sends its tank's state every fourth
    // tick, driving it east from (-300, 200) by 8 a tick with the heading 90.
    uint64_t heard = 0;
    float x = -300.0f;
    const ObjectRecord& other = *participants[1].object;
    struct Seen {
      float x, y, heading;
    };
    std::vector<Seen> seen;
    const int shots_before = other_shot_count;
    two.script = [&] {
      receive_pump();
      answer_join_requests();
      if (!heard && session().has_record[0]) {
        heard = tick_now();
        announce_player();
      }
      if (!heard) return;
      x += 8.0f;
      const uint64_t t = tick_now() - heard;
      // One shot of the main gun on the way.
      if (t == 40) session().players[1].event = kEventShot;
      if (t % 4 == 0) {
        fill_player_state(1, x, 200.0f, 5.0f, 90.0f);
        send_own_state();
      }
      if (t >= 20 && t % 10 == 0) seen.push_back({other.x, other.y, other.heading});
      if (t == 150) press(kEscKey);
    };
    EXPECT_EQ(play_level(), -1);

    const std::vector<Sent> states = two.game_sent('_'), queries = two.game_sent('Q');
    // One announcement: the answer came before the ninth poll.
    EXPECT_EQ(queries.size(), 1u);
    ASSERT_GE(states.size(), 10u);
    // In play a state record every fourth tick (one frame's worth later at most).
    for (size_t k = 2; k < states.size(); ++k) {
      EXPECT_GE(states[k].tick - states[k - 1].tick, 3u) << k;
      EXPECT_LE(states[k].tick - states[k - 1].tick, 5u) << k;
    }
    EXPECT_STREQ(session_state.entries[1].name, "BOB");
    // The other tank follows the records: moving east along y 200, heading 90, never behind the record
    // sent before the look.
    ASSERT_GE(seen.size(), 5u);
    for (size_t k = 1; k < seen.size(); ++k) {
      EXPECT_GT(seen[k].x, seen[k - 1].x) << k;
      EXPECT_FLOAT_EQ(seen[k].y, 200.0f) << k;
      EXPECT_FLOAT_EQ(seen[k].heading, 90.0f) << k;
    }
    EXPECT_EQ(std::fmod(seen.back().x + 300.0f, 8.0f), 0.0f);
    // Its shot flew here too (the computer tanks stand still in a session).
    EXPECT_EQ(other_shot_count - shots_before, 1);
    // And the game's own tank is where its last record said, as the second player took it.
    float gx = 0, gy = 0, gz = 0, gh = 0;
    read_player_state(two.peer.session.players[0], &gx, &gy, &gz, &gh);
    EXPECT_NEAR(gx, local_participant->object->x, 12.0f);
    EXPECT_NEAR(gy, local_participant->object->y, 12.0f);
  }));
}

TEST(FarselSession, TauntKeysSendTheirMessagesAndATauntReceivedNamesItsSenderInItsColourPlus12) {
  expect_clean_run(run_with_game([] {
    start_session_level(1);
    TwoPlayers two;
    std::vector<int> taunts_heard;
    uint64_t heard = 0;
    pc::Frame during, after;
    int sender = -2, until = 0, sent_at = 0;
    two.script = [&] {
      receive_pump();
      if (!heard && session().has_record[0]) {
        heard = tick_now();
        announce_player();
        fill_player_state(1, 600.0f, 600.0f, 5.0f, 0.0f);
        send_own_state();
      }
      if (const int code = std::exchange(session().pending_events[0], 0); code != 0)
        taunts_heard.push_back(code);
      if (heard && tick_now() == heard + 100) {
        // The second player taunts with message 26.
        session().players[1].event = 26;
        send_own_state();
      }
      if (heard && tick_now() == heard + 103) {
        sender = message_sender;
        until = message_until;
        sent_at = tick_clock;
        during = testing::shown_now();
      }
      if (heard && tick_now() == heard + 170) after = testing::shown_now();
      // Keys 1, 3 and 8 at play: messages 22, 24 and 28 (the last key has no message of its own).
      if (heard && tick_now() == heard + 20) press({0x02, 0x82});
      if (heard && tick_now() == heard + 40) press({0x04, 0x84});
      if (heard && tick_now() == heard + 60) press({0x09, 0x89});
      if (heard && tick_now() == heard + 180) press(kEscKey);
    };
    played_rows().clear();
    EXPECT_EQ(play_level(), -1);

    EXPECT_EQ(taunts_heard, (std::vector<int>{22, 24, 28}));
    EXPECT_EQ(sender, 1);
    EXPECT_GE(until - sent_at, 50);
    EXPECT_LE(until - sent_at, 54);
    EXPECT_NE(std::find(played_rows().begin(), played_rows().end(), 26), played_rows().end());
    // Keys 1..8 select no weapon in a session.
    EXPECT_EQ(heavy_weapon, 0);
    // "Message From" in colour 10 and the name below it in 32 + 12 while the message lasts, gone after.
    const uint32_t heading = shown_colour(10), name = shown_colour(44);
    const Patch from = patch(during, heading, 140, 175), who = patch(during, name, 175, 210);
    EXPECT_GT(from.count, 100);
    EXPECT_GT(who.count, 40);
    EXPECT_NEAR(from.mean_x, 320, 30);
    EXPECT_NEAR(who.mean_x, 320, 30);
    EXPECT_LT(patch(after, name, 175, 210).count, who.count / 4);
  }));
}

TEST(FarselSession, ADestroyedTankBurnsFor30TicksThenComesBackWithItsLivesAndTheOtherPlayerSeesBoth) {
  expect_clean_run(run_with_game([] {
    start_session_level(1);
    lives = 2;
    TwoPlayers two;
    uint64_t heard = 0, burning_from = 0, back_at = 0;
    float before_x = 0, before_y = 0;
    two.script = [&] {
      receive_pump();
      if (!heard && session().has_record[0]) {
        heard = tick_now();
        send_own_state();
      }
      const bool burning = (session().players[0].event & kEventDying) != 0;
      if (burning && !burning_from) burning_from = tick_now();
      if (!burning && burning_from && !back_at) back_at = tick_now();
      if (heard && tick_now() == heard + 40) {
        before_x = eye_x;
        before_y = eye_y;
        damage = damage_limit + 1;
      }
      if (heard && tick_now() == heard + 120) press(kEscKey);
    };
    played_rows().clear();
    EXPECT_EQ(play_level(), -1);

    EXPECT_EQ(lives, 2);
    EXPECT_EQ(dying, 0);
    EXPECT_EQ(damage, 0);
    EXPECT_NE(std::find(played_rows().begin(), played_rows().end(), 13), played_rows().end());
    // The records said "burning" from the next one on, and "alive" again 1500 / 50 = 30 ticks later.
    ASSERT_GT(burning_from, 0u);
    ASSERT_GT(back_at, burning_from);
    EXPECT_GE(back_at - burning_from, 26u);
    EXPECT_LE(back_at - burning_from, 34u);
    // The tank came back elsewhere, dropping in.
    EXPECT_TRUE(std::fabs(eye_x - before_x) > 1.0f || std::fabs(eye_y - before_y) > 1.0f);
  }));
}

TEST(FarselSession, GameType6FiresCtrlsWeaponsWithAltAndGameType10TheSelectedOneWithTheMainGun) {
  expect_clean_run(run_with_game([] {
    start_session_level(10);
    TwoPlayers two;
    struct Case {
      int type, key, weapon, kind, shells, row;
    };
    const Case cases[] = {
        // Game type 10, the main gun's key: no weapon selected fires the shell; 2 the triple shot (kind
        // 5, three shells), 3 a homing missile (kind 9), each with the main gun's row.
        {10, 57, 0, 0, 1, 1},
        {10, 57, 2, 5, 3, 1},
        {10, 57, 3, 9, 1, 1},
        // Game type 6, Alt: the weapons Ctrl offers fire without being unlocked, with their own rows.
        {6, 56, 2, 5, 3, 38},
        {6, 56, 6, 2, 1, 37},
    };
    weapon_mask = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "type " << c.type << " weapon " << c.weapon);
      net_game_type = c.type;
      heavy_weapon = c.weapon;
      ammo = 30;
      fire_ticks = 0;
      for (ProjectileSlot& p : projectiles) p.life = 0;
      played_rows().clear();
      key_states.fill(0);
      key_states[size_t(c.key)] = 2;
      float x = 0, y = 0, z = 5, heading = 0, speed = 0, vertical = 0;
      int fired = 0;
      read_controls(&x, &y, &z, &heading, &speed, &vertical, &fired);
      EXPECT_EQ(fired, 1);
      int shells = 0;
      for (const ProjectileSlot& p : projectiles)
        shells += p.life > 0 && p.kind == c.kind && p.owner_slot == 0;
      EXPECT_EQ(shells, c.shells);
      EXPECT_EQ(ammo, 30 - projectile_cost(c.kind));
      EXPECT_EQ(played_rows(), std::vector<int>{c.row});
      EXPECT_EQ(session_state.players[0].event & kEventCodes, kEventShot + c.kind);
      // The record tells the second player's copy of the game to fire the same kind from this tank.
      EXPECT_EQ(send_own_state(), 0);
      two.peer.as([] { receive_pump(); });
      EXPECT_EQ(two.peer.session.pending_events[0], kEventShot + c.kind);
      EXPECT_EQ(session_state.players[0].event & kEventCodes, 0);
    }
    key_states.fill(0);
    heavy_weapon = 0;
  }));
}

// ---- Two players on a null-modem cable -----------------------------------------------------------------

// The game (the program's own session and serial line, station `own`, "ANN") and a second player ("BOB",
// station `other`) at the two ends of a cable, both joined, in a session of game type `type` with the
// game's flag bytes as that type gives them. The second player runs `script` at every tick with its state
// bound. The game's tank is participant `own`, the other's participant `other` (kind 247).
class CablePair {
 public:
  CablePair(int type, int own, int other) : cable_(machine().clock()) {
    install_handlers();
    level = 0;
    dos::srand(11);
    net_game_type = type;
    game_flags = uint8_t(game_type_flags[size_t(type)]);
    game_flags2 = uint8_t(game_type_flags[size_t(type)] >> 8);
    setup_level_objects();
    award_score = score = 0;
    net_active = 1;
    local_slot = own;
    local_participant = &participants[size_t(own)];
    ObjectRecord& o = *participants[size_t(other)].object;
    o.kind = 247;
    o.x = o.y = 600.0f;
    message_sender = message_until = -1;
    session_state = SessionState{};
    serial_state = SerialState{};
    join(session_state, serial_state, 0, "ANN", own);
    join(peer.session, peer.serial, 1, "BOB", other);
    // Each knows the other's entry, as the announcements at the level's start leave them.
    session_state.entries[size_t(other)] = peer.session.entries[size_t(other)];
    peer.session.entries[size_t(own)] = session_state.entries[size_t(own)];
    next();
  }
  ~CablePair() {
    machine().clock().cancel(event_);
    session_state = SessionState{};
    serial_state = SerialState{};
    net_game_type = net_active = 0;
    game_flags = game_flags2 = 0;
    local_slot = 0;
    remove_handlers();
  }
  CablePair(const CablePair&) = delete;
  CablePair& operator=(const CablePair&) = delete;

  testing::Station peer;
  std::function<void()> script;

 private:
  void join(SessionState& s, SerialState& line, int side, const char* name, int station) {
    testing::configure('1', 7, 'D', name);
    line.ops = cable_.end(side);
    SessionScope a(s);
    SerialScope b(line);
    ASSERT_EQ(comm_open("", 0, 0), 0);
    s.own_station = station;
    std::snprintf(s.entries[size_t(station)].name, sizeof s.entries[0].name, "%s", name);
    s.entries[size_t(station)].state = 2;
  }
  void next() {
    const uint64_t t = (machine().clock().now() / kTick + 1) * kTick + 200;
    event_ = machine().clock().schedule(t, [this] {
      if (script) peer.as(script);
      next();
    });
  }
  pc::link::NullModemPair cable_;
  pc::Clock::EventId event_ = 0;
};

TEST(FarselSession, TeamGameTypesStartEachPlayerAtItsTeamsPointOthersAtARandomFreePoint) {
  struct Case {
    int type, own, other;
    bool team;
    float x, y;  // the team point, for a team game type
  };
  // Game type 14 is a team type (0x80 in its second flag byte): even stations start round (896, 896),
  // odd ones round (-896, -896), the first of each team on its corner. Game type 1 is not.
  const Case cases[] = {{14, 0, 1, true, 896, 896}, {14, 1, 0, true, -896, -896}, {1, 0, 1, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " station " << c.own);
    expect_clean_run(run_with_game([&] {
      CablePair two(c.type, c.own, c.other);
      bool heard = false;
      float x = 0, y = 0, z = 0, h = 0;
      uint64_t at = 0;
      two.script = [&] {
        receive_pump();
        if (!heard && session().has_record[size_t(c.own)]) {
          heard = true;
          at = tick_now();
          read_player_state(session().players[size_t(c.own)], &x, &y, &z, &h);
          announce_player();
          send_own_state();
        }
        if (heard && tick_now() == at + 30) press(kEscKey);
      };
      EXPECT_EQ(play_level(), -1);
      ASSERT_TRUE(heard);
      // The start state the other player heard: the point, dropping in from 200 (the tank 5 below).
      EXPECT_NEAR(z, 195.0f, 0.1f);
      if (c.team) {
        EXPECT_NEAR(x, c.x, 0.1f);
        EXPECT_NEAR(y, c.y, 0.1f);
      } else {
        EXPECT_FALSE(std::fabs(x) == 896.0f && std::fabs(y) == 896.0f);
      }
    }));
  }
}

TEST(FarselSession, TheLowestStationChoosesWhoIsItEveryFrameAndTellsTheOther) {
  expect_clean_run(run_with_game([] {
    // The game is station 1 under BOB's station 0: it does not choose while BOB is in the session.
    CablePair two(8, 1, 0);
    uint64_t heard = 0;
    int told = -1;
    uint64_t told_at = 0;
    two.script = [&] {
      receive_pump();
      if (!heard && session().has_record[1]) {
        heard = tick_now();
        announce_player();
      }
      if (!heard) return;
      if (const int code = std::exchange(session().pending_events[1], 0); code >= kEventIt && told < 0) {
        told = code - kEventIt;
        told_at = tick_now();
      }
      if (tick_now() == heard + 4) {
        fill_player_state(0, -600.0f, -600.0f, 5.0f, 0.0f);
        send_own_state();
      }
      // BOB leaves the session table at tick 60: from then on the game is the lowest station.
      if (tick_now() == heard + 60) session_state.entries[0].state = 0;
      if (tick_now() == heard + 120) press(kEscKey);
    };
    EXPECT_EQ(play_level(), -1);
    ASSERT_GT(heard, 0u);
    EXPECT_EQ(session_state.lowest_station, 1);
    // Told once, within a few ticks of becoming the lowest, of the only station left: the game itself.
    EXPECT_EQ(told, 1);
    EXPECT_GE(told_at, heard + 60);
    EXPECT_LE(told_at, heard + 66);
  }));
}

TEST(FarselSession, TimedScoringGivesAPointEvery18UpdatesWhileNotItOrWhileItAsTheGameTypeSays) {
  struct Case {
    int type;     // 8: points while not "it"; 9: points while "it"
    int it;       // the station the other player names "it"
    bool scores;  // whether the game's player (station 1) scores
  };
  const Case cases[] = {{8, 0, true}, {8, 1, false}, {9, 0, false}, {9, 1, true}, {19, 0, true}, {20, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " it " << c.it);
    expect_clean_run(run_with_game([&] {
      CablePair two(c.type, 1, 0);
      uint64_t heard = 0;
      int score_from = -1, score_to = -1, session_from = -1, session_to = -1, ticks_from = 0, ticks_to = 0;
      two.script = [&] {
        receive_pump();
        if (!heard && session().has_record[1]) {
          heard = tick_now();
          announce_player();
        }
        if (!heard) return;
        // The lowest station (station 0, this player) names who is "it".
        if (tick_now() == heard + 4) {
          session().players[0].event = uint8_t(kEventIt + c.it);
          fill_player_state(0, -600.0f, -600.0f, 5.0f, 0.0f);
          send_own_state();
        }
        if (tick_now() == heard + 20) {
          score_from = score;
          session_from = session_scores[1];
          ticks_from = level_ticks;
        }
        if (tick_now() == heard + 20 + 18 * 10) {
          score_to = score;
          session_to = session_scores[1];
          ticks_to = level_ticks;
          press(kEscKey);
        }
      };
      EXPECT_EQ(play_level(), -1);
      ASSERT_GE(score_to, 0);
      EXPECT_EQ(session_state.entries[size_t(c.it)].more[0], 1);
      // A point each time the updates reach a multiple of 18 (about ten in the 180 ticks), or none.
      const int points = ticks_to / 18 - ticks_from / 18;
      EXPECT_GE(points, 9);
      EXPECT_EQ(score_to - score_from, c.scores ? points : 0);
      EXPECT_EQ(session_to - session_from, c.scores ? points : 0);
    }));
  }
}

}  // namespace play_loop_session_test
}  // namespace farsel
