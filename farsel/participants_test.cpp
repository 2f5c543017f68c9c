// The computer tanks' behaviour on object records filled by hand (no models, recording weapons and sounds):
// the turn, the nearest searches, the mode-3 chance, respawning, the attack's fire threshold and lob/gun swap,
// obstacle avoidance, flyers, sharks and the flag-goers' mode machine, each value worked out from the rules.
#include "farsel/participants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "farsel/level_setup.h"
#include "farsel/objects.h"
#include "farsel/startup.h"
#include "farsel/testing/tank_fixture.h"
#include "farsel/testing/weapon_doubles.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace participants_test {

using testing::fired_shots;
using testing::played_rows;

using Participants = testing::TankFixture;

TEST(TurnTowards, TurnsTheShorterWayAcross0And360ClippedToTheStep) {
  struct Case {
    float from, target, step, heading, turned;
  };
  const Case cases[] = {
      {350, 10, 8, 358, 8},   {350, 10, 30, 10, 20},   {10, 350, 8, 2, -8},  {170, -170, 30, 190, 20},
      {190, 170, 5, 185, -5}, {100, 60, 90, 60, -40},  {0, 180, 5, 5, 5},    {90, 90, 3, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.target << " step " << c.step);
    ObjectRecord o{};
    o.heading = c.from;
    EXPECT_EQ(turn_towards(o, c.target, c.step), c.turned);
    EXPECT_EQ(o.heading, c.heading);
  }
}

TEST_F(Participants, NearestSearchesKeepTheFirstOfEqualDistancesAndTheirLimits) {
  // Searching from a shot at the origin; the player far off.
  ObjectRecord from{};
  player->x = player->y = 1500;
  add(1, 8, 300, 0);
  add(2, 8, 0, -300);  // as near as 1
  add(3, 8, 100, 0).dying = 3;
  add(4, 8, 50, 50).active = 0;
  EXPECT_EQ(nearest_tank(from), &participants[1]);
  local_slot = 1;
  EXPECT_EQ(nearest_tank(from), &participants[2]);
  local_slot = 0;
  participants[1].object->x = participants[2].object->y = 2000.5f;
  EXPECT_EQ(nearest_tank(from), nullptr);
  participants[2].object->y = -2000.0f;
  EXPECT_EQ(nearest_tank(from), &participants[2]);
  // The local player counts unless it is the local slot.
  local_slot = 5;
  EXPECT_EQ(nearest_tank(from), &participants[0]);
  local_slot = 0;

  // Players: the first four only, active ones (dying or not), else the local one.
  add(5, 8, 1, 1);
  EXPECT_EQ(nearest_player(from), &participants[3]);
  participants[3].object->active = 0;
  EXPECT_EQ(nearest_player(from), &participants[0]);
  for (int i = 0; i < 4; ++i) participants[size_t(i)].object->active = 0;
  EXPECT_EQ(nearest_player(from), local_participant);

  // Within 500 of another live participant, itself not counted.
  for (int i = 1; i < 6; ++i) participants[size_t(i)].object->active = 0;
  player->active = 1;
  player->x = player->y = 0;
  ObjectRecord& near = add(1, 8, 500, -200);
  EXPECT_EQ(no_tank_near(participants[0]), 0);
  EXPECT_EQ(no_tank_near(participants[1]), 0);
  near.x = 500.25f;
  EXPECT_EQ(no_tank_near(participants[0]), 1);
  near.x = 100;
  near.dying = 1;
  EXPECT_EQ(no_tank_near(participants[0]), 1);
}

