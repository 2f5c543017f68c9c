// The enemy squadrons: aspect classes and the rule table, the collision danger, the leaders' fire, the
// ground's danger, wandering and rejoining.
#include "zephrin/squads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "platform/core/machine.h"
#include "zephrin/sound.h"

namespace zephrin {
namespace squads_test {

constexpr float kFour = 0.0698131695f;

struct Squads : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  void SetUp() override {
    reset_world();
    reset_sb_state();
    world.sound = 0;
  }
  Ship& fly(int slot, float x, float y, float z) {
    Ship& s = world.ships[size_t(slot)];
    reset_ship(s);
    s.slot = slot;
    s.state = kFlying;
    s.hit_points = 10;
    s.matrix.m[0][3] = x, s.matrix.m[1][3] = y, s.matrix.m[2][3] = z;
    return s;
  }
  int shots_in_flight() const {
    int n = 0;
    for (const Shot& s : world.shots) n += s.state == kFlying;
    return n;
  }
};

TEST(Aspect, SixtyDegreeClassesAndTheirRules) {
  const struct {
    double degrees;
    int aspect;
  } cases[] = {{0, 0}, {59, 0}, {61, 1}, {119, 1}, {121, 2}, {180, 2}};
  for (const auto& k : cases) EXPECT_EQ(aspect_of(float(std::cos(k.degrees * std::numbers::pi / 180))), k.aspect) << k.degrees;
  // A normalised z a little past 1 still counts as straight ahead.
  EXPECT_EQ(aspect_of(1.0000001f), 0);
  EXPECT_EQ(aspect_of(-1.0000001f), 2);
}

TEST_F(Squads, ClassifyAspectLooksUpTheRuleOfBothAngles) {
  fly(0, 0, 1000, 0);  // the player, nose along +z
  constexpr float kHalf = float(std::numbers::pi / 2), kTurn = float(std::numbers::pi);
  // Every cell of the table: the wingman ahead of, beside and behind the player, each time facing the
  // player, across and away. A rule attacks below its danger threshold or, without the attack bit,
  // wanders below it.
  const struct {
    float x, z, yaw;  // the wingman's place and heading
    int player_aspect, wingman_aspect;
    AiRule rule;
  } cases[] = {
      {0, 3000, kTurn, 0, 0, 0x103},    // ahead of the player, facing it: attack below 3
      {0, 3000, kHalf, 0, 1, 0x003},    // ahead, crossing: wander below 3
      {0, 3000, 0, 0, 2, 0x005},        // ahead, flying away: wander below 5
      {3000, 0, -kHalf, 1, 0, 0x104},   // beside, facing the player: attack below 4
      {3000, 0, 0, 1, 1, 0x102},        // beside each other, parallel: attack below 2
      {3000, 0, kHalf, 1, 2, 0x002},    // beside, turned away: wander below 2
      {0, -3000, 0, 2, 0, 0x105},       // behind the player, chasing it: attack below 5
      {0, -3000, -kHalf, 2, 1, 0x104},  // behind, crossing: attack below 4
      {0, -3000, kTurn, 2, 2, 0x103},   // behind, flying away: attack below 3
  };
  for (const auto& k : cases) {
    Ship& w = fly(2, k.x, 1000, k.z);
    Mat4 turned;
    common::rotate_y(w.matrix, k.yaw, turned);
    w.matrix = turned;
    AspectRecord r;
    classify_aspect(r, w);
    EXPECT_EQ(r.player_aspect, k.player_aspect) << k.x << " " << k.z;
    EXPECT_EQ(r.wingman_aspect, k.wingman_aspect) << k.x << " " << k.z;
    EXPECT_EQ(r.rule, k.rule);
    EXPECT_EQ(r.threshold, k.rule & 0xFF);
  }
}

TEST(CollisionThreat, DangerByTimeToReachHalvedOutsideTheConeAndFiveWhenClose) {
  const struct {
    Vec4 offset;
    float distance, speed;
    int danger;
  } cases[] = {
      {{{0, 0, 500, 1}}, 500, 50, 10},     // ten frames away, ahead
      {{{0, 0, -500, 1}}, 500, 50, 5},     // behind: halved
      {{{600, 0, 500, 1}}, 781, 50, 2},    // outside the cone sideways: (20 - 15) / 2
      {{{0, -600, 500, 1}}, 781, 50, 2},   // below the cone
      {{{0, 0, 5000, 1}}, 5000, 50, 0},    // far
      {{{0, 0, 900, 1}}, 900, 10, 5},      // no danger by time, but closer than 1000
      {{{0, 0, 2000, 1}}, 2000, 0, 0},     // speed 0: no danger
      {{{0, 0, 500, 1}}, 500, 0, 5},       // speed 0, close
      {{{0, 0, 2000, 1}}, 2000, 1e-30f, 0},  // a tiny speed: huge time, no danger
      {{{0, 0, 100, 1}}, 0, 1e-30f, 20},
  };
  for (const auto& k : cases)
    EXPECT_EQ(collision_threat(k.offset, k.distance, k.speed), k.danger) << k.distance << " " << k.speed;
}

TEST_F(Squads, LeadersFireAtAPlayerBelowThemOnlyFromLevelTwo) {
  const struct {
    int level;
    float player_y, player_z;
    bool fires;
  } cases[] = {
      {0, 3000, 5000, true},  {0, 1000, 5000, false}, {1, 1000, 5000, false},
      {2, 1000, 5000, true},  {3, 1000, 5000, true},  {3, 1000, 9000, false},  // beyond 7500
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.level);
    reset_world();
    world.level = k.level;
    Ship& leader = fly(6, 0, 2000, 0);
    leader.fire_mask = 0;  // every frame
    leader.guns[0] = {{0, 0, 270, 1}};
    fly(0, 0, k.player_y, k.player_z);
    leader_update();
    EXPECT_EQ(shots_in_flight(), k.fires ? 1 : 0);
    EXPECT_NEAR(leader.player_distance, std::hypot(k.player_y - 2000, k.player_z), 1.0);
  }
  // A leader that is no longer flying still reports where the player is, and stays where it is.
  reset_world();
  Ship& dead = fly(1, 0, 2000, 0);
  dead.state = kExploding;
  fly(0, 0, 2000, 4000);
  leader_update();
  EXPECT_FLOAT_EQ(dead.player_distance, 4000);
  EXPECT_EQ(dead.matrix.m[2][3], 0);
}

