// The computer opponent's defence and strategies, and the practice partner.
#include "dravik/opponent.h"

#include <algorithm>
#include <cmath>

#include "dravik/combat.h"
#include "platform/dos/dos.h"

namespace dravik {

OpponentState opponent;

void ResetOpponentState() { opponent = OpponentState{}; }

namespace {

constexpr double kRow = 1.0, kDiagonal = 1.4142;

// The start of a random decision: under the self-running rules the generator starts again from the
// clock's whole seconds, so that the same second gives the same choices.
void Reseed() {
  if (fight.rules->reseed_each_decision) dos::srand(unsigned(dos::time(nullptr)));
}

int32_t Gap(double a, double b) { return int32_t(std::trunc(std::abs(a - b) + 0.1)); }

bool Striking(int32_t state) { return (state >= kStrikeLeft && state <= kStrikeRight) || state == kJumpStrike; }

// O lies, is knocked down or falls, or is hit without leaving its cell: nothing to do.
bool OutOfPlay(const Fighter& o) {
  return (o.state >= kKnockedDownByA && o.state <= kFalling) ||
         (o.state == kHit && SameCell(o.start_x, o.start_z, o.destination_x, o.destination_z));
}

bool OffField(double x, double z) { return x < -5 || x > 5 || z < -5 || z > 5; }

// The cell `reach` away from S's start, ahead, behind, to the left or to the right, snapped.
struct Cell {
  double x, z;
};
enum Direction { kAhead, kBehind, kToLeft, kToRight };
Cell CellAt(const Fighter& s, Direction d, double reach) {
  const double fx = s.facing_x, fz = s.facing_z;
  double x = s.start_x, z = s.start_z;
  switch (d) {
    case kAhead: x += reach * fx, z += reach * fz; break;
    case kBehind: x -= reach * fx, z -= reach * fz; break;
    case kToLeft: x += reach * fz, z -= reach * fx; break;
    case kToRight: x -= reach * fz, z += reach * fx; break;
  }
  return {Snap(x), Snap(z)};
}

// The cell lies nearer than `gap` to O's destination on both axes.
bool Closer(Cell c, const Fighter& o, int32_t gap) {
  return std::abs(c.x - o.destination_x) < gap && std::abs(c.z - o.destination_z) < gap;
}

// A dazed O: the finishing strike from beside it, a step toward it from farther, and from a diagonal a
// step aside, away from the platform's edge.
uint32_t DazedRule(const Fighter& s, const Fighter& o, int32_t max_gap, int32_t min_gap) {
  if (max_gap == 1 && min_gap == 0) return ReachesPosition(s, o, kRow) ? (kActStrike | kActForward) : 0;
  if (max_gap > 1) return kActForward;
  if (OffField(s.start_x + s.facing_z, s.start_z - s.facing_x)) return kActRight;
  if (OffField(s.start_x - s.facing_z, s.start_z + s.facing_x)) return kActLeft;
  return RandomSideStep();
}

// Two cells away: a jump strike onto O's destination ahead (pushed forward later), behind, left or right.
uint32_t JumpStrikeAtTwo(const Fighter& s, const Fighter& o, int32_t& pending) {
  struct Option {
    Direction d;
    uint32_t mask;
  };
  static constexpr Option kOptions[] = {{kAhead, kActStrike | kActJump | kActForward},
                                        {kBehind, kActStrike | kActJump | kActBack},
                                        {kToLeft, kActStrike | kActJump | kActLeft},
                                        {kToRight, kActStrike | kActJump | kActRight}};
  for (const Option& option : kOptions) {
    const Cell c = CellAt(s, option.d, 2.2);
    if (!SameCell(o.destination_x, o.destination_z, c.x, c.z)) continue;
    if (option.d == kAhead) pending = 1;
    return option.mask;
  }
  return 0;
}

// Farther: toward O, by the first of the cells 2.2 away ahead, behind, left and right that is nearer to
// it, jumping or (`walk`) with a plain step.
uint32_t Approach(const Fighter& s, const Fighter& o, int32_t gap, bool walk) {
  static constexpr Direction kOrder[] = {kAhead, kBehind, kToLeft, kToRight};
  static constexpr uint32_t kSteps[] = {kActForward, kActBack, kActLeft, kActRight};
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    if (!Closer(CellAt(s, kOrder[i], 2.2), o, gap)) continue;
    return walk ? kSteps[i] : (kActJump | kSteps[i]);
  }
  return 0;
}

// The all-round strategy's answer to a draw: a mask from its table, or a side step.
uint32_t Answer(int8_t answer) { return answer == kSideStepAnswer ? RandomSideStep() : uint32_t(answer); }

}  // namespace