TEST_F(Participants, TheFirstDrivenParticipantTakesTheMode3Chance_AFlyerUsesItUpWithoutSwitching) {
  values(7);
  values(8);
  values(22);
  struct Tank {
    int kind, mode, flash;
  };
  struct Case {
    const char* what;
    std::vector<Tank> tanks;
    std::vector<int> modes;
  };
  const Case cases[] = {
      {"first switches", {{7, 0, 0}, {7, 0, 0}, {8, 1, 0}}, {3, 0, 1}},
      {"flyer uses it up", {{22, 1, 0}, {7, 0, 0}, {8, 1, 0}}, {1, 0, 1}},
      {"one already attacks", {{7, 0, 0}, {7, 0, 0}, {8, 3, 0}}, {0, 0, 3}},
      {"bit 7 does not hide mode 3", {{7, 0, 0}, {8, 0x83, 0}}, {0, 3}},
      {"a flashing one is passed over", {{7, 0, 2}, {7, 0, 0}}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    participant_count = 1;
    for (size_t k = 0; k < c.tanks.size(); ++k) {
      add(int(k) + 1, c.tanks[k].kind, 600, 200 * float(k) - 300, 180);
      participants[k + 1].mode = c.tanks[k].mode;
      participants[k + 1].flash = c.tanks[k].flash;
      participants[k + 1].timer = 50;
    }
    update_participants();
    for (size_t k = 0; k < c.modes.size(); ++k) EXPECT_EQ(participants[k + 1].mode, c.modes[k]) << "participant " << k + 1;
  }

  // Flashing alternates the colour: kind 8 16 on odd counts, else 64; kind 7 the other way round.
  struct Flash {
    int kind, flash, colour;
  };
  for (const Flash f : {Flash{8, 3, 64}, Flash{8, 2, 16}, Flash{7, 3, 16}, Flash{7, 2, 64}}) {
    participant_count = 1;
    ObjectRecord& o = add(1, f.kind, 600, 0);
    participants[1].flash = f.flash;
    update_participants();
    EXPECT_EQ(participants[1].flash, f.flash - 1);
    EXPECT_EQ(o.colour, f.colour) << "kind " << f.kind << " flash " << f.flash;
  }
}

TEST_F(Participants, RespawnBringsBackAParkedTankAwayFromThePlayerWithItsStrength_NoneLeftStaysParked) {
  values(7).strength = 6;  // the slot holds the campaign's bonus
  values(8).strength = 9;
  values(20).strength = 4;
  ObjectRecord& flag = objects[150];
  flag = {};
  flag.x = 700;
  flag.active = 1;
  flag_indices[0] = 150;
  flag_count = 1;
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    dos::srand(seed);
    ObjectRecord& parked = add(1, 7, 10, 20);
    parked.active = 0;
    ObjectRecord& tank = add(2, 8, 10, 20);
    ObjectRecord& flag_goer = add(3, 7, 10, 20);
    ObjectRecord& gate = add(4, 20, 10, 20);
    for (int i = 2; i <= 4; ++i) {
      ParticipantRecord& p = participants[size_t(i)];
      p.object->active = 0;
      p.object->dying = 12;
      p.respawns = 2;
      p.flash = 5;
      p.mode = 1;
      EXPECT_EQ(respawn(p), 0);
      EXPECT_EQ(p.respawns, 1);
      EXPECT_EQ(p.object->active, 1);
      EXPECT_EQ(p.object->dying, 0);
      EXPECT_EQ(p.flash, 0);
      EXPECT_EQ(p.strength, p.object->values->strength);
      EXPECT_EQ(p.object->colour, kind_colours[p.object->kind]);
      EXPECT_EQ(p.mode, p.object->kind == 7 ? 0 : 3);
    }
    EXPECT_EQ(respawn(participants[1]), 0);
    EXPECT_EQ(parked.active, 0);
    EXPECT_EQ(parked.x, 10.0f);
    for (const ObjectRecord* o : {&tank, &flag_goer})
      EXPECT_GE(std::min(std::fabs(o->x - player->x), std::fabs(o->y - player->y)), 608.0f);
    // Kind 20 beside the flag: 60 in from it on each axis.
    EXPECT_EQ(gate.x, 640.0f);
    EXPECT_EQ(gate.y, 60.0f);
    // An active participant is left alone.
    EXPECT_EQ(respawn(participants[2]), 0);
    EXPECT_EQ(participants[2].respawns, 1);
    flag_target_counts.fill(0);
  }

  // Through the update: a dying tank past 11 is parked and comes back while it has respawns.
  values(8).speed = 0;
  participant_count = 1;
  for (const int respawns : {0, 1}) {
    ObjectRecord& o = add(1, 8, 900, 900);
    o.dying = 11;
    participants[1].respawns = respawns;
    update_participants();
    EXPECT_EQ(o.active, respawns);
    EXPECT_EQ(o.dying, respawns ? 0 : 12);
  }
}

struct FireCase {
  int level;
  float x;  // the player's distance along +x
  int fire_rate, threshold;
};

