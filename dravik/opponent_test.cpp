// The computer players, decision by decision, under both rules records: the generator, the grid, the
// defence, the three strategies, fighter 'b''s choice of strategy, the practice partner and the reseeding
// of the self-running build. Random answers are worked out from the generator's formula in the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dravik/opponent.h"
#include "dravik/program.h"
#include "dravik/testing/computer_test.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_runtime.h"

namespace dravik {
namespace opponent_test {

using testing::Build, testing::kBoth, testing::kGame, testing::kSelf;
using testing::RulesFor;
using Stance = testing::Setup;  // a fighter in the middle of a move

constexpr double kD = 0.70710678;  // a diagonal facing

// The run time's generator, written out from its formula.
struct Lcg {
  uint32_t next;
  int operator()() {
    next = next * 1103515245u + 12345u;
    return int((next >> 16) & 0x7FFF);
  }
};

// The computer players with ways to make a decision draw what a case needs.
struct OpponentTest : testing::ComputerTest {
  // Makes the next decision's draws start from a seed for which `want` holds and returns it: the fighting
  // game's generator is seeded here, the self-running build's clock set to such a second of the day.
  unsigned SeedFor(const std::function<bool(Lcg)>& want) {
    if (!fight.rules->reseed_each_decision) {
      for (unsigned s = 1; s < 1000000; ++s) {
        if (!want(Lcg{s})) continue;
        dos::srand(s);
        return s;
      }
    } else {
      const long now = long(dos::time(nullptr)), midnight = now - now % 86400;
      for (long t = 0; t < 86400; ++t) {
        if (!want(Lcg{uint32_t(midnight + t)})) continue;
        machine->dos().set_wall_time(int(t / 3600), int(t / 60 % 60), int(t % 60));
        EXPECT_EQ(long(dos::time(nullptr)), midnight + t);
        return unsigned(midnight + t);
      }
    }
    ADD_FAILURE() << "no seed gives the draws wanted";
    return 0;
  }
  unsigned AnySeed() {
    return SeedFor([](Lcg) { return true; });
  }

