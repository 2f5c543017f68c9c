// Reach tests, the combat responses and the pair table of the per-frame resolver.
#include "dravik/combat.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "dravik/animation.h"
#include "dravik/game_state.h"

namespace dravik {

// ---- Reach tests ----

bool StartNearTarget(const Fighter& x, const Fighter& y, double w) {
  // Compares x's start with y's destination, for example whether a jumper's start is the cell a
  // walker is heading for. The check itself is done by Within.
  return Within(x.start_x - y.destination_x, x.start_z - y.destination_z, w);
}
bool PositionNearTarget(const Fighter& x, const Fighter& y, double w) {
  return Within(x.x - y.destination_x, x.z - y.destination_z, w);
}
bool TargetsNear(const Fighter& x, const Fighter& y, double w) {
  return Within(x.destination_x - y.destination_x, x.destination_z - y.destination_z, w);
}
bool PositionsNear(const Fighter& x, const Fighter& y, double w) { return Within(x.x - y.x, x.z - y.z, w); }

namespace {

// Whether the point r along x's facing from x's destination lies within 0.2 of (px, pz). Facing
// (0, 1) from (0.5, 0.5) with r = 1 gives (0.5, 1.5). Because it measures from the destination, a
// striker in the middle of a step reaches from the cell it is heading for.
bool ReachesPoint(const Fighter& x, double r, double px, double pz) {
  return Within(x.destination_x + r * x.facing_x - px, x.destination_z + r * x.facing_z - pz, 0.2);
}

}  // namespace

bool ReachesPosition(const Fighter& x, const Fighter& y, double r) { return ReachesPoint(x, r, y.x, y.z); }
bool ReachesStart(const Fighter& x, const Fighter& y, double r) { return ReachesPoint(x, r, y.start_x, y.start_z); }
bool ReachesTarget(const Fighter& x, const Fighter& y, double r) {
  return ReachesPoint(x, r, y.destination_x, y.destination_z);
}
bool IsInFront(const Fighter& x, const Fighter& y) {
  // The offset to y, projected on x's facing, must be above -0.707. With a unit facing, y beside x
  // or less than 0.707 behind it still counts as in front.
  return (y.x - x.x) * x.facing_x + (y.z - x.z) * x.facing_z > -0.707;
}

// ---- Responses ----

namespace {

// Whether the victim's destination lies within 0.5 of the attacker's.
bool OnAttackersCell(const Fighter& v, const Fighter& x) { return TargetsNear(v, x, 0.5); }

// Scales (x, z) to length 1. A zero vector is left as it is, so the caller gets a zero step rather
// than a division by zero.
void Unit(double& x, double& z) {
  const double length = std::sqrt(x * x + z * z);
  if (length > 0) {
    x /= length;
    z /= length;
  }
}

// A move played backward from frame n, which returns it to its start in n frames.
void PlayBackwardFrom(Fighter& f, int32_t n) {
  f.forward = 0;
  // The clamp keeps the frame inside the move. The max with 0 keeps the range valid when
  // frame_count is 0 or negative, and then the frame becomes 0.
  f.frame = std::clamp(n, 0, std::max(f.frame_count - 1, 0));
}

}  // namespace

// The start is set to the current position before the hit move begins, so the hit's blend runs
// from where the victim stands. The first destination is the snapped cell one step along the
// attacker's facing, and the victim turns to face the attacker.
void KnockBack(Fighter& v, const Fighter& x) {
  Effect(x, "clnk");
  v.start_x = v.x;
  v.start_z = v.z;
  StartMove(v, kHit, 14, -1);
  ++v.blows_taken;
  v.destination_x = Snap(v.x + x.facing_x);
  v.destination_z = Snap(v.z + x.facing_z);
  double face_x = x.x - v.x, face_z = x.z - v.z;
  // Each fallback is tried only when the previous destination is still within 0.5 of the
  // attacker's destination. The facing flips for the first fallback and flips back for the third.
  if (OnAttackersCell(v, x)) {
    // Driven onto the attacker's cell: away from the attacker, then past it, then further along its facing.
    double away_x = v.x - x.x, away_z = v.z - x.z;
    Unit(away_x, away_z);
    v.destination_x = Snap(v.x + away_x);
    v.destination_z = Snap(v.z + away_z);
    face_x = -face_x, face_z = -face_z;
    if (OnAttackersCell(v, x)) {
      v.destination_x = Snap(v.x - away_x);
      v.destination_z = Snap(v.z - away_z);
      if (OnAttackersCell(v, x)) {
        v.destination_x = Snap(v.x + 1.7 * x.facing_x);
        v.destination_z = Snap(v.z + 1.7 * x.facing_z);
        face_x = -face_x, face_z = -face_z;
      }
    }
  }
  SetFacing(v, face_x, face_z);
  // FieldTest on the chosen cell picks the outcome: -1 means the open edge, 1 means a wall, and
  // anything else keeps the full knock-back.
  switch (FieldTest(v.destination_x, v.destination_z)) {
    case -1:  // toward the open edge: part of the way, teetering there
      RichEffect(v, "uhh");
      // The fighter stops 45% of the way. From 4.5 toward 5.5 that is 0.45 * 5.5 + 0.55 * 4.5 =
      // 4.95, where the teetering rows stand. The fields set here override the hit move that
      // StartMove began.
      v.destination_x = 0.45 * v.destination_x + 0.55 * v.start_x;
      v.destination_z = 0.45 * v.destination_z + 0.55 * v.start_z;
      v.state = kTeetering;
      v.loop_counter = 0;
      v.frame_count = 11;
      v.frame = 0;
      break;
    case 1:  // toward a wall: hit in place
      v.destination_x = v.start_x;
      v.destination_z = v.start_z;
      v.frame_count = 11;
      v.frame = 0;
      break;
    default:
      break;
  }
}

// One snapped cell back against the facing, from the current position, played as a 6-frame recoil.
void RecoilStep(Fighter& f) {
  Effect(f, "thud");
  f.destination_x = Snap(f.x - f.facing_x);
  f.destination_z = Snap(f.z - f.facing_z);
  f.start_x = f.x;
  f.start_z = f.z;
  StartMove(f, kRecoiling, 6, -1);
}

void ResolveExchange(Fighter& a, Fighter& b, bool a_strikes, bool b_strikes) {
  // Frames left until each blow lands. The striker with fewer frames left wins.
  const int32_t da = a.hit_frame - a.frame, db = b.hit_frame - b.frame;
  auto lands = [](const Fighter& f) { return f.frame == f.hit_frame; };
  if (a_strikes && b_strikes) {
    // Example: a at frame 2 with hit frame 5 (da = 3) and b at frame 4 with hit frame 8 (db = 4).
    // a is sooner but not landing, and b.frame 4 >= 3, so b plays back from 3 and is back at its
    // start as a's blow lands.
    if (da < db) {
      if (lands(a)) KnockBack(b, a);
      else if (b.frame >= da) PlayBackwardFrom(b, da);
    } else if (db < da) {
      if (lands(b)) KnockBack(a, b);
      else if (a.frame >= db) PlayBackwardFrom(a, db);
    } else if (lands(a)) {  // a clash: both blows retract
      PlayBackwardFrom(a, a.frame);
      PlayBackwardFrom(b, b.frame);
      Effect(a, "clnk");
      Effect(b, "clnk");
    }
  } else if (a_strikes) {
    if (lands(a)) KnockBack(b, a);
    else if (da >= b.frame && da >= b.frame_count - b.frame) PlayBackwardFrom(b, da);
  } else if (b_strikes) {
    if (lands(b)) KnockBack(a, b);
    else if (db >= a.frame && db >= a.frame_count - a.frame) PlayBackwardFrom(a, db);
  }
}

void LandingAdjust(Fighter& f) {
  Effect(f, "thud");
  // The landing cell is 0.7 back against the facing, snapped, so a fighter that met something in
  // the air comes down behind itself.
  const double cell_x = Snap(f.x - 0.7 * f.facing_x), cell_z = Snap(f.z - 0.7 * f.facing_z);
  // With the wall rule on and that cell a wall, the fighter takes a hit in place. The 8 added
  // blows make the hit's end a daze, as the animation table's eight-blow row shows.
  if (fight.rules->landing_wall_test && FieldTest(cell_x, cell_z) == 1) {
    StartMove(f, kHit, 14, -1);  // hit in place
    f.blows_taken += 8;
    f.start_x = f.x;
    f.start_z = f.z;
    f.destination_x = Snap(f.x);
    f.destination_z = Snap(f.z);
    return;
  }
  f.forward = 0;
  // A jump keeps going down toward the cell. BlendByFrame moves the start so that the blend at
  // frame + 1 meets the current position, and the fighter does not jump.
  if (f.state == kJumping) {
    // Lands on the cell; the start is moved so that the jump's path meets the fighter where it is.
    f.destination_x = cell_x;
    f.destination_z = cell_z;
    f.start_x = BlendByFrame(3, 8, f.frame + 1, f.x, cell_x);
    f.start_z = BlendByFrame(3, 8, f.frame + 1, f.z, cell_z);
  } else {
    // Played back to the cell as its start; the destination is moved the same way.
    f.start_x = cell_x;
    f.start_z = cell_z;
    // A jump strike or leap takes the cell as its start and is played back. From frame 16 on it
    // uses the 3..11 blend at frame - 1; before that it uses the reverse 3..8 blend at frame + 1.
    if (f.frame >= 16) {
      f.destination_x = BlendByFrame(3, 11, f.frame - 1, f.x, cell_x);
      f.destination_z = BlendByFrame(3, 11, f.frame - 1, f.z, cell_z);
    } else {
      f.destination_x = BlendByFrameReverse(3, 8, f.frame + 1, f.x, cell_x);
      f.destination_z = BlendByFrameReverse(3, 8, f.frame + 1, f.z, cell_z);
    }
  }
}

// ---- The pair table ----

namespace {

// Bit s stands for state s, so every state used in a set must be 0..31.
constexpr uint32_t States(std::initializer_list<int32_t> states) {
  uint32_t bits = 0;
  for (int32_t s : states) bits |= 1u << s;
  return bits;
}
// Includes both ends and relies on the numeric order of the states; kStrikes, for example, is
// every state from kStrikeLeft through kStrikeDiagonal.
constexpr uint32_t Range(int32_t low, int32_t high) {
  uint32_t bits = 0;
  for (int32_t s = low; s <= high; ++s) bits |= 1u << s;
  return bits;
}
// States outside 0..31 are never in any set, so such a fighter matches no row.
bool In(const Fighter& f, uint32_t set) { return f.state >= 0 && f.state < 32 && (set >> f.state & 1u); }

constexpr uint32_t kStrikes = Range(kStrikeLeft, kStrikeDiagonal);
constexpr uint32_t kWalks = States({kWalking, kSideStepping});

bool Lands(const Fighter& f) { return f.frame == f.hit_frame; }
// A diagonal blow reaches one diagonal cell, 1.4142 = √2; every other blow reaches one cell
// straight ahead.
double Reach(const Fighter& f) { return f.state == kStrikeDiagonal ? 1.4142 : 1.0; }
// Exact comparison: only a destination set equal to the start counts as not moving, as KnockBack
// does against a wall.
bool Moving(const Fighter& f) { return f.destination_x != f.start_x || f.destination_z != f.start_z; }
// After a knock-back: the fighter could not be driven out of its cell.
bool StillInItsCell(const Fighter& f) {
  // True when KnockBack left the destination within 0.5 of the start, as it does against a wall.
  // The callers then make the leaper recoil instead.
  return Within(f.destination_x - f.start_x, f.destination_z - f.start_z, 0.5);
}
// A jumper stops where it is and comes down there.
void Stop(Fighter& f) {
  f.forward = 0;
  f.destination_x = Snap(f.x);
  f.destination_z = Snap(f.z);
}
// Two airborne fighters meet: the one still low stops where it is and the other recoils.
void StopAndRecoil(Fighter& low, Fighter& other) {
  Stop(low);
  RecoilStep(other);
}
// Or both bounce back.
void BothBounce(Fighter& x, Fighter& y) {
  LandingAdjust(x);
  LandingAdjust(y);
}
// High in the air: a jump past its take-off, a jump strike or leap from its hit frame on.
bool High(const Fighter& f) { return f.frame >= (f.state == kJumping ? 3 : 10); }
void Beaten(Fighter& f) {
  f.state = kBeaten;
  // Starts at frame 15 of 21, so only the last six frames of the beaten move play.
  f.frame = 15;
  f.frame_count = 21;
  f.loop_counter = 0;
}

// x and y refer to the resolver's fighters directly, so the rules change them in place.
struct Pair {
  Fighter& x;          // the attacker of the row
  Fighter& y;          // the defender
  bool x_is_b, y_is_b;  // fighter B: the resolver's second argument
};

// Each row: true when its conditions held and it acted (a stopped blow counts).

bool Meeting(Pair p) {
  // Acts at most once, since music_stopped stays set. It needs the rule, sound on and both
  // standing within 0.5 of each other; the hook is optional.
  if (!fight.rules->meeting_rule || !game.sound_on || fight.music_stopped || !PositionsNear(p.x, p.y, 0.5))
    return false;
  fight.music_stopped = true;
  if (fight.hooks.meeting_music) fight.hooks.meeting_music();
  return true;
}

bool StrikeOnStanding(Pair p) {
  // A recoiling defender in its first four frames cannot be struck. Only the blow's landing frame
  // counts.
  if (!Lands(p.x) || (p.y.state == kRecoiling && p.y.frame < 4) || !ReachesPosition(p.x, p.y, Reach(p.x)))
    return false;
  KnockBack(p.y, p.x);
  return true;
}

bool Exchange(Pair p) {
  auto strikes = [](const Fighter& s, const Fighter& t) {
    // A blow counts while played forward up to its hit frame; once it is retracting or past that
    // frame it no longer threatens.
    return s.forward == 1 && s.frame <= s.hit_frame && ReachesPosition(s, t, Reach(s));
  };
  const bool a = strikes(p.x, p.y), b = strikes(p.y, p.x);
  ResolveExchange(p.x, p.y, a, b);
  return a || b;
}

bool StrikeOnBlock(Pair p) {
  if (!Lands(p.x)) return false;
  // During blocking frames 2..4, with the attacker in front, the blow is stopped. Returning true
  // with no effect still ends the resolving for this frame.
  if (p.y.frame >= 2 && p.y.frame <= 4 && IsInFront(p.y, p.x)) return true;  // blocked
  if (!ReachesPosition(p.x, p.y, Reach(p.x))) return false;
  KnockBack(p.y, p.x);
  return true;
}

bool StrikeOnJump(Pair p) {
  // A jumper still low (frame < 3) can be struck. A jumper coming down at frame 3 onto the
  // striker's start recoils instead.
  if (Lands(p.x) && p.y.frame < 3 && ReachesPosition(p.x, p.y, Reach(p.x))) {
    KnockBack(p.y, p.x);
    return true;
  }
  if (p.y.frame == 3 && !p.y.forward && StartNearTarget(p.x, p.y, 0.5)) {
    RecoilStep(p.y);
    return true;
  }
  return false;
}

bool StrikeOnJumpStrike(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // A blow past its hit frame reaches and catches nothing.
  const bool y_reaches = y.forward == 1 && y.frame <= y.hit_frame && ReachesPosition(y, x, 1.0);
  const bool x_catches = x.forward == 1 && x.frame <= x.hit_frame &&
                         ((y.frame + x.hit_frame - x.frame < 3 && ReachesStart(x, y, Reach(x))) ||
                          (y.frame > y.hit_frame && ReachesTarget(x, y, Reach(x))));
  if (y_reaches) {
    const int32_t dy = y.hit_frame - y.frame;
    // Same timing rule as ResolveExchange: a landing blow knocks back; otherwise the striker is
    // played back if dy fits both its frames played and its frames left.
    if (dy == 0) KnockBack(x, y);
    else if (dy <= x.frame && dy <= x.frame_count - x.frame) PlayBackwardFrom(x, dy);
    return true;
  }
  if (x_catches) {
    const int32_t dx = x.hit_frame - x.frame;
    if (dx == 0) KnockBack(y, x);
    else if (y.frame >= dx && y.hit_frame - y.frame >= dx) PlayBackwardFrom(y, dx);
    return true;
  }
  // A jump strike landing at frame 11 on the striker's start recoils.
  if (y.frame == 11 && StartNearTarget(x, y, 0.5)) {
    RecoilStep(y);
    return true;
  }
  return false;
}

bool StrikeOnLeap(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // A leap landing within 0.3 of the striker's position knocks it back. If the striker could not
  // be moved, the leaper recoils as well.
  if (Lands(y) && PositionNearTarget(x, y, 0.3)) {
    KnockBack(x, y);
    if (StillInItsCell(x)) RecoilStep(y);
    return true;
  }
  // The leaper can be struck only while low (frame < 3) or after frame 11.
  if (Lands(x) && (y.frame < 3 || y.frame > 11) && ReachesPosition(x, y, Reach(x))) {
    KnockBack(y, x);
    return true;
  }
  return false;
}

bool InTheWalkersWay(Pair p) {
  Fighter &x = p.x, &y = p.y;
  bool acted = false;
  // A fighter being hit or recoiling is judged by where it is going; the others by the cell they
  // started from.
  const bool by_destination = x.state == kHit || x.state == kRecoiling;
  if (Within((by_destination ? x.destination_x : x.start_x) - y.destination_x,
             (by_destination ? x.destination_z : x.start_z) - y.destination_z, 0.5)) {
    // The walker turns only when it is the resolver's second fighter and x is in a state numbered
    // kStanding..kHit.
    const bool turn = p.y_is_b && In(x, Range(kStanding, kHit));
    RefuseMove(y, turn);
    acted = true;
  }
  // A blow landing in reach also knocks the walker back, even when the walker has been refused.
  if (In(x, kStrikes) && Lands(x) && ReachesPosition(x, y, Reach(x))) {
    KnockBack(y, x);
    acted = true;
  }
  return acted;
}

// Two walkers after the same cell, or one after the other's start: the one three or more frames behind
// gives way; closer than that, both do.
bool TwoWalkers(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!TargetsNear(x, y, 0.5) && !StartNearTarget(x, y, 0.5) && !StartNearTarget(y, x, 0.5)) return false;
  // Progress counts frames walked: a backward walk at frame 7 has walked 3. With x forward at
  // frame 6, ahead = 3, so only y gives way; at ahead = 2 both do.
  auto progress = [](const Fighter& f) { return f.forward ? f.frame : 10 - f.frame; };
  const int32_t ahead = progress(x) - progress(y);
  if (ahead > -3) RefuseMove(y, false);
  if (ahead < 3) RefuseMove(x, false);
  return true;
}

// The jumper's landing frame: a jump coming down at frame 3, a jump strike at frame 11.
bool Landing(const Fighter& f) {
  // A jump lands at frame 3 only on the way down; a jump strike lands at frame 11 whichever way it
  // plays.
  return f.state == kJumping ? f.frame == 3 && !f.forward : f.frame == 11;
}

bool WalkerAndJumper(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (TargetsNear(x, y, 0.5)) {
    // When both head for the same cell, a walker two or more frames behind the jumper gives way.
    // Otherwise the jumper recoils only on its landing frame.
    if (x.frame <= y.frame - 2) {
      RefuseMove(x, false);
      return true;
    }
    if (Landing(y)) {
      RecoilStep(y);
      return true;
    }
    return false;
  }
  // A walker just setting out (frame 0 or 1) toward the cell the jumper left makes the landing
  // jumper recoil.
  if (Landing(y) && StartNearTarget(x, y, 0.5) && x.frame <= 1) {
    RecoilStep(y);
    return true;
  }
  return false;
}

bool LeapOnGround(Pair p) {
  // The leap must land within 0.3 of the defender's destination.
  if (!Lands(p.x) || !PositionNearTarget(p.y, p.x, 0.3)) return false;
  KnockBack(p.y, p.x);
  if (StillInItsCell(p.y)) RecoilStep(p.x);
  return true;
}

bool LeapOnMover(Pair p) {
  Fighter &x = p.x, &y = p.y;
  const bool walker = In(y, kWalks);
  if (Lands(x)) {
    // Walkers are caught where they are heading, a bumper at its start, anyone else where it
    // stands. The leaper recoils when the walker was heading for its cell, or when the victim
    // could not be moved.
    const bool under = walker                  ? PositionNearTarget(y, x, 0.3)
                       : y.state == kBumping ? StartNearTarget(y, x, 0.5)
                                             : PositionsNear(x, y, 0.3);
    if (under) {
      KnockBack(y, x);
      if (walker ? TargetsNear(x, y, 0.5) : StillInItsCell(y)) RecoilStep(x);
      return true;
    }
  }
  // A walker just starting toward the leap's cell is refused.
  if (walker && y.frame == 0 && TargetsNear(y, x, 0.5)) {
    RefuseMove(y, false);
    return true;
  }
  return false;
}

bool TwoJumps(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // Only fighters within 0.43 of each other meet in the air.
  if (!PositionsNear(x, y, 0.43)) return false;
  // The fighter still rising (frame < 3) stops and comes down where it is, and the other recoils.
  // When neither case fits, both bounce back to their landing cells.
  if (x.frame < 3 && y.frame <= 3)
    StopAndRecoil(x, y);
  else if (y.frame < 3 && x.frame <= 3)
    StopAndRecoil(y, x);
  else
    BothBounce(x, y);
  return true;
}

bool JumpAndJumpStrike(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!PositionsNear(x, y, 0.43)) {
    // Apart, a landing jump strike hits a jumper that is still low, with diagonal reach.
    if (Lands(y) && x.frame <= 2 && ReachesPosition(y, x, 1.4142)) {
      KnockBack(x, y);
      return true;
    }
    return false;
  }
  if (x.frame < 3 && y.frame >= 10) {
    StopAndRecoil(x, y);
  } else if (y.frame < 3 && x.frame <= 3) {
    StopAndRecoil(y, x);
  } else if (y.frame > y.hit_frame && x.frame <= 3) {
    // Once past its blow, the jump strike is set playing forward again to come down; the jumper
    // recoils.
    y.forward = 1;  // the jump strike comes down as it was
    RecoilStep(x);
  } else {
    BothBounce(x, y);
  }
  return true;
}

