// Weapons and projectiles: the 45 projectile slots, firing for the player and for the computer and
// remote tanks, one update of every slot a tick with its hits on tanks, world objects and other shots,
// and the heavy weapons the levels make available.
#pragma once

#include <array>

#include "farsel/game_state.h"

namespace farsel {

// By hint number: the heavy-weapon bits each hint makes available (65535: all of them).
extern const std::array<int, 20> weapon_unlocks;
// By heavy weapon (0 = the main gun): the projectile kind it fires and its sound row.
extern const std::array<int, 9> weapon_kinds;
extern const std::array<int, 9> weapon_sounds;

// A shot from (x, y, z) at heading (degrees) of the given kind for the participant in slot `slot`;
// returns the projectile slot used, -1 when all 45 are busy.
int fire_projectile(float x, float y, float z, float heading, int kind, int slot);
// The local player's shot of the given kind from (x, y) at the tank's height.
void fire_player_weapon(float x, float y, float heading, int kind);
// A computer or remote tank's shot of the given kind from its object (a negative kind: an orbiting pod).
void fire_tank_weapon(ParticipantRecord& participant, int kind, int slot);
// Five pieces of debris from the participant's object.
void burst_debris(ParticipantRecord& participant, int slot);
// One update of every busy slot.
void update_projectiles();
// In a session: other players' pods follow their owners.
void follow_remote_pods();

// clear_projectiles and unlock_weapons are declared with the level loop (farsel/level_loop.h).

// The level's "wval" values of a projectile kind: its ammunition cost and the damage it does, both 0
// for a kind the level gives no entry.
int projectile_cost(int kind);
int projectile_damage(int kind);

// Shots fired by other tanks than the local one (the local player's are the status strip's shot_count),
// and hits scored by the local player and taken by it.
extern int other_shot_count, hits_scored, hits_taken;
// Computer tanks destroyed, over the whole run.
extern int kills;
// The kill bonuses of the tanks destroyed this level, paid out with the last one.
extern int bonus_pool;
// Bit n: the local player has a pod at orbit angle 90 n; while bits 0-4 are all set the pods turn on by
// pod_offset degrees, which grows every update.
extern int pod_mask;
extern float pod_offset;
// In a session with heavy weapons, the kind each remote player (slots 4 and up) fired last.
extern std::array<int, kParticipantCount> remembered_kinds;
// In sessions whose game type scores hits on players: each slot's score.
extern std::array<int, kParticipantCount> session_scores;

}  // namespace farsel