  // The side step of a decision from `seed` after the draws `g` already made: the fighting game draws on,
  // the self-running build seeds again and so draws the same first value.
  uint32_t SideAfter(unsigned seed, Lcg g) const {
    const int r = fight.rules->reseed_each_decision ? Lcg{seed}() : g();
    return (r & 1) ? kActLeft : kActRight;
  }
  static uint32_t StrikeFrom(Lcg g) {
    if (g() % 3 == 0) return kActStrike;
    return g() % 2 == 0 ? (kActStrike | kActRight) : (kActStrike | kActLeft);
  }
};

// Self S is fighter B, the other fighter O is fighter A.
void Place(const Stance& s, const Stance& o) {
  testing::set_up(fight.b, s);
  testing::set_up(fight.a, o);
}

TEST_F(OpponentTest, TheGeneratorStartsFromSeed1AndFollowsItsFormula) {
  Lcg reference{1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dos::rand(), reference()) << "draw " << i << " of a fresh run";
  EXPECT_EQ(Lcg{1}(), 16838);  // the well-known first value of this generator
  for (unsigned seed : {1u, 2u, 4567u, 0xFFFFFFFFu}) {
    dos::srand(seed);
    Lcg g{seed};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dos::rand(), g()) << "seed " << seed << " draw " << i;
  }
}

TEST_F(OpponentTest, TheGridGapsAreWholeCellsOnTheFartherAndNearerAxis) {
  struct Row {
    Stance s, o;
    int32_t max, min, max_to_position, min_to_position;
  };
  const Row rows[] = {
      {{}, {.z = 1.5}, 1, 0, 1, 0},
      {{}, {.x = 2.5, .z = -1.5}, 2, 2, 2, 2},
      {{}, {.x = -3.5, .z = 1.5}, 4, 1, 4, 1},
      {{}, {}, 0, 0, 0, 0},
      // On the way from (0.5, 1.5) to (0.5, 3.5), at z = 2.7: the destination is 3 away, the cell it is in 2.
      {{}, {.x = 0.5, .z = 2.7, .destination = {{0.5, 3.5}}, .start = {{0.5, 1.5}}}, 3, 0, 2, 0},
      // A destination between cells, as a landing can leave it: 0.95 is taken as 1.05 and cut to 1.
      {{}, {.x = 1.45, .z = 0.5}, 1, 0, 1, 0},
  };
  for (const Row& r : rows) {
    Place(r.s, r.o);
    const std::string where = testing::describe(fight.a);
    EXPECT_EQ(CellGapMax(fight.b, fight.a), r.max) << where;
    EXPECT_EQ(CellGapMin(fight.b, fight.a), r.min) << where;
    EXPECT_EQ(CellGapMaxToPosition(fight.b, fight.a), r.max_to_position) << where;
    EXPECT_EQ(CellGapMinToPosition(fight.b, fight.a), r.min_to_position) << where;
  }
  EXPECT_TRUE(SameCell(0.9, -0.1, 0.5, -0.5));
  EXPECT_TRUE(SameCell(2.6, 2.4, 2.5, 2.5));
  EXPECT_FALSE(SameCell(1.0, 0.5, 0.5, 0.5));  // 1.0 lies in the cell of 1.5
  EXPECT_TRUE(SameCell(1.0, 0.5, 1.5, 0.5));
  EXPECT_FALSE(SameCell(0.5, -0.2, 0.5, 0.5));
}

TEST_F(OpponentTest, RandomSideStepAndStrikeTakeTheirDrawsAsTheRulesSay) {
  for (const auto& [name, rules] : RulesFor(kBoth)) {
    use_rules(*rules);
    for (int i = 0; i < 6; ++i) {
      const unsigned odd = unsigned(i % 2);
      SeedFor([odd](Lcg g) { return unsigned(g()) % 2 == odd; });
      EXPECT_EQ(RandomSideStep(), odd ? kActLeft : kActRight) << name;
      // Every way through the strike's draws: 0..2, then (unless 0) 0..1.
      const unsigned third = unsigned(i % 3), half = unsigned(i / 3);
      SeedFor([=](Lcg g) { return unsigned(g()) % 3 == third && unsigned(g()) % 2 == half; });
      const uint32_t strike = third == 0 ? kActStrike : half == 0 ? (kActStrike | kActRight) : (kActStrike | kActLeft);
      EXPECT_EQ(RandomStrike(), strike) << name << ", draws " << third << " and " << half;
    }
  }
}

// ---- The defence of a standing opponent ----

enum Expect : uint32_t { kSideStep = 1000 };

struct DecisionRow {
  const char* name;
  Build build;
  Stance s, o;
  uint32_t expect;  // a mask, or kSideStep: the side step of the decision's first draw
};

constexpr Stance kFacingAhead{.letter = 'a'};
constexpr Stance kFacingAway{.fz = -1, .letter = 'h'};

const DecisionRow kDefence[] = {
    {"GuardExactly3FramesBeforeTheBlow", kBoth, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 3},
     kActGuard},
    {"GuardBeforeAJumpStrike", kBoth, kFacingAhead, {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 7}, kActGuard},
    {"GuardAlsoWhenFacingAway", kBoth, kFacingAway, {.state = kStrikeLeft, .z = 1.5, .fz = -1, .frame = 3},
     kActGuard},
    {"NoGuardForABlowThatMisses", kBoth, kFacingAway, {.state = kStrikeAhead, .z = 1.5, .fz = 1, .frame = 3}, 0},
    {"NoGuardForABlowAlready2FramesOff", kBoth, kFacingAway, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 4},
     0},
    {"JumpStrikeReplyAfterFrame0", kGame, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 1},
     kActStrike | kActJump},
    {"JumpStrikeReplyAtFrame2", kGame, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 2},
     kActStrike | kActJump},
    {"NoReplyBeforeFrame3", kSelf, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 2}, 0},
    {"JumpStrikeReplyAtFrame4", kBoth, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 4},
     kActStrike | kActJump},
    {"NoReplyAtFrame0", kBoth, kFacingAhead, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 0}, 0},
    {"SideStepFromADiagonalStrike", kBoth, kFacingAway,
     {.state = kStrikeDiagonal, .x = 1.5, .z = 1.5, .fx = -kD, .fz = -kD, .frame = 1}, kSideStep},
    {"SideStepFromALeapOntoItsCell", kBoth, kFacingAway,
     {.state = kLeaping, .z = 2.5, .fz = -1, .frame = 4, .destination = {{0.5, 0.5}}}, kSideStep},
    {"ALeapBesideItGoesToTheStrategy", kBoth, kFacingAway,
     {.state = kLeaping, .z = 2.5, .fz = -1, .frame = 4, .destination = {{0.5, 1.5}}}, 0},
};

