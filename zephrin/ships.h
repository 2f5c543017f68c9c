// The flight game's world: 21 ship slots (0 the player, 1..20 four enemy squadrons of five) and 24 shot
// slots, the level table that fills the ships, and the mechanics of flying, firing, damage, the world's
// wrap-around, the shots' flight with their hit test and the periodic collision checks.
//
// Positions are world units, rates radians a frame, speeds units a frame. A Mat4's z axis (column 2) is an
// object's nose and column 3 its position. The world is 128000 units square and repeats in x and z.
#pragma once

#include <array>
#include <cstdint>

#include "zephrin/r3obj.h"

namespace zephrin {

inline constexpr int kShipSlots = 21, kShotSlots = 24, kModelFrames = 32;
inline constexpr int kShotSet = 3;  // model sets 0..2 are the ship types
inline constexpr int kPlayerOwner = 21;  // a shot's owner is its ship's slot + 21

// Slot states of ships and shots.
inline constexpr int8_t kFree = -1, kFlying = 0, kExploding = 1;

// The sound effects and the channels they play on.
enum Effect { kLaser1, kLaser2, kExplosion, kHitHigh, kHitLow, kEffectCount };
inline constexpr int kChannelPlayerGun = 0, kChannelEnemyGun = 1, kChannelHit = 2, kChannelExplosion = 3;

struct Ship : R3Object {
  int slot = -1;
  int8_t state = kFree;
  int counter = -1;  // explosion frame while exploding, manoeuvre timer while flying
  int hit_points = 0;
  float speed = 0;
  int type = 0;  // model set 0, 1 or 2
  Vec4 player_offset{};     // the player in this ship's frame (squad leaders)
  float player_distance = 0;
  std::array<float, 3> rates{};  // smoothed pitch, yaw, roll
  int gun_count = 1;
  std::array<Vec4, 3> guns{};  // in the ship's frame
  int fire_mask = -1;          // fires on frames where the next random number AND fire_mask is 0
  int next_gun = 0;
  Vec4 formation{};  // the level entry's position
  int manoeuvre = 0;
};

struct Shot : R3Object {
  int owner = 0;
  int8_t state = kFree;
  int counter = -1;  // moves flown, or impact frame
  int damage = 1;
  float speed = 500;
  Vec4 motion{};  // world units a frame
};

struct LevelEntry {
  int32_t type;  // -1: the slot stays free
  Vec4 position;  // a wingman's is its offset from its leader
  int32_t hit_points;
  int32_t speed;
  std::array<int32_t, 3> colour;  // not used
  int32_t gun_count;
  std::array<Vec4, 3> guns;
  int32_t fire_mask;
};

inline constexpr int kLevels = 4;
using LevelTable = std::array<std::array<LevelEntry, kShipSlots>, kLevels>;
const LevelTable& level_table();

using ModelSet = std::array<R3Model, kModelFrames>;

// A sound loaded whole: its guest address and its length in bytes.
struct SoundData {
  uint32_t data = 0;
  uint32_t length = 0;
};

// What the game's routines share: the slots, the model sets, the terrain and the options and level that
// main sets.
struct World {
  std::array<Ship, kShipSlots> ships{};
  std::array<Shot, kShotSlots> shots{};
  std::array<ModelSet, 4> sets{};  // ying, yang, yung, shot
  Terrain terrain{};
  int sound = 1;           // 0 after /no_sound
  int relative_mouse = 0;  // 1 after /stick_it
  int unhittable = 0;      // 1 after /unhittable: also the first ship slot shots test
  int level = 0;
  std::array<SoundData, kEffectCount> effects{};
};

extern World world;
// A fresh world for a new run.
void reset_world();

// A squad leader's slot (1, 6, 11, 16) for any enemy slot.
constexpr int leader_of(int slot) { return ((slot - 1) / 5) * 5 + 1; }
constexpr bool is_leader(int slot) { return slot >= 1 && (slot - 1) % 5 == 0; }

void reset_object(R3Object& object);
void reset_ship(Ship& ship);
// The model's counts, arrays and box corners; the object keeps its own material count.
void copy_model(R3Object& object, const R3Model& model);
Vec4& get_position(const R3Object& object, Vec4& out);
void set_position(R3Object& object, const Vec4& point);

void start_level(int level);
void flight_step(Ship& ship, float pitch, float yaw, float roll, float target_speed);
// From the ship's next gun, straight ahead or towards `aim` (a point in the ship's frame). 1 when a shot
// left, 0 when all slots were busy.
int fire_shot(Ship& ship, const Vec4* aim);
void damage_ship(Ship& ship, int damage);
void wrap_position(Mat4& matrix);
void orient_and_advance(Mat4& matrix, float pitch, float yaw, float roll, float distance);
void color_shot(Shot& shot);

// The 32 models "exps/NAME00.exp".."exps/NAME31.exp" into a ship set, then level 0 is set up; or into the
// shot set, then every shot is freed.
void load_ship_set(int set, const char* name);
void load_shot_set(const char* name);
void free_shots();

// One frame of every shot: flight, hits on ships and on the ground, impact frames.
void update_shots();
// Ships low over the ground and pairs of ships closer than 256 units take damage.
void check_collisions();

}  // namespace zephrin
