// The fight record, the grid helpers and the action state machine.
#include "dravik/fighter.h"

#include <cmath>

#include "dravik/game_state.h"

namespace dravik {

FightRecord fight;

void ResetFightRecord() { fight = FightRecord{}; }

double Snap(double v) {
  const double whole = std::trunc(v);
  return v <= 0 ? whole - 0.5 : whole + 0.5;
}

int FieldTest(double x, double z) {
  if (x < -5 || x > 5) return -1;
  if (z < -5 || z > 5) return 1;
  return 0;
}

void SetFacing(Fighter& f, double x, double z) {
  const double length = std::sqrt(x * x + z * z);
  // A zero or broken direction says nothing about where to look.
  if (!(length > 0) || !std::isfinite(length)) return;
  f.facing_x = float(x / length);
  f.facing_y = 0;
  f.facing_z = float(z / length);
}

void RefuseMove(Fighter& f, bool turn) {
  if (turn) SetFacing(f, f.destination_x - f.start_x, f.destination_z - f.start_z);
  f.destination_x = f.start_x;
  f.destination_z = f.start_z;
  f.state = kBumping;
  f.frame_count = 11;
  f.frame = 0;
}

void StartMove(Fighter& f, int32_t state, int32_t frame_count, int32_t hit_frame) {
  f.state = state;
  f.frame_count = frame_count;
  f.hit_frame = hit_frame;
  f.forward = 1;
  f.frame = 0;
}

void FallFromEdge(Fighter& f) {
  StartMove(f, kFalling, 16, -1);
  f.loop_counter = 0;
  f.destination_x = f.x - f.facing_x;
  f.destination_z = f.z - f.facing_z;
  f.start_x = f.x - 0.2 * f.facing_x;
  f.start_z = f.z - 0.2 * f.facing_z;
}

void PutOnStartCell(Fighter& f, double x, double y, double z) {
  StartMove(f, kStanding, 11, -1);
  f.loop_counter = 0;
  f.blows_taken = 0;
  f.start_x = f.destination_x = f.x = x;
  f.start_z = f.destination_z = f.z = z;
  f.y = y;
  f.facing_x = 0;
  f.facing_y = 0;
  f.facing_z = 1;
}

void Effect(const Fighter& f, std::string_view name) {
  if (fight.hooks.effect) fight.hooks.effect(f, name);
}

void RichEffect(const Fighter& f, std::string_view name) {
  if (game.rich_memory) Effect(f, name);
}

namespace {

void ScorePoint(int32_t player) {
  int32_t& counter = fight.points[size_t(player == 1 ? 0 : 1)];
  ++counter;
  if (fight.hooks.point) fight.hooks.point(player, counter);
}

bool Aligned(const Fighter& a, const Fighter& b) { return std::abs(a.x - b.x) < 0.5 || std::abs(a.z - b.z) < 0.5; }

// The cell `reach` away from the start in the mask's first direction (forward, back, left, right), snapped;
// false when the mask holds no direction.
bool DirectionCell(uint32_t mask, const Fighter& f, double reach, double& x, double& z) {
  const double fx = f.facing_x, fz = f.facing_z;
  if (mask & kActForward) {
    x = f.start_x + reach * fx, z = f.start_z + reach * fz;
  } else if (mask & kActBack) {
    x = f.start_x - reach * fx, z = f.start_z - reach * fz;
  } else if (mask & kActLeft) {
    x = f.start_x + reach * fz, z = f.start_z - reach * fx;
  } else if (mask & kActRight) {
    x = f.start_x - reach * fz, z = f.start_z + reach * fx;
  } else {
    return false;
  }
  x = Snap(x);
  z = Snap(z);
  return true;
}

// A leap, or a jump stretched into one: 2.2 units toward the mask's direction; behind a wall it is refused.
void Stretch(Fighter& f, uint32_t mask) {
  double x = 0, z = 0;
  if (!DirectionCell(mask, f, 2.2, x, z)) return;
  f.destination_x = x;
  f.destination_z = z;
  if (FieldTest(x, z) == 1) RefuseMove(f);
}

// Rule 3: a strike on a teetering opponent, with the side it is thrown to. False when it does not start.
bool StrikeTeeteringOpponent(uint32_t mask, Fighter& self, Fighter& other) {
  if (self.state != kStanding) return false;
  // The strike reaches when start + 1.3 facing - the other's position lies in (-0.5, 0.3) on both axes.
  auto reaches = [](double d) { return d > -0.5 && d < 0.3; };
  if (!reaches(self.start_x + 1.3 * self.facing_x - other.x) || !reaches(self.start_z + 1.3 * self.facing_z - other.z))
    return false;
  const double tx = Snap(other.x + 0.5 * other.facing_x), tz = Snap(other.z + 0.5 * other.facing_z);
  const double fx = other.facing_x, fz = other.facing_z;
  auto at_start = [&](double x, double z) { return Within(x - self.start_x, z - self.start_z, 0.2); };
  if (mask == (kActStrike | kActForward) && at_start(tx + fx, tz + fz)) {
    other.side_flag = 0;
  } else if (mask == (kActStrike | kActRight) && at_start(tx + fz, tz - fx)) {
    other.side_flag = self.letter == 'b' ? 1 : 0;
  } else if (mask == (kActStrike | kActLeft) && at_start(tx - fz, tz + fx)) {
    other.side_flag = self.letter == 'b' ? 0 : 1;
  } else {
    return false;
  }
  Effect(self, "atk");
  StartMove(self, kTeeterStrike, 21, 12);
  self.destination_x = self.start_x;
  self.destination_z = self.start_z;
  return true;
}

// Rule 5.
void Strike(uint32_t mask, Fighter& self, const Fighter& other) {
  if (self.state == kStanding) {
    Effect(self, "atk");
    int32_t state = kStrikeDiagonal;
    if (Aligned(self, other)) state = (mask & kActLeft) ? kStrikeLeft : (mask & kActRight) ? kStrikeRight : kStrikeAhead;
    StartMove(self, state, 11, 6);
    self.destination_x = self.start_x;
    self.destination_z = self.start_z;
    if (mask & kActJump) {
      Effect(self, "atk");
      self.state = kJumpStrike;
      self.frame_count = 18;
      self.hit_frame = 10;
    }
  } else if (self.state == kJumping && self.forward == 1 && self.frame < 2) {
    Effect(self, "atk");
    self.state = kJumpStrike;
    self.frame_count = 18;
    self.hit_frame = 10;
  } else if (self.state >= kStrikeLeft && self.state <= kStrikeDiagonal &&
             self.frame < fight.rules->strike_reversal_below) {
    Effect(self, "atk");
    self.forward = 0;
    self.hit_frame = -1;
  }
}

// Rule 7: guard. False when a leap was started (which ends the rules).
bool Guard(uint32_t mask, Fighter& self) {
  if (self.state != kStanding) return true;
  if (mask & (kActForward | kActBack | kActLeft | kActRight)) {
    Effect(self, "atk");
    StartMove(self, kLeaping, 18, 10);
    Stretch(self, mask);
    return false;
  }
  StartMove(self, kBlocking, 7, -1);
  return true;
}

// Rule 8.
void Direction(uint32_t mask, Fighter& self) {
  if (!(mask & (kActForward | kActBack | kActLeft | kActRight))) return;
  if (self.state == kStanding) {
    double x = 0, z = 0;
    DirectionCell(mask, self, 1.0, x, z);
    const bool backwards = !(mask & kActForward) && ((mask & kActBack) || !(mask & kActLeft));
    StartMove(self, (mask & (kActForward | kActBack)) ? kWalking : kSideStepping, 11, -1);
    if (backwards) {
      self.forward = 0;
      self.frame = 10;
    }
    self.destination_x = x;
    self.destination_z = z;
    if (FieldTest(x, z) == 1) {
      self.forward = 1;
      RefuseMove(self);
    }
  } else if ((self.state == kJumping || self.state == kJumpStrike) && self.forward == 1 && self.frame <= 3) {
    if (self.destination_x == self.start_x && self.destination_z == self.start_z) {
      Stretch(self, mask);
    } else if (self.state == kJumpStrike && (mask & kActRight) &&
               !(mask & (kActForward | kActBack | kActLeft))) {
      self.state = kLeaping;
    }
  }
}

}  // namespace

void Scores(const Fighter& f) { ScorePoint(f.player); }
void OpponentScores(const Fighter& f) { ScorePoint(f.player == 2 ? 1 : 2); }

void ApplyActions(uint32_t mask, Fighter& self, Fighter& other) {
  // 1: a fighter teetering after its first loop falls at any action.
  if (self.state == kTeetering && self.loop_counter > 0) {
    RichEffect(self, "fall");
    FallFromEdge(self);
    OpponentScores(self);
    return;
  }
  // 2: the finishing strike on a dazed opponent in the same row or column.
  if (other.state == kDazed && mask == (kActStrike | kActForward) && self.state == kStanding &&
      (std::abs(self.start_x - other.start_x) < 0.2 || std::abs(self.start_z - other.start_z) < 0.2)) {
    Effect(self, "atk");
    StartMove(self, kFinishingStrike, 21, 13);
    self.destination_x = self.start_x;
    self.destination_z = self.start_z;
    return;
  }
  // 3: a strike at a teetering opponent decides alone, whether it starts or not.
  if (other.state == kTeetering && (mask & kActStrike)) {
    StrikeTeeteringOpponent(mask, self, other);
    return;
  }
  // 4: the first action after the meeting brings the arena music back.
  if (fight.rules->arena_music_restart && fight.music_stopped && game.sound_on) {
    fight.music_stopped = false;
    if (fight.hooks.arena_music) fight.hooks.arena_music();
  }
  // 5 to 7, then 8, so that a jump or jump strike given a direction is stretched at once.
  if (mask & kActStrike) {
    Strike(mask, self, other);
  } else if (mask & kActJump) {
    if (self.state == kStanding) {
      StartMove(self, kJumping, 6, -1);
      self.destination_x = self.start_x;
      self.destination_z = self.start_z;
    }
  } else if (mask & kActGuard) {
    if (!Guard(mask, self)) return;
  }
  Direction(mask, self);
}

}  // namespace dravik