TEST_F(OpponentTest, AStandingOpponentGuardsRepliesAndStepsAside) {
  for (const DecisionRow& row : kDefence) {
    for (const auto& [name, rules] : RulesFor(row.build)) {
      use_rules(*rules);
      Place(row.s, row.o);
      const unsigned seed = AnySeed();
      const uint32_t expect = row.expect == kSideStep ? SideAfter(seed, Lcg{seed}) : row.expect;
      EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), expect) << row.name << " (" << name << ")";
    }
  }
}

TEST_F(OpponentTest, AStrikeUnderWayIsStruckAgainOnlyInItsFirstFramesAndNeverByH) {
  const DecisionRow rows[] = {
      {"MissesAJumper_StrikesAgain", kGame, {.state = kStrikeAhead, .frame = 0}, {.state = kJumping, .z = 2.5}, 32},
      {"MissesAJumper_StrikesAgainAtFrame2", kSelf, {.state = kStrikeAhead, .frame = 2},
       {.state = kJumping, .z = 2.5}, 32},
      {"PastTheThreshold_LetsItRun", kGame, {.state = kStrikeLeft, .frame = 1}, {.state = kSideStepping, .z = 2.5}, 0},
      {"PastTheThreshold_LetsItRun", kSelf, {.state = kStrikeRight, .frame = 3}, {.state = kLeaping, .z = 2.5}, 0},
      {"H_NeverStrikesAgain", kBoth, {.state = kStrikeAhead, .letter = 'h'}, {.state = kJumping, .z = 2.5}, 0},
      {"WillReach_LetsItRun", kBoth, {.state = kStrikeAhead}, {.state = kWalking, .z = 1.5}, 0},
      {"OpponentNotMoving_LetsItRun", kBoth, {.state = kStrikeAhead}, {.state = kBlocking, .z = 2.5}, 0},
      {"DiagonalMisses_StrikesAgain", kBoth, {.state = kStrikeDiagonal, .fx = kD, .fz = kD},
       {.state = kWalking, .x = 2.5, .z = 2.5}, 32},
      {"DiagonalReaches1Point4142_LetsItRun", kBoth, {.state = kStrikeDiagonal, .fx = kD, .fz = kD, .letter = 'b'},
       {.state = kWalking, .x = 1.5, .z = 1.5}, 0},
  };
  for (const DecisionRow& row : rows) {
    for (const auto& [name, rules] : RulesFor(row.build)) {
      use_rules(*rules);
      Place(row.s, row.o);
      EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), row.expect) << row.name << " (" << name << ")";
    }
  }
}

TEST_F(OpponentTest, AJumpStrikeTowardTheOpponentIsPushedForwardOnce) {
  for (const auto& [name, rules] : RulesFor(kBoth)) {
    use_rules(*rules);
    opponent.pending_forward = 0;
    Place({.letter = 's'}, {.z = 2.5, .fz = -1});
    EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), kActStrike | kActJump | kActForward) << name;
    EXPECT_EQ(opponent.pending_forward, 1) << name;
    Place({.state = kJumpStrike, .frame = 3}, {.z = 2.5, .fz = -1});
    EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), 0u) << name << ": too late at frame 3";
    fight.b.frame = 2;
    EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), kActForward) << name;
    EXPECT_EQ(opponent.pending_forward, 0) << name;
    EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), 0u) << name << ": only once";
  }
}

