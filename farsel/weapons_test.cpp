// The weapons on the generated data set (its templates, shapes and "wval" costs and damages): firing into
// the slots, the launch values per kind, flight, explosions at the edge and at the end of life, hits and
// kills, splash damage round bombs and piercing shells, homing, and the heavy weapons the hints unlock.
#include "farsel/weapons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "farsel/collisions.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/testing/view_machine.h"

namespace farsel {
namespace weapons_test {

using testing::expect_clean_run;
using testing::played_rows;
using testing::run_with_game;

// The value entry of the test's computer tanks.
BvalEntry& tank_values() {
  static BvalEntry v{};
  v.kind = 7;
  v.kill_value = 100;
  v.kill_bonus = 50;
  return v;
}

// A tank of `kind` on the ground at (x, y) as participant number participant_count.
ParticipantRecord& add_tank(int kind, float x, float y, int strength = 3) {
  const int i = add_object(&templates[kind == 6 ? kPlayerTank : kTank], x, y, 0, 0, 16);
  ObjectRecord& o = objects[size_t(i)];
  o.kind = uint8_t(kind);
  o.active = 1;
  o.values = kind == 6 ? nullptr : &tank_values();
  update_footprint(o);
  ParticipantRecord& r = participants[size_t(participant_count++)];
  r = {};
  r.object = &o;
  r.strength = strength;
  return r;
}

// The level's shot records bound to the 45 slots, the local player's tank at (px, py) in slot 0 and
// computer tanks at the given points in slots 1 and up.
void arena(float px, float py, std::initializer_list<std::pair<float, float>> enemies) {
  for (size_t j = 0; j < shot_indices.size(); ++j) {
    shot_indices[j] = add_object(&templates[kShot], 0, 0, 0, 0, 32);
    ObjectRecord& o = objects[size_t(shot_indices[j])];
    o.kind = 9;
    projectiles[j] = {};
    projectiles[j].object = &o;
  }
  participant_count = 0;
  local_slot = 0;
  local_participant = &add_tank(6, px, py);
  for (const auto& [x, y] : enemies) add_tank(7, x, y);
  shot_count = other_shot_count = hits_scored = hits_taken = bonus_pool = 0;
  damage = score = 0;
  damage_limit = 50;
  played_rows().clear();
}

// An empty object table for the next arena.
void fresh_table() {
  reset_objects();
  object_count = 0;
}

TEST(FarselWeapons, UnlockWeaponsAddsTheHintsBitsAndBit0AndAnswers1OnceAllNineAreThere) {
  struct Step {
    int hint, mask_after, result;
  };
  // From the main gun alone: out-of-range hints change nothing; 16 opens everything at once.
  const Step steps[] = {{20, 1, 0}, {-1, 1, 0}, {0, 1, 0}, {10, 3, 0}, {15, 7, 0}, {11, 15, 0},
                        {12, 31, 0}, {14, 63, 0}, {13, 127, 0}, {17, 255, 0}, {18, 511, 1}, {19, 511, 1}};
  weapon_mask = 1;
  for (const Step& s : steps) {
    EXPECT_EQ(unlock_weapons(s.hint), s.result) << s.hint;
    EXPECT_EQ(weapon_mask, s.mask_after) << s.hint;
  }
  weapon_mask = 0;
  EXPECT_EQ(unlock_weapons(16), 1);
  EXPECT_EQ(weapon_mask, 65535);
  weapon_mask = 1;
}

TEST(FarselWeapons, EachKindStartsWithItsLaunchValuesHalfAStepAheadAndTheSlotsRunOut) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{500, 500}});
    struct Case {
      int kind, recorded_kind, speed, life;
      float vertical_speed, spin, turn;
      int colour;
      float ahead;  // distance from the firing point along the heading
    };
    const Case cases[] = {
        {0, 0, 32, 18, 0, 23, 0, 32, 16},   {1, 1, 32, 18, 0, 23, 0, 16, 16},   {2, 2, 0, 270, 0, 0, 7, 16, 0},
        {9, 9, 24, 25, 0, 23, 0, 176, 12},  {10, 10, 16, 180, 0, 23, 0, 16, 8}, {11, 11, 16, 180, 0, 0, 8, 96, 8},
        {12, 0, 32, 19, 4, 23, 0, 16, 16},  {13, 13, 32, 19, 6, 0, 0, 16, 16},  {15, 15, 2, 54, 9, 0, 4, 16, 13},
        {16, 16, 2, 54, 9, 0, 4, 64, 13},   {17, 17, 6, 54, 3, 0, 4, 16, 3},    {3, 3, 32, 18, 0, 23, 0, 16, 16},
        {127, 127, 2, 54, 10, 23, 0, 16, 1},  // debris, in its owner's colour
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      projectiles = {};
      for (size_t j = 0; j < shot_indices.size(); ++j) projectiles[j].object = &objects[size_t(shot_indices[j])];
      ASSERT_EQ(fire_projectile(100, 200, 7, 450, c.kind, 1), 0);
      const ProjectileSlot& p = projectiles[0];
      const ObjectRecord& o = *p.object;
      EXPECT_EQ(p.kind, c.recorded_kind);
      EXPECT_EQ(p.speed, c.speed);
      EXPECT_EQ(p.life, c.life);
      EXPECT_EQ(p.owner, &participants[1]);
      EXPECT_EQ(p.owner_slot, 1);
      EXPECT_FLOAT_EQ(o.dz, c.vertical_speed);
      EXPECT_FLOAT_EQ(o.tilt_rate, c.spin);
      EXPECT_FLOAT_EQ(o.turn, c.turn);
      EXPECT_EQ(o.colour, c.colour);
      EXPECT_EQ(o.kind, 9);
      EXPECT_EQ(o.active, 1);
      EXPECT_FLOAT_EQ(o.heading, 90);
      EXPECT_NEAR(o.x, 100, 1e-3);
      EXPECT_NEAR(o.y, 200 + c.ahead, 1e-3);
      EXPECT_FLOAT_EQ(o.z, 7);
    }
    // The pod stays where it is fired, upright, its heading kept as its orbit angle.
    ASSERT_EQ(fire_projectile(100, 200, 7, 270, 7, 0), 1);
    EXPECT_EQ(projectiles[1].life, 30000);
    EXPECT_FLOAT_EQ(projectiles[1].orbit, 270);
    EXPECT_FLOAT_EQ(projectiles[1].object->tilt, 90);
    EXPECT_FLOAT_EQ(projectiles[1].object->x, 100);
    EXPECT_FLOAT_EQ(projectiles[1].object->y, 200);
    EXPECT_EQ(projectiles[1].object->colour, 64);
    // Debris takes its owner's colour and is not counted as a shot.
    participants[1].object->colour = 144;
    const int counted = other_shot_count;
    const int d = fire_projectile(0, 0, 0, 0, 127, 1);
    EXPECT_EQ(projectiles[size_t(d)].object->colour, 144);
    EXPECT_EQ(other_shot_count, counted);
  }));
}