TEST_F(Squads, LowAltitudeAloneMakesTheGroundTheDangerAndTheWingmanClimbsAway) {
  fly(0, 30000, 3000, 30000);  // the player far away
  fly(1, -30000, 3000, 0);     // the leader too
  Ship& w = fly(3, 0, 500, 0);
  w.speed = 40;
  ThreatRecord t;
  build_threat(t, w, 1, 1);
  EXPECT_FLOAT_EQ(t.altitude, 500);
  EXPECT_EQ(t.danger, 15);  // (2000 - 500) / 100
  EXPECT_EQ(t.nearest, nullptr);
  evade(t, w);
  EXPECT_FLOAT_EQ(w.rates[0], -0.7f * kFour);  // the ground is below: the nose turns up
  EXPECT_EQ(w.rates[1], 0);
  EXPECT_FLOAT_EQ(w.speed, 40);

  // A ship ahead and close is the danger instead, and the wingman turns away from it.
  Ship& other = fly(4, 0, 3100, 100);
  fly(3, 0, 3000, 0);
  w.rates = {};  // reset_ship leaves the rates as they were
  w.speed = 40;
  build_threat(t, w, 4, 1);
  EXPECT_EQ(t.nearest, &other);
  // 141.4 away at 40 a frame, inside the forward cone: (int)(20 - 141.4 / 40).
  EXPECT_EQ(t.danger, 16);
  evade(t, w);
  EXPECT_FLOAT_EQ(w.rates[0], 0.7f * kFour);
}