// ---- The strategies ----

using StrategyFn = uint32_t (*)(Fighter&, Fighter&, int32_t&);
enum Random : uint32_t { kSide = 1000, kStrike, kStrikeOrSide, kRowDraw };

// The all-round strategy's answers to its draw from 0..29 beside the other fighter (-1: a side step).
const std::vector<int> kGameRowAnswers = {32, 33, -1, 40, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const std::vector<int> kSelfRowAnswers = {32, 33, 40, 0,  0,  0,  0,  0,  0,  0,  -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

struct StrategyRow {
  const char* name;
  Stance s, o;
  uint32_t s_expect, a_expect, h_expect;  // a mask or one of Random
  int32_t pending = 0;                     // the flag afterwards, for S and A
};

// S stands on (0.5, 0.5) facing +z unless the row says otherwise.
const StrategyRow kStrategies[] = {
    {"Lying_Ignored", {}, {.state = kLying, .z = 1.5}, 0, 0, 0},
    {"Falling_Ignored", {}, {.state = kFalling, .z = 2.5}, 0, 0, 0},
    {"HitInPlace_Ignored", {}, {.state = kHit, .z = 1.5}, 0, 0, 0},
    {"HitAway_Followed", {}, {.state = kHit, .z = 1.5, .destination = {{0.5, 2.5}}},
     kActStrike | kActJump | kActForward, kActStrike | kActJump | kActForward, kStrike, 1},
    {"Teetering_Ignored", {}, {.state = kTeetering, .z = 1.5}, 0, 0, 0},
    {"Dazed_Beside_FinishingStrike", {}, {.state = kDazed, .z = 1.5}, 34, 34, 34},
    {"Dazed_BesideButFacingAway_Nothing", {.fz = -1}, {.state = kDazed, .z = 1.5}, 0, 0, 0},
    {"Dazed_Farther_StepForward", {}, {.state = kDazed, .z = 3.5}, 2, 2, 2},
    {"Dazed_DiagonalAtTheRightEdge_StepRight", {.x = 4.5}, {.state = kDazed, .x = 3.5, .z = 1.5}, 8, 8, 8},
    {"Dazed_DiagonalAtTheLeftEdge_StepLeft", {.x = -4.5}, {.state = kDazed, .x = -3.5, .z = 1.5}, 1, 1, 1},
    {"Dazed_DiagonalInTheMiddle_EitherSide", {}, {.state = kDazed, .x = 1.5, .z = 1.5}, kSide, kSide, kSide},
    // O strikes from frame 0: eleven frames to go.
    {"Beside_FacingIt_Strike", {}, {.state = kStrikeAhead, .z = 1.5, .fz = -1}, kStrike, kStrike, kStrike},
    {"Beside_FacingAway_Nothing", {.fz = -1}, {.state = kStrikeAhead, .z = 1.5, .fz = -1}, 0, 0, 0},
    {"Beside_Standing", {}, {.z = 1.5, .fz = -1}, kStrike, kRowDraw, kStrike},
    {"Beside_BlockingWith7FramesToGo", {}, {.state = kBlocking, .z = 1.5, .fz = -1}, kStrike, kRowDraw, kStrike},
    // Walking onto the cell ahead: it will be there, but is not yet.
    {"WalkingIn_EarlyInItsStep_SideStep", {}, {.state = kWalking, .z = 2.1, .frame = 2, .destination = {{0.5, 1.5}}},
     kSide, 0, 2},
    {"WalkingIn_LateInItsStep_Strike", {}, {.state = kWalking, .z = 1.9, .frame = 5, .destination = {{0.5, 1.5}}},
     kStrike, kRowDraw, 0},
    {"Diagonal_Moving_SideStep", {}, {.state = kWalking, .x = 1.5, .z = 1.5, .frame = 4}, kSide, kStrikeOrSide, 0},
    {"Diagonal_FacingIt", {.fx = kD, .fz = kD}, {.state = kStrikeAhead, .x = 1.5, .z = 1.5}, 0, 0, kStrike},
    {"TwoAhead_JumpStrikeForward", {}, {.z = 2.5}, 50, 50, 2, 1},
    {"TwoBehind_JumpStrikeBack", {}, {.z = -1.5}, 52, 52, 0},
    {"TwoLeft_JumpStrikeLeft", {}, {.x = 2.5}, 49, 49, 0},
    {"TwoRight_JumpStrikeRight", {}, {.x = -1.5}, 56, 56, 0},
    {"TwoAwayOffTheLines_Nothing", {}, {.x = 1.5, .z = 2.5}, 0, 0, 2},
    {"FarAhead_Approach", {}, {.z = 4.5}, 18, 2, 2},
    {"FarBehind_Approach", {}, {.z = -3.5}, 20, 4, 0},
    {"FarLeft_Approach", {}, {.x = 4.5}, 17, 1, 0},
    {"FarRight_Approach", {}, {.x = -3.5}, 24, 8, 0},
};

TEST_F(OpponentTest, EachStrategyAnswersWhereTheOtherFighterIs) {
  const StrategyFn strategies[] = {StrategyS, StrategyA, StrategyH};
  for (const StrategyRow& row : kStrategies) {
    for (const auto& [name, rules] : RulesFor(kBoth)) {
      use_rules(*rules);
      for (int k = 0; k < 3; ++k) {
        uint32_t expect = k == 0 ? row.s_expect : k == 1 ? row.a_expect : row.h_expect;
        Place(row.s, row.o);
        int32_t pending = 0;
        const unsigned seed = AnySeed();
        Lcg g{seed};
        if (expect == kSide) {
          expect = SideAfter(seed, g);
        } else if (expect == kStrike) {
          expect = StrikeFrom(g);
        } else if (expect == kStrikeOrSide) {
          expect = g() % 3 != 0 ? kActStrike : SideAfter(seed, g);
        } else if (expect == kRowDraw) {
          const auto& answers = fight.rules->reseed_each_decision ? kSelfRowAnswers : kGameRowAnswers;
          const int answer = answers[size_t(g() % 30)];
          expect = answer < 0 ? SideAfter(seed, g) : uint32_t(answer);
        }
        EXPECT_EQ(strategies[k](fight.b, fight.a, pending), expect)
            << row.name << ", strategy " << "SAH"[k] << " (" << name << ")";
        if (k < 2) {
          EXPECT_EQ(pending, row.pending) << row.name << ", strategy " << "SAH"[k];
        }
      }
    }
  }
}

// The all-round strategy's answers to every value of its draws, as each build gives them (-1: a side step).
TEST_F(OpponentTest, TheAllRoundStrategyAnswersEveryDrawAsItsBuildSays) {
  struct Table {
    Build build;
    const char* name;
    Stance o;
    int modulo;
    std::vector<int> answers;
  };
  const std::vector<int>&game_row = kGameRowAnswers, &self_row = kSelfRowAnswers;
  const Table tables[] = {
      {kGame, "beside, standing", {.z = 1.5}, 30, game_row},
      {kSelf, "beside, standing", {.z = 1.5}, 30, self_row},
      // O's move has fewer than 8 frames to go: the same draw.
      {kGame, "beside, moving", {.state = kBlocking, .z = 1.5, .frame = 0, .hit = -1}, 30, game_row},
      {kSelf, "beside, moving", {.state = kBlocking, .z = 1.5, .frame = 0, .hit = -1}, 30, self_row},
      {kGame, "diagonal, standing", {.x = 1.5, .z = 1.5}, 10, {32, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {kSelf, "diagonal, standing", {.x = 1.5, .z = 1.5}, 10, {32, 0, 0, 0, -1, -1, -1, -1, -1, -1}},
  };
  for (const Table& t : tables) {
    use_rules(*RulesFor(t.build).front().rules);
    for (int value = 0; value < t.modulo; ++value) {
      Place({}, t.o);
      int32_t pending = 0;
      const unsigned seed = SeedFor([&](Lcg g) { return g() % t.modulo == value; });
      Lcg g{seed};
      g();
      const uint32_t expect = t.answers[size_t(value)] < 0 ? SideAfter(seed, g) : uint32_t(t.answers[size_t(value)]);
      EXPECT_EQ(StrategyA(fight.b, fight.a, pending), expect) << t.name << ", draw " << value;
    }
  }
}

TEST_F(OpponentTest, FighterBPlaysItsDrawnStrategyAndDrawsAgainWhenTheHoldRunsOut) {
  // Two cells ahead the steady and all-round strategies jump-strike and the forward one steps; far ahead
  // the steady one jumps, the others walk.
  struct Row {
    Build build;
    int32_t choice;
    uint32_t at_two, far;
  };
  const Row rows[] = {{kBoth, 0, 50, 18}, {kBoth, 1, 50, 2}, {kGame, 2, 2, 2}, {kSelf, 2, 50, 2}};
  for (const Row& r : rows) {
    for (const auto& [name, rules] : RulesFor(r.build)) {
      use_rules(*rules);
      opponent.strategy_choice = r.choice;
      Place({.letter = 'b'}, {.z = 2.5});
      EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), r.at_two) << "choice " << r.choice << " (" << name << ")";
      Place({.letter = 'b'}, {.z = 4.5});
      EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), r.far) << "choice " << r.choice << " (" << name << ")";
    }
  }

  for (const auto& [name, rules] : RulesFor(kBoth)) {
    use_rules(*rules);
    const int32_t choices = rules->reseed_each_decision ? 2 : 3;
    Place({.state = kHit, .letter = 'b'}, {.z = 2.5});  // a state that draws nothing itself
    opponent.hold_counter = 0;
    const unsigned seed = SeedFor([](Lcg g) {
      g();
      return g() % 40 >= 3;
    });
    Lcg g{seed};
    const int32_t choice = g() % choices, hold = g() % 40;
    EXPECT_EQ(ChooseComputerAction(fight.b, fight.a), 0u);
    EXPECT_EQ(opponent.strategy_choice, choice) << name;
    EXPECT_EQ(opponent.hold_counter, hold) << name;
    // The hold counts down one a call, then the next draw comes from the generator as it goes on.
    for (int32_t i = 0; i < hold; ++i) ChooseComputerAction(fight.b, fight.a);
    EXPECT_EQ(opponent.hold_counter, 0) << name;
    const unsigned next_seed = rules->reseed_each_decision ? unsigned(dos::time(nullptr)) : seed;
    Lcg next = rules->reseed_each_decision ? Lcg{next_seed} : g;
    const int32_t next_choice = next() % choices, next_hold = next() % 40;
    ChooseComputerAction(fight.b, fight.a);
    EXPECT_EQ(opponent.strategy_choice, next_choice) << name;
    EXPECT_EQ(opponent.hold_counter, next_hold) << name;
  }
}

