// The knight demonstration's routines on the data set's knights with the library on the null device and
// the random numbers scripted: the moves the knights choose and answer, the fade of a hit knight, the
// demo mode's switches, the backdrop offsets, the script loader's failures and the click and drag handlers.
#include "demos/tolvar/tolvar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "orvane/test_machine.h"

namespace tolvar {
namespace tolvar_test {

// The first random number that gives at least `r` through (rand() x scale + add) >> 15.
int first_giving(int r, int scale, int add) {
  const int64_t need = int64_t(r) * 32768 - add;
  return need <= 0 ? 0 : int((need + scale - 1) / scale);
}

struct KnightsTest : orvane::testing::LibraryTest {
  std::deque<int> randoms;
  int drawn = 0;

  void SetUp() override {
    std::filesystem::copy(demos::testing::demos_data(), folder.path(), std::filesystem::copy_options::recursive);
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    demos::reset_skeleton();
    reset_demo();
    demos::set_demo_shape_path("C:\\TOLVAR.EXE");
    demos::Skeleton& s = demos::skeleton();
    s.width = 640;
    s.height = 400;
    s.camera = OvCreateCamera(640, 376, nullptr);
    OvSetCameraViewport(s.camera, 0, 0, 640, 376);
    OvMoveCamera(s.camera, 0, 0, -2.2);
    s.scene = OvCreateScene();
    s.light = OvCreateLight(OvLightDirectional, -1, -1, -1, 1.0);
    OvAddLightToScene(s.scene, s.light);
    demo().random = [this] {
      ++drawn;
      if (randoms.empty()) {
        ADD_FAILURE() << "a random number more than the test scripted";
        return 0;
      }
      const int r = randoms.front();
      randoms.pop_front();
      return r;
    };
  }
  void TearDown() override {
    demos::demo_shutdown(destroy_objects);
    reset_demo();
    LibraryTest::TearDown();
  }
  void load() { ASSERT_EQ(setup_objects(), nullptr); }
  Knight& knight(int n) { return demo().knights[size_t(n - 1)]; }
  int moveIndex(const Knight& k, const char* name) {
    for (size_t i = 0; i < k.moves.size(); ++i)
      if (std::string(k.moves[i].name.data()) == name) return int(i);
    return -1;
  }
  std::string currentMove(const Knight& k) { return k.current < 0 ? "" : k.moves[size_t(k.current)].name.data(); }
  std::string queuedMove(const Knight& k) { return k.queued < 0 ? "" : k.moves[size_t(k.queued)].name.data(); }
  void play(Knight& k, const char* move, int32_t frame) {
    k.state = kPlaying;
    k.current = moveIndex(k, move);
    k.queued = -1;
    k.frame = frame;
  }
  // A part's modelling matrix, row by row.
  std::vector<double> matrixOf(int knightNumber, int32_t tag) {
    OvMatrix m;
    OvGetClumpMatrix(OvFindTaggedClump(knight(knightNumber).clump, tag), &m);
    std::vector<double> out;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out.push_back(OvGetMatrixElement(&m, r, c));
    return out;
  }
  void writeScript(const std::string& text) { folder.write("SCRIPTS/TEST.OVV", text); }
};

TEST_F(KnightsTest, TheNextMoveIsBob1AgainstAKnightNotPlayingElseSlashOrBob1ByChance) {
  load();
  const int firstBob = first_giving(1, 1, 16383);  // (rand() + 16383) >> 15 reaches 1
  struct Case {
    int otherState, random;
    const char* expected;
  };
  const Case cases[] = {{kPlaying, 0, "SLASH"},          {kPlaying, firstBob - 1, "SLASH"}, {kPlaying, firstBob, "BOB1"},
                        {kPlaying, 32767, "BOB1"},       {kFadingOut, -1, "BOB1"},          {kFadingIn, -1, "BOB1"}};
  for (const Case& c : cases) {
    knight(2).state = c.otherState;
    drawn = 0;
    if (c.random >= 0) randoms = {c.random};
    EXPECT_STREQ(next_move(knight(1)), c.expected) << c.random;
    EXPECT_EQ(drawn, c.random >= 0 ? 1 : 0) << "only a playing opponent draws a number";
  }
}

TEST_F(KnightsTest, AnswersToASlashAndToOtherMovesAtTheirRandomBoundaries) {
  // A slash is answered by a hit when (rand() x 10 + 16383) >> 15 is 7.
  const int hitFrom = first_giving(7, 10, 16383), hitTo = first_giving(8, 10, 16383) - 1;
  for (const auto& [random, expected] : std::vector<std::pair<int, const char*>>{
           {0, "PARRY"}, {hitFrom - 1, "PARRY"}, {hitFrom, "HIT"}, {hitTo, "HIT"}, {hitTo + 1, "PARRY"}, {32767, "PARRY"}})
    EXPECT_STREQ(answer_to("SLASH", random), expected) << random;
  // Other moves: r = (rand() x 5 + 16383) >> 15 from 0 to 5.
  const char* byR[6] = {"SLASH", "SLASH", "BOB1", "BOB2", "BOB3", "BOB3"};
  for (int r = 0; r <= 5; ++r) {
    const int from = first_giving(r, 5, 16383), to = r == 5 ? 32767 : first_giving(r + 1, 5, 16383) - 1;
    for (const char* move : {"BOB1", "PARRY", "BOB3"}) {
      EXPECT_STREQ(answer_to(move, from), byR[r]) << move << " r " << r;
      EXPECT_STREQ(answer_to(move, to), byR[r]) << move << " r " << r;
    }
  }
  EXPECT_EQ(first_giving(5, 5, 16383) <= 32767, true) << "r reaches 5";
}

TEST_F(KnightsTest, AnAnswerWaitsForTheOpponentsMoveToHaveFewerThan15FramesLeft) {
  load();
  const int hit = first_giving(7, 10, 16383);
  struct Case {
    const char* opponentMove;
    int32_t opponentFrame;  // PARRY runs 45 to 60, BOB1 0 to 10
    int random;
    const char* queued;
  };
  const Case cases[] = {{"PARRY", 45, 0, ""},        // 15 left: dropped
                        {"PARRY", 40, 0, ""},        // 20 left: knight 1's slash is not parried
                        {"PARRY", 46, 0, "PARRY"},   // 14 left
                        {"BOB1", 5, hit, "HIT"}};
  for (const Case& c : cases) {
    play(knight(1), "SLASH", 12);
    play(knight(2), c.opponentMove, c.opponentFrame);
    randoms = {c.random};
    react(knight(1));
    EXPECT_EQ(queuedMove(knight(2)), c.queued) << c.opponentMove << " " << c.opponentFrame;
    EXPECT_EQ(currentMove(knight(2)), c.opponentMove);
  }
  // A knight without a move takes the answer as its move at once.
  play(knight(1), "BOB2", 40);
  knight(2).current = -1;
  randoms = {first_giving(3, 5, 16383)};
  react(knight(1));
  EXPECT_EQ(currentMove(knight(2)), "BOB2");
  EXPECT_EQ(knight(2).frame, 35);
}

// The trigger frames of the two knights' move tables: a knight draws its answer on the frame it reaches
// its move's trigger, not the frame before, and a knight without a move takes it at once.
TEST_F(KnightsTest, EachMoveReactsAtItsOwnKnightsTriggerFrame) {
  load();
  const struct {
    int knight;
    const char* move;
    int32_t trigger;
  } cases[] = {{1, "BOB1", 5},  {1, "SLASH", 12}, {1, "BOB2", 40}, {1, "PARRY", 48}, {1, "BOB3", 65},
               {2, "BOB1", 5},  {2, "SLASH", 14}, {2, "BOB2", 40}, {2, "PARRY", 50}, {2, "BOB3", 65}};
  for (const auto& c : cases) {
    Knight& k = knight(c.knight);
    Knight& other = knight(3 - c.knight);
    play(k, c.move, c.trigger - 2);
    other.current = other.queued = -1;
    other.state = kPlaying;
    randoms = {0};
    const int before = drawn;
    StepKnight(k.clump);
    EXPECT_EQ(drawn, before) << "knight " << c.knight << " " << c.move << " a frame early";
    StepKnight(k.clump);
    EXPECT_EQ(drawn, before + 1) << "knight " << c.knight << " " << c.move << " at " << c.trigger;
    EXPECT_GE(other.current, 0) << "knight " << c.knight << " " << c.move;
    randoms.clear();
  }
}

TEST_F(KnightsTest, AHitKnightFadesOutIn20FramesTakesANewMoveAndFadesInOver20) {
  load();
  play(knight(2), "BOB1", 0);
  play(knight(1), "HIT", 84);
  // Frame 85 is the hit's trigger and its last frame: the knight fades and queues its next move (the
  // other knight plays: a random number).
  randoms = {0, 32767};
  StepKnight(knight(1).clump);
  EXPECT_EQ(knight(1).state, kFadingOut);
  EXPECT_EQ(queuedMove(knight(1)), "SLASH");
  OvPolygon* polygon = nullptr;
  OvForAllPolygonsInClumpPointer(OvFindTaggedClump(knight(1).clump, 2), [](OvPolygon* p, void* out) {
    *static_cast<OvPolygon**>(out) = p;
    return p;
  }, &polygon);
  ASSERT_NE(polygon, nullptr);
  int out = 0;
  while (knight(1).state == kFadingOut && out < 100) {
    StepKnight(knight(1).clump);
    ++out;
    if (out == 10) {
      EXPECT_NEAR(OvGetPolygonOpacity(polygon), 0.5, 0.02);
    }
  }
  EXPECT_EQ(out, 20);
  EXPECT_EQ(knight(1).state, kFadingIn);
  EXPECT_EQ(queuedMove(knight(1)), "BOB1") << "chosen again once faded out";
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(knight(1).frame, 85) << "the frame stands still while the knight fades";
  int in = 0;
  while (knight(1).state == kFadingIn && in < 100) {
    StepKnight(knight(1).clump);
    ++in;
  }
  EXPECT_EQ(in, 20);
  EXPECT_EQ(knight(1).state, kPlaying);
  EXPECT_NEAR(OvGetPolygonOpacity(polygon), 1.0, 1e-6);
  // Playing again: the queued move takes over once the hit's last frame is passed.
  StepKnight(knight(1).clump);
  EXPECT_EQ(currentMove(knight(1)), "BOB1");
  EXPECT_EQ(knight(1).frame, 0);
}

TEST_F(KnightsTest, SwitchIntervalsFromTheirRandomNumbersIncludingZero) {
  EXPECT_EQ(first_giving(1, 400, 16483), 41) << "a number below 41 gives 0";
  for (int r : {0, 1, 2, 200, 399, 400}) {
    const int from = first_giving(r, 400, 16483);
    ASSERT_LE(from, 32767) << r;
    EXPECT_EQ(interval_from(from), r);
    if (from > 0) {
      EXPECT_EQ(interval_from(from - 1), r - 1);
    }
  }
  EXPECT_EQ(interval_from(32767), 400);
}

TEST_F(KnightsTest, DemoModeSwitchesFirstAfter200FramesTowardsKnight2AndWaitsOutAnIntervalOf0) {
  load();
  for (int i = 1; i < kFirstInterval; ++i) demo_mode_step();
  EXPECT_EQ(demo().view, kObserver);
  EXPECT_EQ(drawn, 0);
  randoms = {0};  // the next interval: 0
  demo_mode_step();
  EXPECT_EQ(demo().view, kToKnight2) << "200 is even";
  EXPECT_EQ(demo().current, demo().eye);
  EXPECT_EQ(demo().interval, 0);
  // The transition runs to knight 2's eyes in 30 steps and takes knight 2 out of the scene.
  for (int i = 1; i < kTransitionSteps; ++i) transition_step();
  EXPECT_EQ(demo().view, kEyes2);
  EXPECT_EQ(OvGetClumpScene(knight(2).clump) == demos::skeleton().scene, false);
  EXPECT_EQ(OvGetClumpScene(knight(1).clump), demos::skeleton().scene);
  // An interval of 0 divides nothing: no switch, the next interval is drawn.
  randoms = {first_giving(3, 400, 16483)};
  demo_mode_step();
  EXPECT_EQ(demo().view, kEyes2);
  EXPECT_EQ(demo().interval, 3);
  // The next multiple of 3 leaves the eyes backwards.
  while (demo().frames % 3 != 2) {
    randoms = {};
    demo_mode_step();
  }
  randoms = {first_giving(7, 400, 16483)};
  demo_mode_step();
  EXPECT_EQ(demo().view, kToKnight2);
  EXPECT_EQ(demo().counter, kTransitionSteps - 1);
  EXPECT_EQ(OvGetClumpScene(knight(2).clump), demos::skeleton().scene) << "put back";
  // While paused nothing but the frame counter moves.
  demo().paused = true;
  const int32_t frames = demo().frames;
  for (int i = 0; i < 50; ++i) demo_mode_step();
  EXPECT_EQ(demo().frames, frames + 50);
  EXPECT_EQ(demo().view, kToKnight2);
}

TEST_F(KnightsTest, AnOddIntervalGoesTowardsKnight1) {
  load();
  demo().interval = 7;
  randoms = {41};
  for (int i = 0; i < 7; ++i) demo_mode_step();
  EXPECT_EQ(demo().view, kToKnight1);
  EXPECT_EQ(demo().interval, 1);
}

// The observer starts 2.2 units out along +z looking at the origin (a new camera looks along -z); each
// demo pass and each pixel of a right drag to the left turn it about the origin, 2 and 1 degrees a step,
// a positive turn taking +z towards +x, its distance and height kept.
TEST_F(KnightsTest, TheObserverOrbitsTheOriginAtTwoPointTwoTwoDegreesAPassAndNotWhilePaused) {
  load();
  demo().interval = 1000;  // no switch during the test
  auto expectAt = [&](double degrees, const std::string& when) {
    const double a = degrees * M_PI / 180;
    float p[3], at[3], up[3];
    OvGetCameraPosition(demo().observer, p);
    OvGetCameraLookAt(demo().observer, at);
    OvGetCameraLookUp(demo().observer, up);
    const double want[3][3] = {{2.2 * std::sin(a), 0, 2.2 * std::cos(a)}, {-std::sin(a), 0, -std::cos(a)}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i], want[0][i], 1e-4) << when << " position " << i;
      EXPECT_NEAR(at[i], want[1][i], 1e-5) << when << " look-at " << i;
      EXPECT_NEAR(up[i], want[2][i], 1e-5) << when << " look-up " << i;
    }
  };
  expectAt(0, "at the start");
  for (int i = 0; i < 20; ++i) demo_mode_step();
  expectAt(40, "after 20 passes");
  EXPECT_EQ(demo().frames, 20);
  demo().paused = true;
  for (int i = 0; i < 5; ++i) demo_mode_step();
  expectAt(40, "paused");
  EXPECT_EQ(demo().frames, 25);
  demo().paused = false;
  right_press(300, 100, 0);
  motion(275, 100);  // 25 pixels to the left
  release();
  expectAt(65, "after the drag");
  right_press(300, 100, 0);
  motion(310, 140);  // ten to the right: the vertical move does nothing
  release();
  expectAt(55, "after the drag back");
}