void DrawStrategyChoice(int32_t choices) {
  opponent.strategy_choice = dos::rand() % std::max(choices, 1);
  opponent.hold_counter = dos::rand() % 40;
}

// ---- The grid ----

int32_t CellGapMax(const Fighter& s, const Fighter& o) {
  return std::max(Gap(s.start_x, o.destination_x), Gap(s.start_z, o.destination_z));
}
int32_t CellGapMin(const Fighter& s, const Fighter& o) {
  return std::min(Gap(s.start_x, o.destination_x), Gap(s.start_z, o.destination_z));
}
int32_t CellGapMaxToPosition(const Fighter& s, const Fighter& o) {
  return std::max(Gap(s.start_x, Snap(o.x)), Gap(s.start_z, Snap(o.z)));
}
int32_t CellGapMinToPosition(const Fighter& s, const Fighter& o) {
  return std::min(Gap(s.start_x, Snap(o.x)), Gap(s.start_z, Snap(o.z)));
}

bool SameCell(double x, double z, double cell_x, double cell_z) {
  return Within(Snap(x) - cell_x, Snap(z) - cell_z, 0.5);
}

// ---- Random answers ----

uint32_t RandomSideStep() {
  Reseed();
  return (dos::rand() & 1) ? kActLeft : kActRight;
}

uint32_t RandomStrike() {
  Reseed();
  if (dos::rand() % 3 == 0) return kActStrike;
  return dos::rand() % 2 == 0 ? (kActStrike | kActRight) : (kActStrike | kActLeft);
}

// ---- Strategies ----

uint32_t StrategyS(Fighter& s, Fighter& o, int32_t& pending) {
  if (OutOfPlay(o)) return 0;
  const int32_t max_gap = CellGapMax(s, o), min_gap = CellGapMin(s, o);
  if (o.state == kDazed) return DazedRule(s, o, max_gap, min_gap);
  if (o.state == kTeetering) return 0;
  const int32_t remaining = o.frame_count - o.frame;
  if (max_gap == 1 && min_gap == 0) {
    if (!ReachesTarget(s, o, kRow)) return 0;
    return ReachesPosition(s, o, kRow) || remaining < 7 ? RandomStrike() : RandomSideStep();
  }
  if (max_gap == 1) {
    if (remaining < 8) return RandomSideStep();
    return ReachesTarget(s, o, kDiagonal) && ReachesPosition(s, o, kRow) ? kActStrike : 0;
  }
  if (max_gap == 2) return JumpStrikeAtTwo(s, o, pending);
  return Approach(s, o, max_gap, false);
}

uint32_t StrategyA(Fighter& s, Fighter& o, int32_t& pending) {
  if (OutOfPlay(o)) return 0;
  const int32_t max_gap = CellGapMax(s, o), min_gap = CellGapMin(s, o);
  if (o.state == kDazed) {
    if (ReachesPosition(s, o, kRow)) return kActStrike | kActForward;
    return DazedRule(s, o, max_gap, min_gap);
  }
  if (o.state == kTeetering) return 0;
  const int32_t remaining = o.frame_count - o.frame;
  const FightRules& rules = *fight.rules;
  if (max_gap == 1 && min_gap == 0) {
    if (o.state == kStanding || remaining < 8) {
      Reseed();
      return Answer(rules.row_answers[size_t(dos::rand() % 30)]);
    }
    return ReachesTarget(s, o, kRow) && ReachesPosition(s, o, kRow) ? RandomStrike() : 0;
  }
  if (max_gap == 1) {
    if (o.state == kStanding) {
      Reseed();
      return Answer(rules.diagonal_answers[size_t(dos::rand() % 10)]);
    }
    if (remaining < 8) {
      Reseed();
      return dos::rand() % 3 != 0 ? kActStrike : RandomSideStep();
    }
    return ReachesTarget(s, o, kDiagonal) && ReachesPosition(s, o, kRow) ? kActStrike : 0;
  }
  if (max_gap == 2) return JumpStrikeAtTwo(s, o, pending);
  return Approach(s, o, max_gap, true);
}