TEST_F(OpponentTest, TheStrategyChoiceComesOnlyFromTheDrawnRange) {
  for (const auto& [name, rules] : RulesFor(kBoth)) {
    use_rules(*rules);
    std::array<int, 3> seen{};
    Place({.state = kHit, .letter = 'b'}, {.z = 2.5});
    for (int i = 0; i < 400; ++i) {
      opponent.hold_counter = 0;
      machine->advance_to(machine->clock().now() + pc::kPitHz);  // a new second for each draw
      machine->progress();
      if (!rules->reseed_each_decision) dos::srand(unsigned(i) * 7919u + 1);
      ChooseComputerAction(fight.b, fight.a);
      ASSERT_GE(opponent.strategy_choice, 0);
      ASSERT_LT(opponent.strategy_choice, 3);
      ++seen[size_t(opponent.strategy_choice)];
    }
    EXPECT_GT(seen[0], 0) << name;
    EXPECT_GT(seen[1], 0) << name;
    if (rules->reseed_each_decision) EXPECT_EQ(seen[2], 0) << name;
    else EXPECT_GT(seen[2], 0) << name;
  }
}

// A round whose fighter B is 'b' draws the strategy choice (0..2) and its hold (0..39) at its start, in
// that order from the generator; a round with any other fighter B draws nothing.
TEST_F(OpponentTest, ARoundWithFighterBAsBDrawsTheStrategyAndItsHoldAtItsStart) {
  use_rules(kFightingGameRules);
  InstallFightHooks();
  const unsigned seed = SeedFor([](Lcg g) { return g() % 3 == 2 && g() % 40 > 20; });
  Lcg g{seed};
  const int32_t choice = g() % 3, hold = g() % 40;
  fight.a.letter = 'h', fight.b.letter = 'b';
  opponent.strategy_choice = 1, opponent.hold_counter = 5;
  ResetRound();
  EXPECT_EQ(opponent.strategy_choice, choice);
  EXPECT_EQ(opponent.hold_counter, hold);
  EXPECT_EQ(dos::rand(), g()) << "two draws, no more";

  for (char letter : {'s', 'a', 'h'}) {
    dos::srand(seed);
    fight.b.letter = letter;
    opponent.strategy_choice = 1, opponent.hold_counter = 5;
    ResetRound();
    EXPECT_EQ(opponent.strategy_choice, 1) << letter;
    EXPECT_EQ(opponent.hold_counter, 5) << letter;
    EXPECT_EQ(dos::rand(), Lcg{seed}()) << letter << " draws nothing";
  }
}

