// The demo fight on a recorder of the program's routines (the order of each frame's steps, how a fight
// ends, the opening voice), then whole computer-against-computer fights on the run time's clock, and the
// practice partner against a player that does anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dravik/combat.h"
#include "dravik/animation.h"
#include "dravik/demo_fight.h"
#include "dravik/opponent.h"
#include "dravik/testing/computer_test.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "platform/dos/dos.h"

namespace dravik {
namespace demo_fight_test {

using testing::RulesFor, testing::kBoth;
using Stance = testing::Setup;

// What the program's routines were asked, in order with the fight's effects, and the clock and keys they
// answer with.
struct Program {
  std::vector<std::string> log;
  long now = 1000;       // hundredths
  long step = 100;       // each frame drawn takes this long
  int frames = 0;        // drawn
  bool key = false;      // a key waits
  int key_at = -1;       // a key arrives after this many frames
  int round_over_at = -1;
};
Program* program = nullptr;

const char* Side(const Fighter& f) { return &f == &fight.b ? "B" : "A"; }

constexpr DemoFightRoutines kRecorder{
    .face_opponent = [](Fighter& self, const Fighter&) { program->log.push_back(std::string("face ") + Side(self)); },
    .place_fighter = [](const Fighter& f) { program->log.push_back(std::string("place ") + Side(f)); },
    .auto_camera = [] { program->log.push_back("camera"); },
    .render_frame =
        [] {
          program->log.push_back("render");
          program->now += program->step;
          if (++program->frames == program->key_at) program->key = true;
          if (program->frames == program->round_over_at) fight.round_over = true;
        },
    .play_voice =
        [](const char* name) {
          program->log.push_back(std::string("voice ") + name);
          const bool cut = program->key;
          program->key = false;  // a key that ends the voice is read
          return cut ? int('x') : 0;
        },
    .clock = [] { return program->now; },
    .key_waiting = [] { return int(program->key); },
};

// The fight as the self-running build resets it: B (player 1) on (-0.5, 0.5), A (player 2) on (0.5, 0.5).
void ResetFighters() {
  PutOnStartCell(fight.b, -0.5, -0.09, 0.5);
  PutOnStartCell(fight.a, 0.5, 0.0, 0.5);
  fight.b.player = 1, fight.a.player = 2;
  fight.round_over = false;
}

struct DemoFightTest : testing::ComputerTest {
  Program recorded;

