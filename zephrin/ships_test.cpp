// Ships, shots and levels: the level table's placements, the flight model's limits and smoothing, firing,
// damage, the world's wrap-around, the shots' hit test and the collision checks.
#include "zephrin/ships.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/machine.h"
#include "zephrin/sound.h"

namespace zephrin {
namespace ships_test {

Vec4 pt(float x, float y, float z) { return {{x, y, z, 1.0f}}; }
Vec4 position(const R3Object& o) {
  Vec4 p;
  return get_position(o, p);
}
void expect_near(const Vec4& got, const Vec4& want, float tolerance = 0.01f) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got.e[i], want.e[i], tolerance) << "component " << i;
}

struct Ships : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  void SetUp() override {
    reset_world();
    reset_sb_state();
    world.sound = 1;
    for (int i = 0; i < kEffectCount; ++i) world.effects[size_t(i)] = {uint32_t(0x1000 * (i + 1)), uint32_t(100 + i)};
  }
  // A flying ship at p whose box is e (half extents).
  Ship& place(int slot, const Vec4& p, float e = 100) {
    Ship& s = world.ships[size_t(slot)];
    reset_ship(s);
    s.slot = slot;
    s.state = kFlying;
    s.hit_points = 10;
    set_position(s, p);
    s.model.corners[4] = Vec4{{e, e, e, 1}};
    return s;
  }
};

TEST_F(Ships, LevelsZeroAndThreePlaceLeadersAtTheirEntryAndWingmenBesideTheirLeader) {
  start_level(0);
  const struct {
    int slot, type, hit_points;
    float speed;
    Vec4 at;
    int guns, fire_mask;
  } level0[] = {
      {0, 0, 20, 0, pt(0, 2000, -10500), 1, -1},    {1, 2, 30, 15, pt(0, 2510, 1500), 2, 15},
      {2, 1, 10, 0, pt(1500, 3260, 0), 1, 31},      {3, 1, 10, 0, pt(-1500, 3260, 0), 1, 31},
      {6, 2, 30, 15, pt(7500, 2510, -1500), 2, 15}, {7, 1, 10, 0, pt(9000, 3260, -3000), 1, 31},
      {8, 1, 10, 0, pt(6000, 3260, -3000), 1, 31},
  };
  int flying = 0;
  for (const Ship& s : world.ships) flying += s.state == kFlying;
  EXPECT_EQ(flying, 7);
  for (const auto& k : level0) {
    SCOPED_TRACE(k.slot);
    const Ship& s = world.ships[size_t(k.slot)];
    EXPECT_EQ(s.state, kFlying);
    EXPECT_EQ(s.slot, k.slot);
    EXPECT_EQ(s.type, k.type);
    EXPECT_EQ(s.hit_points, k.hit_points);
    EXPECT_EQ(s.speed, k.speed);
    EXPECT_EQ(s.gun_count, k.guns);
    EXPECT_EQ(s.fire_mask, k.fire_mask);
    expect_near(position(s), k.at);
  }
  // The formation offset is the entry's own position, not the placed one.
  expect_near(world.ships[2].formation, pt(1500, 750, -1500));
  EXPECT_EQ(world.ships[4].state, kFree);
  EXPECT_EQ(world.ships[4].slot, -1);

  start_level(3);
  for (int i = 0; i < kShipSlots; ++i)  // slots 5, 10, 15 and 20 stay free
    EXPECT_EQ(world.ships[size_t(i)].state, i % 5 == 0 && i > 0 ? kFree : kFlying) << i;
  expect_near(position(world.ships[16]), pt(-15000, 2310, 5000));
  EXPECT_EQ(world.ships[16].speed, 45);
  expect_near(position(world.ships[12]), pt(-20000, 3060, -2000));  // leader 11 + (-5000, 750, -2000)
  expect_near(position(world.ships[8]), pt(20000, 3060, 3000));     // leader 6 + (5000, 750, -2000)
  expect_near(position(world.ships[19]), pt(-15000, 3060, 7000));   // leader 16 + (0, 750, 2000)
  EXPECT_EQ(world.ships[19].type, 0);
  EXPECT_EQ(world.ships[0].gun_count, 3);
  expect_near(world.ships[0].guns[2], pt(0, -75, 200));
}