TEST_F(Participants, AttackFiresWhenTheTimerPassesTheThresholdOverLevelsAndDistances) {
  // t = max(d / 8 - level / 2, 16 - level / 8) truncated, threshold = t x F / 120; d = squared distance / 256.
  const FireCase cases[] = {
      {0, 160, 120, 16},   // d 100: max(12.5, 16)
      {10, 160, 120, 15},  // max(7.5, 15)
      {20, 160, 120, 14},  // max(2.5, 14)
      {0, 480, 60, 56},    // d 900: 112 x 60 / 120
      {31, 480, 60, 48},   // 97.5 -> 97, x 60 / 120 = 48.5 -> 48
      {7, 480, 200, 181},  // 109.5 -> 109, x 200 / 120 = 181.67 -> 181
  };
  BvalEntry& v = values(7);
  v.weapon = 3;
  v.range_sq = 1e9f;
  for (const FireCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " at " << c.x << " F " << c.fire_rate);
    level = c.level;
    v.fire_rate = c.fire_rate;
    player->x = c.x;
    add(1, 7, 0, 0);
    ParticipantRecord& p = participants[1];
    p.fire_timer = c.threshold - 1;
    fired_shots().clear();
    tank_attack(p, 1);
    EXPECT_EQ(p.fire_timer, c.threshold);
    EXPECT_TRUE(fired_shots().empty());
    tank_attack(p, 1);
    ASSERT_EQ(fired_shots().size(), 1u);
    EXPECT_EQ(fired_shots()[0].kind, 3);
    EXPECT_EQ(fired_shots()[0].slot, 1);
    EXPECT_EQ(fired_shots()[0].participant, &p);
    EXPECT_EQ(p.fire_timer, 0);
  }
}

