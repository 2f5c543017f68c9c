// The tank game's program-wide state that several of its modules share: start-up switches, the
// handler flag, the sound switch, the cameras and scene, the object, participant and projectile
// records, and the level and play values the level loop, the play loop and the overlay share.
#pragma once

#include <array>
#include <cstdint>

struct OvCamera;
struct OvClump;
struct OvLight;
struct OvRaster;
struct OvScene;

namespace farsel {

struct BvalEntry;

// Puts every program-wide variable of the game back to the value it has when the program is loaded (each
// file lists its own: load_values.h). Every run of the game on a new machine in one process starts here.
void reset_program_state();

// ---- Start-up switches, scene and sound ---------------------------------------------------------------

// 1 when the program was started with exactly one argument: the keyboard handler then also passes
// every interrupt on to the handler it replaced.
extern int chain_keyboard;
// 1 while the keyboard and tick handlers are hooked.
extern int handlers_installed;
// 1: sound effects are played. Starts at 1; the sound switch file, the configuration file and the
// player change it.
extern int sound_on;
// 1 once the digital sound driver is installed.
extern int sound_ready;
// 1 while the game plays itself.
extern int demo_mode;
// The multiplayer game type, 0 in the one-player game, and its option bits.
extern int net_game_type;
extern uint8_t game_flags, game_flags2;
// The status strip's camera (screen rows 0-81) and the 3D view's (rows 82-399).
extern OvCamera* TopCamera;
extern OvCamera* BottomCamera;
// The one scene, its light, the ground grid and the sky picture.
extern OvScene* game_scene;
extern OvLight* sun_light;
extern OvClump* ground_clump;
extern OvRaster* sky_raster;
// Height of the ground waves: 2.0 in the overhead view, 0.2 in the others (set by the frame render).
extern float ground_amplitude;

// ---- Object records ---------------------------------------------------------------------------------------

// One thing in the arena: a tank, a wall, a flag, a shot, a part of a composite object. Positions and
// boxes are in world units, headings in degrees.
struct ObjectRecord {
  ObjectRecord* templ;   // the template this object was made from
  ObjectRecord* parent;  // the record this part is mounted on, null for a free object
  const char* label;     // drawn above the object, null for none
  float x, y, z;
  float dx, dy;  // movement per update; a mounted part's dx is its distance from the parent's centre
  float dz;      // vertical speed; a mounted part's height above its parent
  float box_min_x, box_max_x, box_min_y, box_max_y, box_min_z, box_max_z;
  float foot_min_x, foot_max_x, foot_min_y, foot_max_y;  // the box's x-y rectangle turned by heading
  float heading;
  float turn;  // degrees added to heading every update; a mounted part's mount angle
  float tilt;
  float tilt_rate;
  OvClump* clump;
  float distance_sq;  // squared ground distance to the viewpoint of the last visibility pass
  uint8_t visible;
  uint8_t colour;
  uint8_t base_colour;
  uint8_t template_byte;
  uint8_t kind;
  uint8_t active;
  uint8_t moved;
  int dying;
  float radius;
  float pulse;
  BvalEntry* values;  // the level's value entry for this object's kind
  float spin;
  int spin_time;
  int timer;
  int shape;  // the shape last asked for through set_object_shape and not yet applied
};

inline constexpr int kObjectCount = 180;
extern std::array<ObjectRecord, kObjectCount> objects;
extern int object_count, object_count_max;

// ---- Participants and projectiles ------------------------------------------------------------------

// A tank of the level beside its object record: the player's, a computer tank, another player's.
struct ParticipantRecord {
  ObjectRecord* object;
  int spare;
  int mode;
  int delay;
  int fire_timer;
  int halted;
  int respawns;
  int strength;
  int goal_heading;
  int avoid_wait;
  int avoid_result;
  int protected_;  // projectiles pass it and collisions ignore it
  int flash;
  int timer;
  // Set up with the enemy groups from the kind's values.
  int heading;        // degrees, whole
  float speed;        // the kind's speed (G)
  float turn;         // the kind's turn rate (H), or the group's own
  float height;       // height above the ground the behaviour keeps
  float goal_x, goal_y;  // the point a flag-goer heads for
};

// One shot, shell, mine, missile, pod or piece of debris.
struct ProjectileSlot {
  ObjectRecord* object;
  ParticipantRecord* owner;
  int owner_slot;
  int life;  // updates left; 0 = free
  int speed;
  int kind;
  float orbit;  // a pod's orbit angle: its launch heading
};

inline constexpr int kParticipantCount = 16;
inline constexpr int kProjectileCount = 45;
extern std::array<ParticipantRecord, kParticipantCount> participants;
extern int participant_count;
extern ParticipantRecord* local_participant;
extern std::array<ProjectileSlot, kProjectileCount> projectiles;

// ---- Level loop values ------------------------------------------------------------------------------------

extern int level, score, score_at_level_start, award_score, lives;
extern int demo_last_level, demo_repeats;
extern int net_active;
extern int local_slot;
extern int view_mode;  // 0 cockpit, 1 chase, 2 overhead, 3 map
extern int flag_count;
extern int weapon_mask;
extern std::array<int, 16> flag_indices;
extern std::array<int, 10> pickup_indices;
extern std::array<int, kProjectileCount> shot_indices;
extern std::array<int, 2> warp_indices;
extern std::array<char, 256> level_text;
extern int map_half_width, map_half_height;

// ---- Play loop values ---------------------------------------------------------------------------------------

extern int frame_ticks, frame_ticks_max, level_ticks, end_count, paused;
extern int damage, damage_limit, ammo, ammo_max, jump_energy;
extern float tank_speed;
extern int time_bonus, flags_left, dying;
extern float turret_angle;
extern int hover_time, sunk;
// The participant slot whose shot or pad hurt the local tank last.
extern int last_attacker;
// The height the tanks stand on: 5, sinking to -15 while sunk.
extern float base_height;
extern std::array<float, 3> view_distance;
struct ChasePoint {
  float x, y, z, heading;
};
extern std::array<ChasePoint, 9> chase_ring;
extern int chase_write, chase_read;
extern int bump_cooldown, heavy_weapon, fire_ticks, message_until, weapon_text_until;
// The play loop's markers of a running spin of the local tank, cleared when the spin ends.
extern int spin_marker, spin_marker2;

}  // namespace farsel