TEST(FarselWeapons, ATripleShotFliesOnlyAsFarAsFreeSlotsGoAndAFullTableRefusesAShot) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{500, 500}});
    // Every slot but the last busy.
    for (int i = 0; i < kProjectileCount - 1; ++i) ASSERT_EQ(fire_projectile(0, 0, 0, 0, 2, 1), i);
    EXPECT_EQ(other_shot_count, kProjectileCount - 1);
    fire_player_weapon(10, 20, 30, 5);
    EXPECT_EQ(shot_count, 3);  // all three were counted
    const ProjectileSlot& last = projectiles[kProjectileCount - 1];
    EXPECT_EQ(last.kind, 5);
    EXPECT_EQ(last.owner_slot, 0);
    EXPECT_FLOAT_EQ(last.object->heading, 30);  // the first shell, straight ahead
    EXPECT_EQ(fire_projectile(0, 0, 0, 0, 0, 0), -1);
    // With room, the three shells leave at the heading and 22 degrees either side of it.
    projectiles[0].life = projectiles[1].life = projectiles[2].life = 0;
    participants[1].object->heading = 100;
    fire_tank_weapon(participants[1], 5, 1);
    EXPECT_FLOAT_EQ(projectiles[0].object->heading, 100);
    EXPECT_FLOAT_EQ(projectiles[1].object->heading, 78);
    EXPECT_FLOAT_EQ(projectiles[2].object->heading, 122);
    EXPECT_FLOAT_EQ(projectiles[0].object->z, participants[1].object->z + 4);
  }));
}