TEST_F(Squads, EvasionTurnsAwayOnTheLargerSideAxisAndSpeedsUpOnlyFromDangerBehind) {
  Ship& other = fly(4, 0, 3000, 100);
  // The threat's direction in the wingman's frame, and the turn and speed it gives a wingman flying at 40:
  // pitch and yaw rates are 0.7 of the four-degree request, the speed 0.6 of the target plus 0.4 of 40.
  const struct {
    float x, y, z;
    float pitch, yaw, speed;
  } cases[] = {
      {0.8f, 0.1f, 0.59f, 0, -0.7f * kFour, 40},             // to the right, ahead: yaw left
      {-0.8f, -0.1f, 0.59f, 0, 0.7f * kFour, 40},            // to the left: yaw right
      {0.8f, 0.1f, -0.59f, 0, -0.7f * kFour, 49},            // behind: 40 * 1.25 + 5 = 55 wanted
      {0.1f, -0.8f, -0.59f, -0.7f * kFour, 0, 49},           // below, behind: nose down
      {-0.6f, 0.6f, 0.53f, 0.7f * kFour, 0, 40},             // a tie of the sides pitches
      {0.0f, 0.0f, -1.0f, -0.7f * kFour, 0, 49},             // straight behind: pitch, speed up
  };
  for (const auto& c : cases) {
    Ship& w = fly(3, 0, 3000, 0);
    w.rates = {};
    w.speed = 40;
    ThreatRecord t;
    t.nearest = &other;
    t.direction = Vec4{{c.x, c.y, c.z, 0}};
    evade(t, w);
    EXPECT_FLOAT_EQ(w.rates[0], c.pitch) << c.x << " " << c.y << " " << c.z;
    EXPECT_FLOAT_EQ(w.rates[1], c.yaw) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(w.rates[2], 0);
    EXPECT_FLOAT_EQ(w.speed, c.speed) << c.x << " " << c.y << " " << c.z;
  }
}

TEST_F(Squads, SteeringLevelsTheWingsOnlyWithTheTargetWithin45DegreesOfTheNose) {
  constexpr float kOne = 0.0174532924f;
  // The wingman banked about its nose by a sine s (row 0, column 1 of its matrix is -s), the point 1000
  // away at an angle off the nose; the roll rate is 0.7 of the one-degree request.
  const struct {
    double degrees, s;
    float roll;
  } cases[] = {{40, -0.1, 0.7f * kOne}, {40, 0.1, -0.7f * kOne}, {50, -0.1, 0}, {40, -0.01, 0}, {0, 0.1, -0.7f * kOne}};
  for (const auto& c : cases) {
    Ship& w = fly(3, 0, 3000, 0);
    w.rates = {};
    const float s = float(c.s), co = float(std::sqrt(1 - c.s * c.s));
    w.matrix.m[0][0] = co, w.matrix.m[0][1] = -s, w.matrix.m[1][0] = s, w.matrix.m[1][1] = co;
    const double a = c.degrees * std::numbers::pi / 180;
    steer_toward(w, Vec4{{float(1000 * std::sin(a)), 3000, float(1000 * std::cos(a)), 1}}, 30, 0, 500);
    EXPECT_FLOAT_EQ(w.rates[2], c.roll) << c.degrees << " degrees, bank " << c.s;
  }
}

TEST_F(Squads, WingmenKeepFormationFrom10000AwayAndAttackNearer) {
  // The leader (slot 1) at 3000 up facing +z, its wingman (slot 2) at its formation place 1200 behind and
  // to the side (beyond the 1000 of a near ship), the player straight ahead of both and facing away: the
  // wingman sees the player ahead (aspect 0), the player sees it behind (aspect 2), the rule attacks below
  // a danger of 5 and nothing is dangerous. Far, the wingman holds its place: the speed asked is
  // (0 - 500) / 2, raised to 0, so 0.4 of its speed of 10 is left; near, it closes on the player at the
  // most it may fly.
  for (const auto& [distance, speed] : {std::pair{9990.0f, 100.0f}, std::pair{10010.0f, 4.0f}}) {
    reset_world();
    world.sound = 0;
    fly(0, 0, 3000, distance);
    fly(1, 0, 3000, 0).speed = 0;  // the leader stays where it is
    Ship& w = fly(2, 1200, 3000, -1200);
    w.formation = Vec4{{1200, 0, -1200, 0}};
    w.speed = 10;
    w.rates = {};
    ThreatRecord calm;
    build_threat(calm, w, 1, 5);
    ASSERT_EQ(calm.danger, 0) << calm.altitude << " " << calm.distance;
    squad_update();
    EXPECT_FLOAT_EQ(world.ships[1].player_distance, distance);
    EXPECT_FLOAT_EQ(w.speed, speed) << "player " << distance << " away";
  }
}

