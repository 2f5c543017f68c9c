// The participants' behaviour: see participants.h.
#include "farsel/participants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numbers>

#include "farsel/collisions.h"
#include "farsel/level_file.h"
#include "farsel/level_setup.h"
#include "farsel/objects.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"

namespace farsel {

namespace {

constexpr int kBackingOff = 0x80;  // the mode bit the attack sets while a tank backs off
// The arena spans -1024 to 1024 on both axes.
constexpr float kArenaHalf = 1024.0f;

// The participant's object when it is active and not dying.
bool live(const ParticipantRecord& p) { return p.object && p.object->active && p.object->dying == 0; }

int used_participants() { return std::clamp(participant_count, 0, kParticipantCount); }

// Found by pointer difference, so p must be an element of participants.
int index_of(const ParticipantRecord& p) { return int(&p - participants.data()); }

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// The heading from one point toward another, degrees.
float bearing(float x0, float y0, float x1, float y1) {
  // The result lies in -180..180; from (0, 0) toward (0, 1) it is 90.
  return std::atan2(y1 - y0, x1 - x0) * 180.0f / float(std::numbers::pi);
}
float bearing(const ObjectRecord& from, const ObjectRecord& to) { return bearing(from.x, from.y, to.x, to.y); }

// An object of a pool index, or null when the index is out of the table.
ObjectRecord* pooled(int index) { return index >= 0 && index < kObjectCount ? &objects[size_t(index)] : nullptr; }

// The per-kind values every behaviour needs; a kind without them stands still.
const BvalEntry* values_of(const ParticipantRecord& p) { return p.object ? p.object->values : nullptr; }

// The player the computer tanks go for: in a session the nearest of the first four, else the local tank.
ObjectRecord* player_target(const ObjectRecord& o) {
  if (net_game_type != 0) {
    // nearest_player falls back to local_participant, whose object may be null, and then no target
    // comes back.
    ParticipantRecord* p = nearest_player(o);
    return p ? p->object : nullptr;
  }
  return local_tank();
}

// Moves the object `speed` along its heading unless the participant is halted.
void advance(ParticipantRecord& p, float speed) {
  ObjectRecord& o = *p.object;
  // While halted the object keeps its old dx and dy and does not move.
  if (p.halted) return;
  const float h = radians(o.heading);
  o.dx = std::cos(h) * speed;
  o.dy = std::sin(h) * speed;
  o.x += o.dx;
  o.y += o.dy;
}

void clamp_to_arena(ObjectRecord& o) {
  o.x = std::clamp(o.x, -kArenaHalf, kArenaHalf);
  o.y = std::clamp(o.y, -kArenaHalf, kArenaHalf);
}

// The signed difference b - a brought into -180..180.
float wrapped(float d) {
  while (d > 180.0f) d -= 360.0f;
  while (d < -180.0f) d += 360.0f;
  return d;
}

// Puts the object at a point the placement routine draws. The routine measures against every object, this
// one at its old place included, so it must not write into the object while it searches.
void move_to(ObjectRecord& o, void (*placement)(float*, float*)) {
  float x = o.x, y = o.y;
  placement(&x, &y);
  // The new point is written back only after the placement routine has returned.
  o.x = x;
  o.y = y;
}

// A start point for a (re)spawned participant: kinds 20, 35 and 45 beside a flag, others away from the player.
void place_for_start(ParticipantRecord& p) {
  ObjectRecord& o = *p.object;
  if (o.kind == 20 || o.kind == 35 || o.kind == 45) {
    assign_flag_target(p);
    // For these kinds the start point is the goal point that assign_flag_target leaves in the
    // participant.
    o.x = p.goal_x;
    o.y = p.goal_y;
  } else {
    move_to(o, random_position_away);
  }
}

// In a session only the participants this machine drives run their behaviour: with the heavy-weapons
// option the computer tanks from slot 4 on.
bool driven_here(int i) { return net_game_type == 0 || ((game_flags2 & 0x08) != 0 && i >= 4); }

// The ball of the ball game types rolls by its own speed while its timer runs, stopping at the wall.
void roll_ball(ParticipantRecord& p) {
  ObjectRecord& o = *p.object;
  if (p.timer <= 0) return;
  --p.timer;
  o.x += o.dx;
  o.y += o.dy;
  // At the wall only that axis's speed is zeroed, and the position is then clamped: x 1030 stops
  // dx and becomes 1024.
  if (std::fabs(o.x) > kArenaHalf) o.dx = 0.0f;
  if (std::fabs(o.y) > kArenaHalf) o.dy = 0.0f;
  clamp_to_arena(o);
}

// When the timer passes 0 it restarts at 162 and sets mode 1, keeping the backing-off bit. Far
// targets make the flyer climb toward flyer_ceiling, and beyond 760 they hold the timer at 90.
// Near targets move it one unit per frame toward 3 above the target, with a sound while it is over
// the ceiling.
void flyer_height(ParticipantRecord& p, const ObjectRecord& target, float d) {
  ObjectRecord& o = *p.object;
  if (--p.timer == -1) {
    p.timer = 162;
    p.mode = 1 | (p.mode & kBackingOff);
  }
  if (d >= 456.0f) {
    if (o.z < float(flyer_ceiling)) o.z += 1.0f;
    if (d > 760.0f) p.timer = 90;
  } else {
    if (o.z > float(flyer_ceiling)) play_sound(39);
    o.z += target.z + 3.0f > o.z ? 1.0f : -1.0f;
    o.tilt = o.heading - float(p.goal_heading);
  }
}

// The participant's timer paces the sounds: it is capped at max(d / 40, 14) and restarts at max(d
// / 40, 8), so at d 800 both are 20. The object's own timer paces the jumps.
void shark(ParticipantRecord& p, float d) {
  ObjectRecord& o = *p.object;
  const int follow = std::max(int(d / 40.0f), 14);
  if (--p.timer > follow) p.timer = follow;
  if (p.timer <= 0) {
    p.timer = std::max(int(d / 40.0f), 8);
    if (o.z > 0.0f) {
      play_sound(33);
    } else if (d >= 350.0f) {
      play_sound(31);
      if (d > 800.0f) p.timer = 12;
    } else {
      play_sound(32);
    }
  }
  const bool submerged_view = sunk != 0 && view_mode == 0;
  // A jump starts only on the surface, within 64, with hover_time running. It starts at speed 12
  // and loses one unit each frame while the object is above 0, and the shape follows the speed.
  // Landing below 0 either holds the object at -20 in the submerged view or returns it to the
  // surface with a 36-frame wait.
  if (o.timer <= 0 && d < 64.0f && o.z == 0.0f && hover_time > 0) {
    o.dz = 12.0f;
    o.timer = 54;
  }
  if (o.z != 0.0f || o.timer != 0) {
    if (o.timer > 0) --o.timer;
    if (o.z < 0.0f) {
      if (submerged_view) {
        set_object_shape(o, 10023);
        o.z = -20.0f;
      } else {
        set_object_shape(o, 10002);
        o.z = 0.0f;
        o.dz = 0.0f;
        o.timer = 36;
      }
    } else if (o.dz > 3.0f) {
      set_object_shape(o, 10099);
    } else if (o.dz < -3.0f) {
      set_object_shape(o, 10100);
    } else if (o.z != 0.0f) {
      set_object_shape(o, 10098);
    }
    o.z += o.dz;
    if (o.z > 0.0f) o.dz -= 1.0f;
  } else if (submerged_view) {
    set_object_shape(o, 10023);
    o.z = -20.0f;
  }
}

// The fire step of the attack: the threshold over level and distance, the lob/gun swap by the player's height.
void attack_fire(ParticipantRecord& p, const BvalEntry& v, const ObjectRecord& target, float q, float d, int slot) {
  if (v.weapon < 0 || sunk) return;
  // Here d is the squared distance over 256. At d 400, level 10 and fire_rate 120: t = max(50 - 5,
  // 16 - 1) = 45, so a shot goes once fire_timer passes 45 frames.
  const float t = std::max(d * 0.125f - float(level / 2), float(16 - level / 8));
  const int threshold = int(t) * v.fire_rate / 120;
  p.fire_timer = std::min(p.fire_timer + 1, 1800);
  const bool backing = (p.mode & kBackingOff) != 0 && level < 15;
  // Backing off blocks fire below level 15, and the negated comparison also refuses a range check
  // that cannot order.
  if (p.fire_timer <= threshold || p.object->dying != 0 || backing || !(q < v.range_sq)) return;
  const bool player_up = target.z > base_height + 1.0f;
  int weapon = v.weapon;
  // The lob (12) and the gun (0) swap so that the lob is used only when the player is up off the
  // ground.
  if (weapon == 12 && !player_up) weapon = 0;
  else if (weapon == 0 && player_up) weapon = 12;
  fire_tank_weapon(p, weapon, slot);
  p.fire_timer = 0;
}

// In range of the player for the mode machine: within the kind's range of fire and the player on the ground.
bool player_in_reach(const ObjectRecord& o, const BvalEntry& v, const ObjectRecord* player) {
  // A missing player, or one above base_height, is out of reach.
  return player && distance_sq(o, *player) < v.range_sq && !(player->z > base_height);
}

}  // namespace

void update_objects() {
  // Participants move first, then flags, pickups, projectiles and finally the world objects; a
  // negative first_world_object skips those.
  update_participants();
  for (int index : flag_indices) {
    ObjectRecord* f = pooled(index);
    if (f && f->active) place_object(*f);
  }
  for (int index : pickup_indices) {
    ObjectRecord* o = pooled(index);
    if (!o || !o->active) continue;
    // The pulse climbs by 1/16 from 1 and falls back to 1 once it passes 2, on the seventeenth
    // step.
    o->pulse += 0.0625f;
    if (o->pulse > 2.0f) o->pulse = 1.0f;
    o->moved = 1;
    place_object(*o);
  }
  update_projectiles();
  if (first_world_object >= 0)
    for (int i = first_world_object; i <= last_world_object && i < kObjectCount; ++i)
      if (objects[size_t(i)].active) place_object(objects[size_t(i)]);
}

void update_participants() {
  const int n = used_participants();
  bool any_attacking = false;
  // Slot 0 is skipped in both passes. This pass clears `halted` for every participant that is not
  // dying and notes whether any of them attacks, ignoring the backing-off bit.
  for (int i = 1; i < n; ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (!p.object) continue;
    if (p.object->dying == 0) p.halted = 0;
    if ((p.mode & ~kBackingOff) == 3) any_attacking = true;
  }
  // With no attacker, the first driven participant that is not flashing is put into attack, unless
  // it is kind 22. The chance is used up by that participant even when it is kind 22, so at most
  // one switch happens per frame.
  bool chance = !any_attacking;
  for (int i = 1; i < n; ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    ObjectRecord* o = p.object;
    if (!o || !o->active) continue;
    p.mode &= ~kBackingOff;
    o->moved = 1;
    if (i == local_slot) {
      place_object(*o);
      continue;
    }
    if (!driven_here(i)) {
      if (i == ball_participant) roll_ball(p);
    } else if (p.flash > 0) {
      --p.flash;
      const bool odd = (p.flash & 1) != 0;
      if (o->kind == 8) o->colour = odd ? 16 : 64;
      if (o->kind == 7) o->colour = odd ? 64 : 16;
    } else {
      if (chance) {
        chance = false;
        if (o->kind != 22) p.mode = 3;
      }
      // A spinning object skips its behaviour for the frame.
      if (o->spin == 0.0f) {
        ObjectRecord* flag = i <= 5 ? pooled(flag_indices[size_t(i)]) : nullptr;
        ObjectRecord* player = local_tank();
        if (o->kind == 35 || o->kind == 45) {
          circle_target(p, player ? *player : *o);
        } else if (o->kind == 7 && flag && flag->active) {
          goal_machine(p, *flag, i);
        } else if (o->kind == 22) {
          if (player) goal_machine(p, *player, i);
        } else {
          tank_attack(p, i);
        }
      }
      // The dying count rises each frame, and the object is removed and respawned once it goes
      // past 11.
      if (o->dying != 0 && ++o->dying > 11) {
        o->active = 0;
        respawn(p);
      }
    }
    place_object(*o);
    clamp_to_arena(*o);
  }
}

void reset_mode(ParticipantRecord& participant) {
  // Kind 7 starts in goal mode 0; every other kind starts in attack mode 3.
  if (participant.object) participant.mode = participant.object->kind == 7 ? 0 : 3;
}

void reset_modes() {
  for (int i = 1; i < used_participants(); ++i) reset_mode(participants[size_t(i)]);
}

int respawn(ParticipantRecord& participant) {
  ObjectRecord* o = participant.object;
  // Nothing happens when there is no object, when the object is still active or when no respawns
  // remain; every path returns 0.
  if (!o || o->active || participant.respawns == 0) return 0;
  --participant.respawns;
  o->active = 1;
  place_for_start(participant);
  o->dying = 0;
  participant.flash = 0;
  reset_mode(participant);
  // Kinds without values get strength 1, and a kind outside kind_colours keeps its colour.
  participant.strength = o->values ? o->values->strength : 1;
  if (o->kind < kind_colours.size()) o->colour = uint8_t(kind_colours[o->kind]);
  return 0;
}

void respawn_all() {
  // The counts are zeroed before the pass that calls place_for_start. Unlike respawn, this pass
  // leaves active, dying and the respawn counts untouched.
  flag_target_counts.fill(0);
  for (int i = 1; i < used_participants(); ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (!p.object || i == local_slot) continue;
    place_for_start(p);
    reset_mode(p);
  }
}

void tank_attack(ParticipantRecord& participant, int slot) {
  ParticipantRecord& p = participant;
  const BvalEntry* values = values_of(p);
  if (!live(p) || !values) return;
  ObjectRecord& o = *p.object;
  const ObjectRecord* target = player_target(o);
  if (!target) return;
  const BvalEntry& v = *values;
  // closest_hit starts each attack at the kind's look range.
  closest_hit = v.look_range;
  float speed = v.speed;
  const bool mine_layer = o.kind == 23 || o.kind == 24;
  float back_off = 64.0f, close = 96.0f;
  if (mine_layer) {
    back_off = -1.0f;
    // Mine layers never back off, since d is never below -1. Their timer restarts at 54 to 71 with
    // a sound, and they stand still whenever it is below 36.
    if (--p.timer <= 0) {
      p.timer = 54 + random_below(18);
      play_sound(o.kind == 23 ? 20 : 19);
    }
    if (p.timer < 36) speed = 0.0f;
  }

  float ax = target->x, ay = target->y;
  const float th = radians(target->heading);
  float q = (ax - o.x) * (ax - o.x) + (ay - o.y) * (ay - o.y);
  if (o.kind == 8) {
    // Kind 8 leads the target along its heading by tank_speed times the squared distance over 32,
    // so the lead grows fast with range.
    const float lead = tank_speed * std::trunc(q * 0.03125f);
    ax += std::cos(th) * lead;
    ay += std::sin(th) * lead;
  } else if (o.kind == 25) {
    // Kind 25 aims 90 units ahead of the target and counts as close only under d 25.
    ax += std::cos(th) * 90.0f;
    ay += std::sin(th) * 90.0f;
    q = (ax - o.x) * (ax - o.x) + (ay - o.y) * (ay - o.y);
    close = 25.0f;
  }
  // d is the squared distance over 256: 160 units apart gives 25600 / 256 = 100. Backing off below
  // 64 means closer than 128 units.
  const float d = q / 256.0f;
  const float aim = bearing(o.x, o.y, ax, ay);

  if (d < back_off && v.retreat_flag == 0) {
    speed = -speed;
    p.mode |= kBackingOff;
  }
  const int reverse = (p.mode & kBackingOff) != 0;
  const float turn = v.turn_rate * 4.0f;
  // While avoid is still turning, the tank only turns, and the backing-off bit then carries on
  // into attack_fire.
  if (avoid(p, target, aim, reverse) == kStillTurning) {
    turn_towards(o, float(p.goal_heading), turn);
    speed = 0.0f;
  } else {
    turn_towards(o, float(p.goal_heading), turn);
    // Close, aimed within 8 degrees and not reversing, the tank stops rather than drive into its
    // target.
    if (d < close && std::fabs(wrapped(float(p.goal_heading) - aim)) <= 8.0f && !reverse && v.retreat_flag == 0)
      speed = 0.0f;
    p.mode &= ~kBackingOff;
  }

  if (o.kind == 22) flyer_height(p, *target, d);
  if (o.kind == 21) shark(p, d);
  advance(p, speed);
  attack_fire(p, v, *target, q, d, slot);
}

void goal_machine(ParticipantRecord& participant, ObjectRecord& goal, int slot) {
  ParticipantRecord& p = participant;
  const BvalEntry* values = values_of(p);
  if (!p.object || !values) return;
  ObjectRecord& o = *p.object;
  const BvalEntry& v = *values;
  ObjectRecord* player = player_target(o);
  // Modes: 0 heads for the goal until within 80, then 2; 1 keeps a ground tank away from the goal
  // until 80 from it; 2 faces the player and falls back to 0 beyond look_range; 3 attacks. A
  // player in reach moves modes 0 and 2 to 3.
  const float r = axis_distance(o, goal);
  const bool flyer = o.kind == 22;
  int mode = p.mode & ~kBackingOff;
  // The flyer has only two modes: it flees in mode 1, and any other mode is treated as attack.
  if (flyer && mode != 1) mode = 3;
  switch (mode) {
    case 1:
      if (flyer) {
        if (player) move_away(p, *player);
        // The flyer's flight ends when its timer passes 0: the timer restarts at 162 and the flyer
        // returns to attack with sound 39.
        if (--p.timer == -1) {
          p.timer = 162;
          p.mode = 3;
          play_sound(39);
        }
      } else if (r >= 80.0f) {
        p.mode = 2;
      } else {
        move_away(p, goal);
      }
      break;
    case 2:
      if (r > v.look_range) p.mode = 0;
      if (player) face_player(p, *player);
      // Within mode 2 a player in reach wins over the look-range fallback, since it is checked
      // last.
      if (player_in_reach(o, v, player)) p.mode = 3;
      break;
    case 3:
      tank_attack(p, slot);
      break;
    default:
      if (r > 80.0f) {
        if (!flyer && player_in_reach(o, v, player)) p.mode = 3;
        move_towards(p, goal);
      } else {
        p.mode = 2;
      }
      break;
  }
  // Afterwards every kind except 7 and the flyer is forced back to attack.
  if (o.kind != 7 && !flyer) p.mode = 3;
}

int avoid(ParticipantRecord& participant, const ObjectRecord* target, float heading, int reverse) {
  ParticipantRecord& p = participant;
  if (!p.object) return kHeadingSettled;
  ObjectRecord& o = *p.object;
  const bool local = &p == local_participant;
  // The probe path is 100 by 10 for the local participant and 80 by 20 for the others.
  const float L = local ? 100.0f : 80.0f, W = local ? 10.0f : 20.0f;
  const float h0 = o.heading;
  // settle sets avoid_wait to 9. While the object has not yet reached goal_heading it reports
  // kStillTurning, and once there it repeats the stored result until the count runs out, then
  // searches again.
  if (float(p.goal_heading) != h0 && --p.avoid_wait > 0) return kStillTurning;
  if (--p.avoid_wait > 0) return p.avoid_result;

  const int self = index_of(p);
  // A negative result from participant_on_path counts as a free path.
  const auto clear = [&](float h) { return participant_on_path(self, target, o.x, o.y, h, L, W) < 0; };
  const auto settle = [&](float h) {
    p.goal_heading = int(degrees(h));
    p.avoid_wait = 9;
    p.avoid_result = kHeadingSettled;
    return kHeadingSettled;
  };
  const float back = reverse ? 180.0f : 0.0f;
  float h = heading;
  if (reverse) h = degrees(h + 180.0f);
  // The search tries the wanted heading (turned 180 when reversing), then the current heading,
  // then offsets -4, +4, -8, +8 and so on up to plus or minus 128.
  if (clear(h)) return settle(h + back);
  if (clear(h0)) return settle(h0 + back);
  for (int a = -4; std::abs(a) < 130; a = a < 0 ? -a : -(a + 4))
    if (clear(degrees(h + float(a)))) return settle(h + float(reverse ? a + 128 : a));
  // With no free heading the object is moved to a fresh random point, and avoid_wait is left as
  // counted down.
  move_to(o, local ? random_free_position : random_position_away);
  p.avoid_result = kHeadingSettled;
  return kHeadingSettled;
}

void move_towards(ParticipantRecord& participant, const ObjectRecord& target) {
  const BvalEntry* v = values_of(participant);
  if (!v) return;
  turn_towards(*participant.object, bearing(*participant.object, target), v->turn_rate);
  advance(participant, v->speed);
}

void face_player(ParticipantRecord& participant, const ObjectRecord& target) {
  const BvalEntry* v = values_of(participant);
  if (v) turn_towards(*participant.object, bearing(*participant.object, target), v->turn_rate);
}

void move_away(ParticipantRecord& participant, const ObjectRecord& target) {
  const BvalEntry* v = values_of(participant);
  if (!v) return;
  ObjectRecord& o = *participant.object;
  // Fleeing turns at a fixed 3 degrees per frame toward the opposite bearing, and the flyer also
  // climbs toward flyer_ceiling.
  turn_towards(o, bearing(o, target) + 180.0f, 3.0f);
  advance(participant, v->speed);
  if (o.kind == 22 && o.z < float(flyer_ceiling)) o.z += 1.0f;
}

// The target is ignored: a fixed turn of twice the turn rate with four times the speed traces a
// circle. Kind 45 also bounces: once below 0 it gets speed 12, then rises by 12, 11, 10 and so on,
// peaking 78 above its start.
void circle_target(ParticipantRecord& participant, const ObjectRecord&) {
  const BvalEntry* v = values_of(participant);
  if (!v) return;
  ObjectRecord& o = *participant.object;
  o.heading = degrees(o.heading + v->turn_rate * 2.0f);
  advance(participant, v->speed * 4.0f);
  if (o.kind == 45) {
    if (o.z < 0.0f) o.dz = 12.0f;
    o.z += o.dz;
    o.dz -= 1.0f;
  }
}

void circle_around(ParticipantRecord& participant, const ObjectRecord& target) {
  if (!participant.object) return;
  // The heading aims 90 degrees off the bearing, so the object orbits at a fixed turn of 4 and
  // speed 8.
  turn_towards(*participant.object, bearing(*participant.object, target) + 90.0f, 4.0f);
  advance(participant, 8.0f);
}

float turn_towards(ObjectRecord& object, float target, float step) {
  // The turn goes the short way round and is limited to `step`: heading 350 toward 10 gives -340,
  // then +20, capped at 4, so the heading becomes 354 and 4 is returned.
  float turn = target - object.heading;
  while (turn > 180.0f) turn -= 360.0f;
  while (turn < -180.0f) turn += 360.0f;
  if (turn > step) turn = step;
  if (turn < -step) turn = -step;
  object.heading = degrees(object.heading + turn);
  return turn;
}

// Skips the local slot and any participant that is not live, ignores those beyond 2000 on the axis
// measure and returns null when none is left; on a tie the lower slot wins.
ParticipantRecord* nearest_tank(const ObjectRecord& object) {
  ParticipantRecord* best = nullptr;
  float best_distance = 0.0f;
  for (int i = 0; i < used_participants(); ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (i == local_slot || !live(p)) continue;
    const float d = axis_distance(object, *p.object);
    if (d > 2000.0f) continue;
    if (!best || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best;
}

// Looks only at the first four slots and counts a dying but active object; with none found it
// returns local_participant.
ParticipantRecord* nearest_player(const ObjectRecord& object) {
  ParticipantRecord* best = nullptr;
  float best_distance = 0.0f;
  for (int i = 0; i < used_participants() && i < 4; ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (!p.object || !p.object->active) continue;
    const float d = axis_distance(object, *p.object);
    if (!best || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best ? best : local_participant;
}

// Returns 1 when no other live participant is within 500 on the axis measure, and also when this
// participant has no object.
int no_tank_near(const ParticipantRecord& participant) {
  if (!participant.object) return 1;
  for (int i = 0; i < used_participants(); ++i) {
    const ParticipantRecord& p = participants[size_t(i)];
    if (&p == &participant || !live(p)) continue;
    if (within_axis(*participant.object, *p.object, 500.0f)) return 0;
  }
  return 1;
}

}  // namespace farsel
