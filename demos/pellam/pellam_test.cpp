// The thrower's schedule on scripted random numbers, the motion of targets and bits with their bounces,
// bursts and losses, and the cursor pictures, with expected values worked out here from the rules.
#include "demos/pellam/pellam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "demos/common/modelling.h"
#include "demos/common/testing/demo_machine.h"

namespace pellam {
namespace pellam_test {

using demos::testing::DemoMachine;

// The program started as it starts, its tray, targets and bits made; false when it could not start.
bool startPellam(int argc, char** argv) {
  demos::reset_skeleton();
  reset_game();
  return demos::demo_start(argc > 0 ? argv[0] : "", pellam_setup()) && setup_objects() == nullptr;
}

void freeAll() {
  for (MovingObject& r : game().targets)
    if (r.count) RemoveObject(r);
  for (MovingObject& r : game().bits)
    if (r.count) RemoveObject(r);
}

int activeBits() {
  return int(std::count_if(game().bits.begin(), game().bits.end(), [](const MovingObject& b) { return b.count != 0; }));
}

// ---- The schedule -------------------------------------------------------------------------------------

int g_k = 0;
int scripted() { return g_k; }

struct Launch {
  int frame, model;
  Vec3 motion, position;
};
std::vector<Launch> g_launches;
std::vector<int> g_nextModel;  // after each frame

int scheduleProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  for (int k : {0, 99}) {
    freeAll();
    ThrowConfig& c = game().config;
    c.volleyCountdown = c.targetDelay = c.targetsLeft = c.nextModel = 0;
    game().thrown = 0;
    g_k = k;
    game().random = scripted;
    for (int frame = 1; frame <= 500; ++frame) {
      const int before = game().thrown;
      ScheduleLaunches(c);
      if (game().thrown != before) {
        const auto slot = std::find_if(game().targets.begin(), game().targets.end(),
                                       [&](const MovingObject& r) { return r.clump == c.models[size_t((c.nextModel + 8) % 9)]; });
        g_launches.push_back({frame, (c.nextModel + 8) % 9, slot != game().targets.end() ? slot->motion : Vec3{},
                              slot != game().targets.end() ? slot->position : Vec3{}});
      }
      g_nextModel.push_back(c.nextModel);
    }
  }
  game().random = nullptr;
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamSchedule, VolleysOfTwoAtTheDelaysTheRandomNumbersGiveAndBusySlotsSkipALaunch) {
  g_launches.clear();
  g_nextModel.clear();
  DemoMachine m;
  ASSERT_EQ(m.run(scheduleProbe, {}, "").exit_code, 0);
  // With every random number k: volleys every 100 + k mod 50 + 1 frames, targets 20 + k mod 20 (+ 1) apart.
  size_t at = 0;
  for (int k : {0, 99}) {
    const int volley = 100 + k % 50 + 1, delay = 20 + k % 20;
    std::vector<int> want;
    for (int v = 0; v < 5; ++v) {
      const int start = 1 + v * volley;
      want.push_back(start + delay);
      want.push_back(start + 2 * delay + 1);
    }
    // Five launches fill the five slots (no object moves here): the later ones are skipped.
    for (size_t i = 0; i < 5; ++i, ++at) {
      ASSERT_LT(at, g_launches.size());
      EXPECT_EQ(g_launches[at].frame, want[i]) << "k " << k << " launch " << i;
      EXPECT_EQ(g_launches[at].model, int(i)) << "k " << k;
      const double r = k / 2.0 / 16384.0;
      EXPECT_NEAR(g_launches[at].motion[0], 0.01 * 2 * r - 0.01, 1e-12);
      EXPECT_NEAR(g_launches[at].motion[1], 0.04 + (0.15 - 0.04) * r, 1e-12);
      EXPECT_NEAR(g_launches[at].motion[2], 0.01 * 2 * r - 0.01, 1e-12);
      EXPECT_EQ(g_launches[at].position, (Vec3{0, 0.5, 0})) << "thrown from half a unit over the tray's middle";
    }
    // The skipped ones still take their model: after the sixth due launch the next model is the seventh.
    const size_t base = k == 0 ? 0 : 500;
    EXPECT_EQ(g_nextModel[base + size_t(want[5]) - 1], 6) << "k " << k;
    EXPECT_EQ(g_nextModel[base + size_t(want[6]) - 1], 7) << "k " << k;
    if (k == 0) {
      // The index runs through all nine models, then starts again with the first.
      EXPECT_EQ(g_nextModel[size_t(want[7]) - 1], 8);
      EXPECT_EQ(g_nextModel[size_t(want[8]) - 1], 0);
      EXPECT_EQ(g_nextModel[size_t(want[9]) - 1], 1);
    }
  }
  EXPECT_EQ(at, g_launches.size());
}

// Each of the throw's three motion components takes a random number of its own, in the order x, y, z.
std::vector<int> g_sequence;
size_t g_drawn = 0;
int fromSequence() { return g_drawn < g_sequence.size() ? g_sequence[g_drawn++] : 32767; }
Vec3 g_thrown{};

int throwProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  freeAll();
  g_sequence = {4096, 16384, 24576};
  g_drawn = 0;
  game().random = fromSequence;
  LaunchTarget(game().config, game().config.models[0]);
  game().random = nullptr;
  g_thrown = game().targets[0].motion;
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamSchedule, TheThrowsMotionTakesANewRandomNumberForEachComponent) {
  DemoMachine m;
  ASSERT_EQ(m.run(throwProbe, {}, "").exit_code, 0);
  // r = rand() / 2 / 16384: 0.125, 0.5 and 0.75.
  EXPECT_NEAR(g_thrown[0], 0.01 * 2 * 0.125 - 0.01, 1e-12);
  EXPECT_NEAR(g_thrown[1], 0.04 + (0.15 - 0.04) * 0.5, 1e-12);
  EXPECT_NEAR(g_thrown[2], 0.01 * 2 * 0.75 - 0.01, 1e-12);
}