// ---- The practice partner ----

TEST_F(OpponentTest, ThePartnerGuardsStepsAsideFromALeapAndAnswersItOnce) {
  use_rules(kFightingGameRules);
  const DecisionRow guards[] = {
      {"GuardsABlow3FramesAway", kGame, {}, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 3}, kActGuard},
      {"GuardsAJumpStrike", kGame, {}, {.state = kJumpStrike, .z = 1.5, .fz = -1, .frame = 7}, kActGuard},
      {"GuardsADiagonalBlow", kGame, {}, {.state = kStrikeDiagonal, .x = 1.5, .z = 1.5, .fx = -kD, .fz = -kD, .frame = 3},
       kActGuard},
      {"NotTooEarly", kGame, {}, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 2}, 0},
      {"NotTooLate", kGame, {}, {.state = kStrikeAhead, .z = 1.5, .fz = -1, .frame = 4}, 0},
      {"NotABlowThatMisses", kGame, {}, {.state = kStrikeAhead, .z = 1.5, .fz = 1, .frame = 3}, 0},
      {"NeverOpens_BesideAStandingFighter", kGame, {}, {.z = 1.5, .fz = -1}, 0},
      {"NeverOpens_BesideADazedFighter", kGame, {}, {.state = kDazed, .z = 1.5, .fz = -1}, 0},
      {"NeverOpens_TwoAway", kGame, {}, {.z = 2.5, .fz = -1}, 0},
  };
  for (const DecisionRow& row : guards) {
    Place(row.s, row.o);
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), row.expect) << row.name;
    EXPECT_EQ(opponent.partner_answer, 0) << row.name;
  }

  for (int i = 0; i < 6; ++i) {
    // O leaps onto S's cell: S steps aside and will answer.
    opponent.partner_answer = 0;
    const Stance leaping{.state = kLeaping, .z = 2.5, .fz = -1, .frame = 3, .destination = {{0.5, 0.5}}};
    Place({}, leaping);
    unsigned seed = SeedFor([i](Lcg g) { return g() % 2 == i % 2; });
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), (Lcg{seed}() & 1) ? kActLeft : kActRight);
    EXPECT_EQ(opponent.partner_answer, 1);
    // Stepped aside to the left, facing the landing cell: nothing while not yet in line, then one strike.
    Place({.x = -0.5, .fx = 1, .fz = 0}, {.state = kLeaping, .z = 1.2, .fz = -1, .frame = 7,
                                         .destination = {{0.5, 0.5}}, .start = {{0.5, 2.5}}});
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), 0u) << "not in line";
    EXPECT_EQ(opponent.partner_answer, 1);
    fight.b.state = kSideStepping;
    fight.a.z = 0.6;
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), 0u) << "not standing";
    fight.b.state = kStanding;
    seed = SeedFor([i](Lcg g) { return g() % 3 == i % 3 && g() % 2 == i / 3; });
    Lcg g{seed};
    const uint32_t answer = g() % 3 == 0 ? (kActStrike | kActLeft) : (g() & 1) ? (kActStrike | kActRight) : kActStrike;
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), answer) << "case " << i;
    EXPECT_EQ(opponent.partner_answer, 0);
    EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), 0u) << "answers once";
  }
  // From a diagonal, a plain strike when the landing cell is in reach.
  opponent.partner_answer = 1;
  Place({.x = -0.5, .z = -0.5, .fx = kD, .fz = kD},
        {.state = kLeaping, .x = 0.5, .z = 1.3, .fz = -1, .frame = 7, .destination = {{0.5, 0.5}}, .start = {{0.5, 2.5}}});
  EXPECT_EQ(ChoosePartnerAction(fight.b, fight.a), kActStrike);
  EXPECT_EQ(opponent.partner_answer, 0);
}