TEST_F(Squads, WanderZeroYawsFourDegreesAndRollsOne_WanderOnePitchesMinusFour) {
  constexpr float kOne = 0.0174532924f;
  // A wingman's rates are 0.7 of what each manoeuvre asks (all within its four-degree limit), its speed
  // its own.
  const struct {
    int manoeuvre;
    float pitch, yaw, roll;
  } cases[] = {{0, 0, 0.7f * kFour, 0.7f * kOne}, {1, -0.7f * kFour, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manoeuvre);
    Ship& w = fly(2, 0, 3000, 0);
    w.rates = {};
    w.manoeuvre = c.manoeuvre;
    w.counter = 10;  // no new choice this frame
    w.speed = 30;
    AspectRecord wander;
    wander.rule = 0x005;
    wander.threshold = 5;
    run_behaviour(wander, ThreatRecord{}, w);
    EXPECT_FLOAT_EQ(w.rates[0], c.pitch);
    EXPECT_FLOAT_EQ(w.rates[1], c.yaw);
    EXPECT_FLOAT_EQ(w.rates[2], c.roll);
    EXPECT_EQ(w.counter, 9);
    EXPECT_FLOAT_EQ(w.speed, 30);
  }
}

TEST_F(Squads, WanderTwoEndsAtTheLimitAndARejoiningWingmanCloseAheadStops) {
  Ship& w = fly(2, 0, 3000, 0);
  w.manoeuvre = 2;
  w.counter = 10;  // no new choice this frame
  w.speed = 30;
  AspectRecord wander;
  wander.rule = 0x005;
  wander.threshold = 5;
  ThreatRecord calm;
  run_behaviour(wander, calm, w);
  for (float r : w.rates) EXPECT_FLOAT_EQ(r, 0.7f * kFour);
  EXPECT_EQ(w.counter, 9);
  EXPECT_FLOAT_EQ(w.speed, 30);

  // The slot 300 units ahead, stand-off 500: the wingman waits.
  Ship& r = fly(3, 0, 3000, 0);
  steer_toward(r, Vec4{{0, 3000, 300, 1}}, 0, 0, 500);
  EXPECT_EQ(r.speed, 0);
  EXPECT_EQ(r.matrix.m[2][3], 0);
  // 1500 ahead: it closes in at the most a wingman may fly.
  Ship& far = fly(4, 0, 3000, 0);
  far.speed = 100;
  steer_toward(far, Vec4{{0, 3000, 1500, 1}}, 0, 0, 500);
  EXPECT_EQ(far.speed, 100);
}

TEST_F(Squads, AttackRuleEvadesFromItsThresholdOnAndFiresOnlyWithThePlayerInsideTheCone) {
  // A rule attacking below a danger of 3, the player 5000 straight ahead: at a danger of 3 the wingman
  // evades (a threat to its right and ahead turns it left), at 2 it attacks and keeps its nose on the player.
  Ship& other = fly(4, 0, 3000, 100);
  fly(0, 0, 3000, 5000);
  AspectRecord attack;
  attack.rule = 0x103;
  attack.threshold = 3;
  attack.player_direction = Vec4{{0, 0, 1, 0}};
  for (const auto& [danger, yaw] : {std::pair{3, -0.7f * kFour}, std::pair{2, 0.0f}}) {
    Ship& w = fly(3, 0, 3000, 0);
    w.rates = {};
    w.speed = 40;
    w.fire_mask = 1;
    w.guns[0] = {{0, 0, 270, 1}};
    ThreatRecord t;
    t.nearest = &other;
    t.direction = Vec4{{0.8f, 0.1f, 0.59f, 0}};
    t.danger = danger;
    run_behaviour(attack, t, w);
    EXPECT_FLOAT_EQ(w.rates[1], yaw) << "danger " << danger;
    EXPECT_EQ(w.rates[0], 0) << "danger " << danger;
  }
  // The shot leaves only while the player's direction has a z above 0.9 (about 26 degrees off the nose).
  for (const auto& [z, fires] : {std::pair{0.95f, true}, std::pair{0.85f, false}, std::pair{0.5f, false}}) {
    reset_world();
    fly(0, 0, 3000, 5000);
    Ship& w = fly(3, 0, 3000, 0);
    w.fire_mask = 0;  // every frame
    w.guns[0] = {{0, 0, 270, 1}};
    AspectRecord r = attack;
    r.player_direction = Vec4{{std::sqrt(1 - z * z), 0, z, 0}};
    ThreatRecord calm;
    run_behaviour(r, calm, w);
    EXPECT_EQ(shots_in_flight(), fires ? 1 : 0) << "z " << z;
  }
}

}  // namespace squads_test
}  // namespace zephrin