bool TwoJumpStrikes(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // Rising from frame 3 toward its own blow the other is out of reach; on its hit frame it can be struck,
  // and both blows land when both reach.
  if (Lands(x) && !(y.frame >= 3 && y.frame < y.hit_frame) && ReachesPosition(x, y, 1.0)) {
    const bool y_lands_too = Lands(y) && ReachesPosition(y, x, 1.0);
    KnockBack(y, x);
    if (y_lands_too) KnockBack(x, y);
    return true;
  }
  if (!PositionsNear(x, y, 0.43)) return false;
  if (x.frame < 3 && y.frame >= 10)
    StopAndRecoil(x, y);
  else if (y.frame < 3 && x.frame >= 10)
    StopAndRecoil(y, x);
  else
    BothBounce(x, y);
  return true;
}

bool JumpStrikeOnWalker(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (Lands(x) && ReachesPosition(x, y, 1.0)) {
    KnockBack(y, x);
    return true;
  }
  // A jump strike that is really moving, from the cell the walker is heading for, refuses the
  // walker.
  if (Moving(x) && StartNearTarget(x, y, 0.5)) {
    RefuseMove(y, false);
    return true;
  }
  if (TargetsNear(x, y, 0.5)) {
    // A walker two or more frames behind the jump strike gives way; otherwise the jump strike
    // recoils on its landing frame 11.
    if (y.frame <= x.frame - 2) {
      RefuseMove(y, false);
      return true;
    }
    if (x.frame == 11) {
      RecoilStep(x);
      return true;
    }
  }
  return false;
}