// ---- Reseeding ----

TEST_F(OpponentTest, TheSelfRunningBuildRepeatsEveryDrawWithinASecondAndChangesInTheNext) {
  use_rules(kSelfRunningRules);
  // Decisions of every kind, each as a mask and the generator's next value after it.
  auto decisions = [&] {
    std::vector<int64_t> out;
    auto note = [&out](uint32_t mask) {
      out.push_back(mask);
      out.push_back(dos::rand());
    };
    note(RandomSideStep());
    note(RandomStrike());
    int32_t pending = 0;
    for (const Stance& o : {Stance{.z = 1.5}, Stance{.x = 1.5, .z = 1.5}, Stance{.state = kWalking, .x = 1.5, .z = 1.5, .frame = 4}}) {
      Place({}, o);
      note(StrategyA(fight.b, fight.a, pending));
      note(StrategyS(fight.b, fight.a, pending));
      note(StrategyH(fight.b, fight.a, pending));
    }
    Place({.letter = 'b'}, {.state = kStrikeDiagonal, .x = 1.5, .z = 1.5, .fx = -kD, .fz = -kD, .frame = 1});
    note(ChooseComputerAction(fight.b, fight.a));
    opponent.hold_counter = 0;
    note(ChooseComputerAction(fight.b, fight.a));
    out.push_back(opponent.strategy_choice);
    out.push_back(opponent.hold_counter);
    return out;
  };
  std::vector<std::vector<int64_t>> seconds;
  for (int second = 0; second < 4; ++second) {
    // Just after the start of a whole second.
    machine->advance_to((machine->clock().now() / pc::kPitHz + 1) * pc::kPitHz + 10);
    machine->progress();
    const time_t at = dos::time(nullptr);
    const std::vector<int64_t> first = decisions();
    for (int again = 0; again < 20; ++again) EXPECT_EQ(decisions(), first) << "second " << second << " round " << again;
    ASSERT_EQ(dos::time(nullptr), at) << "the rounds took a second";
    // Each second's draws come from the second itself.
    dos::srand(unsigned(at));
    EXPECT_EQ(dos::rand(), Lcg{unsigned(at)}());
    seconds.push_back(first);
  }
  for (size_t i = 1; i < seconds.size(); ++i) EXPECT_NE(seconds[i], seconds[i - 1]) << "second " << i;

  // The fighting game draws on instead.
  use_rules(kFightingGameRules);
  dos::srand(99);
  const uint32_t first = RandomStrike();
  int differ = 0;
  for (int i = 0; i < 20; ++i) differ += RandomStrike() != first;
  EXPECT_GT(differ, 0);
}

}  // namespace opponent_test
}  // namespace dravik
