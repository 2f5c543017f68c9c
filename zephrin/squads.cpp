/*
 * Flies the enemy squadrons each frame. squad_update first calls leader_update, which stores each
 * leader's offset and distance to the player and moves and fires the flying leaders; wingmen then
 * read that distance, so the call order matters. Each flying wingman in the four slots after its
 * leader gets a ThreatRecord from the ground or the nearest ship, then either keeps formation or
 * evades while its leader is far from the player, or looks up a rule from both aspect angles and
 * evades, wanders or attacks. All movement goes through flight_step, and random choices come from
 * dos::rand.
 */
#include "zephrin/squads.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/dos/dos.h"
#include "zephrin/sound.h"

namespace zephrin {

namespace {

using common::mat_rigid_inverse;
using common::mat_transform;

// Four degrees and one degree in radians.
constexpr float kFourDegrees = 0.0698131695f, kOneDegree = 0.0174532924f;
// Slots of the leaders; each leader's wingmen fill the four slots after it.
constexpr std::array<int, 4> kLeaders = {1, 6, 11, 16};

Ship& player() { return world.ships[0]; }

// A point of the world in a ship's frame.
Vec4& in_frame(const Ship& ship, const Vec4& p, Vec4& out) {
  // The inverse of the ship's rigid matrix maps world coordinates into the ship's frame.
  Mat4 inverse;
  mat_rigid_inverse(ship.matrix, inverse);
  return mat_transform(inverse, p, out);
}

// Plays only while world.sound is nonzero.
void enemy_gun_sound() {
  if (world.sound)
    sb_play(kChannelEnemyGun, world.effects[kLaser2].data, world.effects[kLaser2].length);
}

// A wingman's place in formation: its offset turned and moved by its leader's matrix.
Vec4 formation_point(const Ship& wingman) {
  Vec4 offset = wingman.formation, out;
  // A w of 1 makes the leader's translation apply, so the offset is moved as a point and not only
  // turned.
  offset.e[3] = 1.0f;
  return mat_transform(world.ships[size_t(leader_of(wingman.slot))].matrix, offset, out);
}

void wander(Ship& ship) {
  // The counter is decremented every frame; once it is at 0 or below, a new manoeuvre 0..3 is
  // drawn for 0..63 frames at a speed of 100, 50 or 33 (integer division: 100 / 3 is 33).
  if (ship.counter-- <= 0) {
    ship.manoeuvre = dos::rand() % 4;
    ship.counter = dos::rand() % 64;
    ship.speed = float(100 / (dos::rand() % 3 + 1));
  }
  switch (ship.manoeuvre) {
    case 0:
      flight_step(ship, 0, kFourDegrees, kOneDegree, ship.speed);
      break;
    case 1:
      flight_step(ship, -kFourDegrees, 0, 0, ship.speed);
      break;
    case 2: {
      // Gives 4.0 minus k·π/180 for k in 0..7, far above the other manoeuvres' requests, so
      // flight_step's limits decide the result; separate statements fix the order of the three
      // draws.
      auto rate = [] { return float(4.0 - double(dos::rand() % 8) * 3.1415927 * 0.005555555555555555); };
      const float roll = rate();
      const float yaw = rate();
      const float pitch = rate();
      flight_step(ship, pitch, yaw, roll, ship.speed);
      break;
    }
    // Manoeuvre 3 rejoins the formation place.
    default:
      steer_toward(ship, formation_point(ship), 0, 0, 500);
      break;
  }
}

}  // namespace

int aspect_of(float dz) {
  // The clamp keeps acos defined for a normalised z just past ±1. Multiplying by 3/π maps 0..60°
  // to 0, 60..120° to 1, and 180° to 3, which is clamped to 2; for example 90° gives 1.5, so class
  // 1.
  const double angle = std::acos(std::clamp(double(dz), -1.0, 1.0));
  return int(std::clamp(angle * 3.0 * 0.3183098814814536, 0.0, 2.0));
}

float ship_distance_sq(const Ship& a, const Ship& b) {
  const float dx = a.matrix.m[0][3] - b.matrix.m[0][3];
  const float dy = a.matrix.m[1][3] - b.matrix.m[1][3];
  const float dz = a.matrix.m[2][3] - b.matrix.m[2][3];
  return dx * dx + dy * dy + dz * dz;
}

Ship& nearest_ship(const Ship& ship, int first, int count, float& distance) {
  // The player is always a candidate, even outside the slot range. The ship itself is skipped, and
  // ties keep the earlier ship.
  Ship* best = &player();
  float best_sq = ship_distance_sq(ship, *best);
  for (int s = first; s < first + count && s < kShipSlots; ++s) {
    Ship& other = world.ships[size_t(s)];
    if (&other == &ship) continue;
    const float d = ship_distance_sq(ship, other);
    if (d < best_sq) best_sq = d, best = &other;
  }
  distance = std::sqrt(best_sq);
  return *best;
}

// The danger is 20 minus the frames needed to reach the ship at this speed. For example, 500 away
// at 50 a frame gives 10. It is halved outside the forward cone, and a result of 0 becomes 5
// within 1000.
int collision_threat(const Vec4& offset, float distance, float speed) {
  int danger = 0;
  if (speed != 0.0f) {
    // Held inside the int range: a tiny speed makes the quotient huge.
    const double d = std::clamp(20.0 - double(distance) / double(speed), 0.0, double(INT_MAX));
    danger = std::isnan(d) ? 0 : int(d);
  }
  const float x = offset.e[0], y = offset.e[1], z = offset.e[2];
  if (z < 0 || std::fabs(x) > z || std::fabs(y) > z) danger /= 2;
  if (danger == 0 && distance < 1000.0f) danger = 5;
  return danger;
}

void leader_update() {
  Vec4 player_position;
  get_position(player(), player_position);
  for (int slot : kLeaders) {
    Ship& leader = world.ships[size_t(slot)];
    // These values are set even for leaders that are not flying, because their wingmen read
    // player_distance.
    in_frame(leader, player_position, leader.player_offset);
    leader.player_distance = common::vec_length(leader.player_offset);
    if (leader.state != kFlying) continue;
    flight_step(leader, 0, 0, 0, leader.speed);
    // Fires within 7500 when the player is above the leader or the level is above 1. A fire_mask
    // of 0 tries every frame, and the sound plays only when fire_shot succeeds.
    if (leader.player_distance < 7500.0f && (leader.player_offset.e[1] > 0 || world.level > 1) &&
        (dos::rand() & leader.fire_mask) == 0 && fire_shot(leader, &leader.player_offset))
      enemy_gun_sound();
  }
}

void steer_toward(Ship& ship, const Vec4& point, float speed, float minimum_speed, float stand_off) {
  Vec4 local;
  in_frame(ship, point, local);
  const float length = common::vec_length(local);
  const float pitch = -std::atan2(local.e[1], local.e[2]);
  const float yaw = std::atan2(local.e[0], local.e[2]);
  float roll = 0;
  // A z above 0.707 (about cos 45°) means the point lies within 45° of the nose. Only then is a
  // one-degree roll asked, with the sign of m[0][1], once that value passes about sin 1°.
  if (local.e[2] > length * 0.707f) {
    const float tilt = ship.matrix.m[0][1];
    if (double(tilt) > 0.01745329277777778)
      roll = kOneDegree;
    else if (double(tilt) < -0.01745329277777778)
      roll = -kOneDegree;
  }
  // A speed of 0 asks half the distance ahead beyond stand_off: 1500 ahead with a stand-off of 500
  // gives 500, and a point nearer than the stand-off gives a negative speed, which the minimum
  // raises.
  if (speed == 0.0f) speed = (local.e[2] - stand_off) * 0.5f;
  speed = std::max(speed, minimum_speed);
  flight_step(ship, pitch, yaw, roll, speed);
}

void evade(const ThreatRecord& threat, Ship& ship) {
  Vec4 d = threat.direction;
  // With no nearest ship the ground is the danger, so the world's down direction (w 0: turned
  // only) is mapped into the ship's frame.
  if (!threat.nearest) {
    Mat4 inverse;
    mat_rigid_inverse(ship.matrix, inverse);
    mat_transform(inverse, Vec4{{0, -1, 0, 0}}, d);
  }
  float pitch = 0, yaw = 0;
  // Turns four degrees on the larger side axis, away from the threat, and pitches on a tie. The
  // speed rises only when the threat lies behind (z < 0).
  if (std::fabs(d.e[0]) <= std::fabs(d.e[1]))
    pitch = d.e[1] > 0 ? kFourDegrees : -kFourDegrees;
  else
    yaw = d.e[0] < 0 ? kFourDegrees : -kFourDegrees;
  float speed = ship.speed;
  if (d.e[2] < 0) speed = speed * 1.25f + 5.0f;
  flight_step(ship, pitch, yaw, 0, speed);
}

void build_threat(ThreatRecord& threat, Ship& ship, int first, int count) {
  const float ground = terrain_height(world.terrain, ship.matrix.m[0][3], ship.matrix.m[2][3], nullptr);
  threat.altitude = ship.matrix.m[1][3] - ground;
  threat.nearest = &nearest_ship(ship, first, count, threat.distance);
  Vec4 position;
  get_position(*threat.nearest, position);
  in_frame(ship, position, threat.offset);
  common::vec_normalize(threat.offset, threat.direction);
  // One point per 100 units below 2000: an altitude of 500 gives 15. When this exceeds the
  // collision danger, nearest is cleared so evade flees the ground; a tie keeps the ship.
  const int ground_danger = int(std::clamp((2000.0f - threat.altitude) * 0.01f, 0.0f, float(INT_MAX / 2)));
  threat.danger = collision_threat(threat.offset, threat.distance, ship.speed);
  if (threat.danger < ground_danger) {
    threat.danger = ground_danger;
    threat.nearest = nullptr;
  }
}

Vec4& relative_position(const Ship& a, const Ship& b, Vec4& out) {
  Vec4 position;
  get_position(b, position);
  return in_frame(a, position, out);
}

void aim_angles(const Ship& a, const Ship& b, float& pitch, float& yaw) {
  Vec4 offset, d;
  relative_position(a, b, offset);
  common::vec_normalize(offset, d);
  pitch = std::asin(d.e[1]);
  yaw = std::asin(d.e[0]);
}

void classify_aspect(AspectRecord& record, const Ship& ship) {
  Vec4 offset, seen;
  relative_position(ship, player(), offset);
  common::vec_normalize(offset, record.player_direction);
  relative_position(player(), ship, offset);
  common::vec_normalize(offset, seen);
  // The rule's row is the player's aspect of the wingman, and its column the wingman's aspect of
  // the player.
  record.wingman_aspect = aspect_of(record.player_direction.e[2]);
  record.player_aspect = aspect_of(seen.e[2]);
  record.rule = kAiRules[size_t(record.player_aspect)][size_t(record.wingman_aspect)];
  record.threshold = record.rule & 0xFF;
}

void run_behaviour(const AspectRecord& record, const ThreatRecord& threat, Ship& ship) {
  // A danger at or above the threshold evades, whether or not the rule has the attack bit.
  if (threat.danger >= record.threshold) {
    evade(threat, ship);
  } else if (!(record.rule & kAttack)) {
    wander(ship);
  } else {
    // Fires only with the player within about 26° of the nose (z > 0.9), then closes on the player
    // with a stand-off of 2000 and a minimum speed of 15.
    if (record.player_direction.e[2] > 0.9f && (dos::rand() & ship.fire_mask) == 0 && fire_shot(ship, nullptr))
      enemy_gun_sound();
    Vec4 target;
    get_position(player(), target);
    steer_toward(ship, target, 0, 15, 2000);
  }
}

void squad_update() {
  leader_update();
  for (int leader : kLeaders) {
    const Ship& head = world.ships[size_t(leader)];
    for (int slot = leader + 1; slot < leader + 5; ++slot) {
      Ship& wingman = world.ships[size_t(slot)];
      if (wingman.state != kFlying) continue;
      ThreatRecord threat;
      // The nearest-ship search covers the leader and its four wingmen, plus the player.
      build_threat(threat, wingman, leader, 5);
      // The squad counts as far when its leader, as measured by leader_update this frame, is 10000
      // or more from the player; the aspect rules are then skipped.
      if (head.player_distance >= 10000.0f) {
        if (threat.danger < 1)
          steer_toward(wingman, formation_point(wingman), 0, 0, 500);
        else
          evade(threat, wingman);
        continue;
      }
      AspectRecord record;
      classify_aspect(record, wingman);
      run_behaviour(record, threat, wingman);
    }
  }
}

}  // namespace zephrin