bool AirborneAndLeap(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!PositionsNear(x, y, 0.43)) return false;
  auto low_or_landing = [](const Fighter& f) { return f.frame < 3 || f.frame > 11; };
  // Only a jump strike or leap lands a blow as x; y's blow needs no such check, since y is always
  // a leap in this row.
  if (In(x, States({kJumpStrike, kLeaping})) && Lands(x) && low_or_landing(y)) {
    KnockBack(y, x);
  } else if (Lands(y) && low_or_landing(x)) {
    KnockBack(x, y);
  } else if (x.frame < 3 && High(y)) {
    StopAndRecoil(x, y);
  } else if (y.frame < 3 && High(x)) {
    StopAndRecoil(y, x);
  } else {
    BothBounce(x, y);
  }
  return true;
}

bool JumperAndGround(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // The ground fighter's landing blow hits a jumper that is still low.
  if (Lands(y) && x.frame < 3 && ReachesPosition(y, x, Reach(y))) {
    KnockBack(x, y);
    return true;
  }
  // A jumper coming down at frame 3 recoils when it lands where the ground fighter is: its
  // destination if it is being hit, its start otherwise.
  if (x.frame == 3 && !x.forward && (y.state == kHit ? TargetsNear(y, x, 0.5) : StartNearTarget(y, x, 0.5))) {
    RecoilStep(x);
    return true;
  }
  return false;
}

