// Long seeded fights of random action masks for both fighters, in each build's frame order and under its
// rules: every frame leaves the fighters where the rules allow, and points come only with the moves that
// give them.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <string>

#include "dravik/animation.h"
#include "dravik/combat.h"
#include "dravik/testing/fight_test.h"

namespace dravik {
namespace fight_sweep_test {

using testing::describe;
using testing::FightTest;

bool Scoring(int32_t state) { return (state >= kKnockedDownByA && state <= kKnockedDownByS) || state == kFalling || state == kBeaten; }
bool KnownState(int32_t state) { return state >= kStanding && state <= kVictory && state != 5; }

// What is wrong with a fighter after a frame, or "". A move that ends leaves the position where its last
// frame put it; the next frame stands the fighter on its cell.
std::string Fault(const Fighter& f, bool stood_before) {
  for (double v : {f.x, f.y, f.z, f.start_x, f.start_z, f.destination_x, f.destination_z, double(f.facing_x),
                   double(f.facing_z)})
    if (!std::isfinite(v)) return "a value that is not finite";
  if (std::abs(std::hypot(f.facing_x, f.facing_z) - 1.0) > 1e-5 || f.facing_y != 0) return "a facing that is not unit";
  if (!KnownState(f.state)) return "an unknown state";
  if (f.frame < 0 || f.frame >= f.frame_count) return "a frame outside the move";
  if (f.state == kStanding &&
      (f.start_x != Snap(f.start_x) || f.start_z != Snap(f.start_z) || f.destination_x != f.start_x ||
       f.destination_z != f.start_z || (stood_before && (f.x != f.start_x || f.z != f.start_z))))
    return "standing off a cell centre";
  return "";
}

struct Tally {
  std::set<int32_t> states;
  int points = 0, rounds = 0;
};

Tally Sweep(const FightRules& rules, uint32_t seed, int frames) {
  fight.rules = &rules;
  Fighter &a = fight.a, &b = fight.b;
  a.letter = 'a', b.letter = 'h';
  auto reset = [&] {
    PutOnStartCell(a, 0.5, -0.1, 0.5);
    PutOnStartCell(b, -0.5, 0.0, 0.5);
    fight.round_over = false;
  };
  reset();
  std::mt19937 rng(seed);
  // Most frames a single action or none, now and then any mask.
  constexpr uint32_t kSingles[] = {kActLeft, kActForward, kActBack, kActRight, kActJump, kActStrike, kActGuard,
                                   kActStrike | kActForward, kActStrike | kActLeft, kActStrike | kActRight,
                                   kActGuard | kActForward, kActJump | kActForward};
  auto draw = [&]() -> uint32_t {
    const uint32_t r = rng() % 10;
    if (r < 4) return 0;
    if (r < 8) return kSingles[rng() % std::size(kSingles)];
    return rng() % 128;
  };
  const bool self_running = &rules == &kSelfRunningRules;
  Tally tally;
  std::deque<std::string> history;  // the last frames, for a failure's message
  auto story = [&] {
    std::string out;
    for (const std::string& h : history) out += "\n  " + h;
    return out;
  };
  for (int frame = 0; frame < frames; ++frame) {
    const uint32_t mask_a = draw(), mask_b = draw();
    history.push_back("masks " + std::to_string(mask_a) + "/" + std::to_string(mask_b) + ": A " + describe(a) + " at (" +
                      std::to_string(a.x) + ", " + std::to_string(a.z) + "), B " + describe(b) + " at (" +
                      std::to_string(b.x) + ", " + std::to_string(b.z) + ")");
    if (history.size() > 16) history.pop_front();
    const int32_t state_a = a.state, state_b = b.state;
    const auto points = fight.points;
    if (self_running) {  // player 2 first, combat from player 1's side, player 2 animated first
      if (mask_a) ApplyActions(mask_a, a, b);
      if (mask_b) ApplyActions(mask_b, b, a);
      ResolveCombat(b, a);
      AnimateFighter(nullptr, a);
      AnimateFighter(nullptr, b);
    } else {
      if (mask_b) ApplyActions(mask_b, b, a);
      if (mask_a) ApplyActions(mask_a, a, b);
      ResolveCombat(a, b);
      AnimateFighter(nullptr, b);
      AnimateFighter(nullptr, a);
    }
    for (const Fighter* f : {&a, &b}) {
      const std::string fault = Fault(*f, (f == &a ? state_a : state_b) == kStanding);
      if (!fault.empty()) {
        ADD_FAILURE() << "frame " << frame << ", player " << f->player << ": " << fault << ": " << describe(*f)
                      << " at (" << f->x << ", " << f->z << ")" << story();
        return tally;
      }
      tally.states.insert(f->state);
    }
    // Player 1 scores exactly when B enters a move that gives a point, and player 2 when A does.
    const bool a_entered = a.state != state_a && Scoring(a.state), b_entered = b.state != state_b && Scoring(b.state);
    if (fight.points[0] - points[0] != (b_entered ? 1 : 0) || fight.points[1] - points[1] != (a_entered ? 1 : 0)) {
      ADD_FAILURE() << "frame " << frame << ": points " << points[0] << ":" << points[1] << " -> " << fight.points[0]
                    << ":" << fight.points[1] << " with A " << state_a << " -> " << a.state << ", B " << state_b
                    << " -> " << b.state << story();
      return tally;
    }
    if (fight.round_over) {
      ++tally.rounds;
      reset();
    }
  }
  tally.points = fight.points[0] + fight.points[1];
  return tally;
}

// The fights went through every move but the strike on a teetering fighter (random masks seldom meet its
// narrow reach) and the knockdowns of letters not in the fight.
void ExpectMostMoves(const Tally& t) {
  for (int32_t state = kStanding; state <= kVictory; ++state) {
    if (state == 5 || state == kTeeterStrike || (state >= kKnockedDownByA && state <= kKnockedDownByS)) continue;
    EXPECT_TRUE(t.states.contains(state)) << "state " << state << " never reached";
  }
  EXPECT_TRUE(t.states.contains(kKnockedDownByA) || t.states.contains(kKnockedDownByH)) << "no knockdown";
}

using FightSweep = FightTest;

TEST_F(FightSweep, RandomMasksOver100000FramesKeepEveryFighterInTheRules_FightingGame) {
  game.rich_memory = 1;
  const Tally t = Sweep(kFightingGameRules, 45, 100000);
  ExpectMostMoves(t);
  EXPECT_GT(t.points, 20);
  EXPECT_GT(t.rounds, 10);
}

TEST_F(FightSweep, RandomMasksOver100000FramesKeepEveryFighterInTheRules_SelfRunning) {
  const Tally t = Sweep(kSelfRunningRules, 8105, 100000);
  ExpectMostMoves(t);
  EXPECT_GT(t.points, 20);
  EXPECT_GT(t.rounds, 10);
}

}  // namespace fight_sweep_test
}  // namespace dravik
