/*
 * Runs the flight game's ship and shot mechanics on the shared global world. A compile-time level
 * table fills the 21 ship slots, and the shot pool of 24 is shared by every ship. Ships turn by
 * clamped, smoothed rates and fire from their guns in turn. update_shots moves each shot one step
 * and tests it against the ground and then the ship boxes. Damage reaches ships from shots, from
 * flying too low and from close pairs. A level can only be set up after its ship sets are loaded,
 * and shots can only be shown after the shot set is loaded.
 */
#include "zephrin/ships.h"

#include <cmath>
#include <cstdio>

#include "platform/dos/dos.h"
#include "zephrin/sound.h"
#include "zephrin/squads.h"

namespace zephrin {

World world;

// Puts back every default, the option flags among them, so sound is on again and unhittable is 0.
void reset_world() { world = World{}; }

namespace {

using common::mat_identity;
using common::mat_rigid_inverse;
using common::mat_transform;

constexpr Vec4 point(float x, float y, float z) { return {{x, y, z, 1.0f}}; }

// Type -1 is the sign start_level reads as "leave this slot free".
constexpr LevelEntry kEmpty{-1, {}, 0, 0, {}, 0, {}, 0};

constexpr LevelEntry entry(int type, Vec4 position, int hit_points, int speed, int gun_count,
                           std::array<Vec4, 3> guns, int fire_mask) {
  // The colour field is always filled with zeros here.
  return {type, position, hit_points, speed, {0, 0, 0}, gun_count, guns, fire_mask};
}

// The three kinds of enemy and their guns.
constexpr std::array<Vec4, 3> kLeaderGuns = {point(-200, 0, 270), point(200, 0, 270), {}};
constexpr std::array<Vec4, 3> kTurretGun = {point(0, 0, 270), {}, {}};
constexpr std::array<Vec4, 3> kFighterGuns = {point(-230, 0, 0), point(230, 0, 0), {}};

// A fire_mask of 15 fires on frames where the random number's low four bits are all zero; 31 tests
// five bits.
constexpr LevelEntry leader(Vec4 p, int speed) { return entry(2, p, 30, speed, 2, kLeaderGuns, 15); }
constexpr LevelEntry turret(Vec4 p) { return entry(1, p, 10, 0, 1, kTurretGun, 31); }
constexpr LevelEntry fighter(Vec4 p) { return entry(0, p, 20, 0, 2, kFighterGuns, 15); }

constexpr LevelTable make_levels() {
  LevelTable t{};
  for (auto& level : t) level.fill(kEmpty);
  // Slot 0 of every level is the player, and all levels start it at the same point.
  const Vec4 start = point(0, 2000, -10500);
  t[0][0] = entry(0, start, 20, 0, 1, {point(0, -100, 200), {}, {}}, -1);
  t[1][0] = entry(0, start, 20, 0, 2, {point(-150, 0, 200), point(150, 0, 200), {}}, -1);
  t[2][0] = t[3][0] = entry(0, start, 20, 0, 3, {point(-150, 0, 0), point(150, 0, 0), point(0, -75, 200)}, -1);

  t[0][1] = leader(point(0, 2510, 1500), 15);
  // Wingman positions are offsets in their leader's frame. In level 0, slot 2 ends up at (1500,
  // 3260, 0) beside leader 1 at (0, 2510, 1500).
  t[0][2] = t[0][7] = turret(point(1500, 750, -1500));
  t[0][3] = t[0][8] = turret(point(-1500, 750, -1500));
  t[0][6] = leader(point(7500, 2510, -1500), 15);

  t[1][1] = t[2][1] = leader(point(-1500, 2510, 1500), 25);
  t[1][6] = t[2][6] = leader(point(1500, 2510, 1500), 25);
  t[1][2] = turret(point(-5000, 750, 0));
  t[1][3] = turret(point(1500, 750, 5000));
  t[1][7] = turret(point(5000, 750, 0));
  t[1][8] = turret(point(-1500, 750, -5000));

  t[2][2] = fighter(point(-5000, 750, 0));
  t[2][3] = fighter(point(1500, 750, 5000));
  t[2][7] = fighter(point(5000, 750, 0));
  t[2][8] = fighter(point(-1500, 750, -5000));

  t[3][1] = leader(point(15000, 2310, 0), 35);
  t[3][6] = leader(point(15000, 2310, 5000), 35);
  t[3][11] = leader(point(-15000, 2310, 0), 45);
  t[3][16] = leader(point(-15000, 2310, 5000), 45);
  // Each level-3 squad gets a leader and three wingmen, so slots 5, 10, 15 and 20 stay free.
  for (int squad : {1, 6, 11, 16}) {
    t[3][size_t(squad + 1)] = turret(point(-5000, 750, -2000));
    t[3][size_t(squad + 2)] = turret(point(5000, 750, -2000));
    t[3][size_t(squad + 3)] = fighter(point(0, 750, 2000));
  }
  return t;
}

constexpr LevelTable kLevelTable = make_levels();

void play(int channel, Effect effect) {
  // With sound off (0), nothing is queued.
  if (world.sound) sb_play(channel, world.effects[effect].data, world.effects[effect].length);
}

void load_set(int set, const char* name) {
  for (int i = 0; i < kModelFrames; ++i) {
    char file[32];
    // The name is cut to six characters and the frame is two digits, for example
    // "exps/ying00.exp". At most 18 bytes with the terminator fit in the buffer.
    std::snprintf(file, sizeof file, "exps/%.6s%02d.exp", name, i);
    load_model(world.sets[size_t(set)][size_t(i)], file);
  }
}

void free_shot(Shot& shot) {
  shot.state = kFree;
  shot.counter = -1;
}

// Whether the step from `from` to `to` passes through the ship's box.
bool crosses_ship(const Ship& ship, const Vec4& from, const Vec4& to) {
  // Moves both ends of the step into the ship's frame and tests them against the box held in
  // corners[4]. It reports a crossing when their outcodes share no bit. For a step from z -250 to
  // z 250 through a box of half extent 20, the ends lie beyond opposite faces, so it is a hit.
  Mat4 inverse;
  mat_rigid_inverse(ship.matrix, inverse);
  Vec4 a, b;
  mat_transform(inverse, from, a);
  mat_transform(inverse, to, b);
  const Vec4& extent = ship.model.corners[4];
  return (box_outcode(a, extent) & box_outcode(b, extent)) == 0;
}

}  // namespace

const LevelTable& level_table() { return kLevelTable; }

void reset_object(R3Object& object) {
  mat_identity(object.matrix);
  object.two_sided = 0;
  object.colour = {255, 255, 255};
}

void reset_ship(Ship& ship) {
  reset_object(ship);
  ship.state = kFree;
  ship.counter = -1;
  ship.slot = -1;
  ship.hit_points = 0;
  ship.speed = 0;
  ship.type = 0;
  // One gun at the ship's origin keeps fire_shot's gun index valid on a ship no level filled.
  ship.gun_count = 1;
  ship.guns[0] = point(0, 0, 0);
  ship.fire_mask = -1;
  ship.next_gun = 0;
  ship.manoeuvre = 0;
}

void copy_model(R3Object& object, const R3Model& model) {
  const int32_t material_count = object.model.material_count;
  object.model = model;
  // The object's own material count survives the copy of everything else.
  object.model.material_count = material_count;
}

Vec4& get_position(const R3Object& object, Vec4& out) { return common::mat_get_column(object.matrix, 3, out); }

void set_position(R3Object& object, const Vec4& p) { common::mat_set_column(object.matrix, 3, p); }

void start_level(int level) {
  const auto& entries = kLevelTable[size_t(level)];
  for (int i = 0; i < kShipSlots; ++i) {
    Ship& ship = world.ships[size_t(i)];
    const LevelEntry& e = entries[size_t(i)];
    reset_ship(ship);
    // A free entry leaves the slot as reset_ship left it: free, with slot -1.
    if (e.type == -1) continue;
    ship.type = e.type;
    copy_model(ship, world.sets[size_t(e.type)][0]);
    Vec4 position = e.position;
    // w must be 1 so the leader's translation applies in mat_transform below.
    position.e[3] = 1.0f;
    set_position(ship, position);
    ship.formation = e.position;
    // Leaders come at lower slots than their wingmen, so a leader is already placed here. In level
    // 0, slot 7 becomes leader 6 (7500, 2510, -1500) plus (1500, 750, -1500), which is (9000,
    // 3260, -3000).
    if (i >= 1 && !is_leader(i)) {
      Vec4 placed;
      mat_transform(world.ships[size_t(leader_of(i))].matrix, position, placed);
      set_position(ship, placed);
    }
    ship.slot = i;
    ship.state = kFlying;
    ship.hit_points = e.hit_points;
    ship.speed = float(e.speed);
    ship.gun_count = e.gun_count;
    ship.guns = e.guns;
    ship.fire_mask = e.fire_mask;
  }
}

void flight_step(Ship& ship, float pitch, float yaw, float roll, float target_speed) {
  // The turn limits in radians a frame are about 5 degrees for the player, 1 for leaders and 4 for
  // wingmen.
  const float limit = ship.slot == 0 ? 0.0872664675f : is_leader(ship.slot) ? 0.0174532924f : 0.0698131695f;
  const std::array<float, 3> requested = {pitch, yaw, roll};
  for (size_t i = 0; i < 3; ++i) {
    const float clamped = std::fmin(std::fmax(requested[i], -limit), limit);
    // Each rate is 70% new and 30% old. A leader asked for 1.0 with an old rate of 0.1 gets
    // 0.7·0.01745 + 0.03 ≈ 0.0422.
    ship.rates[i] = 0.7f * clamped + 0.3f * ship.rates[i];
  }
  // The speed moves 60% towards the target and is held to 0..100, so 50 towards 80 gives 68.
  ship.speed = std::fmin(std::fmax(0.6f * target_speed + 0.4f * ship.speed, 0.0f), 100.0f);
  Mat4 turned;
  common::rotate_xyz(ship.matrix, ship.rates[0], ship.rates[1], ship.rates[2], turned);
  // The ship turns first and then moves along its new nose.
  common::mat_translate_local_xyz(turned, 0, 0, ship.speed, ship.matrix);
}

int fire_shot(Ship& ship, const Vec4* aim) {
  Shot* shot = nullptr;
  for (Shot& s : world.shots)
    if (s.state == kFree) {
      shot = &s;
      break;
    }
  // With every slot busy, no shot leaves and the ship's next gun stays the same.
  if (!shot) return 0;
  copy_model(*shot, world.sets[kShotSet][0]);
  shot->counter = 0;
  shot->state = kFlying;
  // The player's shots carry owner 21, and an enemy in slot 1 gives owner 22.
  shot->owner = ship.slot + kPlayerOwner;
  shot->two_sided = 0;
  shot->speed = 500;
  shot->damage = 1;

  shot->matrix = ship.matrix;
  // With two guns the shots alternate 0, 1, 0. Zero guns falls back to gun 0.
  const int gun = ship.gun_count > 0 ? ship.next_gun % ship.gun_count : 0;
  Vec4 muzzle, gun_point = ship.guns[size_t(gun)];
  gun_point.e[3] = 1.0f;
  mat_transform(ship.matrix, gun_point, muzzle);
  set_position(*shot, muzzle);
  ship.next_gun = ship.gun_count > 0 ? (ship.next_gun + 1) % ship.gun_count : 0;

  if (aim) {
    // The aim is a direction with w 0, so transforming it by the ship's matrix rotates it without
    // moving it.
    Vec4 direction{{aim->e[0], aim->e[1], aim->e[2], 0.0f}}, local, d;
    common::vec_normalize(direction, local);
    mat_transform(shot->matrix, local, d);
    // The helper axis is z while the aim's z is at most 0.5, otherwise y, so it is never
    // near-parallel to the aim. For aim (0, 0.8, 0.6) it is y, and the x axis comes out (1, 0, 0).
    const Vec4 h = std::fabs(d.e[2]) <= 0.5f ? Vec4{{0, 0, 1, 0}} : Vec4{{0, 1, 0, 0}};
    Vec4 x, x_axis, y_axis;
    common::vec_cross(h, d, x);
    common::vec_normalize(x, x_axis);
    // d and x_axis are unit and square to each other, so their cross product is already unit.
    common::vec_cross(d, x_axis, y_axis);
    common::mat_set_column(shot->matrix, 0, x_axis);
    common::mat_set_column(shot->matrix, 1, y_axis);
    common::mat_set_column(shot->matrix, 2, d);
  }
  // Each update moves the shot 500 units along its nose.
  mat_transform(shot->matrix, Vec4{{0, 0, 500, 0}}, shot->motion);
  return 1;
}

void damage_ship(Ship& ship, int damage) {
  // A ship that is not flying loses no hit points but still plays the hit sound.
  if (ship.state == kFlying) {
    ship.hit_points -= damage;
    if (ship.hit_points < 1) {
      ship.state = kExploding;
      ship.counter = 0;
      ship.hit_points = 0;
      ship.two_sided = 1;
      play(kChannelExplosion, kExplosion);
      return;
    }
  }
  play(kChannelHit, kHitLow);
}

void wrap_position(Mat4& matrix) {
  // Height is only capped at the top. x and z wrap once a call, so 64001 becomes -63999.
  float& height = matrix.m[1][3];
  if (height > 64000.0f) height = 64000.0f;
  for (float* v : {&matrix.m[0][3], &matrix.m[2][3]}) {
    if (*v > 64000.0f) *v -= 128000.0f;
    if (*v < -64000.0f) *v += 128000.0f;
  }
}

void orient_and_advance(Mat4& matrix, float pitch, float yaw, float roll, float distance) {
  Mat4 turned;
  common::rotate_xyz(matrix, pitch, yaw, roll, turned);
  common::mat_translate_local_xyz(turned, 0, 0, distance, matrix);
}

void color_shot(Shot& shot) {
  if (shot.model.materials.empty()) return;
  // The player's shots get one colour and every other shot another.
  shot.model.materials[0] = shot.owner == kPlayerOwner ? R3Material{255, 0, 0} : R3Material{255, 255, 0};
}

void load_ship_set(int set, const char* name) {
  load_set(set, name);
  // Loading a ship set also lays out level 0 again.
  start_level(0);
}

void load_shot_set(const char* name) {
  load_set(kShotSet, name);
  free_shots();
}

void free_shots() {
  for (Shot& s : world.shots) free_shot(s);
}

void update_shots() {
  for (Shot& shot : world.shots) {
    if (shot.state == kFlying) {
      // The shot is freed on the update that finds counter at 15, after 15 moves of 7500 units in
      // all.
      if (shot.counter++ == 15) {
        free_shot(shot);
        continue;
      }
      Vec4 from, to;
      get_position(shot, from);
      common::vec_add(from, shot.motion, to);
      to.e[3] = 1.0f;
      set_position(shot, to);
      Ship* hit = nullptr;
      bool impact = false;
      // A step that ends at or above the terrain is tested against ships; otherwise it has hit the
      // ground.
      if (terrain_height(world.terrain, to.e[0], to.e[2], nullptr) <= to.e[1]) {
        // Starting at world.unhittable skips slot 0 when that option is on.
        for (int j = world.unhittable; j < kShipSlots; ++j) {
          Ship& ship = world.ships[size_t(j)];
          if (j + kPlayerOwner == shot.owner) continue;
          if ((j == 0) == (shot.owner == kPlayerOwner)) continue;  // the player's shots hit enemies only
          if (ship.state != kFlying) continue;
          // Only the first ship crossed, in slot order, takes the hit.
          if (crosses_ship(ship, from, to)) {
            hit = &ship;
            impact = true;
            break;
          }
        }
      } else {
        // A step from height 100 to -400 explodes at -150.
        const Vec4 middle{{(from.e[0] + to.e[0]) * 0.5f, (from.e[1] + to.e[1]) * 0.5f, (from.e[2] + to.e[2]) * 0.5f, 1.0f}};
        set_position(shot, middle);
        impact = true;
      }
      if (impact) {
        shot.state = kExploding;
        shot.counter = 0;
        shot.two_sided = 1;
        if (hit) damage_ship(*hit, shot.damage);
      }
    } else if (shot.state == kExploding) {
      // The impact shows models 1 to 31, and the slot is freed when counter reaches 32.
      if (++shot.counter == kModelFrames)
        free_shot(shot);
      else
        copy_model(shot, world.sets[kShotSet][size_t(shot.counter)]);
    }
  }
}

void check_collisions() {
  for (Ship& ship : world.ships) {
    if (ship.state != kFlying) continue;
    const float ground = terrain_height(world.terrain, ship.matrix.m[0][3], ship.matrix.m[2][3], nullptr);
    // A ship under 50 units above the ground loses 5 on each call, so 49 above counts and 50 does
    // not.
    if (ship.matrix.m[1][3] - ground < 50.0f) damage_ship(ship, 5);
  }
  for (int i = 0; i < kShipSlots - 1; ++i) {
    const bool flying = world.ships[size_t(i)].state == kFlying;
    for (int j = i + 1; j < kShipSlots; ++j) {
      Ship& a = world.ships[size_t(i)];
      Ship& b = world.ships[size_t(j)];
      if (!flying || b.state != kFlying) continue;
      // 65536 is 256 squared, so ships 255 apart collide and ships 257 apart do not.
      if (ship_distance_sq(a, b) < 65536.0f) {
        damage_ship(a, 2);
        damage_ship(b, 2);
      }
    }
  }
}

}  // namespace zephrin