bool JumpStrikeOnGuard(Pair p) {
  if (Lands(p.x) && ReachesPosition(p.x, p.y, 1.0)) {
    KnockBack(p.y, p.x);
    return true;
  }
  // A jump strike landing at frame 11 on the cell the guard started from recoils.
  if (p.x.frame == 11 && StartNearTarget(p.y, p.x, 0.5)) {
    RecoilStep(p.x);
    return true;
  }
  return false;
}

bool StrikeOnDazed(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!Lands(x)) return false;
  // A leap finishes a dazed fighter only by landing on its cell, and the leaper then recoils.
  // Other blows need reach. Either way the attacker scores.
  if (x.state == kLeaping) {
    if (!StartNearTarget(y, x, 0.5)) return false;
    Beaten(y);
    Scores(x);
    RecoilStep(x);
    return true;
  }
  if (!ReachesPosition(x, y, Reach(x))) return false;
  Beaten(y);
  Scores(x);
  return true;
}

bool FinishingStrike(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!Lands(x) || !ReachesPosition(x, y, 1.0)) return false;
  Effect(x, "kill");
  struct Fall {
    char letter;
    int32_t state, frames;
  };
  static constexpr Fall kFalls[] = {{'a', kKnockedDownByA, 8}, {'b', kKnockedDownByB, 14},
                                    {'h', kKnockedDownByH, 14}, {'s', kKnockedDownByS, 16}};
  // Falls back to the 'a' knockdown for an unknown letter. A later match in the table would
  // replace an earlier one.
  const Fall* fall = &kFalls[0];
  for (const Fall& f : kFalls)
    if (f.letter == x.letter) fall = &f;
  StartMove(y, fall->state, fall->frames, -1);
  Scores(x);
  return true;
}

