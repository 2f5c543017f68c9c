// The simulation's rules with expected values worked out here from its formulas: collisions, the walls
// with and without gravity, the spin, and the keys that choose the followed body.
#include "demos/nubrel/nubrel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "demos/common/testing/demo_machine.h"

namespace nubrel {
namespace nubrel_test {

Body bodyAt(Vec3 position, Vec3 motion, int axes = 7) {
  Body b = resting_body();
  b.position = position;
  b.motion = motion;
  b.axes = axes;
  return b;
}

void expectNear(const Vec3& got, const Vec3& want, const char* what) {
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-12) << what << " [" << a << "]";
}

TEST(NubrelCollide, HeadOnPairExchangesMotionAndStartsARotationlessSpin) {
  const double v = 0.03;
  std::vector<Body> b = {bodyAt({0, 0, 0}, {v, 0, 0}), bodyAt({0.1, 0, 0}, {-v, 0, 0})};
  ASSERT_EQ(Collide(b, 0, 1), 1);
  // n = (1, 0, 0), push = (0.2 - 0.1) x 0.5; each gives 0.95 v along its own n.
  expectNear(b[0].position, {-0.05, 0, 0}, "i pushed back");
  expectNear(b[1].position, {0.15, 0, 0}, "j pushed on");
  expectNear(b[0].motion, {v - 0.95 * v - 0.95 * v, 0, 0}, "i motion");
  expectNear(b[1].motion, {-v + 0.95 * v + 0.95 * v, 0, 0}, "j motion");
  for (const Body& x : b) {
    EXPECT_EQ(x.spinFrames, 180);
    EXPECT_EQ(x.spinRate1, 0.0);
    EXPECT_EQ(x.spinRate2, 0.0);
    expectNear(x.spinAxis, {0, 0, 0}, "head-on axis");
  }
  // The zero axis turns nothing and leaves no NaN in the orientation.
  reset_world();
  Integrate(b, {0, 0, 0});
  for (const Body& x : b)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(x.orientation.m[r][c], r == c ? 1.0f : 0.0f);
}

TEST(NubrelCollide, GlancingBlowAndABodyAtRest) {
  // i moves along x and meets j, at rest, 0.15 away at 30 degrees.
  const double v = 0.02, t = 30 * 3.14159265358979323846 / 180, d = 0.15;
  const Vec3 n{std::cos(t), std::sin(t), 0};
  std::vector<Body> b = {bodyAt({0, 0, 0}, {v, 0, 0}), bodyAt({d * n[0], d * n[1], 0}, {0, 0, 0}, 1)};
  ASSERT_EQ(Collide(b, 0, 1), 1);
  const double c = n[0], k = c * 0.95 * v, push = (0.2 - d) * 0.5;
  const Vec3 ti{n[0] * k, n[1] * k, 0};
  expectNear(b[0].motion, {v - ti[0], -ti[1], 0}, "i keeps what it did not give");
  expectNear(b[1].motion, ti, "j takes i's transfer, gives none");
  expectNear(b[0].position, {-n[0] * push, -n[1] * push, 0}, "i pushed along every axis");
  // j is flagged along x only: it moves away from i along x alone.
  expectNear(b[1].position, {d * n[0] + n[0] * push, d * n[1], 0}, "j pushed along x");
  expectNear(b[0].spinAxis, {0, 0, std::sin(t)}, "u x n");
  EXPECT_NEAR(b[0].spinRate1, (1 - c) * 720 * k, 1e-12);
  EXPECT_NEAR(b[0].spinRate2, (1 - c) * -4 * k, 1e-12);
  EXPECT_EQ(b[0].spinFrames, 180);
  EXPECT_EQ(b[1].spinFrames, 0) << "a body at rest takes no spin";
}

TEST(NubrelCollide, NoCollisionAtOrBeyondTheDistanceOrAtTheSamePoint) {
  for (const Vec3& at : {Vec3{0.2, 0, 0}, Vec3{0, 0, 0.2}, Vec3{0.3, 0, 0}, Vec3{0, 0, 0}}) {
    std::vector<Body> b = {bodyAt({0, 0, 0}, {0.01, 0, 0}), bodyAt(at, {-0.01, 0, 0})};
    EXPECT_EQ(Collide(b, 0, 1), 0) << at[0] << "," << at[1];
    expectNear(b[0].motion, {0.01, 0, 0}, "unchanged");
    expectNear(b[1].position, at, "unchanged");
  }
}

TEST(NubrelCollide, ABodyMovingAcrossOrAwayFromTheLineGivesNothingAndTakesNoSpin) {
  // j 0.1 along x from i (n = (1, 0, 0)) and at rest; i's motion square to n (c = 0) or away from j (c < 0).
  for (const Vec3& motion : {Vec3{0, 0.01, 0}, Vec3{0, 0, -0.01}, Vec3{-0.01, 0.01, 0}}) {
    std::vector<Body> b = {bodyAt({0, 0, 0}, motion), bodyAt({0.1, 0, 0}, {0, 0, 0})};
    ASSERT_EQ(Collide(b, 0, 1), 1);
    expectNear(b[0].motion, motion, "i keeps its motion");
    expectNear(b[1].motion, {0, 0, 0}, "j takes nothing");
    expectNear(b[0].position, {-0.05, 0, 0}, "but i is pushed apart");
    for (const Body& x : b) {
      EXPECT_EQ(x.spinFrames, 0) << motion[0] << "," << motion[1] << "," << motion[2];
      expectNear(x.spinAxis, {0, 0, 0}, "no spin axis");
    }
  }
}

TEST(NubrelCollide, EachBodyCollidesWithTheFirstItMeetsOnly) {
  // 0 meets 1 (0.1 away) and would meet 2 after its push (0.17 away); only 1 is taken. 1 then meets 2.
  std::vector<Body> b = {bodyAt({0, 0, 0}, {0.01, 0, 0}), bodyAt({0.1, 0, 0}, {0, 0, 0}),
                         bodyAt({0.12, 0, 0}, {0, 0, 0})};
  CollideAll(b);
  EXPECT_NEAR(b[0].position[0], -0.05, 1e-12);
  EXPECT_NEAR(b[0].motion[0], 0.01 - 0.0095, 1e-12);
  // 1, at 0.15 moving away from 2 at 0.12: no transfer, pushed apart by (0.2 - 0.03) x 0.5 each.
  EXPECT_NEAR(b[1].position[0], 0.15 + 0.085, 1e-12);
  EXPECT_NEAR(b[1].motion[0], 0.0095, 1e-12);
  EXPECT_NEAR(b[2].position[0], 0.12 - 0.085, 1e-12);
  EXPECT_NEAR(b[2].motion[0], 0.0, 1e-12);
}

TEST(NubrelIntegrate, WallsPutBodiesBackAndReverseTheirMotionWithoutTheFramesGravity) {
  struct Case {
    const char* what;
    Vec3 gravity, position, motion;
    Vec3 position2, motion2;
    int axes;
  };
  const double g = 0.005;
  const Case cases[] = {
      {"x wall, no gravity", {0, 0, 0}, {0.94, 0, 0}, {0.02, 0, 0}, {0.9, 0, 0}, {-0.02 * 0.95, 0, 0}, 2 | 4},
      {"x wall, gravity down", {0, -g, 0}, {0.94, 0, 0}, {0.02, 0, 0}, {0.9, -g, 0}, {-0.019, -g, 0}, 2 | 4},
      {"-x wall, gravity along -x", {-g, 0, 0}, {-0.89, 0, 0}, {-0.02, 0, 0}, {-0.9, 0, 0}, {0.02 * 0.95, 0, 0}, 2 | 4},
      {"floor, gravity down", {0, -g, 0}, {0, -0.899, 0}, {0, -0.004, 0}, {0, -0.9, 0}, {0, 0.004 * 0.95, 0}, 1 | 4},
      {"inside", {0, -g, 0}, {0.5, 0.5, 0.5}, {0.01, 0, -0.01}, {0.51, 0.5 - g, 0.49}, {0.01, -g, -0.01}, 7},
  };
  for (const Case& c : cases) {
    reset_world();
    std::vector<Body> b = {bodyAt(c.position, c.motion, 0)};
    Integrate(b, c.gravity);
    expectNear(b[0].position, c.position2, c.what);
    expectNear(b[0].motion, c.motion2, c.what);
    EXPECT_EQ(b[0].axes, c.axes) << c.what;
    EXPECT_EQ(world().frame, 2u) << c.what;
  }
}

TEST(NubrelIntegrate, SpinTurnsTheSpinMatrixForItsFramesAndTheOrientationKeepsTurning) {
  reset_world();
  world().frame = 2;  // no orthonormalising in these frames
  std::vector<Body> b = {bodyAt({0, 0, 0}, {0, 0, 0})};
  b[0].spinAxis = {0, 0, 2};
  b[0].spinRate1 = 3;
  b[0].spinRate2 = -1;
  b[0].spinFrames = 2;
  // The spin grows by 4 degrees in each of its two frames: the orientation turns 4, 12, then 20.
  for (double want : {4.0, 12.0, 20.0}) {
    Integrate(b, {0, 0, 0});
    const double a = want * 3.14159265358979323846 / 180;
    EXPECT_NEAR(b[0].orientation.m[0][0], std::cos(a), 1e-5) << want;
    EXPECT_NEAR(std::abs(b[0].orientation.m[0][1]), std::sin(a), 1e-5) << want;
    EXPECT_NEAR(b[0].orientation.m[2][2], 1.0, 1e-6);
  }
  EXPECT_EQ(b[0].spinFrames, 0);
}

TEST(NubrelKeys, DigitsChooseTheFollowedBodyOtherKeysDoNot) {
  reset_world();
  struct Case {
    int key, selected;
  };
  for (const Case& c : {Case{'7', 7}, Case{'a', 7}, Case{'0', 0}, Case{'9', 9}, Case{'/', 9}, Case{':', 9},
                        Case{0xC8, 9}}) {
    key(c.key);
    EXPECT_EQ(world().selected, c.selected) << c.key;
  }
}

int g_timedKey = 0;
uint32_t g_framesRun = 0;
std::string g_status;

int timedKeyProbe(int argc, char** argv) {
  demos::reset_skeleton();
  reset_world();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", nubrel_setup()) || setup_objects()) return 1;
  const uint32_t before = world().frame;
  key(g_timedKey);
  g_framesRun = world().frame - before;
  const demos::Skeleton& s = demos::skeleton();
  g_status = demos::testing::read_text(demos::testing::shown(pc::Machine::current()), 0, s.height - 8, 14);
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(NubrelKeys, TOfEitherCaseRunsTheTimed150FramesAndShowsTheirTime) {
  for (const auto& [k, frames] : {std::pair{'t', 150u}, std::pair{'T', 150u}, std::pair{'r', 0u}}) {
    g_timedKey = k;
    demos::testing::DemoMachine m;
    ASSERT_EQ(m.run(timedKeyProbe, {}, "").exit_code, 0) << k;
    EXPECT_EQ(g_framesRun, frames) << k;
    EXPECT_EQ(g_status == "DosNubrel took", frames != 0) << k << ": " << g_status;
  }
}

}  // namespace nubrel_test
}  // namespace nubrel