TEST_F(Ships, FlightStepLimitsEachRateBySlotSmoothsAndHoldsTheSpeed) {
  const struct {
    int slot;
    float limit;
  } limits[] = {{0, 0.0872664675f}, {1, 0.0174532924f}, {16, 0.0174532924f}, {2, 0.0698131695f}, {20, 0.0698131695f}};
  for (const auto& k : limits) {
    SCOPED_TRACE(k.slot);
    Ship& s = place(k.slot, pt(0, 0, 0));
    s.rates = {0.1f, -0.1f, 0.0f};
    flight_step(s, 1.0f, -1.0f, 0.01f, 50);
    EXPECT_FLOAT_EQ(s.rates[0], 0.7f * k.limit + 0.3f * 0.1f);
    EXPECT_FLOAT_EQ(s.rates[1], -0.7f * k.limit - 0.3f * 0.1f);
    EXPECT_FLOAT_EQ(s.rates[2], 0.7f * std::fmin(0.01f, k.limit));
  }
  Ship& s = place(3, pt(0, 0, 0));
  s.speed = 50;
  flight_step(s, 0, 0, 0, 80);
  EXPECT_FLOAT_EQ(s.speed, 0.6f * 80 + 0.4f * 50);
  expect_near(position(s), pt(0, 0, s.speed));  // straight on along its nose
  flight_step(s, 0, 0, 0, 1000);
  EXPECT_EQ(s.speed, 100);
  flight_step(s, 0, 0, 0, -1000);
  EXPECT_EQ(s.speed, 0);
}

TEST_F(Ships, FireShotTakesTheNextGunAimsAndReportsBusySlots) {
  Ship& s = place(1, pt(1000, 2000, 3000));
  s.gun_count = 2;
  s.guns = {pt(-200, 0, 270), pt(200, 0, 270), {}};
  ASSERT_EQ(fire_shot(s, nullptr), 1);
  ASSERT_EQ(fire_shot(s, nullptr), 1);
  ASSERT_EQ(fire_shot(s, nullptr), 1);
  expect_near(position(world.shots[0]), pt(800, 2000, 3270));
  expect_near(position(world.shots[1]), pt(1200, 2000, 3270));
  expect_near(position(world.shots[2]), pt(800, 2000, 3270));
  EXPECT_EQ(world.shots[0].owner, 22);
  EXPECT_EQ(world.shots[0].state, kFlying);
  EXPECT_EQ(world.shots[0].counter, 0);
  expect_near(world.shots[0].motion, Vec4{{0, 0, 500, 0}});

  // One gun always fires from itself.
  Ship& p = place(0, pt(0, 0, 0));
  p.gun_count = 1;
  p.guns[0] = pt(0, -100, 200);
  fire_shot(p, nullptr);
  fire_shot(p, nullptr);
  expect_near(position(world.shots[3]), pt(0, -100, 200));
  expect_near(position(world.shots[4]), pt(0, -100, 200));
  EXPECT_EQ(world.shots[4].owner, kPlayerOwner);

  // Aimed shots: the z axis along the aim, the x axis square to it and to (0, 0, 1) while the aim's z is
  // at most 0.5 of its length, else square to (0, 1, 0); the three axes orthonormal.
  const float n = 1 / std::sqrt(1 + 1 / 490000.0f);  // (-7000, 0, 10) normalised
  const struct {
    Vec4 aim, x;
  } aims[] = {
      {pt(3000, 4000, 0), {{-0.8f, 0.6f, 0, 0}}},    // square to (0, 0, 1)
      {pt(0, 4000, 3000), {{1, 0, 0, 0}}},           // z 0.6: square to (0, 1, 0)
      {pt(3000, 0, -4000), {{-0.8f, 0, -0.6f, 0}}},  // behind: the size of z decides
      {pt(0, 1000, 5000), {{1, 0, 0, 0}}},
      {pt(-10, -10, -7000), {{-n, 0, n / 700, 0}}},
  };
  for (const auto& [aim, x] : aims) {
    ASSERT_EQ(fire_shot(s, &aim), 1);
    const Shot& shot = world.shots[5];
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(shot.matrix.m[size_t(r)][0], x.e[size_t(r)], 1e-5) << aim.e[0] << "," << aim.e[1] << "," << aim.e[2];
    const float len = std::sqrt(aim.e[0] * aim.e[0] + aim.e[1] * aim.e[1] + aim.e[2] * aim.e[2]);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(shot.matrix.m[size_t(r)][2], aim.e[size_t(r)] / len, 1e-5);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        float dot = 0;
        for (int r = 0; r < 3; ++r) dot += shot.matrix.m[size_t(r)][size_t(a)] * shot.matrix.m[size_t(r)][size_t(b)];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5) << a << " " << b;
      }
    expect_near(shot.motion, Vec4{{500 * aim.e[0] / len, 500 * aim.e[1] / len, 500 * aim.e[2] / len, 0}});
    world.shots[5].state = kFree;
  }

  // All 24 busy: nothing leaves and nothing is heard.
  for (Shot& shot : world.shots) shot.state = kFlying;
  reset_sb_state();
  EXPECT_EQ(fire_shot(s, nullptr), 0);
  for (const SbChannel& c : sb_state.channels) EXPECT_EQ(c.remaining, 0u);
}