bool StrikeOnTeetering(Pair p) {
  Fighter &x = p.x, &y = p.y;
  if (!Lands(x)) return false;
  Effect(x, "clnk");
  Effect(y, "fall");
  // With side_flag set, the fall target is 10 cells back against the facing, otherwise 3, so the
  // fall carries off the platform.
  const double k = y.side_flag ? 10.0 : 3.0;
  y.start_x = y.x;
  y.start_z = y.z;
  StartMove(y, kFalling, 16, -1);
  y.destination_x = Snap(y.x - k * y.facing_x);
  y.destination_z = Snap(y.z - k * y.facing_z);
  Scores(x);
  return true;
}

bool BumpOnTeetering(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // The bump acts on frame 8 for fighter B and frame 3 for A. The starts must be within 1, and the
  // point 0.6 ahead of the bumper within 0.3 of the teetering fighter.
  if (x.frame != (p.x_is_b ? 8 : 3) || !Within(x.start_x - y.start_x, x.start_z - y.start_z, 1.0) ||
      !Within(x.start_x + 0.6 * x.facing_x - y.start_x, x.start_z + 0.6 * x.facing_z - y.start_z, 0.3))
    return false;
  Effect(y, "thud");
  Effect(y, "fall");
  FallFromEdge(y);
  Scores(x);
  return true;
}