TEST_F(KnightsTest, BackdropOffsetsFollowTheLookDirection) {
  constexpr int32_t w = 800, h = 640, vh = 576;
  auto horizontal = [](double c, bool backward) {
    const double t = std::trunc(w * std::acos(c) * 0.1591545709192768);
    return int32_t(w / 2 + (backward ? -t : t));
  };
  struct Case {
    OvVector look;
    int32_t x, y;
  };
  const Case cases[] = {
      {{1, 0, 0}, horizontal(1, false), int32_t(h * 0.5) - vh / 2},      // c = 1
      {{0, 0, 1}, horizontal(0, false), int32_t(h * 0.5) - vh / 2},      // c = 0
      {{-1, 0, 0}, horizontal(-1, false), int32_t(h * 0.5) - vh / 2},    // c = -1
      {{0.6f, 0, -0.8f}, horizontal(0.6, true), int32_t(h * 0.5) - vh / 2},  // looking back: negated
      {{0.6f, -0.8f, 0}, w / 2, h - vh},                                 // down: clamped below
      {{0.6f, 0.8f, 0}, w / 2, 0},                                       // up: clamped at 0
      {{0, -1, 0}, w / 2, h - vh},                                       // straight down: no direction
  };
  for (const Case& c : cases) {
    const auto o = backdrop_offset(c.look, w, h, vh);
    EXPECT_EQ(o[0], c.x) << c.look.x << " " << c.look.y << " " << c.look.z;
    EXPECT_EQ(o[1], c.y) << c.look.x << " " << c.look.y << " " << c.look.z;
  }
}

