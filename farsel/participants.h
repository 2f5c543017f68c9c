// The participants' behaviour: the per-tick update of every object, the computer tanks' attack with lead
// aiming and firing, the flag-goers' and flyers' mode machine, sharks, circling movers, obstacle avoidance
// with its offset search, respawning, and the searches for the nearest tank or player.
#pragma once

#include "farsel/game_state.h"

namespace farsel {

// The height flyers climb to when far from their target.
inline constexpr int flyer_ceiling = 15;

// The results of avoid.
inline constexpr int kHeadingSettled = -1;
inline constexpr int kStillTurning = -2;

// Once per tick: the participants, the flags, the pickups' pulse, the projectiles and the world objects.
void update_objects();
// Moves every participant one update: behaviours, flashing, dying, placing and clamping to +-1024.
void update_participants();
// At level start in the one-player game: every computer participant placed and its mode set.
void respawn_all();
// Every computer participant's mode: 0 for kind 7, else 3. reset_mode does it for one.
void reset_modes();
void reset_mode(ParticipantRecord& participant);
// Brings a parked participant back while it has respawns left; returns 0.
int respawn(ParticipantRecord& participant);
// The attack behaviour of a computer tank in slot `slot`.
void tank_attack(ParticipantRecord& participant, int slot);
// The mode machine of flag-goers (toward their flag) and flyers (toward the player).
void goal_machine(ParticipantRecord& participant, ObjectRecord& goal, int slot);
// Obstacle avoidance toward `heading` (degrees), `target` not counting as an obstacle, `reverse` 1 when
// backing: kHeadingSettled with goal_heading chosen, or kStillTurning.
int avoid(ParticipantRecord& participant, const ObjectRecord* target, float heading, int reverse);
// Turns the object's heading toward `target` by at most `step` degrees the shorter way round; returns the
// signed turn made.
float turn_towards(ObjectRecord& object, float target, float step);
// Movement routines of the mode machine.
void move_towards(ParticipantRecord& participant, const ObjectRecord& target);
void move_away(ParticipantRecord& participant, const ObjectRecord& target);
void circle_target(ParticipantRecord& participant, const ObjectRecord& target);
void face_player(ParticipantRecord& participant, const ObjectRecord& target);
void circle_around(ParticipantRecord& participant, const ObjectRecord& target);
// The nearest active, live participant other than the local slot within 2000 (axis distance) of the
// object, or null. The first of equal distances is kept.
ParticipantRecord* nearest_tank(const ObjectRecord& object);
// The nearest active one of the first four participants, else the local one.
ParticipantRecord* nearest_player(const ObjectRecord& object);
// 1 when no other active, live participant lies within 500 of this one's object, else 0.
int no_tank_near(const ParticipantRecord& participant);

}  // namespace farsel