// ---- Motion ---------------------------------------------------------------------------------------------

struct Track {
  std::vector<int> counts;  // the record's count after each frame
  int bitsAtEnd = 0, burstFrame = 0;
};
Track g_target, g_bit, g_lost;

// Frames of the rule for one object dropped from rest: the frames (1-based) at which it meets the floor.
std::vector<int> contacts(double y, double floor, int frames) {
  std::vector<int> out;
  double v = 0;
  for (int f = 1; f <= frames; ++f) {
    v += -0.002;
    y += v;
    if (v < 0 && y < floor) {
      out.push_back(f);
      v = -v * 2.0 / 3.0;
    }
  }
  return out;
}

Track follow(MovingObject& r, int frames, bool targets) {
  Track t;
  for (int f = 1; f <= frames; ++f) {
    MoveObjects(targets ? std::span<MovingObject>(game().targets) : std::span<MovingObject>(game().bits), game().config);
    if (targets) MoveObjects(game().bits, game().config);
    t.counts.push_back(r.count);
    if (targets && r.count == 0 && !t.burstFrame) {
      t.burstFrame = f;
      t.bitsAtEnd = activeBits();
      EXPECT_EQ(t.bitsAtEnd, 15) << "the bits of the burst";
    }
  }
  t.bitsAtEnd = activeBits();
  return t;
}

int motionProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  Game& g = game();
  // A target dropped from rest at 0.7 over the middle of the tray.
  freeAll();
  MovingObject& t = g.targets[0];
  t = MovingObject{1, kTarget, g.config.models[1], {0, 0.7, 0}, {0, 0, 0}, t.orientation, t.spin};
  OvAddClumpToScene(demos::skeleton().scene, t.clump);
  g_target = follow(t, 400, true);
  // A bit made by a burst: count 2, from rest at 0.3.
  freeAll();
  Burst({0.2, 0.3, -0.2}, {0, 0, 0}, 1);
  for (MovingObject& b : g.bits)
    if (b.count) b.motion = {0, 0, 0};
  g_bit = follow(*std::find_if(g.bits.begin(), g.bits.end(), [](const MovingObject& b) { return b.count; }), 400,
                 false);
  // A bit beside the tray falls out of sight.
  freeAll();
  Burst({1.5, 0.3, 0}, {0, 0, 0}, 1);
  for (MovingObject& b : g.bits)
    if (b.count) b.motion = {0, 0, 0};
  g_lost = follow(*std::find_if(g.bits.begin(), g.bits.end(), [](const MovingObject& b) { return b.count; }), 200,
                  false);
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamMotion, TargetsBurstOnTheFifthLandingBitsGoOnTheirFourthAndWhatFallsOffIsLost) {
  DemoMachine m;
  ASSERT_EQ(m.run(motionProbe, {}, "").exit_code, 0);
  // The target bounces at counts 1 to 4 and bursts into 15 bits at its fifth contact.
  const std::vector<int> hit = contacts(0.7, 0.5, 400);
  ASSERT_GE(hit.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_target.counts[size_t(hit[i]) - 1], int(i) + 2) << "contact " << i;
  EXPECT_EQ(g_target.counts[size_t(hit[4]) - 2], 5);
  EXPECT_EQ(g_target.burstFrame, hit[4]);
  EXPECT_EQ(g_target.bitsAtEnd, 0) << "the burst's bits are gone by the end";
  // The bit: counts 2, 3, 4 bounce, the next contact takes it away.
  const std::vector<int> bounce = contacts(0.3, 0.1, 400);
  ASSERT_GE(bounce.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(g_bit.counts[size_t(bounce[i]) - 1], int(i) + 3) << "contact " << i;
  EXPECT_EQ(g_bit.counts[size_t(bounce[3]) - 2], 5);
  EXPECT_EQ(g_bit.counts[size_t(bounce[3]) - 1], 0);
  // Off the tray: gone on the first frame below -8.
  double y = 0.3, v = 0;
  int below = 0;
  for (int f = 1; !below; ++f) {
    v += -0.002;
    y += v;
    if (y < -8) below = f;
  }
  EXPECT_NE(g_lost.counts[size_t(below) - 2], 0);
  EXPECT_EQ(g_lost.counts[size_t(below) - 1], 0);
}

// Only what is over the tray (|x| < 1 and |z| < 1) bounces on it.
std::vector<bool> g_bounced;

int edgeProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  for (const Vec3& at : {Vec3{0.95, 0.3, 0}, Vec3{1.05, 0.3, 0}, Vec3{0, 0.3, -0.95}, Vec3{0, 0.3, -1.05}}) {
    freeAll();
    Burst(at, {0, 0, 0}, 1);
    MovingObject& b = *std::find_if(game().bits.begin(), game().bits.end(), [](const MovingObject& r) { return r.count; });
    b.motion = {0, 0, 0};
    int highest = b.count;
    for (int f = 0; f < 100; ++f) {
      MoveObjects(game().bits, game().config);
      highest = std::max(highest, b.count);
    }
    g_bounced.push_back(highest > 2);
  }
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamMotion, OnlyWhatIsOverTheTrayBouncesOnIt) {
  g_bounced.clear();
  DemoMachine m;
  ASSERT_EQ(m.run(edgeProbe, {}, "").exit_code, 0);
  // From rest at 0.3 a bit reaches the floor's 0.1 within 15 frames; over the tray it bounces (its count
  // rises from 2), beside it it falls on.
  EXPECT_EQ(g_bounced, (std::vector<bool>{true, false, true, false}));
}

std::array<int, 2> g_bursts{};

int burstProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  freeAll();
  Burst({0.1, 0.6, 0.2}, {0.01, 0.02, -0.01}, 15);
  g_bursts[0] = activeBits();
  for (const MovingObject& b : game().bits)
    if (b.count) {
      EXPECT_EQ(b.count, 2);
      EXPECT_EQ(b.position, (Vec3{0.1, 0.6, 0.2}));
      EXPECT_LE(std::abs(b.motion[1] - 0.02), 0.05);
    }
  // 80 bits at most: a second burst of 70 takes the 65 left.
  Burst({0, 0, 0}, {0, 0, 0}, 70);
  g_bursts[1] = activeBits();
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamMotion, BurstTakesFreeBitsUpToItsCount) {
  DemoMachine m;
  ASSERT_EQ(m.run(burstProbe, {}, "").exit_code, 0);
  EXPECT_EQ(g_bursts[0], 15);
  EXPECT_EQ(g_bursts[1], 80);
}

// ---- Picking a model of two clumps -------------------------------------------------------------------

struct WalkUp {
  int hits = 0, count = -1, bits = 0, cursor = kNoCursor;
};
WalkUp g_walkUp;

// A small block at the model's origin and, as its child, a ball half a unit to the right (no record on
// the child); null when a clump cannot be made.
OvClump* blockWithBall() {
  OvClump* parent = demos::model_clump([] { OvModelBlock(0.02, 0.02, 0.02); });
  OvClump* child = demos::model_clump([] { OvModelSphere(0.3, 2); });
  if (!parent || !child) return nullptr;
  OvMatrix right{};
  OvMatrixIdentity(&right);
  OvTranslateMatrix(&right, 0.5, 0, 0, OvReplace);
  OvTransformClump(child, &right, OvReplace);
  OvAddChildToClump(parent, child);
  return parent;
}

int walkUpProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  freeAll();
  OvClump* parent = blockWithBall();
  if (!parent) return 2;
  // Thrown from (0, 0.5, 0): the ball is drawn about (429, 259) by the camera 7 back (400 pixels a unit
  // at distance 1); the pick there finds the child, which carries no record.
  LaunchTarget(game().config, parent);
  demos::render_frame();
  game().shotCountdown = 3;
  pick(429, 259);
  g_walkUp = {game().hits, game().targets[0].count, activeBits(), game().cursor};
  OvDestroyClump(parent);
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamPick, AHitChildClumpCountsForTheTargetItBelongsTo) {
  DemoMachine m;
  ASSERT_EQ(m.run(walkUpProbe, {}, "").exit_code, 0);
  EXPECT_EQ(g_walkUp.cursor, kFire);
  EXPECT_EQ(g_walkUp.hits, 1);
  EXPECT_EQ(g_walkUp.count, 0) << "the target is removed";
  EXPECT_EQ(g_walkUp.bits, 20);
}

// A press starts a shot that lasts while the passes after it lower the countdown from 4: the picks of the
// next three passes burst a target under the pointer, the fourth's does not.
int g_shotPass = 0;
WalkUp g_shot;

int shotWindowProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  freeAll();
  // The model of the walk-up probe: its ball is drawn about (429, 259).
  OvClump* parent = blockWithBall();
  if (!parent) return 2;
  LaunchTarget(game().config, parent);
  demos::render_frame();
  const demos::DemoHandlers h = pellam_handlers();
  h.beforeEvents(5, 5);  // the sky: no tray under the pointer, so the press is a shot
  h.leftPress(5, 5, 0);
  for (int pass = 1; pass < g_shotPass; ++pass) h.beforeEvents(5, 5);
  h.beforeEvents(429, 259);
  g_shot = {game().hits, game().targets[0].count, activeBits(), game().cursor};
  EXPECT_EQ(game().shots, 1);
  OvDestroyClump(parent);
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamPick, AShotBurstsATargetReachedWithinThreePassesOfThePress) {
  for (const auto& [pass, hits] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{4, 0}}) {
    g_shotPass = pass;
    DemoMachine m;
    ASSERT_EQ(m.run(shotWindowProbe, {}, "").exit_code, 0);
    EXPECT_EQ(g_shot.cursor, kFire) << "pass " << pass;
    EXPECT_EQ(g_shot.hits, hits) << "pass " << pass;
    EXPECT_EQ(g_shot.bits, 20 * hits) << "pass " << pass;
  }
}

// The status area starts 24 rows above the bottom: a pointer there picks nothing, even over a target.
std::array<int, 2> g_stripHits{};

int statusAreaProbe(int argc, char** argv) {
  if (!startPellam(argc, argv)) return 1;
  freeAll();
  OvClump* wall = demos::model_clump([] { OvModelBlock(40, 40, 0.1); });  // fills the view
  if (!wall) return 2;
  LaunchTarget(game().config, wall);
  demos::render_frame();
  game().shotCountdown = 3;
  const int32_t h = demos::skeleton().height;
  pick(320, h - 24);
  g_stripHits[0] = game().hits;
  pick(320, h - 25);
  g_stripHits[1] = game().hits;
  OvDestroyClump(wall);
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamPick, NothingIsPickedInTheStatusArea) {
  DemoMachine m;
  ASSERT_EQ(m.run(statusAreaProbe, {}, "").exit_code, 0);
  EXPECT_EQ(g_stripHits, (std::array<int, 2>{0, 1}));
}

// ---- Cursors --------------------------------------------------------------------------------------------

TEST(PellamCursors, PicturesReadAsExactlyWidthTimesHeightCells) {
  struct Case {
    int which, width, height;
    std::string lastRow;
  };
  for (const Case& c : {Case{kArrow, 16, 16, "                "}, Case{kFire, 28, 20, "           aaaaaaa          "},
                        Case{kRing, 11, 10, "  aaaaaaa  "}}) {
    const CursorPicture& p = kCursors[size_t(c.which)];
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    const std::string cells = cursor_cells(p);
    ASSERT_EQ(cells.size(), size_t(c.width * c.height)) << c.which;
    EXPECT_EQ(cells.substr(size_t(c.width * (c.height - 1))), c.lastRow) << c.which;
    EXPECT_EQ(cells.find_first_not_of(" ab"), std::string::npos);
  }
  EXPECT_EQ(cursor_cells(kCursors[kArrow]).substr(16, 16), "abbbaaa         ");
  const std::array<std::array<int, 2>, 3> hot = {{{0, 0}, {14, 15}, {6, 5}}};
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ((std::array<int, 2>{kCursors[k].hotX, kCursors[k].hotY}), hot[k]);
}

}  // namespace pellam_test
}  // namespace pellam
