// The tank game's shared program-wide state, at its start values.
#include "farsel/game_state.h"

#include "farsel/fatal_exit.h"
#include "farsel/load_values.h"

namespace farsel {

void (*fatal_release)() = nullptr;
int chain_keyboard = 0;
int handlers_installed = 0;
// Starts on; the sound switch file, the configuration file and the player may turn it off.
int sound_on = 1;
int sound_ready = 0;
int demo_mode = 0;
int net_game_type = 0;
uint8_t game_flags = 0, game_flags2 = 0;
OvCamera* TopCamera = nullptr;
OvCamera* BottomCamera = nullptr;
OvScene* game_scene = nullptr;
OvLight* sun_light = nullptr;
OvClump* ground_clump = nullptr;
OvRaster* sky_raster = nullptr;
// The value for every view but the overhead one; the frame render switches it to 2.0 there.
float ground_amplitude = 0.2f;

// Value-initialised, so every record starts with null pointers and zero fields.
std::array<ObjectRecord, kObjectCount> objects{};
int object_count = 0, object_count_max = 0;

std::array<ParticipantRecord, kParticipantCount> participants{};
int participant_count = 0;
ParticipantRecord* local_participant = nullptr;
std::array<ProjectileSlot, kProjectileCount> projectiles{};

// A new game begins with three lives and no score.
int level = 0, score = 0, score_at_level_start = 0, award_score = 0, lives = 3;
int demo_last_level = 0, demo_repeats = 0;
int net_active = 0;
int local_slot = 0;
int view_mode = 0;
int flag_count = 0;
int weapon_mask = 1;
std::array<int, 16> flag_indices{};
std::array<int, 10> pickup_indices{};
std::array<int, kProjectileCount> shot_indices{};
std::array<int, 2> warp_indices{};
std::array<char, 256> level_text{};
int map_half_width = 320, map_half_height = 175;

int frame_ticks = 0, frame_ticks_max = 0, level_ticks = 0, end_count = 0, paused = 0;
// Ammunition starts full, equal to ammo_max.
int damage = 0, damage_limit = 50, ammo = 30, ammo_max = 30, jump_energy = 25;
// Written as the quotient 56/5, which is 11.2.
float tank_speed = 56.0f / 5.0f;
int time_bonus = 0, flags_left = 0, dying = 0;
float turret_angle = 35.0f;
int hover_time = 0, sunk = 0;
// The standing height; it sinks toward -15 only while sunk.
float base_height = 5.0f;
// -1 names no slot because participant slots run 0-15, so nothing has hurt the local tank yet.
int last_attacker = -1;
std::array<float, 3> view_distance{0.0f, 120.0f, 750.0f};
std::array<ChasePoint, 9> chase_ring{};
// Both positions index the nine-entry chase_ring and start at its first entry.
int chase_write = 0, chase_read = 0;
int bump_cooldown = 0, heavy_weapon = 0, fire_ticks = 0, message_until = 0, weapon_text_until = 0;
int spin_marker = 0, spin_marker2 = 0;

// Registers every variable defined above for reset_program_state, so each new run in the process
// starts from these values. A variable added here but left out of this list would carry its last
// run's value into the next.
FARSEL_LOAD_VALUES(fatal_release, chain_keyboard, handlers_installed, sound_on, sound_ready, demo_mode,
                   net_game_type, game_flags, game_flags2, TopCamera, BottomCamera, game_scene, sun_light,
                   ground_clump, sky_raster, ground_amplitude, objects, object_count, object_count_max,
                   participants, participant_count, local_participant, projectiles, level, score,
                   score_at_level_start, award_score, lives, demo_last_level, demo_repeats, net_active,
                   local_slot, view_mode, flag_count, weapon_mask, flag_indices, pickup_indices, shot_indices,
                   warp_indices, level_text, map_half_width, map_half_height, frame_ticks, frame_ticks_max,
                   level_ticks, end_count, paused, damage, damage_limit, ammo, ammo_max, jump_energy,
                   tank_speed, time_bonus, flags_left, dying, turret_angle, hover_time, sunk, base_height,
                   last_attacker, view_distance, chase_ring, chase_write, chase_read, bump_cooldown,
                   heavy_weapon, fire_ticks, message_until, weapon_text_until, spin_marker, spin_marker2);

}  // namespace farsel