uint32_t StrategyH(Fighter& s, Fighter& o, int32_t& /*pending*/) {
  if (OutOfPlay(o) || o.state == kTeetering) return 0;
  const int32_t max_gap = CellGapMaxToPosition(s, o), min_gap = CellGapMinToPosition(s, o);
  if (o.state == kDazed) return DazedRule(s, o, max_gap, min_gap);
  if (max_gap == 1) return ReachesPosition(s, o, min_gap == 0 ? kRow : kDiagonal) ? RandomStrike() : 0;
  return Closer(CellAt(s, kAhead, 1.0), o, max_gap) ? kActForward : 0;
}

// ---- The opponent ----

uint32_t ChooseComputerAction(Fighter& s, Fighter& o) {
  const FightRules& rules = *fight.rules;
  if (--opponent.hold_counter < 0) {
    Reseed();
    DrawStrategyChoice(rules.b_strategy_choices);
  }
  switch (s.state) {
    case kStanding:
      if (Striking(o.state) && ReachesPosition(o, s, kRow)) {
        if (o.hit_frame - o.frame == 3) return kActGuard;
        if (o.frame > rules.reply_frame_threshold && ReachesPosition(s, o, kRow)) return kActStrike | kActJump;
        return 0;
      }
      if (o.state == kStrikeDiagonal && ReachesPosition(o, s, kDiagonal)) return RandomSideStep();
      if (o.state == kLeaping && CellGapMax(s, o) == 0) return RandomSideStep();
      switch (s.letter) {
        case 's': return StrategyS(s, o, opponent.pending_forward);
        case 'a': return StrategyA(s, o, opponent.pending_forward);
        case 'h': return StrategyH(s, o, opponent.pending_forward);
        case 'b':
          if (opponent.strategy_choice == 0) return StrategyS(s, o, opponent.pending_forward);
          // A build that draws from two plays the all-round strategy for any choice above 0.
          if (opponent.strategy_choice == 1 || rules.b_strategy_choices < 3)
            return StrategyA(s, o, opponent.pending_forward);
          return StrategyH(s, o, opponent.pending_forward);
        default: return 0;
      }
    case kStrikeLeft:
    case kStrikeAhead:
    case kStrikeRight:
    case kStrikeDiagonal: {
      // Against a jumping, leaping or stepping O a strike that will miss is played back and struck again.
      if (s.frame > rules.reply_frame_threshold || s.letter == 'h' || o.state < kJumping || o.state > kSideStepping)
        return 0;
      return ReachesTarget(s, o, s.state == kStrikeDiagonal ? kDiagonal : kRow) ? 0 : kActStrike;
    }
    case kJumpStrike:
      if (opponent.pending_forward && s.frame < 3) {
        opponent.pending_forward = 0;
        return kActForward;
      }
      return 0;
    default: return 0;
  }
}

// ---- The practice partner ----

uint32_t ChoosePartnerAction(Fighter& s, Fighter& o) {
  const int32_t to_hit = o.hit_frame - o.frame;
  if ((Striking(o.state) && to_hit == 3 && ReachesPosition(o, s, kRow)) ||
      (o.state == kStrikeDiagonal && to_hit == 3 && ReachesPosition(o, s, kDiagonal)))
    return kActGuard;
  if (o.state != kLeaping) return 0;
  if (StartNearTarget(s, o, 0.5)) {
    opponent.partner_answer = 1;
    return RandomSideStep();
  }
  if (!opponent.partner_answer || s.state != kStanding) return 0;
  const bool aligned = std::abs(s.x - o.x) < 0.5 || std::abs(s.z - o.z) < 0.5;
  if (aligned) {
    if (!ReachesTarget(s, o, kRow)) return 0;
    opponent.partner_answer = 0;
    Reseed();
    if (dos::rand() % 3 == 0) return kActStrike | kActLeft;
    return (dos::rand() & 1) ? (kActStrike | kActRight) : kActStrike;
  }
  if (!ReachesTarget(s, o, kDiagonal)) return 0;
  opponent.partner_answer = 0;
  return kActStrike;
}

}  // namespace dravik