TEST_F(Ships, DamageExplodesAtZeroWithItsSoundAndOtherwisePlaysTheHit) {
  Ship& s = place(5, pt(0, 0, 0));
  s.hit_points = 3;
  damage_ship(s, 2);
  EXPECT_EQ(s.hit_points, 1);
  EXPECT_EQ(s.state, kFlying);
  EXPECT_EQ(sb_state.channels[kChannelHit].data, world.effects[kHitLow].data);
  EXPECT_EQ(sb_state.channels[kChannelExplosion].remaining, 0u);
  damage_ship(s, 5);
  EXPECT_EQ(s.state, kExploding);
  EXPECT_EQ(s.hit_points, 0);
  EXPECT_EQ(s.counter, 0);
  EXPECT_EQ(s.two_sided, 1);
  EXPECT_EQ(sb_state.channels[kChannelExplosion].data, world.effects[kExplosion].data);
  EXPECT_EQ(sb_state.channels[kChannelExplosion].remaining, world.effects[kExplosion].length);
  // Already exploding: no hit points lost, the hit still heard.
  sb_state.channels[kChannelHit] = {};
  damage_ship(s, 5);
  EXPECT_EQ(s.hit_points, 0);
  EXPECT_EQ(sb_state.channels[kChannelHit].remaining, world.effects[kHitLow].length);
  // Without sound nothing plays.
  world.sound = 0;
  reset_sb_state();
  damage_ship(place(6, pt(0, 0, 0)), 50);
  for (const SbChannel& c : sb_state.channels) EXPECT_EQ(c.remaining, 0u);
}