TEST_F(KnightsTest, WithoutABackdropTheOffsetStepLeavesTheCamera) {
  demo().observer = demos::skeleton().camera;
  OvSetCameraBackdropOffset(demo().observer, 5, 6);
  update_backdrop_offset(demo().observer);
  int32_t x = 0, y = 0;
  OvGetCameraBackdropOffset(demo().observer, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
}

TEST_F(KnightsTest, ScriptsThatFailOrSkipRecords) {
  load();
  OvClump* k = knight(1).clump;
  auto lists = [&] {
    std::vector<size_t> sizes;
    for (int32_t tag = 1; tag <= 20; ++tag) {
      const KeyframeList* l = keyframes_of(OvFindTaggedClump(k, tag));
      sizes.push_back(l ? l->size() : 0);
    }
    return sizes;
  };
  auto clear = [&] {
    OvForAllClumpsInHierarchy(k, [](OvClump* c) { return OvSetClumpData(c, 0); });
    OvSetClumpData(k, reinterpret_cast<intptr_t>(&knight(1)));
  };
  auto frameOf = [](int f, int skip, const std::string& extra = "") {
    std::string s = "frame " + std::to_string(f) + "\n" + extra;
    for (int tag = 1; tag <= 20; ++tag)
      if (tag != skip) s += "transform " + std::to_string(tag) + " 1 0 0 0 1 0 0 0 1 0 0." + std::to_string(f) + " 0\n";
    return s;
  };
  // Frames from 1: the first keyframe's index 0 is not frame 1; no part keeps a list.
  clear();
  writeScript(frameOf(1, 0) + frameOf(2, 0));
  EXPECT_EQ(LoadKnightScript(k, "TEST.OVV"), 0);
  EXPECT_EQ(lists(), std::vector<size_t>(20, 0));
  // ... and the knight stands still.
  const std::vector<double> before = matrixOf(1, 5);
  play(knight(2), "BOB1", 0);
  play(knight(1), "BOB1", 0);
  for (int i = 0; i < 3; ++i) StepKnight(k);
  EXPECT_EQ(matrixOf(1, 5), before);
  // Part 5 missing in frame 1: its list goes at frame 2 and the load stops there.
  clear();
  writeScript(frameOf(0, 0) + frameOf(1, 5) + frameOf(2, 0) + frameOf(3, 0));
  EXPECT_EQ(LoadKnightScript(k, "TEST.OVV"), 0);
  std::vector<size_t> expected(20, 2);
  for (int32_t tag = 1; tag < 5; ++tag) expected[size_t(tag - 1)] = 3;
  expected[4] = 0;
  EXPECT_EQ(lists(), expected);
  // An unknown tag and transforms before the first frame are passed over.
  clear();
  writeScript("transform 3 1 0 0 0 1 0 0 0 1 9 9 9\n" + frameOf(0, 0, "transform 99 1 0 0 0 1 0 0 0 1 0 0 0\n") + frameOf(1, 0));
  EXPECT_EQ(LoadKnightScript(k, "TEST.OVV"), 1);
  EXPECT_EQ(lists(), std::vector<size_t>(20, 2));
  EXPECT_FLOAT_EQ(float(OvGetMatrixElement(&(*keyframes_of(OvFindTaggedClump(k, 3)))[1], 3, 1)), 0.1f);
  // A keyframe replaces the part's modelling matrix; the untagged root keeps the placement.
  OvMatrix rootBefore;
  OvGetClumpMatrix(k, &rootBefore);
  play(knight(1), "BOB1", 0);
  randoms = {};
  StepKnight(k);
  EXPECT_FLOAT_EQ(float(matrixOf(1, 3)[13]), 0.1f);
  OvMatrix rootAfter;
  OvGetClumpMatrix(k, &rootAfter);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(OvGetMatrixElement(&rootAfter, r, c), OvGetMatrixElement(&rootBefore, r, c));
  // A file that is not there.
  EXPECT_EQ(LoadKnightScript(k, "NONE.OVV"), 0);
}

// A move whose first frame lies after its last plays backwards, a frame a pass, reacts at its trigger on the
// way down and ends on reaching its last frame; each pass shows that frame's keyframes.
TEST_F(KnightsTest, AMoveListedBackwardsPlaysDownToItsLastFrame) {
  load();
  Knight& k = knight(1);
  AddMove(k, "REWIND", 20, 10, 15);
  play(k, "REWIND", 20);
  k.queued = moveIndex(k, "BOB2");
  Knight& other = knight(2);
  other.state = kPlaying;
  other.current = other.queued = -1;
  KeyframeList* arm = keyframes_of(OvFindTaggedClump(k.clump, 8));
  ASSERT_NE(arm, nullptr);
  ASSERT_GT(arm->size(), 20u);
  randoms = {0};
  for (int32_t want = 19; want > 10; --want) {
    StepKnight(k.clump);
    EXPECT_EQ(k.frame, want);
    EXPECT_EQ(currentMove(k), "REWIND");
    EXPECT_EQ(drawn, want > 15 ? 0 : 1) << "frame " << want;
    std::vector<double> shown = matrixOf(1, 8), keyframe;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) keyframe.push_back(OvGetMatrixElement(&(*arm)[size_t(want)], r, c));
    EXPECT_EQ(shown, keyframe) << "frame " << want;
  }
  EXPECT_EQ(currentMove(other), "SLASH") << "the answer to a move other than a slash, drawn from 0";
  StepKnight(k.clump);  // reaches frame 10: the queued move takes over
  EXPECT_EQ(currentMove(k), "BOB2");
  EXPECT_EQ(k.frame, 35);
}