  void SetUp() override {
    ComputerTest::SetUp();
    use_rules(kSelfRunningRules);
    program = &recorded;
    fight.hooks.effect = [](const Fighter& f, std::string_view name) {
      program->log.push_back(std::to_string(f.player) + " " + std::string(name));
    };
  }
  void TearDown() override {
    program = nullptr;
    ComputerTest::TearDown();
  }
  // The log of frame n (from 1): the calls up to and including its "render".
  std::vector<std::string> Frame(int n) const {
    std::vector<std::string> out;
    int frame = 1;
    for (const std::string& call : recorded.log) {
      if (frame == n) out.push_back(call);
      if (call == "render" && ++frame > n) break;
    }
    return out;
  }
};

using Calls = std::vector<std::string>;

TEST_F(DemoFightTest, EachFrameTakesPlayer2FirstInActionsAndAnimationAndPlayer1FirstInCombatAndPlacing) {
  // Face to face: both strike in the first frame, and their blows meet six frames later.
  ResetFighters();
  fight.b.facing_x = 1, fight.b.facing_z = 0;
  fight.a.facing_x = -1, fight.a.facing_z = 0;
  recorded.round_over_at = 8;
  EXPECT_EQ(PlayDemoFight('b', 'h', kRecorder), kFightWithoutWinner);
  EXPECT_EQ(Frame(1), (Calls{"2 atk", "1 atk", "place B", "place A", "camera", "render"}));
  EXPECT_EQ(Frame(7), (Calls{"1 clnk", "2 clnk", "place B", "place A", "camera", "render"}));

  // Both hit: A's move is animated, and thuds, first.
  recorded = {};
  testing::set_up(fight.b, {.state = kHit, .x = -0.5, .frame = 7, .destination = {{-1.5, 0.5}}});
  testing::set_up(fight.a, {.state = kHit, .x = 0.5, .frame = 7, .destination = {{1.5, 0.5}}});
  fight.round_over = false;
  recorded.round_over_at = 1;
  PlayDemoFight('b', 'h', kRecorder);
  EXPECT_EQ(recorded.log, (Calls{"2 thud", "1 thud", "place B", "place A", "camera", "render"}));

  // Standing with nothing to do (back to back, far apart): B is turned and placed before A.
  recorded = {};
  testing::set_up(fight.b, {.z = -2.5, .fz = -1});
  testing::set_up(fight.a, {.z = 2.5, .fz = 1});
  fight.round_over = false;
  recorded.round_over_at = 2;
  PlayDemoFight('h', 'h', kRecorder);
  EXPECT_EQ(recorded.log, (Calls{"face B", "place B", "face A", "place A", "camera", "render", "face B", "place B",
                                 "face A", "place A", "camera", "render"}));
}

TEST_F(DemoFightTest, TheFightEndsOnceTheClockPassesItsLimitOnAWaitingKeyOrWhenTheRoundIsOver) {
  struct Row {
    const char* name;
    long step;
    int key_at, round_over_at;
    bool key_at_start;
    int frames;
  };
  const Row rows[] = {
      // From 1000, frames start at 1000, 1100, ... 5700 = start + 4700, the last one.
      {"TimeLimit_FramesUpToStartPlus4700", 100, -1, -1, false, 48},
      {"TimeLimit_OneHundredthPast", 4701, -1, -1, false, 1},
      {"TimeLimit_Exactly", 4700, -1, -1, false, 2},
      {"KeyAfter5Frames", 10, 5, -1, false, 5},
      {"KeyWaitingAtTheStart", 10, -1, -1, true, 0},
      {"RoundOverAfter3Frames", 10, -1, 3, false, 3},
  };
  for (const Row& r : rows) {
    recorded = {.step = r.step, .key = r.key_at_start, .key_at = r.key_at, .round_over_at = r.round_over_at};
    ResetFighters();
    testing::set_up(fight.b, {.z = -2.5, .fz = -1});
    testing::set_up(fight.a, {.z = 2.5, .fz = 1});
    EXPECT_EQ(PlayDemoFight('h', 'h', kRecorder), kFightWithoutWinner) << r.name;
    EXPECT_EQ(recorded.frames, r.frames) << r.name;
    EXPECT_EQ(recorded.key, r.key_at >= 0 || r.key_at_start) << r.name << ": the key is left for the caller";
  }
}

TEST_F(DemoFightTest, HajimePlaysFirstOnlyWithSoundOnAndAKeyThatCutsItDoesNotEndTheFight) {
  for (int sound : {0, 1}) {
    game.sound_on = int16_t(sound);
    recorded = {.step = 1000, .key = true};
    ResetFighters();
    PlayDemoFight('b', 'h', kRecorder);
    if (sound) {
      ASSERT_FALSE(recorded.log.empty());
      EXPECT_EQ(recorded.log.front(), "voice hajime.8");
      EXPECT_EQ(std::count(recorded.log.begin(), recorded.log.end(), "voice hajime.8"), 1);
      EXPECT_EQ(recorded.frames, 5) << "the key was read by the voice: the fight runs to its time";
    } else {
      EXPECT_EQ(std::count(recorded.log.begin(), recorded.log.end(), "voice hajime.8"), 0);
      EXPECT_EQ(recorded.frames, 0) << "the key ends the fight at once";
      EXPECT_TRUE(recorded.key);
    }
  }
  // The letters: B's own is the first, A's the second.
  EXPECT_EQ(fight.b.letter, 'b');
  EXPECT_EQ(fight.b.opponent_letter, 'h');
  EXPECT_EQ(fight.a.letter, 'h');
  EXPECT_EQ(fight.a.opponent_letter, 'b');
}

// ---- Whole fights on the run time's clock ----

// What the fights showed: the states the fighters went through, and the fights' ends.
struct Seen {
  std::set<int32_t> states;
  long longest = 0;  // hundredths
};
Seen* seen = nullptr;
pc::Machine* running = nullptr;

// A frame of the match's pace (six hundredths) passes with each frame drawn; standing fighters turn to
// face each other at once.
constexpr DemoFightRoutines kComputerFight{
    .face_opponent = [](Fighter& self, const Fighter& other) { SetFacing(self, other.x - self.x, other.z - self.z); },
    .place_fighter = [](const Fighter& f) { seen->states.insert(f.state); },
    .render_frame =
        [] {
          running->advance_to(running->clock().now() + pc::kPitHz * 6 / 100);
          running->progress();
        },
};

TEST_F(DemoFightTest, ComputerFightsLandBlowsScorePointsAndEndInVictory) {
  for (const auto& [name, rules] : RulesFor(kBoth)) {
    use_rules(*rules);
    Seen s;
    seen = &s;
    running = machine.get();
    int victories = 0, blows = 0;
    fight.hooks.effect = [](const Fighter&, std::string_view) {};
    fight.points = {};
    const char pairs[][2] = {{'b', 'h'}, {'a', 's'}, {'s', 'b'}, {'h', 'a'}};
    for (int i = 0; i < 24; ++i) {
      ResetFighters();
      if (!rules->reseed_each_decision) dos::srand(unsigned(i) + 1);
      DrawStrategyChoice(3);
      const long start = long(dos::clock());
      const int blows_before = fight.a.blows_taken + fight.b.blows_taken;
      PlayDemoFight(pairs[i % 4][0], pairs[i % 4][1], kComputerFight);
      const long took = long(dos::clock()) - start;
      s.longest = std::max(s.longest, took);
      if (fight.round_over) {
        ++victories;
      } else {
        EXPECT_GT(took, kDemoFightTime) << name << ": fight " << i << " ended early without a victory";
      }
      blows += fight.a.blows_taken + fight.b.blows_taken - blows_before;
    }
    EXPECT_GT(blows, 0) << name;
    EXPECT_GT(fight.points[0] + fight.points[1], 2) << name;
    EXPECT_GT(victories, 2) << name;
    EXPECT_LE(s.longest, kDemoFightTime + 12) << name << ": the time limit ends a fight within a frame";
    for (int32_t state : {kStrikeAhead, kJumpStrike, kBlocking, kHit, kWalking, kVictory})
      EXPECT_TRUE(s.states.contains(state)) << name << ": state " << state << " never seen";
    seen = nullptr;
  }
}

TEST_F(DemoFightTest, AKeyTypedDuringAFightEndsItAndStaysForTheCaller) {
  Seen s;
  seen = &s;
  running = machine.get();
  ResetFighters();
  static int frames = 0;
  frames = 0;
  DemoFightRoutines routines = kComputerFight;
  routines.render_frame = [] {
    running->advance_to(running->clock().now() + pc::kPitHz * 6 / 100);
    running->progress();
    if (++frames == 50) running->kbc().feed(std::vector<uint8_t>{0x1E, 0x9E});  // 'a' pressed and let go
  };
  const long start = long(dos::clock());
  PlayDemoFight('b', 'h', routines);
  EXPECT_LT(long(dos::clock()) - start, kDemoFightTime);
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 52);
  ASSERT_TRUE(dos::kbhit());
  EXPECT_EQ(dos::getch(), 'a');
  seen = nullptr;
}

// ---- The practice partner ----

TEST_F(DemoFightTest, ThePracticePartnerNeverStrikesFirst) {
  use_rules(kFightingGameRules);
  // Player A does anything, now and then a leap; the partner B answers in the match's order.
  std::mt19937 rng(4108);
  constexpr uint32_t kMasks[] = {0, 0, 0, kActStrike, kActStrike | kActForward, kActForward, kActLeft, kActRight,
                                 kActBack, kActGuard | kActForward, kActGuard | kActLeft, kActJump | kActStrike,
                                 kActGuard, kActJump};
  int guards = 0, sidesteps = 0, answers = 0;
  dos::srand(46);
  ResetFighters();
  for (int frame = 0; frame < 30000; ++frame) {
    const bool answer_due = opponent.partner_answer != 0;
    const uint32_t mask_b = ChoosePartnerAction(fight.b, fight.a);
    if (mask_b & kActStrike) {
      ASSERT_TRUE(answer_due) << "frame " << frame << ": a strike not answering a leap";
      ++answers;
    }
    if (mask_b == kActGuard) ++guards;
    if (!answer_due && opponent.partner_answer) ++sidesteps;
    const uint32_t mask_a = kMasks[rng() % std::size(kMasks)];
    if (mask_b) ApplyActions(mask_b, fight.b, fight.a);
    if (mask_a) ApplyActions(mask_a, fight.a, fight.b);
    ResolveCombat(fight.a, fight.b);
    AnimateFighter(nullptr, fight.b);
    AnimateFighter(nullptr, fight.a);
    for (Fighter* f : {&fight.a, &fight.b})
      if (f->state == kStanding) kComputerFight.face_opponent(*f, *f->opponent);
    if (fight.round_over) ResetFighters();
  }
  EXPECT_GT(guards, 10);
  EXPECT_GT(sidesteps, 0);
  EXPECT_GT(answers, 0);
}

}  // namespace demo_fight_test
}  // namespace dravik
