// The demo driver, the gun sight and the radar: see autopilot.h.
#include "farsel/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <numbers>

#include "farsel/collisions.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/participants.h"
#include "farsel/session.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"
#include "orvane/orvane.h"
#include "platform/pc.h"

namespace farsel {

// Shared between calls of drive_to: a new target resets stuck_count. map_offset_x and map_offset_y
// shift every map_line and are cleared by reset_map_offsets.
ObjectRecord* autopilot_target = nullptr;
int stuck_count = 0;
int map_offset_x = 0, map_offset_y = 0;

namespace {

// A bound so large that nearest_of accepts any object at any distance.
constexpr float kNoLimit = 1e30f;

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// An index outside the pool gives nullptr, so callers skip it instead of reading past the array.
ObjectRecord* pooled(int index) { return index >= 0 && index < kObjectCount ? &objects[size_t(index)] : nullptr; }

// The nearest of the pool's objects that pass `wanted`, within `limit` (axis distance); the first of equal
// distances is kept.
template <typename Indices, typename Wanted>
ObjectRecord* nearest_of(const ObjectRecord& from, const Indices& indices, float limit, Wanted wanted) {
  // best_distance starts at the limit. The first object within the limit is always taken, and
  // later ones replace it only when strictly nearer. With distances 50, 30, 30, the first 30 is
  // kept.
  ObjectRecord* best = nullptr;
  float best_distance = limit;
  for (int index : indices) {
    ObjectRecord* o = pooled(index);
    if (!o || !wanted(*o)) continue;
    const float d = axis_distance(from, *o);
    // A distance equal to the limit still counts.
    if (d > limit) continue;
    if (!best || d < best_distance) {
      best = o;
      best_distance = d;
    }
  }
  return best;
}

// The world objects' indices, first to last.
std::vector<int> world_indices() {
  // The result is empty when first_world_object is negative, and it stops at the pool's end even
  // if last_world_object lies beyond it.
  std::vector<int> out;
  if (first_world_object >= 0)
    for (int i = first_world_object; i <= last_world_object && i < kObjectCount; ++i) out.push_back(i);
  return out;
}

// The shots the autopilot chooses between: projectile kind and its cost in shells.
struct Shot {
  int kind, cost;
};
// The shot is kind 0 for one shell when not sunk, the tank is at or below base_height and the goal
// is kind 7. Otherwise it is kind 10 for six shells when ammo is at least 10, else kind 0 for one.
Shot choose_shot(const ObjectRecord& tank, const ObjectRecord& goal) {
  if (!sunk && tank.z <= base_height && goal.kind == 7) return {0, 1};
  return ammo >= 10 ? Shot{10, 6} : Shot{0, 1};
}

}  // namespace

// ---- Demo driver ---------------------------------------------------------------------------------------------

void autopilot(float* eye_x, float* eye_y, float* eye_z, float* heading, float* speed, float* vertical_speed) {
  // The tank's z is taken from the eye first. The checks run in order. Damage above damage_limit -
  // 20 or ammo under 10 sends the tank to a pickup; with a damage_limit of 100, a damage of 81
  // does. Next comes a near tank, then a flag when undamaged and fully stocked, then a flag nearer
  // than a pickup, else a pickup.
  ParticipantRecord* p = local_participant;
  if (!p || !p->object) return;
  ObjectRecord& tank = *p->object;
  tank.z = *eye_z;
  if (damage > damage_limit - 20 || ammo < 10) seek_pickup(*p);
  else if (!no_tank_near(*p)) hunt_tank(*p);
  else if (damage == 0 && ammo == ammo_max) seek_flag(*p);
  else if (flag_nearer_than_pickup(*p)) seek_flag(*p);
  else seek_pickup(*p);
  // The play loop places the tank from the eye point and heading with no further movement.
  *eye_x = tank.x;
  *eye_y = tank.y;
  *heading = tank.heading;
  *speed = 0.0f;
  *vertical_speed = 0.0f;
}

// Any pickup counts, however far away.
void seek_pickup(ParticipantRecord& participant) {
  if (!participant.object) return;
  ObjectRecord* goal = nearest_of(*participant.object, pickup_indices, kNoLimit, [](const ObjectRecord&) { return true; });
  if (goal) drive_to(participant, *goal, 0);
}

// When sunk, the up switch is sought instead. Otherwise the nearest active flag is sought, falling
// back to a pickup when none is active.
void seek_flag(ParticipantRecord& participant) {
  if (!participant.object) return;
  if (sunk) {
    seek_up_switch(participant);
    return;
  }
  ObjectRecord* goal =
      nearest_of(*participant.object, flag_indices, kNoLimit, [](const ObjectRecord& o) { return o.active != 0; });
  if (goal) drive_to(participant, *goal, 0);
  else seek_pickup(participant);
}

// The goal is the nearest active world object of kind 36; with none active, the tank seeks a
// pickup.
void seek_up_switch(ParticipantRecord& participant) {
  if (!participant.object) return;
  ObjectRecord* goal = nearest_of(*participant.object, world_indices(), kNoLimit,
                                  [](const ObjectRecord& o) { return o.active && o.kind == 36; });
  if (goal) drive_to(participant, *goal, 0);
  else seek_pickup(participant);
}

// The pool indices of the other participants' objects are gathered by pointer difference into
// `objects`, leaving out this participant's own record. participant_count is clamped into the
// participants array.
void hunt_tank(ParticipantRecord& participant) {
  if (!participant.object) return;
  std::vector<int> others;
  for (int i = 0; i < std::clamp(participant_count, 0, kParticipantCount); ++i) {
    const ObjectRecord* o = participants[size_t(i)].object;
    if (&participants[size_t(i)] != &participant && o) others.push_back(int(o - objects.data()));
  }
  ObjectRecord* goal = nearest_of(*participant.object, others, kNoLimit,
                                  [](const ObjectRecord& o) { return o.active && o.dying == 0; });
  if (goal) drive_to(participant, *goal, 1);
  else seek_pickup(participant);
}

// Pickups are searched only within 2000. With none in range, the pickup distance is kNoLimit, so
// any active flag makes the result 1.
int flag_nearer_than_pickup(const ParticipantRecord& participant) {
  if (!participant.object) return 0;
  const ObjectRecord& tank = *participant.object;
  const ObjectRecord* pickup = nearest_of(tank, pickup_indices, 2000.0f, [](const ObjectRecord&) { return true; });
  const float pickup_distance = pickup ? axis_distance(tank, *pickup) : kNoLimit;
  for (int index : flag_indices) {
    const ObjectRecord* f = pooled(index);
    if (f && f->active && axis_distance(tank, *f) < pickup_distance) return 1;
  }
  return 0;
}

// stuck_count counts calls on the current target. It compares the old value, so the 272nd call in
// a row on one target moves the tank to a random free place and restarts the count. This happens
// before the goal's state is checked.
void drive_to(ParticipantRecord& participant, ObjectRecord& goal, int hunt) {
  ParticipantRecord& p = participant;
  if (!p.object) return;
  ObjectRecord& tank = *p.object;
  if (&goal != autopilot_target) {
    stuck_count = 0;
    autopilot_target = &goal;
  }
  if (stuck_count++ > 270) {
    float x = tank.x, y = tank.y;  // the search measures against the tank's old place too
    random_free_position(&x, &y);
    tank.x = x;
    tank.y = y;
    stuck_count = 0;
  }
  if (!goal.active || goal.dying != 0) return;

  const float d = axis_distance(tank, goal);
  closest_hit = d;
  float v = 10.0f;
  int backing = 0;
  // When hunting within 80, the tank backs off at speed 10. The backing flag holds back firing at
  // 856 unless the heading settles.
  if (hunt && d < 80.0f) {
    v = -10.0f;
    backing = 1;
  }
  // The bearing to the goal is in degrees: a goal equally far in +x and +y gives 45.
  const float b = std::atan2(goal.y - tank.y, goal.x - tank.x) * 180.0f / float(std::numbers::pi);
  // When avoid reports kHeadingSettled and turn_towards returns the full ±3 step after more than
  // 126 calls on this target, speed drops to 0. Otherwise, when avoid does not report
  // kHeadingSettled, speed is 5 for the first 90 calls and 0 after.
  if (avoid(p, &tank, b, backing) == kHeadingSettled) {
    const float turned = turn_towards(tank, float(p.goal_heading), 3.0f);
    if ((turned == 3.0f || turned == -3.0f) && stuck_count > 126) v = 0.0f;
    backing = 0;
  } else {
    turn_towards(tank, float(p.goal_heading), 3.0f);
    v = stuck_count <= 90 ? 5.0f : 0.0f;
  }
  // The heading is passed through degrees() before the move uses it and before the comparison with
  // goal_heading at 856.
  tank.heading = degrees(tank.heading);
  // A halted participant gets zero velocity and stays put. Otherwise the tank moves v along its
  // heading: at 90 degrees with v 10, dx is about 0 and dy is 10.
  if (p.halted) {
    tank.dx = tank.dy = 0.0f;
  } else {
    const float h = radians(tank.heading);
    tank.dx = std::cos(h) * v;
    tank.dy = std::sin(h) * v;
    tank.x += tank.dx;
    tank.y += tank.dy;
  }

  // fire_timer counts down on each hunting call with ammo. A shot needs an exact heading match, a
  // negative timer, a goal that is not dying, no backing, and a distance under 580.
  if (!hunt || ammo < 1) return;
  --p.fire_timer;
  if (float(p.goal_heading) != tank.heading || p.fire_timer >= 0 || goal.dying != 0 || backing || !(d < 580.0f))
    return;
  const Shot shot = choose_shot(tank, goal);
  fire_tank_weapon(p, shot.kind, 0);
  ammo -= shot.cost;
  // The next delay is d / 16 less level / 2 in integers, but at least 6. With d 400 and level 5 it
  // is 25 - 2 = 23.
  p.fire_timer = int(std::max(6.0f, d * 0.0625f - float(level / 2)));
}

// ---- Sight and radar -----------------------------------------------------------------------------------------

namespace {

// The radar's centre. The edge ticks at 959 to 962 sit 64 pixels from it, matching Offset::inside.
constexpr int kRadarX = 512, kRadarY = 166;

// The frame's shift of everything the sight and radar draw.
int shift_x = 0, shift_y = 0;
FARSEL_LOAD_VALUES(autopilot_target, stuck_count, map_offset_x, map_offset_y, shift_x, shift_y);

// A dot as the radar draws it.
void dot(int x, int y, int colour) { plot(x + shift_x, y + shift_y, colour); }

// A small letter's lit pixels in `colour`: the small-letter sheet's cell, drawn over the view.
void radar_letter(int x, int y, int c, int colour) {
  // The sheet holds 12-row cells: A to Z in cells 0 to 25, digits in 26 to 35, and any other
  // character in cell 37. Pixels are 2 bytes each, and every non-zero pixel in the first 8 columns
  // is drawn as a one-pixel line.
  const OvRaster* sheet = small_letters;
  if (!sheet || !sheet->pixels) return;
  int cell = 37;
  if (c >= 'A' && c <= 'Z') cell = c - 'A';
  else if (c >= '0' && c <= '9') cell = 26 + c - '0';
  const uint32_t base = pc::lin(sheet->pixels);
  for (int row = 0; row < 12 && cell * 12 + row < sheet->height; ++row)
    for (int col = 0; col < sheet->width && col < 8; ++col) {
      const uint32_t at = base + uint32_t(cell * 12 + row) * uint32_t(sheet->stride) + uint32_t(col) * 2;
      if (pc::peek<uint16_t>(at) != 0) draw_line(x + col, y + row, x + col, y + row, colour);
    }
}

// Radar offsets of an item from the tank, heading-up, 16 world units a pixel.
struct Offset {
  int rx, ry;
  // An offset of at most 63 either way is shown. At 16 units a pixel, 1000 units gives 62.
  bool inside() const { return std::abs(rx) < 64 && std::abs(ry) < 64; }
};
// The tank-minus-item vector is turned by the heading, scaled by 1/16 and truncated toward zero.
// At heading 0, an item 160 units along +x gives rx 0 and ry -10.
Offset radar_offset(const ObjectRecord& tank, const ObjectRecord& item, float c, float s) {
  const float dx = tank.x - item.x, dy = tank.y - item.y;
  return {int((dy * c - dx * s) * 0.0625f), int((dx * c + dy * s) * 0.0625f)};
}

void plus_at(const Offset& at, int colour) { radar_plus(kRadarX + at.rx + shift_x, kRadarY + at.ry + shift_y, colour); }
void letter_at(const Offset& at, int dx, int c, int colour) {
  // Letters sit 3 rows above the item's point and dx columns to its left.
  radar_letter(kRadarX + at.rx + dx + shift_x, kRadarY + at.ry - 3 + shift_y, c, colour);
}

// The letters of the special world objects: 0 for one the radar does not show.
int world_letter(ObjectRecord& o) {
  switch (o.kind) {
    case 19: o.base_colour = 48; return 'T';
    case 36: o.base_colour = 48; return 'U';
    case 37: o.base_colour = 48; return 'D';
    case 39:
      if (!(game_flags & 0x40)) return 0;
      o.base_colour = 96;
      return 'X';
    case 245: return 'X';
    default: return 0;
  }
}

// Whether a flag counts as one of the player's own (always shown, never blinking).
bool own_flag(int i, const ObjectRecord& flag, const ObjectRecord& tank) {
  if (game_flags & 0x10) {
    if (local_slot < 0 || local_slot >= kStations) return false;
    const int8_t bits = int8_t(session().entries[size_t(local_slot)].cleared[2]);
    return i < 8 ? (bits >> i & 1) != 0 : bits < 0;
  }
  return (game_flags & 0x80) && flag.colour == tank.colour;
}

}  // namespace

// Five pixels in a plus shape, with no clipping.
void radar_plus(int x, int y, int colour) {
  plot(x - 1, y, colour);
  plot(x, y, colour);
  plot(x + 1, y, colour);
  plot(x, y - 1, colour);
  plot(x, y + 1, colour);
}

// Positions are radar offsets. Each of the five dots is drawn only within ±63 of the centre, in
// colour + 12.
void radar_cross(int rx, int ry, int colour) {
  constexpr int kDots[5][2] = {{-1, 0}, {0, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& [ox, oy] : kDots) {
    const int x = rx + ox, y = ry + oy;
    if (std::abs(x) <= 63 && std::abs(y) <= 63) dot(kRadarX + x, kRadarY + y, colour + 12);
  }
}

// shift_x is never positive and shift_y never negative. The layers are drawn in order: sight (view
// mode 0 only), edge ticks, kind-11 crosses, pickups, warps, participants, world letters, flags,
// and last the 3×3 centre mark on top.
void draw_sight_and_radar(float heading, int jitter_x, int jitter_y) {
  shift_x = -std::abs(jitter_x);
  shift_y = std::abs(jitter_y);
  const int sx = shift_x, sy = shift_y;
  if (view_mode == 0) {
    draw_line(320 + sx, 205 + sy, 320 + sx, 212 + sy, 15);
    draw_hline(280 + sx, 239 + sy, 290 + sx, 15);
    draw_hline(350 + sx, 239 + sy, 360 + sx, 15);
  }
  draw_hline(511 + sx, 102 + sy, 513 + sx, 11);
  draw_hline(511 + sx, 230 + sy, 513 + sx, 11);
  draw_vline(576 + sx, 165 + sy, 167 + sy, 11);
  draw_vline(448 + sx, 165 + sy, 167 + sy, 11);

  ObjectRecord* tank = local_tank();
  if (tank) {
    const float t = radians(heading), c = std::cos(t), s = std::sin(t);
    const std::vector<int> world = world_indices();
    if (game_flags2 & 0x02)
      for (int i : world)
        if (objects[size_t(i)].kind == 11) {
          const Offset at = radar_offset(*tank, objects[size_t(i)], c, s);
          radar_cross(at.rx, at.ry, objects[size_t(i)].colour);
        }
    const auto plus_items = [&](const auto& indices) {
      for (int index : indices) {
        const ObjectRecord* o = pooled(index);
        if (!o || !o->active) continue;
        const Offset at = radar_offset(*tank, *o, c, s);
        if (at.inside()) plus_at(at, o->base_colour + 12);
      }
    };
    plus_items(pickup_indices);
    // Warps appear only on level 0, outside net games and demo mode.
    if (level == 0 && net_game_type == 0 && !demo_mode) plus_items(warp_indices);

    constexpr std::pair<int, int> kLetters[] = {{20, 'G'}, {21, 'S'}, {22, 'H'}, {23, 'A'}, {24, 'M'}};
    // The own tank, inactive objects and base colour 255 are skipped. The ball carrier shows '0'
    // in colour 190, and kinds 20 to 24 show their letters. Kind 247 shows the digit (i + 1) % 10,
    // so index 9 shows '0'; everything else shows a plus.
    for (int i = 0; i < std::clamp(participant_count, 0, kParticipantCount); ++i) {
      const ObjectRecord* o = participants[size_t(i)].object;
      if (!o || o == tank || !o->active || o->base_colour == 255) continue;
      const Offset at = radar_offset(*tank, *o, c, s);
      if (!at.inside()) continue;
      const int colour = o->base_colour + 12;
      const auto letter = std::find_if(std::begin(kLetters), std::end(kLetters),
                                       [o](const auto& l) { return l.first == o->kind; });
      if (i == ball_participant) letter_at(at, -2, '0', 190);
      else if (letter != std::end(kLetters)) letter_at(at, -1, letter->second, colour);
      else if (o->kind == 247) letter_at(at, -2, '0' + (i + 1) % 10, colour);
      else plus_at(at, colour);
    }

    for (int i : world) {
      ObjectRecord& o = objects[size_t(i)];
      if (!o.active) continue;
      const int letter = world_letter(o);
      const Offset at = radar_offset(*tank, o, c, s);
      if (letter && at.inside()) letter_at(at, -1, letter, o.base_colour + 12);
    }

    // level_ticks & 12 is zero for ticks 0 to 3 of every 16, so other flags vanish 4 ticks in 16.
    // Own flags stay lit throughout.
    const bool blink_on = (level_ticks & 12) != 0;
    for (int i = 0; i < int(flag_indices.size()); ++i) {
      const ObjectRecord* f = pooled(flag_indices[size_t(i)]);
      if (!f || !f->active || !(blink_on || own_flag(i, *f, *tank))) continue;
      const Offset at = radar_offset(*tank, *f, c, s);
      if (!at.inside()) continue;
      // Under bit 0x80, base colours 16 and 48 get the letters X and O. Other flags get a plus in
      // their colour, not their base colour.
      if ((game_flags & 0x80) && f->base_colour == 16) letter_at(at, -1, 'X', f->base_colour + 12);
      else if ((game_flags & 0x80) && f->base_colour == 48) letter_at(at, -1, 'O', f->base_colour + 12);
      else plus_at(at, f->colour + 12);
    }
  }

  for (int y = 165; y <= 167; ++y)
    for (int x = 511; x <= 513; ++x) dot(x, y, 47);
}

void map_line(int x0, int y0, int x1, int y1) {
  // Cohen-Sutherland against the box +-map_half_width by +-map_half_height.
  const float w = float(map_half_width), h = float(map_half_height);
  float ax = float(x0), ay = float(y0), bx = float(x1), by = float(y1);
  // Outcode bits are 1 for left of -w, 2 for right of w, 4 for below -h, and 8 for above h.
  const auto code = [&](float x, float y) {
    return (x < -w ? 1 : 0) | (x > w ? 2 : 0) | (y < -h ? 4 : 0) | (y > h ? 8 : 0);
  };
  int ca = code(ax, ay), cb = code(bx, by);
  // At most eight clips are made. Ends sharing an outside bit lie wholly outside, and a line still
  // outside after the loop is not drawn.
  for (int guard = 0; guard < 8 && (ca | cb); ++guard) {
    if (ca & cb) return;
    const int out = ca ? ca : cb;
    float x = 0.0f, y = 0.0f;
    if (out & 8) { x = ax + (bx - ax) * (h - ay) / (by - ay); y = h; }
    else if (out & 4) { x = ax + (bx - ax) * (-h - ay) / (by - ay); y = -h; }
    else if (out & 2) { y = ay + (by - ay) * (w - ax) / (bx - ax); x = w; }
    else { y = ay + (by - ay) * (-w - ax) / (bx - ax); x = -w; }
    if (out == ca) { ax = x; ay = y; ca = code(ax, ay); }
    else { bx = x; by = y; cb = code(bx, by); }
  }
  if (ca | cb) return;
  // The clipped ends are truncated to integers, moved by the map offsets and drawn in colour 15.
  draw_line(int(ax) + map_offset_x, int(ay) + map_offset_y, int(bx) + map_offset_x, int(by) + map_offset_y, 15);
}

void reset_map_offsets() { map_offset_x = map_offset_y = 0; }

}  // namespace farsel