TEST_F(Participants, AttackHoldsFireWithoutAWeaponOutOfRangeWhileSunkAndWhileBackingUpToLevel15) {
  BvalEntry& v = values(7);
  v.fire_rate = 120;
  player->x = 160;
  struct Case {
    const char* what;
    int weapon, level, sunk, backing;
    float range_sq;
    int fired;
  };
  const Case cases[] = {
      {"weapon -1", -1, 0, 0, 0, 1e9f, 0},       {"the range is not above q", 3, 0, 0, 0, 25600, 0},
      {"sunk", 3, 0, 1, 0, 1e9f, 0},             {"armed", 3, 0, 0, 0, 1e9f, 1},
      {"backing, still turning", 3, 14, 0, 1, 1e9f, 0}, {"backing at level 15", 3, 15, 0, 1, 1e9f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.weapon = c.weapon;
    v.range_sq = c.range_sq;
    level = c.level;
    sunk = c.sunk;
    add(1, 7, 0, 0);
    ParticipantRecord& p = participants[1];
    if (c.backing) {
      // Close enough to back off (d 39), with avoidance still turning toward another heading.
      player->x = 100;
      p.goal_heading = 90;
      p.avoid_wait = 5;
    }
    p.fire_timer = 1795;
    fired_shots().clear();
    for (int n = 0; n < 4; ++n) tank_attack(p, 1);
    EXPECT_EQ(fired_shots().size(), size_t(c.fired));
    // Without a weapon or while sunk the timer does not run.
    if (!c.fired) {
      EXPECT_EQ(p.fire_timer, c.weapon < 0 || c.sunk ? 1795 : 1799);
    }
    player->x = 160;
  }
  // The timer stops at 1800.
  v.weapon = 3;
  v.range_sq = 0;
  sunk = 0;
  participants[1].fire_timer = 1795;
  for (int n = 0; n < 10; ++n) tank_attack(participants[1], 1);
  EXPECT_EQ(participants[1].fire_timer, 1800);
}

TEST_F(Participants, LobAndGunSwapByThePlayersHeightAboveTheBaseHeightPlus1) {
  BvalEntry& v = values(8);
  v.range_sq = 1e9f;
  player->x = 160;
  struct Case {
    int weapon;
    float player_z;
    int fired;
  };
  const Case cases[] = {{12, 6.0f, 0}, {12, 6.5f, 12}, {0, 6.5f, 12}, {0, 6.0f, 0}, {5, 6.5f, 5}, {5, 2.0f, 5}};
  for (const Case& c : cases) {
    v.weapon = c.weapon;
    player->z = c.player_z;
    add(1, 8, 0, 0, 0);
    participants[1].fire_timer = 1000;
    fired_shots().clear();
    tank_attack(participants[1], 2);
    ASSERT_EQ(fired_shots().size(), 1u);
    EXPECT_EQ(fired_shots()[0].kind, c.fired) << "weapon " << c.weapon << " player at " << c.player_z;
    EXPECT_EQ(fired_shots()[0].heading, 0.0f);
    EXPECT_EQ(fired_shots()[0].slot, 2);
  }
}

// The first offset of the search order -4, +4, -8, +8, ... whose path from the tank is clear of the wall.
int first_free_offset(const ObjectRecord& wall, const ObjectRecord& tank, float h) {
  for (int a = -4; std::abs(a) < 130; a = a < 0 ? -a : -(a + 4))
    if (!path_blocked(wall, tank.x, tank.y, degrees(h + float(a)), 80, 20)) return a;
  return 999;
}

TEST_F(Participants, AvoidTakesTheAimThenTheHeadingThenTheOffsetsInOrder_ReversedAndTheJump) {
  closest_hit = 5000;
  player->x = -900;
  player->y = -900;
  ObjectRecord& tank = add(1, 8, 0, 0, 0);
  ParticipantRecord& p = participants[1];
  const auto decide = [&](float heading, float aim, int reverse) {
    tank.heading = heading;
    p.goal_heading = int(heading);
    p.avoid_wait = 0;
    p.avoid_result = 5;
    EXPECT_EQ(avoid(p, player, aim, reverse), kHeadingSettled);
    EXPECT_EQ(p.avoid_result, kHeadingSettled);
    return p.goal_heading;
  };
  // A free path: the aim itself, wait 9; reversed the same aim.
  EXPECT_EQ(decide(0, 45.7f, 0), 45);
  EXPECT_EQ(p.avoid_wait, 9);
  EXPECT_EQ(decide(0, 45.7f, 1), 45);
  EXPECT_EQ(decide(0, -30.5f, 0), 329);

  // A wall the path along 0 meets and the one along 90 does not (the path test measures from 90 behind the
  // tank, from the box's corner): the heading is kept.
  ObjectRecord& w = wall(0, -100, -40, 5, 30);
  EXPECT_EQ(decide(90, 0, 0), 90);
  // Heading into it too: of the offsets -4, +4, -8, the first clear is -8.
  EXPECT_EQ(first_free_offset(w, tank, 0), -8);
  EXPECT_EQ(decide(0, 0, 0), 352);
  // A wall on the other side: -4 up to -16 meet it, +16 is the first clear.
  wall(0, -100, 10, 5, 5);
  EXPECT_EQ(first_free_offset(w, tank, 0), 16);
  EXPECT_EQ(decide(0, 0, 0), 16);
  // Backing away from a target at 180: the path tested is 0 and the offset found gets 128 more.
  EXPECT_EQ(decide(0, 180, 1), 144);

  // Walled in: a jump away from the player, the wait and heading left as they were.
  w.y = 0;
  w.box_min_x = w.box_min_y = -300;
  w.box_max_x = w.box_max_y = 300;
  w.x = 0;
  update_footprint(w);
  dos::srand(5);
  tank.heading = 0;
  p.goal_heading = 0;
  p.avoid_wait = 0;
  EXPECT_EQ(avoid(p, player, 0, 0), kHeadingSettled);
  EXPECT_EQ(p.goal_heading, 0);
  EXPECT_EQ(p.avoid_wait, -1);
  EXPECT_NE(tank.x, 0.0f);
  EXPECT_GE(std::min(std::fabs(tank.x - player->x), std::fabs(tank.y - player->y)), 608.0f);

  // While the heading differs from goal_heading the wait runs down twice as fast and answers "still turning";
  // with the heading on it the last result is answered.
  first_world_object = -1;
  tank.x = tank.y = 0;
  tank.heading = 0;
  p.goal_heading = 30;
  p.avoid_wait = 3;
  std::vector<int> results;
  for (int n = 0; n < 2; ++n) results.push_back(avoid(p, player, 0, 0));
  EXPECT_EQ(results, (std::vector<int>{kStillTurning, kStillTurning}));
  EXPECT_EQ(p.avoid_wait, 1);
  EXPECT_EQ(avoid(p, player, 0, 0), kHeadingSettled);
  EXPECT_EQ(p.goal_heading, 0);
  EXPECT_EQ(p.avoid_wait, 9);
  p.avoid_result = 7;
  p.avoid_wait = 3;
  EXPECT_EQ(avoid(p, player, 0, 0), 7);
  EXPECT_EQ(avoid(p, player, 0, 0), 7);
  EXPECT_EQ(avoid(p, player, 0, 0), kHeadingSettled);
}

TEST_F(Participants, FlyersClimbToTheCeilingWhenFarAndFollowThePlayersHeightWhenNear) {
  values(22);
  struct Case {
    float x, z, player_z;
    int timer;
    float new_z;
    int new_timer;
    bool row39;
  };
  const Case cases[] = {
      {400, 10, 5, 50, 11, 49, false},  // d 625: far, below the ceiling
      {400, 15, 5, 50, 15, 49, false},  // at the ceiling
      {430, 10, 5, 50, 11, 49, false},  // d 722.3: far, not yet beyond 760
      {500, 10, 5, 50, 11, 90, false},  // d 976.6: beyond 760
      {100, 20, 5, 50, 19, 49, true},   // near, above the ceiling: down toward 8
      {100, 4, 5, 50, 5, 49, false},    // below 8: up
      {100, 15, 5, 50, 14, 49, false},
      {100, 12, 10, 50, 13, 49, false},  // toward 13
      {100, 12, 5, 0, 11, 162, false},   // the timer passes 0: climb away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", z " << c.z);
    player->x = c.x;
    player->z = c.player_z;
    ObjectRecord& o = add(1, 22, 0, 0, 30);
    o.z = c.z;
    participants[1].timer = c.timer;
    participants[1].mode = 3;
    played_rows().clear();
    tank_attack(participants[1], 1);
    EXPECT_EQ(o.z, c.new_z);
    EXPECT_EQ(participants[1].timer, c.new_timer);
    EXPECT_EQ(participants[1].mode & 0x7F, c.timer == 0 ? 1 : 3);
    EXPECT_EQ(played_rows() == std::vector<int>{39}, c.row39);
    if (c.x == 100) {
      EXPECT_EQ(o.tilt, 30.0f);  // heading 30 against the goal heading 0
    }
  }
}

TEST_F(Participants, SharksJumpAtAHoveringPlayerChangeShapeOnTheWayAndSurface) {
  values(21);
  hover_time = 5;
  player->x = 50;
  ObjectRecord& o = add(1, 21, 0, 0);
  participants[1].timer = 100;
  std::vector<int> shapes;
  for (int n = 0; n < 40; ++n) {
    tank_attack(participants[1], 1);
    if (n == 0) {
      EXPECT_EQ(o.z, 12.0f);
      EXPECT_EQ(o.dz, 11.0f);
    }
    if (shapes.empty() || shapes.back() != o.shape) shapes.push_back(o.shape);
  }
  EXPECT_EQ(shapes, (std::vector<int>{10099, 10098, 10100, 10002}));
  EXPECT_EQ(o.z, 0.0f);
  // At rest with the timer out and the player sunk in the cockpit view: under water.
  hover_time = 0;
  o.timer = 0;
  sunk = 1;
  view_mode = 0;
  tank_attack(participants[1], 1);
  EXPECT_EQ(o.shape, 10023);
  EXPECT_EQ(o.z, -20.0f);
  sunk = 0;
  tank_attack(participants[1], 1);
  EXPECT_EQ(o.shape, 10002);
  EXPECT_EQ(o.z, 0.0f);

  // The sound timer: a row by distance and height when it runs out, and its restart.
  struct Case {
    float x, z;
    int row, timer;
  };
  for (const Case c : {Case{300, 0, 31, 8}, Case{500, 0, 31, 12}, Case{200, 0, 32, 8}, Case{200, 5, 33, 8},
                       Case{400, 0, 31, 15}}) {
    player->x = c.x;
    ObjectRecord& s = add(1, 21, 0, 0);
    s.z = c.z;
    s.timer = 3;
    participants[1].timer = 1;
    played_rows().clear();
    tank_attack(participants[1], 1);
    EXPECT_EQ(played_rows(), std::vector<int>{c.row}) << c.x;
    EXPECT_EQ(participants[1].timer, c.timer) << c.x;
  }
  // Running, the timer comes down to d / 40 and no lower than 14 at once.
  for (const auto& [x, follow] : {std::pair{50.0f, 14}, std::pair{400.0f, 15}}) {  // d 9.8 and 625
    player->x = x;
    add(1, 21, 0, 0);
    participants[1].timer = 100;
    tank_attack(participants[1], 1);
    EXPECT_EQ(participants[1].timer, follow) << x;
  }
}

TEST_F(Participants, FlagGoersModeMachine) {
  BvalEntry& v = values(7);
  v.look_range = 300;
  v.range_sq = 200 * 200;
  v.speed = 2;
  v.turn_rate = 10;
  values(20).speed = 2;
  values(22);
  ObjectRecord& goal = objects[150];
  goal = {};
  goal.active = 1;
  struct Case {
    const char* what;
    int kind, mode;
    float goal_x, player_x, player_z;
    int new_mode;
    float moved;  // change of x
  };
  const Case cases[] = {
      {"1: at 80 from its goal it turns back", 7, 1, 80, 900, 5, 2, 0},
      {"1: nearer it moves away", 7, 1, -50, 900, 5, 1, 2},
      {"2: beyond the look range", 7, 2, 301, 900, 5, 0, 0},
      {"2: the player in range on the ground", 7, 2, 50, 150, 5, 3, 0},
      {"2: the player in range but up", 7, 2, 50, 150, 5.5f, 2, 0},
      {"0: toward the goal", 7, 0, 100, 900, 5, 0, 2},
      {"0: toward the goal, the player in range", 7, 0, 100, -150, 5, 3, 2},
      {"0: at the goal", 7, 0, 80, 900, 5, 2, 0},
      {"other kinds end in mode 3", 20, 0, 100, 900, 5, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    goal.x = c.goal_x;
    player->x = c.player_x;
    player->z = c.player_z;
    ObjectRecord& o = add(1, c.kind, 0, 0, 0);
    participants[1].mode = c.mode;
    goal_machine(participants[1], goal, 1);
    EXPECT_EQ(participants[1].mode, c.new_mode);
    EXPECT_NEAR(std::fabs(o.x), c.moved, 1e-4);
  }
  // A flyer in mode 1 flies away from the player and comes back in mode 3 when its timer passes 0.
  player->x = 100;
  player->z = 5;
  ObjectRecord& flyer = add(1, 22, 0, 0, 0);
  participants[1].mode = 1;
  participants[1].timer = 0;
  played_rows().clear();
  goal_machine(participants[1], *player, 1);
  EXPECT_EQ(participants[1].mode, 3);
  EXPECT_EQ(participants[1].timer, 162);
  EXPECT_EQ(played_rows(), std::vector<int>{39});
  EXPECT_EQ(flyer.heading, 3.0f);  // at most 3 toward the far side
  EXPECT_EQ(flyer.z, 1.0f);
}

TEST_F(Participants, UpdateObjectsPulsesPickupsPlacesFlagsAndWorldObjectsAndClampsParticipants) {
  values(8);
  for (int k = 0; k < 3; ++k) {
    ObjectRecord& o = objects[size_t(140 + k)];
    o = {};
    o.active = k < 2;
    o.pulse = k == 0 ? 1.9375f : 2.0f;
    o.turn = 5;
    pickup_indices[size_t(k)] = 140 + k;
  }
  ObjectRecord& flag = objects[150];
  flag = {};
  flag.active = 1;
  flag.turn = 2;
  flag_indices[3] = 150;
  ObjectRecord& w = wall(0, 0, 500, 5, 5);
  w.turn = 7;
  ObjectRecord& idle = wall(1, 0, -500, 5, 5);
  idle.turn = 7;
  idle.active = 0;
  ObjectRecord& tank = add(1, 8, 1030, -1100, 0);
  participants[1].mode = 3;
  testing::projectile_updates() = 0;
  update_objects();
  EXPECT_EQ(objects[140].pulse, 2.0f);
  EXPECT_EQ(objects[141].pulse, 1.0f);
  EXPECT_EQ(objects[142].pulse, 2.0f);
  EXPECT_EQ(objects[140].moved, 1);
  EXPECT_EQ(objects[142].moved, 0);
  EXPECT_EQ(objects[141].heading, 5.0f);
  EXPECT_EQ(flag.heading, 2.0f);
  EXPECT_EQ(w.heading, 7.0f);
  EXPECT_EQ(idle.heading, 0.0f);
  EXPECT_EQ(testing::projectile_updates(), 1);
  EXPECT_EQ(tank.x, 1024.0f);
  EXPECT_EQ(tank.y, -1024.0f);
  EXPECT_EQ(tank.moved, 1);
}

}  // namespace participants_test
}  // namespace farsel
