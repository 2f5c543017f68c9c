// The demo driver on object records filled by hand: the goal choice at each threshold, the hand-over to the
// play loop, the stuck rules, backing off when hunting close, and the weapon and fire timer of each shot.
#include "farsel/autopilot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "farsel/participants.h"
#include "farsel/startup.h"
#include "farsel/testing/tank_fixture.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace autopilot_test {

using testing::fired_shots;

struct Autopilot : testing::TankFixture {
  void SetUp() override {
    TankFixture::SetUp();
    damage = 0;
    damage_limit = 50;
    sunk = 0;
  }
  // One update from the tank's own position; the moved distance.
  static float moved_by(const std::function<void()>& update, const ObjectRecord& tank) {
    const float x = tank.x, y = tank.y;
    update();
    return std::hypot(tank.x - x, tank.y - y);
  }
};

TEST_F(Autopilot, TheGoalFollowsDamageAmmunitionNearbyTanksAndTheNearerOfFlagAndPickup) {
  struct Case {
    const char* what;
    int damage, ammo;
    float enemy_x, flag_x, pickup_x;
    int sunk, goal;  // 0 the pickup, 1 the flag, 2 the enemy, 3 the up switch
  };
  const Case cases[] = {
      {"damage at the limit - 20, a tank at 500: hunt", 30, 10, 500, -200, 300, 0, 2},
      {"damage above it: pickup", 31, 10, 100, -200, 300, 0, 0},
      {"9 shells: pickup", 0, 9, 100, -200, 300, 0, 0},
      {"the tank at 501, full: flag", 0, 50, 501, -400, 300, 0, 1},
      {"not full, the flag nearer: flag", 1, 50, 501, -200, 300, 0, 1},
      {"not full, the pickup nearer: pickup", 0, 49, 501, -400, 300, 0, 0},
      {"equal distances: pickup", 0, 49, 501, -300, 300, 0, 0},
      {"no pickup within 2000: flag", 0, 49, 900, -900, 1101, 0, 1},
      {"full and sunk: the up switch", 0, 50, 900, -400, 300, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    damage = c.damage;
    ammo = c.ammo;
    sunk = c.sunk;
    player->x = c.flag_x == -900 ? -900 : 0;  // the far case starts from the west edge
    player->y = 0;
    ObjectRecord& enemy = add(1, 8, player->x + c.enemy_x, 300);
    ObjectRecord& flag = item(150, player->x + c.flag_x, 0);
    flag_indices[5] = 150;
    ObjectRecord& pickup = item(140, c.pickup_x == 1101 ? 1101 : player->x + c.pickup_x, 0, 13);
    pickup.active = 0;  // counted all the same
    pickup_indices.fill(140);
    ObjectRecord& up = wall(0, 0, -500, 5, 5);
    up.kind = 36;
    autopilot_target = nullptr;
    float x = 0, y = 0, z = 5, h = 0, v = 3, vz = 1;
    autopilot(&x, &y, &z, &h, &v, &vz);
    const ObjectRecord* goals[] = {&pickup, &flag, &enemy, &up};
    EXPECT_EQ(autopilot_target, goals[c.goal]);
    // The hand-over: the tank's new place and heading, no further movement.
    EXPECT_EQ(x, player->x);
    EXPECT_EQ(y, player->y);
    EXPECT_EQ(h, player->heading);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(vz, 0.0f);
    EXPECT_EQ(z, 5.0f);
  }
}

TEST_F(Autopilot, SearchesFallBackToThePickupAndKeepTheFirstOfEqualDistances) {
  ObjectRecord& near_pickup = item(140, 200, 0, 13);
  item(141, -200, 0, 13);
  pickup_indices.fill(140);
  pickup_indices[0] = 141;
  seek_flag(participants[0]);  // no active flag
  EXPECT_EQ(autopilot_target, &objects[141]);
  sunk = 1;
  near_pickup.x = 100;
  seek_flag(participants[0]);  // sunk, no up switch
  EXPECT_EQ(autopilot_target, &near_pickup);
  add(1, 8, 0, 300);
  add(2, 8, -300, 0);
  add(3, 8, 100, 0).dying = 1;
  hunt_tank(participants[0]);
  EXPECT_EQ(autopilot_target, participants[1].object);
  for (int i = 1; i <= 3; ++i) participants[size_t(i)].object->active = 0;
  hunt_tank(participants[0]);
  EXPECT_EQ(autopilot_target, &near_pickup);
}

TEST_F(Autopilot, AGoalNotReachedIn271UpdatesPutsTheTankDownElsewhereAndCountsAgain) {
  ObjectRecord& goal = item(140, 900, 0, 13);
  participants[0].halted = 1;  // it stays where it is until the jump
  dos::srand(3);
  for (int n = 1; n <= 271; ++n) drive_to(participants[0], goal, 0);
  EXPECT_EQ(stuck_count, 271);
  EXPECT_EQ(player->x, 0.0f);
  drive_to(participants[0], goal, 0);
  EXPECT_EQ(stuck_count, 0);
  EXPECT_TRUE(player->x != 0.0f || player->y != 0.0f);
  drive_to(participants[0], goal, 0);
  EXPECT_EQ(stuck_count, 1);
  // A new goal starts the count again.
  stuck_count = 200;
  drive_to(participants[0], *participants[0].object, 0);
  EXPECT_EQ(stuck_count, 1);
}

TEST_F(Autopilot, TheSpeedByAvoidanceResultTurnAndTimeOnTheGoal) {
  ObjectRecord& goal = item(140, 900, 0, 13);
  struct Case {
    const char* what;
    int stuck;  // before the update, on this goal
    float heading;
    int goal_heading, wait;
    float moved;
  };
  const Case cases[] = {
      {"still turning, 90 updates on the goal", 89, 180, 0, 5, 5},
      {"still turning after 90", 90, 180, 0, 5, 0},
      {"settled, a full turn, 126 updates", 125, 180, 0, 0, 10},
      {"settled, a full turn after 126", 126, 180, 0, 0, 0},
      {"settled, a full turn the other way", 126, 3, 0, 0, 0},
      {"settled, less than a full turn", 126, 2, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    autopilot_target = &goal;
    stuck_count = c.stuck;
    player->x = player->y = 0;
    player->heading = c.heading;
    participants[0].goal_heading = c.goal_heading;
    participants[0].avoid_wait = c.wait;
    EXPECT_NEAR(moved_by([&] { drive_to(participants[0], goal, 0); }, *player), c.moved, 1e-4);
  }
}

TEST_F(Autopilot, HuntingCloserThan80BacksOffOnceSettledAndFiresButNotWhileTurning) {
  ObjectRecord& enemy = add(1, 8, 50, 0);
  ammo = 20;
  // Settled: backwards at 10, and a missile (kind 8 is no flag-goer).
  participants[0].fire_timer = 0;
  drive_to(participants[0], enemy, 1);
  EXPECT_EQ(player->x, -10.0f);
  EXPECT_EQ(player->heading, 0.0f);
  ASSERT_EQ(fired_shots().size(), 1u);
  EXPECT_EQ(fired_shots()[0].kind, 10);
  EXPECT_EQ(fired_shots()[0].slot, 0);
  EXPECT_EQ(ammo, 14);
  EXPECT_EQ(participants[0].fire_timer, 6);  // max(6, 60 / 16)
  // Still turning toward another heading: forward at 5, no shot.
  player->x = 0;
  participants[0].fire_timer = 0;
  participants[0].goal_heading = 30;
  participants[0].avoid_wait = 5;
  drive_to(participants[0], enemy, 1);
  EXPECT_EQ(player->heading, 3.0f);
  EXPECT_NEAR(player->x, 5 * std::cos(3 * 3.14159265f / 180), 1e-4);
  EXPECT_EQ(fired_shots().size(), 1u);
  // After 90 updates on the goal it stands.
  stuck_count = 90;
  player->x = 0;
  drive_to(participants[0], enemy, 1);
  EXPECT_EQ(player->x, 0.0f);
  // Hunting, it backs off from a goal below 80 away and drives on at 80.
  for (const auto& [at, x_after] : {std::pair{79.0f, -10.0f}, std::pair{80.0f, 10.0f}}) {
    ObjectRecord& goal = add(1, 8, at, 0);
    player->x = player->y = 0;
    player->heading = 0;
    participants[0].goal_heading = 0;
    participants[0].avoid_wait = 0;
    drive_to(participants[0], goal, 1);
    EXPECT_EQ(player->x, x_after) << at;
  }
}

TEST_F(Autopilot, TheWeaponByGoalKindGroundAndAmmunition_TheFireTimerAfterAShot) {
  struct Case {
    const char* what;
    int goal_kind;
    float tank_z;
    int sunk, ammo, level;
    int kind, ammo_after, timer_after;
    float goal_x = 320;
  };
  // The goal at 320 unless given: d / 16 = 20.
  const Case cases[] = {
      {"a flag-goer on the ground: the gun", 7, 5, 0, 20, 0, 0, 19, 20},
      {"the gun with few shells", 7, 5, 0, 3, 0, 0, 2, 20},
      {"a flag-goer seen from above: a missile", 7, 6, 0, 20, 0, 10, 14, 20},
      {"sunk: a missile", 7, 5, 1, 20, 0, 10, 14, 20},
      {"another kind: a missile", 8, 5, 0, 10, 9, 10, 4, 16},
      {"fewer than 10 shells: the gun", 8, 5, 0, 9, 0, 0, 8, 20},
      {"the last shell", 8, 5, 0, 1, 40, 0, 0, 6},
      {"at 568: 35.5 less 3, cut to 32", 8, 5, 0, 20, 7, 10, 14, 32, 568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRecord& goal = add(1, c.goal_kind, c.goal_x, 0);
    player->x = player->y = 0;
    player->heading = 0;
    player->z = c.tank_z;
    sunk = c.sunk;
    ammo = c.ammo;
    level = c.level;
    participants[0].fire_timer = 0;
    fired_shots().clear();
    drive_to(participants[0], goal, 1);
    ASSERT_EQ(fired_shots().size(), 1u);
    EXPECT_EQ(fired_shots()[0].kind, c.kind);
    EXPECT_EQ(fired_shots()[0].heading, 0.0f);
    EXPECT_EQ(ammo, c.ammo_after);
    EXPECT_EQ(participants[0].fire_timer, c.timer_after);
  }
  // No shot: no shells, not hunting, the timer not below 0, too far, still turning.
  struct Hold {
    const char* what;
    int ammo, hunt, timer;
    float goal_x;
    int goal_heading, wait, timer_after;
  };
  const Hold holds[] = {
      {"no shells", 0, 1, 0, 320, 0, 0, 0},     {"not hunting", 20, 0, 0, 320, 0, 0, 0},
      {"timer at 1", 20, 1, 1, 320, 0, 0, 0},   {"at 580", 20, 1, 0, 580, 0, 0, -1},
      {"turning", 20, 1, 0, 320, 30, 5, -1},
  };
  for (const Hold& h : holds) {
    SCOPED_TRACE(h.what);
    ObjectRecord& goal = add(1, 8, h.goal_x, 0);
    player->x = player->y = 0;
    player->heading = 0;
    player->z = 5;
    ammo = h.ammo;
    participants[0].fire_timer = h.timer;
    participants[0].goal_heading = h.goal_heading;
    participants[0].avoid_wait = h.wait;
    fired_shots().clear();
    drive_to(participants[0], goal, h.hunt);
    EXPECT_TRUE(fired_shots().empty());
    EXPECT_EQ(participants[0].fire_timer, h.timer_after);
    EXPECT_EQ(ammo, h.ammo);
  }
}

}  // namespace autopilot_test
}  // namespace farsel