TEST(FarselWeapons, TankWeaponsSoundTheirLaunchRowsAndNegativeKindsSendPodsRoundTheTank) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{300, 300}});
    const std::pair<int, int> sounds[] = {{0, 2}, {1, 24}, {12, 24}, {3, 24}, {2, -1}, {9, -1}, {17, -1}};
    for (const auto& [kind, row] : sounds) {
      played_rows().clear();
      fire_tank_weapon(participants[1], kind, 1);
      EXPECT_EQ(played_rows(), row < 0 ? std::vector<int>{} : std::vector<int>{row}) << kind;
    }
    // Pods: orbit angle (-n - 1) x 90, kept 60 behind that angle from the tank as it turns.
    projectiles = {};
    for (size_t j = 0; j < shot_indices.size(); ++j) projectiles[j].object = &objects[size_t(shot_indices[j])];
    fire_tank_weapon(participants[1], -2, 1);
    EXPECT_FLOAT_EQ(projectiles[0].orbit, 90);
    participants[1].object->heading = 90;
    update_projectiles();
    const ObjectRecord& pod = *projectiles[0].object;
    EXPECT_NEAR(pod.x, 300 + 60, 1e-3);  // 180 degrees: behind on x
    EXPECT_NEAR(pod.y, 300, 1e-3);
    EXPECT_FLOAT_EQ(pod.heading, 90);
    EXPECT_EQ(pod_mask, 0);  // not the local player's
  }));
}

TEST(FarselWeapons, ShellsExplodeAtTheArenaEdgeAndAtTheEndOfTheirLifeAndFreeTheirSlotAfterwards) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{-500, -500}});
    // Fired outward at the edge: it explodes on its first update, stops, and is gone once dying passes 28.
    ASSERT_EQ(fire_projectile(1010, 0, 5, 0, 0, 1), 0);
    ProjectileSlot& edge = projectiles[0];
    update_projectiles();
    EXPECT_EQ(edge.object->dying, 13);  // 10, then 3 this update
    EXPECT_EQ(edge.life, 100);
    EXPECT_FLOAT_EQ(edge.object->dx, 0);
    EXPECT_FLOAT_EQ(edge.object->pulse, 1.125f);
    int updates = 1;
    while (edge.object->active) {
      update_projectiles();
      ++updates;
    }
    EXPECT_EQ(updates, 6);
    EXPECT_EQ(edge.object->dying, 28);
    while (edge.life > 0 && updates < 200) {
      update_projectiles();
      ++updates;
    }
    EXPECT_EQ(updates, 7);  // the vanished explosion frees its slot on the next update
    // A mine at the end of its life: row 5, an explosion of 10 updates.
    played_rows().clear();
    ASSERT_EQ(fire_projectile(-200, 0, 0, 0, 2, 1), 0);
    for (int i = 0; i < 270; ++i) update_projectiles();
    EXPECT_EQ(played_rows(), std::vector<int>{5});
    EXPECT_EQ(edge.life, 10);
    EXPECT_EQ(edge.object->dying, 7);
  }));
}