TEST(WrapPosition, HoldsTheHeightAndWrapsXAndZ) {
  const struct {
    float x, y, z, wx, wy, wz;
  } cases[] = {
      {64001, 64001, -64001, -63999, 64000, 63999},
      {64000, 64000, -64000, 64000, 64000, -64000},
      {-200000, -70000, 192001, -72000, -70000, 64001},  // one wrap a call: more than a world away stays out
      {0, 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    Mat4 m;
    common::mat_identity(m);
    m.m[0][3] = k.x, m.m[1][3] = k.y, m.m[2][3] = k.z;
    wrap_position(m);
    EXPECT_EQ(m.m[0][3], k.wx) << k.x;
    EXPECT_EQ(m.m[1][3], k.wy) << k.y;
    EXPECT_EQ(m.m[2][3], k.wz) << k.z;
  }
}

TEST_F(Ships, ShotsHitAcrossAStepHitTheGroundAtTheMidpointAndEndAfterFifteenMoves) {
  // The terrain is flat at height 0 (all cells zero).
  Ship& player = place(0, pt(0, 1000, 0));
  player.gun_count = 1;
  player.guns[0] = pt(0, 0, 0);
  // A small enemy 250 units ahead: the shot's first 500-unit step passes right through it.
  Ship& enemy = place(4, pt(0, 1000, 250), 20);
  enemy.hit_points = 1;
  ASSERT_EQ(fire_shot(player, nullptr), 1);
  update_shots();
  EXPECT_EQ(world.shots[0].state, kExploding);
  EXPECT_EQ(world.shots[0].two_sided, 1);
  EXPECT_EQ(enemy.state, kExploding);
  EXPECT_EQ(player.state, kFlying);  // the player's shot never tests the player
  // The impact runs through models 1 to 31, then the slot is free.
  for (int i = 0; i < 31; ++i) update_shots();
  EXPECT_EQ(world.shots[0].state, kExploding);
  EXPECT_EQ(world.shots[0].counter, 31);
  update_shots();
  EXPECT_EQ(world.shots[0].state, kFree);

  // A shot that misses flies 15 moves (7500 units) and is freed on its 16th update.
  enemy.state = kFree;
  ASSERT_EQ(fire_shot(player, nullptr), 1);
  for (int i = 0; i < 15; ++i) update_shots();
  EXPECT_EQ(world.shots[0].state, kFlying);
  expect_near(position(world.shots[0]), pt(0, 1000, 7500));
  update_shots();
  EXPECT_EQ(world.shots[0].state, kFree);

  // Aimed into the ground: the impact sits at the middle of the step that went under it.
  const Vec4 down = pt(0, -1, 0);
  ASSERT_EQ(fire_shot(player, &down), 1);
  set_position(world.shots[0], pt(0, 100, 0));
  update_shots();
  EXPECT_EQ(world.shots[0].state, kExploding);
  expect_near(position(world.shots[0]), pt(0, -150, 0));
}

TEST_F(Ships, EnemyShotsHitOnlyThePlayerAndNotAtAllWhenItIsUnhittable) {
  for (int unhittable : {0, 1}) {
    SCOPED_TRACE(unhittable);
    reset_world();
    world.sound = 0;
    world.unhittable = unhittable;
    Ship& player = place(0, pt(0, 1000, 300));
    Ship& shooter = place(1, pt(0, 1000, 0));
    Ship& wingman = place(2, pt(0, 1000, 200));  // nearer along the path, but a friend
    shooter.guns[0] = pt(0, 0, 0);
    ASSERT_EQ(fire_shot(shooter, nullptr), 1);
    update_shots();
    EXPECT_EQ(wingman.hit_points, 10);
    EXPECT_EQ(player.hit_points, unhittable ? 10 : 9);
    EXPECT_EQ(world.shots[0].state, unhittable ? kFlying : kExploding);
  }
}

TEST_F(Ships, CollisionsCostFiveLowOverTheGroundAndTwoToEachOfAClosePair) {
  world.sound = 0;
  Ship& low = place(0, pt(0, 49, 0));
  Ship& high = place(3, pt(5000, 50, 5000));
  Ship& a = place(7, pt(20000, 3000, 0));
  Ship& b = place(8, pt(20000, 3000, 255));
  Ship& c = place(9, pt(20000, 3000, 512));  // 257 from b
  check_collisions();
  EXPECT_EQ(low.hit_points, 5);
  EXPECT_EQ(high.hit_points, 10);
  EXPECT_EQ(a.hit_points, 8);
  EXPECT_EQ(b.hit_points, 8);
  EXPECT_EQ(c.hit_points, 10);
}

}  // namespace ships_test
}  // namespace zephrin