TEST_F(KnightsTest, ClicksOnTheStatusLineAndDrags) {
  load();
  const int32_t y = 400 - 4;
  struct Case {
    int viewBefore;
    int32_t x, y;
    int viewAfter;
    bool paused;
  };
  const Case cases[] = {
      {kObserver, 10, y, kObserver, true},       // Demo
      {kObserver, 70, y, kToKnight1, false},     // Knight1
      {kObserver, 130, y, kToKnight2, false},    // Knight2
      {kObserver, 200, y, kObserver, false},     // Observer while observing: nothing
      {kEyes1, 200, y, kToKnight1, false},       // Observer from knight 1's eyes: back
      {kEyes2, 200, y, kToKnight2, false},
      {kObserver, 300, y, kObserver, false},     // past the four fields
      {kObserver, 70, 400 - 9, kObserver, false},  // above the status line
      {kToKnight1, 130, y, kToKnight1, false},   // a transition runs on
  };
  auto enter = [](int view) {
    if (view == kObserver) return;
    SetView(view == kEyes1 || view == kToKnight1 ? kToKnight1 : kToKnight2);
    if (view == kEyes1 || view == kEyes2)
      while (demo().view != view) transition_step();
  };
  for (const Case& c : cases) {
    enter(c.viewBefore);
    demo().paused = false;
    if (c.viewBefore == kToKnight1) demo().counter = 5;
    click(c.x, c.y, 0);
    EXPECT_EQ(demo().view, c.viewAfter) << c.x << "," << c.y << " from " << c.viewBefore;
    EXPECT_EQ(demo().paused, c.paused) << c.x;
    if (c.viewBefore == kEyes1 && c.viewAfter == kToKnight1) {
      EXPECT_EQ(demo().counter, kTransitionSteps - 1);
    }
    if (c.viewBefore == kObserver && c.viewAfter != kObserver) {
      EXPECT_EQ(demo().counter, 1);
    }
    SetView(kObserver);
  }
  // A right drag orbits the observer; with Ctrl it turns the light.
  float before[3], after[3];
  OvGetCameraLookAt(demo().observer, before);
  right_press(100, 100, 0);
  motion(110, 100);
  OvGetCameraLookAt(demo().observer, after);
  EXPECT_NEAR(std::acos(before[0] * after[0] + before[1] * after[1] + before[2] * after[2]) * 180 / M_PI, 10, 0.01);
  release();
  EXPECT_EQ(demo().dragMode, 0);
  OvVector light0, light1;
  OvGetLightDirection(demos::skeleton().light, &light0);
  right_press(100, 100, demos::kShiftCtrl);
  EXPECT_EQ(demo().dragMode, 2);
  motion(100, 130);
  OvGetLightDirection(demos::skeleton().light, &light1);
  // Thirty pixels up turn the light 30 degrees about the x axis and not at all about y: x stays, and the
  // angle between the directions is that of a 30-degree turn about x.
  const double turn = 30 * M_PI / 180;
  const double expected = std::acos(light0.x * light0.x + (1 - light0.x * light0.x) * std::cos(turn));
  EXPECT_NEAR(light1.x, light0.x, 1e-5);
  EXPECT_NEAR(std::acos(light0.x * light1.x + light0.y * light1.y + light0.z * light1.z), expected, 1e-3);
  EXPECT_GT(std::abs(light0.x), 0.1) << "a light along the axis would show no turn about it";
  OvGetCameraLookAt(demo().observer, before);
  EXPECT_EQ(before[0], after[0]) << "the camera stays";
}

}  // namespace tolvar_test
}  // namespace tolvar