TEST(FarselWeapons, ClimbingShellsLandAsGunShellsAndDebrisBouncesThroughItsShapes) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{-500, -500}});
    ASSERT_EQ(fire_projectile(0, 300, 1, 0, 13, 1), 0);
    ProjectileSlot& p = projectiles[0];
    p.object->dz = -0.5f;  // on its way down
    int updates = 0;
    while (p.kind == 13 && updates < 19) {
      update_projectiles();
      ++updates;
    }
    EXPECT_EQ(p.kind, 0);
    EXPECT_FLOAT_EQ(p.object->z, 0);
    EXPECT_FLOAT_EQ(p.object->tilt_rate, 0);
    EXPECT_FLOAT_EQ(p.object->turn, 8);
    EXPECT_EQ(p.object->shape, 0);  // the landed shell's model is in place
    // Debris: thrown up, falls, and bounces back up from below the ground.
    ASSERT_EQ(fire_projectile(0, -300, 0, 0, 127, 1), 1);
    ProjectileSlot& d = projectiles[1];
    bool bounced = false;
    float previous = d.object->dz;
    for (int i = 0; i < 30 && !bounced; ++i) {
      update_projectiles();
      bounced = previous < 0 && d.object->dz > 0;
      previous = d.object->dz;
    }
    EXPECT_TRUE(bounced);
  }));
}

TEST(FarselWeapons, HitsDamageTheComputerTanksUntilTheLastOnePaysTheBonusPool) {
  expect_clean_run(run_with_game([] {
    arena(-900, -900, {{0, 0}, {0, 400}});
    const int d = projectile_damage(0);
    ASSERT_EQ(d, 1);  // the data set's gun shell
    // From 48 behind the tank a gun shell is inside it after one update.
    auto shoot = [](float x, float y) {
      const int s = fire_projectile(x - 48, y, 2, 0, 0, 0);
      update_projectiles();
      return s;
    };
    const int s = shoot(0, 0);
    EXPECT_EQ(participants[1].strength, 2);
    EXPECT_EQ(participants[1].flash, 18);
    EXPECT_EQ(played_rows(), std::vector<int>{4});
    EXPECT_EQ(projectiles[size_t(s)].object->dying, 10);  // exploded on the tank
    EXPECT_EQ(hits_scored, 1);
    participants[1].strength = 1;
    played_rows().clear();
    shoot(0, 0);
    EXPECT_EQ(participants[1].object->dying, 1);
    EXPECT_EQ(played_rows(), std::vector<int>{5});
    EXPECT_EQ(score, 100);
    EXPECT_EQ(bonus_pool, 50);
    int debris = 0;
    for (const ProjectileSlot& p : projectiles) debris += p.life > 0 && p.kind == 127;
    EXPECT_EQ(debris, 5);
    // The last computer tank: row 44 and both bonuses.
    participants[2].strength = 1;
    played_rows().clear();
    shoot(0, 400);
    EXPECT_EQ(played_rows(), std::vector<int>{44});
    EXPECT_EQ(score, 100 + 100 + 100);
    EXPECT_EQ(bonus_pool, 0);
  }));
}

TEST(FarselWeapons, AHitOnARemotePlayersTankScores25AndMarksItDying) {
  expect_clean_run(run_with_game([] {
    fresh_table();
    arena(0, 0, {});
    ParticipantRecord& remote = add_tank(247, 100, 0);  // kind 247: another player's tank in a session
    const int strength = remote.strength;
    fire_projectile(52, 0, 2, 0, 0, 0);
    update_projectiles();
    EXPECT_EQ(score, 25);
    EXPECT_EQ(played_rows(), std::vector<int>{4});
    EXPECT_EQ(remote.object->dying, 1);
    EXPECT_EQ(remote.strength, strength) << "no strength lost";
    EXPECT_EQ(damage, 0);
  }));
}

