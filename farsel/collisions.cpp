// Distances, overlaps, the path test, the searches over the level's objects, random placement and the
// pickup kind choice.
#include "farsel/collisions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/session.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "platform/dos/dos.h"

namespace farsel {

std::array<int, 3> pickup_weights{2, 1, 2};
float closest_hit = 0.0f;
float marker_x = 0.0f, marker_y = 0.0f;
// The -1/-2 pair is an empty range: first_world_match gives -1 at once while first_world_object is
// below 0, and a loop from -1 to -2 would not run anyway.
int first_world_object = -1, last_world_object = -2;
int ball_participant = -1;
FARSEL_LOAD_VALUES(pickup_weights, closest_hit, marker_x, marker_y, first_world_object, last_world_object,
                   ball_participant);

namespace {

constexpr float kArenaHalf = 1024.0f;
// 608 is the distance random_position_away keeps from the local tank on each axis; 608 squared is
// the 369664 that far_from_marker compares against.
constexpr float kAway = 608.0f;

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// A coordinate of the arena drawn from the run time's 15-bit generator: 1024 down to -1023.
float random_coordinate() { return kArenaHalf - float(dos::rand()) / 32767.0f * 2047.0f; }

// Only slots below object_count hold records, so pool entries and range ends past it are treated
// as empty.
bool in_use(int i) { return i >= 0 && i < object_count; }

// The world objects placed for the level, as an index range.
template <class F>
int first_world_match(F&& match) {
  if (first_world_object < 0) return -1;
  // The scan also stops at the first index past object_count, even when last_world_object names a
  // later slot.
  for (int i = first_world_object; i <= last_world_object && in_use(i); ++i) {
    const ObjectRecord& o = objects[size_t(i)];
    if (o.active && match(o, i)) return i;
  }
  return -1;
}

// The first active member of an index pool that matches.
template <size_t N, class F>
int first_pool_match(const std::array<int, N>& pool, size_t count, F&& match) {
  for (size_t k = 0; k < std::min(count, N); ++k) {
    const int i = pool[k];
    if (!in_use(i)) continue;
    const ObjectRecord& o = objects[size_t(i)];
    // The result is the position k in the pool, not the object's table index. A pickup pool
    // holding object 2 in slot 3 answers 3.
    if (o.active && match(o)) return int(k);
  }
  return -1;
}

float top_of(const ObjectRecord& o) { return o.z + o.box_max_z; }

// Path hits on world objects, with the kinds a search leaves out and the target distance limit.
int path_search(float x, float y, float h, float L, float W, bool flying, bool limit) {
  // There are three modes. The ground search with limit skips kinds 16, 36 and 39. The flying
  // searches skip anything whose top is below 1. Kind 248 is skipped in every mode. With limit, a
  // hit must also lie within closest_hit on the axis distance. Because the match is the first
  // active one in index order, the lowest index wins, not the nearest object.
  return first_world_match([&](const ObjectRecord& o, int) {
    if (o.kind == 248) return false;
    if (flying) {
      if (top_of(o) < 1.0f) return false;
    } else if (limit && (o.kind == 16 || o.kind == 36 || o.kind == 39)) {
      return false;
    }
    if (!path_blocked(o, x, y, h, L, W)) return false;
    return !limit || axis_distance_to(x, y, o) <= closest_hit;
  });
}

// Warps count only at level 0 of the one-player game; the touch test also not in demo mode.
bool warps_in_play(bool touching) { return level == 0 && net_game_type == 0 && !(touching && demo_mode); }

}  // namespace

float axis_distance(const ObjectRecord& a, const ObjectRecord& b) {
  return std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

float axis_distance_to(float x, float y, const ObjectRecord& o) {
  return std::max(std::fabs(x - o.x), std::fabs(y - o.y));
}

float axis_distance_3d(const ObjectRecord& a, const ObjectRecord& b) {
  return std::max(axis_distance(a, b), std::fabs(a.z - b.z));
}

int within_axis(const ObjectRecord& a, const ObjectRecord& b, float limit) { return axis_distance(a, b) <= limit; }

int within_axis_3d(const ObjectRecord& a, const ObjectRecord& b, float limit) {
  return axis_distance_3d(a, b) <= limit;
}

float distance_sq(const ObjectRecord& a, const ObjectRecord& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// distance_sq is written on every call, including when the result is 0.
int far_from_marker(ObjectRecord& o) {
  const float dx = o.x - marker_x, dy = o.y - marker_y;
  o.distance_sq = dx * dx + dy * dy;
  return o.distance_sq > 369664.0f;
}

// The foot_ fields are offsets from the object's position, so each side adds x or y first. The
// comparisons are <=, so edges that only touch still overlap.
int footprints_overlap(const ObjectRecord& a, const ObjectRecord& b) {
  return a.x + a.foot_min_x <= b.x + b.foot_max_x && b.x + b.foot_min_x <= a.x + a.foot_max_x &&
         a.y + a.foot_min_y <= b.y + b.foot_max_y && b.y + b.foot_min_y <= a.y + a.foot_max_y;
}

int boxes_overlap(const ObjectRecord& a, const ObjectRecord& b) {
  return footprints_overlap(a, b) && a.z + a.box_min_z <= b.z + b.box_max_z && b.z + b.box_min_z <= a.z + a.box_max_z;
}

// The test projects the vector from a reference point to the object's box corner onto the path
// direction (u) and across it (v). It then takes away the box's size turned into the path's frame
// (ex, ey). Example with L 20, W 10, heading 0, a 20 by 10 box, and the reference at x -22.5: an
// object at x 27.5 has its corner at 17.5. That gives u 40 and ex 20, and since 40 - 20 is not
// below 20, the path is not blocked.
int path_blocked(const ObjectRecord& o, float x, float y, float h, float L, float W) {
  const float c = std::cos(radians(h)), s = std::sin(radians(h));
  // The reference point lies 1.125 L behind the start; the object is measured from its box corner.
  const float px = x - 1.125f * L * c, py = y - 1.125f * L * s;
  const float dx = o.x + o.box_min_x - px, dy = o.y + o.box_min_y - py;
  const float sx = o.box_max_x - o.box_min_x, sy = o.box_max_y - o.box_min_y;
  const float u = std::fabs(c * dx + s * dy), v = std::fabs(s * dx - c * dy);
  // This is the angle between the box and the path. Its absolute cosine and sine spread the box's
  // sides over both path axes.
  const float a = radians(degrees(o.heading - h));
  const float ca = std::fabs(std::cos(a)), sa = std::fabs(std::sin(a));
  const float ex = ca * sx + sa * sy, ey = ca * sy + sa * sx;
  return u - ex < L && v - ey < W;
}

// Every active record in the table counts here, flags, pickups and tanks included. The margin is
// widened by each object's own radius.
int object_near_point(float x, float y, float margin) {
  for (int i = 0; i < object_count; ++i) {
    const ObjectRecord& o = objects[size_t(i)];
    if (o.active && axis_distance_to(x, y, o) <= margin + o.radius) return i;
  }
  return -1;
}

int world_object_near_point(float x, float y, float margin) {
  return first_world_match([&](const ObjectRecord& o, int) { return axis_distance_to(x, y, o) <= margin + o.radius; });
}

int world_object_touching(const ObjectRecord& o) {
  return first_world_match([&](const ObjectRecord& w, int) { return boxes_overlap(o, w) != 0; });
}

int participant_touching(const ObjectRecord& o) {
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    const ObjectRecord* p = participants[size_t(i)].object;
    // The searching object, the ball's participant and empty or inactive slots never count. The
    // result is a participant index, not an object index.
    if (!p || p == &o || !p->active || i == ball_participant) continue;
    if (p->dying != 0 && net_game_type == 0) continue;
    if (boxes_overlap(o, *p)) return i;
  }
  return -1;
}

int world_object_on_path(float x, float y, float h, float L, float W) { return path_search(x, y, h, L, W, false, true); }

int world_object_on_path_high(float x, float y, float h, float L, float W) {
  return path_search(x, y, h, L, W, true, true);
}

int solid_on_path(float x, float y, float h, float L, float W) { return path_search(x, y, h, L, W, true, false); }

int participant_on_path(int participant, const ObjectRecord* object, float x, float y, float h, float L, float W) {
  // The local participant is recognised by its address. Any other index, including one out of
  // range, is treated as a computer participant.
  const bool local = participant >= 0 && participant < kParticipantCount &&
                     &participants[size_t(participant)] == local_participant;
  const ObjectRecord* own = local ? local_participant->object : nullptr;
  // Only the local tank can use the flying search, and only while it is above base_height. Low
  // blocks are then no longer in its way.
  const int hit = own && own->z > base_height ? world_object_on_path_high(x, y, h, L, W)
                                              : world_object_on_path(x, y, h, L, W);
  if (hit >= 0) return hit;
  if (local) return -1;
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    const ObjectRecord* p = participants[size_t(i)].object;
    if (i == participant || !p || p == object || !p->active) continue;
    // The cheap axis check (radius plus the longer of L and W) runs before the trigonometry of
    // path_blocked.
    if (axis_distance_to(x, y, *p) <= p->radius + std::max(L, W) && path_blocked(*p, x, y, h, L, W)) return i;
  }
  return -1;
}

int flag_near_point(float x, float y, float margin) {
  // Flags are matched with a fixed reach of 15 beyond the margin. Pickups and warps use 5.
  return first_pool_match(flag_indices, flag_indices.size(),
                          [&](const ObjectRecord& o) { return axis_distance_to(x, y, o) <= margin + 15.0f; });
}

int flag_touching(const ObjectRecord& o) {
  return first_pool_match(flag_indices, flag_indices.size(), [&](const ObjectRecord& f) { return boxes_overlap(o, f) != 0; });
}

int pickup_near_point(float x, float y, float margin) {
  return first_pool_match(pickup_indices, pickup_indices.size(),
                          [&](const ObjectRecord& o) { return axis_distance_to(x, y, o) <= margin + 5.0f; });
}

int pickup_touching(const ObjectRecord& o) {
  return first_pool_match(pickup_indices, pickup_indices.size(),
                          [&](const ObjectRecord& p) { return footprints_overlap(o, p) != 0; });
}

int warp_near_point(float x, float y, float margin) {
  if (!warps_in_play(false)) return -1;
  return first_pool_match(warp_indices, warp_indices.size(),
                          [&](const ObjectRecord& o) { return axis_distance_to(x, y, o) <= margin + 5.0f; });
}

int warp_touching(const ObjectRecord& o) {
  if (!warps_in_play(true)) return -1;
  return first_pool_match(warp_indices, warp_indices.size(), [&](const ObjectRecord& w) { return footprints_overlap(o, w) != 0; });
}

void random_free_position(float* x, float* y) {
  // Drawn into locals and stored once found: a caller that passes an object's own coordinates would
  // otherwise move the object onto every point it tries, and that point is never free.
  for (int clearance = 50;; clearance = std::max(clearance - 1, 1)) {
    const float px = random_coordinate(), py = random_coordinate();
    if (object_near_point(px, py, float(clearance)) < 0) {
      *x = px;
      *y = py;
      return;
    }
  }
}

void random_position_away(float* x, float* y) {
  const ObjectRecord* own = local_tank();
  for (int clearance = 50;;) {
    *x = random_coordinate();
    *y = random_coordinate();
    // d is the smaller of the two axis gaps, so the point must be 608 away on both axes. With no
    // local tank, d is set to kAway and passes.
    const float d = own ? std::min(std::fabs(*x - own->x), std::fabs(*y - own->y)) : kAway;
    const float c = float(clearance);
    if (d >= kAway && world_object_near_point(*x, *y, c) < 0 && pickup_near_point(*x, *y, c) < 0 &&
        flag_near_point(*x, *y, c) < 0 && warp_near_point(*x, *y, c) < 0)
      return;
    // The clearance shrinks, with a floor of 3, only after a point that was far enough but
    // crowded. Points that were too close leave it as it is.
    if (d > kAway) clearance = std::max(clearance - 1, 3);
  }
}

void choose_pickup(ObjectRecord& o) {
  const int r = random_below(10);
  const auto [w13, w251, w250] = pickup_weights;
  // The weights are consecutive bands of the draw 0..9. With {2, 1, 2}, draws 0–1 give kind 13, 2
  // gives 251, 3–4 give 250 and 5–9 give 249. Bands that reach past 9 crowd out the later kinds:
  // {0, 10, 4} gives 251 every time.
  if (r < w13) {
    o.kind = 13;
    o.base_colour = 32;
  } else if (r - w13 < w251) {
    o.kind = 251;
    o.base_colour = 176;
  } else if (r - w13 - w251 < w250) {
    o.kind = 250;
    o.base_colour = 64;
  } else {
    o.kind = 249;
    o.base_colour = 96;
  }
  apply_object_colour(o);
}

int timed_scoring_clear() {
  // The bits 0x06 of game_flags select the timed-scoring types. An entry in state 6 is the one
  // counted as waiting.
  if (!(game_flags & 0x06)) return 1;
  for (const SessionEntry& e : session().entries)
    if (e.state == 6) return 0;
  return 1;
}

int pick_session_member() {
  SessionState& s = session();
  int active = 0;
  for (const SessionEntry& e : s.entries) active += e.state != 0;
  if (active == 0) return -1;
  int steps = random_below(kStations);
  int chosen = -1;
  // The walk wraps over the active entries, so steps may exceed their number. With active entries
  // 0, 3 and 7 and steps 5, it lands on entry 7, the one at 5 % 3. The loop ends because active is
  // above 0.
  for (int i = 0;; i = (i + 1) % kStations) {
    if (s.entries[size_t(i)].state == 0) continue;
    if (steps-- == 0) {
      chosen = i;
      break;
    }
  }
  // The marked member is the one the timed-scoring game types count as "it".
  for (SessionEntry& e : s.entries) e.more[0] = 0;
  s.entries[size_t(chosen)].more[0] = 1;
  if (chosen == s.own_station) play_sound(51);
  return chosen;
}

void ball_touch_update() {
  // Bit 0x40 of game_flags marks the ball game. Nothing runs without a valid ball participant that
  // has an object and a local tank.
  if (!(game_flags & 0x40) || ball_participant < 0 || ball_participant >= kParticipantCount) return;
  ParticipantRecord& p = participants[size_t(ball_participant)];
  const ObjectRecord* own = local_tank();
  if (!p.object || !own) return;
  if (p.object->dying != 0) {
    // While the ball is dying, its timer cycles from 0 up to 10 and back to 0: 9, 10, 0, 1.
    if (++p.timer > 10) p.timer = 0;
    return;
  }
  if (p.timer > 0) --p.timer;
  // A touch sets the timer to 26, and it then falls by 1 each update. A contact that lasts sounds
  // again only once the timer is below 22, which is every fifth update: 26, 25, 24, 23, 22, 26.
  if (p.timer < 22 && boxes_overlap(*own, *p.object)) {
    play_sound(46);
    p.timer = 26;
  }
}

int ball_owner() { return -1; }

}  // namespace farsel
