// Populating the arena from the level resources: the world's placed objects and flags, the enemy groups,
// the per-kind values with the campaign's bonus, hints and weapon unlocks, the banner's sound, the training
// set-ups; and the touch handlers of the special objects, collect values and the flag-goers' targets.
#pragma once

#include <array>

#include "farsel/game_state.h"

namespace farsel {

// The colour index each kind 0-46 gets when it is placed or respawned.
extern const std::array<int, 47> kind_colours;
// The goal lines of the multiplayer game types 1-20 (index 0 unused), and two no type selects.
extern const std::array<const char*, 23> goal_lines;

// The four game values of kind 5 (main-gun reload ticks, then the pickup weights of kinds 13, 251 and 250)
// and the damage pad's amount (kind 23's B).
extern std::array<int, 4> game_values;
extern int pad_amount;
// The sound row the level banner plays last (rows of 73 and more play nothing).
extern int banner_sound_row;
// Enemy bookkeeping of the groups: how many, the sum of their delays, the first enemy's object, the
// object the tanks aim at, and each spawned object's index by group counter.
extern int enemy_count, enemy_delay_sum, first_enemy, target_index;
extern std::array<int, kParticipantCount> group_indices;
// How often each flag was chosen as a computer tank's target this level.
extern std::array<int, 16> flag_target_counts;
// The pads' state: last teleporter used, whether a holding pad holds the tank, the pad counter and what
// the holding pad remembered.
extern int last_teleporter, pad_held, pad_counter;
extern int held_a, held_b, held_heading;

// The arena of `level` from wave list `wave_id`: 0, or 1 when a multiplayer world could not be placed.
// `mode` < 0 a training set-up, 0 the campaign, 1-20 a multiplayer game type (21 and more count as 1).
// `out` (256 bytes) receives the hint or goal line.
int setup_level(int wave_id, int level, char* out, int mode);
// 0, or 1 (with its message) when the world is missing.
int place_world(int id);
int spawn_enemy_list(int id);
void spawn_default_enemies();
int apply_beastie_values(int id, int bonus);
int spawn_group(int type, int minimum, int maximum, int delay);
// Marks the hints of the first `count` levels of a wave list.
void mark_wave_hints(int wave_id, int count);
void reset_pad_state();
// A tank touching a special object: 0 nothing, 1 handled with a sound, 2 tank moved, 3 handled, no move.
// `a` and `b` are the tank's last step along its two horizontal coordinates.
int touch_special(ObjectRecord& tank, ObjectRecord& object, int index, float a, float b);
// Adds a collected object's value to the damage: 1 when a sound was played.
int collect_value(ObjectRecord& object);
void random_drift_position(ObjectRecord& object);
void assign_flag_target(ParticipantRecord& record);

}  // namespace farsel