TEST(FarselWeapons, ATankDestroyedAtStrength0BurnsOnWithoutBeingDestroyedAndCountedAgain) {
  expect_clean_run(run_with_game([] {
    arena(-900, -900, {{0, 0}, {0, 400}});
    auto shoot = [] {
      fire_projectile(-48, 0, 2, 0, 0, 0);
      update_projectiles();
    };
    participants[1].strength = 1;
    shoot();
    ASSERT_EQ(participants[1].object->dying, 1);
    ASSERT_EQ(participants[1].strength, 0);
    const int kills_after_first = kills;
    // Another shell into the burning tank: no kill, no kill value, nothing into the pool, no kill sound.
    played_rows().clear();
    shoot();
    EXPECT_EQ(kills, kills_after_first);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(bonus_pool, 50);
    for (int row : {5, 44}) EXPECT_EQ(std::count(played_rows().begin(), played_rows().end(), row), 0) << row;
  }));
}

// Each hint alone, from the main gun: its bits of the unlock table (by hint 0..19) and bit 0.
TEST(FarselWeapons, EachHintAloneUnlocksItsOwnBits) {
  const int unlocks[20] = {0, 0, 0, 16, 64, 0, 0, 0, 0, 0, 2, 8, 16, 64, 32, 4, 65535, 128, 256, 0};
  for (int hint = 0; hint < 20; ++hint) {
    weapon_mask = 1;
    unlock_weapons(hint);
    EXPECT_EQ(weapon_mask, unlocks[hint] | 1) << hint;
  }
  weapon_mask = 0;
}

TEST(FarselWeapons, ShotsOnThePlayerAddTenTimesTheirDamageAndPiercingShellsBurstAfterTheHit) {
  expect_clean_run(run_with_game([] {
    arena(0, 0, {{-600, 0}, {100, 0}});
    auto shoot = [](int kind) {
      const int s = fire_projectile(-48, 0, 2, 0, kind, 1);
      update_projectiles();
      return s;
    };
    shoot(0);
    EXPECT_EQ(damage, 10);
    EXPECT_EQ(last_attacker, 1);
    EXPECT_EQ(hits_taken, 1);
    damage = 25;
    // A piercing shell: 2 damage (45, at or above the limit less 20), then its blast right at the tank.
    const int s = shoot(1);
    EXPECT_EQ(damage, 75);
    EXPECT_EQ(played_rows(), (std::vector<int>{3, 9, 9}));
    EXPECT_EQ(projectiles[size_t(s)].object->active, 0);  // ended after the hit
    // A protected tank is passed by.
    local_participant->protected_ = 1;
    shoot(0);
    for (int i = 0; i < 3; ++i) update_projectiles();  // until it has flown past
    EXPECT_EQ(damage, 75);
    local_participant->protected_ = 0;
    // A spinner makes its victim spin and does no damage.
    shoot(11);
    EXPECT_FLOAT_EQ(local_participant->object->spin, 16);
    EXPECT_EQ(local_participant->object->spin_time, 180);
    EXPECT_EQ(damage, 75);
    // A hover-draining shell, fired from just behind the tank, takes 270 from the hover time (not below
    // 0) and does no damage.
    for (const auto& [before, after] : {std::pair{300, 30}, std::pair{100, 0}}) {
      hover_time = before;
      fire_projectile(-14, 0, 0, 0, 16, 1);
      update_projectiles();
      EXPECT_EQ(hover_time, after) << before;
    }
    EXPECT_EQ(damage, 75);
    hover_time = 0;
    // A hit's row: 9 from 20 short of the limit (50) on, else 3.
    for (const auto& [before, row] : {std::pair{19, 3}, std::pair{20, 9}}) {
      damage = before;
      played_rows().clear();
      shoot(0);
      EXPECT_EQ(damage, before + 10);
      EXPECT_EQ(played_rows(), std::vector<int>{row}) << before;
    }
  }));
}