bool TeeteringInTheWay(Pair p) {
  Fighter &x = p.x, &y = p.y;
  // The walker's start is within 1 of the teetering fighter's, and the midpoint of its step lands
  // within 0.3 of it, so the walker is refused.
  if (!Within(y.start_x - x.start_x, y.start_z - x.start_z, 1.0) ||
      !Within(0.5 * (y.start_x + y.destination_x) - x.start_x, 0.5 * (y.start_z + y.destination_z) - x.start_z, 0.3))
    return false;
  RefuseMove(y, false);
  return true;
}

// A row applies when its x set holds one fighter's state and its y set holds the other's; rule
// then decides and acts.
struct Row {
  uint32_t x, y;
  bool (*rule)(Pair);
};

// The order is the priority: the first row whose rule acts ends the resolving, so a pair that
// several rows could match gets only the first.
const Row kRows[] = {
    {States({kStanding}), States({kStanding}), Meeting},
    {kStrikes | States({kJumpStrike}), States({kStanding, kBumping, kRecoiling}), StrikeOnStanding},
    {kStrikes, kStrikes, Exchange},
    {kStrikes | States({kJumpStrike}), States({kBlocking}), StrikeOnBlock},
    {kStrikes, States({kJumping}), StrikeOnJump},
    {kStrikes, States({kJumpStrike}), StrikeOnJumpStrike},
    {kStrikes, States({kLeaping}), StrikeOnLeap},
    {Range(kStanding, kStrikeDiagonal) | States({kBlocking, kHit, kBumping, kRecoiling, kDazed}), kWalks,
     InTheWalkersWay},
    {kWalks, kWalks, TwoWalkers},
    {kWalks, States({kJumping, kJumpStrike}), WalkerAndJumper},
    {States({kLeaping}), Range(kStanding, kHit), LeapOnGround},
    {States({kLeaping}), kWalks | States({kBumping, kRecoiling}), LeapOnMover},
    {States({kJumping}), States({kJumping}), TwoJumps},
    {States({kJumping}), States({kJumpStrike}), JumpAndJumpStrike},
    {States({kJumpStrike}), States({kJumpStrike}), TwoJumpStrikes},
    {States({kJumpStrike}), kWalks, JumpStrikeOnWalker},
    {States({kJumping, kJumpStrike, kLeaping}), States({kLeaping}), AirborneAndLeap},
    {States({kJumping}), Range(kStanding, kHit) | States({kBumping, kDazed}), JumperAndGround},
    {States({kJumpStrike}), States({kStanding, kBlocking}), JumpStrikeOnGuard},
    {kStrikes | States({kJumpStrike, kLeaping}), States({kDazed}), StrikeOnDazed},
    {States({kFinishingStrike}), States({kDazed}), FinishingStrike},
    {States({kTeeterStrike}), States({kTeetering}), StrikeOnTeetering},
    {States({kBumping}), States({kTeetering}), BumpOnTeetering},
    {States({kTeetering}), kWalks, TeeteringInTheWay},
};

}  // namespace

void ResolveCombat(Fighter& first, Fighter& second) {
  for (const Row& row : kRows) {
    // Each row is tried with the first fighter as x, then with the roles swapped. The x_is_b and
    // y_is_b flags tell the rule which fighter is B, so frame- and turn-rules that depend on the
    // side still see the right fighter.
    if (In(first, row.x) && In(second, row.y) && row.rule(Pair{first, second, false, true})) return;
    if (In(second, row.x) && In(first, row.y) && row.rule(Pair{second, first, true, false})) return;
  }
}

}  // namespace dravik
