// The match's cameras and placements on the scene library: the automatic camera under both builds' rules,
// the standing fighter's turn toward its opponent, and a model placed along its facing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "dravik/program.h"
#include "dravik/testing/fight_test.h"
#include "orvane/orvane.h"
#include "orvane/test_machine.h"

namespace dravik {
namespace match_test {

using testing::describe;

struct Cameras : orvane::testing::LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    ResetProgram();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    renderer.camera = OvCreateCamera(640, 400, nullptr);
    renderer.light = OvCreateLight(OvLightPoint, 0, 0, 3, 0.5);
    renderer.scratch = OvCreateMatrix();
    ASSERT_TRUE(renderer.camera && renderer.light && renderer.scratch);
  }
  void TearDown() override {
    ResetProgram();
    LibraryTest::TearDown();
  }
};

struct V {
  double x, y, z;
};
V normalised(V v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

struct CameraRow {
  const char* name;
  testing::Build build;
  double ax, az, bx, bz;
  V last;        // the camera's last position
  int32_t side;  // the side flag before
  V position;    // the camera after
  V look;        // its look-at, before it is made unit
  int32_t side_after;
  int32_t offset;  // the backdrop's horizontal scroll
};

// With the stored camera height 0.4 and standing fighters: distance from the midpoint, the far factor, the
// side change close up, the height over the back wall and its cap, and the rules of the self-running build.
TEST_F(Cameras, AutoCameraKeepsItsDistanceAndSideFromTheFighters) {
  using testing::kGame, testing::kSelf;
  const CameraRow rows[] = {
      {"a cell apart", kGame, 0.5, 0.5, -0.5, 0.5, {0, 0.4, 3}, 0, {0, 0.4, 1.4}, {0, 0.1, -0.9}, 0, -125},
      {"a cell apart", kSelf, 0.5, 0.5, -0.5, 0.5, {0, 0.4, 3}, 0, {0, 0.4, 1.5}, {0, 0.1, -1}, 0, -160},
      {"two apart", kGame, 1.5, 0.5, -0.5, 0.5, {0, 0.4, 3}, 0, {0.5, 0.4, 2.3}, {0, 0.1, -1.8}, 0, -125},
      {"two apart", kSelf, 1.5, 0.5, -0.5, 0.5, {0, 0.4, 3}, 0, {0.5, 0.4, 2.5}, {0, 0.1, -2}, 0, -160},
      {"close, last camera behind", kGame, 0.1, 0.5, -0.1, 0.5, {0, 0.4, -3}, 0, {0, 0.4, -0.5}, {0, 0.1, 1}, 1, 125},
      {"close, last camera behind", kSelf, 0.1, 0.5, -0.1, 0.5, {0, 0.4, -3}, 0, {0, 0.4, -0.4}, {0, 0.1, 0.9}, 1, 160},
      {"close, last camera in front", kGame, 0.1, 0.5, -0.1, 0.5, {0, 0.4, 3}, 0, {0, 0.4, 1.5}, {0, 0.1, -1}, 0, -125},
      {"half a cell, last camera behind", kGame, 0.25, 0.5, -0.25, 0.5, {0, 0.4, -3}, 0, {0, 0.4, 1.4}, {0, 0.1, -0.9}, 0, -125},
      {"half a cell, last camera behind", kSelf, 0.25, 0.5, -0.25, 0.5, {0, 0.4, -3}, 0, {0, 0.4, -0.4}, {0, 0.1, 0.9}, 1, 160},
      {"side flag set", kGame, 0.5, 0.5, -0.5, 0.5, {0, 0.4, 3}, 1, {0, 0.4, -0.4}, {0, 0.1, 0.9}, 1, 125},
      {"near the back wall", kGame, 0.5, 4.5, -0.5, 4.5, {0, 0.4, 3}, 0, {0, 1.96, 5.4}, {0, 0.1 - 1.96 + 0.4, -0.9}, 0, -125},
      {"beyond it, capped", kGame, 0.5, 4.5, -3.5, 4.5, {0, 0.4, 3}, 0, {-1.5, 4, 7}, {0, 0.1 - 4 + 0.4, -3.6}, 0, -125},
  };
  for (const CameraRow& row : rows)
    for (const testing::NamedRules& rules : testing::RulesFor(row.build)) {
      SCOPED_TRACE(std::string(row.name) + ", " + rules.name);
      fight.rules = rules.rules;
      fight.a.x = row.ax, fight.a.z = row.az, fight.b.x = row.bx, fight.b.z = row.bz;
      fight.a.state = fight.b.state = kStanding;
      match.camera_height = 0.4;
      match.last_camera = {row.last.x, row.last.y, row.last.z};
      match.camera_side = row.side;
      AutoCamera();
      float p[3], look[3];
      OvGetCameraPosition(renderer.camera, p);
      OvGetCameraLookAt(renderer.camera, look);
      EXPECT_NEAR(p[0], row.position.x, 1e-5);
      EXPECT_NEAR(p[1], row.position.y, 1e-5);
      EXPECT_NEAR(p[2], row.position.z, 1e-5);
      // The library makes the look-at unit with its table square root.
      const V want = normalised(row.look);
      EXPECT_NEAR(look[0], want.x, 3e-4);
      EXPECT_NEAR(look[1], want.y, 3e-4);
      EXPECT_NEAR(look[2], want.z, 3e-4);
      EXPECT_EQ(match.camera_side, row.side_after);
      int32_t ox = 0, oy = 0;
      OvGetCameraBackdropOffset(renderer.camera, &ox, &oy);
      EXPECT_EQ(ox, row.offset);
      EXPECT_EQ(oy, 0);
      // The light stands between the camera and the fighters, at height 0.3.
      OvVector light;
      OvGetLightPosition(renderer.light, &light);
      const double vx = p[0] - (row.ax + row.bx) / 2, vz = p[2] - std::clamp((row.az + row.bz) / 2 + 0.0, -7.0, 7.0);
      EXPECT_NEAR(light.y, 0.3, 1e-6);
      if (std::abs(p[2]) < 7) {
        EXPECT_NEAR(light.z, p[2] - 0.5 * vz, 1e-5);
      }
      EXPECT_NEAR(light.x, p[0] - 0.5 * vx, 1e-5);
    }
}

// Fighters on one spot: the camera stays where it was and looks at them.
TEST_F(Cameras, AutoCameraWithBothFightersOnOneSpotStaysPut) {
  for (const testing::NamedRules& rules : testing::RulesFor(testing::kBoth)) {
    SCOPED_TRACE(rules.name);
    fight.rules = rules.rules;
    fight.a.x = fight.b.x = 0.5, fight.a.z = fight.b.z = 0.5;
    match.last_camera = {1, 2, 3};
    match.last_height = 0.4;
    AutoCamera();
    float p[3], look[3];
    OvGetCameraPosition(renderer.camera, p);
    OvGetCameraLookAt(renderer.camera, look);
    EXPECT_EQ((std::array<float, 3>{p[0], p[1], p[2]}), (std::array<float, 3>{1, 2, 3}));
    const V want = normalised({0.5 - 1, 0.1 - 2 + 0.4, 0.5 - 3});
    EXPECT_NEAR(look[0], want.x, 3e-4);
    EXPECT_NEAR(look[1], want.y, 3e-4);
    EXPECT_NEAR(look[2], want.z, 3e-4);
  }
}

// A fighter in the air: the camera takes the body parts' heights and keeps their difference + 0.9 away.
TEST_F(Cameras, AutoCameraFollowsAFighterInTheAir) {
  OvClump* body_a = OvCreateClump(1, 1);
  OvClump* body_b = OvCreateClump(1, 1);
  ASSERT_TRUE(body_a && body_b);
  OvTranslateMatrix(renderer.scratch, 0, 1.5, 0, OvReplace);
  OvTransformClump(body_a, renderer.scratch, OvReplace);
  OvTranslateMatrix(renderer.scratch, 0, 0.5, 0, OvReplace);
  OvTransformClump(body_b, renderer.scratch, OvReplace);
  fight.a.body_part = body_a, fight.b.body_part = body_b;
  for (int32_t airborne : {kJumping, kJumpStrike, kLeaping, kFinishingStrike}) {
    SCOPED_TRACE(airborne);
    fight.a.x = 0.5, fight.a.z = 0.5, fight.b.x = -0.5, fight.b.z = 0.5;
    fight.a.state = airborne;
    match.camera_side = 0;
    AutoCamera();
    float p[3];
    OvGetCameraPosition(renderer.camera, p);
    // h = 1.0, r = 1.9: the perpendicular of length 1 is stretched to 1.9, then 0.9 of it kept.
    EXPECT_NEAR(p[1], 1.0, 1e-5);
    EXPECT_NEAR(p[2], 0.5 + 1.9 * 0.9, 1e-5);
  }
  fight.a.body_part = fight.b.body_part = nullptr;
  OvDestroyClump(body_a);
  OvDestroyClump(body_b);
}

// A standing fighter turns toward its opponent by 15 degrees a frame, the short way round, and takes the
// exact direction once within 15 degrees of it.
TEST_F(Cameras, FaceOpponentTurnsAtMost15DegreesTheShortWay) {
  struct Row {
    double fx, fz;          // facing before
    double tx, tz;          // the opponent, from (0, 0)
    int turns;              // frames until it faces the opponent
  };
  for (const Row& row : {Row{0, 1, 1, 0, 6}, Row{0, 1, -1, 0, 6}, Row{1, 0, 0, -1, 6}, Row{0, 1, 0.2, 1, 1},
                         Row{0, 1, 0, -1, 12}, Row{0, 1, 1, 1, 3}}) {
    SCOPED_TRACE(::testing::Message() << "from (" << row.fx << ", " << row.fz << ") to (" << row.tx << ", " << row.tz << ")");
    OvVector facing{float(row.fx), 0, float(row.fz)};
    const double goal = std::atan2(row.tx, row.tz);
    double angle = std::atan2(row.fx, row.fz);
    int turns = 0;
    for (; turns < 30; ++turns) {
      const double before = std::abs(std::remainder(goal - angle, 2 * std::numbers::pi));
      if (before < 1e-6) break;
      FaceOpponent(0, 0, row.tx, row.tz, facing);
      EXPECT_NEAR(facing.x * facing.x + facing.z * facing.z, 1.0, 1e-5);
      EXPECT_EQ(facing.y, 0);
      const double now = std::atan2(facing.x, facing.z);
      const double step = std::abs(std::remainder(now - angle, 2 * std::numbers::pi));
      EXPECT_LE(step, 15 * std::numbers::pi / 180 + 1e-5);
      const double after = std::abs(std::remainder(goal - now, 2 * std::numbers::pi));
      EXPECT_LT(after, before) << "turned away";
      angle = now;
    }
    EXPECT_EQ(turns, row.turns);
  }
  OvVector same{0, 0, 1};
  FaceOpponent(0.5, 0.5, 0.5, 0.5, same);
  EXPECT_EQ((std::array<float, 3>{same.x, same.y, same.z}), (std::array<float, 3>{0, 0, 1})) << "no direction";
}

// The model's +z axis comes to lie along the facing and its origin on the position.
TEST_F(Cameras, PlaceFighterTurnsTheModelsFrontAlongItsFacing) {
  OvClump* model = OvCreateClump(1, 1);
  ASSERT_TRUE(model);
  for (double degrees : {0.0, 30.0, 90.0, 179.0, 180.0, -45.0, -120.0}) {
    SCOPED_TRACE(degrees);
    const double a = degrees * std::numbers::pi / 180;
    const OvVector facing{float(std::sin(a)), 0, float(std::cos(a))};
    PlaceFighter(model, 1.5, -0.1, -2.5, facing);
    OvMatrix m;
    OvGetClumpLTM(model, &m);
    OvVector front{0, 0, 1};
    OvTransformVector(&front, &m);
    EXPECT_NEAR(front.x, facing.x, 1e-4);
    EXPECT_NEAR(front.y, 0, 1e-5);
    EXPECT_NEAR(front.z, facing.z, 1e-4);
    EXPECT_NEAR(m.m[3][0], 1.5, 1e-6);
    EXPECT_NEAR(m.m[3][1], -0.1, 1e-6);
    EXPECT_NEAR(m.m[3][2], -2.5, 1e-6);
  }
  OvDestroyClump(model);
}

// Each round puts A on (0.5, y, 0.5) and B on (-0.5, y, 0.5), both facing +z and standing, with the
// height offset and the body and head tags of their letters.
using RoundStart = testing::FightTest;
TEST_F(RoundStart, PutsBothFightersOnTheirStartCellsWithTheirLettersConstants) {
  struct Letter {
    char letter;
    double y;
    int32_t body, head;
  };
  const Letter letters[] = {{'a', -0.1, 7, 21}, {'s', -0.01, 15, 5}, {'h', 0, 13, 8}, {'b', -0.09, 8, 14}};
  for (const Letter& la : letters)
    for (const Letter& lb : letters) {
      SCOPED_TRACE(std::string{la.letter} + " against " + lb.letter);
      testing::set_up(fight.a, {.state = kHit, .x = 2.5, .z = -1.5, .fx = 1, .fz = 0, .frame = 5});
      testing::set_up(fight.b, {.state = kWalking, .x = -3.5, .frame = 2});
      fight.a.letter = la.letter, fight.b.letter = lb.letter;
      fight.round_over = true;
      ResetRound();
      EXPECT_EQ(describe(fight.a), "state 0 frame 0/11 hit -1 fwd 1 start (0.5, 0.5) dest (0.5, 0.5) facing (0, 1)");
      EXPECT_EQ(describe(fight.b), "state 0 frame 0/11 hit -1 fwd 1 start (-0.5, 0.5) dest (-0.5, 0.5) facing (0, 1)");
      for (const auto& [f, l, player, x] : {std::tuple{&fight.a, &la, 1, 0.5}, std::tuple{&fight.b, &lb, 2, -0.5}}) {
        EXPECT_DOUBLE_EQ(f->x, x);
        EXPECT_DOUBLE_EQ(f->y, l->y);
        EXPECT_DOUBLE_EQ(f->z, 0.5);
        EXPECT_EQ(f->body_tag, l->body);
        EXPECT_EQ(f->head_tag, l->head);
        EXPECT_EQ(f->player, player);
      }
      EXPECT_FALSE(fight.round_over);
    }
}

}  // namespace match_test
}  // namespace dravik