TEST(FarselWeapons, ABombBurstsOnTheGroundAndHurtsByTheLargestAxisDistance) {
  expect_clean_run(run_with_game([] {
    // The player 50, 150 and 200 from the bomb: 30, 10 and nothing (every threshold below 64, 128, 196);
    // each band's edges: below a threshold counts it, at it no more.
    const std::pair<float, int> player[] = {{50, 30},  {150, 10}, {200, 0},  {-63, 30}, {64, 20},
                                            {100, 20}, {127, 20}, {128, 10}, {195, 10}, {196, 0}};
    for (const auto& [r, hurt] : player) {
      SCOPED_TRACE(r);
      fresh_table();
      arena(0, 0, {{900, 900}});
      const int s = fire_projectile(r, 30, 0, 0, 17, 1);
      ObjectRecord& bomb = *projectiles[size_t(s)].object;
      bomb.x = r;
      bomb.y = 30;  // axis distance max(|r|, 30)
      bomb.z = -1;
      bomb.dx = bomb.dy = bomb.dz = 0;
      update_projectiles();
      EXPECT_EQ(damage, hurt);
      EXPECT_EQ(bomb.active, 0);
      EXPECT_EQ(played_rows(), hurt == 0 ? std::vector<int>{} : std::vector<int>{hurt >= 30 ? 9 : 3});
    }
    // Computer tanks lose 5, 2 and 2 within 14, 64 and 128.
    const std::pair<float, int> tanks[] = {{10, 9}, {50, 4}, {100, 2}, {150, 0},
                                           {13, 9}, {14, 4}, {63, 4}, {64, 2}, {127, 2}, {128, 0}};
    for (const auto& [r, lost] : tanks) {
      SCOPED_TRACE(r);
      fresh_table();
      arena(-900, -900, {{r, 0}});
      participants[1].strength = 20;
      const int s = fire_projectile(0, 0, 0, 0, 17, 0);
      ObjectRecord& bomb = *projectiles[size_t(s)].object;
      bomb.x = bomb.y = 0;
      bomb.z = -1;
      bomb.dx = bomb.dy = bomb.dz = 0;
      participants[1].object->z = 100;  // above the blast's box: only the splash reaches it
      update_footprint(*participants[1].object);
      update_projectiles();
      EXPECT_EQ(participants[1].strength, 20 - lost);
    }
  }));
}

TEST(FarselWeapons, HomingMissilesTurnAtTheirRateTowardATargetAndFlyLowWithoutOne) {
  expect_clean_run(run_with_game([] {
    // Nothing within 2000 of the player's missile: straight on, down to height 5.
    arena(0, 0, {});
    const int s = fire_projectile(0, -500, 30, 0, 9, 0);
    ObjectRecord& m = *projectiles[size_t(s)].object;
    for (int i = 0; i < 5; ++i) update_projectiles();
    EXPECT_FLOAT_EQ(m.heading, 0);
    EXPECT_NEAR(m.y, -500, 1e-3);
    EXPECT_LE(m.z, 30);
    for (int i = 0; i < 10; ++i) update_projectiles();
    EXPECT_FLOAT_EQ(m.z, 5);
    // A target off to the side: the turn per update is 2 degrees for kind 9 and 8 for kind 10.
    for (int kind : {9, 10}) {
      SCOPED_TRACE(kind);
      fresh_table();
      arena(0, 0, {{0, 1000}});
      const int k = fire_projectile(0, 0, 5, 0, kind, 0);
      ObjectRecord& h = *projectiles[size_t(k)].object;
      update_projectiles();
      EXPECT_FLOAT_EQ(h.heading, kind == 9 ? 2 : 8);
      update_projectiles();
      EXPECT_FLOAT_EQ(h.heading, kind == 9 ? 4 : 16);
    }
  }));
}

}  // namespace weapons_test
}  // namespace farsel
